#include "server/settings.h"

#include <charconv>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <ctime>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "docstore/search_memory.h"
#include "foundation/eventlog.h"
#include "foundation/fibers.h"
#include "foundation/ini.h"
#include "foundation/log.h"
#include "foundation/serverstate.h"
#include "foundation/settingvalue.h"
#include "foundation/strings.h"
#include "msglib/state.h"
#include "pages/viewer.h"
#include "platform/rowdb/rowdb.h"
#include "platform/service/machinekeys.h"
#include "rowstore/connection.h"
#include "server/settingkeys.h"
#include "users/limits.h"
#include "users/loginclient.h"
#include "users/usersettings.h"
#include "users/usertable.h"

namespace {

// Found in the executable by tools that look for the markers; the banner prints the
// texts after them.
const char kVersionString[] = "VeRsIoN_StRiNg:5.0";
const char kBuildString[] = "BuIlDnO_StRiNg:000.002";
constexpr size_t kMarkerLength = 15;

const char kSettings[] = "SETTINGS";

std::string WithSlash(std::string dir)
{
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return dir;
}

// Reads the keys of the indexed ini file, each in its section with its default and range
// from the table of keys, remembering whether a value broke a limit.
class SettingsReader {
public:
    explicit SettingsReader(const IniIndex& ini) : ini_(ini) {}

    // The key's text as written; its default when absent, or empty where it has one.
    std::string Text(const char* key)
    {
        const SettingKey& entry = Entry(key);
        std::optional<std::string> value = Value(entry.section, key);
        return value && !(entry.text[0] != '\0' && TrimBlanks(std::string_view(*value)).empty()) ? *value
                                                                                                  : entry.text;
    }

    // A text whose default the reader works out from other settings.
    std::string Text(const char* key, const std::string& fallback)
    {
        std::optional<std::string> value = Value(Entry(key).section, key);
        return value ? *value : fallback;
    }

    int Number(const char* key) { return Number(key, Entry(key).number); }

    // A number whose default the reader works out (the range is the table's).
    int Number(const char* key, int fallback)
    {
        const SettingKey& entry = Entry(key);
        if (entry.least != entry.most) return Ranged(entry.section, key, fallback, entry.least, entry.most);
        return Value(entry.section, key) ? GetIniInt(ini_, entry.section, key, fallback) : fallback;
    }

    // The login client's id: a non-zero 32-bit number, decimal or 0x hexadecimal.
    uint32_t ClientId(const char* key)
    {
        const SettingKey& entry = Entry(key);
        const uint32_t fallback = static_cast<uint32_t>(strtoull(entry.text, nullptr, 0));
        std::optional<std::string> text = Value(entry.section, key);
        if (!text) return fallback;
        std::string digits(TrimBlanks(std::string_view(*text)));
        if (digits.empty()) return fallback;
        char* end = nullptr;
        errno = 0;
        unsigned long long id = strtoull(digits.c_str(), &end, 0);
        if (errno == 0 && *end == '\0' && digits[0] != '-' && id != 0 && id <= UINT32_MAX)
            return static_cast<uint32_t>(id);
        LogMessage(0, "Setting %s must be a number from 1 to 0xFFFFFFFF, not '%s'", key, text->c_str());
        ok_ = false;
        return fallback;
    }

    // A text that the rest of the system keeps within a limit; longer ones are refused,
    // named by the key the text comes from.
    std::string Bounded(const char* key, const std::string& value, size_t limit)
    {
        if (value.size() > limit) Refuse("Setting %s is longer than %zu characters", key, limit);
        return value;
    }

    // A text made from the key's value that the rest of the system keeps within a limit.
    std::string Derived(const char* key, const char* what, const std::string& value, size_t limit)
    {
        if (value.size() > limit) Refuse("Setting %s makes the %s longer than %zu characters", key, what, limit);
        return value;
    }

    // A directory setting whose default lies in the home directory; ends in '/'.
    std::string HomeSubdirectory(const char* key, const std::string& home, const char* name, const char* what)
    {
        std::optional<std::string> given = Value(Entry(key).section, key);
        if (given) return Bounded(key, WithSlash(*given), kSettingPathLength);
        return Derived("HOMEDIR", what, home + name + "/", kSettingPathLength);
    }

    // A secret in password form whose encoded text must decode; its default when absent.
    std::string Secret(const char* key)
    {
        const SettingKey& entry = Entry(key);
        if (!Value(entry.section, key)) return entry.text;
        int error = 0;
        std::optional<std::string> value = DecodeSettingValue(ini_, entry.section, key, &error);
        if (error != 0) ok_ = false;
        return value ? *value : entry.text;
    }

    bool Ok() const { return ok_; }

private:
    // The key's entry in the table of keys. A key the table lacks is a fault of the build,
    // refused so it shows at once; the test of the table keeps it from happening.
    const SettingKey& Entry(const char* key)
    {
        static const SettingKey none{kSettings, "", SettingType::Text, "", 0, 0, 0, false, nullptr, ""};
        const SettingKey* entry = FindSettingKey(key);
        if (entry != nullptr) return *entry;
        Refuse("Setting %s is not in the table of settings", key);
        return none;
    }

    // A whole number from least to most; the default when the key is absent or empty.
    // Anything else refuses the start, with a line naming the key and its range.
    int Ranged(const char* section, const char* key, int fallback, int least, int most)
    {
        std::optional<std::string> text = Value(section, key);
        if (!text) return fallback;
        std::string_view digits = TrimBlanks(std::string_view(*text));
        if (digits.empty()) return fallback;
        int value = 0;
        const char* end = digits.data() + digits.size();
        std::from_chars_result read = std::from_chars(digits.data(), end, value);
        if (read.ec == std::errc() && read.ptr == end && value >= least && value <= most) return value;
        LogMessage(0, "Setting %s must be a whole number from %d to %d, not '%s'", key, least, most,
                   text->c_str());
        ok_ = false;
        return fallback;
    }

    // Every value the settings keep fits the reader's buffer of old; a longer one is
    // refused rather than cut, so a path is never silently shortened.
    std::optional<std::string> Value(const char* section, const char* key)
    {
        std::optional<std::string> value = GetIniString(ini_, section, key);
        if (value && value->size() > kSettingTextLength)
            Refuse("Setting %s is longer than %zu characters", key, kSettingTextLength);
        return value;
    }

    // Logs the first refusal only: one bad value is reported once, not through the values
    // derived from it.
    __attribute__((format(printf, 2, 3))) void Refuse(const char* format, ...)
    {
        if (!ok_) return;
        va_list arguments;
        va_start(arguments, format);
        std::string text = FormatStringV(format, arguments);
        va_end(arguments);
        LogMessage(0, "%s", text.c_str());
        ok_ = false;
    }

    const IniIndex& ini_;
    bool ok_ = true;
};

// Each subsystem keeps the settings it reads; they are handed down once loaded.
void HandSettingsToSubsystems(const ServerSettings& s)
{
    GetServerLimits().maxUsers = s.maxUsers;
    SetUsersSettings(UsersSettings{s.environment, s.defaultDomain, s.adminPassword, s.supportUser,
                                   s.supportPassword});
    SetRC5Settings(RC5Settings{s.rc5Enable, s.phrase1File, s.phrase2File, s.minPhraseLength, s.dualPhrase});
    ZorbSetClientTimeout(std::chrono::seconds(s.clientTimeout));
    ZorbSetStartTimeout(std::chrono::seconds(s.startTimeout));
    FiberSetLimit(static_cast<size_t>(s.requestsInFlight));
    ZorbSetMaxRequestSize(s.maxRequestSize);
    SetSearchMemoryLimits(SearchMemoryLimits{static_cast<size_t>(s.searchMemory) << 20,
                                             static_cast<size_t>(s.searchMemoryPerSession) << 20});
    SetDebugFlags(s.debug);
    SetFillArchiveUpdate(s.fillArchiveUpdate);
    SetLoginClientSettings(LoginClientSettings{s.pastorelClientId, s.pastorelUser, s.pastorelPassword,
                                               s.clientTimeout});
    if (s.sviewDir.empty())
        UseInstalledViewer();
    else if (SetViewerDir(s.sviewDir) != 0)
        LogMessage(0, "SVIEWDIR %s is too long: pages cannot be converted by the viewer", s.sviewDir.c_str());
    if (SetViewerParams(s.svParams) != 0)
        LogMessage(0, "SVPARAMS is 256 characters or longer: the viewer gets no options");
}

}  // namespace

void ParseListenerPort(const std::string& text, uint32_t& outPort,
                       std::optional<std::string>& outBindAddress)
{
    uint32_t port = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (port <= 65535) port = port * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    outPort = port > 65535 ? 65536 : port;
    if (i < text.size() && text[i] == '@') {
        outBindAddress = text.substr(i + 1);
    } else {
        outBindAddress.reset();
    }
}

void PrintTimeStamp()
{
    char stamp[64];
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(stamp, sizeof stamp, "%d/%m/%y %H:%M:%S", &local);
    printf("%s: ", stamp);
    fflush(stdout);
}

namespace {

// The settings of the ini file; the server (not a tool beside it) also opens its event
// log and logs the start banner.
int LoadSettings(const char* iniPath, uint32_t port, bool server)
{
    if (iniPath == nullptr) return -1;
    IniIndex ini;
    if (LoadIniFile(iniPath, ini) != 0) {
        LogMessage(1, "Cannot open the settings file %s", iniPath);
        return -1;
    }
    if (!ini.HasSection(kSettings)) {
        LogMessage(0, "The settings file %s has no [%s] section", iniPath, kSettings);
        return -1;
    }
    SettingsReader read(ini);
    ServerSettings& s = GetServerSettings();
    std::string home = read.Text("HOMEDIR");
    if (TrimBlanks(std::string_view(home)).empty()) {
        LogMessage(0, "The settings file %s gives no HOMEDIR", iniPath);
        return -1;
    }
    s.homeDir = read.Bounded("HOMEDIR", WithSlash(home), kSettingPathLength);

    // The event log, so that everything logged from here on is kept.
    s.logName = read.Text("LOGNAME");
    s.eventLogPath = s.logName.empty() ? s.homeDir + "archive.lg." + std::to_string(port)
                                       : s.logName + "." + std::to_string(port);
    read.Derived(s.logName.empty() ? "HOMEDIR" : "LOGNAME", "event log path", s.eventLogPath, kSettingPathLength);
    s.logSlots = read.Number("LOGSLOTS");
    if (server && read.Ok() && OpenEventLog(s.eventLogPath, s.logSlots) != 0) {
        LogMessage(1, "Unable to open the event log %s: log lines go to standard error only",
                   s.eventLogPath.c_str());
    }

    s.maxUsers = read.Number("MAXUSERS");
    s.sviewDir = WithSlash(read.Text("SVIEWDIR"));
    s.flattenBlobs = read.Number("FLATTENBLOBS");
    s.encryptBlobs = read.Number("ENCRYPTBLOBS");
    s.backlog = read.Number("BACKLOG", s.backlog);
    s.fullTextDepositDir =
        read.HomeSubdirectory("FULLTEXTDEPOSITDIR", s.homeDir, "fulltext", "full-text deposit directory");
    if (read.Ok()) {
        std::error_code error;
        std::filesystem::create_directories(s.fullTextDepositDir, error);
        if (error) {
            errno = error.value();
            LogMessage(1, "Cannot create the full-text deposit directory %s",
                       s.fullTextDepositDir.c_str());
        }
    }
    s.faxDir = WithSlash(read.Text("FAXDIR"));
    s.emailDir = WithSlash(read.Text("EMAILDIR"));
    s.emailCmd = read.Text("EMAILCMD", s.emailDir.empty() ? "" : s.emailDir + "bin/skelvane");
    s.faxCmd = read.Text("FAXCMD", s.faxDir.empty() ? "" : s.faxDir + "bin/orrinpell");
    s.hiveDir = WithSlash(read.Text("HIVEDIR"));
    s.emailMsg = read.Text("EMAILMSG");
    s.muxley = read.Text("MUXLEY");
    {
        // The row store's credentials follow the password form; one that cannot be
        // decoded is left unset, so the row-store logon reports it.
        int error = 0;
        s.oracleUserName = DecodeSettingValue(ini, kSettings, "ORACLEUSERNAME", &error).value_or("");
        s.oraclePassword = DecodeSettingValue(ini, kSettings, "ORACLEPASSWORD", &error).value_or("");
    }
    s.oracleDbName = read.Text("ORACLEDBNAME");
    s.debug = read.Number("DEBUG");
    s.usePDFForMultipleEmail = read.Number("UsePDFForMultipleEmail");
    s.fillArchiveUpdate = read.Number("FILLARCHIVEUPDATE");
    s.pastorelServerName = read.Bounded("PASTORELSERVERNAME", read.Text("PASTORELSERVERNAME"),
                                        kSettingHostLength);
    s.pastorelServerPort = read.Bounded("PASTORELSERVERPORT", read.Text("PASTORELSERVERPORT"),
                                        kSettingHostLength);
    {
        // The key with the listener port appended wins over the plain one.
        const std::optional<std::string> forPort =
            GetIniString(ini, kSettings, "PASTORELENVIRONMENT." + std::to_string(port));
        const std::string environment = forPort ? *forPort : read.Text("PASTORELENVIRONMENT");
        char bounded[kSettingPathLength + 1];
        s.environment = CopyStringBounded(bounded, environment.c_str(), sizeof bounded);
    }
    s.cacheDir = read.HomeSubdirectory("CACHEDIR", s.homeDir, "cache", "cache directory");
    s.blobServerName = read.Bounded("BLOBSERVERNAME", read.Text("BLOBSERVERNAME"), kSettingHostLength);
    s.blobServerPort = read.Bounded("BLOBSERVERPORT", read.Text("BLOBSERVERPORT"),
                                    kSettingHostLength);
    s.tagServerName = read.Bounded("TAGSERVERNAME", read.Text("TAGSERVERNAME"), kSettingHostLength);
    s.tagServerPort = read.Bounded("TAGSERVERPORT", read.Text("TAGSERVERPORT"),
                                   kSettingHostLength);
    s.svParams = read.Text("SVPARAMS");
    s.audit = read.Number("AUDIT");
    s.auditServer = read.Number("AUDITSERVER");
    s.oracleHiveMode = read.Number("ORACLEHIVEMODE");
    s.auditViews = s.audit ? read.Number("AUDITVIEWS") : 0;
    s.forceColourPCL = read.Number("FORCECOLOURPCL");
    s.forceMultipleEmail = read.Number("FORCEMULTIPLEEMAIL");

    s.clientTimeout = read.Number("CLIENTTIMEOUT");
    s.startTimeout = read.Number("STARTTIMEOUT");
    s.requestsInFlight = read.Number("REQUESTSINFLIGHT");
    s.maxRequestSize = static_cast<uint32_t>(read.Number("MAXREQUESTSIZE"));
    s.searchMemory = read.Number("SEARCHMEMORY");
    s.searchMemoryPerSession = read.Number("SEARCHMEMORYPERSESSION");
    s.toolTimeout = read.Number("TOOLTIMEOUT");
    s.pageCacheAge = read.Number("PAGECACHEAGE");
    s.maxPages = read.Number("MAXPAGES");
    s.maxPageBytes = read.Number("MAXPAGEBYTES");
    s.maxPagePixels = read.Number("MAXPAGEPIXELS");
    s.pastorelClientId = read.ClientId("PASTORELCLIENTID");
    s.pastorelUser = read.Secret("PASTORELUSER");
    s.pastorelPassword = read.Secret("PASTORELPASSWORD");
    s.adminPassword = read.Secret("ADMINPASSWORD");
    s.supportUser = read.Text("SUPPORTUSER");
    s.supportPassword = read.Secret("SUPPORTPASSWORD");
    s.sidLogon = read.Number("SIDLOGON");
    s.auditDataDir = read.Bounded("AUDITDATADIR", WithSlash(read.Text("AUDITDATADIR", s.homeDir)),
                                  kSettingPathLength);
    s.auditDigester = read.Bounded("AUDITDIGESTER", read.Text("AUDITDIGESTER"), kSettingPathLength);
    s.listenerPort = port;

    s.rc5Enable = read.Number("ENABLE");
    if (s.rc5Enable) s.encryptBlobs = 2;
    s.phrase1File = read.Text("Phrase1File");
    s.phrase2File = read.Text("Phrase2File");
    s.minPhraseLength = read.Number("minPhraseLength");
    s.defaultDomain = read.Text("DEFAULTDOMAIN");
    s.dualPhrase = read.Number("DualPhrase");

    s.masterBlobFile = read.Derived("HOMEDIR", "master BLOB file", s.homeDir + "BLOB.dat", kSettingPathLength);
    if (!read.Ok()) return -1;
    HandSettingsToSubsystems(s);
    if (!server) return 0;

    LogMessage(0, "*                CORVANE V%s Build %s                  *", kVersionString + kMarkerLength,
               kBuildString + kMarkerLength);
    // The row store is named as it is reached, never with the password a URI may hold.
    LogMessage(0, "This server keeps its rows in %s",
               RowdbDescribeTarget(s.oracleDbName, s.homeDir).where.c_str());
    if (IsReadOnly()) LogMessage(0, "*** This server is running in read only mode ***");
    if (s.rc5Enable) LogMessage(0, "*** Server is using RC5 encryption mode ***");
    LogMessage(0, "Server is using the >%s< environment", s.environment.c_str());
    return 0;
}

}  // namespace

int ReadSettings(const char* iniPath, uint32_t port) { return LoadSettings(iniPath, port, true); }

int ReadSettingsForTool(const char* iniPath) { return LoadSettings(iniPath, 0, false); }

std::string ServiceSettingsKey(const std::string& serviceName)
{
    return "SYSTEM\\CurrentControlSet\\Services\\" + serviceName + "\\Settings";
}

int WriteServiceSettings(const std::string& serviceName, int argc, char** argv)
{
    std::string port = argc > 1 ? argv[1] : "31417";
    std::string ini = argc > 2 ? argv[2] : "corvane.ini";
    // The service does not run in the installer's directory: a relative path is made
    // absolute here, as the default always was.
    if (!ini.empty() && ini[0] != '/') {
        std::error_code error;
        std::filesystem::path current = std::filesystem::current_path(error);
        if (!error) ini = (current / ini).string();
    }
    uint32_t readOnly = argc > 3 && strcasecmp(argv[3], "readonly") == 0 ? 1 : static_cast<uint32_t>(IsReadOnly());

    std::string key = ServiceSettingsKey(serviceName);
    if (CreateMachineKey(key) != 0) {
        printf("Failed to open/create registry: %s\n", key.c_str());
        return -1;
    }
    if (SetMachineText(key, "Listener Port", port) != 0) {
        printf("Failed to set/create 'Listener Port' value.\n");
        return -1;
    }
    if (SetMachineText(key, "Corvane INI file", ini) != 0) {
        printf("Failed to set/create 'Corvane INI file' value.\n");
        return -1;
    }
    if (SetMachineNumber(key, "ReadOnly", readOnly) != 0) {
        printf("Failed to set/create 'Read only' value.\n");
        return -1;
    }
    return 0;
}

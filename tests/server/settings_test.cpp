// Settings: the ini file's keys with their defaults and derived values, the password
// form, the listener-port text and the service's registry values.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "docstore/search_memory.h"
#include "foundation/eventlog.h"
#include "foundation/log.h"
#include "foundation/serverstate.h"
#include "foundation/settingvalue.h"
#include "platform/service/machinekeys.h"
#include "server/servermain.h"
#include "server/settings.h"

namespace {

class Settings : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/corvane-settings-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        home_ = dir_ + "/home";
        std::filesystem::create_directory(home_);
        ResetServerSettings();
        ResetEventLogState();
        SetReadOnly(0);
    }
    void TearDown() override
    {
        ResetServerSettings();
        ResetEventLogState();
        std::filesystem::remove_all(dir_);
    }

    // Writes corvane.ini with the lines given and returns its path.
    std::string Ini(const std::string& lines)
    {
        std::string path = dir_ + "/corvane.ini";
        std::ofstream(path) << lines;
        return path;
    }

    std::string HomeLine() const { return "[SETTINGS]\nHOMEDIR=" + home_ + "\n"; }

    std::string dir_;
    std::string home_;
};

TEST_F(Settings, RefusesFilesThatCannotStartTheServer)
{
    EXPECT_EQ(ReadSettings(nullptr, 31417), -1);
    EXPECT_EQ(ReadSettings((dir_ + "/missing.ini").c_str(), 31417), -1);
    const std::string cases[] = {
        "",
        "[RC5]\nENABLE=1\n",
        "[SETTINGS]\nLOGSLOTS=4\n",
        "[SETTINGS]\nHOMEDIR=\n",
        "HOMEDIR=/tmp\n[SETTINGS]\n",
        "[SETTINGS]\nHOMEDIR=/tmp\nPASTORELSERVERNAME=" + std::string(256, 'h') + "\n",
        "[SETTINGS]\nHOMEDIR=/" + std::string(1100, 'd') + "\n",
        "[SETTINGS]\nHOMEDIR=/tmp\nADMINPASSWORD=B64:abc\n",
        "[SETTINGS]\nHOMEDIR=/tmp\nPASTORELPASSWORD=B64:a*==\n",
    };
    for (const std::string& text : cases) {
        EXPECT_EQ(ReadSettings(Ini(text).c_str(), 31417), -1) << text;
    }
}

// A value too long for the reader was cut, and the fault named after a later key ("a long
// HOMEDIR was reported as LOGNAME"). Each is refused and named after its own key.
TEST_F(Settings, ValuesTooLongAreNamedByTheirOwnKey)
{
    const std::string shortHome = "/" + std::string(1015, 'd');   // fits; its log path does not
    const std::pair<std::string, std::string> cases[] = {
        {"[SETTINGS]\nHOMEDIR=/" + std::string(1100, 'd') + "\n", "Setting HOMEDIR is longer than 1023 characters"},
        {"[SETTINGS]\nHOMEDIR=" + shortHome + "\n",
         "Setting HOMEDIR makes the event log path longer than 1023 characters"},
        {"[SETTINGS]\nHOMEDIR=" + shortHome + "\nLOGNAME=" + dir_ + "/log\n",
         "Setting HOMEDIR makes the full-text deposit directory longer than 1023 characters"},
        {HomeLine() + "LOGNAME=/" + std::string(1020, 'l') + "\n",
         "Setting LOGNAME makes the event log path longer than 1023 characters"},
        {HomeLine() + "SVPARAMS=" + std::string(1024, 's') + "\n", "Setting SVPARAMS is longer than 1023 characters"},
        {HomeLine() + "MUXLEY=/" + std::string(3000, 'm') + "\n", "Setting MUXLEY is longer than 1023 characters"},
        {HomeLine() + "CACHEDIR=/" + std::string(1022, 'c') + "\n", "Setting CACHEDIR is longer than 1023 characters"},
        {HomeLine() + "ADMINPASSWORD=PLAIN:" + std::string(1100, 'p') + "\n",
         "Setting ADMINPASSWORD is longer than 1023 characters"},
    };
    for (const auto& [text, logged] : cases) {
        ResetServerSettings();
        ResetEventLogState();
        ClearLastMessage();
        EXPECT_EQ(ReadSettings(Ini(text).c_str(), 31417), -1) << logged;
        EXPECT_EQ(GetLastMessage(), logged);
    }
}

// A long line was split into false lines: a comment ending in KEY=value set that key.
TEST_F(Settings, LongLinesAreReadWhole)
{
    const std::string text = HomeLine() + ";" + std::string(3000, 'c') + "HOMEDIR=/elsewhere\n" +
                             "; " + std::string(2500, 'c') + "LOGSLOTS=4\n" +
                             "SVPARAMS=" + std::string(1023, 's') + "\n";
    ASSERT_EQ(ReadSettings(Ini(text).c_str(), 31417), 0);
    EXPECT_EQ(GetServerSettings().homeDir, home_ + "/");
    EXPECT_EQ(GetServerSettings().logSlots, 512);
    EXPECT_EQ(GetServerSettings().svParams, std::string(1023, 's'));
}

// Files that are not files once blocked the start for ever.
TEST_F(Settings, FilesThatAreNotFilesAreRefused)
{
    const std::string fifoIni = dir_ + "/fifo.ini";
    ASSERT_EQ(mkfifo(fifoIni.c_str(), 0600), 0);
    EXPECT_EQ(ReadSettings(fifoIni.c_str(), 31417), -1);
    EXPECT_EQ(GetLastMessage(), "Cannot open the settings file " + fifoIni + " : " + std::to_string(EINVAL));

    // An event log that cannot be opened is reported, and the start goes on without it.
    const std::string fifoLog = home_ + "/archive.lg.31417";
    ASSERT_EQ(mkfifo(fifoLog.c_str(), 0600), 0);
    ASSERT_EQ(ReadSettings(Ini(HomeLine()).c_str(), 31417), 0);
    EXPECT_EQ(GetEventLogSlotCount(), -1);
    testing::internal::CaptureStderr();
    LogMessage(0, "still logged");
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console, "still logged\n");
}

TEST_F(Settings, MinimalFileGivesTheDefaults)
{
    GetServerSettings().backlog = 25;  // the server argument, kept without a BACKLOG key
    ASSERT_EQ(ReadSettings(Ini(HomeLine()).c_str(), 31417), 0);
    const ServerSettings& s = GetServerSettings();
    EXPECT_EQ(s.homeDir, home_ + "/");
    EXPECT_EQ(s.eventLogPath, home_ + "/archive.lg.31417");
    EXPECT_EQ(GetEventLogSlotCount(), 512);
    EXPECT_EQ(s.maxUsers, 100);
    EXPECT_EQ(s.sviewDir, "") << "the viewer beside the server's program serves";
    EXPECT_EQ(s.backlog, 25);
    EXPECT_EQ(s.fullTextDepositDir, home_ + "/fulltext/");
    EXPECT_TRUE(std::filesystem::is_directory(s.fullTextDepositDir));
    EXPECT_EQ(s.cacheDir, home_ + "/cache/");
    EXPECT_EQ(s.masterBlobFile, home_ + "/BLOB.dat");
    EXPECT_EQ(s.emailCmd, "");
    EXPECT_EQ(s.environment, "Live");
    EXPECT_EQ(s.blobServerPort, "53076");
    EXPECT_EQ(s.tagServerPort, "31451");
    EXPECT_EQ(s.pastorelServerPort, "32000");
    EXPECT_EQ(s.usePDFForMultipleEmail, 1);
    EXPECT_EQ(s.auditServer, 1);
    EXPECT_EQ(s.clientTimeout, 60);
    EXPECT_EQ(s.maxRequestSize, 268435456u);
    EXPECT_EQ(s.searchMemory, 256);
    EXPECT_EQ(s.searchMemoryPerSession, 64);
    EXPECT_EQ(GetSearchMemoryLimits().total, size_t{256} << 20);
    EXPECT_EQ(GetSearchMemoryLimits().perSession, size_t{64} << 20);
    EXPECT_EQ(s.toolTimeout, 300);
    EXPECT_EQ(s.maxPages, 500);
    EXPECT_EQ(s.maxPageBytes, 268435456);
    EXPECT_EQ(s.maxPagePixels, 50000000);
    EXPECT_EQ(s.pastorelClientId, 0x10001u);
    EXPECT_EQ(s.pastorelUser, "a");
    EXPECT_EQ(s.pastorelPassword, "a");
    EXPECT_EQ(s.adminPassword, "brackenfolder");
    EXPECT_EQ(s.supportUser, "tallowmere");
    EXPECT_EQ(s.supportPassword, "Gorse7ly");
    EXPECT_EQ(s.sidLogon, SIDLogonNever);
    EXPECT_EQ(s.auditDataDir, home_ + "/");
    EXPECT_EQ(s.auditDigester, "");
    EXPECT_EQ(s.listenerPort, 31417u);
    EXPECT_EQ(s.rc5Enable, 0);
    EXPECT_EQ(s.encryptBlobs, 0);

    std::optional<std::string> log = ReadEventLogTail(10);
    ASSERT_TRUE(log);
    EXPECT_NE(log->find("*                CORVANE V5.0 Build 000.002                  *"), std::string::npos);
    EXPECT_NE(log->find("This server keeps its rows in the SQLite file " + home_ + "/corvane.sqlite"),
              std::string::npos);
    EXPECT_EQ(GetLastMessage(), "Server is using the >Live< environment");
}

// The start names the row store it will use, never a password the database text holds.
TEST_F(Settings, TheRowStoreIsNamedWithoutItsPassword)
{
    const struct {
        std::string database;
        std::string named;
    } cases[] = {
        {"archive.db", "the SQLite file " + home_ + "/archive.db"},
        {"/srv/rows.db", "the SQLite file /srv/rows.db"},
        {"postgresql://clerk:s3cret@db.example:5433/arch", "the PostgreSQL database arch on db.example:5433"},
        {"host=10.0.0.7 dbname=arch user=clerk password=s3cret", "the PostgreSQL database arch on 10.0.0.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.database);
        ResetEventLogState();
        ASSERT_EQ(ReadSettings(Ini(HomeLine() + "ORACLEDBNAME=" + c.database + "\n").c_str(), 31417), 0);
        std::optional<std::string> log = ReadEventLogTail(10);
        ASSERT_TRUE(log);
        EXPECT_NE(log->find("This server keeps its rows in " + c.named), std::string::npos) << *log;
        EXPECT_EQ(log->find("s3cret"), std::string::npos);
    }
}

TEST_F(Settings, ValuesAndDerivedValues)
{
    std::string text = HomeLine() +
                       "LOGNAME=" + dir_ + "/srv\n"
                       "LOGSLOTS=4\n"
                       "BACKLOG=7\n"
                       "EMAILDIR=/opt/mail\n"
                       "FAXDIR=/opt/fax/\n"
                       "FAXCMD=/usr/bin/fax\n"
                       "CACHEDIR=" + dir_ + "/c\n"
                       "PASTORELSERVERNAME=localhost\n"
                       "PASTORELENVIRONMENT=Test\n"
                       "PASTORELENVIRONMENT.31418=Other\n"
                       "AUDITVIEWS=1\n"
                       "PASTORELCLIENTID=0x20001\n"
                       "CLIENTTIMEOUT=5\n"
                       "SIDLOGON=1\n"
                       "PASTORELUSER=PLAIN:b\n"
                       "PASTORELPASSWORD=B64:Yg==\n"
                       "DEFAULTDOMAIN=CORP\n"
                       "AUDITDATADIR=/var/lib/audit\n"
                       "AUDITDIGESTER=/opt/q9/digester\n"
                       "[RC5]\nENABLE=1\nminPhraseLength=8\nDualPhrase=1\nPhrase1File=/p1\n";
    ASSERT_EQ(ReadSettings(Ini(text).c_str(), 31417), 0);
    ServerSettings s = GetServerSettings();
    EXPECT_EQ(s.eventLogPath, dir_ + "/srv.31417");
    EXPECT_EQ(GetEventLogSlotCount(), 4);
    EXPECT_EQ(s.backlog, 7);
    EXPECT_EQ(s.emailDir, "/opt/mail/");
    EXPECT_EQ(s.emailCmd, "/opt/mail/bin/skelvane");
    EXPECT_EQ(s.faxCmd, "/usr/bin/fax");
    EXPECT_EQ(s.cacheDir, dir_ + "/c/");
    EXPECT_EQ(s.pastorelServerName, "localhost");
    EXPECT_EQ(s.environment, "Test");
    EXPECT_EQ(s.auditViews, 0);  // read only when AUDIT is set
    EXPECT_EQ(s.pastorelClientId, 0x20001u);
    EXPECT_EQ(s.clientTimeout, 5);
    EXPECT_EQ(s.sidLogon, SIDLogonLoopback);
    EXPECT_EQ(s.pastorelUser, "b");
    EXPECT_EQ(s.pastorelPassword, "b");
    EXPECT_EQ(s.defaultDomain, "CORP");
    EXPECT_EQ(s.auditDataDir, "/var/lib/audit/");
    EXPECT_EQ(s.auditDigester, "/opt/q9/digester");
    EXPECT_EQ(s.rc5Enable, 1);
    EXPECT_EQ(s.encryptBlobs, 2);
    EXPECT_EQ(s.minPhraseLength, 8);
    EXPECT_EQ(s.dualPhrase, 1);
    EXPECT_EQ(s.phrase1File, "/p1");

    // The environment key with the port appended wins on that port only.
    ResetServerSettings();
    ASSERT_EQ(ReadSettings(Ini(text).c_str(), 31418), 0);
    EXPECT_EQ(GetServerSettings().environment, "Other");
}

TEST_F(Settings, ClientIdMustBeANonZeroNumber)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"65537", 0x10001}, {"0x10002", 0x10002}, {"4294967295", 0xFFFFFFFF}, {" ", 0x10001},
    };
    for (const auto& [value, expected] : cases) {
        ResetServerSettings();
        ASSERT_EQ(ReadSettings(Ini(HomeLine() + "PASTORELCLIENTID=" + value + "\n").c_str(), 31417), 0);
        EXPECT_EQ(GetServerSettings().pastorelClientId, expected) << value;
    }
    for (const char* value : {"0", "x12", "-1", "0x100000000", "12abc"}) {
        ResetServerSettings();
        EXPECT_EQ(ReadSettings(Ini(HomeLine() + "PASTORELCLIENTID=" + value + "\n").c_str(), 31417), -1) << value;
        EXPECT_EQ(GetLastMessage(),
                  std::string("Setting PASTORELCLIENTID must be a number from 1 to 0xFFFFFFFF, not '") + value + "'");
    }
}

// A numeric setting outside its range refuses the start with a line naming the key and
// its range: a user table without room for the built-in accounts, time-outs beyond a day
// (or beyond what milliseconds can count), sizes that do not fit.
TEST_F(Settings, NumericSettingsOutsideTheirRangesRefuseTheStart)
{
    struct Case {
        const char* key;
        const char* value;
        const char* range;  // "" when the value is taken
    } cases[] = {
        {"MAXUSERS", "0", "2 to 100000"},
        {"MAXUSERS", "1", "2 to 100000"},
        {"MAXUSERS", "2147483647", "2 to 100000"},
        {"MAXUSERS", "2", ""},
        {"MAXUSERS", "100000", ""},
        {"CLIENTTIMEOUT", "0", "1 to 86400"},
        {"CLIENTTIMEOUT", "-3", "1 to 86400"},
        {"CLIENTTIMEOUT", "2147484", "1 to 86400"},
        {"CLIENTTIMEOUT", "99999999999", "1 to 86400"},
        {"CLIENTTIMEOUT", "sixty", "1 to 86400"},
        {"CLIENTTIMEOUT", "6O", "1 to 86400"},
        {"CLIENTTIMEOUT", "86400", ""},
        {"TOOLTIMEOUT", "86401", "1 to 86400"},
        {"TOOLTIMEOUT", "1", ""},
        {"PAGECACHEAGE", "0", "1 to 31536000"},
        {"PAGECACHEAGE", "31536000", ""},
        {"MAXPAGES", "0", "1 to 100000"},
        {"MAXPAGES", "100001", "1 to 100000"},
        {"MAXPAGES", "100000", ""},
        {"MAXPAGEBYTES", "0", "1 to 2147483647"},
        {"MAXPAGEBYTES", "2147483647", ""},
        {"MAXPAGEPIXELS", "-1", "1 to 2147483647"},
        {"MAXPAGEPIXELS", "1", ""},
        {"MAXREQUESTSIZE", "0", "1 to 2147483647"},
        {"MAXREQUESTSIZE", "4294967296", "1 to 2147483647"},
        {"MAXREQUESTSIZE", "2147483647", ""},
        {"SEARCHMEMORY", "0", "1 to 1048576"},
        {"SEARCHMEMORY", "1048577", "1 to 1048576"},
        {"SEARCHMEMORY", "1048576", ""},
        {"SEARCHMEMORYPERSESSION", "0", "1 to 1048576"},
        {"SEARCHMEMORYPERSESSION", "1", ""},
        {"LOGSLOTS", "1", "2 to 1048576"},
        {"LOGSLOTS", "1048577", "2 to 1048576"},
        {"BACKLOG", "0", "1 to 65535"},
        {"ENCRYPTBLOBS", "3", "0 to 2"},
        {"SIDLOGON", "3", "0 to 2"},
        {"SIDLOGON", "-1", "0 to 2"},
        {"SIDLOGON", "2", ""},
        {"SIDLOGON", "", ""},
    };
    for (const Case& c : cases) {
        ResetServerSettings();
        ResetEventLogState();
        const std::string text = HomeLine() + c.key + "=" + c.value + "\n";
        const std::string what = std::string(c.key) + "=" + c.value;
        if (*c.range == '\0') {
            EXPECT_EQ(ReadSettings(Ini(text).c_str(), 31417), 0) << what;
            continue;
        }
        EXPECT_EQ(ReadSettings(Ini(text).c_str(), 31417), -1) << what;
        EXPECT_EQ(GetLastMessage(), std::string("Setting ") + c.key + " must be a whole number from " + c.range +
                                        ", not '" + c.value + "'")
            << what;
    }
}

TEST_F(Settings, PasswordForm)
{
    IniIndex ini;
    ASSERT_EQ(LoadIniFile(Ini("[S]\nP=PLAIN:B64:x\nB=B64:c2VjcmV0\nN=secret\nL=B64:abc\nC=B64:ab!=\nZ=B64:====\nE=\n"), ini), 0);
    const std::tuple<const char*, std::optional<std::string>, int> cases[] = {
        {"P", "B64:x", 0}, {"B", "secret", 0}, {"N", "secret", 0}, {"E", "", 0},
        {"L", std::nullopt, 1}, {"C", std::nullopt, 1}, {"Z", std::nullopt, 1}, {"missing", std::nullopt, 0},
    };
    for (const auto& [key, expected, error] : cases) {
        int outError = -1;
        EXPECT_EQ(DecodeSettingValue(ini, "S", key, &outError), expected) << key;
        EXPECT_EQ(outError, error) << key;
    }
    DecodeSettingValue(ini, "S", "L", nullptr);
    EXPECT_EQ(GetLastMessage(), "Error decoding password in setting, S, L");
}

TEST_F(Settings, Base64)
{
    const std::tuple<std::string, int, std::string> cases[] = {
        {"", 0, ""}, {"YQ==", 0, "a"}, {"YWI=", 0, "ab"}, {"YWJj", 0, "abc"},
        {"YWJjZA==", 0, "abcd"}, {"+/8=", 0, "\xfb\xff"}, {"YWJ", 1, "YWJ"}, {"YW J", 2, "YW J"},
        // A group that is all padding has no bytes to give.
        {"YQ==A===", 2, "YQ==A==="}, {"====", 2, "===="},
        // Padding only ends the text, and a last group keeps no stray bits.
        {"YQ==YQ==", 2, "YQ==YQ=="}, {"Y=Q=", 2, "Y=Q="}, {"=YWJ", 2, "=YWJ"},
        {"YWJ=YWJj", 2, "YWJ=YWJj"}, {"YR==", 2, "YR=="}, {"YWL=", 2, "YWL="},
        {"YWI=", 0, "ab"}, {"A===", 2, "A==="},
    };
    for (const auto& [input, result, output] : cases) {
        std::string text = input;
        EXPECT_EQ(Base64Decode(text), result) << input;
        EXPECT_EQ(text, output) << input;
    }
}

TEST_F(Settings, ListenerPortText)
{
    const std::tuple<const char*, uint32_t, std::optional<std::string>> cases[] = {
        {"31417", 31417, std::nullopt}, {"31417@local", 31417, "local"},
        {"31417@", 31417, ""}, {"readonly", 0, std::nullopt}, {"::startcheck::", 0, std::nullopt},
        {"99999999999", 65536, std::nullopt}, {"65535x@a", 65535, std::nullopt},
    };
    for (const auto& [text, port, address] : cases) {
        uint32_t outPort = 1;
        std::optional<std::string> outAddress = "stale";
        ParseListenerPort(text, outPort, outAddress);
        EXPECT_EQ(outPort, port) << text;
        EXPECT_EQ(outAddress, address) << text;
    }
}

// What the install command writes is what the service's start reads.
TEST_F(Settings, InstallWritesTheServiceValuesThatTheStartReads)
{
    setenv("CORVANE_SERVICEDIR", (dir_ + "/services").c_str(), 1);
    char name[] = "display";
    char* none[] = {name, nullptr};
    ASSERT_EQ(WriteServiceSettings("corvane", 1, none), 0);
    std::string key = ServiceSettingsKey("corvane");
    EXPECT_EQ(key, "SYSTEM\\CurrentControlSet\\Services\\corvane\\Settings");
    EXPECT_EQ(GetMachineText(key, "Listener Port"), "31417");
    EXPECT_EQ(GetMachineText(key, "Corvane INI file"), std::filesystem::current_path().string() + "/corvane.ini");
    EXPECT_EQ(GetMachineNumber(key, "ReadOnly"), 0u);
    ServerArguments defaults;
    defaults.readOnly = 1;
    ReadServiceRegistryValues("corvane", defaults);
    EXPECT_EQ(defaults.port, 31417u);
    EXPECT_EQ(defaults.iniPath, std::filesystem::current_path().string() + "/corvane.ini");
    EXPECT_EQ(defaults.readOnly, 0);

    char port[] = "4000@local";
    char ini[] = "/etc/corvane.ini";
    char readonly[] = "ReadOnly";
    char* all[] = {name, port, ini, readonly, nullptr};
    ASSERT_EQ(WriteServiceSettings("corvane", 4, all), 0);
    EXPECT_EQ(GetMachineText(key, "Listener Port"), "4000@local");
    EXPECT_EQ(GetMachineText(key, "Corvane INI file"), "/etc/corvane.ini");
    EXPECT_EQ(GetMachineNumber(key, "ReadOnly"), 1u);
    ServerArguments given;
    ReadServiceRegistryValues("corvane", given);
    EXPECT_EQ(given.port, 4000u);
    EXPECT_EQ(given.bindAddress, "local");
    EXPECT_EQ(given.iniPath, "/etc/corvane.ini");
    EXPECT_EQ(given.readOnly, 1);
    unsetenv("CORVANE_SERVICEDIR");
}

}  // namespace

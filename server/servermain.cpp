#include "server/servermain.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <malloc.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <strings.h>

#include "blobs/blobcache.h"
#include "blobs/blobdeletionlist.h"
#include "blobs/blobserver.h"
#include "blobs/blobstore.h"
#include "deposit/hivemoverecord.h"
#include "deposit/tagserver.h"
#include "docstore/document_list.h"
#include "foundation/eventlog.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/scopeexit.h"
#include "foundation/serverstate.h"
#include "foundation/strings.h"
#include "fulltext/ftsread.h"
#include "msglib/accept.h"
#include "msglib/listener.h"
#include "msglib/report.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "platform/service/machinekeys.h"
#include "platform/service/servicemanager.h"
#include "rowstore/connection.h"
#include "server/archivestart.h"
#include "server/exitcleanup.h"
#include "server/hookwiring.h"
#include "server/requestdispatch.h"
#include "server/servicehost.h"
#include "server/sessionhandlers.h"
#include "server/settings.h"
#include "users/accesslevels.h"
#include "users/loginclient.h"
#include "users/sessions.h"

namespace {

constexpr int32_t kHandshakeReplyId = 290;
// The upgrade flag that asks for the BLOBs of the deletion list to be deleted instead of
// serving.
constexpr int32_t kUpgradeDeleteBLOBs = 16;
constexpr size_t kRegistryPortLength = 100;
constexpr size_t kRegistryIniLength = 1024;
// Blocks below this come from the heap (the largest the allocator takes), and this much
// may lie free at its top before any goes back: the row store's statements and a
// request's buffers free large blocks after every request, and giving that memory back to
// the system only to take it again for the next request costs more than the request
// itself. Result sets keep their rows in blocks of their own, which go back at once.
constexpr int kHeapMapThreshold = 32 << 20;
constexpr int kHeapTrimThreshold = 512 << 20;

// The listener while the main loop may wait in accept; StopArchiveServer reaches it from
// a control thread, so it is handed over and taken back under the lock.
std::mutex listenerLock;
ZorbConnection* activeListener = nullptr;

void PublishListener(ZorbConnection* listener)
{
    std::lock_guard<std::mutex> guard(listenerLock);
    activeListener = listener;
}

int StartAndServe(const ServerArguments& arguments, ServerSettings& settings);

}  // namespace

void ReadServiceRegistryValues(const std::string& serviceName, ServerArguments& arguments)
{
    const std::string key = ServiceSettingsKey(serviceName);
    if (!MachineKeyExists(key)) return;
    if (std::optional<std::string> port = GetMachineText(key, "Listener Port")) {
        if (port->size() < kRegistryPortLength) {
            arguments.portText = *port;
            ParseListenerPort(*port, arguments.port, arguments.bindAddress);
        } else {
            LogServiceMessage("?The service value 'Listener Port' is longer than %zu characters", kRegistryPortLength - 1);
        }
    }
    if (std::optional<std::string> ini = GetMachineText(key, "Corvane INI file")) {
        if (ini->size() < kRegistryIniLength) {
            arguments.iniPath = *ini;
        } else {
            LogServiceMessage("?The service value 'Corvane INI file' is longer than %zu characters", kRegistryIniLength - 1);
        }
    }
    arguments.readOnly = static_cast<int32_t>(GetMachineNumber(key, "ReadOnly").value_or(0));
}

void ParseServerArguments(int argc, char** argv, ServerArguments& arguments)
{
    int i = 1;
    auto next = [&]() -> const char* { return i < argc ? argv[i] : nullptr; };

    // The service's check start: the checked service runs on its configured port.
    if (next() != nullptr && strcmp(next(), kStartCheckWord) == 0) {
        arguments.startCheck = true;
        ++i;
    }
    if (next() != nullptr && strcasecmp(next(), "normalise") == 0) {
        arguments.normalise = 1;
        ++i;
    }
    if (next() != nullptr && strncmp(next(), "-u", 2) == 0) {
        const char* word = next();
        if (word[2] == '\0') {
            ++i;
            if (next() != nullptr) arguments.upgrade = atoi(argv[i++]);
        } else {
            arguments.upgrade = word[3] != '\0' ? atoi(word + 3) : 0;
            ++i;
        }
    }
    printf("\nUpgrade flag is %d\n", arguments.upgrade);
    if (next() != nullptr && strcmp(next(), "-l") == 0) {
        arguments.listen = 1;
        ++i;
    }
    if (next() != nullptr) {
        arguments.portText = argv[i++];
        ParseListenerPort(arguments.portText, arguments.port, arguments.bindAddress);
    }
    if (next() != nullptr) arguments.iniPath = argv[i++];
    if (next() != nullptr && strcasecmp(next(), "readonly") == 0) {
        arguments.readOnly = 1;
        ++i;
    }
    if (next() != nullptr) arguments.backlog = atoi(argv[i++]);
}

void KeepHeapMemory()
{
    mallopt(M_MMAP_THRESHOLD, kHeapMapThreshold);
    mallopt(M_TRIM_THRESHOLD, kHeapTrimThreshold);
}

int ArchiveServerMain(int argc, char** argv)
{
    KeepHeapMemory();
    RegisterServerExitCleanup();
    // A stop that comes while the server is still starting ends it once start-up is
    // over, so the run flag is raised before anything else.
    ZorbSetRunning(true);
    ZorbSetProgramName("CorvaneServer");
    ZorbSetHandshakeReplyId(kHandshakeReplyId);
    ResetServerSettings();
    WireArchiveHooks();
    for (const std::string& hooks : UnwiredArchiveHooks()) {
        LogMessage(0, "The server cannot start: %s is not wired", hooks.c_str());
        return ServerUnwired;
    }

    ServerArguments arguments;
    if (IsRunningAsService()) ReadServiceRegistryValues(GetServiceDescription().name, arguments);
    ParseServerArguments(argc, argv, arguments);
    if (arguments.startCheck) LogServiceMessage("-Service start check on port %s", arguments.portText.c_str());
    if (arguments.port == 0 || arguments.port > 65535) {
        LogMessage(0, "The listener port '%s' is not a port number from 1 to 65535", arguments.portText.c_str());
        return ServerNoListener;
    }
    ServerSettings& settings = GetServerSettings();
    if (arguments.backlog) settings.backlog = *arguments.backlog;

    SetReadOnly(arguments.readOnly);
    SetServerPort(arguments.port);
    if (ReadSettings(arguments.iniPath.c_str(), arguments.port) < 0) {
        ZorbReportError("Unable to read settings");
        return ServerNoSettings;
    }
    // Half-written files of a server that was killed are of no use to anyone, wherever it
    // writes: the home and every folder below it (the BLOB store, the hive directory's
    // default place) and the directories the settings put elsewhere.
    for (const std::string* directory : {&settings.homeDir, &settings.fullTextDepositDir, &settings.cacheDir,
                                         &settings.hiveDir, &settings.auditDataDir})
        if (!directory->empty()) RemoveStaleReplacementFilesBelow(*directory, StaleWriters::EndedAndThisProcess);
    const int result = StartAndServe(arguments, settings);
    if (result == ServerEndedNormally && IsRunningAsService()) LogServiceMessage("Corvane service stopped");
    FlushEventLog();
    return result;
}

namespace {

// From the settings read to the end of serving: each service started here is undone by
// its guard when the start fails after it or the serving ends, in the reverse order.
int StartAndServe(const ServerArguments& arguments, ServerSettings& settings)
{
    ClaimBLOBCache(BLOBCacheDirectory());
    ScopeExit blobCache(ReleaseBLOBCache);

    LogMessage(0, "This server uses Pastorel");
    if (settings.pastorelServerName.empty()) {
        LogMessage(0, "This version of zorbarchiveserver requires the PastorelServerName set in the ini file");
        return ServerNoLoginServer;
    }
    ZorbStartup();
    ScopeExit sockets(ZorbCleanup);
    if (ZorbLoginConnect(settings.pastorelServerName.c_str(), settings.pastorelServerPort.c_str()) == 0) {
        LogMessage(1, "Cannot connect to Pastorel server %s on port %s", settings.pastorelServerName.c_str(),
                   settings.pastorelServerPort.c_str());
        return ServerNoLoginServer;
    }
    ScopeExit loginServer(ZorbLoginDisconnect);
    LogMessage(0, "Connected to login server");
    if (ZorbLogon(settings.pastorelUser.c_str(), settings.pastorelPassword.c_str()) != 0) {
        LogMessage(1, "Cannot login to the Pastorel server");
        return ServerNoLoginServer;
    }
    ScopeExit logon(ZorbLogoff);
    LogMessage(0, "Logged into login server");
    SetServiceState(ServiceStartPending, 0, 30000);

    const std::string tablesFile = settings.homeDir + "tables.ini";
    if (const int started = StartArchive(tablesFile, settings.homeDir, arguments.upgrade); started < 0) {
        // A missing built-in document has been named on the console with its remedy.
        if (started != kArchiveNeedsUpgrade)
            printf("Couldnt parse %s successfully, or failed to initialise.\n", tablesFile.c_str());
        return ServerNoArchive;
    }
    ScopeExit archive(StopArchive);
    if (arguments.upgrade == kUpgradeDeleteBLOBs) {
        // A maintenance run: the listed BLOBs are deleted and the server ends without
        // serving. A list that exists but cannot be read is not a success.
        const int deleted = DeleteBLOBsInDeleteList();
        return deleted < 0 ? ServerNormaliseFailed : ServerEndedNormally;
    }
    const std::string importExport = GetImportExportDir();
    std::error_code directoryError;
    std::filesystem::create_directories(importExport, directoryError);
    if (directoryError)
        LogMessage(0, "Unable to create directory %s: %s", importExport.c_str(), directoryError.message().c_str());
    // Uploads and exports that a killed server left half-written, and the copies of a
    // directory hive it was stopped in (its directory may lie anywhere): the one its note
    // names, which a hive killed in its BLOB copy leaves, and the one of a stopped move.
    RemoveStaleReplacementFilesBelow(importExport, StaleWriters::EndedAndThisProcess);
    if (std::string noted; ReadHiveDirectoryNote(noted) == 1)
        RemoveStaleReplacementFilesBelow(noted, StaleWriters::EndedAndThisProcess);
    if (HiveMoveRecord stopped; ReadHiveMoveRecord(stopped) == 1)
        RemoveStaleReplacementFilesBelow(stopped.directory, StaleWriters::EndedAndThisProcess);
    SetServiceState(ServiceStartPending, 0, 3000);
    if (arguments.normalise && NormaliseAndStoreALDocNos() < 0) {
        ZorbReportError("Unable to normalise permisssions");
        return ServerNormaliseFailed;
    }
    SetServiceState(ServiceStartPending, 0, 3000);

    std::unique_ptr<ZorbConnection> listener =
        ZorbCreateListener(static_cast<uint16_t>(arguments.port), settings.backlog,
                           arguments.bindAddress.value_or(""));
    if (!listener) return ServerNoListener;
    PublishListener(listener.get());
    ScopeExit closeListener([&listener] {
        PublishListener(nullptr);
        ZorbCloseListener(std::move(listener));
    });
    if (ConnectToBLOBServer() < 0) {
        LogMessage(0, "Unable to connect to blob server");
        return ServerNoPeerServer;
    }
    ScopeExit blobServer(CloseBLOBServer);
    if (ConnectToTagServer() < 0) {
        LogMessage(0, "Unable to connect to tag server");
        return ServerNoPeerServer;
    }
    ScopeExit tagServer(CloseTagServerConnection);

    char serving[1200];
    snprintf(serving, sizeof serving, "Serving files from: %s (port %u)", settings.homeDir.c_str(), arguments.port);
    if (IsRunningAsService()) {
        LogServiceMessage("%s", serving);
    } else {
        printf("%s\n", serving);
    }
    PrintTimeStamp();
    printf("\nListening for archive client requests...\n");
    fflush(stdout);
    SetServiceState(ServiceRunning, 0, 3000);

    RC5Gate gate;
    gate.rc5 = settings.rc5Enable != 0;
    gate.unlocked = LoadRC5PhrasesFromFiles();
    // A request is served once the bytes its handler reads first are in.
    ZorbSetFirstReadLookup(
        [&gate](uint32_t messageId, uint32_t logonId) { return RequestFirstRead(gate, messageId, logonId); });
    ScopeExit firstReads([] { ZorbSetFirstReadLookup(nullptr); });
    // The full-text block cache is filled by searches as the row store's pages are: when a
    // large search's memory goes back, so does it.
    ZorbSetIdleWork({RowStoreIdleWorkDue, [] {
                         if (RowStoreMemoryToGiveBack()) ReleaseCachedWordFileBlocks();
                         RunRowStoreIdleWork();
                     }});
    ScopeExit idleWork([] { ZorbSetIdleWork({}); });

    RegisterRequestSwitching();
    ScopeExit requestSwitching(UnregisterRequestSwitching);
    ZorbServeRequests(*listener, [&listener, &gate](ZorbConnection& connection, ZorbMsgHeader& header) {
        ServeArchiveRequest(*listener, connection, header, gate);
    });

    ZorbSetRunning(false);
    LogMessage(0, "Archive server is stopping");
    return ServerEndedNormally;
}

}  // namespace

int RunArchiveServer(int argc, char** argv) { return ArchiveServerMain(argc, argv); }

void StopArchiveServer()
{
    ZorbSetRunning(false);
    std::lock_guard<std::mutex> guard(listenerLock);
    if (activeListener != nullptr) ZorbStopListener(*activeListener);
}

/*
 * Runs the archive server inside the fuzz process so that each input is served as one real
 * request. TheServer builds everything once: a forked login server, a home with its tables file, a
 * settings file, the archive, a loopback listener and a first administrator logon.
 * ServeFuzzedRequest takes a session from the first input byte, a request id from the next two
 * bytes and a value from the four after them. Serve then sends the bytes over loopback and runs
 * one dispatch on this thread before it reads the reply. gServer holds this state for the whole
 * process.
 */
#include "request_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/scramblekeys.h"
#include "foundation/serversettings.h"
#include "fuzz_files.h"
#include "msglib/accept.h"
#include "msglib/firstread.h"
#include "msglib/listener.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "server/archivestart.h"
#include "server/hookwiring.h"
#include "server/requestdispatch.h"
#include "server/settings.h"
#include "tests/e2e/builtin_documents_ini.h"
#include "users/loginclient.h"
#include "users/sessions.h"

namespace {

using Clock = std::chrono::steady_clock;

// This is the users file given to the login server. It holds the administrator and guest accounts
// that ServeFuzzedRequest logs on as, and the account TheServer uses for its own logon at the
// login server.
const char* const kUsers = R"(user a a
user Administrator brackenfolder
access Administrator Live Corvane Administrator - full access to everything
user guest guest
access guest Live Corvane Guest - cannot do anything by default
sid S-1-5-21-7-guest guest
)";

// NOTES beside the built-in documents: text, numbers, a date and the two BLOB fields.
const std::string kTablesIni = std::string("[TABLES]\nNumTables=4\n") + kBuiltInDocumentsIni + R"(
[TABLE4]
Name="NOTES"
alDocNo=3
NumFields=6
Field1Name="TITLE"
Field1Type="String"
Field1Size=42
Field1MaxLen=40
Field2Name="NUMBER"
Field2Type="Int32"
Field2Size=4
Field3Name="ISSUED"
Field3Type="Date"
Field3Size=4
Field4Name="PRICE"
Field4Type="Floating_Point"
Field4Size=8
Field5Name="BLOB"
Field5Type="BLOB"
Field5Size=4
Field6Name="FTS"
Field6Type="BLOB"
Field6Size=4
)";

// TheServer builds this once. administrator and guest cache logon ids; each is 0 until a logon
// succeeds, and Session replaces it when its session is gone.
struct Server {
    pid_t login = -1;
    std::unique_ptr<ZorbConnection> listener;
    uint16_t port = 0;
    uint32_t administrator = 0;
    uint32_t guest = 0;
};

Server* gServer = nullptr;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "request harness: %s\n", what);
    std::abort();
}

// This is registered with atexit after the fork. It reaps the child with waitpid after SIGTERM and
// resets login, so a second call does nothing.
void StopLoginServer()
{
    if (gServer == nullptr || gServer->login <= 0) return;
    kill(gServer->login, SIGTERM);
    waitpid(gServer->login, nullptr, 0);
    gServer->login = -1;
}

// The stand-in login server on a free loopback port: its port.
std::string StartLoginServer(Server& server)
{
    const std::string directory = FuzzDirectory();
    std::ofstream(directory + "users.txt") << kUsers;
    std::vector<std::string> arguments = {CORVANE_BINARY_DIR "/bin/corvane-loginserver", "--port", "0",
                                          "--port-file", directory + "login.port", "--log", "/dev/null",
                                          directory + "users.txt"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The parent's pid is taken before the fork so the child can check, after prctl, whether the
    // parent had already exited; in that case no death signal would ever come, so the child leaves
    // at once.
    const pid_t parent = getpid();
    server.login = fork();
    if (server.login < 0) Fail("no login server");
    if (server.login == 0) {
        // It ends with this process, also when a fault ends this one without its exit.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(1);
        // The child's output goes to /dev/null so that it does not mix with the fuzzer's output.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::atexit(StopLoginServer);
    // The child writes the port it chose to login.port. The loop polls every 5 ms for up to 30 s
    // and treats a missing or empty file as not yet written.
    const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
    std::string port;
    while (port.empty() && Clock::now() < giveUp) {
        std::ifstream in(directory + "login.port");
        if (!(in >> port)) {
            port.clear();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    if (port.empty()) Fail("the login server did not start");
    return port;
}

// One request through a loopback connection, served on this thread: the reply's bytes.
std::string Serve(Server& server, const std::string& request, RC5Gate gate)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(server.port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A 2 s receive timeout bounds the reply loop at the end if the server keeps the connection
    // open.
    timeval wait{2, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Many connections in a few seconds: none may linger on a port.
    const linger abort{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    std::string reply;
    if (connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0) {
        size_t sent = 0;
        while (sent < request.size()) {
            const ssize_t n = send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // Half-closing the write side shows the server where the request ends, so the read loop
        // below stops once the server closes.
        shutdown(socket, SHUT_WR);
        // Served as the server serves it, on a fiber of its own; the whole request is in
        // already, so a start that is not complete now never will be.
        ZorbSetFirstReadLookup(
            [gate](uint32_t messageId, uint32_t logonId) { return RequestFirstRead(gate, messageId, logonId); });
        ZorbServeNextRequest(
            *server.listener,
            [&server, &gate](ZorbConnection& connection, ZorbMsgHeader& header) {
                ServeArchiveRequest(*server.listener, connection, header, gate);
            },
            Clock::now() + std::chrono::milliseconds(50));
        ZorbEndRequestsInFlight();
        // A stop request from this loopback peer ends the run flag: raise it again.
        ZorbSetRunning(true);
        char piece[4096];
        // The loop reads until the server closes or the receive timeout lapses. A failed connect
        // leaves the reply empty.
        for (ssize_t got; (got = recv(socket, piece, sizeof piece, 0)) > 0;) reply.append(piece, static_cast<size_t>(got));
    }
    close(socket);
    return reply;
}

// The header is three little-endian u32s (logon id, request id and value), followed by the payload
// bytes as given.
std::string Request(uint32_t logonId, uint32_t id, uint32_t value, const std::string& payload = "")
{
    std::string bytes(12, '\0');
    auto* at = reinterpret_cast<uint8_t*>(bytes.data());
    PutU32LE(at, logonId);
    PutU32LE(at + 4, id);
    PutU32LE(at + 8, value);
    return bytes + payload;
}

// A logon through the server: the new logon id, 0 when refused.
uint32_t Logon(Server& server, const std::string& name, const std::string& password)
{
    // The password is zero-padded or cut to 20 bytes and scrambled with the logon key. It follows
    // the name and its terminator, and the value field carries the name's length including that
    // terminator.
    std::string scrambled(20, '\0');
    std::memcpy(scrambled.data(), password.data(), std::min<size_t>(password.size(), 20));
    ZorbScramble(scrambled.data(), scrambled.size(), LogonPasswordKey);
    const std::string reply =
        Serve(server, Request(0, 6003, static_cast<uint32_t>(name.size() + 1), name + '\0' + scrambled), RC5Gate{});
    // Only a reply of exactly 12 bytes whose second u32 is 2 yields its third u32 as the logon id;
    // any other reply yields 0.
    return reply.size() == 12 && GetU32LE(reinterpret_cast<const uint8_t*>(reply.data()) + 4) == 2
               ? GetU32LE(reinterpret_cast<const uint8_t*>(reply.data()) + 8)
               : 0;
}

Server& TheServer()
{
    // Built on the first call and reused after that. Any Fail during the build aborts the process.
    if (gServer != nullptr) return *gServer;
    gServer = new Server;
    Server& server = *gServer;
    const std::string loginPort = StartLoginServer(server);
    const std::string home = FuzzDirectory() + "home/";
    std::filesystem::create_directories(home);
    std::ofstream(home + "tables.ini") << kTablesIni;
    const std::string ini = FuzzDirectory() + "corvane.ini";
    // Outside programs are looked for where there are none, so a request that would run
    // one fails at once.
    std::ofstream(ini) << "[SETTINGS]\nHOMEDIR=" << home << "\nORACLEUSERNAME=u\nORACLEPASSWORD=p\n"
                       << "PASTORELSERVERNAME=127.0.0.1\nPASTORELSERVERPORT=" << loginPort << "\n"
                       << "CLIENTTIMEOUT=1\nTOOLTIMEOUT=1\nSVIEWDIR=" << FuzzDirectory() << "none/\n"
                       << "MUXLEY=" << FuzzDirectory() << "none/muxley\nFAXDIR=" << FuzzDirectory() << "none/\n"
                       << "EMAILDIR=" << FuzzDirectory() << "none/\n[RC5]\n";
    ZorbSetRunning(true);
    ZorbSetHandshakeReplyId(290);
    if (ReadSettings(ini.c_str(), 31417) < 0) Fail("the settings were not read");
    ZorbSetClientTimeout(std::chrono::milliseconds(300));
    ZorbSetStartTimeout(std::chrono::milliseconds(300));
    if (ZorbLoginConnect("127.0.0.1", loginPort.c_str()) == 0 || ZorbLogon("a", "a") != 0)
        Fail("no logon at the login server");
    WireArchiveHooks();
    if (StartArchive(home + "tables.ini", home, 0) < 0) Fail("the archive did not start");
    std::filesystem::create_directories(home + "ImportExport");
    server.listener = ZorbCreateListener(0, 0, "127.0.0.1");
    if (!server.listener) Fail("no listener");
    // The listener's port is read back rather than fixed, and Serve connects to it.
    server.port = ZorbListenerPort(*server.listener);
    RegisterRequestSwitching();
    // The first logon of a new home sets it up, and is ended.
    const uint32_t first = Logon(server, "Administrator", "brackenfolder");
    Serve(server, Request(first, 6005, 0), RC5Gate{});
    Serve(server, Request(first, 6004, first), RC5Gate{});
    return server;
}

// The caller's session, logged on again when a request ended it.
uint32_t Session(Server& server, uint32_t& logonId, const char* name, const char* password)
{
    // A logon id of 0, or one whose session is gone, is replaced by a fresh logon. A refused logon
    // leaves 0, and the request then goes out with no session.
    if (logonId == 0 || !FindSession(logonId)) logonId = Logon(server, name, password);
    return logonId;
}

}  // namespace

void ServeFuzzedRequest(uint32_t first, uint32_t count, bool rc5, const uint8_t* data, size_t size)
{
    // Inputs shorter than 7 bytes lack the selector, id and value bytes, so they are ignored.
    if (size < 7) return;
    Server& server = TheServer();
    uint32_t logonId = 0;
    // The first byte modulo 3 picks the administrator for 0 and the guest for 1; for 2 the logon
    // id stays 0.
    if (data[0] % 3 == 0) logonId = Session(server, server.administrator, "Administrator", "brackenfolder");
    if (data[0] % 3 == 1) logonId = Session(server, server.guest, "guest", "guest");
    const uint32_t id = first + (static_cast<uint32_t>(data[1]) | static_cast<uint32_t>(data[2]) << 8) % count;
    // Bytes 3 to 6 are the value, read little-endian; everything after them is the payload.
    const uint32_t value = GetU32LE(data + 3);
    RC5Gate gate;
    gate.rc5 = rc5;
    // With RC5 on, the gate starts locked; with it off, the gate starts unlocked.
    gate.unlocked = rc5 ? 0 : 1;
    Serve(server, Request(logonId, id, value, std::string(reinterpret_cast<const char*>(data) + 7, size - 7)), gate);
}

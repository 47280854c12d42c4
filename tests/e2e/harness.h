// End-to-end test harness: temporary directories, child processes, the stand-in login
// server, the real server binary with a temporary home directory and corvane.ini on a
// free loopback port, and client calls through the message library's client half.
//
// A typical test:
//
//   class MyTest : public e2e::ServerTest {};
//   TEST_F(MyTest, Something) {
//       server.Setting("AUDIT", "1");          // optional, before Start
//       ASSERT_TRUE(StartAll());                // login server, then corvane -debug
//       auto reply = e2e::Request(server.Port(), 0, 3000, 0);
//       EXPECT_EQ(reply.headers, (e2e::Headers{{6000, 1}}));
//       EXPECT_EQ(server.Stop(), 0);            // SIGTERM; the server's exit code
//   }
//
// Every process the harness starts is stopped and waited for when its object goes away.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <initializer_list>
#include <cstdint>
#include <map>
#include <ostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "msglib/connection.h"
#include "msglib/wire.h"

// A reply code in a failed expectation prints by its name as well as its number.
inline void PrintTo(ZorbReply reply, std::ostream* out)
{
    switch (reply) {
    case ZorbReplySuccess: *out << "ZorbReplySuccess"; break;
    case ZorbReplyRejected: *out << "ZorbReplyRejected"; break;
    case ZorbReplyFailure: *out << "ZorbReplyFailure"; break;
    case ZorbReplyRefused: *out << "ZorbReplyRefused"; break;
    case ZorbReplyTimeout: *out << "ZorbReplyTimeout"; break;
    case ZorbReplyPermissionDenied: *out << "ZorbReplyPermissionDenied"; break;
    }
    *out << " (" << static_cast<uint32_t>(reply) << ")";
}

namespace e2e {

// Where the build put the programs.
std::string BinaryPath(const std::string& program);   // CORVANE_BINARY_DIR/bin/<program>
std::string SourcePath(const std::string& relative);  // the source tree's file

// A directory under /tmp, removed with everything in it at the end.
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "corvane-e2e");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Reads and writes whole files.
std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);
// Waits (at most timeout) until the predicate holds; true when it did. The default is
// long enough for a server under the sanitizers on a busy machine; a wait that succeeds
// ends as soon as the predicate holds.
bool WaitFor(const std::function<bool()>& predicate,
             std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A TCP port (with count - 1 more after it) that nothing uses, kept for this test
// process until it ends: no other test process of the machine is given it, and it lies
// below the ephemeral range, so no outgoing connection takes it meanwhile. Servers and
// stand-ins may be stopped and started on it again. 0 when none could be found.
uint16_t FreeLoopbackPort(uint16_t count = 1);
// True when something accepts connections on 127.0.0.1:port.
bool PortAccepts(uint16_t port);

// A socket listening on a port of 127.0.0.1, the given one or one the system chose: the
// system takes connections, and nothing answers them unless the test accepts them itself.
// Closed when it goes out of scope.
class LoopbackListener {
public:
    explicit LoopbackListener(uint16_t port = 0);
    ~LoopbackListener();
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;
    int Fd() const { return fd_; }
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct ProcessOptions {
    std::string workingDirectory;                  // "" keeps the test's
    std::map<std::string, std::string> environment;  // added to (or replacing) the test's
    std::string outputFile;                        // standard output ("" : /dev/null)
    std::string errorFile;                         // standard error ("" : /dev/null)
    std::string inputText;                         // given on standard input
};

// A child process started with an argument vector (never a shell).
class Process {
public:
    Process(const std::vector<std::string>& argv, const ProcessOptions& options);
    ~Process();  // SIGKILL when still running, then waited for
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t Pid() const { return pid_; }
    bool Running();
    // Sends a signal while the process runs.
    void Signal(int signalNumber);
    // Waits for the end: the exit status (128 + signal when killed), or nullopt when it
    // did not end within the time-out.
    std::optional<int> Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Runs a program to its end; the exit status, or -1 when it did not end in time.
int RunProgram(const std::vector<std::string>& argv, const ProcessOptions& options = {},
               std::chrono::milliseconds timeout = std::chrono::seconds(120));

// A stand-in peer (tools/) on a free loopback port, with its port file, log and error
// output in the test's directory: <name>.port, <name>.log and <name>.err.
class StandInPeer {
public:
    StandInPeer(const TempDir& dir, std::string program, std::string name)
        : dir_(dir), program_(std::move(program)), name_(std::move(name)) {}
    // Stopped as Stop does, so that it ends through its own exit path (and the sanitizers
    // look at it) rather than being killed.
    ~StandInPeer() { Stop(); }
    StandInPeer(const StandInPeer&) = delete;
    StandInPeer& operator=(const StandInPeer&) = delete;
    void Stop();  // SIGTERM, then waits
    uint16_t Port() const { return port_; }
    // What it was asked, one line each.
    std::string Log() const;

protected:
    // Starts the program on its port (one of FreeLoopbackPort's, the same at every
    // start), with the port file, the log and the arguments; true once it listens.
    bool StartWith(const std::vector<std::string>& arguments);

private:
    const TempDir& dir_;
    std::string program_;
    std::string name_;
    std::unique_ptr<Process> process_;
    uint16_t reserved_ = 0;
    uint16_t port_ = 0;
};

// The stand-in login server (corvane-loginserver).
class LoginServer : public StandInPeer {
public:
    explicit LoginServer(const TempDir& dir) : StandInPeer(dir, "corvane-loginserver", "loginserver") {}
    // Starts it with a users file (default: the sample users file of the tool) and extra
    // switches such as {"--refuse", "6"}; true once it listens.
    bool Start(const std::vector<std::string>& switches = {}, const std::string& usersFile = "");
};

// The stand-in tag server (corvane-tagserver).
class TagServer : public StandInPeer {
public:
    explicit TagServer(const TempDir& dir) : StandInPeer(dir, "corvane-tagserver", "tagserver") {}
    // Starts it with switches such as {"--stall", "8001:1"}; true once it listens.
    bool Start(const std::vector<std::string>& switches = {}) { return StartWith(switches); }
    // The commands it was told, one line each, without the connection lines.
    std::vector<std::string> Commands() const;
    // How many connections the archive made to it.
    int Connections() const;
};

// The stand-in BLOB-slot server (corvane-blobslotserver), keeping its last handle in a
// counter file of the test's directory so that a restart goes on from it.
class BLOBSlotServer : public StandInPeer {
public:
    explicit BLOBSlotServer(const TempDir& dir)
        : StandInPeer(dir, "corvane-blobslotserver", "blobslotserver"), counter_(dir.File("blobslotserver.counter")) {}
    // Starts it giving handles from first on (or after the counter file's), on the port
    // of its first start.
    bool Start(uint32_t first = 1)
    {
        return StartWith({"--counter", counter_, "--first", std::to_string(first)});
    }

private:
    std::string counter_;
};

// The stand-in mail relay (corvane-smtpsink): each message it takes is kept as
// mail/N.eml (N from 1) in the test's directory.
class SMTPSink : public StandInPeer {
public:
    explicit SMTPSink(const TempDir& dir)
        : StandInPeer(dir, "corvane-smtpsink", "smtpsink"), mailDirectory_(dir.File("mail"))
    {
    }
    // Starts it with switches such as {"--refuse", "rcpt"}; true once it listens.
    bool Start(const std::vector<std::string>& switches = {});
    // The raw text of message n once it was kept (waiting for it), "" when it never came.
    std::string Message(int n, std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    // How many messages it kept so far.
    int Messages() const;

private:
    std::string mailDirectory_;
};

// The server binary run in the console (corvane -debug PORT INI ...) with a home
// directory "home" and an ini file "corvane.ini" in the test's directory.
class ArchiveServer {
public:
    explicit ArchiveServer(const TempDir& dir);
    // A server a test left running is stopped with SIGTERM (killed only when it does not
    // end in time), so that it ends through its own shut-down.
    ~ArchiveServer();
    ArchiveServer(const ArchiveServer&) = delete;
    ArchiveServer& operator=(const ArchiveServer&) = delete;

    // Settings written into [SETTINGS] and [RC5]; HOMEDIR, the login server's host and
    // port and the row store's account (ORACLEUSERNAME, ORACLEPASSWORD) are written by
    // Start unless set here. An empty value removes the key.
    void Setting(const std::string& key, const std::string& value) { settings_[key] = value; }
    void RC5Setting(const std::string& key, const std::string& value) { rc5_[key] = value; }
    // The address the port is given with ("PORT@ADDRESS"); none by default.
    void BindAddress(const std::string& address) { bindAddress_ = address; }
    // Another copy of the server binary to run (default: BinaryPath("corvane")), and a
    // variable of its environment; both before Start.
    void Program(const std::string& path) { program_ = path; }
    void Environment(const std::string& key, const std::string& value) { environment_[key] = value; }
    // Writes corvane.ini (with the login server's port) and returns its path.
    std::string WriteIni(uint16_t loginPort);

    // Starts the server; the extra words follow the port and ini path, the leading words
    // (normalise, -u N) come before them. True once it answers on its port; false when it
    // ended first (see ExitCode).
    bool Start(uint16_t loginPort, const std::vector<std::string>& extraArguments = {},
               const std::vector<std::string>& leadingArguments = {});
    // Runs the server with the given server arguments (after -debug) until it ends, and
    // returns its exit code (for start-ups that fail).
    int RunToEnd(uint16_t loginPort, const std::vector<std::string>& serverArguments);
    // SIGTERM (or another signal) and the exit code.
    int Stop(int signalNumber = SIGTERM);
    std::optional<int> WaitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(60));

    uint16_t Port() const { return port_; }
    pid_t Pid() const;  // -1 when not started
    const std::string& Home() const { return home_; }
    const std::string& IniPath() const { return ini_; }
    std::string Output() const;       // standard output
    std::string ErrorOutput() const;  // standard error: the log lines
    std::string EventLog() const;     // the circular event log's file, raw

private:
    // Starts corvane -debug with the server arguments, its output in files of this run.
    void Launch(const std::vector<std::string>& serverArguments);

    const TempDir& dir_;
    std::string home_;
    std::string ini_;
    uint16_t port_;
    std::map<std::string, std::string> settings_;
    std::map<std::string, std::string> rc5_;
    std::string bindAddress_;
    std::string program_;
    std::map<std::string, std::string> environment_;
    std::unique_ptr<Process> process_;
    int runs_ = 0;
    std::string outFile_;
    std::string errFile_;
};

// Reply headers of one request.
using Headers = std::vector<std::pair<uint32_t, uint32_t>>;

struct Reply {
    Headers headers;       // every whole header the server sent, in order
    std::string trailing;  // bytes after the last whole header
    bool connected = true; // false when the server could not be reached
};

// Sends one request through the client half (logon id, header {id, length}, payload) and
// reads what the server answers until it closes. Headers only: a request whose reply
// carries data between headers reads that data as headers too, so use it for requests
// answered by headers.
Reply Request(uint16_t port, uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload = "");
// The handshake's reply {id, value}, or nullopt.
std::optional<std::pair<uint32_t, uint32_t>> Handshake(uint16_t port);
// Message 8 from the loopback peer; true when the server answered {2, ...}.
bool StopServerRequest(uint16_t port);
// Opens a connection, sends the bytes and closes it without waiting for an answer.
void SendAndClose(uint16_t port, const std::string& bytes);

// A raw connection to 127.0.0.1:port from the local address `from` (another loopback
// address such as 127.0.0.2 is another peer to the server); -1 when it cannot connect.
// The socket has a generous receive time-out so that a broken server fails the test.
int ConnectFrom(const std::string& from, uint16_t port);
// Whether the server still holds the connection open: it has neither answered nor closed
// it.
bool StillOpen(int fd);
// Runs corvane-client against 127.0.0.1:port as the logon id, its standard output in
// outputFile: the exit status (as RunProgram gives it, within its ceiling), the output in
// output.
int RunClient(uint16_t port, uint32_t logonId, const std::vector<std::string>& arguments,
              const std::string& outputFile, std::string& output,
              std::chrono::milliseconds ceiling = std::chrono::seconds(120));

// Bytes of a BLOB: not text, different for each seed.
std::string BLOBBytes(size_t size, uint32_t seed);

// 4-byte little-endian words, as requests carry their integers.
std::string Words(std::initializer_list<int64_t> values);

// A client that sends the start of a request and then trickles the rest a byte at a time
// is dropped at the request's deadline (set short by the test), and the server answers
// the next one.
void ExpectATrickleDropped(uint16_t port, const std::string& start);

// The bytes of a request: logon id, header, payload.
std::string RequestBytes(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload = "");
// Sends the bytes from the address, shuts the sending side and returns every whole reply
// header the server sent before it closed. With text given, a failure header {4, n}
// followed by exactly n bytes ends the headers and its bytes go to text (otherwise text
// gets the bytes after the last whole header).
Headers ExchangeFrom(const std::string& from, uint16_t port, const std::string& bytes, std::string* text = nullptr);
// The same, giving every byte the server sent (headers and the data between them).
std::string ExchangeBytesFrom(const std::string& from, uint16_t port, const std::string& bytes);
// On a raw connection (ConnectFrom): sends all the bytes, true when they went; reads
// exactly n bytes, "" when the connection ends or stalls first.
bool SendAll(int fd, const std::string& bytes);
std::string RecvExactly(int fd, size_t n);

// A statement on a home's embedded row store (the server's own database file): the first
// column of the first row as a number (QueryHome) or as text (QueryHomeText), 0 or "" for
// a statement that returns no row; -1 or nullopt when it fails.
long long QueryHome(const std::string& home, const std::string& sql);
std::optional<std::string> QueryHomeText(const std::string& home, const std::string& sql);

// A client connection to 127.0.0.1:port whose requests carry the logon id; nullptr
// when the server does not answer.
std::unique_ptr<ZorbConnection> ConnectAs(uint16_t port, uint32_t logonId);

// Logs on through the stand-in login server's accounts: the logon id, 0 when refused.
uint32_t Logon(uint16_t port, const std::string& name, const std::string& password);
// Readies a new home as its administrator: the first logon (which keeps a new home locked
// until it ends) resets the access levels and users and is ended. The administrator's new
// logon id; 0 when a step fails.
uint32_t ReadyNewHome(uint16_t port);

// What page requests and container queries leave of a BLOB in a home's cache (its Group 4
// pages and its copy), made as they make them; and whether any of it is there.
void PlantCachedPages(const std::string& home, uint32_t handle);
bool HasCachedPages(const std::string& home, uint32_t handle);
// The BLOB files the embedded row store keeps beside a home's database.
int EmbeddedBLOBFiles(const std::string& home);
// The bytes of a logon request (6003): logon id 0, the header, the name with its NUL and
// the 20 scrambled password bytes.
std::string LogonRequestBytes(const std::string& name, const std::string& password);

// A test with a temporary directory, a login server and an archive server.
class ServerTest : public ::testing::Test {
protected:
    ServerTest() : login(dir), server(dir) {}
    // Starts the login server and then the archive server (with extra server arguments).
    bool StartAll(const std::vector<std::string>& extraArguments = {})
    {
        return login.Start() && server.Start(login.Port(), extraArguments);
    }

    TempDir dir;
    LoginServer login;
    ArchiveServer server;
};

}  // namespace e2e

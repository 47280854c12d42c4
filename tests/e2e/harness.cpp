#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "foundation/scramblekeys.h"
#include "msglib/client.h"
#include "msglib/client_requests.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"
#include "platform/rowdb/rowdb.h"
#include "tools/corvane-client/session_requests.h"

extern char** environ;

namespace e2e {

namespace {

// Owns a plain socket for the few raw exchanges the tests make.
struct RawSocket {
    // Opened with SOCK_CLOEXEC so spawned children never inherit it; -1 when socket fails, and the
    // later bind or connect on it then simply fails.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ~RawSocket()
    {
        if (fd >= 0) close(fd);
    }
};

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// For example, "corvane" gives CORVANE_BINARY_DIR/bin/corvane, the path Process hands straight to
// posix_spawn.
std::string BinaryPath(const std::string& program) { return std::string(CORVANE_BINARY_DIR) + "/bin/" + program; }

std::string SourcePath(const std::string& relative)
{
    // This file lies in tests/e2e/ of the source tree.
    std::filesystem::path root = std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    // Three parent_path calls climb from tests/e2e/harness.cpp to tests/e2e, then tests, then the
    // tree's root.
    return (root / relative).string();
}

TempDir::TempDir(const std::string& prefix)
{
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    // mkdtemp rewrites the six X's in place inside the string's buffer, so after success pattern
    // holds the created name; throwing means no TempDir ever exists without its directory.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing when the directory is already
    // gone or cannot be removed.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // A file that cannot be opened gives nothing to copy, so the result is an empty string rather
    // than an error.
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    // The temporary stream truncates any earlier content; if the file cannot be opened, nothing is
    // written and nothing is reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout)
{
    // steady_clock, so changes to the wall clock neither shorten nor stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The predicate is checked before the deadline, so it runs at least once even with a zero
        // time-out; it is then polled every 20 ms.
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {

// The ports the tests may take: below the system's ephemeral range, which the kernel hands
// out as the local port of outgoing connections and for bind(0). A port there is soon
// some connection's, or held by its TIME-WAIT, and a server restarted on it cannot bind;
// below it, only listeners the tests start themselves ever take a port. 15000 to 19999 are
// the private PostgreSQL cluster's.
std::pair<int, int> TestPortRange()
{
    // For the usual range 32768 60999 the first test gives {20000, 32767}; for 10000 50000 the
    // second gives {50001, 65535}; a range such as 1024 65535 leaves 20000 to 31999.
    int low = 32768, high = 60999;
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    range >> low >> high;
    if (low > 21000) return {20000, low - 1};
    if (high < 64000) return {high + 1, 65535};
    return {20000, 31999};
}

// A port is locked by the test process that took it for as long as it lives, in a
// directory every test process on the machine shares (another checkout's run beside this
// one too), so no two tests are ever handed the same port. The descriptor of the lock;
// -1 when another process holds it.
int LockPort(uint16_t port)
{
    // Initialised once per process. mkdir's mode is reduced by the umask and fails harmlessly when
    // the directory exists, so chmod sets the sticky, world-writable mode that lets other users'
    // runs add their own lock files.
    static const std::string directory = [] {
        const std::string path = "/tmp/corvane-test-ports";
        mkdir(path.c_str(), 0777);
        chmod(path.c_str(), 01777);
        return path;
    }();
    const std::string path = directory + "/" + std::to_string(port);
    // When open fails, -1 goes back and the port is treated as held by someone else.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // LOCK_NB fails at once instead of waiting. The lock lasts while the descriptor stays open and
    // is released by the kernel when the holding process ends.
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether nothing is bound to the port on any address, listening or not, nor waits in
// TIME-WAIT on it.
bool PortUnused(uint16_t port)
{
    RawSocket s;
    sockaddr_in address = Loopback(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    // Binding every address without SO_REUSEADDR fails when any socket holds the port, TIME-WAIT
    // included; the probe's socket is closed on return, releasing the binding.
    return s.fd >= 0 && bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

uint16_t FreeLoopbackPort(uint16_t count)
{
    // Mixing in the pid gives parallel test processes different sequences even if random_device
    // were to repeat.
    static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    // The locks of the ports handed out, kept open until the process ends.
    static std::vector<int> held;
    const auto [low, high] = TestPortRange();
    // The upper bound keeps the whole block in range: with count 3 and high 32767, first is at
    // most 32765.
    std::uniform_int_distribution<int> within(low, high - (count - 1));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const uint16_t first = static_cast<uint16_t>(within(pick));
        std::vector<int> locks;
        bool taken = true;
        // The loop stops at the first port that is locked elsewhere or bound; the locks taken so
        // far are closed and a new block is tried, up to 1000 times before giving 0.
        for (uint16_t i = 0; taken && i < count; ++i) {
            const uint16_t port = static_cast<uint16_t>(first + i);
            const int lock = LockPort(port);
            if (lock >= 0) locks.push_back(lock);
            // The lock is taken before the probe, so no other test process can pass the same probe
            // for this port at the same time.
            taken = lock >= 0 && PortUnused(port);
        }
        if (taken) {
            // The winning block's locks move into held and stay open until the process ends.
            held.insert(held.end(), locks.begin(), locks.end());
            return first;
        }
        for (int lock : locks) close(lock);
    }
    return 0;
}

bool PortAccepts(uint16_t port)
{
    RawSocket s;
    sockaddr_in address = Loopback(port);
    // The kernel completes the handshake for a listening socket even before accept, so any
    // listener counts, a LoopbackListener included.
    return connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

LoopbackListener::LoopbackListener(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
{
    sockaddr_in address = Loopback(port);
    socklen_t length = sizeof address;
    // Port 0 lets the system choose; getsockname then reads back the port actually bound, which
    // port_ keeps.
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("cannot listen on loopback: ") + strerror(errno));
    }
    port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener()
{
    if (fd_ >= 0) close(fd_);
}

Process::Process(const std::vector<std::string>& argv, const ProcessOptions& options)
{
    std::vector<std::string> words = argv;
    std::vector<char*> args;
    // The copy gives mutable char pointers that stay valid through posix_spawn. args[0] is used as
    // the path itself, with no PATH search.
    for (std::string& word : words) args.push_back(word.data());
    args.push_back(nullptr);

    // The test's environment is gathered into a map so that options.environment overrides it key
    // by key; entries without '=' are dropped, and the child receives the variables sorted by
    // name.
    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry = *e;
        size_t eq = entry.find('=');
        if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [key, value] : options.environment) variables[key] = value;
    std::vector<std::string> entries;
    for (const auto& [key, value] : variables) entries.push_back(key + "=" + value);
    std::vector<char*> env;
    for (std::string& entry : entries) env.push_back(entry.data());
    env.push_back(nullptr);

    int input[2];
    // Both ends are close-on-exec. The dup2 action yields a descriptor 0 without that flag, so
    // only the read end, as standard input, reaches the child.
    if (pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    // O_APPEND without O_TRUNC: an output file reused across runs or calls grows instead of being
    // replaced.
    const int flags = O_WRONLY | O_CREAT | O_APPEND;
    posix_spawn_file_actions_addopen(&actions, 1, options.outputFile.empty() ? "/dev/null" : options.outputFile.c_str(),
                                     flags, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.empty() ? "/dev/null" : options.errorFile.c_str(),
                                     flags, 0644);
    if (!options.workingDirectory.empty()) {
        // File actions run in the order added, so relative output paths are opened against the
        // test's directory before the child changes into workingDirectory.
        posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
    }
    // posix_spawn returns its error number instead of setting errno, which is why strerror takes
    // result.
    int result = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its copy of the read end, so the child sees end of input as soon as the
    // write end closes.
    close(input[0]);
    if (result != 0) {
        close(input[1]);
        throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(result));
    }
    if (!options.inputText.empty()) {
        // A single blocking write: text larger than the pipe's buffer waits until the child reads
        // it.
        ssize_t written = write(input[1], options.inputText.data(), options.inputText.size());
        (void)written;
    }
    close(input[1]);
}

Process::~Process()
{
    if (Running()) {
        // SIGKILL cannot be caught, so the Wait that follows, up to its 60 s default, reaps the
        // child.
        kill(pid_, SIGKILL);
        Wait();
    }
}

bool Process::Running()
{
    // Once reaped, the pid is never waited for or signalled again, because the system may already
    // have given it to another process.
    if (status_) return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0) return true;
    // For example, exit(3) gives 3 and death by SIGTERM (15) gives 143; a waitpid failure records
    // -1.
    if (done == pid_) status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else status_ = -1;
    return false;
}

void Process::Signal(int signalNumber)
{
    // Running reaps the child first, so no signal goes to a pid that has already been collected.
    if (Running()) kill(pid_, signalNumber);
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout)
{
    // The result of WaitFor is not needed: status_ stays empty exactly when the child outlived the
    // time-out.
    WaitFor([this] { return !Running(); }, timeout);
    return status_;
}

int RunProgram(const std::vector<std::string>& argv, const ProcessOptions& options, std::chrono::milliseconds timeout)
{
    Process process(argv, options);
    // On a time-out this returns -1, and the Process destructor then kills and reaps the child.
    return process.Wait(timeout).value_or(-1);
}

bool StandInPeer::StartWith(const std::vector<std::string>& arguments)
{
    // Stopping first means a second start replaces the earlier process instead of leaving it
    // running.
    Stop();
    std::string portFile = dir_.File(name_ + ".port");
    // Removing the old port file keeps the wait below from accepting the previous run's port.
    std::filesystem::remove(portFile);
    // The same port at every start, so a peer started again is where it was.
    if (reserved_ == 0) reserved_ = FreeLoopbackPort();
    std::vector<std::string> argv{BinaryPath(program_), "--port", std::to_string(reserved_), "--port-file", portFile,
                                  "--log", dir_.File(name_ + ".log")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.errorFile = dir_.File(name_ + ".err");
    process_ = std::make_unique<Process>(argv, options);
    // Either the peer writes its port file or it ends; the wait allows WaitFor's 120 s default.
    if (!WaitFor([&] { return std::filesystem::exists(portFile) || !process_->Running(); })) return false;
    // atoi gives 0 for text that is not a number, which fails the start.
    port_ = static_cast<uint16_t>(atoi(ReadFile(portFile).c_str()));
    return port_ != 0 && process_->Running();
}

void StandInPeer::Stop()
{
    if (process_) {
        process_->Signal(SIGTERM);
        // Wait reaps the process, so reset destroys an already ended Process; if it is still
        // running after 60 s, the destructor kills it.
        process_->Wait();
        process_.reset();
    }
}

std::string StandInPeer::Log() const { return ReadFile(dir_.File(name_ + ".log")); }

bool LoginServer::Start(const std::vector<std::string>& switches, const std::string& usersFile)
{
    std::vector<std::string> arguments = switches;
    // The users file always comes last, after the switches.
    arguments.push_back(usersFile.empty() ? SourcePath("tools/loginserver/sample-users.txt") : usersFile);
    return StartWith(arguments);
}

std::vector<std::string> TagServer::Commands() const
{
    std::vector<std::string> commands;
    std::istringstream lines(Log());
    std::string line;
    while (std::getline(lines, line)) {
        // Only lines that begin with a digit count as commands, so the connection lines and any
        // others are skipped.
        if (!line.empty() && line[0] >= '0' && line[0] <= '9') commands.push_back(line);
    }
    return commands;
}

int TagServer::Connections() const
{
    int count = 0;
    std::istringstream lines(Log());
    std::string line;
    while (std::getline(lines, line)) count += line.starts_with("connect peer=") ? 1 : 0;
    return count;
}

// The port is reserved once per object, so every Start of this server uses the same port; home_
// becomes the ini's HOMEDIR.
ArchiveServer::ArchiveServer(const TempDir& dir) : dir_(dir), home_(dir.File("home")), port_(FreeLoopbackPort())
{
    std::filesystem::create_directories(home_);
}

ArchiveServer::~ArchiveServer()
{
    if (process_ && process_->Running()) {
        process_->Signal(SIGTERM);
        // After 10 s without an end, the Process destructor that follows sends SIGKILL.
        process_->Wait(std::chrono::seconds(10));
    }
}

std::string ArchiveServer::WriteIni(uint16_t loginPort)
{
    std::map<std::string, std::string> settings{{"HOMEDIR", home_},
                                                {"PASTORELSERVERNAME", "127.0.0.1"},
                                                {"PASTORELSERVERPORT", std::to_string(loginPort)},
                                                {"ORACLEUSERNAME", "corvane"},
                                                {"ORACLEPASSWORD", "corvane"},
                                                {"SVIEWDIR", CORVANE_BINARY_DIR}};
    // Test settings override the defaults; an empty value is then skipped below, so Setting(key,
    // "") drops even a default key.
    for (const auto& [key, value] : settings_) settings[key] = value;
    std::string text = "[SETTINGS]\n";
    for (const auto& [key, value] : settings) {
        if (!value.empty()) text += key + "=" + value + "\n";
    }
    // The [RC5] section is written only when some RC5 setting was made.
    if (!rc5_.empty()) {
        text += "[RC5]\n";
        for (const auto& [key, value] : rc5_) {
            if (!value.empty()) text += key + "=" + value + "\n";
        }
    }
    ini_ = dir_.File("corvane.ini");
    WriteFile(ini_, text);
    return ini_;
}

void ArchiveServer::Launch(const std::vector<std::string>& serverArguments)
{
    // Each launch numbers its own server1.out, server2.out and so on; Output and ErrorOutput read
    // the latest run's files.
    ++runs_;
    outFile_ = dir_.File("server" + std::to_string(runs_) + ".out");
    errFile_ = dir_.File("server" + std::to_string(runs_) + ".err");
    std::vector<std::string> argv{program_.empty() ? BinaryPath("corvane") : program_, "-debug"};
    argv.insert(argv.end(), serverArguments.begin(), serverArguments.end());
    // Fields in declaration order: the test's directory as working directory, the extra
    // environment, standard output, standard error, and no input.
    process_ = std::make_unique<Process>(argv, ProcessOptions{dir_.Path(), environment_, outFile_, errFile_, ""});
}

bool ArchiveServer::Start(uint16_t loginPort, const std::vector<std::string>& extraArguments,
                          const std::vector<std::string>& leadingArguments)
{
    std::string portText = std::to_string(port_);
    if (!bindAddress_.empty()) portText += "@" + bindAddress_;
    std::vector<std::string> arguments = leadingArguments;
    arguments.push_back(portText);
    arguments.push_back(WriteIni(loginPort));
    // The order becomes leading words, port, ini path, extra words; Launch puts the program and
    // -debug in front, as in corvane -debug -u 2 20123 /tmp/corvane-e2e-…/corvane.ini.
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    Launch(arguments);
    // Only the server's own "listening" line shows that the port answering is its own.
    WaitFor([&] {
        return !process_->Running() || Output().find("Listening for archive client requests") != std::string::npos;
    });
    // The wait's result is ignored; the server must still run and complete a handshake on its own
    // port.
    return process_->Running() && Handshake(port_).has_value();
}

int ArchiveServer::RunToEnd(uint16_t loginPort, const std::vector<std::string>& serverArguments)
{
    // Only the file is refreshed: the caller's serverArguments must name the port and ini path
    // themselves.
    WriteIni(loginPort);
    Launch(serverArguments);
    return process_->Wait().value_or(-1);
}

int ArchiveServer::Stop(int signalNumber)
{
    // -1 when the server was never launched.
    if (!process_) return -1;
    process_->Signal(signalNumber);
    return process_->Wait().value_or(-1);
}

std::optional<int> ArchiveServer::WaitForExit(std::chrono::milliseconds timeout)
{
    if (!process_) return std::nullopt;
    return process_->Wait(timeout);
}

pid_t ArchiveServer::Pid() const { return process_ ? process_->Pid() : -1; }

std::string ArchiveServer::Output() const { return ReadFile(outFile_); }
std::string ArchiveServer::ErrorOutput() const { return ReadFile(errFile_); }
// The event log's name ends with the port, for example archive.lg.20123.
std::string ArchiveServer::EventLog() const { return ReadFile(home_ + "/archive.lg." + std::to_string(port_)); }

Reply Request(uint16_t port, uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload)
{
    Reply reply;
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    // A failed connection reports connected false with no headers.
    if (!connection) {
        reply.connected = false;
        return reply;
    }
    connection->logonId = logonId;
    if (ZorbClientSendRequest(*connection, id, length) != 0 ||
        (!payload.empty() && ZorbSendBuffer(*connection, payload.data(), payload.size()) != 0)) {
        reply.connected = false;
        return reply;
    }
    // The loop ends only when a read comes up short; those partial bytes become trailing, so a
    // clean close after whole headers leaves it empty.
    for (;;) {
        uint8_t bytes[ZorbHeaderSize];
        ZorbRecvOutcome got = ZorbRecvQuietly(connection->socket, bytes, sizeof bytes);
        if (!got.complete) {
            reply.trailing.assign(reinterpret_cast<char*>(bytes), got.received);
            break;
        }
        ZorbMsgHeader header = ZorbDecodeHeader(bytes);
        reply.headers.emplace_back(header.MessageID, header.length);
    }
    ZorbDisconnect(*connection);
    return reply;
}

std::optional<std::pair<uint32_t, uint32_t>> Handshake(uint16_t port)
{
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    if (!connection) return std::nullopt;
    // The pair is the server's reply id first, then the client id.
    return std::make_pair(static_cast<uint32_t>(connection->serverReplyId), static_cast<uint32_t>(connection->clientId));
}

bool StopServerRequest(uint16_t port)
{
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    if (!connection) return false;
    ZorbMsgHeader reply;
    // The reply header is filled in but not examined; success is only the call's zero result.
    return ZorbClientStopServer(*connection, reply) == 0;
}

void SendAndClose(uint16_t port, const std::string& bytes)
{
    RawSocket s;
    sockaddr_in address = Loopback(port);
    if (connect(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    // MSG_NOSIGNAL turns a peer that already closed into an error return instead of a SIGPIPE that
    // would end the test process.
    ssize_t sent = send(s.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)sent;
}

}  // namespace e2e

namespace e2e {

int ConnectFrom(const std::string& from, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    timeval wait{30, 0};
    // With a 30 s receive time-out, recv in ExchangeBytesFrom and RecvExactly gives up instead of
    // blocking forever on a silent server.
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // The client port stays free for a server of another test that binds it to every
    // address.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in source{};
    // The source port stays 0, so bind chooses one while fixing the source address.
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in target = Loopback(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool StillOpen(int fd)
{
    char byte = 0;
    // recv returns 0 when the server closed and more than 0 when it sent data, and both give
    // false; that data byte is consumed.
    return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

std::string RequestBytes(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload)
{
    // The logon-id word comes first, then the header's id and length words; any further header
    // bytes stay zero.
    std::string bytes(4 + ZorbHeaderSize, '\0');
    auto* p = reinterpret_cast<uint8_t*>(bytes.data());
    ZorbPutU32(p, logonId);
    ZorbPutU32(p + 4, id);
    ZorbPutU32(p + 8, length);
    // The length word is written as given, never computed from payload, so the two may disagree.
    return bytes + payload;
}

std::string ExchangeBytesFrom(const std::string& from, uint16_t port, const std::string& bytes)
{
    std::string reply;
    int fd = ConnectFrom(from, port);
    if (fd < 0) return reply;
    ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)sent;
    // Shutting the sending side tells the server the request is complete, while replies can still
    // be read.
    shutdown(fd, SHUT_WR);
    char piece[4096];
    // Reading ends at the server's close, an error, or the 30 s time-out.
    for (ssize_t got; (got = recv(fd, piece, sizeof piece, 0)) > 0;) reply.append(piece, static_cast<size_t>(got));
    close(fd);
    return reply;
}

bool SendAll(int fd, const std::string& bytes)
{
    // A single send: a partial send yields false and is not retried.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string RecvExactly(int fd, size_t n)
{
    std::string bytes(n, '\0');
    for (size_t got = 0; got < n;) {
        const ssize_t r = recv(fd, bytes.data() + got, n - got, 0);
        // A close, error or time-out before n bytes discards what arrived and gives "".
        if (r <= 0) return "";
        got += static_cast<size_t>(r);
    }
    return bytes;
}

Headers ExchangeFrom(const std::string& from, uint16_t port, const std::string& bytes, std::string* text)
{
    Headers headers;
    const std::string reply = ExchangeBytesFrom(from, port, bytes);
    size_t at = 0;
    // Only whole headers are taken; afterwards at marks the first byte not part of one.
    for (; at + ZorbHeaderSize <= reply.size(); at += ZorbHeaderSize) {
        const auto* p = reinterpret_cast<const uint8_t*>(reply.data() + at);
        headers.emplace_back(ZorbGetU32(p), ZorbGetU32(p + 4));
        // A text reply: its text ends the reply.
        if (text && ZorbGetU32(p) == 4 && ZorbGetU32(p + 4) > 0 &&
            at + ZorbHeaderSize + ZorbGetU32(p + 4) == reply.size()) {
            *text = reply.substr(at + ZorbHeaderSize);
            return headers;
        }
    }
    // For example, two whole headers followed by 5 more bytes put those 5 bytes into text.
    if (text) *text = reply.substr(std::min(reply.size(), at));
    return headers;
}

}  // namespace e2e

namespace e2e {

namespace {

// Runs the statement with the first column defined into the buffer; true when it ran.
bool RunOnHome(const std::string& home, const std::string& sql, void* buffer, int32_t size, uint16_t type,
               int16_t& indicator)
{
    RowdbConnectionPtr db = RowdbCreateConnection();
    if (RowdbLogon(db.get(), "", "", "", home) != ROWDB_SUCCESS) return false;
    if (RowdbPrepare(db.get(), sql) != ROWDB_SUCCESS) return false;
    // Only a statement that starts with exactly "SELECT" has its first column defined; any other
    // statement just executes and commits.
    const bool query = sql.rfind("SELECT", 0) == 0;
    if (query && RowdbDefineByPos(db.get(), 1, buffer, size, type, &indicator, nullptr) != ROWDB_SUCCESS) return false;
    const int status = RowdbExecute(db.get(), 1, ROWDB_COMMIT_ON_SUCCESS);
    // No row sets the indicator to -1, which callers turn into 0 or ""; a null column also leaves
    // it non-zero.
    if (status == ROWDB_NO_DATA) indicator = -1;
    return status == ROWDB_SUCCESS || status == ROWDB_NO_DATA;
}

}  // namespace

long long QueryHome(const std::string& home, const std::string& sql)
{
    int64_t value = 0;
    int16_t indicator = 0;
    // The first column is fetched as an 8-byte integer straight into value.
    if (!RunOnHome(home, sql, &value, 8, SQLT_INT, indicator)) return -1;
    return indicator == 0 ? value : 0;
}

std::optional<std::string> QueryHomeText(const std::string& home, const std::string& sql)
{
    char text[4096] = {};
    int16_t indicator = 0;
    // The buffer starts zeroed, so a value that fills no bytes still reads as an empty string.
    if (!RunOnHome(home, sql, text, sizeof text, SQLT_STR, indicator)) return std::nullopt;
    return indicator == 0 ? std::string(text) : std::string();
}

uint32_t Logon(uint16_t port, const std::string& name, const std::string& password)
{
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    ClientLogonReply reply;
    // 0 both when no connection opens and when the logon request fails.
    if (!connection || ClientLogon(*connection, name, password, reply) != 0) return 0;
    return reply.logonId;
}

uint32_t ReadyNewHome(uint16_t port)
{
    // Each step uses a fresh connection: the first logon, the reset, the logoff of that logon, and
    // finally a second logon, whose id is returned.
    const uint32_t first = Logon(port, "Administrator", "brackenfolder");
    if (first == 0) return 0;
    std::unique_ptr<ZorbConnection> connection = ConnectAs(port, first);
    ZorbMsgHeader reply{};
    if (!connection || ClientResetAccessLevelsAndUsers(*connection, reply) != 0) return 0;
    connection = ConnectAs(port, first);
    if (!connection || ClientLogoff(*connection, first, reply) != 0) return 0;
    return Logon(port, "Administrator", "brackenfolder");
}

std::unique_ptr<ZorbConnection> ConnectAs(uint16_t port, uint32_t logonId)
{
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    if (connection) connection->logonId = logonId;
    return connection;
}

std::string LogonRequestBytes(const std::string& name, const std::string& password)
{
    uint8_t scrambled[20] = {};
    // The password is cut or zero-padded to 20 bytes before scrambling: "abc" becomes 3 bytes and
    // 17 zeros.
    std::memcpy(scrambled, password.data(), std::min(password.size(), sizeof scrambled));
    ZorbScramble(scrambled, sizeof scrambled, LogonPasswordKey);
    std::string payload = name + '\0' + std::string(reinterpret_cast<char*>(scrambled), sizeof scrambled);
    // The length word counts only the name and its NUL, so the 20 scrambled bytes follow it;
    // "Administrator" gives length 14 and a 34-byte payload.
    return RequestBytes(0, 6003, static_cast<uint32_t>(name.size() + 1), payload);
}

int RunClient(uint16_t port, uint32_t logonId, const std::vector<std::string>& arguments,
              const std::string& outputFile, std::string& output, std::chrono::milliseconds ceiling)
{
    std::vector<std::string> argv = {BinaryPath("corvane-client"), "--port", std::to_string(port), "--logon",
                                     std::to_string(logonId)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions options;
    options.outputFile = outputFile;
    const int status = RunProgram(argv, options, ceiling);
    // The output is read whatever the status; because Process appends, reusing one outputFile
    // collects every run's output.
    output = ReadFile(outputFile);
    return status;
}

std::string BLOBBytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    // Seed 1 gives bytes 7, 138, … at positions 0 and 1; the i >> 9 term shifts the pattern every
    // 512 bytes, so it does not repeat every 256.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xff);
    return bytes;
}

std::string Words(std::initializer_list<int64_t> values)
{
    std::string bytes;
    for (int64_t value : values) {
        const uint32_t word = static_cast<uint32_t>(value);
        // Low byte first, and negative values wrap: 258 gives 02 01 00 00, and -1 gives ff ff ff
        // ff.
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(word >> shift));
    }
    return bytes;
}

void ExpectATrickleDropped(uint16_t port, const std::string& start)
{
    const int slow = ConnectFrom("127.0.0.1", port);
    ASSERT_GE(slow, 0);
    ASSERT_EQ(send(slow, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    const auto began = std::chrono::steady_clock::now();
    // Trickled to its end, the request would hold the server for 15 s.
    for (int i = 0; i < 60 && send(slow, "x", 1, MSG_NOSIGNAL) == 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    // A second connection must still complete a handshake, and everything must finish within 10 s.
    EXPECT_TRUE(Handshake(port));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
    close(slow);
}

bool SMTPSink::Start(const std::vector<std::string>& switches)
{
    // The mail directory exists before the sink starts, ready for its message files.
    std::filesystem::create_directories(mailDirectory_);
    std::vector<std::string> arguments{"--dir", mailDirectory_};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    return StartWith(arguments);
}

std::string SMTPSink::Message(int n, std::chrono::milliseconds timeout) const
{
    const std::string path = mailDirectory_ + "/" + std::to_string(n) + ".eml";
    // Returns "" if message n does not appear within the time-out.
    if (!WaitFor([&] { return std::filesystem::exists(path); }, timeout)) return "";
    return ReadFile(path);
}

int SMTPSink::Messages() const
{
    int count = 0;
    while (std::filesystem::exists(mailDirectory_ + "/" + std::to_string(count + 1) + ".eml")) ++count;
    return count;
}

namespace {

// The cache's names of the BLOB: its Group 4 pages' directory and its copy.
std::pair<std::string, std::string> CachedNames(const std::string& home, uint32_t handle)
{
    char pages[32], copy[16];
    // Handle 42 gives "/cache/0000002a.pages.2" and "/cache/0000002a"; the 16-byte buffer exactly
    // fits the 15 characters and the NUL.
    std::snprintf(pages, sizeof pages, "/cache/%08x.pages.2", handle);
    std::snprintf(copy, sizeof copy, "/cache/%08x", handle);
    return {home + pages, home + copy};
}

}  // namespace

void PlantCachedPages(const std::string& home, uint32_t handle)
{
    const auto [pages, copy] = CachedNames(home, handle);
    // Creates the pages directory, one page file such as 0000002a.001.TIF inside it, and the copy
    // file, each holding placeholder text.
    std::filesystem::create_directories(pages);
    char page[32];
    std::snprintf(page, sizeof page, "/%08x.001.TIF", handle);
    WriteFile(pages + page, "page made before");
    WriteFile(copy, "copy made before");
}

bool HasCachedPages(const std::string& home, uint32_t handle)
{
    const auto [pages, copy] = CachedNames(home, handle);
    // Either leftover alone counts as cached.
    return std::filesystem::exists(pages) || std::filesystem::exists(copy);
}

int EmbeddedBLOBFiles(const std::string& home)
{
    int files = 0;
    // Counts regular files whose parent path contains "-blobs" anywhere; the throwing iterator
    // raises an error when home does not exist.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
        if (entry.is_regular_file() && entry.path().parent_path().string().find("-blobs") != std::string::npos)
            ++files;
    return files;
}

}  // namespace e2e

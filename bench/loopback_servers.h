// What the timed tools that drive the server binary over loopback share: a bare
// accept-read-reply-close server to measure the loopback limit against, the archive
// server with its login server in a fresh home, blocking sends and receives, the
// processor time a process has used, and the median of the rounds.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace loopback {

using Clock = std::chrono::steady_clock;

inline constexpr size_t kStartSize = 12;  // logon id and header
inline constexpr size_t kReplySize = 8;
// Client connections come from 127.0.0.2 .. 127.0.0.(1 + kSourceAddresses), so that the
// connections the servers close do not use up one address's ports.
inline constexpr uint32_t kSourceAddresses = 200;

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline sockaddr_in Loopback(uint32_t host, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(0x7F000000u | host);
    return address;
}

inline bool SendAllBytes(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool RecvAllBytes(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// A client socket from 127.0.0.0 plus address, connected to 127.0.0.1:port (as many
// clients as the benchmarks need, each from an address of its own); -1 on failure.
inline int ConnectFromAddress(uint32_t address, uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in from = Loopback(address, 0);
    sockaddr_in target = Loopback(1, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The same from the source address of client number source.
inline int ConnectFromSource(uint32_t source, uint16_t port)
{
    return ConnectFromAddress(2 + source % kSourceAddresses, port);
}

// The bare server: a process of its own, as the archive server is, with one thread:
// blocking accept, read the start (and `extra` bytes more), reply, close.
class BareServer {
public:
    // Reads kStartSize + extra bytes and answers 8. With askAfter, it answers {2, 1} {2, 1}
    // once the first askAfter of them came and only then reads the rest, as a request
    // that asks for more in the middle does, and then answers {2, 0}.
    explicit BareServer(size_t extra = 0, size_t askAfter = 0)
    {
        int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address = Loopback(1, 0);
        socklen_t length = sizeof address;
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listener, SOMAXCONN) != 0 ||
            getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::perror("bare server");
            std::exit(1);
        }
        port_ = ntohs(address.sin_port);
        pid_ = fork();
        if (pid_ == 0) Serve(listener, extra, askAfter);  // never returns
        close(listener);
    }
    ~BareServer()
    {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return pid_; }

private:
    [[noreturn]] static void Serve(int listener, size_t extra, size_t askAfter)
    {
        const uint8_t reply[kReplySize] = {0x22, 0x01, 0, 0, 0, 0, 0, 0};
        const uint8_t done[kReplySize] = {2, 0, 0, 0, 0, 0, 0, 0};
        const uint8_t ask[2 * kReplySize] = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0};
        std::vector<uint8_t> request(kStartSize + extra);
        const size_t first = askAfter > 0 && askAfter < request.size() ? askAfter : request.size();
        for (;;) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            size_t got = 0;
            bool going = true;
            if (first < request.size()) {
                going = RecvAllBytes(fd, request.data(), first) && SendAllBytes(fd, ask, sizeof ask);
                got = first;
            }
            if (going && RecvAllBytes(fd, request.data() + got, request.size() - got))
                SendAllBytes(fd, got > 0 ? done : reply, kReplySize);
            close(fd);
        }
    }

    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

inline pid_t Spawn(const std::vector<std::string>& words, const std::string& output)
{
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

inline void End(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

inline bool Answers(uint16_t port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in target = Loopback(1, port);
    const uint8_t start[kStartSize] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    uint8_t reply[kReplySize];
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
              SendAllBytes(fd, start, sizeof start) && RecvAllBytes(fd, reply, sizeof reply);
    close(fd);
    return ok;
}

// What the archive server starts with: the login server's users file, more [SETTINGS]
// lines (the embedded row store's account is always written), and files put in its home
// before it starts (name, contents).
struct ArchiveSetup {
    std::string users = "user a a\n";
    std::string settings;
    std::map<std::string, std::string> homeFiles;
};

// The login server and the archive server with a fresh home, until destroyed.
class ArchiveServer {
public:
    ArchiveServer(const std::string& binaries, const std::string& dir, const ArchiveSetup& setup = {})
    {
        std::ofstream(dir + "/users.txt") << setup.users;
        login_ = Spawn({binaries + "/corvane-loginserver", "--port", "0", "--port-file", dir + "/login.port",
                        dir + "/users.txt"},
                       dir + "/login.out");
        std::string loginPort;
        for (int i = 0; i < 500 && (loginPort = ReadText(dir + "/login.port")).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::filesystem::create_directories(dir + "/home");
        for (const auto& [name, contents] : setup.homeFiles) std::ofstream(dir + "/home/" + name) << contents;
        std::ofstream(dir + "/corvane.ini") << "[SETTINGS]\nHOMEDIR=" << dir << "/home\nPASTORELSERVERNAME=127.0.0.1\n"
                                            << "PASTORELSERVERPORT=" << loginPort << "\n"
                                            << "ORACLEUSERNAME=corvane\nORACLEPASSWORD=corvane\n" << setup.settings;
        // A free port: bound for a moment by this process, then handed to the server. Another
        // program may take it first, so a few are tried.
        for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
            int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = Loopback(1, 0);
            socklen_t length = sizeof address;
            bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
            uint16_t port = ntohs(address.sin_port);
            close(probe);
            server_ = Spawn({binaries + "/corvane", "-debug", std::to_string(port), dir + "/corvane.ini"},
                            dir + "/server.out");
            for (int i = 0; i < 1000 && !Answers(port) && waitpid(server_, nullptr, WNOHANG) == 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            if (Answers(port)) {
                port_ = port;
            } else {
                End(server_);
                server_ = -1;
            }
        }
    }
    ~ArchiveServer()
    {
        if (server_ > 0) End(server_);
        End(login_);
    }
    // 0 when the server did not start.
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return server_; }

private:
    pid_t login_ = -1;
    pid_t server_ = -1;
    uint16_t port_ = 0;
};

// Processor time the process has used so far, in seconds.
inline double ProcessorSeconds(pid_t pid)
{
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    size_t at = stat.rfind(')');
    if (at == std::string::npos) return 0;
    std::istringstream fields(stat.substr(at + 2));
    std::string field;
    unsigned long long user = 0;
    unsigned long long system = 0;
    // After the name: state is field 3; user and system time are fields 14 and 15.
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) user = std::stoull(field);
        if (index == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// What one round of a benchmark measured: exchanges per second, and the server's
// processor time per exchange.
struct Round {
    double rate = 0;
    double microseconds = 0;
};

// The processor time per exchange, in microseconds, of `used` seconds for `completed`
// exchanges.
inline double MicrosecondsEach(double used, uint64_t completed)
{
    return completed > 0 ? used * 1e6 / static_cast<double>(completed) : 0;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A fresh temporary directory for a run (under $TMPDIR, /tmp when unset); "" when none
// can be made.
inline std::string MakeRunDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return "";
    }
    return pattern;
}

}  // namespace loopback

// What the timed tools that drive the server binary over loopback share: the ports their
// servers listen on, given as options, a bare accept-read-reply-close server to measure
// the loopback limit against, the archive server with its login server in a fresh home,
// blocking sends and receives, the processor time a process has used, and the median of
// the rounds.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace loopback {

using Clock = std::chrono::steady_clock;

// The ports a run's servers listen on: --port P for the archive server, --login-port P for
// its login server. Runs side by side keep apart when each is given its own. 0 where not
// given: the server then listens on a port found free as it starts.
struct Ports {
    uint16_t archive = 0;
    uint16_t login = 0;
};

// The options for the usage lines.
inline constexpr const char* kPortsUsage = "[--port P] [--login-port P]";

// Takes --port P and --login-port P out of the arguments, and leaves the tool's own for it
// to read as before. Where `servers` archive servers run at once, the n-th (from 0)
// listens on P + n and its login server on L + n (NthPorts). A value that is no port (or
// whose last server's would not be one) ends the run with the option named.
inline Ports TakePorts(int& argc, char** argv, int servers = 1)
{
    Ports ports;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        uint16_t* port = option == "--port" ? &ports.archive : option == "--login-port" ? &ports.login : nullptr;
        if (port == nullptr) {
            argv[kept++] = argv[i];
            continue;
        }
        const char* text = i + 1 < argc ? argv[++i] : "";
        char* end = nullptr;
        const long value = std::strtol(text, &end, 10);
        if (end == text || *end != '\0' || value < 1 || value + servers - 1 > 65535) {
            std::fprintf(stderr, "%s takes a port from 1 to %d\n", option.c_str(), 65536 - servers);
            std::exit(2);
        }
        *port = static_cast<uint16_t>(value);
    }
    argc = kept;
    argv[argc] = nullptr;
    return ports;
}

// The ports of the n-th (from 0) of archive servers that run at once.
inline Ports NthPorts(const Ports& ports, int n)
{
    auto nth = [n](uint16_t port) { return static_cast<uint16_t>(port == 0 ? 0 : port + n); };
    return Ports{nth(ports.archive), nth(ports.login)};
}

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
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            // It ends with this process, however that ends.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(1);
            Serve(listener, extra, askAfter);  // never returns
        }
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

// Starts a program, its input /dev/null and its output (both streams) into the file. It
// is sent SIGTERM when this process ends, however it ends, so that a run that stops early
// leaves no server behind on its ports.
inline pid_t Spawn(const std::vector<std::string>& words, const std::string& output)
{
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    for (std::string& word : copy) argv.push_back(word.data());
    argv.push_back(nullptr);
    // Opened (the output emptied) before the program starts, so nothing written before is
    // read as its output.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = getpid();
    const pid_t pid = in >= 0 && out >= 0 && access(argv[0], X_OK) == 0 ? fork() : -1;
    if (pid < 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
        std::exit(1);
    }
    if (pid == 0) {
        // Only calls that are safe between fork and exec in a process with threads.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) _exit(127);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in);
    close(out);
    return pid;
}

inline void End(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

// Waits until the program's output holds `line`: false when it ended first or did not
// write it within ten seconds (it is then ended, and pid is -1).
inline bool AwaitLine(pid_t& pid, const std::string& output, const std::string& line)
{
    for (int i = 0; i < 1000; ++i) {
        if (ReadText(output).find(line) != std::string::npos) return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    End(pid);
    pid = -1;
    return false;
}

// Whether another socket listens on the port, on any address: what a server that cannot
// listen on it ran into.
inline bool PortTaken(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno == EADDRINUSE;
    close(fd);
    return taken;
}

// Says so when a server that did not start was given a port with the option that is
// taken; false when it was not.
inline bool SaidTaken(uint16_t port, const char* option, const char* server)
{
    if (port == 0 || !PortTaken(port)) return false;
    std::fprintf(stderr, "port %u, given with %s, is taken: the %s cannot listen on it\n", port, option, server);
    return true;
}

// What the archive server starts with: the login server's users file, more [SETTINGS]
// lines (the embedded row store's account is always written), files put in its home
// before it starts (name, contents), and the ports of the two servers.
struct ArchiveSetup {
    std::string users = "user a a\n";
    std::string rowStoreUser = "corvane";  // ORACLEUSERNAME and ORACLEPASSWORD
    std::string settings;
    std::map<std::string, std::string> homeFiles;
    Ports ports;
};

// The login server and the archive server with a fresh home, until destroyed. A server
// counts as started once it has said that it listens.
class ArchiveServer {
public:
    ArchiveServer(const std::string& binaries, const std::string& dir, const ArchiveSetup& setup = {})
    {
        std::ofstream(dir + "/users.txt") << setup.users;
        // A port file left by a login server before would be taken for the new one's.
        std::filesystem::remove(dir + "/login.port");
        login_ = Spawn({binaries + "/corvane-loginserver", "--port", std::to_string(setup.ports.login), "--port-file",
                        dir + "/login.port", dir + "/users.txt"},
                       dir + "/login.out");
        if (!AwaitLine(login_, dir + "/login.out", "listening on")) {
            if (!SaidTaken(setup.ports.login, "--login-port", "login server"))
                std::fprintf(stderr, "the login server did not start; see %s/login.out\n", dir.c_str());
            return;
        }
        std::filesystem::create_directories(dir + "/home");
        for (const auto& [name, contents] : setup.homeFiles) std::ofstream(dir + "/home/" + name) << contents;
        std::ofstream(dir + "/corvane.ini") << "[SETTINGS]\nHOMEDIR=" << dir << "/home\nPASTORELSERVERNAME=127.0.0.1\n"
                                            << "PASTORELSERVERPORT=" << ReadText(dir + "/login.port") << "\n"
                                            << "ORACLEUSERNAME=" << setup.rowStoreUser << "\nORACLEPASSWORD="
                                            << setup.rowStoreUser << "\n" << setup.settings;
        if (setup.ports.archive != 0) {
            if (Start(binaries, dir, setup.ports.archive)) port_ = setup.ports.archive;
            else SaidTaken(setup.ports.archive, "--port", "archive server");
        }
        // Without a port given, a free one: bound for a moment by this process, then handed
        // to the server. Another program may take it first, so a few are tried.
        for (int attempt = 0; setup.ports.archive == 0 && attempt < 5 && port_ == 0; ++attempt) {
            int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address = Loopback(1, 0);
            socklen_t length = sizeof address;
            bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
            getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
            uint16_t port = ntohs(address.sin_port);
            close(probe);
            if (Start(binaries, dir, port)) port_ = port;
        }
        if (port_ == 0) {
            End(login_);
            login_ = -1;
        }
    }
    ~ArchiveServer()
    {
        if (server_ > 0) End(server_);
        if (login_ > 0) End(login_);
    }
    // 0 when the server did not start.
    uint16_t Port() const { return port_; }
    pid_t Pid() const { return server_; }

private:
    // The archive server on the port: false (and no server) when it did not come to listen.
    bool Start(const std::string& binaries, const std::string& dir, uint16_t port)
    {
        server_ = Spawn({binaries + "/corvane", "-debug", std::to_string(port), dir + "/corvane.ini"},
                        dir + "/server.out");
        return AwaitLine(server_, dir + "/server.out", "Listening for archive client requests");
    }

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

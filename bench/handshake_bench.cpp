// Handshake rate of the server binary beside a bare accept-read-reply-close server,
// measured in the same run. The bare server reads the 12-byte start and answers the
// 8-byte reply, nothing else; the archive server does the same work through its request
// path: the poll set of waiting connections, the request's deadline, the request line on
// the console and in the circular event log. Both are driven by the same client threads
// in alternating rounds, and the median rates and their ratio are printed. The machine
// should be otherwise idle: other load makes the rounds differ widely.
//
//   bench_handshake [--seconds S] [--rounds R] [--clients K]
//
// The programs corvane and corvane-loginserver are taken from the directory of this one.
// The server's home directory, event log and console output lie in a fresh temporary
// directory (under $TMPDIR, /tmp when unset).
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
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kStartSize = 12;  // logon id and header
constexpr size_t kReplySize = 8;
// Client connections come from 127.0.0.2 .. 127.0.0.(1 + kSourceAddresses), so that the
// connections the servers close do not use up one address's ports.
constexpr uint32_t kSourceAddresses = 200;

std::string ReadText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

sockaddr_in Loopback(uint32_t host, uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(0x7F000000u | host);
    return address;
}

bool SendAllBytes(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool RecvAllBytes(int fd, uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = recv(fd, data, size, 0);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The bare server: a process of its own, as the archive server is, with one thread:
// blocking accept, read the start, reply, close.
class BareServer {
public:
    BareServer()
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
        if (pid_ == 0) Serve(listener);  // never returns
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
    [[noreturn]] static void Serve(int listener)
    {
        const uint8_t reply[kReplySize] = {0x22, 0x01, 0, 0, 0, 0, 0, 0};
        for (;;) {
            int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            uint8_t start[kStartSize];
            if (RecvAllBytes(fd, start, sizeof start)) SendAllBytes(fd, reply, sizeof reply);
            close(fd);
        }
    }

    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

pid_t Spawn(const std::vector<std::string>& words, const std::string& output)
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

void End(pid_t pid)
{
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

bool Answers(uint16_t port)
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

// The login server and the archive server with a fresh home, until destroyed.
class ArchiveServer {
public:
    ArchiveServer(const std::string& binaries, const std::string& dir)
    {
        std::ofstream(dir + "/users.txt") << "user a a\n";
        login_ = Spawn({binaries + "/corvane-loginserver", "--port", "0", "--port-file", dir + "/login.port",
                        dir + "/users.txt"},
                       dir + "/login.out");
        std::string loginPort;
        for (int i = 0; i < 500 && (loginPort = ReadText(dir + "/login.port")).empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::filesystem::create_directories(dir + "/home");
        std::ofstream(dir + "/corvane.ini") << "[SETTINGS]\nHOMEDIR=" << dir << "/home\nPASTORELSERVERNAME=127.0.0.1\n"
                                            << "PASTORELSERVERPORT=" << loginPort << "\n";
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
double ProcessorSeconds(pid_t pid)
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

struct Round {
    double rate = 0;           // handshakes per second
    double microseconds = 0;   // the server's processor time per handshake
};

// Handshakes per second that `clients` threads complete against the port in `seconds`,
// and the server's processor time for each.
Round MeasureRound(uint16_t port, pid_t server, int clients, double seconds);

double MeasureRate(uint16_t port, int clients, double seconds, uint64_t* completed = nullptr)
{
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> done{0};
    std::atomic<uint64_t> failed{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            const uint8_t start[kStartSize] = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
            uint32_t source = static_cast<uint32_t>(c);
            while (!go) std::this_thread::yield();
            uint64_t mine = 0;
            while (!stop) {
                int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
                int on = 1;
                setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
                setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
                sockaddr_in from = Loopback(2 + source % kSourceAddresses, 0);
                source += static_cast<uint32_t>(clients);
                sockaddr_in target = Loopback(1, port);
                uint8_t reply[kReplySize];
                if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
                    connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0 &&
                    SendAllBytes(fd, start, sizeof start) && RecvAllBytes(fd, reply, sizeof reply)) {
                    ++mine;
                } else {
                    ++failed;
                }
                close(fd);
            }
            done += mine;
        });
    }
    go = true;
    Clock::time_point began = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& thread : threads) thread.join();
    double elapsed = std::chrono::duration<double>(Clock::now() - began).count();
    if (failed > 0) std::fprintf(stderr, "  (%llu handshakes failed)\n", static_cast<unsigned long long>(failed.load()));
    if (completed != nullptr) *completed = done;
    return static_cast<double>(done) / elapsed;
}

Round MeasureRound(uint16_t port, pid_t server, int clients, double seconds)
{
    Round round;
    uint64_t completed = 0;
    const double before = ProcessorSeconds(server);
    round.rate = MeasureRate(port, clients, seconds, &completed);
    const double used = ProcessorSeconds(server) - before;
    round.microseconds = completed > 0 ? used * 1e6 / static_cast<double>(completed) : 0;
    return round;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2;
    int rounds = 5;
    int clients = 8;  // enough to keep either server busy
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--seconds") seconds = std::atof(argv[i + 1]);
        else if (option == "--rounds") rounds = std::atoi(argv[i + 1]);
        else if (option == "--clients") clients = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: bench_handshake [--seconds S] [--rounds R] [--clients K]\n");
            return 2;
        }
    }
    const std::string binaries = std::filesystem::path(argv[0]).parent_path().string();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/corvane-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::vector<double> bare;
    std::vector<double> archive;
    std::vector<double> bareCost;
    std::vector<double> archiveCost;
    {
        BareServer bareServer;
        ArchiveServer archiveServer(binaries, pattern);
        if (archiveServer.Port() == 0) {
            std::fprintf(stderr, "the archive server did not start; see %s/server.out\n", pattern.c_str());
            return 1;
        }
        MeasureRate(bareServer.Port(), clients, 0.5);  // warm up both
        MeasureRate(archiveServer.Port(), clients, 0.5);
        for (int round = 0; round < rounds; ++round) {
            Round b = MeasureRound(bareServer.Port(), bareServer.Pid(), clients, seconds);
            Round a = MeasureRound(archiveServer.Port(), archiveServer.Pid(), clients, seconds);
            bare.push_back(b.rate);
            archive.push_back(a.rate);
            bareCost.push_back(b.microseconds);
            archiveCost.push_back(a.microseconds);
            std::printf("round %d: bare %.0f/s (%.1f us each), archive server %.0f/s (%.1f us each), ratio %.2f\n",
                        round + 1, b.rate, b.microseconds, a.rate, a.microseconds, a.rate / b.rate);
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(pattern);
    const double bareRate = Median(bare);
    const double archiveRate = Median(archive);
    std::printf("median handshakes per second: bare %.0f, archive server %.0f, ratio %.2f\n", bareRate, archiveRate,
                archiveRate / bareRate);
    std::printf("median server processor time per handshake: bare %.1f us, archive server %.1f us, ratio %.2f\n",
                Median(bareCost), Median(archiveCost), Median(bareCost) / Median(archiveCost));
    return 0;
}

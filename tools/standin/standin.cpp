#include "standin.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/replacefile.h"
#include "foundation/sockets.h"

namespace standin {

namespace {

constexpr int IdleTimeoutSeconds = 30;

// Starts as standard output. StartListening points it at the appended log file, and Record writes
// wherever it points.
FILE* record = stdout;
volatile sig_atomic_t stopRequested = 0;
// The mask in force before the stop signals were blocked, minus those two signals, so ppoll can
// deliver them only while it waits.
sigset_t waitingMask;

void OnStopSignal(int) { stopRequested = 1; }

// The stop signals are blocked except inside the wait, so none is lost between the test
// of the flag and the wait.
void CatchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, SIGINT);
    // The previous mask is saved into waitingMask, and the stop signals are then removed from that
    // copy.
    sigprocmask(SIG_BLOCK, &blocked, &waitingMask);
    sigdelset(&waitingMask, SIGTERM);
    sigdelset(&waitingMask, SIGINT);
}

UniqueFd Listen(ListenOptions& options, std::string& where)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // Numeric host and service only, so nothing is looked up by name. Only the first address of
    // the returned list is tried.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int rc = getaddrinfo(options.bind.c_str(), options.port.c_str(), &hints, &list);
    if (rc != 0) {
        where = gai_strerror(rc);
        return UniqueFd();
    }
    UniqueFd fd(::socket(list->ai_family, list->ai_socktype | SOCK_CLOEXEC, list->ai_protocol));
    int yes = 1;
    if (fd.Valid())
        setsockopt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool listening =
        fd.Valid() && ::bind(fd.Get(), list->ai_addr, list->ai_addrlen) == 0 && ::listen(fd.Get(), 16) == 0;
    freeaddrinfo(list);
    if (!listening) {
        where = std::strerror(errno);
        return UniqueFd();
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    // The bound address is read back, so a requested port "0" becomes the port the kernel chose,
    // and that is what the port file and log then show.
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&bound), &length);
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, port, sizeof port,
                NI_NUMERICHOST | NI_NUMERICSERV);
    options.port = port;
    where = std::string(host) + ":" + port;
    return fd;
}

}  // namespace

bool TakeListenOption(int argc, char** argv, int& i, ListenOptions& options)
{
    // A switch in the last position has no value, so it is not taken and the caller sees false.
    if (i + 1 >= argc)
        return false;
    const std::string arg = argv[i];
    std::string* value = arg == "--port"        ? &options.port
                         : arg == "--bind"      ? &options.bind
                         : arg == "--port-file" ? &options.portFile
                         : arg == "--log"       ? &options.logFile
                                                : nullptr;
    if (value == nullptr)
        return false;
    *value = argv[++i];
    return true;
}

void Record(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(record, format, args);
    va_end(args);
    std::fputc('\n', record);
    std::fflush(record);
}

std::string Printable(const std::string& text)
{
    std::string out;
    for (char ch : text)
        out += static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f ? '?' : ch;
    return out;
}

UniqueFd StartListening(const char* program, ListenOptions& options)
{
    // The log is opened first, so a log that cannot be opened ends the start before any socket
    // exists.
    if (!options.logFile.empty()) {
        record = std::fopen(options.logFile.c_str(), "a");
        if (record == nullptr) {
            std::fprintf(stderr, "%s: cannot open log file %s: %s\n", program, options.logFile.c_str(),
                         std::strerror(errno));
            return UniqueFd();
        }
    }
    std::string where;
    UniqueFd listener = Listen(options, where);
    if (!listener.Valid()) {
        std::fprintf(stderr, "%s: cannot listen on %s port %s: %s\n", program, options.bind.c_str(),
                     options.port.c_str(), where.c_str());
        return UniqueFd();
    }
    // Replaced in one step, so a reader never sees half a port.
    if (!options.portFile.empty() && !ReplaceFileContents(options.portFile, options.port + "\n")) {
        std::fprintf(stderr, "%s: cannot write port file %s\n", program, options.portFile.c_str());
        return UniqueFd();
    }
    // Until here SIGTERM and SIGINT keep their default action and end the process outright.
    CatchStopSignals();
    std::printf("%s: listening on %s\n", program, where.c_str());
    std::fflush(stdout);
    Record("listening on %s", where.c_str());
    return listener;
}

bool ParseCountedSwitch(const char* text, std::map<int32_t, int>& counts, int countOfId)
{
    char* end = nullptr;
    const long id = std::strtol(text, &end, 10);
    long count = countOfId;
    // "8000:3" gives id 8000 a count of 3. A bare "8000" gets countOfId. The count must be 1 to
    // 1000000.
    if (end != text && *end == ':') {
        const char* digits = end + 1;
        count = std::strtol(digits, &end, 10);
        if (end == digits || count <= 0 || count > 1000000)
            return false;
    }
    if (end == text || *end != '\0' || id <= 0 || id > INT32_MAX)
        return false;
    int& slot = counts[static_cast<int32_t>(id)];
    // A new slot starts at 0. Always is sticky once either side has it. Otherwise counts add, so
    // "8000:2" given twice leaves 4.
    slot = count == Always || slot == Always ? Always : slot + static_cast<int>(count);
    return true;
}

bool TakeSwitch(std::map<int32_t, int>& counts, int32_t id)
{
    auto it = counts.find(id);
    // An absent id and a used-up count both mean the switch does not apply.
    if (it == counts.end() || it->second == 0)
        return false;
    if (it->second != Always)
        --it->second;
    return true;
}

bool WaitForEvents(std::vector<pollfd>& fds)
{
    // A stop signal arriving after this test stays pending because it is blocked. The ppoll mask
    // then delivers it, ppoll fails with EINTR, and the loop sees the flag.
    while (!stopRequested) {
        if (ppoll(fds.data(), fds.size(), nullptr, &waitingMask) >= 0)
            return true;
        if (errno != EINTR)
            return false;
    }
    return false;
}

bool AcceptPeer(int listener, Peer& peer)
{
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    peer.fd.Reset(::accept4(listener, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC));
    if (!peer.fd.Valid())
        return false;
    SetSocketTimeouts(peer.fd.Get(), std::chrono::seconds(IdleTimeoutSeconds));
    // Preset to "?" so the connect line still names something if no address is written.
    char host[NI_MAXHOST] = "?";
    getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
    peer.address = host;
    Record("connect peer=%s", peer.address.c_str());
    return true;
}

void ClosePeer(Peer& peer)
{
    // Logged before the reset, while the address is still known.
    Record("disconnect peer=%s", peer.address.c_str());
    peer.fd.Reset();
}

}  // namespace standin

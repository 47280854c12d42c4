// corvane-blobslotserver: a stand-in for the outside BLOB-slot server. It hands out BLOB
// handles (u32 4014 is answered with the next handle) and takes the entries of stored
// BLOBs (u32 4015 and a 32-byte entry are answered with the entry's handle), with 4-byte
// little-endian words and no message header. The last handle given is kept in a counter
// file when one is named, so a restarted stand-in never gives a handle twice. Every
// request is logged, one line each, so tests can check what reached it.
//
//   corvane-blobslotserver [--port N] [--port-file FILE] [--log FILE] [--counter FILE]
//                          [--first N]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/replacefile.h"

namespace {

constexpr uint32_t kGetSlot = 4014;
constexpr uint32_t kUpdateSlot = 4015;
constexpr size_t kEntrySize = 32;
constexpr int kMaxConnections = 64;

struct Options {
    std::string port = "53076";
    std::string portFile;
    std::string logFile;
    std::string counterFile;
    uint32_t first = 1;
};

volatile sig_atomic_t stopping = 0;
FILE* logOut = stdout;
uint32_t lastHandle = 0;

void Record(const char* format, ...) __attribute__((format(printf, 1, 2)));
void Record(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(logOut, format, arguments);
    va_end(arguments);
    fputc('\n', logOut);
    fflush(logOut);
}

void KeepCounter(const Options& options)
{
    if (options.counterFile.empty()) return;
    uint8_t bytes[4];
    PutU32LE(bytes, lastHandle);
    if (!ReplaceFileContents(options.counterFile, std::string(reinterpret_cast<char*>(bytes), 4)))
        Record("counter file %s not written: %s", options.counterFile.c_str(), strerror(errno));
}

void LoadCounter(const Options& options)
{
    lastHandle = options.first - 1;
    if (options.counterFile.empty()) return;
    std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(options.counterFile);
    if (bytes && bytes->size() == 4) lastHandle = std::max(lastHandle, GetU32LE(bytes->data()));
}

struct Connection {
    UniqueFd fd;
    std::vector<uint8_t> pending;
};

// Answers every whole request the connection has sent; false when it must be closed.
bool Serve(Connection& connection, const Options& options)
{
    for (;;) {
        if (connection.pending.size() < 4) return true;
        const uint32_t command = GetU32LE(connection.pending.data());
        uint32_t answer = 0;
        size_t used = 4;
        if (command == kGetSlot) {
            answer = ++lastHandle;
            KeepCounter(options);
            Record("4014 handle=%u", answer);
        } else if (command == kUpdateSlot) {
            if (connection.pending.size() < 4 + kEntrySize) return true;
            const uint8_t* entry = connection.pending.data() + 4;
            answer = GetU32LE(entry);
            Record("4015 handle=%u type=%u validationKey=%u encryptionLevel=%u", answer, GetU32LE(entry + 12),
                   GetU32LE(entry + 20), GetU32LE(entry + 24));
            used += kEntrySize;
        } else {
            Record("unknown command %u: closing", command);
            return false;
        }
        connection.pending.erase(connection.pending.begin(), connection.pending.begin() + static_cast<long>(used));
        uint8_t bytes[4];
        PutU32LE(bytes, answer);
        if (send(connection.fd.Get(), bytes, sizeof bytes, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof bytes))
            return false;
    }
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const char* value = argv[++i];
        if (arg == "--port") options.port = value;
        else if (arg == "--port-file") options.portFile = value;
        else if (arg == "--log") options.logFile = value;
        else if (arg == "--counter") options.counterFile = value;
        else if (arg == "--first") options.first = static_cast<uint32_t>(std::strtoul(value, nullptr, 10));
        else return false;
    }
    return options.first != 0;
}

void OnStop(int) { stopping = 1; }

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        fprintf(stderr, "usage: corvane-blobslotserver [--port N] [--port-file FILE] [--log FILE] "
                        "[--counter FILE] [--first N]\n");
        return 2;
    }
    if (!options.logFile.empty()) {
        logOut = fopen(options.logFile.c_str(), "a");
        if (!logOut) {
            fprintf(stderr, "corvane-blobslotserver: cannot open %s: %s\n", options.logFile.c_str(), strerror(errno));
            return 1;
        }
    }
    LoadCounter(options);
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int yes = 1;
    setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::strtoul(options.port.c_str(), nullptr, 10)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.Get(), 16) != 0) {
        fprintf(stderr, "corvane-blobslotserver: cannot listen on port %s: %s\n", options.port.c_str(), strerror(errno));
        return 1;
    }
    socklen_t length = sizeof address;
    getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    const unsigned port = ntohs(address.sin_port);
    if (!options.portFile.empty() && !ReplaceFileContents(options.portFile, std::to_string(port))) {
        fprintf(stderr, "corvane-blobslotserver: cannot write %s\n", options.portFile.c_str());
        return 1;
    }
    Record("listening port=%u next=%u", port, lastHandle + 1);
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    std::vector<Connection> connections;
    while (!stopping) {
        std::vector<pollfd> fds{{listener.Get(), POLLIN, 0}};
        for (const Connection& c : connections) fds.push_back({c.fd.Get(), POLLIN, 0});
        if (poll(fds.data(), fds.size(), 1000) < 0 && errno != EINTR) break;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            Connection& c = connections[i - 1];
            uint8_t buffer[4096];
            const ssize_t got = recv(c.fd.Get(), buffer, sizeof buffer, 0);
            if (got <= 0) {
                Record("disconnect");
                c.fd.Reset();
                continue;
            }
            c.pending.insert(c.pending.end(), buffer, buffer + got);
            if (!Serve(c, options)) c.fd.Reset();
        }
        std::erase_if(connections, [](const Connection& c) { return !c.fd.Valid(); });
        if ((fds[0].revents & POLLIN) != 0) {
            UniqueFd accepted(accept4(listener.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (accepted.Valid() && connections.size() < kMaxConnections) {
                Record("connect");
                connections.push_back(Connection{std::move(accepted), {}});
            }
        }
    }
    Record("stopping");
    return 0;
}

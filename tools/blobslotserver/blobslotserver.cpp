// corvane-blobslotserver: a stand-in for the outside BLOB-slot server. It hands out BLOB
// handles (u32 4014 is answered with the next handle) and takes the entries of stored
// BLOBs (u32 4015 and a 32-byte entry are answered with the entry's handle), with 4-byte
// little-endian words and no message header. The last handle given is kept in a counter
// file when one is named, so a restarted stand-in never gives a handle twice. It logs
// every request, one line each, so tests can check what reached it.
//
//   corvane-blobslotserver [--port N] [--bind ADDRESS] [--port-file FILE] [--log FILE]
//                          [--counter FILE] [--first N]
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/replacefile.h"
#include "foundation/sockets.h"
#include "tools/standin/standin.h"

namespace {

using standin::Record;

constexpr int32_t kGetSlot = 4014;
constexpr int32_t kUpdateSlot = 4015;
constexpr size_t kEntrySize = 32;

struct Options {
    standin::ListenOptions listen;
    std::string counterFile;
    uint32_t first = 1;
};
Options options;
uint32_t lastHandle = 0;

struct Connection : standin::Peer {};

void KeepCounter()
{
    if (options.counterFile.empty()) return;
    uint8_t bytes[4];
    PutU32LE(bytes, lastHandle);
    if (!ReplaceFileContents(options.counterFile, std::string(reinterpret_cast<char*>(bytes), sizeof bytes)))
        Record("counter file %s not written: %s", options.counterFile.c_str(), std::strerror(errno));
}

void LoadCounter()
{
    lastHandle = options.first - 1;
    if (options.counterFile.empty()) return;
    std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(options.counterFile);
    if (bytes && bytes->size() == 4 && GetU32LE(bytes->data()) > lastHandle) lastHandle = GetU32LE(bytes->data());
}

bool ReadBytes(Connection& c, void* buffer, size_t size)
{
    return RecvAll(c.fd.Get(), buffer, size, 0) == static_cast<ssize_t>(size);
}

// Serves one request of a connection; false when the connection must close.
bool ServeRequest(Connection& c)
{
    uint8_t word[4];
    if (!ReadBytes(c, word, sizeof word)) return false;
    const int32_t command = static_cast<int32_t>(GetU32LE(word));
    uint32_t answer = 0;
    if (command == kGetSlot) {
        answer = ++lastHandle;
        KeepCounter();
        Record("4014 handle=%u", answer);
    } else if (command == kUpdateSlot) {
        uint8_t entry[kEntrySize];
        if (!ReadBytes(c, entry, sizeof entry)) return false;
        answer = GetU32LE(entry);
        Record("4015 handle=%u type=%u validationKey=%u encryptionLevel=%u", answer, GetU32LE(entry + 12),
               GetU32LE(entry + 20), GetU32LE(entry + 24));
    } else {
        Record("%d unknown", command);
        return false;
    }
    PutU32LE(word, answer);
    return SendAll(c.fd.Get(), word, sizeof word, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof word);
}

int Usage(FILE* out, int status)
{
    std::fprintf(out,
                 "usage: corvane-blobslotserver [--port N] [--bind ADDRESS] [--port-file FILE] [--log FILE]\n"
                 "                              [--counter FILE] [--first N]\n"
                 "A stand-in BLOB-slot server: answers 4014 with a new BLOB handle and 4015 (an entry)\n"
                 "with the entry's handle, and logs each request.\n"
                 "  --port N          port to listen on (default 53076; 0 picks a free one)\n"
                 "  --bind ADDRESS    address to listen on (default 127.0.0.1)\n"
                 "  --port-file FILE  write the port listened on to FILE once listening\n"
                 "  --log FILE        append one line per request to FILE (default standard output)\n"
                 "  --counter FILE    keep the last handle given in FILE, and go on from it\n"
                 "  --first N         the first handle to give (default 1)\n");
    return status;
}

bool ParseOptions(int argc, char** argv)
{
    options.listen.port = "53076";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (standin::TakeListenOption(argc, argv, i, options.listen)) continue;
        if (i + 1 >= argc) return false;
        if (arg == "--counter") {
            options.counterFile = argv[++i];
        } else if (arg == "--first") {
            char* end = nullptr;
            const unsigned long first = std::strtoul(argv[++i], &end, 10);
            if (*end != '\0' || first == 0 || first > 0xFFFFFFFFul) return false;
            options.first = static_cast<uint32_t>(first);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Usage(stdout, 0);
    if (!ParseOptions(argc, argv))
        return Usage(stderr, 2);
    LoadCounter();
    UniqueFd listener = standin::StartListening("corvane-blobslotserver", options.listen);
    if (!listener.Valid())
        return 1;
    Record("listening next=%u", lastHandle + 1);
    standin::ServeUntilStopped<Connection>(
        listener.Get(), [](const Connection&) -> short { return POLLIN; },
        [](Connection& c, short) { return ServeRequest(c); });
    return 0;
}

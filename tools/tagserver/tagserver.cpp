// corvane-tagserver: a stand-in for the outside tag server. It speaks the tag-server side
// of the archive's announcements (added, updated and deleted rows, changed definitions,
// compressed tables: see deposit/tagserver.h) and keeps what it is told in a log, one
// line per command, so tests can check what reached it and in which order. Switches make
// it refuse commands, drop the connection after every reply, hang up without answering
// or stall, so every path of the archive's client can be reached.
//
//   corvane-tagserver [--port N] [--bind ADDRESS] [--port-file FILE] [--log FILE]
//                     [--refuse COMMAND[=RESULT]] [--drop-after-reply]
//                     [--hang-up COMMAND[:COUNT]] [--stall COMMAND[:COUNT]]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/sockets.h"
#include "tools/standin/standin.h"

namespace {

using standin::Always;
using standin::Printable;
using standin::Record;
using standin::TakeSwitch;

constexpr int32_t MaxNameLength = 1024;
constexpr int32_t MaxRowSize = 64 << 20;

struct Options {
    standin::ListenOptions listen{"127.0.0.1", "31451", "", ""};
    bool dropAfterReply = false;
    std::map<int32_t, int32_t> refuse;  // command -> result answered instead of 0
    std::map<int32_t, int> hangUp;      // command -> how many more to hang up on
    std::map<int32_t, int> stall;       // command -> how many more to stall on
};

struct Connection : standin::Peer {
    bool stalled = false;  // no longer read; waits for the archive to close it
};

Options options;

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool ReadInt(const Connection& c, int32_t& value)
{
    return SockRecvInt(c.fd.Get(), value) == 4;
}

bool ReadBytes(const Connection& c, std::vector<uint8_t>& bytes, int32_t length)
{
    bytes.assign(static_cast<size_t>(length), 0);
    return RecvAll(c.fd.Get(), bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size());
}

// A name: its length with the NUL, then the bytes ending in the NUL. False when it
// cannot be read or is malformed (logged).
bool ReadName(const Connection& c, int32_t command, int32_t length, std::string& name)
{
    std::vector<uint8_t> bytes;
    if (length < 1 || length > MaxNameLength) {
        Record("%d bad name-length=%d", command, length);
        return false;
    }
    if (!ReadBytes(c, bytes, length))
        return false;
    if (bytes.back() != 0 || std::memchr(bytes.data(), 0, bytes.size() - 1) != nullptr) {
        Record("%d bad name", command);
        return false;
    }
    name.assign(bytes.begin(), bytes.end() - 1);
    return true;
}

bool ReadRow(const Connection& c, int32_t command, int32_t size, std::vector<uint8_t>& row)
{
    if (size < 4 || size > MaxRowSize) {
        Record("%d bad row-size=%d", command, size);
        return false;
    }
    return ReadBytes(c, row, size);
}

// Reads the fields of a command into one log line (without its ending); false when the
// connection must close.
bool ReadCommand(const Connection& c, int32_t command, std::string& line)
{
    char head[64];
    std::snprintf(head, sizeof head, "%d ", command);
    line = head;
    int32_t index = 0, nameLength = 0, size = 0, position = 0, level = 0;
    std::string name;
    std::vector<uint8_t> row;
    switch (command) {
    case 8000:
        if (!ReadInt(c, index) || !ReadInt(c, nameLength) || !ReadInt(c, size) ||
            !ReadName(c, command, nameLength, name) || !ReadRow(c, command, size, row))
            return false;
        line += "add document=" + Printable(name) + " index=" + std::to_string(index);
        break;
    case 8001:
        if (!ReadInt(c, nameLength) || !ReadInt(c, size) || !ReadName(c, command, nameLength, name) ||
            !ReadRow(c, command, size, row))
            return false;
        line += "update document=" + Printable(name);
        break;
    case 8002:
        line += "definitions";
        return true;
    case 8004:
        if (!ReadInt(c, nameLength) || !ReadName(c, command, nameLength, name) || !ReadInt(c, position) ||
            !ReadInt(c, level))
            return false;
        line += "delete document=" + Printable(name) + " position=" + std::to_string(position) +
                " level=" + std::to_string(level);
        return true;
    case 8005:
        if (!ReadInt(c, nameLength) || !ReadName(c, command, nameLength, name))
            return false;
        line += "compress document=" + Printable(name);
        return true;
    default:
        Record("%d unknown", command);
        return false;
    }
    // A row image ends with its row identifier.
    line += " size=" + std::to_string(size) + " rowid=" + std::to_string(GetU32LE(row.data() + row.size() - 4)) +
            " row=" + Hex(row);
    return true;
}

// Serves one command of a connection; false when the connection must close.
bool ServeCommand(Connection& c)
{
    int32_t command = 0;
    if (!ReadInt(c, command))
        return false;
    if (TakeSwitch(options.stall, command)) {
        Record("%d stall", command);
        c.stalled = true;
        return true;
    }
    std::string line;
    if (!ReadCommand(c, command, line))
        return false;
    if (TakeSwitch(options.hangUp, command)) {
        Record("%s hang-up", line.c_str());
        return false;
    }
    auto refused = options.refuse.find(command);
    const int32_t result = refused == options.refuse.end() ? 0 : refused->second;
    Record("%s result=%d", line.c_str(), result);
    uint8_t word[4];
    PutU32LE(word, static_cast<uint32_t>(result));
    if (SendAll(c.fd.Get(), word, sizeof word, 0) != static_cast<ssize_t>(sizeof word))
        return false;
    if (options.dropAfterReply) {
        Record("drop");
        return false;
    }
    return true;
}

// COMMAND or COMMAND=RESULT.
bool ParseRefusal(const char* text)
{
    char* end = nullptr;
    const long command = std::strtol(text, &end, 10);
    long result = 1;
    if (end != text && *end == '=') {
        const char* digits = end + 1;
        result = std::strtol(digits, &end, 10);
        if (end == digits || result < INT32_MIN || result > INT32_MAX)
            return false;
    }
    if (end == text || *end != '\0' || command <= 0 || command > INT32_MAX)
        return false;
    options.refuse[static_cast<int32_t>(command)] = static_cast<int32_t>(result);
    return true;
}

int Usage(FILE* out, int status)
{
    std::fprintf(out,
                 "usage: corvane-tagserver [--port N] [--bind ADDRESS] [--port-file FILE] [--log FILE]\n"
                 "                         [--refuse COMMAND[=RESULT]] [--drop-after-reply]\n"
                 "                         [--hang-up COMMAND[:COUNT]] [--stall COMMAND[:COUNT]]\n"
                 "A stand-in tag server: answers the archive's commands 8000 (add row), 8001 (update\n"
                 "row), 8002 (definitions changed), 8004 (delete row) and 8005 (compress table) and\n"
                 "logs each one.\n"
                 "  --port N                  port to listen on (default 31451; 0 picks a free one)\n"
                 "  --bind ADDRESS            address to listen on (default 127.0.0.1)\n"
                 "  --port-file FILE          write the port listened on to FILE once listening\n"
                 "  --log FILE                append one line per command to FILE (default standard output)\n"
                 "  --refuse COMMAND[=RESULT] answer COMMAND with RESULT (default 1) instead of 0\n"
                 "  --drop-after-reply        close the connection after every answer\n"
                 "  --hang-up COMMAND[:COUNT] read COMMAND and close without an answer (every time, or\n"
                 "                            the first COUNT times)\n"
                 "  --stall COMMAND[:COUNT]   stop reading at COMMAND and never answer; the connection\n"
                 "                            stays open until the archive closes it\n");
    return status;
}

bool ParseOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (standin::TakeListenOption(argc, argv, i, options.listen)) {
            continue;
        } else if (arg == "--refuse" && hasValue) {
            if (!ParseRefusal(argv[++i]))
                return false;
        } else if (arg == "--drop-after-reply") {
            options.dropAfterReply = true;
        } else if (arg == "--hang-up" && hasValue) {
            if (!standin::ParseCountedSwitch(argv[++i], options.hangUp, Always))
                return false;
        } else if (arg == "--stall" && hasValue) {
            if (!standin::ParseCountedSwitch(argv[++i], options.stall, Always))
                return false;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0))
        return Usage(stdout, 0);
    if (!ParseOptions(argc, argv))
        return Usage(stderr, 2);
    UniqueFd listener = standin::StartListening("corvane-tagserver", options.listen);
    if (!listener.Valid())
        return 1;
    // A stalled connection is watched only for the archive closing it.
    standin::ServeUntilStopped<Connection>(
        listener.Get(), [](const Connection& c) -> short { return c.stalled ? POLLRDHUP : POLLIN; },
        [](Connection& c, short revents) {
            return c.stalled ? (revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0 : ServeCommand(c);
        });
    return 0;
}

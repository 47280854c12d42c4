#include "deposit/tagserver.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <vector>

#include "docstore/definitions_file.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/peersockets.h"
#include "foundation/serversettings.h"

namespace {

constexpr int ConnectAttempts = 10;
constexpr int CommandAttempts = 3;
constexpr size_t CommandWordSize = 4;

// Connection state: unset (no socket: never connected, or closed), connected, or broken
// (a connection was made and has failed since; the next command connects again).
struct TagServerClient {
    UniqueFd socket;
    bool broken = false;
};

TagServerClient& Client()
{
    static TagServerClient client;
    return client;
}

bool Configured()
{
    const ServerSettings& s = GetServerSettings();
    return !s.tagServerName.empty() && !s.tagServerPort.empty();
}

std::chrono::milliseconds CommandTimeout()
{
    return std::chrono::seconds(GetServerSettings().clientTimeout);
}

// Connects within the deadline, every connect retry sharing it. 1 when connected, 0 when
// no tag server is configured, -1 (logged, the socket error in `error`) on failure; a
// failure leaves the client broken, so that the next command tries again.
int Connect(SocketDeadline deadline, int& error)
{
    error = 0;
    TagServerClient& c = Client();
    c.socket.Reset();
    c.broken = false;
    if (!Configured())
        return 0;
    const ServerSettings& s = GetServerSettings();
    c.broken = true;

    error = EINVAL;
    if (s.tagServerPort[0] < '0' || s.tagServerPort[0] > '9') {
        LogMessage(0, "ConnectToTagServer:Cannot use names");
        return -1;
    }
    const uint16_t port = PeerPortNumber(s.tagServerPort);
    if (port == 0) {
        LogMessage(0, "ConnectToTagServer:Port '%s' is not a port number from 1 to 65535", s.tagServerPort.c_str());
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (!ResolvePeerHost(s.tagServerName, address.sin_addr, error))
        return -1;

    for (int attempt = 1;; ++attempt) {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd.Valid()) {
            error = errno;
            LogMessage(0, "Cannot open socket.  Errno=%d", error);
            return -1;
        }
        error = ConnectBefore(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline);
        if (error == 0) {
            // Commands are a few words answered before the next: no delay on small writes.
            int yes = 1;
            setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
            c.socket = std::move(fd);
            c.broken = false;
            return 1;
        }
        if (attempt == ConnectAttempts || DeadlinePassed(deadline)) {
            LogMessage(0, "Unable to connect to tag server, socket error=%d", error);
            return -1;
        }
        LogMessage(0, "Trying to connect to tag server again... (errno=%d)", error);
    }
}

// The connection can no longer be trusted: it goes at once, unsent bytes and all (a
// tag server that stopped reading would otherwise never see the end of it), and the next
// command connects again.
void Break()
{
    TagServerClient& c = Client();
    if (c.socket.Valid()) {
        const linger abort{1, 0};
        setsockopt(c.socket.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    c.socket.Reset();
    c.broken = true;
}

void PutInt(std::vector<uint8_t>& frame, int32_t value)
{
    const size_t at = frame.size();
    frame.resize(at + 4);
    PutU32LE(frame.data() + at, static_cast<uint32_t>(value));
}

void PutBytes(std::vector<uint8_t>& frame, const void* bytes, size_t length)
{
    const auto* begin = static_cast<const uint8_t*>(bytes);
    frame.insert(frame.end(), begin, begin + length);
}

// A command as it goes on the wire, sent in one piece, with the end of each of its
// groups of fields and the text that names a group whose send failed.
struct Command {
    const char* operation;  // "RemoteAddRow": the start of every log line
    std::vector<uint8_t> frame;
    struct Group {
        size_t end;
        const char* failure;  // "Error sending doc name"
    };
    std::vector<Group> groups;

    Command(const char* operationName, int32_t command) : operation(operationName) { PutInt(frame, command); }
    void EndGroup(const char* failure) { groups.push_back({frame.size(), failure}); }
    // A name goes with its NUL, preceded by its length including it.
    void PutNameLength(std::string_view name) { PutInt(frame, static_cast<int32_t>(name.size() + 1)); }
    void PutName(std::string_view name)
    {
        PutBytes(frame, name.data(), name.size());
        frame.push_back(0);
    }
    // The name's length and the name.
    void PutCountedName(std::string_view name)
    {
        PutNameLength(name);
        PutName(name);
        EndGroup("Error sending doc name");
    }
    // The name's length, the row size, the name, then the row image.
    void PutRow(const DocumentDefinition& definition, const uint8_t* row)
    {
        const std::string_view name(definition.name, strnlen(definition.name, sizeof definition.name));
        PutNameLength(name);
        PutInt(frame, definition.rowSize);
        PutName(name);
        EndGroup("Error sending doc name");
        PutBytes(frame, row, definition.rowSize > 0 ? static_cast<size_t>(definition.rowSize) : 0);
        EndGroup("Error sending row");
    }
};

enum class Outcome { Answered, NotSetUp, FieldFailed, ReconnectFailed, GaveUp };

struct Exchange {
    Outcome outcome = Outcome::Answered;
    int32_t result = -1;
    int error = 0;                   // the socket error of the failure
    bool lastFailedInSend = false;   // GaveUp: the last attempt failed sending, not receiving
    const char* failedGroup = nullptr;
};

// Sends the command and reads its result, three attempts at most, connecting again
// after each broken attempt, all within one deadline.
Exchange Transact(const Command& command)
{
    TagServerClient& c = Client();
    Exchange x;
    if (!c.socket.Valid() && !c.broken) {
        x.outcome = Outcome::NotSetUp;
        return x;
    }
    const SocketDeadline deadline = DeadlineAfter(CommandTimeout());
    for (int attempt = 0;; ++attempt) {
        if (attempt == CommandAttempts) {
            x.outcome = Outcome::GaveUp;
            return x;
        }
        x.lastFailedInSend = true;
        if (!c.socket.Valid()) {
            x.error = ENOTCONN;
        } else if (PeerSpokeOutOfTurn(c.socket.Get())) {
            // Closed by the tag server, or bytes nobody asked for: out of step either way.
            x.error = ECONNRESET;
        } else {
            size_t sent = 0;
            if (SendAllBefore(c.socket.Get(), command.frame.data(), command.frame.size(), deadline, sent)) {
                uint8_t word[4];
                size_t received = 0;
                if (RecvAllBefore(c.socket.Get(), word, sizeof word, deadline, received)) {
                    x.result = static_cast<int32_t>(GetU32LE(word));
                    return x;
                }
                x.lastFailedInSend = false;
            } else if (sent >= CommandWordSize) {
                // The tag server has part of the command: nothing more may follow it on
                // this connection, and the command is not repeated.
                x.error = errno;
                Break();
                x.outcome = Outcome::FieldFailed;
                for (const Command::Group& group : command.groups) {
                    if (sent < group.end) {
                        x.failedGroup = group.failure;
                        break;
                    }
                }
                return x;
            }
            x.error = errno;
        }
        Break();
        if (DeadlinePassed(deadline)) {
            x.outcome = Outcome::GaveUp;
            return x;
        }
        int connectError = 0;
        if (Connect(deadline, connectError) <= 0) {
            x.error = connectError;
            x.outcome = Outcome::ReconnectFailed;
            return x;
        }
    }
}

// Sends one of the row, delete and compress commands and logs its failure as they do.
int SendAndReport(const Command& command, const char* giveUpText, bool* answered = nullptr)
{
    const Exchange x = Transact(command);
    if (answered != nullptr)
        *answered = x.outcome == Outcome::Answered;
    switch (x.outcome) {
    case Outcome::Answered:
        return x.result;
    case Outcome::NotSetUp:
        LogMessage(0, "%s:Socket not setup", command.operation);
        break;
    case Outcome::FieldFailed:
        LogMessage(0, "%s:%s, socket error=%d", command.operation, x.failedGroup, x.error);
        break;
    case Outcome::ReconnectFailed:
        LogMessage(0, "%s:Unable to reconnect to tag server, socket error=%d", command.operation, x.error);
        break;
    case Outcome::GaveUp:
        LogMessage(0, "%s:%s, socket error=%d", command.operation, giveUpText, x.error);
        break;
    }
    return -1;
}

} // namespace

int ConnectToTagServer()
{
    int error = 0;
    const int connected = Connect(DeadlineAfter(CommandTimeout()), error);
    return connected > 0 ? Client().socket.Get() : connected;
}

void CloseTagServerConnection()
{
    Client().socket.Reset();
    Client().broken = false;
}

bool TagServerConfigured()
{
    return Configured();
}

bool TagServerConnected()
{
    const TagServerClient& c = Client();
    return Configured() && (c.socket.Valid() || c.broken);
}

int RemoteAddRow(const DocumentDefinition* definition, const uint8_t* row, int32_t indexCommand)
{
    if (definition == nullptr || row == nullptr)
        return -1;
    Command command("RemoteAddRow", TagServerAddRowCommand);
    PutInt(command.frame, indexCommand);
    command.EndGroup("Error sending index command");
    command.PutRow(*definition, row);
    return SendAndReport(command, "Unable to add row");
}

int RemoteUpdateRow(const DocumentDefinition* definition, const uint8_t* row)
{
    if (definition == nullptr || row == nullptr)
        return -1;
    Command command("RemoteUpdateRow", TagServerUpdateRowCommand);
    command.PutRow(*definition, row);
    return SendAndReport(command, "Unable to update row");
}

int RemoteDRAP(const char* documentName, int32_t rowPosition, int32_t accessLevel, bool* answered)
{
    if (answered != nullptr)
        *answered = false;
    if (documentName == nullptr)
        return -1;
    Command command("RemoteDRAP", TagServerDeleteRowCommand);
    command.PutCountedName(documentName);
    PutInt(command.frame, rowPosition);
    command.EndGroup("Error sending row pos");
    PutInt(command.frame, accessLevel);
    command.EndGroup("Error sending access level");
    return SendAndReport(command, "Unable to delete row", answered);
}

int RemoteCompressTable(const char* documentName)
{
    if (documentName == nullptr)
        return -1;
    Command command("RemoteCompressTable", TagServerCompressTableCommand);
    command.PutCountedName(documentName);
    return SendAndReport(command, "Unable to compress table");
}

int RemoteUpdateDocumentFormat()
{
    // Definitions written before the start connected (or after the shut-down closed)
    // have nobody to tell.
    if (!TagServerConnected())
        return 0;
    const Command command("RemoteUpdateDocumentFormat", TagServerDefinitionsCommand);
    const Exchange x = Transact(command);
    switch (x.outcome) {
    case Outcome::Answered:
        if (x.result == 0)
            return 0;
        LogMessage(0, "Update document format on tag server returned %d", x.result);
        break;
    case Outcome::ReconnectFailed:
        LogMessage(0, "Unable to reconnect to tag server to update document format structure. Socket error=%d", x.error);
        break;
    default:
        if (x.lastFailedInSend)
            LogMessage(0, "Unable to tell tag server to update document format structure. Socket error=%d", x.error);
        else
            LogMessage(0, "Unable to get results of update document format from tag server. Socket error=%d", x.error);
        break;
    }
    return -1;
}

void RegisterTagServerClient()
{
    SetTagServerNoticeHook(RemoteUpdateDocumentFormat);
    RegisterTagServerRowAnnouncements();
}

void ResetTagServerClient()
{
    CloseTagServerConnection();
}

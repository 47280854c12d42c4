/*
 * Builds the bodies of the settings-store requests and runs one request and answer for each.
 * Exchange clears the reply, Send writes the header and body, and ReceiveAnswer reads the server
 * main's header. Only when that header says success does it read the handler's header and the data
 * the request kind carries. The header's length counts only the leading NUL-terminated name or
 * path; the kind, length words and value bytes follow it in the body.
 */
#include "settingsstore/registryclient.h"

#include <new>

#include "foundation/byteorder.h"
#include "msglib/client.h"
#include "msglib/report.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "settingsstore/registryrequests.h"

namespace {

void AppendWord(std::vector<uint8_t>& bytes, uint32_t value)
{
    uint8_t word[4];
    PutU32LE(word, value);
    bytes.insert(bytes.end(), word, word + sizeof word);
}

// The body of a value request: the name with its NUL and the kind.
std::vector<uint8_t> NameAndKind(const std::string& name, int32_t kind)
{
    // Example: name "Port" with kind 1 gives 'P' 'o' 'r' 't' 0 and then 01 00 00 00, 9 bytes; the
    // text length is 5.
    std::vector<uint8_t> body(name.begin(), name.end());
    body.push_back(0);
    AppendWord(body, static_cast<uint32_t>(kind));
    return body;
}

// Sends the header {id, textLength} and the body, whose first textLength bytes are the
// request's text.
int Send(ZorbConnection& server, uint32_t id, uint32_t textLength, const std::vector<uint8_t>& body)
{
    if (ZorbClientSendRequest(server, id, textLength) != 0)
        return -1;
    return ZorbSendBuffer(server, body.data(), body.size());
}

// Receives size bytes of answer data, refusing a size above the limit.
int ReceiveData(ZorbConnection& server, uint32_t size, uint32_t limit, std::vector<uint8_t>& data)
{
    // The limit is checked before allocating, so a size in the handler's header cannot make the
    // client reserve more than the request kind allows.
    if (size > limit) {
        ZorbReportOversize(size, limit);
        ZorbDisconnect(server);
        return -1;
    }
    try {
        data.resize(size);
    } catch (const std::bad_alloc&) {
        ZorbReportError("Cannot allocate %u bytes for the answer", size);
        ZorbDisconnect(server);
        return -1;
    }
    return ZorbRecvBuffer(server, data.data(), data.size());
}

// The server main's header, the handler's and what follows it.
int ReceiveAnswer(ZorbConnection& server, uint32_t id, RegistryReply& reply)
{
    uint8_t bytes[ZorbHeaderSize];
    if (ZorbRecvBuffer(server, bytes, sizeof bytes) != 0)
        return -1;
    reply.first = ZorbDecodeHeader(bytes);
    // A refused request, or one answered by the first header alone, ends here.
    if (reply.first.MessageID == ZorbReplySuccess &&
        ZorbRecvQuietly(server.socket, bytes, sizeof bytes).complete) {
        // Set only when the second header came whole; Succeeded needs it.
        reply.answered = true;
        reply.second = ZorbDecodeHeader(bytes);
        if (reply.second.MessageID == ZorbReplySuccess) {
            // Requests with no data after a success header count as fully received.
            int received = 0;
            // An enumeration answer is the child count, then the block, whose size the handler's
            // header gives.
            if (id == RegEnumKeyMessage) {
                received = ZorbRecvInt(server, reply.count);
                if (received == 0)
                    received = ReceiveData(server, reply.second.length, ZorbMaxRequestSize(), reply.data);
            } else if (id == RegGetStringMessage) {
                received = ReceiveData(server, reply.second.length, MaxRegistryString, reply.data);
            } else if (id == RegGetBinaryMessage) {
                received = ReceiveData(server, reply.second.length, MaxRegistryBinary, reply.data);
            }
            if (received != 0)
                return -1;
        }
    }
    ZorbDisconnect(server);
    return 0;
}

int Exchange(ZorbConnection& server, uint32_t id, uint32_t textLength, const std::vector<uint8_t>& body,
             RegistryReply& reply)
{
    // Cleared first, so a reused reply keeps no old headers, flag or data when this exchange stops
    // early.
    reply = RegistryReply{};
    if (Send(server, id, textLength, body) != 0)
        return -1;
    return ReceiveAnswer(server, id, reply);
}

// Counts the terminating NUL: "abc" gives 4.
uint32_t TextLength(const std::string& text) { return static_cast<uint32_t>(text.size() + 1); }

}  // namespace

int ClientRegRequest(ZorbConnection& server, uint32_t id, RegistryReply& reply)
{
    return Exchange(server, id, 0, {}, reply);
}

int ClientRegPathRequest(ZorbConnection& server, uint32_t id, const std::string& path, RegistryReply& reply)
{
    std::vector<uint8_t> body(path.begin(), path.end());
    body.push_back(0);
    return Exchange(server, id, TextLength(path), body, reply);
}

int ClientRegEnumKey(ZorbConnection& server, const std::string& path, RegistryReply& reply)
{
    return ClientRegPathRequest(server, RegEnumKeyMessage, path, reply);
}

int ClientRegSetDWORD(ZorbConnection& server, const std::string& name, int32_t kind, uint32_t value,
                      RegistryReply& reply)
{
    std::vector<uint8_t> body = NameAndKind(name, kind);
    AppendWord(body, value);
    // "Port" with kind 1 sends a 13-byte body with text length 5.
    return Exchange(server, RegSetDWORDMessage, TextLength(name), body, reply);
}

int ClientRegSetString(ZorbConnection& server, const std::string& name, int32_t kind,
                       const std::string& text, RegistryReply& reply)
{
    std::vector<uint8_t> body = NameAndKind(name, kind);
    // The length word counts the NUL, so "on" sends 3, then 'o' 'n' 0.
    AppendWord(body, TextLength(text));
    body.insert(body.end(), text.begin(), text.end());
    body.push_back(0);
    return Exchange(server, RegSetStringMessage, TextLength(name), body, reply);
}

int ClientRegSetBinary(ZorbConnection& server, const std::string& name, int32_t kind,
                       const std::vector<uint8_t>& bytes, RegistryReply& reply)
{
    std::vector<uint8_t> body = NameAndKind(name, kind);
    // A binary's length is its exact byte count, and no terminator follows it.
    AppendWord(body, static_cast<uint32_t>(bytes.size()));
    body.insert(body.end(), bytes.begin(), bytes.end());
    return Exchange(server, RegSetBinaryMessage, TextLength(name), body, reply);
}

int ClientRegGetValue(ZorbConnection& server, uint32_t id, const std::string& name, int32_t kind,
                      RegistryReply& reply)
{
    // Only the name and kind are sent. The id picks which answer data ReceiveAnswer reads and the
    // limit it applies.
    return Exchange(server, id, TextLength(name), NameAndKind(name, kind), reply);
}

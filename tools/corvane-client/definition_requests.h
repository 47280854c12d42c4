// Client side of the archive requests that read and change document definitions and
// the archive's state, shared by the command-line client and the end-to-end tests. Each
// opens a new connection, sends one request and reads its answer: the server main's
// first header, then (after {2, 1}) the handler's reply. Each returns 0 when the exchange
// went (the reply says what the server answered) and -1 when it failed (reported,
// closed).
#pragma once

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/document_descriptor.h"
#include "foundation/byteorder.h"
#include "msglib/client.h"
#include "msglib/transfer.h"

// The two headers of an archive request: the server main's and the handler's.
struct ArchiveReply {
    ZorbMsgHeader first;   // {2, 1} once the caller's session was accepted
    ZorbMsgHeader second;  // the handler's reply; {0, 0} when it sent none
    // Whether the handler answered success; Value() is then its result.
    bool Succeeded() const { return first.MessageID == ZorbReplySuccess && second.MessageID == ZorbReplySuccess; }
    int32_t Value() const { return static_cast<int32_t>(second.length); }
};

// One document as the lists send it.
struct ClientDocument {
    int32_t position = -1;
    bool listed = false;      // false: the server sent a zero descriptor (not readable)
    uint32_t rights = 0;      // the caller's rights word (all-documents list only)
    DocumentDefinition definition;  // with its fields
};

// Arguments of a request in the order the server reads them.
class ArchivePayload {
public:
    ArchivePayload& Int(int32_t value)
    {
        const size_t at = bytes_.size();
        bytes_.resize(at + 4);
        PutU32LE(bytes_.data() + at, static_cast<uint32_t>(value));
        return *this;
    }
    // A text with its NUL.
    ArchivePayload& Text(const std::string& text)
    {
        bytes_.insert(bytes_.end(), text.begin(), text.end());
        bytes_.push_back(0);
        return *this;
    }
    // An i32 count and the text with its NUL.
    ArchivePayload& CountedText(const std::string& text) { return Int(static_cast<int32_t>(text.size() + 1)).Text(text); }
    ArchivePayload& Bytes(const std::vector<uint8_t>& bytes)
    {
        bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    const std::vector<uint8_t>& Get() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

namespace archive_requests_detail {

// Largest block a reply may announce that the client will take.
inline constexpr uint32_t kMaxReplyBlock = 256u << 20;

// Reads one whole header, whatever its code (the library's reader fails on code 3).
inline int RecvHeader(ZorbConnection& server, ZorbMsgHeader& header)
{
    uint8_t bytes[ZorbHeaderSize];
    if (ZorbRecvBuffer(server, bytes, sizeof bytes) != 0) return -1;
    header = ZorbDecodeHeader(bytes);
    return 0;
}

// Sends the request and reads the server main's first header and, after {2, 1}, the
// handler's reply header. The connection stays open for what follows the reply.
inline int Exchange(ZorbConnection& server, uint32_t id, uint32_t argument, const std::vector<uint8_t>& payload,
                    ArchiveReply& reply)
{
    reply = ArchiveReply{};
    if (ZorbClientSendRequest(server, id, argument) != 0) return -1;
    if (!payload.empty() && ZorbSendBuffer(server, payload.data(), payload.size()) != 0) return -1;
    if (RecvHeader(server, reply.first) != 0) return -1;
    if (reply.first.MessageID != ZorbReplySuccess) return 0;
    // A handler that refuses without a reply just closes: that is an answer too.
    uint8_t bytes[ZorbHeaderSize];
    ZorbRecvOutcome outcome = ZorbRecvQuietly(server.socket, bytes, sizeof bytes);
    if (outcome.complete) reply.second = ZorbDecodeHeader(bytes);
    return 0;
}

inline int RecvI32(ZorbConnection& server, int32_t& value) { return ZorbRecvInt(server, value); }

// The text of a failure reply {4, n} (without its NUL); "" after any other reply.
inline int RecvFailureText(ZorbConnection& server, const ArchiveReply& reply, std::string& text)
{
    text.clear();
    const uint32_t length = reply.second.length;
    if (reply.first.MessageID != ZorbReplySuccess || reply.second.MessageID != ZorbReplyFailure || length == 0 ||
        length > kMaxReplyBlock)
        return 0;
    std::vector<char> bytes(length);
    if (ZorbRecvBuffer(server, bytes.data(), bytes.size()) != 0) return -1;
    text.assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
    return 0;
}

// An i32 byte count (bounded) and that many bytes.
inline int RecvBlock(ZorbConnection& server, std::vector<uint8_t>& block)
{
    int32_t size = 0;
    if (RecvI32(server, size) != 0) return -1;
    if (size < 0 || static_cast<uint32_t>(size) > kMaxReplyBlock) {
        ZorbDisconnect(server);
        return -1;
    }
    block.assign(static_cast<size_t>(size), 0);
    return ZorbRecvBuffer(server, block.data(), block.size());
}

inline void DecodeFields(const uint8_t* bytes, size_t count, DocumentDefinition& d)
{
    d.fields.resize(count);
    for (size_t i = 0; i < count; ++i) {
        DecodeFieldDefinition(std::span<const uint8_t, kFieldDefinitionSize>(bytes + i * kFieldDefinitionSize,
                                                                              kFieldDefinitionSize),
                              d.fields[i]);
    }
}

inline void EncodeDefinition(const DocumentDefinition& d, ArchivePayload& payload)
{
    std::vector<uint8_t> bytes(kDocumentDescriptorSize);
    DocumentToWire(d, DocumentDescriptorBytes(bytes.data(), bytes.size()));
    for (const FieldDefinition& f : d.fields) AppendFieldDefinition(bytes, f);
    payload.Bytes(bytes);
}

}  // namespace archive_requests_detail

// Any archive request whose answer is its headers: {id, argument} and the payload.
inline int ClientArchiveRequest(ZorbConnection& server, uint32_t id, uint32_t argument, const ArchivePayload& payload,
                                ArchiveReply& reply)
{
    const int result = archive_requests_detail::Exchange(server, id, argument, payload.Get(), reply);
    ZorbDisconnect(server);
    return result;
}

// The handler's result of a request answered by headers, sent on a new connection to the
// server at 127.0.0.1:port for the logon id; INT32_MIN when the exchange failed or the
// handler did not answer success.
inline int32_t ArchiveRequestResult(uint16_t port, uint32_t logonId, uint32_t id, uint32_t argument = 0,
                                    const ArchivePayload& payload = {})
{
    std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", port);
    if (!connection) return INT32_MIN;
    connection->logonId = logonId;
    ArchiveReply reply;
    if (ClientArchiveRequest(*connection, id, argument, payload, reply) != 0 || !reply.Succeeded()) return INT32_MIN;
    return reply.Value();
}

// A request that takes one name (3007, 3017-3023, 3089, 3102).
inline int ClientNameRequest(ZorbConnection& server, uint32_t id, const std::string& name, ArchiveReply& reply)
{
    return ClientArchiveRequest(server, id, static_cast<uint32_t>(name.size() + 1), ArchivePayload().Text(name), reply);
}

// 3001 with -1: every document, a zero descriptor for those the caller may not read.
inline int ClientGetDocumentList(ZorbConnection& server, std::vector<ClientDocument>& documents, ArchiveReply& reply)
{
    using namespace archive_requests_detail;
    documents.clear();
    if (Exchange(server, 3001, 0xFFFFFFFFu, {}, reply) != 0) return -1;
    if (!reply.Succeeded() || reply.second.length % kDocumentDescriptorSize != 0 ||
        reply.second.length > kMaxReplyBlock) {
        ZorbDisconnect(server);
        return 0;
    }
    std::vector<uint8_t> descriptors(reply.second.length);
    std::vector<uint8_t> block;
    if (ZorbRecvBuffer(server, descriptors.data(), descriptors.size()) != 0 || RecvBlock(server, block) != 0) return -1;
    ZorbDisconnect(server);
    for (size_t at = 0, position = 0; at < descriptors.size(); at += kDocumentDescriptorSize, ++position) {
        ConstDocumentDescriptorBytes bytes(descriptors.data() + at, kDocumentDescriptorSize);
        ClientDocument document;
        document.position = static_cast<int32_t>(position);
        DocumentFromWire(bytes, document.definition);
        int32_t fieldsOffset = 0;
        GetDescriptorListWords(bytes, fieldsOffset, document.rights);
        document.listed = document.definition.name[0] != '\0';
        const int64_t count = document.definition.numFields;
        if (document.listed && count > 0) {
            if (fieldsOffset < 0 || static_cast<uint64_t>(fieldsOffset) + count * kFieldDefinitionSize > block.size())
                return -1;
            DecodeFields(block.data() + fieldsOffset, static_cast<size_t>(count), document.definition);
        }
        documents.push_back(std::move(document));
    }
    return 0;
}

// 3001 with a list position: one document and its fields.
inline int ClientGetDocumentType(ZorbConnection& server, int32_t position, ClientDocument& document, ArchiveReply& reply)
{
    using namespace archive_requests_detail;
    document = ClientDocument{};
    if (Exchange(server, 3001, static_cast<uint32_t>(position), {}, reply) != 0) return -1;
    if (!reply.Succeeded() || reply.second.length != kDocumentDescriptorSize) {
        ZorbDisconnect(server);
        return 0;
    }
    std::vector<uint8_t> descriptor(kDocumentDescriptorSize);
    std::vector<uint8_t> block;
    if (ZorbRecvBuffer(server, descriptor.data(), descriptor.size()) != 0 || RecvBlock(server, block) != 0) return -1;
    ZorbDisconnect(server);
    document.position = position;
    document.listed = true;
    DocumentFromWire(ConstDocumentDescriptorBytes(descriptor.data(), descriptor.size()), document.definition);
    if (document.definition.numFields < 0 ||
        static_cast<size_t>(document.definition.numFields) * kFieldDefinitionSize != block.size())
        return -1;
    DecodeFields(block.data(), static_cast<size_t>(document.definition.numFields), document.definition);
    return 0;
}

namespace archive_requests_detail {
// The extension replies: {2, 1}, an i32 byte count and the 88-byte records.
inline int RecvExtensions(ZorbConnection& server, const ArchiveReply& reply, std::vector<FieldExtension>& extensions)
{
    extensions.clear();
    if (!reply.Succeeded()) {
        ZorbDisconnect(server);
        return 0;
    }
    std::vector<uint8_t> block;
    if (RecvBlock(server, block) != 0) return -1;
    ZorbDisconnect(server);
    if (block.size() % kFieldExtensionSize != 0) return -1;
    extensions.resize(block.size() / kFieldExtensionSize);
    for (size_t i = 0; i < extensions.size(); ++i) {
        DecodeFieldExtension(std::span<const uint8_t, kFieldExtensionSize>(block.data() + i * kFieldExtensionSize,
                                                                            kFieldExtensionSize),
                             extensions[i]);
    }
    return 0;
}
}  // namespace archive_requests_detail

// 3053: the field extensions of the document at a list position (none when the caller
// may not read it).
inline int ClientGetDocumentExtension(ZorbConnection& server, int32_t position, std::vector<FieldExtension>& extensions,
                                      ArchiveReply& reply)
{
    using namespace archive_requests_detail;
    if (Exchange(server, 3053, 1, ArchivePayload().Int(position).Get(), reply) != 0) return -1;
    return RecvExtensions(server, reply, extensions);
}

// 3050: the field extensions of every document the caller may read, one after another.
inline int ClientGetDocumentExtensions(ZorbConnection& server, std::vector<FieldExtension>& extensions,
                                       ArchiveReply& reply)
{
    using namespace archive_requests_detail;
    if (Exchange(server, 3050, 1, {}, reply) != 0) return -1;
    return RecvExtensions(server, reply, extensions);
}

// 3026 (without extensions) or 3051 (with one extension per field): the header carries
// the field count; after the go-ahead {2, 1} the descriptor and the fields follow (and,
// for 3051, the format version 1 and the extensions). reply.second is the result header.
inline int ClientUpdateDocument(ZorbConnection& server, const DocumentDefinition& definition,
                                const std::vector<FieldExtension>* extensions, ArchiveReply& reply)
{
    using namespace archive_requests_detail;
    const uint32_t id = extensions ? 3051 : 3026;
    if (Exchange(server, id, static_cast<uint32_t>(definition.fields.size()), {}, reply) != 0) return -1;
    if (!reply.Succeeded()) {
        ZorbDisconnect(server);
        return 0;
    }
    ArchivePayload payload;
    EncodeDefinition(definition, payload);
    if (extensions) {
        payload.Int(1);
        std::vector<uint8_t> bytes;
        for (const FieldExtension& e : *extensions) AppendFieldExtension(bytes, e);
        payload.Bytes(bytes);
    }
    if (ZorbSendBuffer(server, payload.Get().data(), payload.Get().size()) != 0) return -1;
    reply.second = ZorbMsgHeader{};
    const int received = RecvHeader(server, reply.second);
    ZorbDisconnect(server);
    return received;
}

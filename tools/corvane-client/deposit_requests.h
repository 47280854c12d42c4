// Client side of the add-document and tag-data requests (3006, 3036, 3052, 3061, 3062),
// shared by the command-line client and the end-to-end tests. Each sends one request on a
// new connection and reads the answer; tag files and BLOB bytes go scrambled with the
// key given (0: as they are), and text the server sends back is unscrambled with the
// client data key. -1 when the exchange failed (reported, closed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/scramblekeys.h"
#include "msglib/client.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"

// The answer to an archive request: the server main's first header ({2, 1} when the
// request reached its handler), then the handler's reply and any text after it.
struct ClientArchiveReply {
    ZorbMsgHeader first{};
    ZorbMsgHeader reply{};
    std::string data;
};

// What a 3062 request carries; its flags follow from what is given.
struct ClientUniversalDeposit {
    int32_t version = 1;       // bits: 2 a source follows, 4 page and document counts follow, 8 no transformation
    int32_t pageCount = 0;     // with version bit 4
    int32_t documentCount = 0;
    std::string source;        // with version bit 2
    uint32_t blobType = 0;     // top bit: store the BLOBs in a container of this type
    std::vector<std::string> blobs;
    uint32_t blobHandle = 0;   // an existing BLOB for the rows when no BLOBs are sent (0: none)
    std::optional<std::string> fullText;
    uint32_t ftsHandle = 0;    // an existing full-text BLOB when no full-text file is sent (0: none)
    std::optional<std::string> tags;
};

namespace deposit_requests_detail {
// Bytes of text sent back that a client takes at most.
inline constexpr uint32_t kLargestAnswer = 256u << 20;

inline std::string Scrambled(const std::string& bytes, uint32_t key)
{
    std::string copy = bytes;
    ZorbScramble(copy.data(), copy.size(), key);
    return copy;
}

// Appends a 4-byte little-endian word.
inline void AppendWord(std::string& bytes, int32_t value)
{
    uint8_t word[4];
    PutU32LE(word, static_cast<uint32_t>(value));
    bytes.append(reinterpret_cast<const char*>(word), sizeof word);
}

inline int SendInts(ZorbConnection& server, std::initializer_list<int32_t> values)
{
    for (int32_t value : values)
        if (ZorbSendInt(server, value) != 0) return -1;
    return 0;
}

inline int SendBytes(ZorbConnection& server, const std::string& bytes)
{
    return ZorbSendBuffer(server, bytes.data(), bytes.size());
}

// Reads the first header and, when the request reached its handler, its reply with the
// text after a {2, n} reply when withData is set.
inline int RecvAnswer(ZorbConnection& server, ClientArchiveReply& answer, bool withData, bool midHeader = false)
{
    if (ZorbClientRecvReply(server, answer.first) != 0) return -1;
    if (answer.first.MessageID != ZorbReplySuccess) return 0;
    if (midHeader && ZorbClientRecvReply(server, answer.reply) != 0) return -1;
    if (midHeader) return 0;
    if (ZorbClientRecvReply(server, answer.reply) != 0) return -1;
    if (!withData || answer.reply.MessageID != ZorbReplySuccess || answer.reply.length == 0) {
        ZorbDisconnect(server);
        return 0;
    }
    if (answer.reply.length > kLargestAnswer) {
        ZorbDisconnect(server);
        return -1;
    }
    answer.data.assign(answer.reply.length, '\0');
    if (ZorbRecvBuffer(server, answer.data.data(), answer.data.size()) != 0) return -1;
    ZorbScramble(answer.data.data(), answer.data.size(), ClientDataKey);
    ZorbDisconnect(server);
    return 0;
}

// i32 key, i32 tag size and the scrambled tag bytes.
inline int SendTagData(ZorbConnection& server, const std::string& tags, uint32_t key)
{
    return SendInts(server, {static_cast<int32_t>(key), static_cast<int32_t>(tags.size())}) == 0 &&
                   SendBytes(server, Scrambled(tags, key)) == 0
               ? 0
               : -1;
}
}  // namespace deposit_requests_detail

// 3006: deposits a tag file for the BLOB whose handle is given as decimal text ("" none).
// The handler's mid-request {2, 1} comes before the tags are sent.
inline int ClientAddDocument(ZorbConnection& server, const std::string& blobHandleText, const std::string& tags,
                             uint32_t key, ClientArchiveReply& answer)
{
    using namespace deposit_requests_detail;
    if (ZorbClientSendRequest(server, 3006, static_cast<uint32_t>(blobHandleText.size())) != 0 ||
        SendBytes(server, blobHandleText) != 0 || SendInts(server, {0}) != 0)
        return -1;
    if (RecvAnswer(server, answer, false, true) != 0) return -1;
    if (answer.first.MessageID != ZorbReplySuccess || answer.reply.MessageID != ZorbReplySuccess) return 0;
    if (SendTagData(server, tags, key) != 0 || ZorbClientRecvReply(server, answer.reply) != 0) return -1;
    ZorbDisconnect(server);
    return 0;
}

// 3036: the tags through the forms tool with the kind; the result in answer.data.
inline int ClientTransformTagData(ZorbConnection& server, int32_t kind, const std::string& tags, uint32_t key,
                                  ClientArchiveReply& answer)
{
    using namespace deposit_requests_detail;
    if (ZorbClientSendRequest(server, 3036, static_cast<uint32_t>(kind)) != 0 || SendTagData(server, tags, key) != 0)
        return -1;
    return RecvAnswer(server, answer, true);
}

// 3052: the validation report of the tags in answer.data.
inline int ClientValidateTagData(ZorbConnection& server, const std::string& tags, uint32_t key,
                                 ClientArchiveReply& answer)
{
    using namespace deposit_requests_detail;
    if (ZorbClientSendRequest(server, 3052, 0) != 0 || SendTagData(server, tags, key) != 0) return -1;
    return RecvAnswer(server, answer, true);
}

// 3061: one BLOB (none when empty) of the type, and its tag file.
inline int ClientFastAddDocument(ZorbConnection& server, uint32_t blobType, const std::string& blob,
                                 const std::string& tags, uint32_t key, ClientArchiveReply& answer)
{
    using namespace deposit_requests_detail;
    if (ZorbClientSendRequest(server, 3061, 0) != 0 ||
        SendInts(server, {0, static_cast<int32_t>(key), static_cast<int32_t>(blobType),
                          static_cast<int32_t>(blob.size()), static_cast<int32_t>(tags.size())}) != 0 ||
        SendBytes(server, Scrambled(blob, key)) != 0 || SendBytes(server, Scrambled(tags, key)) != 0)
        return -1;
    return RecvAnswer(server, answer, false);
}

// 3062: BLOBs, a full-text file, tag data and counts in one request; the reply's value
// is the handle the rows refer to.
inline int ClientUniversalAddDocument(ZorbConnection& server, const ClientUniversalDeposit& deposit, uint32_t key,
                                      ClientArchiveReply& answer)
{
    using namespace deposit_requests_detail;
    const int32_t flags = (deposit.tags ? 1 : 0) | (!deposit.blobs.empty() ? 2 : deposit.blobHandle ? 4 : 0) |
                          (deposit.fullText ? 8 : deposit.ftsHandle ? 16 : 0);
    std::vector<int32_t> words{deposit.version};
    if (deposit.version & 4) words.insert(words.end(), {deposit.pageCount, deposit.documentCount});
    if (deposit.version & 2) words.push_back(static_cast<int32_t>(deposit.source.size()));
    std::string head;
    for (int32_t word : words) AppendWord(head, word);
    if (deposit.version & 2) head += deposit.source;
    std::vector<int32_t> tail{flags, static_cast<int32_t>(key)};
    if (flags & 2) {
        tail.insert(tail.end(), {static_cast<int32_t>(deposit.blobs.size()), static_cast<int32_t>(deposit.blobType)});
        for (const std::string& blob : deposit.blobs) tail.push_back(static_cast<int32_t>(blob.size()));
    } else if (flags & 4) {
        tail.push_back(static_cast<int32_t>(deposit.blobHandle));
    }
    if (flags & 8) tail.push_back(static_cast<int32_t>(deposit.fullText->size()));
    else if (flags & 16) tail.push_back(static_cast<int32_t>(deposit.ftsHandle));
    if (flags & 1) tail.push_back(static_cast<int32_t>(deposit.tags->size()));
    for (int32_t word : tail) AppendWord(head, word);
    if (ZorbClientSendRequest(server, 3062, 0) != 0 || SendBytes(server, head) != 0) return -1;
    for (const std::string& blob : deposit.blobs)
        if (SendBytes(server, Scrambled(blob, key)) != 0) return -1;
    if (deposit.fullText && SendBytes(server, Scrambled(*deposit.fullText, key)) != 0) return -1;
    if (deposit.tags && SendBytes(server, Scrambled(*deposit.tags, key)) != 0) return -1;
    return RecvAnswer(server, answer, false);
}

// Client side of the full-text requests (3063, 3068-3076), shared by the command-line
// client and the end-to-end tests, on the exchange of the archive requests
// (definition_requests.h). Each opens a new connection, sends one request and reads its
// answer: a result, a refusal's text, or the text of a row's full-text file. 0 when the
// exchange went (the reply says what the server answered), -1 when it failed (reported,
// closed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "definition_requests.h"

enum : uint32_t {
    kCreateFTSSearch = 3063,
    kUpdateFTS = 3068,
    kCreateCompoundSearch = 3069,
    kFixUnindexedFTSEntries = 3070,
    kBuildMissingFTSEntries = 3071,
    kGetFTSFileForRow = 3072,
    kBuildFTSWCFile = 3073,
    kWriteFTSDefragList = 3074,
    kAddFTSWord = 3075,
    kDeleteFTSWord = 3076,
};

struct FullTextReply : ArchiveReply {
    std::string text;  // a refusal's text, or the text of a row's full-text file (3072)
};

namespace fulltext_requests_detail {

// The request, then any text after the handler's header: a failure text, or the data of
// a {2, n} when the request sends data (3072).
inline int Exchange(ZorbConnection& server, uint32_t id, uint32_t argument, const ArchivePayload& payload,
                    FullTextReply& reply, bool dataReply = false)
{
    using archive_requests_detail::kMaxReplyBlock;
    reply.text.clear();
    if (archive_requests_detail::Exchange(server, id, argument, payload.Get(), reply) != 0) return -1;
    const uint32_t code = reply.second.MessageID;
    const uint32_t length = reply.second.length;
    const bool text = code == ZorbReplyFailure || (dataReply && code == ZorbReplySuccess);
    if (reply.first.MessageID == ZorbReplySuccess && text && length > 0 && length <= kMaxReplyBlock) {
        std::vector<char> bytes(length);
        if (ZorbRecvBuffer(server, bytes.data(), bytes.size()) != 0) return -1;
        reply.text.assign(bytes.data(), strnlen(bytes.data(), bytes.size()));
    }
    ZorbDisconnect(server);
    return 0;
}

// A request that takes the document name as its header's text, then the payload.
inline int NamedRequest(ZorbConnection& server, uint32_t id, const std::string& document, const ArchivePayload& after,
                        FullTextReply& reply, bool dataReply = false)
{
    const ArchivePayload payload = ArchivePayload().Text(document).Bytes(after.Get());
    return Exchange(server, id, static_cast<uint32_t>(document.size() + 1), payload, reply, dataReply);
}

}  // namespace fulltext_requests_detail

// 3063: "<document> <words>" as the header's text; 3069 with the condition list after it
// (its byte count, then the list). The search handle is the reply's value (0: none).
inline int ClientCreateFTSSearch(ZorbConnection& server, const std::string& document, const std::string& words,
                                 FullTextReply& reply)
{
    const std::string text = document + " " + words;
    return fulltext_requests_detail::Exchange(server, kCreateFTSSearch, static_cast<uint32_t>(text.size() + 1),
                                              ArchivePayload().Text(text), reply);
}

inline int ClientCreateCompoundSearch(ZorbConnection& server, const std::string& document, const std::string& words,
                                      const std::vector<uint8_t>& criteria, FullTextReply& reply)
{
    const std::string text = document + " " + words;
    const ArchivePayload payload =
        ArchivePayload().Text(text).Int(static_cast<int32_t>(criteria.size())).Bytes(criteria);
    return fulltext_requests_detail::Exchange(server, kCreateCompoundSearch, static_cast<uint32_t>(text.size() + 1),
                                              payload, reply);
}

// 3068: stores the file of that plain name in the import/export directory as the row's
// full-text file; the new BLOB's handle is the reply's value (0: nothing stored).
inline int ClientUpdateFTS(ZorbConnection& server, const std::string& document, uint32_t rowId,
                           const std::string& file, FullTextReply& reply)
{
    return fulltext_requests_detail::NamedRequest(
        server, kUpdateFTS, document, ArchivePayload().Int(static_cast<int32_t>(rowId)).CountedText(file), reply);
}

// 3070, 3071 and 3073: the maintenance run on a document.
inline int ClientFullTextMaintenance(ZorbConnection& server, uint32_t id, const std::string& document,
                                     FullTextReply& reply)
{
    return fulltext_requests_detail::NamedRequest(server, id, document, ArchivePayload(), reply);
}

// 3072: the text of the full-text file of the row with that identifier (sent as the last
// 4 bytes of a row image of rowSize bytes).
inline int ClientGetFTSFileForRow(ZorbConnection& server, const std::string& document, int32_t rowSize,
                                  uint32_t rowId, FullTextReply& reply)
{
    // The image is the document's row size: a document without fields has none, and no
    // row identifier to send (the server reads no more than the size, and bytes it never
    // reads could cost its answer).
    std::vector<uint8_t> image(static_cast<size_t>(rowSize < 4 ? 0 : rowSize), 0);
    if (!image.empty()) PutU32LE(image.data() + image.size() - 4, rowId);
    return fulltext_requests_detail::NamedRequest(server, kGetFTSFileForRow, document, ArchivePayload().Bytes(image),
                                                  reply, true);
}

// 3074: the defrag list for the indexer; its result is the reply's value.
inline int ClientWriteFTSDefragList(ZorbConnection& server, FullTextReply& reply)
{
    return fulltext_requests_detail::Exchange(server, kWriteFTSDefragList, 0, ArchivePayload(), reply);
}

// 3075 (add) and 3076 (remove): a word of a row's entry.
inline int ClientFTSWord(ZorbConnection& server, uint32_t id, const std::string& document, uint32_t rowPosition,
                         const std::string& word, FullTextReply& reply)
{
    const ArchivePayload payload =
        ArchivePayload().Int(static_cast<int32_t>(rowPosition)).CountedText(document).CountedText(word);
    return fulltext_requests_detail::Exchange(server, id, 0, payload, reply);
}

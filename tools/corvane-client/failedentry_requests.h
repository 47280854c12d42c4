// Client side of the failed-entry requests (3078-3087) and of a client's audit message
// (3090), shared by the command-line client and the end-to-end tests, on the exchange of
// the archive requests (definition_requests.h). Each opens a new connection, sends one
// request and reads its answer: the rows, the tag files, or a refusal's text. 0 when
// the exchange went (the reply says what the server answered), -1 when it failed
// (reported, closed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "definition_requests.h"
#include "foundation/scramblekeys.h"
#include "msglib/scramble.h"

enum : uint32_t {
    kFELogMessage = 3078,
    kFEGetEntries = 3079,
    kFEGetMessages = 3080,
    kFEProcessEntry = 3081,
    kFEGetTagsForUID = 3082,
    kFELockEntry = 3083,
    kFEUnlockEntry = 3084,
    kFEDeleteEntry = 3085,
    kFEDeleteMessages = 3086,
    kLogAuditMessage = 3090,
};

// What 3081 asks of a tag file.
enum : int32_t { kFEReplaceTagFile = 1, kFEResubmit = 2, kFEResubmitTransformed = 3 };

struct ClientFETag {
    int32_t document = 0;
    int32_t subDocument = 0;
    std::string text;
};

struct FailedEntryReply : ArchiveReply {
    std::vector<uint8_t> rows;     // _FAILED_ENTRIES rows (3079, 3080)
    std::vector<ClientFETag> tags; // an entry's tag files (3082)
    std::string text;              // the text of a refusal
};

namespace failedentry_requests_detail {

// Reads what follows the handler's header: the rows of a {2, n} when rows are wanted,
// the tag files of 3082, or a refusal's text.
inline int RecvAfterReply(ZorbConnection& server, uint32_t id, FailedEntryReply& reply)
{
    using archive_requests_detail::kMaxReplyBlock;
    const uint32_t code = reply.second.MessageID;
    const uint32_t length = reply.second.length;
    if (reply.first.MessageID != ZorbReplySuccess || code == 0) return 0;
    if (code != ZorbReplySuccess) {
        if (length == 0 || length > kMaxReplyBlock) return 0;
        std::vector<char> text(length);
        if (ZorbRecvBuffer(server, text.data(), text.size()) != 0) return -1;
        reply.text.assign(text.data(), strnlen(text.data(), text.size()));
        return 0;
    }
    if (id == kFEGetEntries || id == kFEGetMessages) {
        if (length > kMaxReplyBlock) return -1;
        reply.rows.assign(length, 0);
        return length == 0 ? 0 : ZorbRecvBuffer(server, reply.rows.data(), reply.rows.size());
    }
    if (id != kFEGetTagsForUID) return 0;
    for (uint32_t i = 0; i < length; ++i) {
        ClientFETag tag;
        int32_t size = 0;
        if (ZorbRecvInt(server, tag.document) != 0 || ZorbRecvInt(server, tag.subDocument) != 0 ||
            ZorbRecvInt(server, size) != 0)
            return -1;
        if (size < 1 || static_cast<uint32_t>(size) > kMaxReplyBlock) return -1;
        std::vector<char> text(static_cast<size_t>(size));
        if (ZorbRecvBuffer(server, text.data(), text.size()) != 0) return -1;
        tag.text.assign(text.data(), strnlen(text.data(), text.size()));
        reply.tags.push_back(std::move(tag));
    }
    return 0;
}

}  // namespace failedentry_requests_detail

// Any of the requests: {id, argument} and the payload.
inline int ClientFERequest(ZorbConnection& server, uint32_t id, uint32_t argument, const ArchivePayload& payload,
                           FailedEntryReply& reply)
{
    reply.rows.clear();
    reply.tags.clear();
    reply.text.clear();
    int result = archive_requests_detail::Exchange(server, id, argument, payload.Get(), reply);
    if (result == 0) result = failedentry_requests_detail::RecvAfterReply(server, id, reply);
    ZorbDisconnect(server);
    return result;
}

// 3078: a failed-entry message (source and error text, each sent with its NUL).
inline int ClientFELogMessage(ZorbConnection& server, const std::string& source, const std::string& error,
                              FailedEntryReply& reply)
{
    return ClientFERequest(server, kFELogMessage, static_cast<uint32_t>(source.size() + 1),
                           ArchivePayload().Text(source).CountedText(error), reply);
}

// 3079: the entries' rows from FEUID first on, at most maxRows (0: all).
inline int ClientFEGetEntries(ZorbConnection& server, uint32_t first, int32_t maxRows, FailedEntryReply& reply)
{
    return ClientFERequest(server, kFEGetEntries, first, ArchivePayload().Int(maxRows), reply);
}

// 3080: the failed-entry messages' rows, at most maxRows (0: all).
inline int ClientFEGetMessages(ZorbConnection& server, int32_t maxRows, FailedEntryReply& reply)
{
    return ClientFERequest(server, kFEGetMessages, static_cast<uint32_t>(maxRows), {}, reply);
}

// 3081: replaces (kFEReplaceTagFile) or resubmits a tag file of a locked entry.
inline int ClientFEProcessEntry(ZorbConnection& server, uint32_t uid, int32_t mode, int32_t document,
                                int32_t subDocument, const std::string& tags, FailedEntryReply& reply)
{
    ArchivePayload payload;
    payload.Int(mode).Int(document).Int(subDocument).Int(static_cast<int32_t>(tags.size()));
    payload.Bytes(std::vector<uint8_t>(tags.begin(), tags.end()));
    return ClientFERequest(server, kFEProcessEntry, uid, payload, reply);
}

// 3082: the entry's tag files.
inline int ClientFEGetTags(ZorbConnection& server, uint32_t uid, FailedEntryReply& reply)
{
    return ClientFERequest(server, kFEGetTagsForUID, uid, {}, reply);
}

inline int ClientFELockEntry(ZorbConnection& server, uint32_t uid, FailedEntryReply& reply)
{
    return ClientFERequest(server, kFELockEntry, uid, {}, reply);
}

inline int ClientFEUnlockEntry(ZorbConnection& server, uint32_t uid, bool force, FailedEntryReply& reply)
{
    return ClientFERequest(server, kFEUnlockEntry, uid, ArchivePayload().Int(force ? 1 : 0), reply);
}

// 3085: deletes the entry's rows of (document, subDocument) and their tag files.
inline int ClientFEDeleteEntry(ZorbConnection& server, uint32_t uid, int32_t document, int32_t subDocument,
                               FailedEntryReply& reply)
{
    return ClientFERequest(server, kFEDeleteEntry, uid, ArchivePayload().Int(document).Int(subDocument), reply);
}

// 3086: deletes the messages of the rows (as 3080 gave them).
inline int ClientFEDeleteMessages(ZorbConnection& server, const std::vector<uint8_t>& rows, FailedEntryReply& reply)
{
    return ClientFERequest(server, kFEDeleteMessages, static_cast<uint32_t>(rows.size()), ArchivePayload().Bytes(rows),
                           reply);
}

// 3090: an audit message on the document, with notes and extended notes (empty: none),
// scrambled with the audit-notes key.
inline int ClientLogAuditMessage(ZorbConnection& server, const std::string& document, uint32_t blob, bool logAll,
                                 const std::string& notes, const std::string& extended, FailedEntryReply& reply)
{
    ArchivePayload payload;
    payload.Bytes(std::vector<uint8_t>(document.begin(), document.end()));
    payload.Int(static_cast<int32_t>(blob)).Int(logAll ? 1 : 0);
    for (const std::string* text : {&notes, &extended}) {
        if (text->empty()) {
            payload.Int(0);
            continue;
        }
        std::vector<uint8_t> bytes(text->begin(), text->end());
        bytes.push_back(0);
        ZorbScramble(bytes.data(), bytes.size(), AuditNotesKey);
        payload.Int(static_cast<int32_t>(bytes.size())).Bytes(bytes);
    }
    return ClientFERequest(server, kLogAuditMessage, static_cast<uint32_t>(document.size()), payload, reply);
}

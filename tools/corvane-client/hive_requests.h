// Client side of the hive requests (3055-3060, 3094-3100), shared by the command-line
// client and the end-to-end tests, on the exchange of the archive requests
// (definition_requests.h). Each sends one request on a new connection and reads its
// answer; 0 when the exchange went (the reply says what the server answered), -1 when
// it failed (reported, closed). The database hive's progress texts are handed to the
// caller as they arrive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "definition_requests.h"
#include "foundation/byteorder.h"
#include "foundation/scramblekeys.h"
#include "msglib/scramble.h"

// What a hive request answered: the headers, and the text or counters that follow.
struct HiveReply : ArchiveReply {
    std::string text;                  // the text after the reply (3094, 3095, 3097, 3098, 3099)
    std::vector<std::string> progress; // the progress texts of 3096 and 3099, in order
    int32_t end = 0;                   // the word after a 3096 stream: 0 done, -1 failed
    bool ended = false;                // the stream ended as the protocol says
    std::vector<int32_t> status;       // the five words of 3058
};

// Called with each progress text as it arrives.
using HiveProgress = std::function<void(const std::string& text)>;

// The target database of a database hive and the account the server logs on to it with.
struct HiveTarget {
    std::string database;
    std::string user;
    std::string password;
};

namespace hive_requests_detail {

using archive_requests_detail::RecvHeader;

// A progress text or a text after a reply is never larger than this.
inline constexpr int32_t kLargestText = 1 << 20;

inline int Finish(ZorbConnection& server, int result)
{
    ZorbDisconnect(server);
    return result;
}

// n bytes of text (its NUL dropped).
inline int RecvText(ZorbConnection& server, int64_t bytes, std::string& text)
{
    if (bytes < 0 || bytes > kLargestText) return Finish(server, -1);
    text.assign(static_cast<size_t>(bytes), '\0');
    if (bytes > 0 && ZorbRecvBuffer(server, text.data(), text.size()) != 0) return -1;
    text.resize(std::strlen(text.c_str()));
    return 0;
}

// Texts, each i32 length and bytes, until the i32 -1 that ends them.
inline int RecvProgress(ZorbConnection& server, HiveReply& reply, const HiveProgress& progress)
{
    for (;;) {
        int32_t length = 0;
        if (ZorbRecvInt(server, length) != 0) return -1;
        if (length == -1) return 0;
        std::string text;
        if (RecvText(server, length, text) != 0) return -1;
        reply.progress.push_back(text);
        if (progress) progress(text);
    }
}

// Sends the request and reads the server main's first header only.
inline int Open(ZorbConnection& server, uint32_t id, uint32_t argument, const std::vector<uint8_t>& payload,
                HiveReply& reply)
{
    reply = HiveReply{};
    if (ZorbClientSendRequest(server, id, argument) != 0) return -1;
    if (!payload.empty() && ZorbSendBuffer(server, payload.data(), payload.size()) != 0) return -1;
    return RecvHeader(server, reply.first);
}

// A request answered by a header whose value, when it is not code 2 or when text says
// so, is the byte count of a text that follows.
inline int TextReply(ZorbConnection& server, uint32_t id, uint32_t argument, const ArchivePayload& payload,
                     HiveReply& reply, bool textOnSuccess)
{
    if (archive_requests_detail::Exchange(server, id, argument, payload.Get(), reply) != 0) return -1;
    reply.text.clear();
    const bool text = reply.second.MessageID != ZorbReplySuccess || textOnSuccess;
    if (reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID != 0 && text && reply.second.length > 0 &&
        reply.second.length <= static_cast<uint32_t>(kLargestText) &&
        RecvText(server, reply.second.length, reply.text) != 0)
        return -1;
    return Finish(server, 0);
}

// The password as 3098 and 3099 carry it: with its NUL, scrambled with the hive key.
inline std::vector<uint8_t> ScrambledPassword(const std::string& password)
{
    std::vector<uint8_t> bytes(password.begin(), password.end());
    bytes.push_back(0);
    ZorbScramble(bytes.data(), bytes.size(), HivePasswordKey);
    return bytes;
}

inline ArchivePayload ConnectPayload(const HiveTarget& target, bool databaseCounted)
{
    ArchivePayload payload;
    if (databaseCounted) payload.CountedText(target.database);
    else payload.Text(target.database);
    const std::vector<uint8_t> password = ScrambledPassword(target.password);
    return payload.CountedText(target.user).Int(static_cast<int32_t>(password.size())).Bytes(password);
}

}  // namespace hive_requests_detail

// 3055 (create) and 3057 (add a search): the hive from a search handle; reply.Value()
// is the hive's BLOB count, or negative.
inline int ClientCreateHive(ZorbConnection& server, int32_t search, HiveReply& reply)
{
    reply = HiveReply{};
    return ClientArchiveRequest(server, 3055, static_cast<uint32_t>(search), ArchivePayload(), reply);
}
inline int ClientAddSearchToHive(ZorbConnection& server, int32_t search, HiveReply& reply)
{
    reply = HiveReply{};
    return ClientArchiveRequest(server, 3057, static_cast<uint32_t>(search), ArchivePayload(), reply);
}

// 3056: ends the hive and unlocks the archive.
inline int ClientEndHive(ZorbConnection& server, HiveReply& reply)
{
    reply = HiveReply{};
    return ClientArchiveRequest(server, 3056, 0, ArchivePayload(), reply);
}

// 3058: the five counters into reply.status (the server sends them without a header);
// a refusal is the header in reply.second and no counters.
inline int ClientGetHiveStatus(ZorbConnection& server, HiveReply& reply)
{
    using namespace hive_requests_detail;
    if (Open(server, 3058, 0, {}, reply) != 0) return -1;
    if (reply.first.MessageID != ZorbReplySuccess) return Finish(server, 0);
    uint8_t bytes[20];
    const ZorbRecvOutcome outcome = ZorbRecvQuietly(server.socket, bytes, sizeof bytes);
    if (outcome.complete) {
        for (int w = 0; w < 5; ++w) reply.status.push_back(static_cast<int32_t>(GetU32LE(bytes + 4 * w)));
    } else if (outcome.received == ZorbHeaderSize) {
        reply.second = ZorbDecodeHeader(bytes);
    } else {
        return Finish(server, -1);
    }
    return Finish(server, 0);
}

// 3059 (directory empty: the server's own hive directory) or 3060: performs the hive in
// the mode (1 the searched documents, 2 also the others sharing their BLOBs), keeping
// the archive's rows and BLOBs when asked (3060 only); reply.Value() is 0 or the failing
// step's code.
inline int ClientPerformHive(ZorbConnection& server, const std::string& directory, int32_t mode, bool keep,
                             HiveReply& reply)
{
    reply = HiveReply{};
    if (directory.empty())
        return ClientArchiveRequest(server, 3059, static_cast<uint32_t>(mode), ArchivePayload(), reply);
    const ArchivePayload payload = ArchivePayload().Text(directory).Int(1).Int(mode).Int(keep ? 1 : 0);
    return ClientArchiveRequest(server, 3060, static_cast<uint32_t>(directory.size() + 1), payload, reply);
}

// 3094: candidates of the document from the condition list (its -1 end included or not).
// reply.Value() is the number of candidates, or negative with the reason in reply.text.
inline int ClientCreateHiveSearch(ZorbConnection& server, const std::string& document,
                                  const std::vector<uint8_t>& criteria, HiveReply& reply)
{
    using namespace hive_requests_detail;
    const ArchivePayload payload =
        ArchivePayload().Text(document).Int(static_cast<int32_t>(criteria.size())).Bytes(criteria);
    if (archive_requests_detail::Exchange(server, 3094, static_cast<uint32_t>(document.size() + 1), payload.Get(),
                                          reply) != 0)
        return -1;
    reply.text.clear();
    if (reply.Succeeded() && reply.Value() < 0) {
        int32_t length = 0;
        if (ZorbRecvInt(server, length) != 0 || RecvText(server, length, reply.text) != 0) return -1;
    }
    return Finish(server, 0);
}

// 3095: drops the candidate tables; {2, 0}, or {2, n} and the reason.
inline int ClientClearHiveCandidates(ZorbConnection& server, HiveReply& reply)
{
    return hive_requests_detail::TextReply(server, 3095, 0, ArchivePayload(), reply, true);
}

// 3096: related candidates in the other documents; the texts stream to progress.
inline int ClientHiveRelated(ZorbConnection& server, const std::string& source, HiveReply& reply,
                             const HiveProgress& progress = {})
{
    using namespace hive_requests_detail;
    if (Open(server, 3096, static_cast<uint32_t>(source.size() + 1), ArchivePayload().Text(source).Get(), reply) != 0)
        return -1;
    if (reply.first.MessageID != ZorbReplySuccess) return Finish(server, 0);
    if (RecvProgress(server, reply, progress) != 0 || ZorbRecvInt(server, reply.end) != 0) return -1;
    reply.ended = true;
    return Finish(server, 0);
}

// 3097: the candidates' BLOB list; reply.text says how many and how large, or why not.
inline int ClientExpandHCBLOBList(ZorbConnection& server, const std::string& source, HiveReply& reply)
{
    return hive_requests_detail::TextReply(server, 3097, static_cast<uint32_t>(source.size() + 1),
                                           ArchivePayload().Text(source), reply, true);
}

// 3098: whether the server can log on to the target.
inline int ClientHiveTestConnect(ZorbConnection& server, const HiveTarget& target, HiveReply& reply)
{
    return hive_requests_detail::TextReply(server, 3098, static_cast<uint32_t>(target.database.size() + 1),
                                           hive_requests_detail::ConnectPayload(target, false), reply, false);
}

// 3099: the transfer in the mode (1 copy, 2 copy and delete, 4 delete only; no target
// for 4); begun is called once the server said it goes ahead, the progress texts stream
// to progress, then reply.second says {2, 0} completed or {4, 0} failed (or the refusal,
// with its text).
inline int ClientHiveToDB(ZorbConnection& server, int32_t mode, const HiveTarget& target, HiveReply& reply,
                          const HiveProgress& progress = {}, const std::function<void()>& begun = {})
{
    using namespace hive_requests_detail;
    const ArchivePayload payload = mode == 4 ? ArchivePayload() : ConnectPayload(target, true);
    if (Open(server, 3099, static_cast<uint32_t>(mode), payload.Get(), reply) != 0) return -1;
    if (reply.first.MessageID != ZorbReplySuccess) return Finish(server, 0);
    if (RecvHeader(server, reply.second) != 0) return -1;
    if (reply.second.MessageID != ZorbReplySuccess || reply.second.length != 1) {
        if (reply.second.length > 0 && RecvText(server, reply.second.length, reply.text) != 0) return -1;
        return Finish(server, 0);
    }
    if (begun) begun();
    if (RecvProgress(server, reply, progress) != 0 || RecvHeader(server, reply.second) != 0) return -1;
    reply.ended = true;
    return Finish(server, 0);
}

// 3100: the hive lock file goes (for an administrator); the server answers nothing.
inline int ClientRemoveHiveLock(ZorbConnection& server, HiveReply& reply)
{
    return hive_requests_detail::TextReply(server, 3100, 0, ArchivePayload(), reply, false);
}

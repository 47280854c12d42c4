// Client side of the access-level and user requests (3008-3010, 3012-3016, 3077, 3091,
// 3101), shared by the command-line client and the end-to-end tests. Each opens a new
// connection, sends one request and reads its answer: the server main's first header,
// then (after {2, 1}) the handler's reply and what follows it. Each returns 0 when the
// exchange went (the reply says what the server answered) and -1 when it failed
// (reported, closed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/scramblekeys.h"
#include "foundation/sockets.h"
#include "msglib/client.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"
#include "users/accesslevelrecord.h"
#include "users/userrecord.h"
#include "definition_requests.h"

namespace access_requests_detail {

using archive_requests_detail::Exchange;
using archive_requests_detail::RecvHeader;

// Largest text a reply may carry that the client takes (a filter list is at most 99,999
// characters).
inline constexpr uint32_t kMaxReplyText = 1u << 20;
// Largest user table the client takes.
inline constexpr uint32_t kMaxUserTableBytes = 64u << 20;

inline int Finish(ZorbConnection& server, int result)
{
    ZorbDisconnect(server);
    return result;
}

// The reply's bytes when it succeeded: the length its header gives, at most limit.
inline int RecvReplyBytes(ZorbConnection& server, const ArchiveReply& reply, uint32_t limit,
                          std::vector<uint8_t>& bytes)
{
    bytes.clear();
    if (!reply.Succeeded() || reply.second.length == 0) return 0;
    if (reply.second.length > limit) return -1;
    bytes.resize(reply.second.length);
    return ZorbRecvBuffer(server, bytes.data(), bytes.size());
}

// Sends a table and reads the answer. The server refuses a caller who may not send it
// before it reads the table, and may close while the table is still on its way: then
// sending the rest fails, and the refusal is read all the same.
inline int SendTableAndRecvReply(ZorbConnection& server, uint32_t id, uint32_t argument,
                                 const std::vector<uint8_t>& table, ArchiveReply& reply)
{
    reply = ArchiveReply{};
    if (ZorbClientSendRequest(server, id, argument) != 0) return -1;
    SendAll(server.socket, table.data(), table.size(), MSG_NOSIGNAL);
    if (RecvHeader(server, reply.first) != 0) return -1;
    if (reply.first.MessageID == ZorbReplySuccess) {
        uint8_t bytes[ZorbHeaderSize];
        if (ZorbRecvQuietly(server.socket, bytes, sizeof bytes).complete) reply.second = ZorbDecodeHeader(bytes);
    }
    return Finish(server, 0);
}

inline std::string TextOf(const std::vector<uint8_t>& bytes)
{
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

}  // namespace access_requests_detail

// 3010: the whole access-level table, unscrambled, when the reply carries it; an empty
// table with {2, 0} when the table is checked out already.
inline int ClientGetAccessLevels(ZorbConnection& server, ArchiveReply& reply, std::vector<AccessLevelRecord>& table)
{
    using namespace access_requests_detail;
    table.clear();
    if (Exchange(server, 3010, 0, {}, reply) != 0) return -1;
    std::vector<uint8_t> bytes;
    constexpr uint32_t size = NumAccessLevels * AccessLevelRecordSize;
    if (RecvReplyBytes(server, reply, size, bytes) != 0) return Finish(server, -1);
    if (!bytes.empty()) {
        if (bytes.size() != size) return Finish(server, -1);
        ZorbScramble(bytes.data(), bytes.size(), AccessLevelsKey);
        table = DecodeAccessLevelTable(bytes.data(), NumAccessLevels);
    }
    return Finish(server, 0);
}

// 3008: the whole table scrambled with the access-level key.
inline int ClientUpdateAccessLevels(ZorbConnection& server, const std::vector<AccessLevelRecord>& table,
                                    ArchiveReply& reply)
{
    using namespace access_requests_detail;
    std::vector<uint8_t> bytes = EncodeAccessLevelTable(table.data(), table.size());
    ZorbScramble(bytes.data(), bytes.size(), AccessLevelsKey);
    return SendTableAndRecvReply(server, 3008, 0, bytes, reply);
}

// 3014: the user count, then the reply header, then the records (passwords zero).
inline int ClientGetUserTable(ZorbConnection& server, ArchiveReply& reply, int32_t& count,
                              std::vector<UserRecord>& users)
{
    using namespace access_requests_detail;
    users.clear();
    count = 0;
    reply = ArchiveReply{};
    if (ZorbClientSendRequest(server, 3014, 0) != 0 || RecvHeader(server, reply.first) != 0) return -1;
    if (reply.first.MessageID != ZorbReplySuccess) return Finish(server, 0);
    if (ZorbRecvInt(server, count) != 0) return -1;
    if (RecvHeader(server, reply.second) != 0) return Finish(server, -1);
    std::vector<uint8_t> bytes;
    if (RecvReplyBytes(server, reply, kMaxUserTableBytes, bytes) != 0 || bytes.size() % UserRecordSize != 0)
        return Finish(server, -1);
    ZorbScramble(bytes.data(), bytes.size(), UserTableKey);
    users = DecodeUserTable(bytes.data(), bytes.size() / UserRecordSize);
    return Finish(server, 0);
}

// 3012: the user count in the header, the records scrambled with the user-table key.
inline int ClientUpdateUserTable(ZorbConnection& server, int32_t count, const std::vector<UserRecord>& users,
                                 ArchiveReply& reply)
{
    using namespace access_requests_detail;
    std::vector<uint8_t> bytes = EncodeUserTable(users.data(), users.size());
    ZorbScramble(bytes.data(), bytes.size(), UserTableKey);
    return SendTableAndRecvReply(server, 3012, static_cast<uint32_t>(count), bytes, reply);
}

// Requests answered by one header whose value is the result: 3009 and 3013 (release),
// 3015 (the caller's rights on a document number), 3016 (keep only the caller's session).
inline int ClientAccessResultRequest(ZorbConnection& server, uint32_t id, uint32_t argument, ArchiveReply& reply)
{
    using namespace access_requests_detail;
    if (Exchange(server, id, argument, {}, reply) != 0) return -1;
    return Finish(server, 0);
}

// 3077: the old and the new password, 20 bytes each, each scrambled with the password
// key. The copies are wiped.
inline int ClientUpdatePassword(ZorbConnection& server, const std::string& oldPassword,
                                const std::string& newPassword, ArchiveReply& reply)
{
    using namespace access_requests_detail;
    constexpr size_t kField = 20;
    std::vector<uint8_t> bytes(2 * kField, 0);
    std::memcpy(bytes.data(), oldPassword.data(), std::min(oldPassword.size(), kField));
    std::memcpy(bytes.data() + kField, newPassword.data(), std::min(newPassword.size(), kField));
    ZorbScramble(bytes.data(), kField, PasswordsKey);
    ZorbScramble(bytes.data() + kField, kField, PasswordsKey);
    const int sent = Exchange(server, 3077, 0, bytes, reply);
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
    return sent != 0 ? -1 : Finish(server, 0);
}

// 3091: the caller's user name ("" with {2, 0}: the session names no user).
inline int ClientGetUserName(ZorbConnection& server, ArchiveReply& reply, std::string& name)
{
    using namespace access_requests_detail;
    name.clear();
    if (Exchange(server, 3091, 0, {}, reply) != 0) return -1;
    std::vector<uint8_t> bytes;
    if (RecvReplyBytes(server, reply, kMaxReplyText, bytes) != 0) return Finish(server, -1);
    name = TextOf(bytes);
    return Finish(server, 0);
}

// 3101: the user name with its NUL; the filter list's lines.
inline int ClientGetFilterList(ZorbConnection& server, const std::string& user, ArchiveReply& reply,
                               std::string& list)
{
    using namespace access_requests_detail;
    list.clear();
    std::vector<uint8_t> payload(user.begin(), user.end());
    payload.push_back(0);
    if (Exchange(server, 3101, static_cast<uint32_t>(payload.size()), payload, reply) != 0) return -1;
    std::vector<uint8_t> bytes;
    if (RecvReplyBytes(server, reply, kMaxReplyText, bytes) != 0) return Finish(server, -1);
    list = TextOf(bytes);
    return Finish(server, 0);
}

// Client side of the session and pass-phrase messages (6003-6007, 8000, 8001), shared by
// the command-line client and the end-to-end tests. Each sends one request on a new
// connection and reads its answer; -1 when the exchange failed (reported, closed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/scramblekeys.h"
#include "foundation/sockets.h"
#include "msglib/client.h"
#include "msglib/scramble.h"
#include "msglib/transfer.h"

struct ClientLogonReply {
    int32_t code = 0;      // the logon code (0 when none was set)
    uint32_t logonId = 0;  // 0 when refused
};

namespace session_requests_detail {
inline int RecvLogonReply(ZorbConnection& server, ClientLogonReply& reply)
{
    ZorbMsgHeader header;
    if (ZorbRecvInt(server, reply.code) != 0 || ZorbClientRecvReply(server, header) != 0)
        return -1;
    reply.logonId = header.length;
    ZorbDisconnect(server);
    return header.MessageID == ZorbReplySuccess ? 0 : -1;
}

inline int SendText(ZorbConnection& server, uint32_t id, const std::string& text)
{
    return ZorbClientSendRequest(server, id, static_cast<uint32_t>(text.size() + 1)) == 0 &&
                   ZorbSendBuffer(server, text.c_str(), text.size() + 1) == 0
               ? 0
               : -1;
}
// The server main's first header and, after {2, 1}, the pass-phrase code.
inline int RecvPassPhraseReply(ZorbConnection& server, ZorbMsgHeader& first, int32_t& code)
{
    if (ZorbClientRecvReply(server, first) != 0)
        return -1;
    if (first.MessageID != ZorbReplySuccess)
        return 0;
    if (ZorbRecvInt(server, code) != 0)
        return -1;
    ZorbDisconnect(server);
    return 0;
}
}  // namespace session_requests_detail

// 6003: the name with its NUL, then 20 password bytes scrambled with the logon key.
inline int ClientLogon(ZorbConnection& server, const std::string& name, const std::string& password,
                       ClientLogonReply& reply)
{
    uint8_t bytes[20] = {};
    std::memcpy(bytes, password.data(), std::min(password.size(), sizeof bytes));
    ZorbScramble(bytes, sizeof bytes, LogonPasswordKey);
    const bool sent = session_requests_detail::SendText(server, 6003, name) == 0 &&
                      ZorbSendBuffer(server, bytes, sizeof bytes) == 0;
    std::memset(bytes, 0, sizeof bytes);
    return sent ? session_requests_detail::RecvLogonReply(server, reply) : -1;
}

// 6006: the SID text with its NUL.
inline int ClientSIDLogon(ZorbConnection& server, const std::string& sid, ClientLogonReply& reply)
{
    if (session_requests_detail::SendText(server, 6006, sid) != 0)
        return -1;
    return session_requests_detail::RecvLogonReply(server, reply);
}

// 6004 and 6005: the header's value is the result.
inline int ClientResultRequest(ZorbConnection& server, uint32_t id, uint32_t argument,
                               ZorbMsgHeader& reply)
{
    if (ZorbClientSendRequest(server, id, argument) != 0 || ZorbClientRecvReply(server, reply) != 0)
        return -1;
    ZorbDisconnect(server);
    return 0;
}

inline int ClientLogoff(ZorbConnection& server, uint32_t logonId, ZorbMsgHeader& reply)
{
    return ClientResultRequest(server, 6004, logonId, reply);
}

inline int ClientResetAccessLevelsAndUsers(ZorbConnection& server, ZorbMsgHeader& reply)
{
    return ClientResultRequest(server, 6005, 0, reply);
}

// 6007: i32 length with the NUL, then the name.
inline int ClientGetEnv(ZorbConnection& server, std::string& environment)
{
    int32_t length = 0;
    if (ZorbClientSendRequest(server, 6007, 0) != 0 || ZorbRecvInt(server, length) != 0)
        return -1;
    environment.clear();
    if (length < 0 || length > 1024) {
        ZorbDisconnect(server);
        return -1;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1, '\0');
    if (length > 0 && ZorbRecvBuffer(server, text.data(), static_cast<size_t>(length)) != 0)
        return -1;
    environment = text.data();
    ZorbDisconnect(server);
    return 0;
}

// 8000: the phrase scrambled with the pass-phrase key, then the phrase number. first gets
// the server main's first header ({2, 1} when the phrase was taken, {6000, 0} when
// refused); code the pass-phrase code after {2, 1}.
inline int ClientRC5PassPhrase(ZorbConnection& server, const std::string& phrase, int32_t number,
                               ZorbMsgHeader& first, int32_t& code)
{
    std::vector<uint8_t> bytes(phrase.begin(), phrase.end());
    ZorbScramble(bytes.data(), bytes.size(), PassPhraseKey);
    bytes.resize(bytes.size() + 4);
    ZorbPutU32(bytes.data() + bytes.size() - 4, static_cast<uint32_t>(number));
    if (ZorbClientSendRequest(server, 8000, static_cast<uint32_t>(bytes.size() - 4)) != 0) {
        std::fill(bytes.begin(), bytes.end(), 0);
        return -1;
    }
    // The server refuses on the header alone and may close before it has read the rest:
    // then sending the rest fails, and its answer is read all the same.
    SendAll(server.socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::fill(bytes.begin(), bytes.end(), 0);
    return session_requests_detail::RecvPassPhraseReply(server, first, code);
}

// 8001: the phrase number in the header; the status after the first header {2, 1}.
inline int ClientRC5PassStatus(ZorbConnection& server, int32_t number, ZorbMsgHeader& first,
                               int32_t& code)
{
    if (ZorbClientSendRequest(server, 8001, static_cast<uint32_t>(number)) != 0)
        return -1;
    return session_requests_detail::RecvPassPhraseReply(server, first, code);
}

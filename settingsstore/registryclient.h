// Client side of the settings-store requests (7000-7012), for the command-line client
// and the tests. Each call sends one request on a new connection to the server the
// record names and reads the whole answer; it returns 0 when the exchange went through,
// whatever the server answered, and -1 when it broke (reported, closed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "msglib/connection.h"
#include "msglib/wire.h"

struct RegistryReply {
    ZorbMsgHeader first;        // the server main's: {2, 1}, or {6000, 1} without a session
    bool answered = false;      // the handler's header came
    ZorbMsgHeader second;       // the handler's: {code, value}
    int32_t count = 0;          // 7012: the number of children
    std::vector<uint8_t> data;  // what follows {2, n}: a string with its NUL, a binary, a block

    // Both headers say success.
    bool Succeeded() const { return first.MessageID == ZorbReplySuccess && answered && second.MessageID == ZorbReplySuccess; }
    // The handler's value: a result, a DWORD or a size.
    int32_t Value() const { return static_cast<int32_t>(second.length); }
};

// 7000-7003 and any request without a body.
int ClientRegRequest(ZorbConnection& server, uint32_t id, RegistryReply& reply);
// 7004, 7005 and 7012: the body is the path with its NUL.
int ClientRegPathRequest(ZorbConnection& server, uint32_t id, const std::string& path, RegistryReply& reply);
int ClientRegEnumKey(ZorbConnection& server, const std::string& path, RegistryReply& reply);

// The value requests: the value name with its NUL, the kind, then the value.
int ClientRegSetDWORD(ZorbConnection& server, const std::string& name, int32_t kind, uint32_t value,
                      RegistryReply& reply);
int ClientRegSetString(ZorbConnection& server, const std::string& name, int32_t kind,
                       const std::string& text, RegistryReply& reply);
int ClientRegSetBinary(ZorbConnection& server, const std::string& name, int32_t kind,
                       const std::vector<uint8_t>& bytes, RegistryReply& reply);
// 7007, 7009 and 7011.
int ClientRegGetValue(ZorbConnection& server, uint32_t id, const std::string& name, int32_t kind,
                      RegistryReply& reply);

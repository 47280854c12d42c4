// The shapes on the wire: the 8-byte message header, the reply codes and the
// little-endian words every integer on a socket travels as.
#pragma once

#include "foundation/byteorder.h"

#include <array>
#include <cstddef>
#include <cstdint>

// A request: {MessageID, length of the payload or the request's single argument}.
// A reply: {reply code, count, size or value}.
struct ZorbMsgHeader {
    uint32_t MessageID = 0;
    uint32_t length = 0;

    bool operator==(const ZorbMsgHeader&) const = default;
};

inline constexpr size_t ZorbHeaderSize = 8;
using ZorbHeaderBytes = std::array<uint8_t, ZorbHeaderSize>;

// Reply codes (the first word of a reply header).
enum ZorbReply : uint32_t {
    ZorbReplySuccess = 2,
    ZorbReplyRejected = 3,          // message not supported or rejected
    ZorbReplyFailure = 4,           // an error text of the stated length may follow
    ZorbReplyRefused = 5,
    ZorbReplyTimeout = 9,           // accept with a time-out found no client
    ZorbReplyPermissionDenied = 6000,
};

// Message ids that the library answers itself.
enum ZorbLibraryMessage : uint32_t {
    ZorbMsgHandshake = 1,
    ZorbMsgDirectoryList = 7,
    ZorbMsgStopServer = 8,
};

// The library's names for the one little-endian codec.
inline void ZorbPutU32(uint8_t* out, uint32_t value) { PutU32LE(out, value); }
inline uint32_t ZorbGetU32(const uint8_t* in) { return GetU32LE(in); }

inline ZorbHeaderBytes ZorbEncodeHeader(const ZorbMsgHeader& header) {
    ZorbHeaderBytes bytes{};
    ZorbPutU32(bytes.data(), header.MessageID);
    ZorbPutU32(bytes.data() + 4, header.length);
    return bytes;
}

inline ZorbMsgHeader ZorbDecodeHeader(const uint8_t* bytes) {
    return ZorbMsgHeader{ZorbGetU32(bytes), ZorbGetU32(bytes + 4)};
}

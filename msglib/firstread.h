// What a request's handler reads first. A request is served only once these bytes have
// arrived: until then its connection waits in the poll set beside the others, so a client
// that stops in the middle of its request never holds the server's one thread.
//
// Every row of the request tables states it from the request's header, in the order the
// bytes come:
//
//   headerUnit  bytes for each unit of the header's value that come first: 1 when the
//               value is the length of a name or text, 4 when it counts i32 handles ...;
//               0 when the value is an argument (a handle, a number, a mode)
//   fixed       the numbers and fixed-size records that follow
//   countAt     the offset, within the fixed bytes, of an i32 byte count whose bytes come
//               right after them (-1: none)
//   after       fixed bytes after the counted ones (awaited once the count is in and not
//               negative)
//
// For example a name of the header's length, an i32 kind, an i32 n and n bytes is
// {.headerUnit = 1, .fixed = 8, .countAt = 4}, or ZorbReadsText(8, 4) for short. Only what
// the handler reads before it first answers belongs here (a request that waits for a
// go-ahead {2, 1} mid-way stops there), and never more than the client always sends: a row
// that overstates it makes its client wait until the start time-out (a client that ends
// its sending is served at once with what it sent). A row that states nothing is served
// as soon as its header is in; its handler's reads are then bounded by the request's
// deadline and by the stall rule of msglib/deadline.h. Whatever is stated, at most
// ZorbFirstReadLimit bytes are awaited.
#pragma once

#include <cstdint>
#include <span>

#include "msglib/wire.h"

struct ZorbFirstRead {
    uint32_t headerUnit = 0;
    uint32_t fixed = 0;
    int32_t countAt = -1;
    uint32_t after = 0;
};

// Shorthands for the rows: a text of the header's length and then fixed bytes (with a
// count among them); fixed bytes alone; records counted by the header and fixed bytes.
constexpr ZorbFirstRead ZorbReadsText(uint32_t fixed = 0, int32_t countAt = -1, uint32_t after = 0) {
    return {1, fixed, countAt, after};
}
constexpr ZorbFirstRead ZorbReadsBytes(uint32_t fixed, int32_t countAt = -1) { return {0, fixed, countAt, 0}; }
constexpr ZorbFirstRead ZorbReadsRecords(uint32_t recordSize, uint32_t fixed = 0) {
    return {recordSize, fixed, -1, 0};
}

// The most bytes after the header a request is held back for.
inline constexpr uint32_t ZorbFirstReadLimit = 64 * 1024;

// The bytes after the header that the handler of a request reads first, given those that
// have arrived (a count is known only once its bytes are in), at most ZorbFirstReadLimit.
// A negative count counts nothing: the handler refuses it.
uint32_t ZorbFirstReadBytes(const ZorbFirstRead& read, const ZorbMsgHeader& header,
                            std::span<const uint8_t> arrived);

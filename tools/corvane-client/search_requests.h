// Client side of the search and row requests (3002-3005, 3037-3039, 3064-3066), shared
// by the command-line client and the end-to-end tests, on the exchange of the archive
// requests (definition_requests.h). Each opens a new connection, sends one request and
// reads its answer; 0 when the exchange went (the reply says what the server answered),
// -1 when it failed (reported, closed).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "definition_requests.h"
#include "msglib/report.h"

// An archive reply with what the search requests send after the handler's header.
struct SearchReply : ArchiveReply {
    int32_t count = 0;           // the row count of 3065 and 3066
    std::vector<uint8_t> rows;   // rows sent with the reply (3005, 3066)
};

namespace search_requests_detail {

// The rows come in pieces through a small buffer and are appended: a reply of many rows
// is then written once, not first cleared to zeros and then written again.
inline int RecvRows(ZorbConnection& server, uint64_t bytes, SearchReply& reply)
{
    if (bytes > archive_requests_detail::kMaxReplyBlock) return -1;
    reply.rows.clear();
    reply.rows.reserve(static_cast<size_t>(bytes));
    std::array<uint8_t, 64 * 1024> piece;
    for (uint64_t left = bytes; left > 0;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
        const int received = ZorbRecvBuffer(server, piece.data(), n);
        if (received != 0) return received;
        reply.rows.insert(reply.rows.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        left -= n;
    }
    return 0;
}

inline int Exchange(ZorbConnection& server, uint32_t id, uint32_t argument, const ArchivePayload& payload,
                    SearchReply& reply)
{
    reply.count = 0;
    reply.rows.clear();
    return archive_requests_detail::Exchange(server, id, argument, payload.Get(), reply);
}

inline int Finish(ZorbConnection& server, int result)
{
    ZorbDisconnect(server);
    return result;
}

// A row request: the document name (its length in the header), then what follows it.
inline int RowRequest(ZorbConnection& server, uint32_t id, const std::string& document, const ArchivePayload& after,
                      SearchReply& reply)
{
    const ArchivePayload payload = ArchivePayload().Text(document).Bytes(after.Get());
    if (Exchange(server, id, static_cast<uint32_t>(document.size() + 1), payload, reply) != 0) return -1;
    return Finish(server, 0);
}

}  // namespace search_requests_detail

// 3002, 3064, 3065 or 3066: the document name with its NUL, the list's byte count and
// the list. For 3065 and 3066 the count follows the handle, and for 3066 the rows
// (count x rowSize bytes) when the count is 50 or less.
inline int ClientCreateSearch(ZorbConnection& server, uint32_t id, const std::string& document,
                              const std::vector<uint8_t>& criteria, int32_t rowSize, SearchReply& reply)
{
    using namespace search_requests_detail;
    const ArchivePayload payload =
        ArchivePayload().Text(document).Int(static_cast<int32_t>(criteria.size())).Bytes(criteria);
    if (Exchange(server, id, static_cast<uint32_t>(document.size() + 1), payload, reply) != 0) return -1;
    if (!reply.Succeeded() || (id != 3065 && id != 3066)) return Finish(server, 0);
    if (ZorbRecvInt(server, reply.count) != 0) return -1;
    if (id == 3066 && reply.count >= 0 && reply.count <= 50 &&
        RecvRows(server, static_cast<uint64_t>(reply.count) * static_cast<uint64_t>(rowSize), reply) != 0)
        return Finish(server, -1);
    return Finish(server, 0);
}

// The message ids ClientSearchRequest sends.
enum : uint32_t { kDeleteSearch = 3003, kSearchRowCount = 3004 };

// 3003 (delete) and 3004 (row count): the handle in the header.
inline int ClientSearchRequest(ZorbConnection& server, uint32_t id, int32_t handle, SearchReply& reply)
{
    using namespace search_requests_detail;
    if (Exchange(server, id, static_cast<uint32_t>(handle), ArchivePayload(), reply) != 0) return -1;
    return Finish(server, 0);
}

// 3005: rows first..last of a search.
inline int ClientGetSearchRows(ZorbConnection& server, int32_t handle, int32_t first, int32_t last,
                               SearchReply& reply)
{
    using namespace search_requests_detail;
    if (Exchange(server, 3005, static_cast<uint32_t>(handle), ArchivePayload().Int(first).Int(last), reply) != 0)
        return -1;
    if (reply.Succeeded() && RecvRows(server, reply.second.length, reply) != 0) return Finish(server, -1);
    return Finish(server, 0);
}

// Bytes of rows ClientStreamSearchRows hands over at a time, at the most (one row at the
// least).
inline constexpr size_t kRowRunBytes = size_t{1} << 20;

// 3005 read as it arrives: rows first..last of a search whose rows are rowSize bytes,
// handed to take a run of whole rows at a time (at most kRowRunBytes, in buffer, which
// the caller keeps from call to call), so the caller works on each run while the rest of
// the rows are still on their way and never holds the whole range. A reply longer than
// the rows asked for is refused. 0 when the exchange went (the reply says what the server
// answered; take saw every row when it succeeded), -1 when it failed.
inline int ClientStreamSearchRows(ZorbConnection& server, int32_t handle, int32_t first, int32_t last,
                                  int32_t rowSize, std::vector<uint8_t>& buffer,
                                  const std::function<void(std::span<const uint8_t>)>& take, SearchReply& reply)
{
    using namespace search_requests_detail;
    if (rowSize <= 0 || last < first ||
        Exchange(server, 3005, static_cast<uint32_t>(handle), ArchivePayload().Int(first).Int(last), reply) != 0)
        return -1;
    if (!reply.Succeeded()) return Finish(server, 0);
    const uint64_t size = static_cast<uint64_t>(rowSize);
    if (reply.second.length > (static_cast<uint64_t>(last) - static_cast<uint64_t>(first) + 1) * size) {
        ZorbReportError("The server sent %llu bytes for rows %d to %d of %d bytes each",
                        static_cast<unsigned long long>(reply.second.length), first, last, rowSize);
        return Finish(server, -1);
    }
    const size_t run = static_cast<size_t>(std::max<uint64_t>(1, kRowRunBytes / size) * size);
    if (buffer.size() < run) buffer.resize(run);
    for (uint64_t left = reply.second.length; left > 0;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(left, run));
        if (ZorbRecvBuffer(server, buffer.data(), piece) != 0) return Finish(server, -1);
        left -= piece;
        take(std::span<const uint8_t>(buffer.data(), piece / size * size));
    }
    return Finish(server, 0);
}

// 3039: deletes the row behind result row index of a search made for update.
inline int ClientDeleteSearchRow(ZorbConnection& server, int32_t handle, int32_t index, SearchReply& reply)
{
    using namespace search_requests_detail;
    if (Exchange(server, 3039, static_cast<uint32_t>(handle), ArchivePayload().Int(index), reply) != 0) return -1;
    return Finish(server, 0);
}

// 3038: the document name, then the whole new row image (its row identifier last).
inline int ClientUpdateRow(ZorbConnection& server, const std::string& document, const std::vector<uint8_t>& row,
                           SearchReply& reply)
{
    return search_requests_detail::RowRequest(server, 3038, document, ArchivePayload().Bytes(row), reply);
}

// 3037: the document name, then the row's position (its row identifier).
inline int ClientDeleteRow(ZorbConnection& server, const std::string& document, int32_t position,
                           SearchReply& reply)
{
    return search_requests_detail::RowRequest(server, 3037, document, ArchivePayload().Int(position), reply);
}

// Client side of the link and annotation requests (3032-3035, 3042, 3043), shared by
// the command-line client and the end-to-end tests, and the two records they carry: a
// link (392 bytes, a _LINKS row without its row identifier) and an annotation (648
// bytes, an _ANNOTATIONS row). Each request opens a new connection and returns 0 when
// the exchange went (the reply says what the server answered), -1 when it failed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "definition_requests.h"
#include "foundation/byteorder.h"
#include "msglib/scramble.h"

inline constexpr size_t kClientLinkBytes = 392;
inline constexpr size_t kClientAnnotationBytes = 648;

struct ClientLink {
    std::string sourceDocument;
    int32_t sourceField = 0;
    std::string destinationDocument;
    int32_t destinationField = 0;
    std::string description;
};

struct ClientAnnotation {
    std::string user;       // filled by the server
    uint32_t date = 0;      // filled by the server: seconds since 1970
    uint32_t blob = 0;
    int32_t type = 0;
    std::string value;      // at most 512 characters
    uint32_t extraInfo = 0;
    int32_t x = 0, y = 0, width = 0, height = 0;
    int32_t backColour = 0, foreColour = 0;
    int32_t time = 0;
    std::string fontName;   // at most 32 characters
    int32_t fontSize = 0;
    int32_t attributes = 0;
    int32_t page = 0;
    uint32_t rowId = 0;     // the row's identifier, in rows read back
};

namespace link_requests_detail {

inline void PutText(uint8_t* at, size_t size, const std::string& text)
{
    std::memset(at, 0, size);
    std::memcpy(at, text.data(), std::min(text.size(), size - 1));
}

inline std::string GetText(const uint8_t* at, size_t size)
{
    return std::string(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), size));
}

inline int32_t GetI32(const uint8_t* at) { return static_cast<int32_t>(GetU32LE(at)); }
inline void PutI32(uint8_t* at, int32_t value) { PutU32LE(at, static_cast<uint32_t>(value)); }

// The offsets of the records' fields.
enum LinkOffset : size_t { kSrcTable = 0, kSrcField = 128, kDestTable = 132, kDestField = 260, kLinkDesc = 264 };
enum AnnotationOffset : size_t {
    kArchUser = 0, kArchDate = 36, kBlob = 40, kType = 44, kValue = 48, kExtraInfo = 564, kXPos = 568, kYPos = 572,
    kWidth = 576, kHeight = 580, kBackColour = 584, kForeColour = 588, kTime = 592, kFontName = 596, kFontSize = 632,
    kAttributes = 636, kPageNumber = 640, kAnnotationRowId = 644,
};
static_assert(kLinkDesc + 128 == kClientLinkBytes);
static_assert(kAnnotationRowId + 4 == kClientAnnotationBytes);

}  // namespace link_requests_detail

// The link record: the first bytes of a _LINKS row.
inline ClientLink DecodeClientLink(const uint8_t* bytes)
{
    using namespace link_requests_detail;
    ClientLink link;
    link.sourceDocument = GetText(bytes + kSrcTable, 128);
    link.sourceField = GetI32(bytes + kSrcField);
    link.destinationDocument = GetText(bytes + kDestTable, 128);
    link.destinationField = GetI32(bytes + kDestField);
    link.description = GetText(bytes + kLinkDesc, 128);
    return link;
}

inline std::vector<uint8_t> EncodeClientAnnotation(const ClientAnnotation& a)
{
    using namespace link_requests_detail;
    std::vector<uint8_t> bytes(kClientAnnotationBytes, 0);
    uint8_t* b = bytes.data();
    PutText(b + kArchUser, 36, a.user);
    PutU32LE(b + kArchDate, a.date);
    PutU32LE(b + kBlob, a.blob);
    PutI32(b + kType, a.type);
    PutText(b + kValue, 516, a.value);
    PutU32LE(b + kExtraInfo, a.extraInfo);
    PutI32(b + kXPos, a.x);
    PutI32(b + kYPos, a.y);
    PutI32(b + kWidth, a.width);
    PutI32(b + kHeight, a.height);
    PutI32(b + kBackColour, a.backColour);
    PutI32(b + kForeColour, a.foreColour);
    PutI32(b + kTime, a.time);
    PutText(b + kFontName, 36, a.fontName);
    PutI32(b + kFontSize, a.fontSize);
    PutI32(b + kAttributes, a.attributes);
    PutI32(b + kPageNumber, a.page);
    PutU32LE(b + kAnnotationRowId, a.rowId);
    return bytes;
}

inline ClientAnnotation DecodeClientAnnotation(const uint8_t* b)
{
    using namespace link_requests_detail;
    ClientAnnotation a;
    a.user = GetText(b + kArchUser, 36);
    a.date = GetU32LE(b + kArchDate);
    a.blob = GetU32LE(b + kBlob);
    a.type = GetI32(b + kType);
    a.value = GetText(b + kValue, 516);
    a.extraInfo = GetU32LE(b + kExtraInfo);
    a.x = GetI32(b + kXPos);
    a.y = GetI32(b + kYPos);
    a.width = GetI32(b + kWidth);
    a.height = GetI32(b + kHeight);
    a.backColour = GetI32(b + kBackColour);
    a.foreColour = GetI32(b + kForeColour);
    a.time = GetI32(b + kTime);
    a.fontName = GetText(b + kFontName, 36);
    a.fontSize = GetI32(b + kFontSize);
    a.attributes = GetI32(b + kAttributes);
    a.page = GetI32(b + kPageNumber);
    a.rowId = GetU32LE(b + kAnnotationRowId);
    return a;
}

// 3032: the source document's name (its length in the header), the source field, the
// counted destination name, the destination field and the counted description, each
// text with its NUL.
inline int ClientCreateLink(ZorbConnection& server, const ClientLink& link, ArchiveReply& reply)
{
    ArchivePayload payload;
    payload.Text(link.sourceDocument)
        .Int(link.sourceField)
        .CountedText(link.destinationDocument)
        .Int(link.destinationField)
        .CountedText(link.description);
    return ClientArchiveRequest(server, 3032, static_cast<uint32_t>(link.sourceDocument.size() + 1), payload, reply);
}

// 3042: the annotation's byte count in the header, the scrambling key, then the
// annotation scrambled with it (a key of 0 sends it as it is).
inline int ClientAddAnnotation(ZorbConnection& server, const ClientAnnotation& annotation, uint32_t key,
                               ArchiveReply& reply)
{
    std::vector<uint8_t> bytes = EncodeClientAnnotation(annotation);
    ZorbScramble(bytes.data(), bytes.size(), key);
    ArchivePayload payload;
    payload.Int(static_cast<int32_t>(key)).Bytes(bytes);
    return ClientArchiveRequest(server, 3042, static_cast<uint32_t>(bytes.size()), payload, reply);
}

// 3034 (the link count) and 3033 (delete link n): answered {2, result}.
inline int ClientLinkRequest(ZorbConnection& server, uint32_t id, int32_t n, ArchiveReply& reply)
{
    return ClientArchiveRequest(server, id, static_cast<uint32_t>(n), ArchivePayload(), reply);
}

// 3035: link n, {2, 392} and its record; a number past the last link is closed without
// a reply (reply.second stays {0, 0}).
inline int ClientGetLink(ZorbConnection& server, int32_t n, ArchiveReply& reply, ClientLink& link)
{
    if (archive_requests_detail::Exchange(server, 3035, static_cast<uint32_t>(n), {}, reply) != 0) return -1;
    int result = 0;
    if (reply.Succeeded()) {
        std::vector<uint8_t> bytes(kClientLinkBytes);
        if (reply.second.length != kClientLinkBytes || ZorbRecvBuffer(server, bytes.data(), bytes.size()) != 0)
            result = -1;
        else
            link = DecodeClientLink(bytes.data());
    }
    ZorbDisconnect(server);
    return result;
}

// 3043: a search, made for update, of the annotations of a BLOB: {2, handle}, 0 when
// none was made. Its rows are read with 3004 and 3005 and it is deleted with 3003.
inline int ClientCreateAnnotationSearch(ZorbConnection& server, uint32_t blob, ArchiveReply& reply)
{
    return ClientArchiveRequest(server, 3043, blob, ArchivePayload(), reply);
}

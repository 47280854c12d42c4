// Client side of the import, export and server file requests (3040-3048), shared by the
// command-line client and the end-to-end tests, on the exchange of the archive requests
// (definition_requests.h). Each opens a new connection, sends one request and reads its
// answer. 0 when the exchange went (the reply says what the server answered), -1 when it
// failed (reported, closed).
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "definition_requests.h"
#include "foundation/scramblekeys.h"
#include "msglib/scramble.h"

enum : uint32_t {
    kImportDocumentFromCSV = 3040,
    kExportDocumentToCSV = 3041,
    kImportExportUpload = 3044,
    kImportExportDownload = 3045,
    kImportExportList = 3046,
    kImportExportDelete = 3047,
    kGetServerLogFile = 3048,
};

// 3040 or 3041: the document, the CSV file's name in the import/export directory and the
// header flag (1: a first line of field names). reply.Value() is the import's or the
// export's result; why is the text of a failure reply (an import that failed says there
// what is wrong, and on which line).
inline int ClientCSVRequest(ZorbConnection& server, uint32_t id, const std::string& document,
                            const std::string& fileName, int32_t headerFlag, ArchiveReply& reply, std::string& why)
{
    using namespace archive_requests_detail;
    ArchivePayload payload;
    payload.Text(document).CountedText(fileName).Int(headerFlag);
    if (Exchange(server, id, static_cast<uint32_t>(document.size() + 1), payload.Get(), reply) != 0) return -1;
    const int result = RecvFailureText(server, reply, why);
    ZorbDisconnect(server);
    return result;
}

// 3044: stores the bytes as the named file, scrambled on the way with the key (0: not
// scrambled). reply.second is the final reply (after the go-ahead {2, 1}).
inline int ClientUploadFile(ZorbConnection& server, const std::string& name, std::vector<uint8_t> bytes, uint32_t key,
                            ArchiveReply& reply)
{
    using namespace archive_requests_detail;
    ArchivePayload start;
    start.Text(name).Int(0);
    if (Exchange(server, kImportExportUpload, static_cast<uint32_t>(name.size() + 1), start.Get(), reply) != 0)
        return -1;
    if (!reply.Succeeded() || reply.Value() != 1) {
        ZorbDisconnect(server);
        return 0;
    }
    ZorbScramble(bytes.data(), bytes.size(), key);
    ArchivePayload rest;
    rest.Int(static_cast<int32_t>(key)).Int(static_cast<int32_t>(bytes.size())).Bytes(bytes);
    if (ZorbSendBuffer(server, rest.Get().data(), rest.Get().size()) != 0) return -1;
    reply.second = ZorbMsgHeader{};
    uint8_t header[ZorbHeaderSize];
    const ZorbRecvOutcome outcome = ZorbRecvQuietly(server.socket, header, sizeof header);
    if (outcome.complete) reply.second = ZorbDecodeHeader(header);
    ZorbDisconnect(server);
    return 0;
}

namespace importexport_requests_detail {
// The bytes of a {2, size} reply, unscrambled with the client data key.
inline int RecvScrambledBytes(ZorbConnection& server, const ArchiveReply& reply, std::vector<uint8_t>& bytes)
{
    using archive_requests_detail::kMaxReplyBlock;
    bytes.clear();
    if (!reply.Succeeded() || reply.second.length > kMaxReplyBlock) {
        ZorbDisconnect(server);
        return reply.Succeeded() ? -1 : 0;
    }
    bytes.assign(reply.second.length, 0);
    if (!bytes.empty() && ZorbRecvBuffer(server, bytes.data(), bytes.size()) != 0) return -1;
    ZorbDisconnect(server);
    ZorbScramble(bytes.data(), bytes.size(), ClientDataKey);
    return 0;
}
}  // namespace importexport_requests_detail

// 3045: the bytes of the named file.
inline int ClientDownloadFile(ZorbConnection& server, const std::string& name, std::vector<uint8_t>& bytes,
                              ArchiveReply& reply)
{
    if (archive_requests_detail::Exchange(server, kImportExportDownload, static_cast<uint32_t>(name.size() + 1),
                                          ArchivePayload().Text(name).Get(), reply) != 0)
        return -1;
    return importexport_requests_detail::RecvScrambledBytes(server, reply, bytes);
}

// 3046: the lines of the listing ("name,size,dd/mm/yyyy" without the line end).
inline int ClientListFiles(ZorbConnection& server, std::vector<std::string>& lines, ArchiveReply& reply)
{
    using namespace archive_requests_detail;
    lines.clear();
    if (Exchange(server, kImportExportList, 0, {}, reply) != 0) return -1;
    if (!reply.Succeeded()) {
        ZorbDisconnect(server);
        return 0;
    }
    for (uint32_t i = 0; i < reply.second.length; ++i) {
        std::vector<uint8_t> text;
        if (RecvBlock(server, text) != 0) return -1;
        std::string line(text.begin(), std::find(text.begin(), text.end(), uint8_t{0}));
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(std::move(line));
    }
    ZorbDisconnect(server);
    return 0;
}

// 3048: the server's circular event log file as it lies on disk.
inline int ClientGetServerLog(ZorbConnection& server, std::vector<uint8_t>& bytes, ArchiveReply& reply)
{
    if (archive_requests_detail::Exchange(server, kGetServerLogFile, 0, {}, reply) != 0) return -1;
    return importexport_requests_detail::RecvScrambledBytes(server, reply, bytes);
}

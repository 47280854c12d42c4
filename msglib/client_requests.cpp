#include "msglib/client_requests.h"

#include "msglib/client.h"
#include "msglib/report.h"
#include "foundation/replacefile.h"
#include "msglib/transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// Bytes of a fetched file received and written at a time.
constexpr size_t kClientFilePiece = 1 << 20;

}  // namespace

int ZorbClientRequestInt(ZorbConnection& connection, uint32_t id, int32_t argument,
                         ZorbMsgHeader& reply) {
    if (ZorbClientSendRequest(connection, id, sizeof argument) != 0) return -1;
    if (ZorbSendInt(connection, argument) != 0) return -1;
    return ZorbClientRecvReply(connection, reply);
}

int ZorbClientRequestBuffer(ZorbConnection& connection, uint32_t id, const void* data,
                            uint32_t size, ZorbMsgHeader& reply) {
    if (ZorbClientSendRequest(connection, id, size) != 0) return -1;
    if (ZorbSendBuffer(connection, data, size) != 0) return -1;
    return ZorbClientRecvReply(connection, reply);
}

int ZorbClientStopServer(ZorbConnection& connection, ZorbMsgHeader& reply) {
    reply = ZorbMsgHeader{};
    int result = ZorbClientRequestInt(connection, ZorbMsgStopServer, 0, reply);
    ZorbDisconnect(connection);
    return result == 0 && reply.MessageID == ZorbReplySuccess ? 0 : 1;
}

int ZorbClientRecvFile(ZorbConnection& connection, const ZorbMsgHeader& reply,
                       const std::string& path) {
    // A fetched copy can be fetched again: it appears whole under its name, but is not
    // waited onto the disk.
    ReplacementFile file(path, 0644, FileSync::Unsynced);
    if (!file.Create()) {
        ZorbReportError("Cannot open '%s' to store file: WinErr %d", path.c_str(), errno);
        ZorbDisconnect(connection);
        return -1;
    }
    uint32_t left = reply.length;
    // Moved from the socket into the file by the kernel, through a pipe, rather than
    // through this process's memory; what cannot be moved so is read and written.
    int ends[2];
    if (left > 0 && connection.socket != NO_SOCKET && pipe2(ends, O_CLOEXEC) == 0) {
        UniqueFd from(ends[0]), into(ends[1]);
        fcntl(into.Get(), F_SETPIPE_SZ, static_cast<int>(kClientFilePiece));
        while (left > 0) {
            const ssize_t moved = splice(connection.socket, nullptr, into.Get(), nullptr,
                                         std::min<size_t>(left, kClientFilePiece), SPLICE_F_MOVE);
            if (moved <= 0) break;
            for (ssize_t done = 0; done < moved;) {
                const ssize_t n = splice(from.Get(), nullptr, file.Fd(), nullptr, static_cast<size_t>(moved - done),
                                         SPLICE_F_MOVE);
                if (n <= 0) {
                    ZorbReportError("Cannot write %d bytes of file to '%s': WinErr %d",
                                    static_cast<int>(reply.length), path.c_str(), errno);
                    ZorbDisconnect(connection);
                    return -1;
                }
                done += n;
            }
            left -= static_cast<uint32_t>(moved);
        }
    }
    // Streamed through a buffer of its own size: the size the server announces never
    // sizes memory.
    std::vector<uint8_t> piece(left > 0 ? kClientFilePiece : 0);
    while (left > 0) {
        size_t size = std::min<size_t>(left, piece.size());
        if (connection.socket == NO_SOCKET ||
            !ZorbRecvQuietly(connection.socket, piece.data(), size).complete) {
            ZorbReportError("Cannot read file '%s' from server", path.c_str());
            ZorbDisconnect(connection);
            return -1;
        }
        if (!file.Write(piece.data(), size)) {
            ZorbReportError("Cannot write %d bytes of file to '%s': WinErr %d",
                            static_cast<int>(reply.length), path.c_str(), errno);
            ZorbDisconnect(connection);
            return -1;
        }
        left -= static_cast<uint32_t>(size);
    }
    ZorbDisconnect(connection);
    if (!file.Close() || !file.Commit()) {
        ZorbReportError("Cannot write %d bytes of file to '%s': WinErr %d",
                        static_cast<int>(reply.length), path.c_str(), errno);
        return -1;
    }
    return 0;
}

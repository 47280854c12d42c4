#include "msglib/client_requests.h"

#include "msglib/client.h"
#include "msglib/report.h"
#include "foundation/replacefile.h"
#include "msglib/transfer.h"

#include <algorithm>
#include <cerrno>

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
                       const std::string& path, FileSync sync) {
    ReplacementFile file(path, 0644, sync);
    if (!file.Create()) {
        ZorbReportError("Cannot open '%s' to store file: WinErr %d", path.c_str(), errno);
        ZorbDisconnect(connection);
        return -1;
    }
    // Streamed through a small buffer: the size the server announces never sizes memory.
    uint8_t piece[64 * 1024];
    for (uint32_t left = reply.length; left > 0;) {
        size_t size = std::min<size_t>(left, sizeof piece);
        if (connection.socket == NO_SOCKET ||
            !ZorbRecvQuietly(connection.socket, piece, size).complete) {
            ZorbReportError("Cannot read file '%s' from server", path.c_str());
            ZorbDisconnect(connection);
            return -1;
        }
        if (!file.Write(piece, size)) {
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

#include "msglib/accept.h"

#include "foundation/eventlog.h"
#include "foundation/log.h"
#include "msglib/report.h"
#include "msglib/state.h"
#include "msglib/transfer.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include <poll.h>
#include <sys/socket.h>

namespace {

// asctime form, ending in a newline.
std::string LocalTimeText(time_t when) {
    tm local{};
    char text[32] = "";
    if (localtime_r(&when, &local) == nullptr || asctime_r(&local, text) == nullptr) return "?\n";
    return text;
}

// Message 8. The run flag is cleared before the argument is read, so a permitted stop
// ends the main loop after this turn even when the argument never comes.
void ServeStopRequest(ZorbConnection& connection) {
    bool allowed = ZorbMayStopServer(connection);
    if (allowed) ZorbSetRunning(false);
    int32_t ignored = 0;
    if (ZorbRecvInt(connection, ignored) != 0) return;
    if (!allowed) {
        ZorbReportError("Stop request from %s refused: not a loopback peer or an administrator",
                        connection.peerName.c_str());
        ZorbSendReply(connection, ZorbReplyPermissionDenied);
        return;
    }
    ZorbSendHeader(connection, ZorbReplySuccess, static_cast<uint32_t>(ZorbNextClientId()));
    ZorbDisconnect(connection);
}

}  // namespace

int ZorbAcceptRequest(const ZorbConnection& listener, ZorbConnection& connection,
                      ZorbMsgHeader& header) {
    ZorbDisconnect(connection);  // left open by a handler that did not close it
    header = ZorbMsgHeader{};
    connection.logonId = 0;
    connection.addressLength = sizeof connection.address;
    int socket;
    do {
        socket = accept4(listener.socket, reinterpret_cast<sockaddr*>(&connection.address),
                         &connection.addressLength, SOCK_CLOEXEC);
    } while (socket < 0 && errno == EINTR);
    if (socket < 0) {
        // A stop shuts the listener down to end the wait: that is no failure.
        if (ZorbRunning()) ZorbReportError("Cannot accept call from client: SockErr %d\n", errno);
        return 0;
    }
    connection.socket = socket;

    time_t arrival = time(nullptr);
    connection.hostText = ZorbNumericHostText(reinterpret_cast<const sockaddr*>(&connection.address),
                                              connection.addressLength);
    ClearEventLogRequestWords();
    SetEventLogRequestUser("");  // no user until the logon id has come
    connection.peerName = connection.hostText.substr(0, ZorbPeerNameMax);
    if (ZorbApplySocketTimeouts(socket) != 0) {
        ZorbReportError("Cannot set time-outs on the request socket: SockErr %d", errno);
        ZorbDisconnect(connection);
        return 0;
    }
    DbgTraceFiles(socket);

    uint8_t logonBytes[4];
    ZorbRecvOutcome got = ZorbRecvQuietly(socket, logonBytes, sizeof logonBytes);
    if (!got.complete) {
        ZorbReportError("Cannot get user id from client: SockErr %d\n", got.socketError);
        ZorbDisconnect(connection);
        return 0;
    }
    connection.logonId = ZorbGetU32(logonBytes);
    SetEventLogRequestUser(ZorbLookupLogonUser(connection.logonId).c_str());

    // The header may arrive in several segments: read until all 8 bytes have come.
    ZorbHeaderBytes headerBytes{};
    got = ZorbRecvQuietly(socket, headerBytes.data(), headerBytes.size());
    if (!got.complete) {
        ZorbReportError("Cannot read message header: Got %d, SockErr %d\n",
                        got.received > 0 ? static_cast<int>(got.received)
                                         : static_cast<int>(got.lastResult),
                        got.socketError);
        ZorbDisconnect(connection);
        return 0;
    }
    header = ZorbDecodeHeader(headerBytes.data());
    LogMessage(0, "Request from %s [%s] at %s -- MessageID: %d (0x%X), length %d\n",
               connection.peerName.c_str(), connection.hostText.c_str(),
               LocalTimeText(arrival).c_str(), static_cast<int>(header.MessageID),
               header.MessageID, static_cast<int>(header.length));

    switch (header.MessageID) {
        case ZorbMsgHandshake:
            // The payload, if any, is not read.
            ZorbSendHeader(connection, static_cast<uint32_t>(ZorbHandshakeReplyId()),
                           static_cast<uint32_t>(ZorbNextClientId()));
            ZorbDisconnect(connection);
            return 0;
        case ZorbMsgDirectoryList:
            ZorbRefuseDirectoryList(connection, header);
            return 0;
        case ZorbMsgStopServer:
            ServeStopRequest(connection);
            return 0;
        default:
            return 1;
    }
}

int ZorbAcceptRequestTimeout(const ZorbConnection& listener, ZorbConnection& connection,
                             ZorbMsgHeader& header, int seconds) {
    pollfd entry{listener.socket, POLLIN, 0};
    int timeout = std::clamp(seconds, 0, INT32_MAX / 1000) * 1000;
    int ready;
    do {
        ready = poll(&entry, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
        ZorbReportError("Cannot accept call from client: SockErr %d\n", errno);
        return 0;
    }
    if (ready == 0) {
        header = ZorbMsgHeader{ZorbReplyTimeout, 0};
        return 1;
    }
    return ZorbAcceptRequest(listener, connection, header);
}

int ZorbRefuseDirectoryList(ZorbConnection& connection, const ZorbMsgHeader& header) {
    if (header.length > ZorbMaxRequestSize()) {
        ZorbReportOversize(header.length, ZorbMaxRequestSize());
        ZorbSendReply(connection, ZorbReplyRejected);
        return -1;
    }
    uint8_t scratch[4096];
    for (uint32_t left = header.length; left > 0;) {
        size_t piece = std::min<size_t>(left, sizeof scratch);
        if (ZorbRecvBuffer(connection, scratch, piece) != 0) return -1;
        left -= static_cast<uint32_t>(piece);
    }
    ZorbReportError("Can't directory search under windows yet!");
    return ZorbSendReply(connection, ZorbReplyRejected) == 0 ? 0 : -1;
}

bool ZorbMayStopServer(const ZorbConnection& connection) {
    return ZorbIsLoopbackAddress(connection.address) || ZorbIsAdminLogon(connection.logonId);
}

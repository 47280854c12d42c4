#include "msglib/accept.h"

#include "foundation/eventlog.h"
#include "foundation/fibers.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "msglib/addresslimits.h"
#include "msglib/deadline.h"
#include "msglib/exchange.h"
#include "msglib/firstread.h"
#include "msglib/report.h"
#include "msglib/state.h"
#include "msglib/transfer.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

namespace {

// The logon id and the header: what a connection must send before it is served.
constexpr size_t kStartSize = 4 + ZorbHeaderSize;
// Connections taken from the backlog in one turn, so that one flood cannot starve the
// connections already waiting.
constexpr int kAcceptBurst = 64;
// Connections allowed to wait for their start at once: a share of the descriptors, so
// that handlers still find descriptors for their files.
constexpr rlim_t kMinPendingStarts = 16;
constexpr rlim_t kMaxPendingStarts = 1024;
// Bytes that waiting connections may hold at once beyond their starts (the first bytes of
// their requests); past it the oldest incomplete one is closed.
constexpr size_t kPendingBytesLimit = 16u << 20;
// Bytes read from a waiting connection at a time.
constexpr size_t kReadPiece = 16 * 1024;
// What a start's read takes beyond the start itself.
constexpr size_t kStartSlack = 256;
static_assert(kReadPiece >= kStartSize + kStartSlack);
// After accept fails for want of descriptors or memory, the listener rests for this long,
// doubling up to the maximum while the failures go on.
constexpr std::chrono::milliseconds kFirstAcceptBackoff(10);
constexpr std::chrono::milliseconds kMaxAcceptBackoff(1000);
// Milliseconds without a client after which the idle work is done.
constexpr int kIdleBeforeWork = 50;

}  // namespace

struct ZorbPendingStart {
    UniqueFd socket;
    sockaddr_storage address{};
    socklen_t addressLength = 0;
    ZorbClock::time_point acceptedAt;
    time_t arrival = 0;  // wall-clock time of the accept, for the request line
    uint8_t bytes[kStartSize] = {};
    size_t received = 0;
    // What its handler reads first (looked up once its header is in), and those bytes as
    // they arrive.
    ZorbFirstRead firstRead;
    std::vector<uint8_t> payload;
    // The peer ended its sending after the header: all it will send is in, and its
    // request is served as it stands (its handler meets the end where bytes are missing).
    bool peerDone = false;

    bool StartIn() const { return received == kStartSize; }
    ZorbMsgHeader Header() const { return ZorbDecodeHeader(bytes + 4); }
    // The bytes after the header this request waits for (0 until its header is in).
    uint32_t FirstBytes() const;
    bool Complete() const { return StartIn() && (peerDone || payload.size() >= FirstBytes()); }
};

struct ZorbPendingStarts {
    std::vector<ZorbPendingStart> starts;  // oldest first
    size_t capacity = kMinPendingStarts;
    size_t payloadBytes = 0;  // held by the starts' payloads
    ZorbClock::time_point acceptResumesAt{};
    std::chrono::milliseconds acceptBackoff{0};
};

void ZorbPendingStartsFree::operator()(ZorbPendingStarts* pending) const { delete pending; }

namespace {

// What the library's own messages read: the stop request its i32, the directory list its
// payload; the handshake nothing.
ZorbFirstRead FirstReadOf(uint32_t messageId, uint32_t logonId) {
    switch (messageId) {
        case ZorbMsgHandshake: return {};
        case ZorbMsgDirectoryList: return ZorbReadsText();
        case ZorbMsgStopServer: return ZorbReadsBytes(4);
        default: return ZorbLookupFirstRead(messageId, logonId);
    }
}

}  // namespace

uint32_t ZorbPendingStart::FirstBytes() const {
    return StartIn() ? ZorbFirstReadBytes(firstRead, Header(), payload) : 0;
}

namespace {

enum class StartOutcome { Served, Nothing, TimedOut, Stopped };

// asctime form, ending in a newline. The text of the second last asked for is kept: a
// busy server logs many requests in the same second.
const char* LocalTimeText(time_t when) {
    static time_t kept = 0;
    static char text[32] = "";
    if (text[0] == '\0' || when != kept) {
        tm local{};
        if (localtime_r(&when, &local) == nullptr || asctime_r(&local, text) == nullptr) std::strcpy(text, "?\n");
        kept = when;
    }
    return text;
}

ZorbPendingStarts& PendingStarts(ZorbConnection& listener) {
    if (!listener.pending) {
        listener.pending.reset(new ZorbPendingStarts);
        rlimit files{};
        if (getrlimit(RLIMIT_NOFILE, &files) == 0) {
            rlim_t share = files.rlim_cur == RLIM_INFINITY ? kMaxPendingStarts : files.rlim_cur / 4;
            listener.pending->capacity = std::clamp(share, kMinPendingStarts, kMaxPendingStarts);
        }
    }
    return *listener.pending;
}

// When a connection must have sent its start: the start time-out, or the request's own
// time-out when that is shorter.
ZorbClock::time_point StartEnds(const ZorbPendingStart& start) {
    auto limit = ZorbStartTimeout();
    auto request = ZorbClientTimeout();
    if (request.count() > 0) limit = std::min(limit, request);
    return start.acceptedAt + limit;
}

std::string PeerText(const ZorbPendingStart& start) {
    return ZorbNumericHostText(reinterpret_cast<const sockaddr*>(&start.address), start.addressLength);
}

// A connection that ended or stalled before its start, or the first bytes of its request,
// were complete: reported in the words of the part that is missing, and closed without a
// reply.
void ReportBrokenStart(const ZorbPendingStart& start, ssize_t lastResult, int error) {
    if (start.received < 4) {
        ZorbReportError("Cannot get user id from client: SockErr %d\n", error);
    } else if (!start.StartIn()) {
        size_t headerBytes = start.received - 4;
        ZorbReportError("Cannot read message header: Got %d, SockErr %d\n",
                        headerBytes > 0 ? static_cast<int>(headerBytes) : static_cast<int>(lastResult),
                        error);
    } else {
        ZorbReportError("Closed a request from %s: MessageID %u sent %zu of the %u bytes it begins with, SockErr %d",
                        PeerText(start).c_str(), start.Header().MessageID, start.payload.size(), start.FirstBytes(),
                        error);
    }
}

// A connection that did not send its start and first bytes in time: closed, and counted
// against its address.
void ReportStalledStart(const ZorbPendingStart& start) {
    ReportBrokenStart(start, -1, ETIMEDOUT);
    ZorbCountStall(start.address);
}

// Reads what the connection has sent of its start and of the bytes its request begins
// with: the start with at most kStartSlack bytes after it (the first bytes of most
// requests, which come with it), and after the start never beyond the bytes the request
// begins with. False when it is broken (reported; the caller drops it).
bool ReadStart(ZorbPendingStarts& pending, ZorbPendingStart& start) {
    while (!start.Complete()) {
        uint8_t piece[kReadPiece];
        const size_t want = start.StartIn() ? std::min(sizeof piece, start.FirstBytes() - start.payload.size())
                                            : kStartSize - start.received + kStartSlack;
        const ssize_t got = recv(start.socket.Get(), piece, want, MSG_DONTWAIT);
        if (got > 0) {
            size_t used = 0;
            if (!start.StartIn()) {
                used = std::min(static_cast<size_t>(got), kStartSize - start.received);
                std::memcpy(start.bytes + start.received, piece, used);
                start.received += used;
                if (start.StartIn()) start.firstRead = FirstReadOf(start.Header().MessageID, ZorbGetU32(start.bytes));
            }
            start.payload.insert(start.payload.end(), piece + used, piece + got);
            pending.payloadBytes += static_cast<size_t>(got) - used;
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (got == 0 && start.StartIn()) {
            start.peerDone = true;
            return true;
        }
        ReportBrokenStart(start, got, got < 0 ? errno : 0);
        return false;
    }
    return true;
}

// Drops the waiting connection at i (its payload no longer counted).
void DropStart(ZorbPendingStarts& pending, size_t i) {
    pending.payloadBytes -= pending.starts[i].payload.size();
    pending.starts.erase(pending.starts.begin() + static_cast<std::ptrdiff_t>(i));
}

// Closes the oldest waiting connection that is not complete, to make room; false when
// every one is complete.
bool CloseOldestIncomplete(ZorbPendingStarts& pending, const char* why) {
    for (size_t i = 0; i < pending.starts.size(); ++i) {
        if (pending.starts[i].Complete()) continue;
        ZorbReportError("Closed a connection from %s that sent no whole request: %s",
                        PeerText(pending.starts[i]).c_str(), why);
        DropStart(pending, i);
        return true;
    }
    return false;
}

// Takes connections from the backlog until it is empty or one has sent its whole start.
// A failure for want of descriptors or memory rests the listener, so the loop does not
// spin on a backlog it cannot take. An address that stalls too many requests has its new
// connections closed at once.
void AcceptWaiting(ZorbConnection& listener, ZorbPendingStarts& pending) {
    for (int taken = 0; taken < kAcceptBurst; ++taken) {
        ZorbPendingStart start;
        start.addressLength = sizeof start.address;
        int socket = accept4(listener.socket, reinterpret_cast<sockaddr*>(&start.address),
                             &start.addressLength, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (socket < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) return;
            // A stop shuts the listener down to end the wait: that is no failure.
            if (!ZorbRunning()) return;
            ZorbReportError("Cannot accept call from client: SockErr %d\n", errno);
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                pending.acceptBackoff = std::clamp(pending.acceptBackoff * 2, kFirstAcceptBackoff,
                                                   kMaxAcceptBackoff);
                pending.acceptResumesAt = ZorbClock::now() + pending.acceptBackoff;
            }
            return;
        }
        pending.acceptBackoff = std::chrono::milliseconds(0);
        start.socket.Reset(socket);
        if (ZorbStallLimitReached(start.address)) continue;  // closed unread
        start.acceptedAt = ZorbClock::now();
        start.arrival = time(nullptr);
        DbgTraceFiles(socket);
        // The oldest waiting connection is the nearest to its time-out anyway; when every
        // one is ready, they are served first.
        if (pending.starts.size() >= pending.capacity) {
            const std::string why = std::to_string(pending.starts.size()) + " connections waiting";
            if (!CloseOldestIncomplete(pending, why.c_str())) return;
        }
        // The start often came with the connection: then it is served first.
        if (!ReadStart(pending, start)) {
            pending.payloadBytes -= start.payload.size();
            continue;
        }
        const bool complete = start.Complete();
        pending.starts.push_back(std::move(start));
        if (complete) return;
    }
}

// Waits until a connection has sent its whole start and a fiber is free for it, and hands
// it over. Connections that end, stall past their start time-out or send nothing are
// closed on the way. The requests in flight wait in the same poll and run as their
// sockets become ready.
StartOutcome WaitForStart(ZorbConnection& listener, ZorbPendingStart& served,
                          std::optional<ZorbClock::time_point> giveUpAt) {
    ZorbPendingStarts& pending = PendingStarts(listener);
    std::vector<pollfd> entries;
    // Under load the backlog is seldom empty: with no connection waiting for its start,
    // the next one is taken without a poll first.
    bool acceptFirst = true;
    for (;;) {
        listener.waitingStarts = pending.starts.size();
        if (!ZorbRunning()) return StartOutcome::Stopped;
        if (acceptFirst && pending.starts.empty() && ZorbClock::now() >= pending.acceptResumesAt) {
            AcceptWaiting(listener, pending);
        }
        acceptFirst = false;
        auto ready = std::find_if(pending.starts.begin(), pending.starts.end(),
                                  [](const ZorbPendingStart& start) { return start.Complete(); });
        const bool fiberFree = FibersInFlight() < FiberLimit();
        listener.readyStartWaits = ready != pending.starts.end() && !fiberFree;
        if (ready != pending.starts.end() && fiberFree) {
            served = std::move(*ready);
            pending.payloadBytes -= served.payload.size();
            pending.starts.erase(ready);
            listener.waitingStarts = pending.starts.size();
            return StartOutcome::Served;
        }

        ZorbClock::time_point now = ZorbClock::now();
        ZorbClock::time_point wakeAt = giveUpAt.value_or(ZorbClock::time_point::max());
        for (const ZorbPendingStart& start : pending.starts) wakeAt = std::min(wakeAt, StartEnds(start));
        const bool listening = now >= pending.acceptResumesAt;
        if (!listening) wakeAt = std::min(wakeAt, pending.acceptResumesAt);

        entries.clear();
        entries.push_back({ZorbStopWakeFd(), POLLIN, 0});
        entries.push_back({listening ? listener.socket : -1, POLLIN, 0});
        for (const ZorbPendingStart& start : pending.starts) entries.push_back({start.socket.Get(), POLLIN, 0});
        FiberCollectWaits(entries, wakeAt);
        int timeout = -1;
        if (wakeAt != ZorbClock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - now).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        // The event log's header and the server's idle work are done once the server has
        // been idle for a moment, not for every request.
        const bool idleWorkDue = EventLogHeaderUnsaved() || ZorbIdleWorkDue();
        if (idleWorkDue && (timeout < 0 || timeout > kIdleBeforeWork)) timeout = kIdleBeforeWork;
        int count = poll(entries.data(), entries.size(), timeout);
        if (count == 0 && idleWorkDue) {
            FlushEventLog();
            ZorbRunIdleWork();
        }
        if (count < 0 && errno != EINTR) {
            ZorbReportError("Cannot accept call from client: SockErr %d\n", errno);
            return StartOutcome::Nothing;
        }
        // The requests in flight go first: they came before any start that is waiting.
        if (count >= 0) FiberResumeReady(entries);
        if (!ZorbRunning()) return StartOutcome::Stopped;

        if (count > 0) {
            for (size_t i = 0; i < pending.starts.size(); ++i) {
                if (entries[2 + i].revents != 0 && !ReadStart(pending, pending.starts[i])) {
                    pending.starts[i].socket.Reset();
                }
            }
        }
        now = ZorbClock::now();
        for (size_t i = pending.starts.size(); i-- > 0;) {
            const ZorbPendingStart& start = pending.starts[i];
            if (!start.socket.Valid()) {
                DropStart(pending, i);
            } else if (!start.Complete() && now >= StartEnds(start)) {
                ReportStalledStart(start);
                DropStart(pending, i);
            }
        }
        while (pending.payloadBytes > kPendingBytesLimit &&
               CloseOldestIncomplete(pending, "waiting connections hold too many bytes")) {
        }
        if (count > 0 && entries[1].revents != 0) AcceptWaiting(listener, pending);
        if (giveUpAt && now >= *giveUpAt &&
            std::none_of(pending.starts.begin(), pending.starts.end(),
                         [](const ZorbPendingStart& start) { return start.Complete(); })) {
            return StartOutcome::TimedOut;
        }
    }
}

// Message 8. A permitted stop ends the main loop after this turn even when the argument
// never comes.
void ServeStopRequest(ZorbConnection& connection) {
    bool allowed = ZorbMayStopServer(connection);
    int32_t ignored = 0;
    bool argument = ZorbRecvInt(connection, ignored) == 0;
    if (allowed) ZorbSetRunning(false);
    if (!argument) return;
    connection.inputDone = true;
    if (!allowed) {
        ZorbReportError("Stop request from %s refused: not a loopback peer or an administrator",
                        connection.peerName.c_str());
        ZorbSendReply(connection, ZorbReplyPermissionDenied);
        return;
    }
    ZorbSendFinalHeader(connection, ZorbReplySuccess, static_cast<uint32_t>(ZorbNextClientId()));
}

// Fills the connection record from a start that is complete, logs the request and
// answers the library's own messages. 1 when the caller must handle the request.
int BeginRequest(ZorbConnection& listener, ZorbPendingStart& start, ZorbConnection& connection,
                 ZorbMsgHeader& header) {
    connection.socket = start.socket.Release();
    connection.address = start.address;
    connection.addressLength = start.addressLength;
    connection.inputDone = false;
    connection.peerEnded = start.peerDone;
    connection.listener = &listener;
    connection.lastMoved = ZorbClock::now();
    connection.readAhead = std::move(start.payload);
    connection.readAheadUsed = 0;
    const auto requestTimeout = ZorbClientTimeout();
    connection.deadline = requestTimeout.count() > 0 ? start.acceptedAt + requestTimeout : ZorbNoDeadline;
    ZorbExtendDeadline(connection, kStartSize + connection.readAhead.size());
    connection.hostText = ZorbNumericHostText(reinterpret_cast<const sockaddr*>(&connection.address),
                                              connection.addressLength);
    connection.peerName = connection.hostText.substr(0, ZorbPeerNameMax);
    connection.logonId = ZorbGetU32(start.bytes);
    header = ZorbDecodeHeader(start.bytes + 4);
    ClearEventLogRequestWords();

    // A logon id without a session is a guess unless it is 0 (no session claimed). Its
    // request gets only the short deadline, and an address past its guesses is refused
    // before anything else is done for it.
    const bool session = connection.logonId != 0 && ZorbLogonHasSession(connection.logonId);
    if (!session) {
        connection.deadline = std::min(connection.deadline, ZorbClock::now() + ZorbStartTimeout());
    }
    if (connection.logonId != 0 && !session) {
        ZorbCountGuess(connection);
        if (ZorbGuessLimitReached(connection)) {
            SetEventLogRequestUser("");
            ZorbSendReply(connection, ZorbReplyPermissionDenied);
            return 0;
        }
    }
    SetEventLogRequestUser(session ? ZorbLookupLogonUser(connection.logonId).c_str() : "");
    LogMessage(0, "Request from %s [%s] at %s -- MessageID: %d (0x%X), length %d\n",
               connection.peerName.c_str(), connection.hostText.c_str(),
               LocalTimeText(start.arrival), static_cast<int>(header.MessageID),
               header.MessageID, static_cast<int>(header.length));

    switch (header.MessageID) {
        case ZorbMsgHandshake:
            // The payload, if any, is not read; without one the peer has sent all it will.
            connection.inputDone = header.length == 0;
            ZorbSendFinalHeader(connection, static_cast<uint32_t>(ZorbHandshakeReplyId()),
                                static_cast<uint32_t>(ZorbNextClientId()));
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

}  // namespace

int ZorbAcceptRequest(ZorbConnection& listener, ZorbConnection& connection, ZorbMsgHeader& header) {
    return ZorbAcceptRequestUntil(listener, connection, header, std::nullopt);
}

int ZorbAcceptRequestUntil(ZorbConnection& listener, ZorbConnection& connection, ZorbMsgHeader& header,
                           std::optional<std::chrono::steady_clock::time_point> giveUpAt) {
    ZorbDisconnect(connection);  // left open by a handler that did not close it
    header = ZorbMsgHeader{};
    connection.logonId = 0;
    ZorbPendingStart start;
    switch (WaitForStart(listener, start, giveUpAt)) {
        case StartOutcome::Served: break;
        case StartOutcome::TimedOut: header = ZorbMsgHeader{ZorbReplyTimeout, 0}; return 1;
        case StartOutcome::Nothing:
        case StartOutcome::Stopped: return 0;
    }
    return BeginRequest(listener, start, connection, header);
}

bool ZorbServeNextRequest(ZorbConnection& listener, const ZorbRequestServer& serve,
                          std::optional<std::chrono::steady_clock::time_point> giveUpAt) {
    auto start = std::make_shared<ZorbPendingStart>();
    if (WaitForStart(listener, *start, giveUpAt) != StartOutcome::Served) return false;
    // A handshake reads nothing more and answers with 8 bytes, which a new socket's empty
    // buffer always takes: it is answered here, without a fiber's cost.
    if (start->Header().MessageID == ZorbMsgHandshake) {
        ZorbConnection connection;
        ZorbMsgHeader header;
        BeginRequest(listener, *start, connection, header);
        return true;
    }
    const bool started = FiberStart([&listener, serve, start] {
        ZorbConnection connection;
        ZorbMsgHeader header;
        connection.closeAtEnd = true;
        if (BeginRequest(listener, *start, connection, header) == 1) serve(connection, header);
        ZorbFinishRequest(connection);
    });
    if (!started) {
        ZorbReportError("Closed a request from %s: no stack for it: SockErr %d", PeerText(*start).c_str(), errno);
    }
    return true;
}

void ZorbEndRequestsInFlight() {
    std::vector<pollfd> entries;
    while (FibersInFlight() > 0) {
        entries.assign(1, pollfd{ZorbStopWakeFd(), POLLIN, 0});
        ZorbClock::time_point wakeAt = ZorbClock::time_point::max();
        FiberCollectWaits(entries, wakeAt);
        int timeout = -1;
        if (wakeAt != ZorbClock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - ZorbClock::now()).count();
            timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
        }
        if (poll(entries.data(), entries.size(), timeout) >= 0) FiberResumeReady(entries);
    }
}

void ZorbServeRequests(ZorbConnection& listener, const ZorbRequestServer& serve) {
    while (ZorbRunning()) ZorbServeNextRequest(listener, serve, std::nullopt);
    // The stop reaches every wait of the requests in flight; they end before the server
    // goes on to its shut-down.
    ZorbEndRequestsInFlight();
}

int ZorbAcceptRequestTimeout(ZorbConnection& listener, ZorbConnection& connection,
                             ZorbMsgHeader& header, int seconds) {
    auto wait = std::chrono::seconds(std::max(seconds, 0));
    return ZorbAcceptRequestUntil(listener, connection, header, ZorbClock::now() + wait);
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
    connection.inputDone = true;
    ZorbReportError("Can't directory search under windows yet!");
    return ZorbSendReply(connection, ZorbReplyRejected) == 0 ? 0 : -1;
}

bool ZorbMayStopServer(const ZorbConnection& connection) {
    return ZorbIsLoopbackAddress(connection.address) || ZorbIsAdminLogon(connection.logonId);
}

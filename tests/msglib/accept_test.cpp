// Accepting requests: the messages the library answers itself, headers in pieces,
// broken and stalled clients, both address families, and who may stop the server.
#include "listener_fixture.h"

#include "foundation/eventlog.h"
#include "msglib/accept.h"
#include "msglib/listener.h"
#include "msglib/state.h"
#include "msglib/transfer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {


// Reads the whole log file and decodes it one fixed-size slot at a time, skipping the file's first
// slot. The loop stops at the last whole slot, so a trailing partial slot is ignored. A missing or
// short file gives an empty list.
std::vector<EventLogRecord> EventLogEntries(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    std::vector<EventLogRecord> entries;
    for (size_t offset = kEventLogSlotSize; offset + kEventLogSlotSize <= bytes.size();
         offset += kEventLogSlotSize) {
        EventLogSlot slot;
        std::memcpy(slot.data(), bytes.data() + offset, slot.size());
        entries.push_back(DecodeEventLogRecord(slot, false));
    }
    return entries;
}

// True at the first entry whose text contains the given text anywhere, as a substring. The whole
// file is read again on every call.
bool EventLogHas(const std::string& path, const std::string& text) {
    for (const EventLogRecord& entry : EventLogEntries(path)) {
        if (entry.text.find(text) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

// Each case starts its own listener. A case that leaves the server running must still answer a
// later handshake with 290 before the test stops it. The stop case is joined first, because its
// loop has already ended.
TEST_F(ListenerTest, LibraryAnswersHandshakeDirectoryListAndStop) {
    struct Case {
        const char* name;
        std::vector<uint8_t> request;
        ZorbMsgHeader reply;
        bool stillRunning;
    };
    // RequestBytes takes the logon id, the message id, the header's length and an optional
    // payload. The third case claims 1000 payload bytes and sends none, yet is still answered.
    // Reply id 3 is also what the client tests get for a rejected request.
    const Case cases[] = {
        {"handshake", RequestBytes(0, 1, 0), {290, 0}, true},
        {"handshake with a payload that is never read", RequestBytes(5, 1, 5, TextBytes("hello")),
         {290, 0}, true},
        {"handshake with a length and no payload", RequestBytes(0, 1, 1000), {290, 0}, true},
        {"directory list", RequestBytes(0, 7, 5, TextBytes("*.txt")), {3, 0}, true},
        {"stop from loopback", RequestBytes(0, 8, 4, Int32Bytes(0)), {2, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StartListener();
        std::vector<uint8_t> reply = Exchange(port_, c.request);
        // Every reply in the table is a bare header: the handshake and the stop carry no payload.
        EXPECT_EQ(reply.size(), ZorbHeaderSize);
        EXPECT_EQ(ReplyHeader(reply), c.reply);
        if (c.stillRunning) {
            EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake())), (ZorbMsgHeader{290, 0}));
            StopListener();
        } else {
            JoinLoop();  // the loop ends by itself after the stop turn
            EXPECT_FALSE(ZorbRunning());
            StopListener();
        }
    }
}

// ZorbResetState drops the handshake id that the other tests see (290), so the reply carries the
// reset value, 258.
TEST_F(ListenerTest, HandshakeReplyIdIsTheOneSet) {
    ZorbResetState();
    StartListener();
    EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake())), (ZorbMsgHeader{258, 0}));
}

TEST_F(ListenerTest, RequestArrivingInPiecesIsServed) {
    StartListener(EchoText);
    std::vector<uint8_t> request = RequestBytes(9, kEchoText, 6, TextBytes("pieces"));
    // Cut inside the logon id, inside the header's first word, between the words and
    // inside the length word.
    for (size_t cut : {2u, 6u, 8u, 10u}) {
        SCOPED_TRACE(cut);
        int fd = ConnectLoopback(port_);
        ASSERT_GE(fd, 0);
        // Only the first cut bytes are sent, for example 6 of them: the 4-byte logon id and half
        // of the message id.
        SendBytes(fd, std::vector<uint8_t>(request.begin(), request.begin() + cut));
        // The server takes the first piece on its own.
        ASSERT_TRUE(WaitUntilTheListenerReadAll(fd));
        SendBytes(fd, std::vector<uint8_t>(request.begin() + cut, request.end()));
        std::vector<uint8_t> reply = ReadUntilClose(fd);
        close(fd);
        // The echo handler replies with success and the payload length (6), then the payload after
        // the 8-byte reply header.
        ASSERT_EQ(ReplyHeader(reply), (ZorbMsgHeader{2, 6}));
        EXPECT_EQ(std::string(reply.begin() + 8, reply.end()), "pieces");
    }
}

// Three bytes end inside the 4-byte logon id. The server logs that it cannot read the user id and
// closes with no reply, and the next client is still served.
TEST_F(ListenerTest, ClientClosingInsideLogonIdGetsNoReplyAndNextClientIsServed) {
    ScratchDir dir;
    ASSERT_EQ(OpenEventLog(dir.path + "events", 16), 0);
    StartListener();
    EXPECT_TRUE(Exchange(port_, {0x01, 0x02, 0x03}).empty());
    EXPECT_TRUE(Exchange(port_, RequestBytes(0, 1, 0)).size() == ZorbHeaderSize);
    StopListener();
    EXPECT_TRUE(EventLogHas(dir.path + "events", "Cannot get user id from client"));
}

TEST_F(ListenerTest, StalledClientIsDroppedAfterTheTimeout) {
    // The handshake after each drop has the same time-out for its whole request, so it is
    // long enough for a loaded machine to send one.
    ZorbSetClientTimeout(std::chrono::seconds(2));
    StartListener(EchoText);
    struct Case {
        const char* name;
        std::vector<uint8_t> sent;
    };
    // The header announces 10 payload bytes but only 4 follow, so the server waits for 6 bytes
    // that never come.
    std::vector<uint8_t> halfPayload = RequestBytes(0, kEchoText, 10, TextBytes("abcd"));
    std::vector<uint8_t> halfHeader = RequestBytes(0, kEchoText, 10);
    // Cut to 8 bytes: the logon id and the message id, without the length word.
    halfHeader.resize(8);
    const Case cases[] = {
        {"sends nothing", {}},
        {"stops inside the header", halfHeader},
        {"stops inside the payload", halfPayload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = ConnectLoopback(port_);
        ASSERT_GE(fd, 0);
        SendBytes(fd, c.sent);
        EXPECT_TRUE(ReadUntilClose(fd).empty());  // dropped without a reply
        close(fd);
        // A handshake after each drop shows that the stalled client did not block the listener.
        EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake())), (ZorbMsgHeader{290, 0}));
    }
}

// IPv4 is always tried. IPv6 is tried only when the listener is bound to an IPv6 address and this
// host can open an IPv6 loopback connection.
TEST_F(ListenerTest, BothAddressFamiliesReachTheListener) {
    StartListener();
    EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake(), AF_INET)), (ZorbMsgHeader{290, 0}));
    if (listener_->address.ss_family != AF_INET6) GTEST_SKIP() << "no IPv6 on this host";
    int probe = ConnectLoopback(port_, AF_INET6);
    if (probe < 0) GTEST_SKIP() << "no IPv6 loopback on this host";
    close(probe);
    EXPECT_EQ(ReplyHeader(Exchange(port_, Handshake(), AF_INET6)), (ZorbMsgHeader{290, 0}));
}

// Because the server closes first, its end of the connection is left in TIME_WAIT on that port.
// Creating a listener on the same port again must still succeed.
TEST_F(ListenerTest, ListenerReusesAPortInTimeWait) {
    StartListener();
    uint16_t port = port_;
    EXPECT_EQ(Exchange(port, Handshake()).size(), ZorbHeaderSize);  // the server closes first
    StopListener();
    auto again = ZorbCreateListener(port, 4);
    EXPECT_NE(again, nullptr);
    ZorbCloseListener(std::move(again));
}

// The lookup names only logon id 77, and the session check accepts only 77. The log entry for the
// request must carry that user name, begin with "Request from", show the peer address, and give
// the id in decimal and hex (3010 = 0xBC2).
TEST_F(ListenerTest, RequestCarriesTheLogonIdAndItsUserName) {
    ScratchDir dir;
    ASSERT_EQ(OpenEventLog(dir.path + "events", 16), 0);
    ZorbSetLogonUserLookup([](uint32_t logonId) {
        return logonId == 77 ? std::string("alice") : std::string();
    });
    ZorbSetLogonSessionCheck([](uint32_t logonId) { return logonId == 77; });
    uint32_t seenLogonId = 0;
    StartListener([&](ZorbConnection& connection, const ZorbMsgHeader&) {
        seenLogonId = connection.logonId;
        ZorbSendReply(connection, ZorbReplySuccess);
    });
    EXPECT_EQ(ReplyHeader(Exchange(port_, RequestBytes(77, 3010, 0))), (ZorbMsgHeader{2, 0}));
    StopListener();
    EXPECT_EQ(seenLogonId, 77u);
    bool found = false;
    for (const EventLogRecord& entry : EventLogEntries(dir.path + "events")) {
        if (entry.text.find("MessageID: 3010 (0xBC2), length 0") == std::string::npos) continue;
        found = true;
        EXPECT_EQ(entry.user, "alice");
        EXPECT_EQ(entry.text.rfind("Request from ", 0), 0u);
        EXPECT_NE(entry.text.find("127.0.0.1] at "), std::string::npos);
    }
    EXPECT_TRUE(found);
}

// Any 127.x.x.x address, ::1 and a v4-mapped 127 address may stop the server. Any other peer may
// stop it only when the administrator check accepts its logon id, which here is 5.
TEST(StopPermission, LoopbackPeersAndAdministratorsMayStopTheServer) {
    struct Case {
        const char* address;
        bool administrator;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1", false, true},   {"127.9.8.7", false, true},
        {"::1", false, true},         {"::ffff:127.0.0.1", false, true},
        {"10.1.2.3", false, false},   {"::ffff:10.1.2.3", false, false},
        {"2001:db8::1", false, false}, {"10.1.2.3", true, true},
        {"2001:db8::1", true, true},
    };
    // The state is reset before and after the loop, so the administrator hook set in each case
    // does not carry into other tests.
    ZorbResetState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ZorbSetLogonAdminCheck([&](uint32_t logonId) { return c.administrator && logonId == 5; });
        ZorbConnection connection;
        connection.logonId = 5;
        // A colon marks an IPv6 address. Either form is copied into the connection's address
        // storage with its family set, which is what ZorbMayStopServer reads.
        if (std::strchr(c.address, ':') != nullptr) {
            sockaddr_in6 v6{};
            v6.sin6_family = AF_INET6;
            ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1);
            std::memcpy(&connection.address, &v6, sizeof v6);
        } else {
            sockaddr_in v4{};
            v4.sin_family = AF_INET;
            ASSERT_EQ(inet_pton(AF_INET, c.address, &v4.sin_addr), 1);
            std::memcpy(&connection.address, &v4, sizeof v4);
        }
        EXPECT_EQ(ZorbMayStopServer(connection), c.allowed);
    }
    ZorbResetState();
}

// With no client and a timeout of 0, the call still returns 1 and reports the timeout through the
// header, as ZorbReplyTimeout. With a client, the header and the logon id (3) are read from the
// request.
TEST_F(ListenerTest, AcceptWithTimeout) {
    listener_ = ZorbCreateListener(0, 4);
    ASSERT_NE(listener_, nullptr);
    ZorbConnection connection;
    ZorbMsgHeader header{1, 1};
    EXPECT_EQ(ZorbAcceptRequestTimeout(*listener_, connection, header, 0), 1);
    EXPECT_EQ(header, (ZorbMsgHeader{ZorbReplyTimeout, 0}));

    int fd = ConnectLoopback(ZorbListenerPort(*listener_));
    ASSERT_GE(fd, 0);
    SendBytes(fd, RequestBytes(3, 3020, 0));
    EXPECT_EQ(ZorbAcceptRequestTimeout(*listener_, connection, header, 5), 1);
    EXPECT_EQ(header, (ZorbMsgHeader{3020, 0}));
    EXPECT_EQ(connection.logonId, 3u);
    ZorbSendReply(connection, ZorbReplySuccess);
    EXPECT_EQ(ReplyHeader(ReadUntilClose(fd)), (ZorbMsgHeader{2, 0}));
    close(fd);
}

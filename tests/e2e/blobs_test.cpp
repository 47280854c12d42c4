// BLOBs through the real server binary: handles from the sequence whatever the stand-in
// BLOB-slot server does (it is connected at start, and may go away and come back),
// encrypted BLOBs across a restart and pass-phrase entry, the command-line client's BLOB
// commands, and a table of hostile BLOB requests after which the server keeps serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "blobs/blobclient.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "msglib/client.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using e2e::Headers;

std::string Bytes(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 11)) & 0xff);
    return bytes;
}

std::string Word(uint32_t value)
{
    uint8_t bytes[4];
    PutU32LE(bytes, value);
    return std::string(reinterpret_cast<char*>(bytes), 4);
}

class BLOBRequests : public e2e::ServerTest {
protected:
    uint32_t Logon()
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        ClientLogonReply reply;
        if (!connection || ClientLogon(*connection, "Administrator", "brackenfolder", reply) != 0) return 0;
        return reply.logonId;
    }
    std::unique_ptr<ZorbConnection> Connect()
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        if (connection) connection->logonId = logonId;
        return connection;
    }
    // Puts the bytes as a BLOB: its handle (0 when refused), or nullopt when the exchange broke.
    std::optional<uint32_t> Put(const std::string& bytes, uint32_t type = 2, uint32_t key = 0)
    {
        e2e::WriteFile(dir.File("put.bin"), bytes);
        std::unique_ptr<ZorbConnection> connection = Connect();
        BLOBClientReply reply;
        if (!connection || ClientPutBLOB(*connection, dir.File("put.bin"), type, key, reply) != 0) return std::nullopt;
        return reply.Succeeded() ? static_cast<uint32_t>(reply.Value()) : 0;
    }
    // The BLOB's bytes, or nullopt when the server refused or failed.
    std::optional<std::string> Get(uint32_t handle, BLOBClientReply* out = nullptr)
    {
        std::filesystem::remove(dir.File("got.bin"));
        std::unique_ptr<ZorbConnection> connection = Connect();
        BLOBClientReply reply;
        const int sent = connection ? ClientGetBLOB(*connection, handle, dir.File("got.bin"), reply) : -1;
        if (out) *out = reply;
        if (sent != 0 || !reply.Succeeded()) return std::nullopt;
        return e2e::ReadFile(dir.File("got.bin"));
    }
    bool Serving() { return e2e::Handshake(server.Port()).has_value(); }

    uint32_t logonId = 0;
};

TEST_F(BLOBRequests, HandlesComeFromTheSequenceWhateverTheSlotServerDoes)
{
    // The slot server gives handles only to the older store's writer: a BLOB of the row
    // store never takes one from it, nor is reported to it.
    e2e::BLOBSlotServer slots(dir);
    ASSERT_TRUE(slots.Start(500));
    server.Setting("BLOBSERVERNAME", "127.0.0.1");
    server.Setting("BLOBSERVERPORT", std::to_string(slots.Port()));
    ASSERT_TRUE(StartAll());
    ASSERT_NE(logonId = Logon(), 0u);

    const std::string first = Bytes(1 << 20, 1);
    EXPECT_EQ(Put(first), 1u);
    EXPECT_EQ(Get(1), first);
    slots.Stop();
    EXPECT_EQ(slots.Log().find("4014"), std::string::npos) << slots.Log();
    EXPECT_EQ(slots.Log().find("4015"), std::string::npos) << slots.Log();

    // Gone, it holds up nothing.
    const std::string second = Bytes(12345, 3);
    EXPECT_EQ(Put(second), 2u);
    EXPECT_EQ(Get(2), second);
    EXPECT_EQ(Get(1), first);
    EXPECT_TRUE(Serving());
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(BLOBRequests, AnUnreachableSlotServerStopsTheStart)
{
    ASSERT_TRUE(login.Start());
    server.Setting("BLOBSERVERNAME", "127.0.0.1");
    server.Setting("CLIENTTIMEOUT", "2");
    server.Setting("BLOBSERVERPORT", std::to_string(e2e::FreeLoopbackPort()));
    EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port())}), 16);
    EXPECT_NE(server.ErrorOutput().find("Unable to connect to blob server"), std::string::npos);
    server.Setting("BLOBSERVERPORT", "blobs");
    EXPECT_EQ(server.RunToEnd(login.Port(), {std::to_string(server.Port())}), 16);
    EXPECT_NE(server.Output().find("Cannot use names"), std::string::npos);
}

TEST_F(BLOBRequests, EncryptedBLOBsNeedThePassPhraseAfterARestart)
{
    server.RC5Setting("ENABLE", "1");
    ASSERT_TRUE(StartAll());
    e2e::WriteFile(server.Home() + "/init.rc5", "");
    auto enter = [&](const char* phrase) {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        ZorbMsgHeader first;
        int32_t code = -1;
        if (!connection || ClientRC5PassPhrase(*connection, phrase, 1, first, code) != 0) return -1;
        return static_cast<int>(code);
    };
    ASSERT_EQ(enter("estuary"), 5);
    ASSERT_EQ(enter("estuary"), 1);
    ASSERT_NE(logonId = Logon(), 0u);
    const std::string bytes = Bytes(3 << 20, 4);
    const std::optional<uint32_t> handle = Put(bytes, 2, 0x5151);
    ASSERT_TRUE(handle && *handle != 0);
    EXPECT_EQ(Get(*handle), bytes);
    EXPECT_EQ(server.Stop(), 0);

    // Stored encrypted in its file beside the database: other bytes than the BLOB's, 1
    // to 8 more of them.
    char name[16];
    std::snprintf(name, sizeof name, "%08x", *handle);
    const std::string stored = e2e::ReadFile(server.Home() + "/corvane.sqlite-blobs/" + name);
    EXPECT_EQ(stored.size(), bytes.size() + 8);
    EXPECT_NE(stored.substr(0, 4096), bytes.substr(0, 4096));

    ASSERT_TRUE(server.Start(login.Port()));
    BLOBClientReply refused;
    EXPECT_FALSE(Get(*handle, &refused).has_value());
    EXPECT_EQ(refused.first.MessageID, ZorbReplyPermissionDenied) << "locked until the phrase comes";
    ASSERT_EQ(enter("estuary"), 1);
    ASSERT_NE(logonId = Logon(), 0u);
    EXPECT_EQ(Get(*handle), bytes);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(BLOBRequests, TheClientPutsGetsAndDescribesBLOBsAndMimeTypes)
{
    ASSERT_TRUE(StartAll());
    ASSERT_NE(logonId = Logon(), 0u);
    const std::vector<std::string> base{e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                        "--logon", std::to_string(logonId)};
    auto run = [&](std::vector<std::string> words) {
        std::vector<std::string> argv = base;
        argv.insert(argv.end(), words.begin(), words.end());
        e2e::ProcessOptions options;
        options.outputFile = dir.File("client.out");
        const int code = e2e::RunProgram(argv, options);
        return std::make_pair(code, e2e::ReadFile(dir.File("client.out")));
    };
    e2e::WriteFile(dir.File("doc.pdf"), Bytes(70000, 5));
    auto [addCode, added] = run({"mimeadd", "application/pdf", "pdf"});
    EXPECT_EQ(addCode, 0);
    EXPECT_NE(added.find("mime id 1000"), std::string::npos) << added;
    auto [putCode, put] = run({"put", dir.File("doc.pdf"), "1000"});
    ASSERT_EQ(putCode, 0) << put;
    EXPECT_NE(put.find("handle 1 "), std::string::npos) << put;
    auto [getCode, got] = run({"get", "1", dir.File("back.pdf")});
    EXPECT_EQ(getCode, 0) << got;
    EXPECT_EQ(e2e::ReadFile(dir.File("back.pdf")), Bytes(70000, 5));
    auto [infoCode, info] = run({"blobinfo", "1"});
    EXPECT_EQ(infoCode, 0);
    EXPECT_NE(info.find("type 1000 (application/pdf), 70000 bytes"), std::string::npos) << info;
    auto [listCode, list] = run({"mimelist"});
    EXPECT_EQ(listCode, 0);
    EXPECT_NE(list.find("1000\tapplication/pdf\tpdf"), std::string::npos) << list;
    auto [missingCode, missing] = run({"get", "77", dir.File("none")});
    EXPECT_EQ(missingCode, 1);
    EXPECT_FALSE(std::filesystem::exists(dir.File("none")));
    // An empty file is never stored: {2, 1} and {2, 0}.
    e2e::WriteFile(dir.File("empty"), "");
    auto [emptyCode, empty] = run({"put", dir.File("empty")});
    EXPECT_EQ(emptyCode, 1) << empty;
    EXPECT_EQ(Put(""), 0u);
    EXPECT_FALSE(Get(2).has_value());
    // A large BLOB is kept in a file of its own beside the database, and comes back whole.
    e2e::WriteFile(dir.File("large.bin"), Bytes(3 << 20, 9));
    auto [largeCode, large] = run({"put", dir.File("large.bin"), "2"});
    ASSERT_EQ(largeCode, 0) << large;
    EXPECT_NE(large.find("handle 2 "), std::string::npos) << large;
    EXPECT_EQ(e2e::ReadFile(server.Home() + "/corvane.sqlite-blobs/00000002"), Bytes(3 << 20, 9));
    EXPECT_EQ(Get(2), Bytes(3 << 20, 9));
    auto [largeInfoCode, largeInfo] = run({"blobinfo", "2"});
    EXPECT_EQ(largeInfoCode, 0);
    EXPECT_NE(largeInfo.find("type 2 (TIF), 3145728 bytes"), std::string::npos) << largeInfo;
    EXPECT_EQ(server.Stop(), 0);
}

// One hostile request: the bytes after the logon id and header {id, value}, sent whole
// and then the sending side shut, so the server meets the end of the request at once.
struct Hostile {
    const char* what;
    uint32_t id;
    uint32_t value;
    std::string payload;
    Headers expected;  // every header the server sends before it closes
};

Headers RawRequest(uint16_t port, uint32_t logonId, const Hostile& request, std::string* rest)
{
    return e2e::ExchangeFrom("127.0.0.1", port, e2e::RequestBytes(logonId, request.id, request.value, request.payload),
                             rest);
}

TEST_F(BLOBRequests, HostileRequestsAreRefusedAndTheServerGoesOn)
{
    server.Setting("MAXREQUESTSIZE", "1048576");
    // The stalled request at the end waits for its start; the others' requests, honest
    // ones among them, keep the default time-out.
    server.Setting("STARTTIMEOUT", "2");
    ASSERT_TRUE(StartAll());
    ASSERT_NE(logonId = Logon(), 0u);
    ASSERT_EQ(Put("entry"), 1u);
    const std::string kept = Bytes(5000, 6);
    ASSERT_EQ(Put(kept), 2u);

    const std::string name = "x.bin";
    const Headers ok{{2, 1}};
    const Headers ack{{2, 1}, {2, 1}};
    const std::vector<Hostile> table{
        {"name longer than 256", 4000, 257, std::string(257, 'n'), ok},
        {"name length of 4 GB", 4000, 0xFFFFFFFFu, "", ok},
        {"name cut short", 4000, 100, "abc", ok},
        {"negative size", 4000, 5, name + Word(0) + Word(0) + Word(2) + Word(0xFFFFFFF0u), ack},
        {"size above the limit", 4000, 5, name + Word(0) + Word(0) + Word(2) + Word(2 << 20), ack},
        {"fewer bytes than the size", 4000, 5, name + Word(0) + Word(0) + Word(2) + Word(1000) + "short", ack},
        {"a container type", 4000, 5, name + Word(0) + Word(0) + Word(0x80000002u) + Word(4) + "abcd",
         {{2, 1}, {2, 1}, {2, 1}, {2, 0}}},
        {"an unterminated name of 256 bytes and no bytes", 4000, 256,
         std::string(256, 'A') + Word(0) + Word(0) + Word(3) + Word(0), {{2, 1}, {2, 1}, {2, 1}, {2, 0}}},
        {"get without its handle", 4001, 0, "", ok},
        {"get of no BLOB", 4001, 0, Word(999), {{2, 1}, {4, 0xFFFFFFFFu}}},
        {"container of 4 G entries", 4006, 0xFFFFFFFFu, Word(2), ok},
        {"container of 3 entries with one sent", 4006, 3, Word(2) + Word(1), ok},
        {"unpack of a BLOB that is no container", 4007, 1, "", ok},
        {"unpack of no BLOB", 4007, 0x7FFFFFFF, "", ok},
        {"entry handle cut short", 4009, 0, Word(1), {{2, 1}, {2, 1}}},
        {"entry of a BLOB that is no container", 4010, 0, Word(1) + Word(1), {{2, 1}, {2, 1}, {4, 0xFFFFFFFFu}}},
        {"count of a BLOB that is no container", 4011, 0, Word(1), {{2, 1}, {4, 0xFFFFFFFEu}}},
        {"mime length negative", 4018, 2, Word(0xFFFFFFFFu), {{2, 1}, {4, 64}}},
        {"mime text cut short", 4018, 2, Word(40) + "text/pl", ok},
        {"mime version 3", 4018, 3, Word(4) + "a/b" + std::string(1, '\0') + Word(2) + "b" + std::string(1, '\0'),
         {{2, 1}, {4, 101}}},
        {"hide without its flag", 4019, 1000, "", ok},
        {"mime look-up of 4 GB", 4020, 0xFFFFFFFFu, "", {{2, 1}, {4, 65}}},
        {"mime array version 7", 4021, 7, "", {{2, 1}, {4, 78}}},
        {"update with an extension of 65", 4022, 2, Word(1000) + Word(4) + "a/b" + std::string(1, '\0') + Word(65),
         {{2, 1}, {4, 63}}},
        {"update with unterminated texts", 4022, 2, Word(4242) + Word(3) + "a/b" + Word(1) + "x", {{2, 1}, {4, 49}}},
        {"expand with a maximum of 0", 4023, 0, Word(0) + Word(0), {{2, 1}, {2, 0xFFFFFFFFu}}},
        {"expand cut short", 4023, 0, Word(5), ok},
        {"id 4002", 4002, 0, "", {{2, 1}, {3, 0}}},
        {"id 4014", 4014, 0, "", {{2, 1}, {3, 0}}},
        {"id 4999", 4999, 0, "", {{2, 1}, {3, 0}}},
    };
    for (const Hostile& request : table) {
        SCOPED_TRACE(request.what);
        std::string rest;
        EXPECT_EQ(RawRequest(server.Port(), logonId, request, &rest), request.expected);
        ASSERT_TRUE(Serving());
    }
    // A container of no entries answers an empty result; a client that stalls is dropped.
    std::string rest;
    const Hostile emptyContainer{"empty container", 4006, 0, Word(2), {}};
    const Headers made = RawRequest(server.Port(), logonId, emptyContainer, &rest);
    ASSERT_EQ(made.size(), 2u);
    const uint32_t container = made[1].second;
    ASSERT_NE(container, 0u);
    const Headers unpacked = RawRequest(server.Port(), logonId, {"unpack", 4007, container, "", {}}, &rest);
    EXPECT_EQ(e2e::Request(server.Port(), logonId, 4001, 4, Word(container)).headers,
              (Headers{{2, 1}, {2, 8}, {1, 0}}))
        << "the container file itself: version 1, no entries";
    EXPECT_EQ(unpacked.size(), 2u);
    if (unpacked.size() == 2) {
        EXPECT_EQ(unpacked[1], (std::pair<uint32_t, uint32_t>{0xFFFFFFFFu, 2}))
            << "the raw count - 1 and the first header of an empty file reply";
    }
    // A request that stops before its client key is never served: it is closed without a
    // word once its start time is over.
    e2e::Reply stalled = e2e::Request(server.Port(), logonId, 4000, 5, "x.bin");
    EXPECT_EQ(stalled.headers, Headers{});
    // Nothing half-done was stored (nor anything empty), and what was stored is whole.
    EXPECT_EQ(Get(2), kept);
    EXPECT_EQ(container, 3u) << "the table stored nothing";
    EXPECT_FALSE(Get(4).has_value());
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

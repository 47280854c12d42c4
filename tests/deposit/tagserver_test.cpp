// The tag-server client against the stand-in tag server: every command with its fields,
// the connect rules, and every way a connection can break, stall or fall out of step.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "deposit/tagserver.h"
#include "docstore/docstore_fixture.h"
#include "e2e/harness.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/sockets.h"
#include "server/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

// A document of two 4-byte fields; its row image is the fields and the row identifier.
DocumentDefinition Invoices()
{
    return MakeDocument("INVOICES", {{"AMOUNT", FieldTypeInt32, 4}, {"CODE", FieldTypeString, 4, 3}});
}

const std::vector<uint8_t> kRow{1, 0, 0, 0, 'A', 'B', 'C', 0, 7, 0, 0, 0};
const std::string kRowText = "size=12 rowid=7 row=010000004142430007000000";

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The tests run with a time-out of two seconds. One budget for every try at most: a
// loaded machine (the sanitizers, the whole suite in parallel) adds its own delay on top,
// but three tries of a whole time-out each would pass the bound.
constexpr double kTimeOut = 2.0;
constexpr double kAtMostTheTimeOut = 2 * kTimeOut + 1;

class TagServerClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetServerSettings();
        ResetTagServerClient();
        ResetLogState();
        GetServerSettings().clientTimeout = static_cast<int>(kTimeOut);
    }
    void TearDown() override
    {
        ResetTagServerClient();
        SetTagServerNoticeHook(nullptr);
        ResetServerSettings();
    }

    static void Configure(const std::string& host, const std::string& port)
    {
        GetServerSettings().tagServerName = host;
        GetServerSettings().tagServerPort = port;
    }
    static void Configure(uint16_t port) { Configure("127.0.0.1", std::to_string(port)); }

    // Starts the stand-in with the switches and connects to it.
    void Connect(const std::vector<std::string>& switches = {})
    {
        ASSERT_TRUE(tagServer.Start(switches));
        Configure(tagServer.Port());
        ASSERT_GT(ConnectToTagServer(), 0) << GetLastMessage();
    }

    // The stand-in logs a connection when it takes it, which may come after the client
    // has moved on.
    bool ConnectionsReach(int count)
    {
        return e2e::WaitFor([&] { return tagServer.Connections() >= count; }) &&
               tagServer.Connections() == count;
    }

    e2e::TempDir dir;
    e2e::TagServer tagServer{dir};
    DocumentDefinition invoices = Invoices();
};

TEST_F(TagServerClientTest, EveryCommandCarriesItsFields)
{
    Connect();
    EXPECT_TRUE(TagServerConnected());
    EXPECT_EQ(RemoteAddRow(&invoices, kRow.data(), TagServerIndexRow), 0);
    EXPECT_EQ(RemoteUpdateRow(&invoices, kRow.data()), 0);
    EXPECT_EQ(RemoteUpdateDocumentFormat(), 0);
    EXPECT_EQ(RemoteDRAP("INVOICES", 7, 3), 0);
    EXPECT_EQ(RemoteCompressTable("INVOICES"), 0);
    EXPECT_EQ(tagServer.Commands(), (std::vector<std::string>{
                                        "8000 add document=INVOICES index=1 " + kRowText + " result=0",
                                        "8001 update document=INVOICES " + kRowText + " result=0",
                                        "8002 definitions result=0",
                                        "8004 delete document=INVOICES position=7 level=3 result=0",
                                        "8005 compress document=INVOICES result=0",
                                    }));
    EXPECT_EQ(tagServer.Connections(), 1);

    CloseTagServerConnection();
    EXPECT_FALSE(TagServerConnected());
    EXPECT_TRUE(e2e::WaitFor([&] { return tagServer.Log().find("disconnect") != std::string::npos; }));
}

TEST_F(TagServerClientTest, ResultsComeBackAsTheTagServerGaveThem)
{
    Connect({"--refuse", "8004=7", "--refuse", "8000=-5", "--refuse", "8002=3"});
    EXPECT_EQ(RemoteDRAP("INVOICES", 7, 3), 7);
    EXPECT_EQ(RemoteAddRow(&invoices, kRow.data(), TagServerKeepRow), -5);
    EXPECT_EQ(RemoteUpdateDocumentFormat(), -1);
    EXPECT_EQ(GetLastMessage(), "Update document format on tag server returned 3");
    EXPECT_EQ(RemoteCompressTable("INVOICES"), 0);
    EXPECT_EQ(tagServer.Connections(), 1);  // a refusal leaves the connection in step
}

TEST_F(TagServerClientTest, SettingsDecideWhetherAndWhereToConnect)
{
    ASSERT_TRUE(tagServer.Start());
    const std::string port = std::to_string(tagServer.Port());
    const struct {
        std::string host;
        std::string port;
        int result;  // sign of the result
        std::string message;
    } cases[] = {
        {"", port, 0, ""},
        {"127.0.0.1", "", 0, ""},
        {"127.0.0.1", "abc", -1, "ConnectToTagServer:Cannot use names"},
        {"127.0.0.1", "70000", -1, "ConnectToTagServer:Port '70000' is not a port number from 1 to 65535"},
        {"127.0.0.1", "0", -1, "ConnectToTagServer:Port '0' is not a port number from 1 to 65535"},
        {"127.0.0.1", port + "x", -1, "ConnectToTagServer:Port '" + port + "x' is not a port number from 1 to 65535"},
        {"localhost", port, 1, ""},
        {"127.0.0.1", port, 1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + ":" + c.port);
        ResetLogState();
        Configure(c.host, c.port);
        const int result = ConnectToTagServer();
        EXPECT_EQ((result > 0) - (result < 0), c.result);
        EXPECT_EQ(GetLastMessage(), c.message);
        EXPECT_EQ(TagServerConnected(), c.result != 0);
        if (c.result == 0) {
            EXPECT_EQ(RemoteCompressTable("INVOICES"), -1);
            EXPECT_EQ(GetLastMessage(), "RemoteCompressTable:Socket not setup");
        }
        CloseTagServerConnection();
    }
    EXPECT_TRUE(ConnectionsReach(2));
    EXPECT_TRUE(tagServer.Commands().empty());
}

TEST_F(TagServerClientTest, WithoutAConnectionNothingIsSent)
{
    ASSERT_TRUE(tagServer.Start());
    Configure(tagServer.Port());
    const struct {
        std::function<int()> command;
        const char* message;
    } cases[] = {
        {[&] { return RemoteAddRow(&invoices, kRow.data(), TagServerIndexRow); }, "RemoteAddRow:Socket not setup"},
        {[&] { return RemoteUpdateRow(&invoices, kRow.data()); }, "RemoteUpdateRow:Socket not setup"},
        {[&] { return RemoteDRAP("INVOICES", 7, 3); }, "RemoteDRAP:Socket not setup"},
        {[&] { return RemoteCompressTable("INVOICES"); }, "RemoteCompressTable:Socket not setup"},
    };
    for (const auto& c : cases) {
        ResetLogState();
        EXPECT_EQ(c.command(), -1);
        EXPECT_EQ(GetLastMessage(), c.message);
    }
    // Definitions written before the start connects have nobody to tell.
    EXPECT_EQ(RemoteUpdateDocumentFormat(), 0);
    // Missing arguments are refused before anything else.
    ResetLogState();
    EXPECT_EQ(RemoteAddRow(nullptr, kRow.data(), 0), -1);
    EXPECT_EQ(RemoteUpdateRow(&invoices, nullptr), -1);
    EXPECT_EQ(RemoteDRAP(nullptr, 7, 3), -1);
    EXPECT_EQ(RemoteCompressTable(nullptr), -1);
    EXPECT_EQ(GetLastMessage(), "");
    EXPECT_EQ(tagServer.Connections(), 0);
}

TEST_F(TagServerClientTest, TenRefusedConnectsFailTheConnect)
{
    Configure(e2e::FreeLoopbackPort());
    testing::internal::CaptureStderr();
    EXPECT_EQ(ConnectToTagServer(), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    size_t retries = 0;
    for (size_t at = 0; (at = log.find("Trying to connect to tag server again... (errno=111)", at)) != std::string::npos;
         ++at)
        ++retries;
    EXPECT_EQ(retries, 9u) << log;
    EXPECT_EQ(GetLastMessage(), "Unable to connect to tag server, socket error=111");
}

// A listener whose accept queue is full drops further connection attempts, so a connect
// to it waits: all ten connects share one time-out.
TEST_F(TagServerClientTest, AStalledConnectCostsAtMostTheTimeOut)
{
    UniqueFd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener.Get(), 0), 0);
    ASSERT_EQ(getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<UniqueFd> fillers;
    for (int i = 0; i < 2; ++i) {
        fillers.emplace_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        connect(fillers.back().Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // Of a listening socket the kernel tells how many connections its accept queue holds
    // and how many it may hold.
    ASSERT_TRUE(e2e::WaitFor([&] {
        tcp_info queue{};
        socklen_t size = sizeof queue;
        return getsockopt(listener.Get(), IPPROTO_TCP, TCP_INFO, &queue, &size) == 0 &&
               queue.tcpi_unacked > queue.tcpi_sacked;
    })) << "the accept queue filled";

    Configure(ntohs(address.sin_port));
    const auto start = Clock::now();
    EXPECT_EQ(ConnectToTagServer(), -1);
    EXPECT_LT(SecondsSince(start), kAtMostTheTimeOut);
    EXPECT_GE(SecondsSince(start), kTimeOut - 0.1);
    EXPECT_EQ(GetLastMessage(), "Unable to connect to tag server, socket error=110");
}

TEST_F(TagServerClientTest, ATagServerThatDropsEveryConnectionIsReconnectedOnce)
{
    Connect({"--drop-after-reply"});
    EXPECT_EQ(RemoteAddRow(&invoices, kRow.data(), TagServerIndexRow), 0);
    EXPECT_EQ(RemoteUpdateRow(&invoices, kRow.data()), 0);
    EXPECT_EQ(RemoteUpdateDocumentFormat(), 0);
    EXPECT_EQ(RemoteDRAP("INVOICES", 7, 3), 0);
    EXPECT_EQ(RemoteCompressTable("INVOICES"), 0);
    const std::vector<std::string> commands = tagServer.Commands();
    ASSERT_EQ(commands.size(), 5u) << tagServer.Log();
    EXPECT_TRUE(commands[0].starts_with("8000 add"));
    EXPECT_TRUE(commands[1].starts_with("8001 update"));
    EXPECT_TRUE(commands[2].starts_with("8002 definitions"));
    EXPECT_TRUE(commands[3].starts_with("8004 delete"));
    EXPECT_TRUE(commands[4].starts_with("8005 compress"));
    EXPECT_EQ(tagServer.Connections(), 5);
}

TEST_F(TagServerClientTest, ATagServerThatNeverAnswersIsGivenUpAfterThreeAttempts)
{
    Connect({"--hang-up", "8004", "--hang-up", "8002"});
    EXPECT_EQ(RemoteDRAP("INVOICES", 7, 3), -1);
    EXPECT_EQ(GetLastMessage(), "RemoteDRAP:Unable to delete row, socket error=104");
    const std::string hungUp = "8004 delete document=INVOICES position=7 level=3 hang-up";
    EXPECT_EQ(tagServer.Commands(), (std::vector<std::string>{hungUp, hungUp, hungUp}));
    EXPECT_TRUE(ConnectionsReach(4));  // reconnected after each attempt

    // The definitions notice follows the same rule.
    EXPECT_EQ(RemoteUpdateDocumentFormat(), -1);
    EXPECT_EQ(GetLastMessage(), "Unable to get results of update document format from tag server. Socket error=104");
    EXPECT_EQ(tagServer.Commands().size(), 6u);

    // The last reconnection serves the next command.
    EXPECT_EQ(RemoteCompressTable("INVOICES"), 0);
    EXPECT_EQ(tagServer.Connections(), 7);
}

TEST_F(TagServerClientTest, ATagServerThatGoesAwayFailsTheReconnect)
{
    Connect();
    tagServer.Stop();
    const struct {
        std::function<int()> command;
        std::string message;
    } cases[] = {
        {[&] { return RemoteAddRow(&invoices, kRow.data(), TagServerIndexRow); },
         "RemoteAddRow:Unable to reconnect to tag server, socket error=111"},
        {[&] { return RemoteUpdateRow(&invoices, kRow.data()); },
         "RemoteUpdateRow:Unable to reconnect to tag server, socket error=111"},
        {[&] { return RemoteDRAP("INVOICES", 7, 3); }, "RemoteDRAP:Unable to reconnect to tag server, socket error=111"},
        {[&] { return RemoteCompressTable("INVOICES"); },
         "RemoteCompressTable:Unable to reconnect to tag server, socket error=111"},
        {[&] { return RemoteUpdateDocumentFormat(); },
         "Unable to reconnect to tag server to update document format structure. Socket error=111"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.command(), -1);
        EXPECT_EQ(GetLastMessage(), c.message);
        // Still set up: the next command tries again.
        EXPECT_TRUE(TagServerConnected());
    }

    // Back again: the next command reaches it.
    ASSERT_TRUE(tagServer.Start());
    Configure(tagServer.Port());
    EXPECT_EQ(RemoteCompressTable("INVOICES"), 0);
}

TEST_F(TagServerClientTest, AStalledTagServerCostsAtMostTheTimeOut)
{
    Connect({"--stall", "8001:1"});
    const auto start = Clock::now();
    EXPECT_EQ(RemoteUpdateRow(&invoices, kRow.data()), -1);
    EXPECT_LT(SecondsSince(start), kAtMostTheTimeOut);
    EXPECT_EQ(GetLastMessage(), "RemoteUpdateRow:Unable to update row, socket error=110");

    // The stalled connection is not used again: the next command connects afresh.
    EXPECT_EQ(RemoteUpdateRow(&invoices, kRow.data()), 0);
    EXPECT_EQ(tagServer.Commands(), (std::vector<std::string>{
                                        "8001 stall",
                                        "8001 update document=INVOICES " + kRowText + " result=0",
                                    }));
    EXPECT_EQ(tagServer.Connections(), 2);
}

TEST_F(TagServerClientTest, ACommandCutShortClosesTheConnectionBeforeTheNext)
{
    Connect({"--stall", "8000:1"});
    // A row far larger than the socket buffers: its send stops half-way when the tag
    // server stops reading.
    DocumentDefinition large = invoices;
    large.rowSize = 32 << 20;
    const std::vector<uint8_t> largeRow(static_cast<size_t>(large.rowSize), 0x5A);
    EXPECT_EQ(RemoteAddRow(&large, largeRow.data(), TagServerIndexRow), -1);
    EXPECT_EQ(GetLastMessage(), "RemoteAddRow:Error sending row, socket error=110");
    EXPECT_EQ(tagServer.Connections(), 1);  // no second attempt
    // The connection went with the failure.
    EXPECT_TRUE(e2e::WaitFor([&] { return tagServer.Log().find("disconnect") != std::string::npos; }));

    EXPECT_EQ(RemoteAddRow(&invoices, kRow.data(), TagServerIndexRow), 0);
    EXPECT_EQ(tagServer.Commands(), (std::vector<std::string>{
                                        "8000 stall",
                                        "8000 add document=INVOICES index=1 " + kRowText + " result=0",
                                    }));
    EXPECT_EQ(tagServer.Connections(), 2);
}

// A peer scripted in the test: the first connection gets `firstReply` after the first
// command and is then closed; every later connection answers each command with 42.
class ScriptedPeer {
public:
    ScriptedPeer(size_t commandSize, std::string firstReply)
        : commandSize_(commandSize), firstReply_(std::move(firstReply))
    {
        listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_.Get(), 4);
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedPeer()
    {
        shutdown(listener_.Get(), SHUT_RDWR);
        thread_.join();
    }
    uint16_t Port() const { return port_; }
    int Connections() const { return connections_; }

private:
    void Serve()
    {
        for (;;) {
            UniqueFd c(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!c.Valid())
                return;
            const bool first = connections_++ == 0;
            std::vector<uint8_t> command(commandSize_);
            while (RecvAll(c.Get(), command.data(), command.size(), 0) == static_cast<ssize_t>(command.size())) {
                if (first) {
                    SendAll(c.Get(), firstReply_.data(), firstReply_.size(), 0);
                    break;
                }
                uint8_t word[4];
                PutU32LE(word, 42);
                SendAll(c.Get(), word, sizeof word, 0);
            }
        }
    }

    size_t commandSize_;
    std::string firstReply_;
    UniqueFd listener_;
    uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

TEST_F(TagServerClientTest, AHostileReplyNeverPutsTheNextCommandOutOfStep)
{
    const size_t compressSize = 4 + 4 + sizeof "INVOICES";
    const std::string zero("\0\0\0\0", 4), ninetyNine("\x63\0\0\0", 4);
    const struct {
        const char* name;
        std::string reply;
        int first;  // what the first command returns
    } cases[] = {
        // Two answers to one command, sent as one: the second is there as soon as the first
        // is, and must not answer the next command.
        {"answered twice", zero + ninetyNine, 0},
        // Half an answer and a hang-up: the command is tried again on a new connection.
        {"half an answer", std::string("\x01\x02", 2), 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(compressSize, c.reply);
        Configure(peer.Port());
        ASSERT_GT(ConnectToTagServer(), 0);
        EXPECT_EQ(RemoteCompressTable("INVOICES"), c.first);
        EXPECT_EQ(RemoteCompressTable("INVOICES"), 42);
        EXPECT_EQ(peer.Connections(), 2);
        CloseTagServerConnection();
    }
}

// Every definitions write tells a connected tag server, with the same retry rule as the
// other commands, and a refusal fails the write while the new file stays.
TEST_F(TagServerClientTest, DefinitionsWritesTellTheTagServer)
{
    const std::string home = dir.Path() + "/";
    SetArchiveHomeDir(home);
    DocumentList list;
    list.present = true;
    list.documents.push_back(Invoices());
    list.extensions.push_back(MakeExtension(list.documents.back()));
    InstallDocumentList(std::move(list));
    RegisterTagServerClient();

    Connect({"--drop-after-reply", "--refuse", "8002=9"});
    EXPECT_EQ(WriteDocumentFormatsToDisk(home), kDefinitionsWrittenFollowerFailed);
    EXPECT_EQ(GetLastMessage(), "Update document format on tag server returned 9");
    EXPECT_TRUE(FileExists(home + "_TABLES.DAT"));
    tagServer.Stop();

    Connect({"--drop-after-reply"});
    EXPECT_EQ(RemoteCompressTable("INVOICES"), 0);
    EXPECT_EQ(WriteDocumentFormatsToDisk(home), 0);  // told after the reconnect
    EXPECT_EQ(tagServer.Commands().back(), "8002 definitions result=0");

    ResetDocumentList();
    SetArchiveHomeDir("");
}

}  // namespace

// Requests that wait for their clients wait aside, through the real binary: a hundred
// uploads that stop after their go-ahead, a hundred that drip a byte a second, and a slow
// reader each of a large row fetch and of a large BLOB, all from addresses of their own,
// while another client's handshakes and deposits are answered; two requests on the same
// document, one waiting in the middle, both end as they should; requests of every series
// stopped half-way and outside programs that run on hold nobody up either; and a request
// that stalls gives way when every stack is taken.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "blobs/blobclient.h"
#include "builtin_documents_ini.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/search_criteria.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "hive_home.h"
#include "letters_ini.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/search_requests.h"

namespace {

using e2e::Headers;
using e2e::RecvExactly;
using e2e::SendAll;
using e2e::StillOpen;
using e2e::Words;
using Clock = std::chrono::steady_clock;

// LETTERS, and MEMOS, a full-text document.
const std::string kLettersTablesIni = std::string("[TABLES]\nNumTables=5\n") + kBuiltInDocumentsIni + LettersTableIni(4) + R"(
[TABLE5]
Name="MEMOS"
alDocNo=4
NumFields=2
Field1Name="TITLE"
Field1Type="String"
Field1Size=22
Field1MaxLen=20
Field2Name="FTS"
Field2Type="BLOB"
Field2Size=4
)";

constexpr int kLetters = 2000;
constexpr size_t kBLOBSize = 8 << 20;

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A connection from the address whose receive buffer is small (set before it connects,
// so the window it offers stays small), so that a reply it does not read waits in the
// server.
int SlowReaderFrom(const std::string& from, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    const int small = 16384;
    timeval wait{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

class WaitingAside : public e2e::ServerTest {
protected:
    // The requests that wait are held until their time runs out, which is far beyond any
    // of these tests however slow the machine: what is still open is what the server kept.
    WaitingAside() { server.Setting("CLIENTTIMEOUT", "600"); }
    ~WaitingAside() override
    {
        for (int fd : held) close(fd);
        if (rowStoreOpen) {
            OracleFreeHandles();
            ResetDocumentList();
        }
    }

    void StartLetters()
    {
        std::filesystem::create_directories(server.Home());
        e2e::WriteFile(server.Home() + "/tables.ini", kLettersTablesIni);
        ASSERT_TRUE(StartAll()) << server.ErrorOutput();
        admin = e2e::ReadyNewHome(server.Port());
        ASSERT_NE(admin, 0u);
    }

    // The home's definitions and row store, opened in this process beside the server.
    const DocumentDefinition& Letters()
    {
        if (!rowStoreOpen) {
            SetArchiveHomeDir(server.Home() + "/");
            EXPECT_EQ(ReadDocumentFormatsFromDisk(), 0);
            EXPECT_EQ(OracleInitHandles("corvane", "corvane", ""), 0);
            RegisterRowStoreHooks();
            rowStoreOpen = true;
        }
        return *FindDocument("LETTERS");
    }

    // count rows, NUMBER 0 to count-1 and a long BODY each.
    void AddLetters(int count)
    {
        const DocumentDefinition& d = Letters();
        std::vector<uint8_t> rows(static_cast<size_t>(d.rowSize) * count, 0);
        for (int n = 0; n < count; ++n) {
            uint8_t* row = rows.data() + static_cast<size_t>(d.rowSize) * n;
            PutU32LE(row + d.fields[0].offset, static_cast<uint32_t>(n));
            std::string body(3990, static_cast<char>('a' + n % 26));
            body.copy(reinterpret_cast<char*>(row + d.fields[1].offset), body.size());
        }
        ASSERT_EQ(AddRowsToRowStore(&d, rows.data(), static_cast<size_t>(count)), 0);
    }

    // A search over every letter; its handle.
    int32_t SearchAll()
    {
        SearchReply reply;
        std::unique_ptr<ZorbConnection> connection = e2e::ConnectAs(server.Port(), admin);
        SearchCondition condition{0, SearchGreaterEqual, std::vector<uint8_t>(4)};
        EXPECT_TRUE(connection && ClientCreateSearch(*connection, 3002, "LETTERS",
                                                     EncodeSearchCriteria(Letters(), {condition}),
                                                     Letters().rowSize, reply) == 0);
        return reply.Value();
    }

    // A deposit of one letter through the client library; true when it was added.
    bool Deposit(int number)
    {
        ClientArchiveReply answer;
        std::unique_ptr<ZorbConnection> connection = e2e::ConnectAs(server.Port(), admin);
        const std::string tags = "LETTERS\nNUMBER:" + std::to_string(number) + "\nBODY:deposited\n";
        return connection && ClientAddDocument(*connection, "", tags, 0, answer) == 0 &&
               answer.first.MessageID == 2 && answer.reply.MessageID == 2;
    }

    // An upload of 100 MB (4000) from the address that has had its go-ahead and has
    // announced its size: the socket, or -1.
    int UploadAfterGoAhead(const std::string& from)
    {
        const int fd = e2e::ConnectFrom(from, server.Port());
        if (fd < 0) return -1;
        held.push_back(fd);
        if (!SendAll(fd, e2e::RequestBytes(admin, 4000, 5, std::string("name", 5) + Words({0}))) ||
            RecvExactly(fd, 16) != Words({2, 1, 2, 1}) || !SendAll(fd, Words({0, 2, 100 << 20})))
            return -1;
        return fd;
    }

    long long Rows(const std::string& where)
    {
        return e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_LETTERS WHERE " + where);
    }

    uint32_t admin = 0;
    bool rowStoreOpen = false;
    std::vector<int> held;
};

TEST_F(WaitingAside, StalledDrippingAndSlowReadingClientsHoldNobodyUp)
{
    StartLetters();
    AddLetters(kLetters);
    const int32_t search = SearchAll();
    ASSERT_GT(search, 0);
    const std::string blob = e2e::BLOBBytes(kBLOBSize, 7);
    e2e::WriteFile(dir.File("big.bin"), blob);
    BLOBClientReply stored;
    ASSERT_EQ(ClientPutBLOB(*e2e::ConnectAs(server.Port(), admin), dir.File("big.bin"), 2, 0, stored), 0);
    ASSERT_TRUE(stored.Succeeded());

    // A hundred uploads stop after their go-ahead, a hundred drip, each from its own
    // address.
    std::vector<int> stalled, drippers;
    for (int i = 1; i <= 100; ++i) {
        stalled.push_back(UploadAfterGoAhead("127.0.1." + std::to_string(i)));
        drippers.push_back(UploadAfterGoAhead("127.0.2." + std::to_string(i)));
        ASSERT_GE(stalled.back(), 0);
        ASSERT_GE(drippers.back(), 0);
    }
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        while (!stop) {
            for (int fd : drippers) send(fd, "d", 1, MSG_NOSIGNAL);
            for (int i = 0; i < 10 && !stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    // Two readers take nothing of a fetch of 8 MB of rows and of an 8 MB BLOB.
    const int fetchReader = SlowReaderFrom("127.0.3.1", server.Port());
    const int blobReader = SlowReaderFrom("127.0.3.2", server.Port());
    ASSERT_GE(fetchReader, 0);
    ASSERT_GE(blobReader, 0);
    ASSERT_TRUE(SendAll(fetchReader, e2e::RequestBytes(admin, 3005, static_cast<uint32_t>(search), Words({0, kLetters - 1}))));
    ASSERT_TRUE(SendAll(blobReader, e2e::RequestBytes(admin, 4001, 4, Words({stored.Value()}))));

    // Meanwhile another client's handshakes and deposits are answered, each long before
    // any of the others' time runs out.
    const Clock::time_point began = Clock::now();
    double slowest = 0;
    for (int i = 0; i < 5; ++i) {
        const Clock::time_point asked = Clock::now();
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.9", server.Port(), e2e::RequestBytes(0, 1, 0)), (Headers{{290, 0}}));
        EXPECT_TRUE(Deposit(100000 + i));
        slowest = std::max(slowest, SecondsSince(asked));
    }
    EXPECT_LT(slowest, 10.0) << "a handshake and a deposit";
    EXPECT_LT(SecondsSince(began), 30.0);
    EXPECT_EQ(Rows("NUMBER >= 100000"), 5);
    // ... while every one of the others is still there.
    for (int fd : stalled) EXPECT_TRUE(StillOpen(fd));
    stop = true;
    drip.join();
    for (int fd : drippers) EXPECT_TRUE(StillOpen(fd));

    // The readers get their replies whole.
    const std::string rows = RecvExactly(fetchReader, 16 + static_cast<size_t>(kLetters) * Letters().rowSize);
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.substr(0, 16), Words({2, 1, 2, kLetters * Letters().rowSize}));
    EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(rows.data()) + 16 + Letters().fields[0].offset), 0u);
    const std::string got = RecvExactly(blobReader, 16 + kBLOBSize);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.substr(0, 16), Words({2, 1, 2, static_cast<int64_t>(kBLOBSize)}));
    EXPECT_TRUE(got.substr(16) == blob) << "the BLOB's bytes";
    close(fetchReader);
    close(blobReader);
    EXPECT_EQ(server.Stop(), 0);
}

// One request waits in the middle of its upload while another changes the same document,
// one waits for its reader while another deletes the search it reads, and a word waits
// to arrive for a document that another deletes meanwhile: each ends as it would alone.
TEST_F(WaitingAside, RequestsOnTheSameDocumentInterleaveAndBothEnd)
{
    StartLetters();
    AddLetters(300);
    // A deposit whose tags stop half-way.
    const std::string tags = "LETTERS\nNUMBER:7001\nBODY:" + std::string(3000, 'w') + "\n";
    const int upload = e2e::ConnectFrom("127.0.0.5", server.Port());
    ASSERT_GE(upload, 0);
    held.push_back(upload);
    ASSERT_TRUE(SendAll(upload, e2e::RequestBytes(admin, 3006, 0, Words({0}))));
    ASSERT_EQ(RecvExactly(upload, 16), Words({2, 1, 2, 1}));
    ASSERT_TRUE(SendAll(upload, Words({0, static_cast<int64_t>(tags.size())}) + tags.substr(0, tags.size() / 2)));
    // A fetch of every row, not read yet.
    const int32_t search = SearchAll();
    const int reader = SlowReaderFrom("127.0.0.6", server.Port());
    ASSERT_GE(reader, 0);
    held.push_back(reader);
    ASSERT_TRUE(SendAll(reader, e2e::RequestBytes(admin, 3005, static_cast<uint32_t>(search), Words({0, 299}))));
    // A word for MEMOS, not sent yet.
    const int word = e2e::ConnectFrom("127.0.0.8", server.Port());
    ASSERT_GE(word, 0);
    held.push_back(word);
    ASSERT_TRUE(SendAll(word, e2e::RequestBytes(admin, 3075, 0, Words({1, 6}) + std::string("MEMOS", 6))));
    ASSERT_EQ(RecvExactly(word, 8), Words({2, 1}));

    // Meanwhile: a row into the same document, a new display name for it, the search
    // deleted, and MEMOS deleted (the archive locked for it).
    EXPECT_TRUE(Deposit(7002));
    const std::string name = "Letters";
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.7", server.Port(),
                                e2e::RequestBytes(admin, 3024, 8, std::string("LETTERS", 8) +
                                                                      Words({static_cast<int64_t>(name.size() + 1)}) +
                                                                      name + std::string(1, '\0'))),
              (Headers{{2, 1}, {2, 0}}));
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.7", server.Port(), e2e::RequestBytes(admin, 3003, static_cast<uint32_t>(search))),
              (Headers{{2, 1}, {2, 0}}));
    for (const auto& [id, length, payload] : {std::tuple{3027u, 0u, std::string()},
                                              std::tuple{3023u, 6u, std::string("MEMOS", 6)},
                                              std::tuple{3028u, 0u, std::string()}})
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.7", server.Port(), e2e::RequestBytes(admin, id, length, payload)),
                  (Headers{{2, 1}, {2, 0}}))
            << id;

    // The upload ends and its row is there beside the other.
    ASSERT_TRUE(SendAll(upload, tags.substr(tags.size() / 2)));
    EXPECT_EQ(RecvExactly(upload, 8), Words({2, 0}));
    EXPECT_EQ(Rows("NUMBER IN (7001, 7002)"), 2);
    // The reader gets every row the search had.
    const std::string rows = RecvExactly(reader, 16 + 300 * static_cast<size_t>(Letters().rowSize));
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows.substr(0, 16), Words({2, 1, 2, 300 * Letters().rowSize}));
    const uint8_t* last = reinterpret_cast<const uint8_t*>(rows.data()) + 16 + 299 * static_cast<size_t>(Letters().rowSize);
    EXPECT_EQ(GetU32LE(last + Letters().fields[0].offset), 299u);
    // The word arrives for a document that is gone, and is answered so.
    ASSERT_TRUE(SendAll(word, Words({5}) + std::string("word", 5)));
    const std::string gone = "IPAddFTSWord:Can't find document MEMOS";
    EXPECT_EQ(RecvExactly(word, 8 + gone.size() + 1), Words({4, static_cast<int64_t>(gone.size() + 1)}) + gone + '\0');
    EXPECT_EQ(server.Stop(), 0);
}

// A blocking outside program: a script that waits until the release file is there (at
// most ten minutes, far beyond the test) and then fails.
void WriteBlockingProgram(const std::string& path, const std::string& release)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    e2e::WriteFile(path, "#!/bin/sh\nfor i in $(seq 12000); do [ -e '" + release + "' ] && exit 1; sleep 0.05; done\nexit 1\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// Requests of every series that stop after their go-ahead or half-way through what they
// send, each from an address of its own, and a page conversion and a fax whose outside
// programs do not end: meanwhile another client's handshakes and deposits are answered,
// and none of them is dropped for holding the others up.
TEST_F(WaitingAside, RequestsStoppedMidWayAndOutsideProgramsThatRunOnHoldNobodyUp)
{
    const std::string release = dir.File("release");
    WriteBlockingProgram(dir.File("viewer/bin/corvane-viewer"), release);
    WriteBlockingProgram(dir.File("fax"), release);
    server.Setting("SVIEWDIR", dir.File("viewer"));
    server.Setting("FAXCMD", dir.File("fax"));
    StartLetters();
    e2e::WriteFile(dir.File("note.txt"), "a note\n");
    BLOBClientReply stored;
    ASSERT_EQ(ClientPutBLOB(*e2e::ConnectAs(server.Port(), admin), dir.File("note.txt"), 3, 0, stored), 0);
    ASSERT_TRUE(stored.Succeeded());
    const int64_t blob = stored.Value();
    const std::string name(1000, 'n');

    struct Stop {
        const char* what;
        std::string request;   // what the client sends first
        size_t answered;       // the headers {2, 1} it then reads (8 or 16 bytes)
        std::string after{};   // and what it sends then, before it stops
    };
    const std::string letters("LETTERS", 8);
    const std::string memos("MEMOS", 6);
    const std::vector<Stop> stops = {
        {"3026 before its definition", e2e::RequestBytes(admin, 3026, 1), 16},
        {"3032 half-way through its link",
         e2e::RequestBytes(admin, 3032, 2, std::string("A", 2) + Words({1, 2}) + std::string("B", 2)), 8},
        {"3038 before its row", e2e::RequestBytes(admin, 3038, 8, letters), 8},
        {"3090 before its extended notes",
         e2e::RequestBytes(admin, 3090, 8, letters + Words({0, 0, 2}) + std::string("n", 2)), 8},
        {"3075 before its word", e2e::RequestBytes(admin, 3075, 0, Words({0, 6}) + memos), 8},
        {"3076 half-way through its word", e2e::RequestBytes(admin, 3076, 0, Words({0, 6}) + memos + Words({6}) + "wo"),
         8},
        {"3093 before its numbers", e2e::RequestBytes(admin, 3093, 8, letters + Words({2}) + std::string("p", 2)), 8},
        {"3094 half-way through its conditions",
         e2e::RequestBytes(admin, 3094, 8, letters + Words({100000}) + std::string(65600, 'c')), 8},
        {"3098 before its password",
         e2e::RequestBytes(admin, 3098, 2, std::string("t", 2) + Words({2}) + std::string("u", 2)), 8},
        {"3099 before its password",
         e2e::RequestBytes(admin, 3099, 1, Words({2}) + std::string("t", 2) + Words({2}) + std::string("u", 2)), 8},
        {"4004 before its texts", e2e::RequestBytes(admin, 4004, 4, Words({blob})), 16},
        {"4005 before its texts", e2e::RequestBytes(admin, 4005, 4, Words({blob})), 16},
        {"4009 before its entry", e2e::RequestBytes(admin, 4009, 4, Words({blob})), 16},
        {"4010 before its entry", e2e::RequestBytes(admin, 4010, 4, Words({blob})), 16},
        {"4013 half-way through its texts", e2e::RequestBytes(admin, 4013, 4, Words({blob})), 16, Words({5}) + "Ann"},
        {"4016 before its handles", e2e::RequestBytes(admin, 4016, 0, Words({1})), 8},
        {"4017 half-way through its handles", e2e::RequestBytes(admin, 4017, 0, Words({2, blob})), 8},
        {"4018 before its extension", e2e::RequestBytes(admin, 4018, 2, Words({5}) + std::string("a/b\0", 5)), 8},
        {"4022 before its extension", e2e::RequestBytes(admin, 4022, 2, Words({1, 5}) + std::string("a/b\0", 5)), 8},
        {"5000 before its type", e2e::RequestBytes(admin, 5000, 4, Words({blob})), 16},
        {"5001 before its page", e2e::RequestBytes(admin, 5001, 4, Words({blob})), 16},
        {"7010 half-way through its value",
         e2e::RequestBytes(admin, 7010, static_cast<uint32_t>(name.size()),
                           name + Words({1, 65536}) + std::string(64600, 'v')),
         8},
    };
    std::vector<int> stopped;
    int address = 1;
    for (const Stop& stop : stops) {
        const int fd = e2e::ConnectFrom("127.0.5." + std::to_string(address++), server.Port());
        ASSERT_GE(fd, 0) << stop.what;
        held.push_back(fd);
        ASSERT_TRUE(SendAll(fd, stop.request)) << stop.what;
        ASSERT_EQ(RecvExactly(fd, stop.answered), Words({2, 1, 2, 1}).substr(0, stop.answered)) << stop.what;
        if (!stop.after.empty()) {
            ASSERT_TRUE(SendAll(fd, stop.after)) << stop.what;
        }
        stopped.push_back(fd);
    }
    // A page conversion and a fax whose programs run on.
    const int pages = e2e::ConnectFrom("127.0.6.1", server.Port());
    ASSERT_GE(pages, 0);
    held.push_back(pages);
    ASSERT_TRUE(SendAll(pages, e2e::RequestBytes(admin, 5000, 4, Words({blob}))));
    ASSERT_EQ(RecvExactly(pages, 16), Words({2, 1, 2, 1}));
    ASSERT_TRUE(SendAll(pages, Words({5, 0})));
    const int fax = e2e::ConnectFrom("127.0.6.2", server.Port());
    ASSERT_GE(fax, 0);
    held.push_back(fax);
    ASSERT_TRUE(SendAll(fax, e2e::RequestBytes(admin, 4004, 4, Words({blob}))));
    ASSERT_EQ(RecvExactly(fax, 16), Words({2, 1, 2, 1}));
    ASSERT_TRUE(SendAll(fax, Words({4}) + "Ann" + std::string(1, '\0') + Words({4}) + "123" + std::string(1, '\0') +
                                 Words({4}) + "Hi!" + std::string(1, '\0')));
    ASSERT_TRUE(e2e::WaitFor([&] { return server.ErrorOutput().find("cmd=") != std::string::npos; }));

    const Clock::time_point began = Clock::now();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.9", server.Port(), e2e::RequestBytes(0, 1, 0)), (Headers{{290, 0}}));
        EXPECT_TRUE(Deposit(200000 + i));
    }
    EXPECT_LT(SecondsSince(began), 30.0);
    EXPECT_EQ(Rows("NUMBER >= 200000"), 3);
    for (size_t i = 0; i < stopped.size(); ++i) EXPECT_TRUE(StillOpen(stopped[i])) << stops[i].what;
    EXPECT_TRUE(StillOpen(pages)) << server.ErrorOutput();
    EXPECT_EQ(server.ErrorOutput().find("Dropped the request"), std::string::npos) << server.ErrorOutput();

    // Released, the conversion answers as a failed viewer makes it answer.
    e2e::WriteFile(release, "");
    const std::string answer = RecvExactly(pages, 8);
    ASSERT_EQ(answer.size(), 8u);
    EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(answer.data())), 2u);
    EXPECT_LT(static_cast<int32_t>(GetU32LE(reinterpret_cast<const uint8_t*>(answer.data()) + 4)), 0);
    EXPECT_EQ(server.Stop(), 0);
}

// The uncompressing tool, as one that does not end until the release file is there (at
// most ten minutes, far beyond the test): it leaves the started file when it begins, and
// then gives back the bytes it was given.
void WriteBlockingUncompress(const std::string& path, const std::string& started, const std::string& release)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    e2e::WriteFile(path, "#!/bin/sh\ntouch '" + started + "'\nfor i in $(seq 12000); do [ -e '" + release +
                             "' ] && break; sleep 0.05; done\nmv \"$2\" \"${2%.Z}\"\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// What a request holds while it waits aside is claimed: a container expansion whose
// uncompressing tool runs on, and a hive's BLOB list expanding its container while its
// client has gone, hold nobody up; another expansion and another hive request wait aside
// until they are done and then answer as they would have after them, and the container is
// expanded once.
TEST_F(WaitingAside, WhatAWaitingRequestHoldsIsClaimedUntilItEnds)
{
    const std::string started = dir.File("started"), release = dir.File("release");
    WriteBlockingUncompress(dir.File("tools/uncompress"), started, release);
    const char* path = std::getenv("PATH");
    server.Environment("PATH", dir.File("tools") + ":" + (path != nullptr ? path : "/usr/bin:/bin"));
    e2e::StartHiveHome(login, server, admin);
    ASSERT_FALSE(HasFatalFailure());
    e2e::DepositHiveGroup(server.Port(), admin, 1);
    ASSERT_FALSE(HasFatalFailure());
    // The container of the group's two BLOBs is kept compressed from now on.
    const std::string home = server.Home() + "/";
    ASSERT_EQ(e2e::QueryHome(home, "UPDATE QQQ__BLOBS SET compression = 1 WHERE BLOBType >= 2147483648"), 0);
    const long long container = e2e::QueryHome(home, "SELECT BLOBHandle FROM QQQ__BLOBS WHERE BLOBType >= 2147483648");
    ASSERT_GT(container, 0);
    auto connect = [&](const std::string& from, const std::string& request) {
        const int fd = e2e::ConnectFrom(from, server.Port());
        if (fd >= 0) held.push_back(fd);
        return fd >= 0 && SendAll(fd, request) ? fd : -1;
    };
    auto answeredMeanwhile = [&] {
        const Clock::time_point asked = Clock::now();
        return e2e::ExchangeFrom("127.0.0.9", server.Port(), e2e::RequestBytes(0, 1, 0)) == Headers{{290, 0}} &&
               SecondsSince(asked) < 10;
    };
    const std::string expand = e2e::RequestBytes(admin, 4023, 0, Words({10, 0}));

    // An expansion waits for its tool; a second waits for the first.
    const int first = connect("127.0.7.1", expand);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(started); }));
    EXPECT_TRUE(answeredMeanwhile());
    const int second = connect("127.0.7.2", expand);
    ASSERT_GE(second, 0);
    EXPECT_TRUE(answeredMeanwhile());
    EXPECT_TRUE(StillOpen(first));
    EXPECT_TRUE(StillOpen(second));
    e2e::WriteFile(release, "");
    EXPECT_EQ(RecvExactly(first, 20), Words({2, 1, 2, 1, container}));
    EXPECT_EQ(RecvExactly(second, 20), Words({2, 1, 2, 0, 0})) << "nothing was left to expand";
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ__BC"), 2) << "the container's two entries, once";

    // The hive's list expands the container again, and its client goes away meanwhile: a
    // clearing of the hive and an expansion wait until it is done.
    std::filesystem::remove(started);
    std::filesystem::remove(release);
    ASSERT_EQ(e2e::QueryHome(home, "DELETE FROM QQQ__BC"), 0);
    const std::string invoices("INVOICES", 9);
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.9", server.Port(),
                                e2e::RequestBytes(admin, 3094, 9, invoices + Words({16, 0, 0, 10, -1}))),
              (Headers{{2, 1}, {2, 3}}));
    const int list = connect("127.0.7.3", e2e::RequestBytes(admin, 3097, 9, invoices));
    ASSERT_GE(list, 0);
    ASSERT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(started); }));
    held.erase(std::find(held.begin(), held.end(), list));
    close(list);
    const int clear = connect("127.0.7.4", e2e::RequestBytes(admin, 3095, 0));
    const int again = connect("127.0.7.5", expand);
    ASSERT_GE(clear, 0);
    ASSERT_GE(again, 0);
    EXPECT_TRUE(answeredMeanwhile());
    EXPECT_TRUE(StillOpen(clear));
    EXPECT_TRUE(StillOpen(again));
    e2e::WriteFile(release, "");
    EXPECT_EQ(RecvExactly(clear, 16), Words({2, 1, 2, 0}));
    EXPECT_EQ(RecvExactly(again, 20), Words({2, 1, 2, 0, 0}));
    EXPECT_EQ(e2e::QueryHome(home, "SELECT COUNT(*) FROM QQQ__BC"), 2);
    EXPECT_EQ(server.Output().find("Dropped the request"), std::string::npos) << server.Output();
    EXPECT_EQ(server.Stop(), 0);
}

// With every stack taken by uploads that stopped, the next request is served once one of
// them, a second without a byte, gives way.
TEST_F(WaitingAside, AStalledRequestGivesWayWhenEveryStackIsTaken)
{
    server.Setting("REQUESTSINFLIGHT", "2");
    StartLetters();
    const int first = UploadAfterGoAhead("127.0.4.1");
    const int second = UploadAfterGoAhead("127.0.4.2");
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    const Clock::time_point asked = Clock::now();
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.9", server.Port(), e2e::RequestBytes(0, 1, 0)), (Headers{{290, 0}}));
    EXPECT_LT(SecondsSince(asked), 10.0);
    EXPECT_TRUE(e2e::WaitFor([&] {
        return server.Output().find("it moved no byte for a second while other clients waited") != std::string::npos;
    }));
    EXPECT_FALSE(StillOpen(first) && StillOpen(second)) << "one gave way";
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

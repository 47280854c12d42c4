// What a killed server leaves behind, through the real binary: a deposit of many rows
// killed midway keeps the rows it stored before, each whole and once; the partial files of
// uploads in the BLOB cache go at the next start, but not while another server of the home
// may be writing them; a half-written upload into the import/export directory goes at the
// next start, never listed or imported.
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "invoices_home.h"
#include "tools/corvane-client/deposit_requests.h"

namespace {

namespace fs = std::filesystem;
using e2e::Words;

class CrashLeftovers : public e2e::InvoicesServerTest {
protected:
    long long Query(const std::string& sql) { return e2e::QueryHome(server.Home(), sql); }

    // Kills the server with SIGKILL and starts it again on the same home.
    void KillAndRestart()
    {
        EXPECT_EQ(server.Stop(SIGKILL), 128 + SIGKILL);
        ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
        LogOnAgain();
    }
};

// Rows 1..n of INVOICES as one tag list: NUMBER i, CUSTOMER "Customer i", AMOUNT i.50.
std::string InvoiceTags(int first, int count)
{
    std::string tags;
    for (int i = first; i < first + count; ++i)
        tags += "INVOICES\nNUMBER:" + std::to_string(i) + "\nCUSTOMER:Customer " + std::to_string(i) +
                "\nAMOUNT:" + std::to_string(i) + ".50\n";
    return tags;
}

// A deposit of many rows killed midway keeps the rows before the kill, in order, each
// whole and none twice; the server takes deposits again once restarted.
TEST_F(CrashLeftovers, ADepositKilledMidwayKeepsWholeRowsOnce)
{
    StartSetUp();
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round));
        const long long before = Query("SELECT COUNT(*) FROM QQQ_INVOICES");
        const std::string tags = InvoiceTags(static_cast<int>(before) + 1, 20000);
        std::unique_ptr<ZorbConnection> connection = Connect();
        ASSERT_TRUE(connection);
        std::thread deposit([&] {
            ClientArchiveReply answer;
            ClientAddDocument(*connection, "", tags, 0, answer);
        });
        ASSERT_TRUE(e2e::WaitFor([&] { return Query("SELECT COUNT(*) FROM QQQ_INVOICES") >= before + 10; }));
        KillAndRestart();
        deposit.join();
        const long long kept = Query("SELECT COUNT(*) FROM QQQ_INVOICES");
        EXPECT_GE(kept, before + 10);
        EXPECT_LT(kept, before + 20000) << "killed midway";
        EXPECT_EQ(Query("SELECT COUNT(DISTINCT NUMBER) FROM QQQ_INVOICES"), kept) << "no row twice";
        EXPECT_EQ(Query("SELECT MIN(NUMBER) FROM QQQ_INVOICES"), 1);
        EXPECT_EQ(Query("SELECT MAX(NUMBER) FROM QQQ_INVOICES"), kept) << "the rows before the kill, in order";
        EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ_INVOICES WHERE CUSTOMER IS NOT 'Customer ' || NUMBER "
                        "OR AMOUNT IS NOT NUMBER * 100 + 50"),
                  0)
            << "every row whole";
    }
    ClientArchiveReply answer;
    ASSERT_EQ(ClientAddDocument(*Connect(), "", InvoiceTags(900000, 1), 0, answer), 0);
    EXPECT_EQ(answer.reply, (ZorbMsgHeader{2, 0}));
    EXPECT_EQ(server.Stop(), 0);
}

constexpr uintmax_t kSentBeforeTheKill = 2 << 20;

// The partial upload files in the home's BLOB cache; with whole, only those that hold
// all that was sent of their upload.
std::vector<std::string> PartialFiles(const std::string& home, bool whole = false)
{
    std::vector<std::string> files;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(home + "/cache", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("CVN", 0) != 0 || !entry.is_regular_file()) continue;
        if (!whole || entry.file_size(error) == kSentBeforeTheKill) files.push_back(name);
    }
    return files;
}

// An upload of 8 MiB of which 2 MiB have been sent, held open; -1 when it cannot connect.
int StartUpload(uint16_t port, uint32_t logonId)
{
    const int fd = e2e::ConnectFrom("127.0.0.1", port);
    if (fd < 0) return -1;
    const std::string request = e2e::RequestBytes(logonId, 4000, 6, std::string("a.bin") + '\0') +
                                Words({0, 0, 1, 8 << 20}) + std::string(kSentBeforeTheKill, 'u');
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// The partial files of a killed server go at its next start, unless another server of the
// home runs: then they stay (it may be writing them) until a start with none running.
// Scrambled BLOBs are received into the cache (plain ones go straight to their own file).
TEST_F(CrashLeftovers, PartialUploadsOfAKilledServerGoAtTheNextStartAlone)
{
    server.Setting("ENCRYPTBLOBS", "1");
    StartSetUp();
    // A second server on the same home, on a port of its own.
    e2e::TempDir otherDir;
    e2e::ArchiveServer other(otherDir);
    other.Setting("HOMEDIR", server.Home());
    other.Setting("ENCRYPTBLOBS", "1");
    ASSERT_TRUE(other.Start(login.Port())) << other.ErrorOutput();
    const uint32_t otherAdmin = e2e::Logon(other.Port(), "Administrator", "brackenfolder");
    ASSERT_NE(otherAdmin, 0u);

    const int killed = StartUpload(server.Port(), admin);
    ASSERT_GE(killed, 0);
    ASSERT_TRUE(e2e::WaitFor([&] { return PartialFiles(server.Home(), true).size() == 1; }));
    const std::string leftover = PartialFiles(server.Home()).front();
    const int running = StartUpload(other.Port(), otherAdmin);
    ASSERT_GE(running, 0);
    ASSERT_TRUE(e2e::WaitFor([&] { return PartialFiles(server.Home(), true).size() == 2; }));

    KillAndRestart();
    close(killed);
    EXPECT_EQ(PartialFiles(server.Home()).size(), 2u) << "another server of the home runs";

    // The other server's upload ends whole.
    const std::string rest((8 << 20) - kSentBeforeTheKill, 'u');
    ASSERT_EQ(send(running, rest.data(), rest.size(), MSG_NOSIGNAL), static_cast<ssize_t>(rest.size()));
    std::string reply;
    char piece[64];
    for (ssize_t got; (got = recv(running, piece, sizeof piece, 0)) > 0;) reply.append(piece, static_cast<size_t>(got));
    close(running);
    ASSERT_EQ(reply.size(), 32u) << "{2, 1}, the go-ahead, {2, 1} and {2, handle}";
    EXPECT_NE(reply.substr(28), std::string(4, '\0'));
    // Its own partial file goes once the BLOB is stored (just after the answer).
    EXPECT_TRUE(e2e::WaitFor([&] { return PartialFiles(server.Home()) == std::vector<std::string>{leftover}; }));
    EXPECT_EQ(other.Stop(), 0);

    // Alone now: the leftover goes.
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    EXPECT_TRUE(PartialFiles(server.Home()).empty());
    EXPECT_NE(server.ErrorOutput().find(leftover + " (2097152 bytes), left unfinished by a server that ended"),
              std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

// An upload into the import/export directory that a killed server left half-written goes
// at its next start: no client lists, downloads or imports part of a file.
TEST_F(CrashLeftovers, AHalfWrittenUploadIntoTheImportExportDirectoryGoesAtTheNextStart)
{
    StartSetUp();
    const std::string directory = server.Home() + "/ImportExport";
    const auto files = [&](bool whole) {
        std::vector<std::string> names;
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory, error))
            if (!whole || entry.file_size(error) == kSentBeforeTheKill) names.push_back(entry.path().filename().string());
        return names;
    };
    const int fd = e2e::ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(fd, 0);
    const std::string request = e2e::RequestBytes(admin, 3044, 8, std::string("big.csv") + '\0') +
                                Words({0, 0, 8 << 20}) + std::string(kSentBeforeTheKill, 'u');
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    ASSERT_TRUE(e2e::WaitFor([&] { return files(true).size() == 1; }));
    const std::string leftover = files(false).front();

    KillAndRestart();
    close(fd);
    EXPECT_TRUE(files(false).empty());
    EXPECT_NE(server.ErrorOutput().find(leftover + ", left unfinished by process"), std::string::npos)
        << server.ErrorOutput();
    std::string out;
    ASSERT_EQ(e2e::RunClient(server.Port(), admin, {"files"}, dir.File("files.out"), out), 0) << out;
    EXPECT_EQ(out, "0 files\n");
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

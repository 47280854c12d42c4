// What an acknowledged write survives: the real server, on the embedded store, is killed
// (SIGKILL) while a client deposits rows and puts BLOBs one after another, and again in
// the middle of receiving a large BLOB. After a restart every deposit and BLOB the
// client was told of is there whole, and nothing a killed write left behind remains. And
// once the server is idle, what it committed is in the database file itself.
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "blobs/blobclient.h"
#include "search_home.h"
#include "tests/platform/test_databases.h"
#include "tools/corvane-client/deposit_requests.h"

namespace {

using e2e::BLOBBytes;

class Durability : public e2e::SearchServerTest {
protected:
    std::string BLOBDirectory() const { return server.Home() + "/corvane.sqlite-blobs/"; }

    // A deposit of the INVOICES row numbered n: true once acknowledged.
    bool Deposit(uint32_t logonId, int32_t n)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ClientArchiveReply answer;
        return connection &&
               ClientAddDocument(*connection, "", "INVOICES\nNUMBER:" + std::to_string(n) + "\nCUSTOMER:c\n", 0, answer) ==
                   0 &&
               answer.reply.MessageID == ZorbReplySuccess && answer.reply.length == 0;
    }
    // A BLOB put: its handle once acknowledged, else 0.
    uint32_t Put(uint32_t logonId, const std::string& bytes, const std::string& file)
    {
        e2e::WriteFile(file, bytes);
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        BLOBClientReply reply;
        if (!connection || ClientPutBLOB(*connection, file, 2, 0, reply) != 0 || !reply.Succeeded()) return 0;
        return static_cast<uint32_t>(reply.Value());
    }
    std::optional<std::string> Get(uint32_t logonId, uint32_t handle)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        BLOBClientReply reply;
        const std::string file = dir.File("got.bin");
        std::filesystem::remove(file);
        if (!connection || ClientGetBLOB(*connection, handle, file, reply) != 0 || !reply.Succeeded()) return std::nullopt;
        return e2e::ReadFile(file);
    }
    std::vector<std::string> Pending() const
    {
        std::vector<std::string> names;
        if (std::filesystem::is_directory(BLOBDirectory() + "pending"))
            for (const auto& item : std::filesystem::directory_iterator(BLOBDirectory() + "pending"))
                names.push_back(item.path().filename());
        return names;
    }
};

TEST_F(Durability, EveryAcknowledgedDepositAndBLOBSurvivesAKilledServer)
{
    ASSERT_TRUE(StartSetUp()) << server.ErrorOutput();
    uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);

    // 200 writes, deposits and puts by turns (every other put large enough for a file of
    // its own), killed in their midst.
    std::atomic<int> acknowledged{0};
    std::set<int32_t> deposited;
    std::map<uint32_t, std::string> stored;
    std::thread client([&] {
        for (int32_t i = 0; i < 200; ++i) {
            if (i % 2 == 0) {
                if (!Deposit(admin, i)) return;
                deposited.insert(i);
            } else {
                const std::string bytes = BLOBBytes(i % 4 == 1 ? 300 * 1024 + static_cast<size_t>(i) : 2000, i);
                const uint32_t handle = Put(admin, bytes, dir.File("put.bin"));
                if (handle == 0) return;
                stored[handle] = bytes;
            }
            ++acknowledged;
        }
    });
    EXPECT_TRUE(e2e::WaitFor([&] { return acknowledged >= 60; }, std::chrono::seconds(120)));
    server.Stop(SIGKILL);
    client.join();
    ASSERT_GE(acknowledged, 60);
    ASSERT_LT(acknowledged, 200) << "killed before the writes were done";

    // Killed again while it receives a large BLOB.
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    std::thread largePut([&] { Put(admin, BLOBBytes(64u << 20, 1), dir.File("large.bin")); });
    const bool receiving = e2e::WaitFor(
        [&] {
            for (const std::string& name : Pending()) {
                struct stat info {};
                if (stat((BLOBDirectory() + "pending/" + name).c_str(), &info) == 0 && info.st_size > (1 << 20))
                    return true;
            }
            return false;
        },
        std::chrono::seconds(60));
    server.Stop(SIGKILL);
    largePut.join();
    EXPECT_TRUE(receiving);

    // Everything acknowledged is there, whole; nothing of the killed writes is.
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    EXPECT_TRUE(Pending().empty());
    const SearchReply all = Search(admin, 3065, NumberAtLeast(0));
    ASSERT_TRUE(all.Succeeded());
    const std::vector<int32_t> numbers = Numbers(Rows(admin, all.Value(), 0, 1000).rows);
    const std::set<int32_t> found(numbers.begin(), numbers.end());
    for (int32_t n : deposited) EXPECT_TRUE(found.count(n)) << "deposit " << n;
    EXPECT_LE(found.size(), deposited.size() + 1) << "at most the deposit in flight besides";
    for (const auto& [handle, bytes] : stored) EXPECT_EQ(Get(admin, handle), bytes) << "BLOB " << handle;
    size_t large = 0, files = 0;
    for (const auto& [handle, bytes] : stored) large += bytes.size() >= 256 * 1024 ? 1 : 0;
    for (const auto& item : std::filesystem::directory_iterator(BLOBDirectory())) files += item.is_regular_file() ? 1 : 0;
    EXPECT_GE(files, large);
    EXPECT_LE(files, large + 1) << "no file without its row (but for a put in flight that was stored)";
    EXPECT_EQ(server.Stop(), 0);
}

// The log is flushed into the file once the server has had a moment without requests, so
// a power cut after a quiet moment takes nothing that was acknowledged.
TEST_F(Durability, ADepositReachesTheDatabaseFileOnceTheServerIsIdle)
{
    ASSERT_TRUE(StartSetUp()) << server.ErrorOutput();
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    ASSERT_TRUE(Deposit(admin, 7));
    EXPECT_TRUE(e2e::WaitFor(
        [&] {
            return CountInTheFileAlone(server.Home() + "/corvane.sqlite", dir.File("alone.sqlite"),
                                       "SELECT count(*) FROM QQQ_INVOICES WHERE NUMBER = 7") == 1;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

// The memory kept searches hold, through the real server: a session's searches hold at
// most SEARCHMEMORYPERSESSION and all searches together at most SEARCHMEMORY; a search past
// either is refused as any search that cannot be made (handle 0), and a search deleted
// makes room again.
#include <string>
#include <vector>

#include "search_home.h"

namespace {

class KeptSearches : public e2e::SearchServerTest {};

TEST_F(KeptSearches, SessionsAndTheServerKeepAtMostTheirMemory)
{
    server.Setting("SEARCHMEMORYPERSESSION", "1");
    server.Setting("SEARCHMEMORY", "2");
    ASSERT_TRUE(StartSetUp()) << server.ErrorOutput();
    // Rows enough that one search of them all holds a little more than half a MiB.
    const int64_t rows = (size_t{600} << 10) / static_cast<size_t>(Invoices().rowSize);
    ASSERT_EQ(e2e::QueryHome(server.Home(), "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                                std::to_string(rows) +
                                                ") INSERT INTO QQQ_INVOICES (CVN_ROWID, NUMBER, CUSTOMER, AMOUNT, MADE) "
                                                "SELECT 1000000 + i, i, 'Customer ' || i, i, 0 FROM n"),
              0);
    std::vector<uint32_t> sessions;
    for (int i = 0; i < 4; ++i) sessions.push_back(Logon("Administrator", "brackenfolder"));
    for (uint32_t session : sessions) ASSERT_NE(session, 0u);
    const std::vector<uint8_t> everyRow = NumberAtLeast(0);
    auto search = [&](uint32_t session) {
        const SearchReply made = Search(session, 3065, everyRow);
        EXPECT_TRUE(made.Succeeded());
        if (made.Value() != 0) {
            EXPECT_EQ(made.count, rows);
        }
        return made.Value();
    };

    const int32_t first = search(sessions[0]);
    ASSERT_GT(first, 0);
    EXPECT_EQ(search(sessions[0]), 0) << "past the session's MiB";
    EXPECT_NE(server.ErrorOutput().find("searches would hold more than the 1 MiB allowed for one session"),
              std::string::npos);
    EXPECT_GT(search(sessions[1]), 0) << "another session";
    EXPECT_GT(search(sessions[2]), 0) << "and a third: one and a half MiB in all";
    EXPECT_EQ(search(sessions[3]), 0) << "past the 2 MiB of all searches";
    EXPECT_NE(server.ErrorOutput().find("Search results would hold more than the 2 MiB allowed for all searches"),
              std::string::npos);

    EXPECT_EQ(OnHandle(sessions[0], 3003, first).second, (ZorbMsgHeader{2, 0}));
    EXPECT_GT(search(sessions[3]), 0) << "the deleted search's memory is free again";
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

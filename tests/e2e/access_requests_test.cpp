// The access-level and user requests through the real server: the check-out of the
// access-level and user tables by one session at a time, rights granted by an
// administrator reaching the users of a level, the user table's framing without
// passwords, the requests every caller may make, and the administrator requests refused
// to everyone else.
#include <string>
#include <vector>

#include "msglib/scramble.h"
#include "platform/rowdb/rowdb.h"
#include "rights_home.h"
#include "tools/corvane-client/search_requests.h"

namespace {

using e2e::Headers;
using e2e::Int32Bytes;
using e2e::WithNul;
using e2e::kClerksLevel;

class AccessRequests : public e2e::RightsHome {};

constexpr uint32_t kMinusOne = static_cast<uint32_t>(-1);

TEST_F(AccessRequests, TheAccessLevelTableIsCheckedOutByOneSessionAtATime)
{
    StartArchive();
    const uint32_t second = Logon("tallowmere", "Gorse7ly");
    ASSERT_NE(second, 0u);

    std::vector<AccessLevelRecord> table = FetchLevels(admin);
    ASSERT_EQ(table.size(), 50u);
    EXPECT_STREQ(table[0].description.data(), "Administrator - full access to everything");
    EXPECT_EQ(table[0].flags[0] & AdministratorFlag, AdministratorFlag);

    // Another administrator's fetch gets the busy answer: {2, 0} and no table. So does the
    // holder's own second fetch, until it gives the table back.
    for (uint32_t session : {second, admin}) {
        ArchiveReply busy;
        EXPECT_TRUE(FetchLevels(session, &busy).empty());
        EXPECT_TRUE(busy.Succeeded());
        EXPECT_EQ(busy.Value(), 0);
    }
    // Only the holder sends it back or releases it.
    EXPECT_EQ(SendLevels(second, table).second.MessageID, ZorbReplyPermissionDenied);
    ArchiveReply release = ResultRequest(second, 3009);
    EXPECT_TRUE(release.Succeeded());
    EXPECT_EQ(release.Value(), -1) << "an active holder keeps the table";
    const ArchiveReply sent = SendLevels(admin, table);
    EXPECT_TRUE(sent.Succeeded() && sent.Value() == 0) << server.ErrorOutput();

    // The holder's logoff ends the check-out.
    ASSERT_EQ(Raw(admin, 6004, admin, ""), (Headers{{2, 0}}));
    EXPECT_EQ(FetchLevels(second).size(), 50u);
    EXPECT_EQ(ResultRequest(second, 3009).Value(), 0);

    // Keeping only one's own session ends the check-outs of the sessions it drops.
    const uint32_t third = Logon("Administrator", "brackenfolder");
    ASSERT_EQ(FetchLevels(third).size(), 50u);
    EXPECT_EQ(ResultRequest(second, 3016).Value(), 0);
    EXPECT_EQ(FetchLevels(second).size(), 50u);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(AccessRequests, ARightGivenToALevelReachesItsUsersOnly)
{
    StartArchive();
    // Before the levels are named their users are refused.
    EXPECT_EQ(Logon("clerk", "clerkpw"), 0u);

    NameLevels(RightRead);
    const uint32_t clerk = Logon("clerk", "clerkpw");
    const uint32_t other = Logon("other", "otherpw");
    ASSERT_NE(clerk, 0u);
    ASSERT_NE(other, 0u);
    const int32_t invoices = InvoicesNumber();
    EXPECT_EQ(ResultRequest(clerk, 3015, static_cast<uint32_t>(invoices)).Value(), static_cast<int32_t>(RightRead));
    EXPECT_EQ(ResultRequest(other, 3015, static_cast<uint32_t>(invoices)).Value(), 0);
    EXPECT_EQ(Raw(clerk, 3007, 9, WithNul("INVOICES")), (Headers{{2, 1}, {2, 3}}));
    EXPECT_EQ(Raw(other, 3007, 9, WithNul("INVOICES")), (Headers{{2, 1}, {6000, 0}}));
    // The clerk searches INVOICES; the user of another level cannot.
    const auto search = [&](uint32_t caller) {
        std::unique_ptr<ZorbConnection> connection = Connect(caller);
        SearchReply reply;
        EXPECT_EQ(ClientCreateSearch(*connection, 3065, "INVOICES", {0xFF, 0xFF, 0xFF, 0xFF}, 12, reply), 0);
        return reply;
    };
    const SearchReply found = search(clerk);
    EXPECT_TRUE(found.Succeeded() && found.Value() > 0) << server.ErrorOutput();
    EXPECT_EQ(found.count, 0);
    EXPECT_EQ(search(other).second.MessageID, ZorbReplyPermissionDenied);

    // The table on disk holds the change: a restart keeps it.
    ASSERT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    const uint32_t again = Logon("clerk", "clerkpw");
    EXPECT_EQ(ResultRequest(again, 3015, static_cast<uint32_t>(invoices)).Value(), static_cast<int32_t>(RightRead));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(AccessRequests, TheUserTableAlwaysBeginsWithItsCountAndCarriesNoPassword)
{
    StartArchive();
    const uint32_t second = Logon("tallowmere", "Gorse7ly");
    const uint32_t guest = Logon("guest", "guest");
    ASSERT_NE(guest, 0u);

    const RawReply fetched = RawBytes(admin, 3014, 0, "");
    ASSERT_GE(fetched.bytes.size(), 20u);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(fetched.bytes.data());
    EXPECT_EQ(GetU32LE(bytes), 2u);
    EXPECT_EQ(GetU32LE(bytes + 4), 1u);
    const int32_t count = static_cast<int32_t>(GetU32LE(bytes + 8));
    EXPECT_GE(count, 3) << "Administrator, tallowmere and guest";
    EXPECT_EQ(GetU32LE(bytes + 12), 2u);
    const uint32_t size = GetU32LE(bytes + 16);
    ASSERT_EQ(fetched.bytes.size(), 20u + size);
    ASSERT_EQ(size % UserRecordSize, 0u);
    std::vector<uint8_t> records(bytes + 20, bytes + 20 + size);
    ZorbScramble(records.data(), records.size(), UserTableKey);
    std::vector<std::string> names;
    for (size_t at = 0; at < records.size(); at += UserRecordSize) {
        if (records[at] != 0) names.emplace_back(reinterpret_cast<const char*>(&records[at]));
        for (size_t i = 0; i < UserPasswordSize; ++i)
            ASSERT_EQ(records[at + UserNameSize + i], 0) << "password byte " << i << " of record " << at / UserRecordSize;
    }
    EXPECT_EQ(static_cast<int32_t>(names.size()), count);

    // Busy, denied: the same framing, a count of 0 before the header.
    const std::string countZero = Int32Bytes(0);
    const std::string firstHeader = std::string("\x02\0\0\0\x01\0\0\0", 8);
    EXPECT_EQ(RawBytes(second, 3014, 0, "").bytes, firstHeader + countZero + std::string("\x02\0\0\0\0\0\0\0", 8));
    EXPECT_EQ(RawBytes(guest, 3014, 0, "").bytes,
              firstHeader + countZero + std::string("\x70\x17\0\0\0\0\0\0", 8));

    // Sending a user table back needs both tables checked out, and stores nothing.
    const std::string table(size, '\0');
    EXPECT_EQ(Raw(admin, 3012, static_cast<uint32_t>(count), table), (Headers{{2, 1}, {6000, 0}}));
    ASSERT_EQ(FetchLevels(admin).size(), 50u);
    EXPECT_EQ(Raw(second, 3012, static_cast<uint32_t>(count), table), (Headers{{2, 1}, {6000, 0}}));
    EXPECT_EQ(Raw(admin, 3012, static_cast<uint32_t>(count), table),
              (Headers{{2, 1}, {2, static_cast<uint32_t>(-9)}})) << "not carried out";
    EXPECT_EQ(Raw(admin, 3013, 0, ""), (Headers{{2, 1}, {2, 0}}));
    EXPECT_EQ(RawBytes(second, 3014, 0, "").bytes.size(), 20u + size) << "free again";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(AccessRequests, EveryCallerLearnsItsOwnRightsNameAndFilters)
{
    StartArchive();
    NameLevels(RightRead | RightAdd);
    const uint32_t clerk = Logon("clerk", "clerkpw");
    const uint32_t guest = Logon("guest", "guest");
    ASSERT_NE(clerk, 0u);
    EXPECT_EQ(ResultRequest(clerk, 3015, static_cast<uint32_t>(InvoicesNumber())).Value(),
              static_cast<int32_t>(RightRead | RightAdd));
    EXPECT_EQ(ResultRequest(clerk, 3015, 200).Value(), 0);
    EXPECT_EQ(ResultRequest(clerk, 3015, kMinusOne).Value(), 0);

    {
        std::unique_ptr<ZorbConnection> connection = Connect(clerk);
        ArchiveReply reply;
        std::string name;
        ASSERT_EQ(ClientGetUserName(*connection, reply, name), 0);
        EXPECT_EQ(name, "clerk");
    }

    // The filter map lists values per user; a user reads its own list, an administrator
    // anyone's.
    {
        RowdbConnectionPtr db = RowdbCreateConnection();
        ASSERT_EQ(RowdbLogon(db.get(), "", "", "", server.Home() + "/"), ROWDB_SUCCESS);
        for (const char* values : {"('CLERK', 'North')", "('clerk', 'South')", "('guest', 'East')"}) {
            ASSERT_EQ(RowdbPrepare(db.get(), std::string("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES") + values),
                      ROWDB_SUCCESS);
            ASSERT_EQ(RowdbExecute(db.get(), 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS);
        }
    }
    auto filters = [&](uint32_t caller, const std::string& user, std::string& list) {
        std::unique_ptr<ZorbConnection> connection = Connect(caller);
        ArchiveReply reply;
        EXPECT_EQ(ClientGetFilterList(*connection, user, reply, list), 0);
        return reply;
    };
    std::string list;
    EXPECT_TRUE(filters(clerk, "Clerk", list).Succeeded());
    EXPECT_EQ(list, "North\nSouth");
    EXPECT_EQ(filters(clerk, "guest", list).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_TRUE(filters(admin, "guest", list).Succeeded());
    EXPECT_EQ(list, "East");
    EXPECT_TRUE(filters(guest, "guest", list).Succeeded());
    EXPECT_EQ(filters(admin, "", list).second.MessageID, ZorbReplyFailure);

    // A password change names the caller's own user, is never carried out here, and
    // its passwords are never logged.
    {
        std::unique_ptr<ZorbConnection> connection = Connect(clerk);
        ArchiveReply reply;
        ASSERT_EQ(ClientUpdatePassword(*connection, "clerkpw", "Zymurgy-42", reply), 0);
        EXPECT_TRUE(reply.Succeeded());
        EXPECT_EQ(reply.Value(), -9);
    }
    EXPECT_EQ(server.ErrorOutput().find("Zymurgy-42"), std::string::npos);
    EXPECT_EQ(server.EventLog().find("Zymurgy-42"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(AccessRequests, AdministratorRequestsAreDeniedToEveryoneElse)
{
    StartArchive();
    NameLevels(0xffffffffu);  // every right on INVOICES, but no administrator
    const uint32_t clerk = Logon("clerk", "clerkpw");
    ASSERT_NE(clerk, 0u);
    for (uint32_t id : {3008u, 3009u, 3010u, 3012u, 3013u, 3016u, 3027u, 3028u, 3029u, 3032u, 3033u, 3034u, 3035u}) {
        EXPECT_EQ(Raw(clerk, id, 0, ""), (Headers{{2, 1}, {6000, 0}})) << id;
    }
    EXPECT_EQ(RawBytes(clerk, 3014, 0, "").bytes.substr(8), Int32Bytes(0) + std::string("\x70\x17\0\0\0\0\0\0", 8));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(AccessRequests, AReadOnlyArchiveKeepsItsAccessLevels)
{
    StartArchive({"readonly"});
    std::vector<AccessLevelRecord> table = FetchLevels(admin);
    ASSERT_EQ(table.size(), 50u);
    table[kClerksLevel].inUse = 1;
    const ArchiveReply sent = SendLevels(admin, table);
    EXPECT_EQ(sent.first.MessageID, ZorbReplySuccess);
    EXPECT_EQ(sent.second.MessageID, 0u) << "closed without a reply";
    EXPECT_NE(server.ErrorOutput().find("IPUpdateAccessLevels:Archive read only"), std::string::npos);
    EXPECT_EQ(ResultRequest(admin, 3009).Value(), 0);
    EXPECT_EQ(FetchLevels(admin)[kClerksLevel].inUse, 0);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

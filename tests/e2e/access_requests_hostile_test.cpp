// Malformed access-level, user, link and annotation requests against the real server: payloads cut short,
// counts that disagree with the bytes, hostile names, over-long texts and a stalled
// client. Each gets a refusal or a closed connection, the server goes on serving, and the
// access levels stay as they were. The sanitizer build runs this table too.
#include <string>
#include <vector>

#include "docstore/searches.h"
#include "msglib/scramble.h"
#include "rights_home.h"

namespace {

using e2e::Headers;
using e2e::Int32Bytes;
using e2e::WithNul;

struct Case {
    const char* what;
    uint32_t id;
    uint32_t length;
    std::string payload;
    Headers expected;  // after the first header {2, 1}
};

class HostileAccessRequests : public e2e::RightsHome {};

TEST_F(HostileAccessRequests, RefusedOrClosedAndTheAccessLevelsStayAsTheyWere)
{
    StartArchive();
    const std::string perms = e2e::ReadFile(server.Home() + "/_PERMS.DAT");
    ASSERT_EQ(FetchLevels(admin).size(), 50u);
    ASSERT_EQ(RawBytes(admin, 3014, 0, "").bytes.size() > 20u, true);

    const Headers closed{};
    const std::string table(50 * 2644, '\0');
    // A table of zeros as the server reads it: no level in use.
    std::string zeros = table;
    ZorbScramble(zeros.data(), zeros.size(), AccessLevelsKey);
    const std::string password(20, '\xff');
    const std::vector<Case> cases = {
        {"access levels cut short", 3008, 0, table.substr(0, 1000), closed},
        {"access levels of zeros", 3008, 0, zeros, {{2, static_cast<uint32_t>(-1)}}},
        {"access levels with a huge header value", 3008, 0xFFFFFFFFu, zeros, {{2, static_cast<uint32_t>(-1)}}},
        {"user table cut short", 3012, 2, std::string(50, '\0'), closed},
        {"user table with a negative count", 3012, 0xFFFFFFFFu, std::string(100 * 104, '\0'),
         {{2, static_cast<uint32_t>(-9)}}},
        {"passwords cut short", 3077, 0, password, closed},
        // The user table is checked out: no password change meanwhile.
        {"passwords without a terminator", 3077, 0, password + password, {{2, static_cast<uint32_t>(-6)}}},
        {"rights of a negative document number", 3015, 0xFFFFFFFFu, "", {{2, 0}}},
        {"rights past the last document number", 3015, 200, "", {{2, 0}}},
        {"filter list of a name longer than any", 3101, 5000, std::string(5000, 'u'), closed},
        {"filter list with a huge length", 3101, 0xFFFFFFF0u, "u", closed},
        {"filter list name cut short", 3101, 20, "user", closed},
        {"filter list of an empty name", 3101, 0, "", {{4, 0}}},
        {"filter list of SQL text", 3101, 17, WithNul("x' OR '1'='1' --"), {{2, 1}}},
        {"filter list of an unterminated name", 3101, 5, "guest", {{2, 1}}},
    };
    for (const Case& c : cases) {
        Headers expected{{2, 1}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Raw(admin, c.id, c.length, c.payload), expected) << c.what << "\n" << server.ErrorOutput();
        ASSERT_EQ(Raw(admin, 3000, 0, ""), (Headers{{2, 1}, {2, 4}})) << "after " << c.what;
    }

    // A client that stalls inside the access-level table holds up nobody: the next is
    // served.
    {
        std::unique_ptr<ZorbConnection> stalled = Connect(admin);
        ASSERT_TRUE(stalled);
        ASSERT_EQ(ZorbClientSendRequest(*stalled, 3008, 0), 0);
        ASSERT_EQ(ZorbSendBuffer(*stalled, table.data(), 5000), 0);
        EXPECT_EQ(Raw(admin, 3000, 0, ""), (Headers{{2, 1}, {2, 4}}));
    }
    // Still checked out to the administrator, and unchanged.
    EXPECT_TRUE(FetchLevels(admin).empty());
    EXPECT_EQ(Raw(admin, 3009, 0, ""), (Headers{{2, 1}, {2, 0}}));
    EXPECT_EQ(Raw(admin, 3013, 0, ""), (Headers{{2, 1}, {2, 0}}));
    EXPECT_TRUE(e2e::ReadFile(server.Home() + "/_PERMS.DAT") == perms) << "the access levels changed";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(HostileAccessRequests, MalformedLinksAndAnnotationsAreRefusedOrClosed)
{
    StartArchive();
    const uint32_t guest = Logon("guest", "guest");
    ASSERT_NE(guest, 0u);
    const Headers closed{};
    const Headers minusOne{{2, static_cast<uint32_t>(-1)}};
    const std::string tail = Int32Bytes(0) + Int32Bytes(9) + WithNul("INVOICES") + Int32Bytes(1) + Int32Bytes(2) + WithNul("d");
    const std::string name129(129, 'N');
    const std::string annotation(648, '\0');
    struct Sent {
        const char* what;
        uint32_t logonId;
        uint32_t id;
        uint32_t length;
        std::string payload;
        Headers expected;
    };
    const std::vector<Sent> cases = {
        {"source name longer than its field", admin, 3032, 129, WithNul(name129) + tail, closed},
        {"source name with a huge length", admin, 3032, 0x7FFFFFF0u, "INVOICES", closed},
        {"destination count negative", admin, 3032, 9, WithNul("INVOICES") + Int32Bytes(0) + Int32Bytes(-5) + "ab", closed},
        {"destination count past its field", admin, 3032, 9,
         WithNul("INVOICES") + Int32Bytes(0) + Int32Bytes(5000) + std::string(5000, 'x'), closed},
        {"description cut short", admin, 3032, 9,
         WithNul("INVOICES") + Int32Bytes(0) + Int32Bytes(9) + WithNul("INVOICES") + Int32Bytes(1) + Int32Bytes(50) + "d",
         closed},
        {"fields missing", admin, 3032, 9, WithNul("INVOICES"), closed},
        {"a negative destination field", admin, 3032, 9,
         WithNul("INVOICES") + Int32Bytes(0) + Int32Bytes(9) + WithNul("INVOICES") + Int32Bytes(-1) + Int32Bytes(2) +
             WithNul("d"),
         minusOne},
        {"unterminated texts", admin, 3032, 8,
         "INVOICES" + Int32Bytes(0) + Int32Bytes(3) + "ABC" + Int32Bytes(1) + Int32Bytes(1) + "d", {{2, 0}}},
        {"annotation too big", guest, 3042, 649, Int32Bytes(0) + annotation + "x", closed},
        {"annotation with a huge length", guest, 3042, 0xFFFFFFFFu, Int32Bytes(0) + annotation, closed},
        {"empty annotation", guest, 3042, 0, Int32Bytes(0), closed},
        {"annotation cut short", guest, 3042, 648, Int32Bytes(0) + annotation.substr(0, 100), closed},
        {"annotation without its key", guest, 3042, 648, "", closed},
        {"annotation of text without a terminator", guest, 3042, 648, Int32Bytes(0) + std::string(648, 'A'),
         {{2, 0}}},
        {"annotation scrambled with a key", guest, 3042, 648, Int32Bytes(-1) + std::string(648, '\xee'), {{2, 0}}},
        {"link number far past the last", admin, 3035, 0x7FFFFFFFu, "", closed},
        {"link number negative", admin, 3035, 0xFFFFFFFFu, "", closed},
        {"deleting a link number far past the last", admin, 3033, 0x80000000u, "", minusOne},
    };
    for (const Sent& c : cases) {
        Headers expected{{2, 1}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(Raw(c.logonId, c.id, c.length, c.payload), expected) << c.what << "\n" << server.ErrorOutput();
        ASSERT_EQ(Raw(admin, 3000, 0, ""), (Headers{{2, 1}, {2, 4}})) << "after " << c.what;
    }
    EXPECT_EQ(Raw(admin, 3034, 0, ""), (Headers{{2, 1}, {2, 1}})) << "one link was whole";
    // A link fetch with bytes it does not read: the link all the same.
    const RawReply link = RawBytes(admin, 3035, 0, std::string(5000, 'x'));
    EXPECT_EQ(link.bytes.size(), 16u + 392u);
    EXPECT_EQ(link.headers.at(1), (std::pair<uint32_t, uint32_t>{2, 392}));

    // A caller that keeps making annotation searches and never deletes them is held to
    // its share of the search slots; the others still get theirs.
    for (int i = 0; i < kMaxSearchesPerSession; ++i) {
        const Headers made = Raw(guest, 3043, 0xFFFFFFFFu, "");
        ASSERT_EQ(made.size(), 2u) << i;
        ASSERT_EQ(made[1].first, 2u) << i;
        ASSERT_GT(made[1].second, 0u) << i;
    }
    EXPECT_EQ(Raw(guest, 3043, 1, ""), (Headers{{2, 1}, {2, 0}}));
    const Headers theirs = Raw(admin, 3043, 1, "");
    ASSERT_EQ(theirs.size(), 2u);
    EXPECT_GT(theirs[1].second, 0u);
    // The guest's logoff gives its searches back.
    ASSERT_EQ(Raw(guest, 6004, guest, ""), (Headers{{2, 0}}));
    const uint32_t again = Logon("guest", "guest");
    EXPECT_GT(Raw(again, 3043, 1, "").back().second, 0u);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

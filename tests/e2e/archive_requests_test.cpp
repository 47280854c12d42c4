// The archive request series through the real server: the table's routing, its common
// checks and the replies of ids that have no handler.
#include <string>

#include "harness.h"

namespace {

using e2e::Headers;

class ArchiveRequests : public e2e::ServerTest {
protected:
    uint32_t AdministratorLogon() { return e2e::Logon(server.Port(), "Administrator", "brackenfolder"); }
};

TEST_F(ArchiveRequests, IdsWithoutAHandlerAreNotSupportedAfterTheFirstHeader)
{
    ASSERT_TRUE(StartAll());
    const uint32_t admin = AdministratorLogon();
    ASSERT_NE(admin, 0u);
    const uint16_t port = server.Port();
    // A new home has no documents yet.
    EXPECT_EQ(e2e::Request(port, admin, 3000, 0).headers, (Headers{{2, 1}, {2, 0}}));
    for (uint32_t id : {3011u, 3067u, 3103u, 3500u, 3999u}) {
        EXPECT_EQ(e2e::Request(port, admin, id, 0).headers, (Headers{{2, 1}, {3, 0}})) << id;
    }
    EXPECT_NE(server.ErrorOutput().find("Message ID:3067 is not supported by this server"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

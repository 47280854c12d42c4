// The library's process-wide values.
#include "listener_fixture.h"

#include "msglib/state.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

TEST(ZorbState, DefaultsAndReset) {
    ZorbResetState();
    EXPECT_TRUE(ZorbRunning());
    EXPECT_EQ(ZorbHandshakeReplyId(), 258);
    EXPECT_EQ(ZorbClientTimeout(), std::chrono::seconds(60));
    EXPECT_EQ(ZorbMaxRequestSize(), 256u * 1024 * 1024);
    EXPECT_EQ(ZorbLookupLogonUser(12), "");
    EXPECT_FALSE(ZorbIsAdminLogon(12));
    EXPECT_EQ(ZorbNextClientId(), 0);

    ZorbSetRunning(false);
    ZorbSetHandshakeReplyId(290);
    ZorbSetLogonUserLookup([](uint32_t) { return std::string("bob"); });
    ZorbResetState();
    EXPECT_TRUE(ZorbRunning());
    EXPECT_EQ(ZorbHandshakeReplyId(), 258);
    EXPECT_EQ(ZorbLookupLogonUser(12), "");
}

// The counter file holds four little-endian bytes; each call returns the stored value plus one,
// skipping 0, and writes it back. For example, {0xFF,0,0,0} is 255, which becomes 256, stored as
// {0,1,0,0}. A short or absent file yields 0 and is left as it was.
TEST(ZorbState, ClientIdCounterFile) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stored;   // empty: no file
        int32_t next;
        std::vector<uint8_t> after;
    };
    const Case cases[] = {
        {"counts up", {5, 0, 0, 0}, 6, {6, 0, 0, 0}},
        {"skips 0", {0xFF, 0xFF, 0xFF, 0xFF}, 1, {1, 0, 0, 0}},
        {"carries", {0xFF, 0, 0, 0}, 256, {0, 1, 0, 0}},
        {"short file", {1, 2}, 0, {1, 2}},
        {"no file", {}, 0, {}},
    };
    // Reset first so that a client id file set by an earlier test does not carry into these cases.
    ZorbResetState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, so the "no file" case really finds no file.
        ScratchDir dir;
        const std::string path = dir.path + "clientid";
        if (!c.stored.empty()) {
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(c.stored.data()),
                       static_cast<std::streamsize>(c.stored.size()));
        }
        ZorbSetClientIdFile(path);
        EXPECT_EQ(ZorbNextClientId(), c.next);
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), {}), c.after);
    }
    // Reset again so that later tests do not keep this test's counter path.
    ZorbResetState();
}

// Which peers may log on by SID: a SID names an account but proves nothing, so the
// setting SIDLOGON decides.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "server/sessionhandlers.h"
#include "server/settings.h"

namespace {

sockaddr_storage Peer(const char* text)
{
    // Zeroed first, so the bytes past the copied address structure are zero.
    sockaddr_storage peer{};
    if (std::strchr(text, ':') != nullptr) {
        sockaddr_in6 v6{};
        v6.sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, text, &v6.sin6_addr), 1) << text;
        std::memcpy(&peer, &v6, sizeof v6);
    } else {
        sockaddr_in v4{};
        v4.sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, text, &v4.sin_addr), 1) << text;
        std::memcpy(&peer, &v4, sizeof v4);
    }
    return peer;
}

TEST(SIDLogonAllowed, TheSettingDecidesByPeer)
{
    struct Case {
        int setting;
        const char* peer;
        bool allowed;
    } cases[] = {
        {SIDLogonNever, "127.0.0.1", false},    {SIDLogonNever, "192.0.2.7", false},
        {SIDLogonLoopback, "127.0.0.1", true},  {SIDLogonLoopback, "127.3.2.1", true},
        {SIDLogonLoopback, "::1", true},        {SIDLogonLoopback, "::ffff:127.0.0.1", true},
        {SIDLogonLoopback, "192.0.2.7", false}, {SIDLogonLoopback, "::ffff:192.0.2.7", false},
        {SIDLogonLoopback, "2001:db8::1", false},
        {SIDLogonAnyPeer, "192.0.2.7", true},   {SIDLogonAnyPeer, "2001:db8::1", true},
    };
    // The failure message names both the setting and the peer, so a failing case in the table can
    // be identified.
    for (const Case& c : cases)
        EXPECT_EQ(SIDLogonAllowed(c.setting, Peer(c.peer)), c.allowed) << c.setting << " " << c.peer;
}

}  // namespace

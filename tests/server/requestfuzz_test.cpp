// Wire fuzzing of the request start and the session handlers: a seeded random run of
// well-formed requests and their mutations (cut short, bytes flipped, lengths that
// disagree with the bytes, hostile logon ids and names) through the real accept and the
// server's dispatch, against the stand-in login server. Runs for a bounded time
// (CORVANE_FUZZ_SECONDS, default 20) from a seed (CORVANE_FUZZ_SEED, default the clock);
// the seed is printed so that a failing run can be repeated. Any crash or sanitizer report
// fails the test; so does a server that stops answering.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "foundation/scramblekeys.h"
#include "msglib/accept.h"
#include "msglib/addresslimits.h"
#include "msglib/exchange.h"
#include "msglib/listener.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "msglib/wire.h"
#include "server/requestdispatch.h"
#include "server/settings.h"
#include "users/accesslevels.h"
#include "users/archivesetup.h"
#include "users/loginclient.h"
#include "users/passphrases.h"
#include "users/standin_login.h"
#include "users/userfiles.h"
#include "users/usersettings.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

const char* const kDirectory = R"(user a a
user Administrator brackenfolder
access Administrator Live Corvane Administrator - full access to everything
user guest guest
access guest Live Corvane Guest - cannot do anything by default
sid S-1-5-21-7-guest guest
)";

// Requests are at most this long, so that the client can send a whole one before the
// server (on the same thread) reads it.
constexpr size_t kMaxInput = 16 * 1024;

Bytes Request(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload = "")
{
    Bytes bytes(4 + ZorbHeaderSize + payload.size());
    ZorbPutU32(bytes.data(), logonId);
    ZorbPutU32(bytes.data() + 4, id);
    ZorbPutU32(bytes.data() + 8, length);
    std::copy(payload.begin(), payload.end(), bytes.begin() + 4 + ZorbHeaderSize);
    return bytes;
}

Bytes Logon(uint32_t logonId, const std::string& name, const std::string& password)
{
    uint8_t scrambled[20] = {};
    std::memcpy(scrambled, password.data(), std::min(password.size(), sizeof scrambled));
    ZorbScramble(scrambled, sizeof scrambled, LogonPasswordKey);
    return Request(logonId, 6003, static_cast<uint32_t>(name.size() + 1),
                   name + '\0' + std::string(reinterpret_cast<char*>(scrambled), sizeof scrambled));
}

Bytes PassPhrase(const std::string& phrase, int32_t number)
{
    std::string scrambled = phrase;
    ZorbScramble(scrambled.data(), scrambled.size(), PassPhraseKey);
    uint8_t word[4];
    ZorbPutU32(word, static_cast<uint32_t>(number));
    return Request(0, 8000, static_cast<uint32_t>(phrase.size()),
                   scrambled + std::string(reinterpret_cast<char*>(word), sizeof word));
}

class RequestFuzz : public ::testing::Test {
protected:
    void SetUp() override
    {
        home_ = std::make_unique<TestHome>();
        login_ = std::make_unique<StandInLoginServer>(kDirectory);
        ASSERT_TRUE(login_->Running());
        ZorbResetState();
        ZorbResetGuessLimits();
        ResetServerSettings();
        GetServerSettings().homeDir = home_->Path();
        ZorbSetHandshakeReplyId(290);
        ZorbSetClientTimeout(std::chrono::milliseconds(300));
        ZorbSetStartTimeout(std::chrono::milliseconds(300));
        ASSERT_NE(ZorbLoginConnect("127.0.0.1", login_->Port().c_str()), 0);
        ASSERT_EQ(ZorbLogon("a", "a"), 0);
        SetUsersSettings(UsersSettings{});
        SetUsersHomeDirectory(home_->Path());
        SetDefaultAccessLevels();
        ASSERT_EQ(WriteAccessLevelsToDisk(home_->Path(), AccessLevelTable().data(), 50), 0);
        home_->WriteText("_TABLES.DAT", "");
        ASSERT_EQ(StartUsersAndSessions(home_->Path(), false), 0);
        RC5Settings rc5;
        rc5.enable = 1;
        SetRC5Settings(rc5);
        listener_ = ZorbCreateListener(0, 0, "127.0.0.1");
        ASSERT_NE(listener_, nullptr);
        port_ = ZorbListenerPort(*listener_);
    }

    void TearDown() override
    {
        ZorbCloseListener(std::move(listener_));
        ResetLoginClient();
        FreeUserTables();
        ClearRC5PassPhrases();
        SetRC5Settings(RC5Settings{});
        ZorbResetState();
        ZorbResetGuessLimits();
    }

    // One request from the peer address 127.0.0.<peer>, served on this thread: the reply
    // bytes, or nullopt when the server did not close the connection in time.
    std::optional<Bytes> Serve(const Bytes& input, uint8_t peer, RC5Gate& gate)
    {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = htonl(0x7F000000u | peer);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(port_);
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval wait{2, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Thousands of client ports in a few seconds: each must leave the port free for a
        // server of another test that binds it to every address.
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
            connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
            close(fd);
            return Bytes();
        }
        size_t sent = 0;
        while (sent < input.size()) {
            ssize_t n = send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        shutdown(fd, SHUT_WR);

        ZorbMsgHeader header;
        // The whole request is in the kernel already: a start that is not complete now
        // never will be.
        auto giveUp = Clock::now() + std::chrono::milliseconds(5);
        if (ZorbAcceptRequestUntil(*listener_, connection_, header, giveUp) == 1 &&
            header.MessageID != ZorbReplyTimeout) {
            ServeArchiveRequest(*listener_, connection_, header, gate);
        }
        ZorbDisconnect(connection_);
        // A stop request from this loopback peer ends the run flag: raise it again.
        ZorbSetRunning(true);

        Bytes reply;
        uint8_t piece[4096];
        ssize_t got;
        while ((got = recv(fd, piece, sizeof piece, 0)) > 0) reply.insert(reply.end(), piece, piece + got);
        const bool closed = got == 0 || (got < 0 && errno == ECONNRESET);
        close(fd);
        if (!closed) return std::nullopt;
        return reply;
    }

    std::unique_ptr<TestHome> home_;
    std::unique_ptr<StandInLoginServer> login_;
    std::unique_ptr<ZorbConnection> listener_;
    ZorbConnection connection_;
    uint16_t port_ = 0;
};

// Keeps the server's console lines out of the test output while the run goes on.
class QuietConsole {
public:
    QuietConsole()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        out_ = dup(1);
        err_ = dup(2);
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        dup2(null, 2);
        close(null);
    }
    ~QuietConsole()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        dup2(out_, 1);
        dup2(err_, 2);
        close(out_);
        close(err_);
    }

private:
    int out_;
    int err_;
};

TEST_F(RequestFuzz, RequestStartAndSessionHandlersSurviveHostileInput)
{
    const char* secondsText = std::getenv("CORVANE_FUZZ_SECONDS");
    const char* seedText = std::getenv("CORVANE_FUZZ_SEED");
    const double seconds = secondsText ? std::atof(secondsText) : 20.0;
    const uint64_t seed = seedText ? std::strtoull(seedText, nullptr, 0)
                                   : static_cast<uint64_t>(Clock::now().time_since_epoch().count());
    std::printf("request fuzzing for %.0f s from seed %llu\n", seconds, static_cast<unsigned long long>(seed));
    std::fflush(stdout);
    std::mt19937_64 random(seed);
    auto pick = [&](uint64_t n) { return static_cast<uint64_t>(random() % n); };

    // Logon ids that the server handed out, so that mutations reach live sessions.
    std::vector<uint32_t> live = {0};
    const std::vector<Bytes> seeds = {
        Request(0, 1, 0),
        Request(0, 1, 5, "hello"),
        Request(0, 7, 5, "*.txt"),
        Request(0, 8, 4, std::string(4, '\0')),
        Logon(0, "Administrator", "brackenfolder"),
        Logon(0, "guest", "guest"),
        Logon(0, "guest", "wrong"),
        Logon(0, std::string(70, 'n'), std::string(20, 'p')),
        Request(0, 6004, 0),
        Request(0, 6005, 0),
        Request(0, 6006, 17, std::string("S-1-5-21-7-guest") + '\0'),
        Request(0, 6007, 0),
        PassPhrase("a phrase", 1),
        Request(0, 8001, 1),
        Request(0, 3000, 0),
        Request(0, 4010, 8, "12345678"),
        Request(0, 7001, 0),
        Request(0, 9000, 0),
    };
    const uint32_t interesting[] = {0, 1, 3, 4, 19, 20, 21, 1023, 1024, 1025, 0x7FFFFFFF, 0x80000000,
                                    0xFFFFFFFF, 256u * 1024 * 1024, 256u * 1024 * 1024 + 1};

    uint64_t requests = 0;
    uint64_t answered = 0;
    RC5Gate gate;
    {
        QuietConsole quiet;
        const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                         std::chrono::duration<double>(seconds));
        while (Clock::now() < end) {
            Bytes input = seeds[pick(seeds.size())];
            for (uint64_t rounds = pick(4); rounds > 0; --rounds) {
                switch (pick(8)) {
                    case 0:  // cut short
                        input.resize(pick(input.size() + 1));
                        break;
                    case 1:  // a byte flipped
                        if (!input.empty()) input[pick(input.size())] ^= static_cast<uint8_t>(1u << pick(8));
                        break;
                    case 2:  // a length that disagrees with the bytes
                        if (input.size() >= 12) ZorbPutU32(input.data() + 8, interesting[pick(std::size(interesting))]);
                        break;
                    case 3:  // a live, stale or guessed logon id
                        if (input.size() >= 4) {
                            uint32_t id = pick(3) == 0 ? static_cast<uint32_t>(random()) : live[pick(live.size())];
                            ZorbPutU32(input.data(), id);
                        }
                        break;
                    case 4:  // another message id, never the stop of the whole run
                        if (input.size() >= 8) {
                            uint32_t id = static_cast<uint32_t>(pick(3) == 0 ? random() : 6000 + pick(2010));
                            ZorbPutU32(input.data() + 4, id);
                        }
                        break;
                    case 5: {  // random bytes appended
                        size_t more = pick(pick(8) == 0 ? 4096 : 64);
                        for (size_t i = 0; i < more; ++i) input.push_back(static_cast<uint8_t>(random()));
                        break;
                    }
                    case 6:  // a hostile text
                        if (input.size() > 12) {
                            static const char* const texts[] = {"../../etc/passwd", "%s%s%n", "\x01\x02\xff",
                                                                "Administrator\0x", ""};
                            std::string text = texts[pick(std::size(texts))];
                            std::copy(text.begin(), text.end(),
                                      std::inserter(input, input.begin() + 12));
                        }
                        break;
                    default:  // two requests in one
                        if (input.size() < kMaxInput / 2) {
                            const Bytes& other = seeds[pick(seeds.size())];
                            input.insert(input.end(), other.begin(), other.end());
                        }
                        break;
                }
            }
            if (input.size() > kMaxInput) input.resize(kMaxInput);
            gate.rc5 = pick(4) == 0;
            gate.unlocked = pick(2) == 0;
            if (pick(50) == 0) ZorbResetGuessLimits();
            const uint8_t peer = static_cast<uint8_t>(1 + pick(pick(2) == 0 ? 1 : 254));

            std::optional<Bytes> reply = Serve(input, peer, gate);
            ++requests;
            ASSERT_TRUE(reply.has_value()) << "no end to the reply; seed " << seed << ", request " << requests;
            if (!reply->empty()) ++answered;
            // A logon reply: {code, {2, id}}.
            if (reply->size() == 12 && input.size() >= 8 && ZorbGetU32(input.data() + 4) == 6003) {
                uint32_t id = ZorbGetU32(reply->data() + 8);
                if (id != 0) live.push_back(id);
                if (live.size() > 64) live.erase(live.begin() + 1);
            }
        }
    }
    std::printf("%llu requests, %llu answered\n", static_cast<unsigned long long>(requests),
                static_cast<unsigned long long>(answered));
    // The server still answers as it should.
    ZorbResetGuessLimits();
    gate = RC5Gate{};
    std::optional<Bytes> handshake = Serve(Request(0, 1, 0), 1, gate);
    ASSERT_TRUE(handshake.has_value());
    ASSERT_EQ(handshake->size(), ZorbHeaderSize);
    EXPECT_EQ(ZorbDecodeHeader(handshake->data()), (ZorbMsgHeader{290, 0}));
    EXPECT_GT(requests, 1000u);
}

}  // namespace

// The pass-phrase handler as peers at different addresses reach it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/scramblekeys.h"
#include "msglib/addresslimits.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "server/requesttable.h"
#include "server/sessionhandlers.h"
#include "users/passphrases.h"
#include "users/usersettings.h"

namespace {

class PassPhraseHandler : public ::testing::Test {
protected:
    void SetUp() override
    {
        ZorbResetState();
        ZorbResetGuessLimits();
        std::string pattern = (std::filesystem::temp_directory_path() / "cvnphrase.XXXXXX").string();
        home_ = std::string(mkdtemp(pattern.data())) + "/";
        SetRC5Paths(home_);
        RC5Settings settings;
        settings.enable = 1;
        SetRC5Settings(settings);
        ClearRC5PassPhrases();
    }
    void TearDown() override
    {
        ClearRC5PassPhrases();
        SetRC5Settings(RC5Settings{});
        ZorbResetGuessLimits();
        std::error_code ignored;
        std::filesystem::remove_all(home_, ignored);
    }

    // Sends phrase number 1 from a peer at the address; the code the handler answered.
    int32_t EnterPhraseFrom(const char* address, const std::string& phrase)
    {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        ZorbConnection connection;
        connection.socket = ends[0];
        connection.peerName = address;
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        inet_pton(AF_INET, address, &peer.sin_addr);
        std::memcpy(&connection.address, &peer, sizeof peer);

        std::string scrambled = phrase;
        ZorbScramble(scrambled.data(), scrambled.size(), PassPhraseKey);
        uint8_t number[4];
        ZorbPutU32(number, 1);
        scrambled.append(reinterpret_cast<const char*>(number), sizeof number);
        EXPECT_EQ(write(ends[1], scrambled.data(), scrambled.size()), static_cast<ssize_t>(scrambled.size()));

        ZorbMsgHeader header{8000, static_cast<uint32_t>(phrase.size())};
        RequestCall call{connection, connection, header, -1, 0};
        IPRC5PassPhrase(call);
        uint8_t reply[4] = {};
        EXPECT_EQ(read(ends[1], reply, sizeof reply), 4);
        close(ends[1]);
        return static_cast<int32_t>(ZorbGetU32(reply));
    }

    std::string home_;
};

// The first phrase makes the archive's key: a remote peer may not choose it.
TEST_F(PassPhraseHandler, InitialisationOnlyFromLoopbackPeers)
{
    std::ofstream(home_ + "init.rc5") << "";
    EXPECT_EQ(EnterPhraseFrom("10.1.2.3", "remote choice"), PassPhraseError);
    EXPECT_FALSE(std::filesystem::exists(home_ + "checkfile.rc5"));
    EXPECT_TRUE(std::filesystem::exists(home_ + "init.rc5"));

    EXPECT_EQ(EnterPhraseFrom("127.0.0.1", "local choice"), PassPhraseInitialised);
    EXPECT_TRUE(std::filesystem::exists(home_ + "checkfile.rc5"));
    ClearRC5PassPhrases();

    // Once initialised, phrases are verified from any peer.
    EXPECT_EQ(EnterPhraseFrom("10.1.2.3", "local choice"), PassPhraseVerified);
}

// Wrong phrases are guesses: past the limit the address is refused without a check.
TEST_F(PassPhraseHandler, WrongPhrasesCountAsGuesses)
{
    ZorbSetGuessLimit(3, std::chrono::minutes(1));
    std::ofstream(home_ + "init.rc5") << "";
    ASSERT_EQ(EnterPhraseFrom("127.0.0.1", "the phrase"), PassPhraseInitialised);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(EnterPhraseFrom("10.1.2.3", "a guess"), PassPhraseWrong);
    EXPECT_EQ(EnterPhraseFrom("10.1.2.3", "a guess"), PassPhraseWrong);
    EXPECT_EQ(EnterPhraseFrom("10.1.2.3", "the phrase"), PassPhraseError);
    EXPECT_EQ(EnterPhraseFrom("10.1.2.4", "the phrase"), PassPhraseVerified);
}

}  // namespace

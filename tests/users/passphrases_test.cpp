/*
 * Exercises the pass phrase store against a temporary home directory. The fixture forgets any
 * entered phrases and points the store at the home before each test, then forgets them again and
 * restores default settings afterwards. An empty init.rc5 makes the next phrase initialise the
 * archive, which writes checkfile.rc5 and deletes init.rc5. Once the check file exists, later
 * phrases are verified against it. Further tests cover dual-phrase settings, failed
 * initialisation, writing a next check file on a change, and encryption, which works only once a
 * phrase has been verified.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <unistd.h>

#include "foundation/crc32.h"
#include "testhome.h"
#include "users/passphrases.h"
#include "users/usersettings.h"

namespace {

class PassPhrases : public ::testing::Test {
 protected:
    void SetUp() override
    {
        // Phrases remembered by an earlier test would otherwise count as entered in this one.
        ClearRC5PassPhrases();
        SetRC5Paths(home.Path());
        // Every test starts with a single phrase and no minimum length, and reconfigures when it
        // needs more.
        Configure(0, 0);
    }
    void TearDown() override
    {
        ClearRC5PassPhrases();
        // Default settings are put back so the next test does not inherit the dual-phrase or
        // minimum-length values.
        SetRC5Settings(RC5Settings{});
    }
    // A nonzero dual asks for two phrases. With minLength 6, the five-letter "short" is refused as
    // PassPhraseTooShort.
    static void Configure(int dual, int minLength)
    {
        RC5Settings settings;
        settings.enable = 1;
        settings.dualPhrase = dual;
        settings.minPhraseLength = minLength;
        SetRC5Settings(settings);
    }
    // Initialises the archive with the given phrases and forgets them again.
    void Initialise(const char* first, const char* second = nullptr)
    {
        // An empty init.rc5 is what makes the next phrase initialise rather than verify. Without
        // it, and without a check file, every entry gives PassPhraseNoFiles.
        home.WriteText("init.rc5", "");
        if (second) {
            // In dual mode, the first phrase only waits and the second completes initialisation.
            ASSERT_EQ(EnterRC5PassPhrase(first, 1), PassPhraseWaitingForOther);
            ASSERT_EQ(EnterRC5PassPhrase(second, 2), PassPhraseInitialised);
        } else {
            ASSERT_EQ(EnterRC5PassPhrase(first, 1), PassPhraseInitialised);
        }
        // No phrase stays entered, so the test's next entry is checked against the new check file.
        ClearRC5PassPhrases();
    }

    TestHome home;
};

TEST_F(PassPhrases, WithoutFilesEveryPhraseGivesSix)
{
    EXPECT_EQ(EnterRC5PassPhrase("anything", 1), PassPhraseNoFiles);
    EXPECT_EQ(EnterRC5PassPhrase("anything", 7), PassPhraseNoFiles);
    EXPECT_EQ(GetRC5PassStatus(0, 1), PassPhraseNoFiles);
    EXPECT_EQ(GetRC5PassStatus(1, 1), PassPhraseAlreadyUnlocked);
}

TEST_F(PassPhrases, FirstPhraseInitialisesThenOnlyTheRightOneVerifies)
{
    home.WriteText("init.rc5", "");
    // The init file alone is enough to change the status from PassPhraseNoFiles to
    // PassPhraseNoneEntered.
    EXPECT_EQ(GetRC5PassStatus(0, 1), PassPhraseNoneEntered);
    ASSERT_EQ(EnterRC5PassPhrase("open sesame", 1), PassPhraseInitialised);
    EXPECT_TRUE(home.Exists("checkfile.rc5"));
    EXPECT_FALSE(home.Exists("init.rc5"));
    EXPECT_EQ(GetRC5PassStatus(0, 1), PassPhraseNoneEntered);

    // The key of the initialisation stays in memory; a wrong phrase must not pass on it.
    EXPECT_EQ(EnterRC5PassPhrase("open barley", 1), PassPhraseWrong);
    EXPECT_EQ(EnterRC5PassPhrase("open sesame", 1), PassPhraseVerified);
    EXPECT_EQ(GetRC5PassStatus(0, 1), PassPhraseVerified);
}

TEST_F(PassPhrases, BadArgumentsAndShortPhrasesChangeNothing)
{
    Configure(0, 6);
    Initialise("longenough");
    struct Case {
        const char* phrase;
        int32_t number;
        int32_t expected;
    } cases[] = {
        {nullptr, 1, PassPhraseError},
        {"longenough", 0, PassPhraseError},
        {"longenough", 3, PassPhraseError},
        {"", 1, PassPhraseTooShort},
        {"short", 1, PassPhraseTooShort},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EnterRC5PassPhrase(c.phrase, c.number), c.expected) << c.number;
        // A refused entry must leave nothing half entered.
        EXPECT_EQ(GetRC5PassStatus(0, 1), PassPhraseNoneEntered);
    }
    // A single-phrase archive accepts its phrase under number 2 as well as 1.
    EXPECT_EQ(EnterRC5PassPhrase("longenough", 2), PassPhraseVerified);
}

TEST_F(PassPhrases, DualPhrasesNeedBothInOrder)
{
    Configure(1, 0);
    Initialise("left", "right");

    EXPECT_EQ(EnterRC5PassPhrase("left", 1), PassPhraseWaitingForOther);
    EXPECT_EQ(GetRC5PassStatus(0, 1), PassPhraseWaitingForOther);
    // While phrase 1 waits, the status asked for phrase 2 is still PassPhraseNoneEntered.
    EXPECT_EQ(GetRC5PassStatus(0, 2), PassPhraseNoneEntered);
    EXPECT_EQ(EnterRC5PassPhrase("wrong", 2), PassPhraseWrong);
    // Both were forgotten: phrase 2 alone waits again.
    EXPECT_EQ(GetRC5PassStatus(0, 1), PassPhraseNoneEntered);
    // Entry order is free: phrase 2 may come first and still wait for phrase 1.
    EXPECT_EQ(EnterRC5PassPhrase("right", 2), PassPhraseWaitingForOther);
    EXPECT_EQ(EnterRC5PassPhrase("left", 1), PassPhraseVerified);

    // The key is phrase 1 followed by phrase 2.
    ClearRC5PassPhrases();
    // Switching to a single phrase lets the concatenated key be entered in one piece.
    Configure(0, 0);
    EXPECT_EQ(EnterRC5PassPhrase("leftright", 1), PassPhraseVerified);
}

// When a check file exists, init.rc5 is ignored. Phrases are verified rather than initialising,
// and the init file stays.
TEST_F(PassPhrases, WithBothFilesPhrasesAreVerifiedAndInitFileKept)
{
    Initialise("kept");
    home.WriteText("init.rc5", "");
    EXPECT_EQ(EnterRC5PassPhrase("other", 1), PassPhraseWrong);
    EXPECT_EQ(EnterRC5PassPhrase("kept", 1), PassPhraseVerified);
    EXPECT_TRUE(home.Exists("init.rc5"));
}

TEST_F(PassPhrases, FailedInitialisationKeepsTheInitFile)
{
    home.WriteText("init.rc5", "");
    {
        // The check file cannot be written whole: files may not grow past 1000 bytes.
        const auto previous = signal(SIGXFSZ, SIG_IGN);
        // SIGXFSZ is ignored above, so a write past the limit fails with EFBIG instead of ending
        // the test process.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        small.rlim_cur = 1000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        const int32_t code = EnterRC5PassPhrase("first", 1);
        // The old limit and signal disposition are restored before the result is checked, so later
        // file writes are not cut short.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, previous);
        EXPECT_EQ(code, PassPhraseError);
    }
    EXPECT_TRUE(home.Exists("init.rc5"));
    EXPECT_FALSE(home.Exists("checkfile.rc5"));

    // An initialisation file that cannot be deleted ends it without a check file.
    unlink(home.File("init.rc5").c_str());
    // A non-empty directory under the init file's name cannot be deleted, which drives the
    // PassPhraseCannotDeleteInit path.
    ASSERT_EQ(mkdir(home.File("init.rc5").c_str(), 0700), 0);
    home.WriteText("init.rc5/keep", "");
    EXPECT_EQ(EnterRC5PassPhrase("first", 1), PassPhraseCannotDeleteInit);
    EXPECT_FALSE(home.Exists("checkfile.rc5"));
}

TEST_F(PassPhrases, ChangeWritesTheNextCheckFile)
{
    Initialise("old phrase");
    EXPECT_EQ(ChangeRC5PassPhrases("wrong", nullptr, "new phrase", nullptr), PassPhraseWrong);
    // A wrong old phrase writes no next check file.
    EXPECT_EQ(NextRC5CheckFileExists(), 0);
    EXPECT_EQ(ChangeRC5PassPhrases("old phrase", nullptr, "new phrase", nullptr),
              PassPhraseVerified);
    EXPECT_EQ(NextRC5CheckFileExists(), 1);
    // Right after a change, the next key checks as 0.
    EXPECT_EQ(CheckNextRC5Key(), 0);
    EXPECT_EQ(SetNextRC5PassPhrases("not the new one", nullptr), PassPhraseWrong);
    // A wrong phrase given to SetNextRC5PassPhrases turns the check result to -1.
    EXPECT_EQ(CheckNextRC5Key(), -1);
    EXPECT_EQ(SetNextRC5PassPhrases("new phrase", nullptr), PassPhraseVerified);
}

TEST_F(PassPhrases, EncryptAndDecryptWithTheKey)
{
    const std::vector<uint8_t> plain = {'a', 'b', 'c'};
    uint32_t crc = 0;
    EXPECT_TRUE(RC5EncryptWithKey(plain, 1, &crc).empty()) << "no key yet";
    Initialise("blobs");
    ASSERT_EQ(EnterRC5PassPhrase("blobs", 1), PassPhraseVerified);

    std::vector<uint8_t> sealed = RC5EncryptWithKey(plain, 1, &crc);
    EXPECT_EQ(crc, 0xCA6598D0u);
    // Three plain bytes become eight sealed bytes.
    EXPECT_EQ(sealed.size(), 8u);
    // Decryption works in place: it returns the plain length, 3, and leaves the buffer equal to
    // the plain bytes.
    EXPECT_EQ(RC5DecryptWithKey(sealed), 3u);
    EXPECT_EQ(sealed, plain);

    home.WriteText("plain.bin", "abc");
    const int source = open(home.File("plain.bin").c_str(), O_RDONLY);
    const int target = open(home.File("sealed.bin").c_str(), O_CREAT | O_WRONLY, 0600);
    // The file route gives the same CRC as the buffer route for the same three bytes.
    EXPECT_EQ(RC5EncryptFile(source, target, 0), 0xCA6598D0u);
    close(source);
    close(target);
    std::vector<uint8_t> file = home.Read("sealed.bin");
    // Output written by RC5EncryptFile decrypts with the buffer function, so both routes share one
    // format.
    EXPECT_EQ(RC5DecryptWithKey(file), 3u);
    EXPECT_EQ(file, plain);
}

}  // namespace

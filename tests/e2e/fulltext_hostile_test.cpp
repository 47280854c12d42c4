// Hostile full-text requests through the real server (3063-3076): cut short, oversized,
// counts that disagree with the bytes, too many words, hostile names and a trickling
// client, each refused or dropped while the server goes on serving; damaged word and
// chain files, a failure and never an empty result; and an indexer killed in the middle
// of its work, which leaves the index whole and whose next run finishes it.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/replacefile.h"
#include "fulltext/ftsread.h"
#include "fulltext/ftsrecords.h"
#include "fulltext/ftswrite.h"
#include "fulltext_home.h"

namespace {

using e2e::FullTextHome;
using e2e::Words;

std::string Nul(const std::string& text) { return text + std::string(1, '\0'); }
std::string Counted(const std::string& text) { return Words({static_cast<int64_t>(text.size() + 1)}) + Nul(text); }
// A failure text reply after the first header.
std::string FailureText(const std::string& text)
{
    return Words({2, 1, 4, static_cast<int64_t>(text.size() + 1)}) + Nul(text);
}

// One archive for the suite: each test leaves its index whole and its queue empty.
class FullTextHostile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        shared = new FullTextHome;
        // The trickling client is dropped at a short time-out, which only this suite's
        // server has.
        shared->server.Setting("CLIENTTIMEOUT", "2");
        std::string skip;
        ASSERT_TRUE(shared->Start(TestDriver::SQLite, skip));
        shared->Deposit("NOTES", "TITLE:alpha\nNUMBER:1", "lazy brown dog");
        shared->Deposit("NOTES", "TITLE:beta\nNUMBER:2", "lazy afternoon");
        ASSERT_EQ(shared->Indexer().exitCode, 0);
        const std::vector<FullTextHome::FoundRow> rows = shared->Found("NOTES", "lazy");
        ASSERT_EQ(rows.size(), 2u);
        rowId = rows[0].rowId;
        guest = e2e::Logon(shared->server.Port(), "guest", "guest");
        ASSERT_NE(guest, 0u);
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(shared->server.Stop(), 0);
        delete shared;
        shared = nullptr;
    }

    std::string Raw(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload)
    {
        return e2e::ExchangeBytesFrom("127.0.0.1", home.server.Port(), e2e::RequestBytes(logonId, id, length, payload));
    }

    static FullTextHome* shared;
    static int64_t rowId;
    static uint32_t guest;
    FullTextHome& home = *shared;
};

FullTextHome* FullTextHostile::shared = nullptr;
int64_t FullTextHostile::rowId = 0;
uint32_t FullTextHostile::guest = 0;

TEST_F(FullTextHostile, MalformedRequestsAreRefusedAndTheServerKeepsServing)
{
    const uint32_t admin = home.admin;
    const std::string noSearch = Words({2, 1, 2, 0});
    const std::string failure = Words({2, 1, 4, 0});
    const std::string closed = Words({2, 1});
    const std::string denied = Words({2, 1, 6000, 0});
    const std::string administrators = FailureText("You can only run this function as an administrator class user");
    std::string many = "NOTES";
    for (int i = 0; i < 101; ++i) many += " w" + std::to_string(i);
    const std::string search = Nul("NOTES lazy");
    const uint32_t searchLength = static_cast<uint32_t>(search.size());
    const std::string row = Words({rowId});
    const std::string word127(127, 'k');
    std::string image(4 + 42 + 4 + 4 + 4 - 4, '\0');  // NOTES's row image less its identifier
    e2e::WriteFile(home.server.Home() + "/ImportExport/new.txt", "fresh words");
    const struct {
        const char* what;
        uint32_t logonId;
        uint32_t id;
        uint32_t length;
        std::string payload;
        std::string expected;
    } cases[] = {
        // 3063: the search text.
        {"3063 without a blank", admin, 3063, 6, Nul("NOTES"), failure},
        {"3063 past every limit", admin, 3063, 0x7FFFFFFF, "", failure},
        {"3063 cut short", admin, 3063, 40, "NOTES lazy", closed},
        {"3063 101 words", admin, 3063, static_cast<uint32_t>(many.size() + 1), Nul(many), noSearch},
        {"3063 only blanks", admin, 3063, 9, Nul("NOTES   "), noSearch},
        {"3063 a path for a document", admin, 3063, 14, Nul("../NOTES lazy"), noSearch},
        {"3063 without the read right", guest, 3063, searchLength, search, denied},
        // 3069: the search text, then the condition list.
        {"3069 a list past the limit", admin, 3069, searchLength, search + Words({0x7FFFFFFF}), failure},
        {"3069 a negative list length", admin, 3069, searchLength, search + Words({-5}), failure},
        {"3069 a list cut short", admin, 3069, searchLength, search + Words({100, -1}), closed},
        {"3069 a field it does not have", admin, 3069, searchLength, search + Words({12, 99, 0, 5}), noSearch},
        {"3069 INRANGE without its high value", admin, 3069, searchLength, search + Words({12, 1, 10, 5}), noSearch},
        {"3069 without the read right", guest, 3069, searchLength, search + Words({0}), denied},
        // 3068: the document, a row, a file of the import/export directory.
        {"3068 by a guest", guest, 3068, 6, Nul("NOTES") + row + Counted("new.txt"), denied},
        {"3068 a file name of 0 bytes", admin, 3068, 6, Nul("NOTES") + row + Words({0}), failure},
        {"3068 a file name of 5000 bytes", admin, 3068, 6, Nul("NOTES") + row + Words({5000}), failure},
        {"3068 a name that climbs out", admin, 3068, 6, Nul("NOTES") + row + Counted("../../../etc/hostname"),
         noSearch},
        {"3068 an absolute path", admin, 3068, 6, Nul("NOTES") + row + Counted("/etc/hostname"), noSearch},
        {"3068 a row of no document", admin, 3068, 6, Nul("NOTES") + Words({999999}) + Counted("new.txt"), noSearch},
        {"3068 an unknown document", admin, 3068, 5, Nul("NOPE") + row + Counted("new.txt"), failure},
        {"3068 cut short", admin, 3068, 6, Nul("NOTES") + row + Words({20}) + "new", closed},
        // 3070, 3071, 3073: administrators only, a known document.
        {"3070 by a guest", guest, 3070, 6, Nul("NOTES"), administrators},
        {"3071 an unknown document", admin, 3071, 5, Nul("NOPE"),
         FailureText("IPBuildMissingFTSEntries:Can't find document NOPE")},
        {"3073 a name past the limit", admin, 3073, 100000, "NOTES", failure},
        // 3072: a row image of the document.
        {"3072 an unknown document", admin, 3072, 5, Nul("NOPE") + image + row, failure},
        {"3072 an image cut short", admin, 3072, 6, Nul("NOTES") + "abc", closed},
        {"3072 row 0", admin, 3072, 6, Nul("NOTES") + image + Words({0}), Words({2, 1, 4, -1})},
        {"3072 a row of no document", admin, 3072, 6, Nul("NOTES") + image + Words({999999}), Words({2, 1, 4, -1})},
        {"3072 without the read right", guest, 3072, 6, Nul("NOTES") + image + row, denied},
        // 3075, 3076: a row, the document, the word.
        {"3075 by a guest", guest, 3075, 0, row + Counted("NOTES") + Counted("plum"), administrators},
        {"3075 a negative name length", admin, 3075, 0, row + Words({-1}),
         FailureText("Unable to allocate -1 bytes for table name")},
        {"3075 a name length past the limit", admin, 3075, 0, row + Words({5000}),
         FailureText("Unable to allocate 5000 bytes for table name")},
        {"3075 an unknown document", admin, 3075, 0, row + Counted("NOPE") + Counted("plum"),
         FailureText("IPAddFTSWord:Can't find document NOPE")},
        {"3075 a document without full text", admin, 3075, 0, row + Counted("_LINKS") + Counted("plum"),
         FailureText("IPAddFTSWord:_LINKS has no full-text field")},
        {"3075 a word length past the limit", admin, 3075, 0, row + Counted("NOTES") + Words({5000}),
         FailureText("IPAddFTSWord:Cannot allocate 5000 bytes for new word")},
        {"3075 a word with a NUL inside", admin, 3075, 0, row + Counted("NOTES") + Words({6}) + std::string("pl\0um\0", 6),
         FailureText("The word holds a NUL character")},
        {"3075 a word of 128 characters", admin, 3075, 0, row + Counted("NOTES") + Counted(std::string(128, 'k')),
         FailureText("Maximum word size of 127 characters has been exceeded")},
        {"3075 a word of 127 characters", admin, 3075, 0, row + Counted("NOTES") + Counted(word127), noSearch},
        {"3075 a word cut short", admin, 3075, 0, row + Counted("NOTES") + Words({10}) + "plu", closed},
        {"3075 a row the document does not have", admin, 3075, 0,
         Words({999999}) + Counted("NOTES") + Counted("plum"), FailureText("IPAddFTSWord:Row 999999 is not a row of NOTES")},
        {"3075 a row of another document", admin, 3075, 0, row + Counted("MEMOS") + Counted("plum"),
         FailureText("IPAddFTSWord:Row " + std::to_string(rowId) + " is not a row of MEMOS")},
        {"3076 a row the document does not have", admin, 3076, 0,
         Words({999999}) + Counted("NOTES") + Counted("plum"), FailureText("IPDeleteFTSWord:Row 999999 is not a row of NOTES")},
        {"3076 a row of another document", admin, 3076, 0, row + Counted("MEMOS") + Counted("plum"),
         FailureText("IPDeleteFTSWord:Row " + std::to_string(rowId) + " is not a row of MEMOS")},
        {"3076 a row position cut short", admin, 3076, 0, "ab", closed},
        {"3076 without a word length", admin, 3076, 0, row + Counted("NOTES"), closed},
        {"3074 the defrag list", admin, 3074, 0, "", noSearch},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Raw(c.logonId, c.id, c.length, c.payload), c.expected) << c.what;
    EXPECT_EQ(home.QueuedEntries().size(), 1u) << "only the 127-character word was queued";

    // A hundred words are searched; the words of a trickling client drop it.
    std::string hundred = "NOTES lazy";
    for (int i = 0; i < 99; ++i) hundred += " lazy";
    const std::string made = Raw(admin, 3063, static_cast<uint32_t>(hundred.size() + 1), Nul(hundred));
    ASSERT_EQ(made.size(), 16u);
    EXPECT_GT(GetU32LE(reinterpret_cast<const uint8_t*>(made.data()) + 12), 0u) << "a search handle";
    e2e::ExpectATrickleDropped(home.server.Port(), e2e::RequestBytes(admin, 3063, 200, "NOTES la"));
    EXPECT_TRUE(e2e::Handshake(home.server.Port()).has_value());
    EXPECT_EQ(home.Indexer().exitCode, 0);
    EXPECT_TRUE(home.QueuedEntries().empty());
}

TEST_F(FullTextHostile, DamagedIndexFilesAreFailuresNeverEmptyResults)
{
    const std::string base = home.server.Home() + "/NOTES";
    const std::string search = Nul("NOTES lazy");
    const std::string request = e2e::RequestBytes(home.admin, 3063, static_cast<uint32_t>(search.size()), search);
    const std::string goodWords = e2e::ReadFile(base + ".fts");
    const std::string goodChains = e2e::ReadFile(base + ".chn");
    // The directory entry of LAZY's chain, in the first directory.
    const int32_t chain = FindStringInTTFile(base + ".fts", "LAZY");
    ASSERT_GT(chain, 0);
    const size_t lazy = 4 + static_cast<size_t>(chain) * 12;
    auto with = [](std::string bytes, size_t offset, uint32_t value) {
        PutU32LE(reinterpret_cast<uint8_t*>(bytes.data()) + offset, value);
        return bytes;
    };
    const struct {
        const char* what;
        std::string words;
        std::string chains;
    } cases[] = {
        // The root is H, so LAZY goes to its hi child.
        {"a node past the end", with(goodWords, 4 + 16, 0x7FFFFFF0), goodChains},
        {"a node that leads back to the root", with(goodWords, 4 + 16, 4), goodChains},
        {"a word file cut to its version", goodWords.substr(0, 2), goodChains},
        {"a directory past the end", goodWords, with(goodChains, 12, 0x7FFFFFFF)},
        {"a chain past the end", goodWords, with(goodChains, lazy, 0x7FFFFFF0)},
        {"a count above its capacity", goodWords, with(goodChains, lazy + 4, 1000)},
    };
    for (const auto& c : cases) {
        // Replaced as the indexer replaces them.
        ASSERT_TRUE(ReplaceFileContents(base + ".fts", c.words));
        ASSERT_TRUE(ReplaceFileContents(base + ".chn", c.chains));
        EXPECT_EQ(e2e::ExchangeBytesFrom("127.0.0.1", home.server.Port(), request), Words({2, 1, 2, 0})) << c.what;
    }
    ASSERT_TRUE(ReplaceFileContents(base + ".fts", goodWords));
    ASSERT_TRUE(ReplaceFileContents(base + ".chn", goodChains));
    EXPECT_EQ(home.Found("NOTES", "lazy").size(), 2u) << "whole again";
}

// A chain file whose directory leads back to itself, full of entries: ftfix reads the
// directory once round and fails, rather than going round again for every slot the file
// has, and queues nothing.
TEST_F(FullTextHostile, AChainFileWhoseDirectoryLoopsFailsAtOnce)
{
    const std::string chains = home.server.Home() + "/NOTES.chn";
    const std::string goodChains = e2e::ReadFile(chains);
    constexpr uint32_t kEntries = 100000;
    std::string looping(4 + (kEntries + 1) * 12, '\0');
    auto* bytes = reinterpret_cast<uint8_t*>(looping.data());
    PutU32LE(bytes, 1);            // the version
    PutU32LE(bytes + 4, 4);        // the next directory: this one
    PutU32LE(bytes + 8, kEntries);  // used
    PutU32LE(bytes + 12, kEntries); // capacity
    ASSERT_TRUE(ReplaceFileContents(chains, looping));
    const auto started = std::chrono::steady_clock::now();
    const FullTextHome::Run run = home.Client({"ftfix", "NOTES"});
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ReplaceFileContents(chains, goodChains));
    EXPECT_EQ(run.exitCode, 1) << run.output << run.errors;
    EXPECT_NE(run.output.find("Unable to read directory entry from file " + chains), std::string::npos) << run.output;
    // A generous ceiling for one walk round the file; going round once per slot took minutes.
    EXPECT_LT(took, std::chrono::seconds(30));
    EXPECT_TRUE(home.QueuedEntries().empty());
    EXPECT_EQ(home.Found("NOTES", "lazy").size(), 2u);
}

// The indexer is killed while it works through many entries (at whatever point the kill
// lands: before, while or after it writes the pair); the index the server reads stays
// whole, no entry is lost, and the next run leaves the index right with nothing beside it.
TEST_F(FullTextHostile, AnIndexerKilledInMidWorkLeavesTheIndexWholeAndIsTakenUpAgain)
{
    const std::string queue = home.server.Home() + "/fulltext/";
    constexpr int kEntries = 2000;
    for (int i = 0; i < kEntries; ++i) {
        FTSWordEntry entry;
        entry.rowPosition = static_cast<uint32_t>(rowId);
        entry.document = "NOTES";
        entry.word = "word" + std::to_string(i);
        std::string bytes(kFTSWordEntrySize, '\0');
        EncodeFTSWordEntry(entry, reinterpret_cast<uint8_t*>(bytes.data()));
        e2e::WriteFile(queue + "NOTES." + std::to_string(1000 + i) + ".adw", bytes);
    }
    auto beside = [&] {
        for (const auto& file : std::filesystem::directory_iterator(home.server.Home()))
            if (file.path().filename().string().starts_with(".cvn-new-")) return true;
        return false;
    };
    e2e::ProcessOptions options;
    options.errorFile = home.dir.File("killed.err");
    e2e::Process indexer({e2e::BinaryPath("corvane-indexer"), "--ini", home.server.IniPath(), "--once"}, options);
    // Killed as soon as it writes beside the index, or at once if it is through by then.
    e2e::WaitFor([&] { return beside() || !indexer.Running(); }, std::chrono::seconds(60));
    indexer.Signal(SIGKILL);
    indexer.Wait();

    FTSPairImage pair;
    ASSERT_EQ(LoadFTSPairForWriting(home.server.Home() + "/NOTES", pair), 0) << "the pair is whole";
    EXPECT_EQ(home.Found("NOTES", "lazy").size(), 2u) << "the server reads it";
    // Entries go only once the pair that holds their words is saved.
    if (home.QueuedEntries().size() < static_cast<size_t>(kEntries)) {
        for (int i = 0; i < kEntries; ++i) {
            const std::string word = "WORD" + std::to_string(i);
            ASSERT_GT(FindTTFileNodeInTTFile(pair.words, 4, word.c_str(), "NOTES.fts"), 0) << word;
        }
    }

    // What a writer killed before its first byte left goes; a part of an entry is set
    // aside for a look.
    e2e::WriteFile(queue + "NOTES.5000.adw", "");
    e2e::WriteFile(queue + "NOTES.5001.adw", std::string(10, 'x'));
    FullTextHome::Run rerun = home.Indexer();
    EXPECT_EQ(rerun.exitCode, 0) << rerun.errors;
    EXPECT_TRUE(home.QueuedEntries().empty());
    EXPECT_FALSE(std::filesystem::exists(queue + "NOTES.5000.adw"));
    EXPECT_FALSE(std::filesystem::exists(queue + "NOTES.5000.adw.bad"));
    EXPECT_TRUE(std::filesystem::exists(queue + "NOTES.5001.adw.bad"));
    EXPECT_FALSE(beside()) << "nothing left beside the index";
    for (const char* word : {"word0", "word999", "word1999"}) EXPECT_EQ(home.Found("NOTES", word).size(), 1u) << word;
    EXPECT_EQ(home.Found("NOTES", "lazy").size(), 2u);
}

// An indexer that watches the queue waits for a row store it cannot have yet (its
// directory not made yet, as a server starting beside it might leave it for a while), and
// takes it once it can; with --once it says so and ends.
TEST(IndexerStart, AWatchingIndexerWaitsForARowStoreItCannotHaveYet)
{
    e2e::TempDir dir;
    std::filesystem::create_directories(dir.File("home"));
    const std::string database = dir.File("later/corvane.sqlite");
    e2e::WriteFile(dir.File("corvane.ini"), "[SETTINGS]\nHOMEDIR=" + dir.File("home") +
                                                "\nPASTORELSERVERNAME=127.0.0.1\nORACLEUSERNAME=corvane\n"
                                                "ORACLEPASSWORD=corvane\nORACLEDBNAME=" + database + "\n");
    const std::vector<std::string> argv{e2e::BinaryPath("corvane-indexer"), "--ini", dir.File("corvane.ini")};
    std::vector<std::string> once = argv;
    once.push_back("--once");
    EXPECT_EQ(e2e::RunProgram(once), 1);

    e2e::ProcessOptions options;
    options.errorFile = dir.File("indexer.err");
    e2e::Process indexer(argv, options);
    ASSERT_TRUE(e2e::WaitFor([&] {
        return e2e::ReadFile(dir.File("indexer.err")).find("cannot log on to the row store yet") != std::string::npos;
    })) << e2e::ReadFile(dir.File("indexer.err"));
    EXPECT_TRUE(indexer.Running());
    std::filesystem::create_directories(dir.File("later"));
    EXPECT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(database); })) << "it logged on";
    indexer.Signal(SIGTERM);
    EXPECT_EQ(indexer.Wait(), 0) << e2e::ReadFile(dir.File("indexer.err"));
}

}  // namespace

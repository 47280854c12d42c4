// Full text through the real server, corvane-indexer and corvane-client, on both row
// stores: rows deposited with their texts are queued, indexed and found by their words
// and by words and conditions, paged, deleted and given new texts with the index
// following; single words added and removed; the read right and the user filter applied;
// the maintenance runs; and a row whose queue entry could not be written found again.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/serversettings.h"
#include "fulltext/depositqueue.h"
#include "fulltext_home.h"

namespace {

using e2e::FullTextHome;
using Rows = std::vector<FullTextHome::FoundRow>;
using Titles = std::vector<std::string>;

// The row identifier at the start of a CSV line.
std::string RowIdOf(const std::string& line) { return line.substr(0, line.find(',')); }
Titles TitlesOf(const Rows& rows) { return FullTextHome::Titles(rows); }

class FullText : public ::testing::TestWithParam<TestDriver> {
protected:
    FullTextHome home;
};

TEST_P(FullText, RowsAreFoundByTheirWordsAndTheIndexFollowsThem)
{
    std::string skip;
    if (!home.Start(GetParam(), skip)) {
        if (!skip.empty()) GTEST_SKIP() << skip;
        FAIL();
    }
    home.Deposit("NOTES", "TITLE:alpha\nNUMBER:1", "The quick brown fox jumps over the lazy dog.");
    home.Deposit("NOTES", "TITLE:beta\nNUMBER:2", "A lazy afternoon: apples, cider and a brown dog.");
    home.Deposit("NOTES", "TITLE:gamma\nNUMBER:3", "Nothing in common here, only pears.");
    EXPECT_EQ(home.QueuedEntries().size(), 3u) << "each row queued for the indexer";
    FullTextHome::Run indexed = home.Indexer();
    ASSERT_EQ(indexed.exitCode, 0) << indexed.errors;
    EXPECT_TRUE(home.QueuedEntries().empty());
    EXPECT_NE(indexed.errors.find("Indexed 3 full-text entries of NOTES"), std::string::npos) << indexed.errors;

    const std::vector<std::string> lazy = home.ClientFound({"NOTES", "lazy", "DOG"});
    ASSERT_EQ(lazy.size(), 2u);
    EXPECT_NE(lazy[0].find(",\"alpha\",1,"), std::string::npos) << lazy[0];
    EXPECT_NE(lazy[1].find(",\"beta\",2,"), std::string::npos) << lazy[1];
    const std::string alpha = RowIdOf(lazy[0]), beta = RowIdOf(lazy[1]);
    const Rows pears = home.Found("NOTES", "pears");
    ASSERT_EQ(pears.size(), 1u);
    const std::string gamma = std::to_string(pears[0].rowId);
    const std::vector<std::string> compound =
        home.ClientFound({"NOTES", "brown", "--where", "NUMBER>=2", "--where", "TITLE BEGINS b"});
    ASSERT_EQ(compound.size(), 1u);
    EXPECT_EQ(RowIdOf(compound[0]), beta);
    EXPECT_TRUE(home.Found("NOTES", "lazy pears").empty()) << "no row holds both";
    EXPECT_TRUE(home.Found("NOTES", "nowhere").empty());

    // A kept search pages like any other.
    FullTextHome::Run kept = home.Client({"ftsearch", "NOTES", "lazy", "--keep", "--range", "0:0"});
    ASSERT_EQ(kept.exitCode, 0) << kept.output;
    const size_t mark = kept.output.find("search handle ");
    ASSERT_NE(mark, std::string::npos) << kept.output;
    const std::string handle = std::to_string(std::stoi(kept.output.substr(mark + 14)));
    EXPECT_NE(kept.output.find(", 2 rows\n"), std::string::npos) << kept.output;
    FullTextHome::Run page = home.Client({"rows", "NOTES", handle, "1", "1", "--csv"});
    EXPECT_NE(page.output.find(beta + ",\"beta\""), std::string::npos) << page.output;
    EXPECT_EQ(home.Client({"endsearch", handle}).exitCode, 0);

    // A row's text, and a new one: the index follows it. A word is added to another row.
    FullTextHome::Run text = home.Client({"fttext", "NOTES", beta});
    EXPECT_EQ(text.output, "A lazy afternoon: apples, cider and a brown dog.\n");
    e2e::WriteFile(home.server.Home() + "/ImportExport/new.txt", "Zucchini and lazy weasels");
    FullTextHome::Run attached = home.Client({"ftattach", "NOTES", alpha, "new.txt"});
    EXPECT_EQ(attached.exitCode, 0) << attached.output;
    // Only a plain name of the import/export directory is taken.
    FullTextHome::Run refused = home.Client({"ftattach", "NOTES", alpha, "../corvane.ini"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.output.find("nothing stored"), std::string::npos) << refused.output;
    EXPECT_EQ(home.Client({"ftaddword", "NOTES", gamma, "Kumquat"}).exitCode, 0);
    // A word for a row the document does not have is refused and queues nothing.
    const size_t queued = home.QueuedEntries().size();
    FullTextHome::Run noRow = home.Client({"ftaddword", "NOTES", "999999", "Plum"});
    EXPECT_EQ(noRow.exitCode, 1);
    EXPECT_NE(noRow.output.find("ftaddword: failed: IPAddFTSWord:Row 999999 is not a row of NOTES"), std::string::npos)
        << noRow.output;
    FullTextHome::Run noRowToRemove = home.Client({"ftdelword", "NOTES", "999999", "Plum"});
    EXPECT_EQ(noRowToRemove.exitCode, 1);
    EXPECT_NE(noRowToRemove.output.find("ftdelword: failed: IPDeleteFTSWord:Row 999999 is not a row of NOTES"),
              std::string::npos)
        << noRowToRemove.output;
    EXPECT_EQ(home.QueuedEntries().size(), queued);
    ASSERT_EQ(home.Indexer().exitCode, 0);
    EXPECT_TRUE(home.Found("NOTES", "fox").empty()) << "the old words are gone";
    EXPECT_EQ(TitlesOf(home.Found("NOTES", "weasels")), Titles{"alpha"});
    EXPECT_EQ(TitlesOf(home.Found("NOTES", "lazy")), (Titles{"alpha", "beta"}));
    EXPECT_EQ(TitlesOf(home.Found("NOTES", "kumquat")), Titles{"gamma"});

    // A pass over many entries takes each in and leaves none behind.
    GetServerSettings().fullTextDepositDir = home.server.Home() + "/fulltext/";
    for (int i = 0; i < 300; ++i) {
        std::string why;
        ASSERT_EQ(AddFTSWord("manyword" + std::to_string(i), "NOTES", static_cast<uint32_t>(std::stoul(gamma)), why), 0)
            << why;
    }
    ResetServerSettings();
    ASSERT_EQ(home.QueuedEntries().size(), 300u);
    ASSERT_EQ(home.Indexer().exitCode, 0);
    EXPECT_TRUE(home.QueuedEntries().empty());
    for (const char* word : {"manyword0", "manyword150", "manyword299"})
        EXPECT_EQ(TitlesOf(home.Found("NOTES", word)), Titles{"gamma"}) << word;

    // A deleted row is no longer found.
    EXPECT_EQ(home.Client({"removerow", "NOTES", beta}).exitCode, 0);
    EXPECT_EQ(TitlesOf(home.Found("NOTES", "lazy")), Titles{"alpha"});

    // The read right: a guest may not search NOTES.
    const uint32_t guest = e2e::Logon(home.server.Port(), "guest", "guest");
    ASSERT_NE(guest, 0u);
    FullTextHome::Run denied = home.Client({"ftsearch", "NOTES", "lazy"}, guest);
    EXPECT_EQ(denied.exitCode, 1);

    // The word goes again; the user filter: the administrator sees the MEMOS rows whose
    // filter value the map lists for him, as a condition search shows them.
    EXPECT_EQ(home.Client({"ftdelword", "NOTES", gamma, "KUMQUAT"}).exitCode, 0);
    home.Deposit("MEMOS", "TITLE:north memo\nCVN_FILTER_FIELD:North", "shared words of the north");
    home.Deposit("MEMOS", "TITLE:south memo\nCVN_FILTER_FIELD:South", "shared words of the south");
    home.Execute("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('Administrator', 'North')");
    ASSERT_EQ(home.Indexer().exitCode, 0);
    EXPECT_TRUE(home.Found("NOTES", "kumquat").empty());
    EXPECT_EQ(TitlesOf(home.Found("MEMOS", "shared words")), Titles{"north memo"});
    EXPECT_TRUE(home.Found("MEMOS", "south").empty());
    EXPECT_EQ(home.ClientFound({"MEMOS", "shared", "--where", "TITLE CONTAINS memo"}).size(), 1u);
    FullTextHome::Run condition = home.Client({"search", "MEMOS", "--csv"});
    EXPECT_EQ(std::count(condition.output.begin(), condition.output.end(), '\n'), 2) << condition.output;
    EXPECT_EQ(home.server.Stop(), 0);
}

// The maintenance runs work on the rows the row store lists, on either driver alike; they
// run on the embedded one.
TEST(FullTextMaintenance, MaintenanceRunsQueueWhatTheIndexLacks)
{
    FullTextHome home;
    std::string skip;
    ASSERT_TRUE(home.Start(TestDriver::SQLite, skip));
    home.Deposit("NOTES", "TITLE:one\nNUMBER:1", "Apricot blossom");
    // A row whose queue entry cannot be written is reported stored (so it is not sent
    // again), stored once, and logged.
    const std::string counter = home.server.Home() + "/fulltext/deposit.val";
    const std::string kept = counter + ".kept";
    std::filesystem::rename(counter, kept);
    std::filesystem::create_directory(counter);
    home.Deposit("NOTES", "TITLE:two\nNUMBER:2", "Quince jelly");
    EXPECT_NE(home.server.ErrorOutput().find("could not be queued for full-text indexing"), std::string::npos);
    std::filesystem::remove(counter);
    std::filesystem::rename(kept, counter);
    ASSERT_EQ(home.Indexer().exitCode, 0);
    EXPECT_TRUE(home.Found("NOTES", "quince").empty());

    // The maintenance runs are for administrators.
    const uint32_t guest = e2e::Logon(home.server.Port(), "guest", "guest");
    FullTextHome::Run refused = home.Client({"ftfix", "NOTES"}, guest);
    EXPECT_NE(refused.output.find("You can only run this function as an administrator class user"), std::string::npos)
        << refused.output;

    // The rows no chain holds are queued again, and found once indexed.
    EXPECT_EQ(home.Client({"ftfix", "NOTES"}).exitCode, 0);
    EXPECT_EQ(home.QueuedEntries().size(), 1u) << "only the row the index lacks";
    ASSERT_EQ(home.Indexer().exitCode, 0);
    EXPECT_EQ(FullTextHome::Titles(home.Found("NOTES", "quince")), Titles{"two"});
    EXPECT_EQ(home.Client({"search", "NOTES", "TITLE=two"}).output.find("1 rows\n"), 0u) << "stored once";

    // A row whose image BLOB is text and that has no full-text file is indexed from it.
    const std::string tags = home.dir.File("image-tags.txt");
    const std::string image = home.dir.File("image.txt");
    e2e::WriteFile(image, "Damson preserve");
    e2e::WriteFile(tags, "NOTES\nTITLE:three\nNUMBER:3\n");
    EXPECT_EQ(home.Client({"deposit", "--type", "3", tags, image}).exitCode, 0);
    ASSERT_EQ(home.Indexer().exitCode, 0);
    EXPECT_EQ(home.Client({"ftmissing", "NOTES"}).exitCode, 0);
    EXPECT_EQ(home.QueuedEntries().size(), 1u) << "the row with a BLOB but no full-text file";
    ASSERT_EQ(home.Indexer().exitCode, 0);
    EXPECT_EQ(FullTextHome::Titles(home.Found("NOTES", "damson")), Titles{"three"});

    // The word counts, and a defrag through the indexer.
    EXPECT_EQ(home.Client({"ftwordcounts", "NOTES"}).exitCode, 0);
    EXPECT_EQ(e2e::ReadFile(home.server.Home() + "/NOTES.wc"),
              "Word, Count\n\"APRICOT\", 1\n\"BLOSSOM\", 1\n\"DAMSON\", 1\n\"JELLY\", 1\n\"PRESERVE\", 1\n"
              "\"QUINCE\", 1\n");
    EXPECT_EQ(home.Client({"ftdefrag"}).exitCode, 0);
    const std::string list = home.server.Home() + "/fulltext/defrag";
    EXPECT_EQ(e2e::ReadFile(list), "NOTES\nMEMOS\n");
    const uintmax_t before = std::filesystem::file_size(home.server.Home() + "/NOTES.chn");
    ASSERT_EQ(home.Indexer().exitCode, 0);
    EXPECT_FALSE(std::filesystem::exists(list));
    EXPECT_LT(std::filesystem::file_size(home.server.Home() + "/NOTES.chn"), before);
    EXPECT_EQ(FullTextHome::Titles(home.Found("NOTES", "apricot")), Titles{"one"});
    EXPECT_EQ(home.server.Stop(), 0);
}

// What happens to a row after it was indexed reaches the index as it should: an update
// queues it again only when its text changes (so a word an administrator gave it stays),
// an update that leaves it without text takes it out; the entries of a row removed, or of
// a document deleted (and perhaps made again), before the indexer came are dropped, and
// no index is made for them. The row store's drivers take no part in this: the embedded
// one serves.
TEST(FullTextChanges, ChangesReachTheIndexAsTheRowsChanged)
{
    FullTextHome home;
    std::string skip;
    ASSERT_TRUE(home.Start(TestDriver::SQLite, skip));
    // A deposit with its text through the client: the new row's identifier.
    auto deposit = [&](const std::string& document, const std::string& tags, const std::string& text) {
        e2e::WriteFile(home.dir.File("tags.txt"), document + "\n" + tags + "\n");
        e2e::WriteFile(home.dir.File("text.txt"), text);
        const FullTextHome::Run run =
            home.Client({"deposit", "--rows", "--fts", home.dir.File("text.txt"), home.dir.File("tags.txt")});
        const std::string mark = "new rows of " + document + ": ";
        const size_t at = run.output.find(mark);
        EXPECT_NE(at, std::string::npos) << run.output << run.errors;
        return at == std::string::npos ? 0u : static_cast<uint32_t>(std::stoul(run.output.substr(at + mark.size())));
    };
    auto addWord = [&](const std::string& document, uint32_t rowId, const std::string& word) {
        FullTextReply reply;
        ASSERT_EQ(ClientFTSWord(*home.Connect(home.admin), kAddFTSWord, document, rowId, word, reply), 0);
        EXPECT_TRUE(reply.Succeeded()) << reply.text;
    };
    const uint32_t alpha = deposit("NOTES", "TITLE:alpha\nNUMBER:1", "kumquat orchard");
    deposit("NOTES", "TITLE:beta\nNUMBER:2", "lemon grove");
    ASSERT_EQ(home.Indexer().exitCode, 0);
    const std::vector<std::string> betaLine = home.ClientFound({"NOTES", "lemon"});
    ASSERT_EQ(betaLine.size(), 1u);
    const std::string betaText = betaLine[0].substr(betaLine[0].rfind(',') + 1);
    addWord("NOTES", alpha, "Quince");
    ASSERT_EQ(home.Indexer().exitCode, 0);

    // The row alpha changed through one kept search, case by case (each update writes the
    // row as the search holds it, with the one field changed).
    FullTextHome::Run kept = home.Client({"search", "NOTES", "TITLE=alpha", "--keep"});
    const size_t mark = kept.output.find("search handle ");
    ASSERT_NE(mark, std::string::npos) << kept.output;
    const std::string handle = std::to_string(std::stoi(kept.output.substr(mark + 14)));
    const struct {
        const char* what;
        std::string change;
        size_t queued;
        Titles quince, lemon, kumquat;  // what finds each word afterwards
    } updates[] = {
        {"only its number", "NUMBER=5", 0, {"alpha"}, {"beta"}, {"alpha"}},
        {"the full-text file of beta", "FTS=" + betaText, 1, {}, {"alpha", "beta"}, {}},
        {"no full-text file and no image", "FTS=0", 1, {}, {"beta"}, {}},
    };
    for (const auto& u : updates) {
        SCOPED_TRACE(u.what);
        FullTextHome::Run updated = home.Client({"updaterow", "NOTES", handle, "0", u.change});
        EXPECT_EQ(updated.exitCode, 0) << updated.output;
        EXPECT_EQ(home.QueuedEntries().size(), u.queued);
        if (u.queued > 0) {
            ASSERT_EQ(home.Indexer().exitCode, 0);
        }
        EXPECT_EQ(TitlesOf(home.Found("NOTES", "quince")), u.quince);
        EXPECT_EQ(TitlesOf(home.Found("NOTES", "lemon")), u.lemon);
        EXPECT_EQ(TitlesOf(home.Found("NOTES", "kumquat")), u.kumquat);
    }
    EXPECT_EQ(home.Client({"endsearch", handle}).exitCode, 0);
    FullTextReply text;
    ASSERT_EQ(ClientGetFTSFileForRow(*home.Connect(home.admin), "NOTES", static_cast<int32_t>(e2e::kNotesRowSize), alpha, text), 0);
    EXPECT_EQ(text.text.find("lemon"), std::string::npos) << "the row has no text now";

    // Entries whose rows are gone by the time the indexer comes, each with a row entry
    // and a word entry: a row removed, a document deleted and made again, a document
    // deleted. One indexer run finds them all.
    const auto definition = [&](const std::string& name) {
        const std::string file = home.dir.File(name + ".txt");
        e2e::WriteFile(file, "document " + name +
                                 "\nfield TITLE String 42\nfield NUMBER Int32\nfield BLOB BLOB\nfield FTS BLOB\n");
        return file;
    };
    const std::string diary = definition("DIARY"), journal = definition("JOURNAL");
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"lock"}, {"createdoc", diary}, {"createdoc", journal}, {"unlock"}})
        ASSERT_EQ(home.Client(words).exitCode, 0) << words[0];
    const struct {
        const char* document;
        const char* logged;
    } gone[] = {
        {"NOTES", "Dropped 2 full-text entries of NOTES: their rows are no longer in it"},
        {"DIARY", "Dropped 2 full-text entries of DIARY: their rows are no longer in it"},
        {"JOURNAL", "Dropped 2 full-text entries of JOURNAL, which is no longer a document"},
    };
    for (const auto& g : gone) {
        const uint32_t rowId = deposit(g.document, "TITLE:gone\nNUMBER:9", "vanishing words");
        addWord(g.document, rowId, "Farewell");
        SearchReply removed;
        ASSERT_EQ(ClientDeleteRow(*home.Connect(home.admin), g.document, static_cast<int32_t>(rowId), removed), 0);
        EXPECT_TRUE(removed.Succeeded()) << g.document;
    }
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"lock"}, {"deletedoc", "DIARY"}, {"createdoc", diary}, {"deletedoc", "JOURNAL"}, {"unlock"}})
        ASSERT_EQ(home.Client(words).exitCode, 0) << words[0];
    FullTextHome::Run indexed = home.Indexer();
    EXPECT_EQ(indexed.exitCode, 0);
    for (const auto& g : gone) EXPECT_NE(indexed.errors.find(g.logged), std::string::npos) << indexed.errors;
    EXPECT_TRUE(home.QueuedEntries().empty());
    for (const char* document : {"DIARY", "JOURNAL"}) {
        for (const char* extension : {".fts", ".chn", ".lck"})
            EXPECT_FALSE(std::filesystem::exists(home.server.Home() + "/" + document + extension))
                << document << extension << ": no index is made for rows that are gone";
    }
    EXPECT_TRUE(home.Found("NOTES", "vanishing").empty());
    EXPECT_EQ(TitlesOf(home.Found("NOTES", "lemon")), Titles{"beta"});
    EXPECT_EQ(home.server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothDrivers, FullText, ::testing::Values(TestDriver::SQLite, TestDriver::PostgreSQL),
                         [](const auto& info) { return TestDriverName(info.param); });

}  // namespace

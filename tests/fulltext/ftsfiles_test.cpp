// The word and chain files: their records, a pair written by hand from the formats and
// read by the readers, damaged files (always a failure, never an empty result), the AND
// search, the writers (read back by the readers), the chain file's growth, rebuild and
// defrag, and the word rules.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "foundation/crc32.h"
#include "fts_fixture.h"
#include "fulltext/wordsplit.h"

namespace {

// A pair written by hand: the words CAT (chain 1: rows 10, 20, 30) and CAR (chain 2: row
// 20). The tree: C -eq- A -eq- T, whose lo child is R; below T and R the word ends.
FileBytes GoldenWordFile() {
  FileBytes f;
  f.Word(1);
  f.Words({'C', 0, 0, 24, 0});   // 4
  f.Words({'A', 0, 0, 44, 0});   // 24
  f.Words({'T', 0, 64, 84, 0});  // 44
  f.Words({'R', 0, 0, 104, 0});  // 64
  f.Words({0, 1, 0, 0, 0});      // 84: CAT
  f.Words({0, 2, 0, 0, 0});      // 104: CAR
  return f;
}

constexpr uint32_t kGoldenChain1 = 4 + 50000 * 12;
constexpr uint32_t kGoldenChain2 = kGoldenChain1 + 20;

FileBytes GoldenChainFile() {
  FileBytes f;
  f.Word(1);
  f.Words({0, 2, 49999});
  f.Words({kGoldenChain1, 3, 5});
  f.Words({kGoldenChain2, 1, 5});
  f.PadTo(kGoldenChain1);
  f.Words({10, 20, 30, 0, 0});
  f.Words({20, 0, 0, 0, 0});
  return f;
}

std::vector<uint32_t> Rows(std::initializer_list<uint32_t> rows) { return rows; }

TEST(FTSRecords, EachRecordHasItsLayout) {
  uint8_t node[kTTFileNodeSize];
  EncodeTTFileNode(TTFileNode{-3, 7, 24, 44, 0x01020304}, node);
  EXPECT_EQ(std::vector<uint8_t>(node, node + sizeof node),
            (std::vector<uint8_t>{0xFD, 0xFF, 0xFF, 0xFF, 7, 0, 0, 0, 24, 0, 0, 0, 44, 0, 0, 0, 4, 3, 2, 1}));
  const TTFileNode back = DecodeTTFileNode(node);
  EXPECT_EQ(back.split, -3);
  EXPECT_EQ(back.hi, 0x01020304u);

  uint8_t slot[kChainDirectorySlotSize];
  EncodeChainDirectoryEntry(ChainDirectoryEntry{600004, 3, 5}, slot);
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + sizeof slot),
            (std::vector<uint8_t>{0xC4, 0x27, 0x09, 0, 3, 0, 0, 0, 5, 0, 0, 0}));
  EncodeChainDirectoryHeader(ChainDirectoryHeader{0, 2, 49999}, slot);
  EXPECT_EQ(DecodeChainDirectoryHeader(slot).capacity, 49999u);

  FTSRowEntry row;
  row.rowPosition = 7;
  row.ftsHandle = 0x11;
  row.blobHandle = 0x22;
  row.blobType = 0xFFFFFFFF;
  row.document = "NOTES";
  std::vector<uint8_t> bytes(kFTSRowEntrySize);
  EncodeFTSRowEntry(row, bytes.data());
  FileBytes expected;
  expected.Words({1, 7, 0x11, 0x22, 0xFFFFFFFF});
  expected.PadTo(kFTSRowEntrySize);
  std::vector<uint8_t> golden = expected.Get();
  std::copy_n("NOTES", 5, golden.begin() + 20);
  EXPECT_EQ(bytes, golden);
  FTSRowEntry decoded;
  ASSERT_TRUE(DecodeFTSRowEntry(bytes.data(), decoded));
  EXPECT_EQ(decoded.document, "NOTES");
  EXPECT_EQ(decoded.blobType, 0xFFFFFFFFu);

  FTSWordEntry word;
  word.kind = kFTSDeleteWord;
  word.rowPosition = 9;
  word.document = "NOTES";
  word.word = "apple";
  std::vector<uint8_t> wordBytes(kFTSWordEntrySize);
  EncodeFTSWordEntry(word, wordBytes.data());
  EXPECT_EQ(GetU32LE(wordBytes.data() + 4), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wordBytes.data() + 12)), "NOTES");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(wordBytes.data() + 140)), "apple");
  FTSWordEntry wordBack;
  ASSERT_TRUE(DecodeFTSWordEntry(wordBytes.data(), wordBack));
  EXPECT_EQ(wordBack.word, "apple");

  // What no writer makes is refused.
  std::vector<uint8_t> bad = wordBytes;
  PutU32LE(bad.data() + 4, 2);
  EXPECT_FALSE(DecodeFTSWordEntry(bad.data(), wordBack)) << "kind 2";
  bad = wordBytes;
  std::fill(bad.begin() + 140, bad.end(), 'x');
  EXPECT_FALSE(DecodeFTSWordEntry(bad.data(), wordBack)) << "a word without its NUL";
  bad = bytes;
  PutU32LE(bad.data(), 2);
  EXPECT_FALSE(DecodeFTSRowEntry(bad.data(), decoded)) << "version 2";
}

TEST_F(FTSFilesTest, APairWrittenByHandIsReadAsTheFormatsSay) {
  WriteBytes(WordFile(), GoldenWordFile().Get());
  WriteBytes(ChainFile(), GoldenChainFile().Get());
  const struct {
    std::vector<std::string> words;
    int32_t count;
    std::vector<uint32_t> rows;
  } cases[] = {
      {{"cat"}, 3, Rows({10, 20, 30})},  // letters a-z are upper-cased
      {{"CAT", "car"}, 1, Rows({20})},
      {{"car", "CAT", "car"}, 1, Rows({20})},
      {{"cow"}, -1, {}},         // absent: an empty result, not a failure
      {{"ca"}, -1, {}},          // a prefix of words is no word
      {{"cats"}, -1, {}},
      {{"cat", "dog"}, -1, {}},  // one word absent empties the result
      {{}, 0, {}},               // nothing to search for
  };
  for (const auto& c : cases) {
    const FTSSearchHits hits = Search(c.words);
    EXPECT_EQ(hits.count, c.count) << testing::PrintToString(c.words);
    EXPECT_EQ(hits.rows, c.rows) << testing::PrintToString(c.words);
  }
  ASSERT_EQ(ExportFTSWordCounts(dir_ + "/DOC.wc"), 0);
  EXPECT_EQ(ReadText(dir_ + "/DOC.wc"), "Word, Count\n\"CAR\", 1\n\"CAT\", 3\n");
  FTSFile chains;
  ASSERT_TRUE(OpenFTSFileForReading(ChainFile(), "test", chains));
  EXPECT_EQ(GetTotalDirectoryCount(chains), 2);
  ChainDirectoryEntry entry;
  uint32_t entryOffset = 0;
  ASSERT_EQ(ReadDirectoryHeader(chains, 2, entry, entryOffset), 0);
  EXPECT_EQ(entryOffset, 28u);
  EXPECT_EQ(entry.offset, kGoldenChain2);
  EXPECT_EQ(ReadDirectoryHeader(chains, 3, entry, entryOffset), 0) << "a slot no chain uses yet";
  EXPECT_EQ(entry.offset, 0u);
  EXPECT_EQ(ReadDirectoryHeader(chains, 50000, entry, entryOffset), -2) << "past the last directory";
  EXPECT_EQ(ReadDirectoryHeader(chains, 0, entry, entryOffset), -1);
  std::vector<bool> referenced;
  ASSERT_EQ(MarkReferencedRows(Rows({5, 10, 20, 25, 30}), referenced), 0);
  EXPECT_EQ(referenced, (std::vector<bool>{false, true, true, false, true}));
}

TEST_F(FTSFilesTest, AMissingWordFileIsAFailureAndAMissingChainFileMarksNoRow) {
  const FTSSearchHits hits = Search({"cat"});
  EXPECT_EQ(hits.count, 0);
  EXPECT_NE(GetLastMessage().find("FindStringInTTFile:Unable to open file " + WordFile()), std::string::npos);
  EXPECT_EQ(ExportFTSWordCounts(dir_ + "/DOC.wc"), -2);
  std::vector<bool> referenced;
  EXPECT_EQ(MarkReferencedRows(Rows({1, 2}), referenced), 0);
  EXPECT_EQ(referenced, (std::vector<bool>{false, false}));
}

// Every damage of a file is a failure of the search (count 0), of the word counts (which
// read the counts, not the values) and of the writer's load, never an empty result, a
// crash or an endless walk.
TEST_F(FTSFilesTest, DamagedFilesAreFailuresNeverEmptyResults) {
  const struct {
    const char* what;
    FileBytes words;
    FileBytes chains;
    std::vector<std::string> search;
  } cases[] = {
      {"a node offset past the end", GoldenWordFile().At(4 + 12, 5000), GoldenChainFile(), {"cat"}},
      {"a node offset inside a node", GoldenWordFile().At(4 + 12, 26), GoldenChainFile(), {"cat"}},
      {"a node loop", GoldenWordFile().At(44 + 8, 44), GoldenChainFile(), {"car"}},
      {"a word file cut short", [] {
         FileBytes f = GoldenWordFile();
         f.PadTo(100);
         return f;
       }(), GoldenChainFile(), {"car"}},
      {"a word file of version 2", GoldenWordFile().At(0, 2), GoldenChainFile(), {"cat"}},
      {"a negative chain number", GoldenWordFile().At(84 + 4, 0xFFFFFFFF), GoldenChainFile(), {"cat"}},
      {"a chain offset past the end", GoldenWordFile(), GoldenChainFile().At(16, 0x7FFFFFF0), {"cat"}},
      {"a count above the capacity", GoldenWordFile(), GoldenChainFile().At(20, 6), {"cat"}},
      {"a capacity that does not fit the file", GoldenWordFile(), GoldenChainFile().At(36, 100000), {"car"}},
      {"values out of order", GoldenWordFile(), GoldenChainFile().At(kGoldenChain1 + 4, 5), {"cat"}},
      {"a directory that does not fit", GoldenWordFile(), GoldenChainFile().At(12, 0x7FFFFFFF), {"car"}},
      {"a chain file of version 0", GoldenWordFile(), GoldenChainFile().At(0, 0), {"cat"}},
      {"a directory loop", GoldenWordFile(), GoldenChainFile().At(4, 4).At(8, 0).At(12, 0), {"car"}},
  };
  for (const auto& c : cases) {
    WriteBytes(WordFile(), c.words.Get());
    WriteBytes(ChainFile(), c.chains.Get());
    ClearLastMessage();
    const FTSSearchHits hits = Search(c.search);
    EXPECT_EQ(hits.count, 0) << c.what;
    EXPECT_FALSE(GetLastMessage().empty()) << c.what;
    if (std::string(c.what) != "values out of order") {
      EXPECT_EQ(ExportFTSWordCounts(dir_ + "/DOC.wc"), -2) << c.what;
    }
    FTSPairImage pair;
    EXPECT_EQ(LoadFTSPairForWriting(base_, pair), -2) << c.what;
  }
}

// Chains that overlap, each holding the file's values again: the walks over every chain
// find the damage instead of reading the same values once per chain.
TEST_F(FTSFilesTest, OverlappingChainsAreDamageToTheWalksOverEveryChain) {
  constexpr uint32_t kChains = 300, kValues = 300;
  const uint32_t values = 4 + 12 + kChains * 12;
  FileBytes chains;
  chains.Word(1).Words({0, kChains, kChains});
  for (uint32_t chain = 0; chain < kChains; ++chain) chains.Words({values, kValues, kValues});
  for (uint32_t value = 1; value <= kValues; ++value) chains.Word(value);
  WriteBytes(WordFile(), GoldenWordFile().Get());
  WriteBytes(ChainFile(), chains.Get());
  ClearLastMessage();
  std::vector<bool> referenced;
  EXPECT_EQ(MarkReferencedRows(Rows({1, 2}), referenced), -1);
  FTSPairImage pair;
  EXPECT_EQ(LoadFTSPairForWriting(base_, pair), -2);
  EXPECT_NE(GetLastMessage().find("overlaps others"), std::string::npos) << GetLastMessage();
}

TEST_F(FTSFilesTest, TheAndSearchKeepsTheRowsEveryWordHolds) {
  std::string many;
  for (int i = 0; i < 100; ++i) many += " COMMON" + std::to_string(1000 + i);
  IndexTexts({{1, "apple banana cherry" + many},
              {2, "apple banana"},
              {3, "apple cherry"},
              {4, "banana cherry" + many},
              {5, "damson"},
              {6, "elder"}});
  // A word whose only row left it keeps an empty chain.
  FTSPairImage pair;
  ASSERT_EQ(LoadFTSPairForWriting(base_, pair), 0);
  ASSERT_EQ(DeleteWordFromFTSIndex(pair, "ELDER", 6), 0);
  ASSERT_EQ(SaveFTSPair(pair), 0);
  std::vector<std::string> hundred;
  for (int i = 0; i < 99; ++i) hundred.push_back("common" + std::to_string(1000 + i));
  hundred.push_back("cherry");
  const struct {
    std::vector<std::string> words;
    int32_t count;
    std::vector<uint32_t> rows;
  } cases[] = {
      {{"apple"}, 3, Rows({1, 2, 3})},
      {{"banana", "apple"}, 2, Rows({1, 2})},
      {{"apple", "banana", "cherry"}, 1, Rows({1})},
      {{"apple", "nope"}, -1, {}},     // an absent word
      {{"elder"}, -1, {}},             // an empty chain
      {{"apple", "elder"}, -1, {}},
      {{"damson", "apple"}, -1, {}},   // disjoint chains
      {{"damson", "damson"}, 1, Rows({5})},
      {hundred, 2, Rows({1, 4})},      // a hundred words
  };
  for (const auto& c : cases) {
    const FTSSearchHits hits = Search(c.words);
    EXPECT_EQ(hits.count, c.count) << testing::PrintToString(c.words);
    EXPECT_EQ(hits.rows, c.rows) << testing::PrintToString(c.words);
  }
}

TEST_F(FTSFilesTest, TheWritersFilesReadBackAndFollowChangedRows) {
  IndexTexts({{7, "Brown fox, lazy dog."}, {9, "lazy CAT; brown-ish dog"}, {3, "a fox"}});
  EXPECT_EQ(Search({"lazy"}).rows, Rows({7, 9}));
  EXPECT_EQ(Search({"fox"}).rows, Rows({3, 7}));
  EXPECT_EQ(Search({"brown-ish"}).rows, Rows({9}));
  // A row indexed again has only its new words.
  IndexTexts({{7, "a cat and a dog"}});
  EXPECT_EQ(Search({"fox"}).rows, Rows({3}));
  EXPECT_EQ(Search({"cat"}).rows, Rows({7, 9}));
  EXPECT_EQ(Search({"lazy"}).rows, Rows({9}));
  // Within one pair in memory: rows out of order, a word that comes again in a text, and a
  // row indexed again before the pair is saved.
  IndexTexts({{40, "kiwi kiwi lime kiwi"}, {30, "kiwi"}, {50, "kiwi"}, {40, "lime"}, {35, "kiwi"}});
  EXPECT_EQ(Search({"kiwi"}).rows, Rows({30, 35, 50}));
  EXPECT_EQ(Search({"lime"}).rows, Rows({40}));
  // Single words in and out of a row's entry.
  FTSPairImage pair;
  ASSERT_EQ(LoadFTSPairForWriting(base_, pair), 0);
  ASSERT_GT(InsertStringInOpenTTFile(pair, "ZEBRA", 3), 0);
  ASSERT_GT(InsertStringInOpenTTFile(pair, "ZEBRA", 3), 0) << "once is enough";
  ASSERT_EQ(DeleteWordFromFTSIndex(pair, "DOG", 9), 0);
  ASSERT_EQ(DeleteWordFromFTSIndex(pair, "NOWHERE", 9), 0);
  ASSERT_EQ(SaveFTSPair(pair), 0);
  EXPECT_EQ(Search({"zebra"}).rows, Rows({3}));
  EXPECT_EQ(Search({"dog"}).rows, Rows({7}));
  ASSERT_EQ(ExportFTSWordCounts(dir_ + "/DOC.wc"), 0);
  EXPECT_EQ(ReadText(dir_ + "/DOC.wc"),
            "Word, Count\n\"AND\", 1\n\"BROWN\", 0\n\"BROWN-ISH\", 1\n\"CAT\", 2\n\"DOG\", 1\n\"FOX\", 1\n\"KIWI\", 3\n"
            "\"LAZY\", 1\n\"LIME\", 1\n\"ZEBRA\", 1\n");
  // Nothing but the pair is left in the directory.
  EXPECT_EQ(Files(), (std::vector<std::string>{"DOC.chn", "DOC.fts", "DOC.wc"}));
}

// Searches keep blocks of the word file between them: each search reads the word file as
// it is then, whether the indexer replaced it, the document's index was deleted and made
// anew, or the file was written again in place.
TEST_F(FTSFilesTest, ASearchReadsTheWordFileAsItIsNow) {
  IndexTexts({{1, "apple banana"}, {2, "banana"}});
  ASSERT_EQ(Search({"banana"}).rows, Rows({1, 2}));
  IndexTexts({{3, "cherry banana"}});
  EXPECT_EQ(Search({"cherry"}).rows, Rows({3})) << "the indexer's new word";
  EXPECT_EQ(Search({"banana"}).rows, Rows({1, 2, 3}));

  std::filesystem::remove(WordFile());
  std::filesystem::remove(ChainFile());
  EXPECT_EQ(Search({"banana"}).count, 0) << "a deleted index is a failure";
  IndexTexts({{4, "damson elder"}});
  EXPECT_EQ(Search({"banana"}).count, -1) << "the words of the deleted index are gone";
  EXPECT_EQ(Search({"elder"}).rows, Rows({4}));

  // Written in place: CAT and CAR, then the same bytes but their chains swapped.
  WriteBytes(WordFile(), GoldenWordFile().Get());
  WriteBytes(ChainFile(), GoldenChainFile().Get());
  EXPECT_EQ(Search({"cat"}).rows, Rows({10, 20, 30}));
  const auto written = std::filesystem::last_write_time(WordFile());
  WriteBytes(WordFile(), GoldenWordFile().At(84 + 4, 2).At(104 + 4, 1).Get());
  std::filesystem::last_write_time(WordFile(), written + std::chrono::seconds(1));
  EXPECT_EQ(Search({"cat"}).rows, Rows({20})) << "the same size, changed later";
  EXPECT_EQ(Search({"car"}).rows, Rows({10, 20, 30}));
}

// A word whose nodes lie in more blocks than the cache holds: the search answers, and
// what stays in memory keeps within the cache's bound; the cache given back, the next
// search reads the file again and answers the same.
TEST_F(FTSFilesTest, TheWordFileCacheKeepsWithinItsBound) {
  constexpr uint32_t kStride = 205 * kTTFileNodeSize;  // a node in a block of its own
  const uint32_t nodes = static_cast<uint32_t>(kCachedWordFileBytes / kStride) + 16;
  FileBytes words;
  words.Word(1);
  std::string word;
  for (uint32_t i = 0; i + 1 < nodes; ++i) {
    word.push_back(static_cast<char>('A' + i % 26));
    words.PadTo(4 + i * kStride).Words({static_cast<uint32_t>(word.back()), 0, 0, 4 + (i + 1) * kStride, 0});
  }
  words.PadTo(4 + (nodes - 1) * kStride).Words({0, 1, 0, 0, 0});
  ASSERT_GT(words.Size(), kCachedWordFileBytes);
  WriteBytes(WordFile(), words.Get());
  WriteBytes(ChainFile(), GoldenChainFile().Get());
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Search({word}).rows, Rows({10, 20, 30})) << round;
    EXPECT_EQ(Search({word.substr(0, 100)}).count, -1) << round;
    EXPECT_GT(CachedWordFileBytes(), 0u);
    EXPECT_LE(CachedWordFileBytes(), kCachedWordFileBytes);
  }
  ReleaseCachedWordFileBlocks();
  EXPECT_EQ(CachedWordFileBytes(), 0u);
  EXPECT_EQ(Search({word}).rows, Rows({10, 20, 30}));
  EXPECT_GT(CachedWordFileBytes(), 0u);
}

TEST_F(FTSFilesTest, ANewWordFileHoldsThePreLoadedPrefixesAndNoWord) {
  FTSPairImage pair;
  ASSERT_EQ(LoadFTSPairForWriting(base_, pair), 0);
  EXPECT_EQ(pair.words.size(), 4u + (36 + 36 * 36) * kTTFileNodeSize);
  EXPECT_EQ(DecodeTTFileNode(pair.words.data() + 4).split, 'H') << "the root is the first of the order";
  ASSERT_EQ(SaveFTSPair(pair), 0);
  ASSERT_EQ(ExportFTSWordCounts(dir_ + "/DOC.wc"), 0);
  EXPECT_EQ(ReadText(dir_ + "/DOC.wc"), "Word, Count\n");
  EXPECT_EQ(Search({"HH"}).count, -1) << "a pre-loaded prefix is no word";
}

TEST_F(FTSFilesTest, ChainsGrowAtTheEndAndDirectoriesFollowOneAnother) {
  FTSPairImage pair;
  ASSERT_EQ(LoadFTSPairForWriting(base_, pair), 0);
  const int32_t chain = AddChain(pair, 50, 0);
  ASSERT_EQ(chain, 1);
  for (uint32_t value : {10u, 40u, 20u, 30u}) ASSERT_EQ(AddChain(pair, value, chain), chain);
  ASSERT_EQ(AddChain(pair, 30, chain), chain) << "a value the chain holds changes nothing";
  const ChainDirectoryEntry five = DecodeChainDirectoryEntry(pair.chains.data() + 16);
  EXPECT_EQ(five.count, 5u);
  EXPECT_EQ(five.capacity, 5u);
  const size_t before = pair.chains.size();
  ASSERT_EQ(AddChain(pair, 60, chain), chain);
  const ChainDirectoryEntry six = DecodeChainDirectoryEntry(pair.chains.data() + 16);
  EXPECT_EQ(six.count, 6u);
  EXPECT_EQ(six.capacity, 10u) << "a full chain doubles";
  EXPECT_EQ(six.offset, before) << "and moves to the end of the file";
  EXPECT_EQ(AddChain(pair, 0, chain), 0) << "no row has position 0";
  EXPECT_EQ(AddChain(pair, 1, 70000), 0) << "a chain the file does not have";
  // Filling the first directory: chain 49999 is its last slot, 50000 the second's first.
  for (int32_t number = 2; number <= 50000; ++number) ASSERT_EQ(AddChain(pair, static_cast<uint32_t>(number), 0), number);
  ASSERT_EQ(SaveFTSPair(pair), 0);
  FTSFile chains;
  ASSERT_TRUE(OpenFTSFileForReading(ChainFile(), "test", chains));
  EXPECT_EQ(GetTotalDirectoryCount(chains), 50000);
  ChainDirectoryEntry entry;
  uint32_t entryOffset = 0;
  ASSERT_EQ(ReadDirectoryHeader(chains, 49999, entry, entryOffset), 0);
  EXPECT_EQ(entryOffset, 4u + 49999 * 12);
  const uint32_t second = DecodeChainDirectoryHeader(pair.chains.data() + 4).next;
  ASSERT_NE(second, 0u);
  ASSERT_EQ(ReadDirectoryHeader(chains, 50000, entry, entryOffset), 0);
  EXPECT_EQ(entryOffset, second + 12);
  std::vector<uint32_t> values;
  ASSERT_TRUE(ReadChainValues(chains, entry, values));
  EXPECT_EQ(values, Rows({50000}));
  std::vector<bool> referenced;
  ASSERT_EQ(MarkReferencedRows(Rows({60, 49999, 50000, 50001}), referenced), 0);
  EXPECT_EQ(referenced, (std::vector<bool>{true, true, true, false})) << "both directories are walked";
}

TEST_F(FTSFilesTest, ARebuildCompactsTheChainFileAndLeavesNothingBeside) {
  std::vector<std::pair<uint32_t, std::string>> rows;
  for (uint32_t row = 1; row <= 40; ++row) rows.push_back({row, "common word" + std::to_string(row % 3)});
  IndexTexts(rows);
  const std::vector<uint32_t> common = Search({"common"}).rows;
  ASSERT_EQ(common.size(), 40u);
  const size_t grown = ReadBytes(ChainFile()).size();
  // A used count below the slots written: what lies past it is not read.
  std::vector<uint8_t> bytes = ReadBytes(ChainFile());
  const uint32_t used = GetU32LE(bytes.data() + 8);
  PutU32LE(bytes.data() + 4 + (used + 1) * 12, 0x7FFFFFF0);
  PutU32LE(bytes.data() + 4 + (used + 1) * 12 + 4, 99);
  WriteBytes(ChainFile(), bytes);

  ASSERT_EQ(RebuildChainFile(ChainFile()), 0) << GetLastMessage();
  const std::vector<uint8_t> rebuilt = ReadBytes(ChainFile());
  const ChainDirectoryHeader header = DecodeChainDirectoryHeader(rebuilt.data() + 4);
  EXPECT_EQ(header.next, 0u);
  EXPECT_EQ(header.used, used);
  EXPECT_EQ(header.capacity, used + 20000 - 1);
  EXPECT_LT(rebuilt.size(), grown);
  EXPECT_EQ(Search({"common"}).rows, common);
  EXPECT_EQ(Search({"word1", "common"}).count, 14);
  EXPECT_EQ(Files(), (std::vector<std::string>{"DOC.chn", "DOC.fts"}));
  // New chains go into the rebuilt directory's free slots.
  IndexTexts({{41, "fresh"}});
  EXPECT_EQ(Search({"fresh"}).rows, Rows({41}));

  // A damaged file is left as it is, and nothing is left beside it.
  std::vector<uint8_t> damaged = ReadBytes(ChainFile());
  PutU32LE(damaged.data() + 12, 0x7FFFFFFF);
  WriteBytes(ChainFile(), damaged);
  EXPECT_EQ(RebuildChainFile(ChainFile()), -2);
  EXPECT_EQ(ReadBytes(ChainFile()), damaged);
  EXPECT_EQ(Files(), (std::vector<std::string>{"DOC.chn", "DOC.fts"}));
  EXPECT_EQ(RebuildChainFile(dir_ + "/NONE.chn"), 0) << "a missing file";
}

TEST_F(FTSFilesTest, TheDefragListRebuildsOnlyDocumentsOfTheHome) {
  IndexTexts({{1, "alpha beta"}, {2, "beta"}});
  const std::string list = dir_ + "/defrag";
  WriteBytes(list + ".lck", {});
  std::string lines = "DOC\r\n";
  WriteBytes(list, std::vector<uint8_t>(lines.begin(), lines.end()));
  EXPECT_EQ(DefragFTSFiles(list, dir_ + "/"), 0);
  EXPECT_TRUE(std::filesystem::exists(list)) << "a list still being written waits";
  std::filesystem::remove(list + ".lck");

  // Names that would reach outside the home are refused, line by line.
  std::filesystem::create_directories(dir_ + "/sub");
  std::filesystem::copy_file(ChainFile(), dir_ + "/sub/X.chn");
  const std::vector<uint8_t> outside = ReadBytes(dir_ + "/sub/X.chn");
  lines = "../DOC\nsub/X\n/etc/passwd\n\n..\nDOC\nNOSUCH\n";
  WriteBytes(list, std::vector<uint8_t>(lines.begin(), lines.end()));
  const size_t before = ReadBytes(ChainFile()).size();
  EXPECT_EQ(DefragFTSFiles(list, dir_ + "/"), 0);
  EXPECT_FALSE(std::filesystem::exists(list));
  EXPECT_LT(ReadBytes(ChainFile()).size(), before);
  EXPECT_EQ(ReadBytes(dir_ + "/sub/X.chn"), outside);
  EXPECT_EQ(Search({"beta"}).rows, Rows({1, 2}));
  EXPECT_EQ(DefragFTSFiles(list, dir_ + "/"), 0) << "no list: nothing to do";
}

// The layout of the files the writer makes is part of what readers and the rebuild rely
// on: the same work, whatever the writer keeps in memory on the way, gives the same bytes.
// The work: rows in order and out of it, words met again in a text, rows indexed again,
// single words added and removed, chains that double many times, a save and a reload.
TEST_F(FTSFilesTest, TheSameWorkGivesTheSameBytes) {
  uint64_t seed = 88172645463325252ull;
  auto next = [&] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  const char* const syllables[] = {"ka", "lo", "mi", "ne", "ru", "st", "ve", "xo", "-", "zu", "9", "/"};
  std::vector<std::string> vocabulary;
  for (int w = 0; w < 400; ++w) {
    std::string word;
    for (uint64_t length = 2 + next() % 5; word.size() < length * 2;) word += syllables[next() % std::size(syllables)];
    vocabulary.push_back(word);
  }
  // Mostly the first words of the vocabulary, now and then one of the rest.
  auto text = [&](int words) {
    std::string t;
    for (int w = 0; w < words; ++w) {
      const uint64_t u = next() % 1000;
      t += vocabulary[u * u * u * vocabulary.size() / 1000000000] + " ";
    }
    return t;
  };
  auto upper = [](std::string word) {
    for (char& c : word) c = IndexedWordCharacter(c);
    return word;
  };
  const NoiseWords noise{"KALO", "MIMI"};
  auto index = [&](FTSPairImage& pair, uint32_t row) {
    RemoveRowFromFTSIndex(pair, row);
    ASSERT_EQ(AddTextToFTSIndex(pair, text(40), row, noise), 0);
  };
  FTSPairImage pair;
  ASSERT_EQ(LoadFTSPairForWriting(base_, pair), 0);
  for (uint32_t row = 1; row <= 700; ++row) {
    index(pair, row);
    if (row % 50 == 0) {
      ASSERT_GT(InsertStringInOpenTTFile(pair, upper(vocabulary[next() % 40]), row - 30), 0);
      ASSERT_EQ(DeleteWordFromFTSIndex(pair, upper(vocabulary[next() % 40]), row - 10), 0);
    }
    if (row % 170 == 0) index(pair, row - 100);
  }
  ASSERT_EQ(SaveFTSPair(pair), 0);
  ASSERT_EQ(LoadFTSPairForWriting(base_, pair), 0);
  for (uint32_t row : {900u, 20u, 901u, 5u, 902u}) index(pair, row);
  for (uint32_t row = 1000; row <= 1300; ++row) index(pair, row);
  RemoveRowFromFTSIndex(pair, 400);
  ASSERT_EQ(SaveFTSPair(pair), 0);

  const std::vector<uint8_t> words = ReadBytes(WordFile());
  const std::vector<uint8_t> chains = ReadBytes(ChainFile());
  EXPECT_EQ(words.size(), 75024u);
  EXPECT_EQ(CRC32Update(words.data(), words.size(), 0), 1555267827u);
  EXPECT_EQ(chains.size(), 954184u);
  EXPECT_EQ(CRC32Update(chains.data(), chains.size(), 0), 1418602891u);
}

TEST(FTSWords, TheWordRulesKeepWhatTheIndexHolds) {
  const std::string run989(989, 'q');
  const std::string run990(990, 'q');
  const NoiseWords none;
  const struct {
    std::string text;
    std::vector<std::string> words;
  } cases[] = {
      {"ab, cd-ef x/y_z 12", {"CD-EF", "X/Y_Z"}},
      {"Apple apple APPLE", {"APPLE"}},
      {"don't stop", {"DON", "STOP"}},
      {"caf\xc3\xa9 tab\there", {"CAF", "HERE", "TAB"}},
      {run989 + " " + run990 + " end", {"END", std::string(989, 'Q')}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitTextIntoWords(c.text, none), c.words) << c.text.substr(0, 40);
  char pattern[] = "/tmp/corvane-noise-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string file = std::string(pattern) + "/noise.txt";
  const std::string lines = "the\r\nAND\nof\n" + std::string(300, 'z') + "\n";
  WriteBytes(file, std::vector<uint8_t>(lines.begin(), lines.end()));
  NoiseWords noise;
  ASSERT_EQ(LoadNoiseWords(file, noise), 0);
  EXPECT_TRUE(noise.contains("THE"));
  EXPECT_TRUE(noise.contains("Q")) << "the one-character words";
  EXPECT_FALSE(noise.contains("OF")) << "lines shorter than 3 characters are no noise words";
  EXPECT_EQ(SplitTextIntoWords("The cat and the hat", noise), (std::vector<std::string>{"CAT", "HAT"}));
  NoiseWords missing;
  EXPECT_EQ(LoadNoiseWords(std::string(pattern) + "/none.txt", missing), -1);
  std::filesystem::remove_all(pattern);
}

}  // namespace

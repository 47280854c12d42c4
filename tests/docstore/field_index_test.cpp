// Field index files: a three-key file built by hand from the layout, read by the search
// and written byte for byte by the writer; a table of insertions and deletions that
// forces every rotation, checked as a red-black tree after each step and searched with
// every operator against a plain sorted list; and damaged files, which fail cleanly.
#include "docstore/field_index.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "docstore/archive_lock.h"
#include "docstore/document_ops.h"
#include "docstore/row_hooks.h"
#include "docstore/search_match.h"
#include "docstore/table_data_file.h"
#include "docstore_fixture.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "golden_bytes.h"

namespace {


// Builds a four-byte little-endian key from a signed value. Negative values keep their
// two's-complement bits, so IntKey(-1) is FF FF FF FF, which is why the DWord comparison near the
// end of the first test ranks it above IntKey(1).
std::vector<uint8_t> IntKey(int32_t value) {
  std::vector<uint8_t> key(4);
  PutU32LE(key.data(), static_cast<uint32_t>(value));
  return key;
}

// Returns a zero-filled buffer of size bytes and copies at most size - 1 characters, so the last
// byte always stays zero. For example, TextKey("abcd", 4) and TextKey("abcz", 4) both hold "abc"
// and a zero byte, which the comparison test relies on.
std::vector<uint8_t> TextKey(const std::string& text, size_t size) {
  std::vector<uint8_t> key(size, 0);
  std::memcpy(key.data(), text.data(), std::min(text.size(), size - 1));
  return key;
}

// What a walk of the whole file finds wrong with it as a red-black tree; "" when nothing.
// Also gives the keys in order with their row numbers.
std::string CheckTree(const std::string& path, size_t k, int32_t type,
                      std::vector<std::pair<std::vector<uint8_t>, std::vector<uint32_t>>>* inOrder = nullptr) {
  const std::string bytes = ReadWholeFile(path);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // The header is two little-endian words: the version, which must be 3, and, at byte 4, the
  // offset of the root node.
  if (bytes.size() < 8 || GetU32LE(data) != 3) return "no version 3 header";
  const size_t nodeSize = IndexNodeSize(k);
  // Decodes the node that starts at a byte offset. The offset is passed along as well, and the
  // node's own bounds check happens in walk before its fields are trusted.
  auto node = [&](uint32_t at) { return DecodeIndexNode(std::span<const uint8_t>(data + at, nodeSize), k, at); };
  std::string error;
  // Offsets already visited, so a cycle or a node reachable from two parents is reported once
  // instead of being walked again.
  std::set<uint32_t> seen;
  // Returns the black height, -1 on an error.
  std::function<int(uint32_t, uint32_t, const std::vector<uint8_t>*, const std::vector<uint8_t>*)> walk =
      [&](uint32_t at, uint32_t parent, const std::vector<uint8_t>* low, const std::vector<uint8_t>* high) -> int {
    // Offset 0 means no child and counts as a black leaf of height 1.
    if (at == 0) return 1;
    if (at + nodeSize > bytes.size() || !seen.insert(at).second) {
      error = "bad or repeated node " + std::to_string(at);
      return -1;
    }
    const IndexNode n = node(at);
    // Each node's parent word must match the offset the walk came from; the root is expected to
    // name 0.
    if (n.parent != parent) error = "node " + std::to_string(at) + " does not name its parent";
    // low and high are exclusive bounds inherited from ancestors. A key equal to an ancestor's key
    // is therefore an error, because duplicates belong in one node's row slots and not in a second
    // node.
    if (low && CompareIndexKeys(n.key.data(), low->data(), k, type) <= 0) error = "order broken at " + std::to_string(at);
    if (high && CompareIndexKeys(n.key.data(), high->data(), k, type) >= 0) error = "order broken at " + std::to_string(at);
    for (uint32_t child : {n.left, n.right}) {
      if (!n.black && child != 0 && !node(child).black) error = "red node " + std::to_string(at) + " has a red child";
    }
    // The left subtree is walked before this node's rows are appended and the right subtree after,
    // so inOrder comes out in ascending key order.
    const int left = walk(n.left, at, low, &n.key);
    if (inOrder) {
      std::vector<uint32_t> rows;
      for (uint32_t slot : n.slots)
        if (slot != kIndexEmptySlot) rows.push_back(slot);
      // Continuation blocks form a chain through their next word, and 0 ends it. Rows in the node
      // and in every block together make up the key's rows.
      for (uint32_t block = n.continuation; block != 0;) {
        const IndexBlock b = DecodeIndexBlock(std::span<const uint8_t, kIndexBlockSize>(data + block, kIndexBlockSize));
        for (uint32_t slot : b.slots)
          if (slot != kIndexEmptySlot) rows.push_back(slot);
        block = b.next;
      }
      // The node's count word must equal the number of non-empty slots found in the node and its
      // whole chain.
      if (rows.size() != n.count) error = "count of node " + std::to_string(at) + " disagrees with its slots";
      std::sort(rows.begin(), rows.end());
      inOrder->emplace_back(n.key, rows);
    }
    const int right = walk(n.right, at, &n.key, high);
    // Both subtrees must have the same black height, and a black node adds one. In the three-key
    // file, each red leaf returns 1 from its empty children and the black root returns 2.
    if (left < 0 || right < 0) return -1;
    if (left != right) error = "black heights differ below " + std::to_string(at);
    return left + (n.black ? 1 : 0);
  };
  const uint32_t root = GetU32LE(data + 4);
  if (!node(root).black) return "the root is red";
  // The walk's return value is not used; any failure shows up through error, and a later failure
  // overwrites an earlier one.
  walk(root, 0, nullptr, nullptr);
  return error;
}

// Every test gets a STOCK document whose three fields, QTY, NAME and PRICE, are all marked
// indexed. path_ is the index file of field 0, QTY.
class FieldIndexTest : public DocstoreTest {
 protected:
  void SetUp() override {
    DocstoreTest::SetUp();
    DocumentDefinition d =
        MakeDocument("STOCK", {{"QTY", FieldTypeInt32, 4}, {"NAME", FieldTypeString, 8, 7}, {"PRICE", FieldTypeFloatingPoint, 8}},
                     home_);
    for (FieldDefinition& f : d.fields) f.indexed = 1;
    Install({d});
    d_ = FindDocument("STOCK");
    path_ = GetFieldIndexFileName(*d_, 0);
  }
  // A data file whose row n holds QTY quantities[n] and NAME names[n].
  void WriteRows(const std::vector<int32_t>& quantities, const std::vector<std::string>& names = {}) {
    // Removes any earlier data file so each call starts from row 0. Rows are zeroed, QTY goes at
    // byte 0, and up to seven bytes of NAME go at byte 4.
    unlink(d_->dataFile);
    ASSERT_EQ(CreateTableDataFile(d_), 0);
    TableDataFile file;
    ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Append, file), 0);
    for (size_t n = 0; n < quantities.size(); ++n) {
      std::vector<uint8_t> row(static_cast<size_t>(d_->rowSize), 0);
      PutU32LE(row.data(), static_cast<uint32_t>(quantities[n]));
      if (n < names.size()) std::memcpy(row.data() + 4, names[n].c_str(), std::min<size_t>(names[n].size(), 7));
      ASSERT_EQ(AppendRowToFile(file, row.data()), 0);
    }
  }
  // Row numbers a search finds, sorted; or the search's result when it is not 0.
  std::vector<uint32_t> Found(int field, int32_t op, const std::vector<uint8_t>& value, int* result = nullptr,
                              int32_t limit = 0) {
    // Row ids are file positions, with rows starting at byte 8192. With a row size of 20, id 8232
    // maps back to row 2, matching the positions used with SeekTableDataRow.
    SearchResultsPtr set = CreateSearchResults(*d_, 1);
    const int got = SearchFieldIndex(set.get(), *d_, field, op, value, limit);
    // The result is reported even when it is not 0, and any rows the search did add are still
    // collected.
    if (result) *result = got;
    std::vector<uint32_t> rows;
    for (int32_t r = 0; r < set->rowCount; ++r) rows.push_back((GetSearchRowId(set.get(), r) - 8192) / d_->rowSize);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  DocumentDefinition* d_ = nullptr;
  std::string path_;
};

// Keys 20 (the black root at 8), 10 (its red left child at 44) and 30 (its red right
// child at 80); rows 0 and 3 hold 20, row 1 holds 10, row 2 holds 30. Nodes of K = 4
// are 36 bytes.
std::vector<uint8_t> GoldenThreeKeyIndex() {
  // Lays out an 8-byte header and three 36-byte nodes. Each node holds parent, left, right, a
  // count-and-colour word, 4 key bytes, three row slots and a continuation offset.
  std::vector<uint8_t> file(8 + 3 * 36, 0);
  Word(file, 0, 3);
  Word(file, 4, 8);
  auto node = [&](size_t at, uint32_t parent, uint32_t left, uint32_t right, uint32_t countAndColour, int32_t key,
                  std::vector<uint32_t> rows) {
    Word(file, at, parent);
    Word(file, at + 4, left);
    Word(file, at + 8, right);
    Word(file, at + 12, countAndColour);
    Word(file, at + 16, static_cast<uint32_t>(key));
    // Unused slots get 0xFFFFFFFF, the empty-slot value that CheckTree skips when it counts rows.
    for (size_t s = 0; s < 3; ++s) Word(file, at + 20 + 4 * s, s < rows.size() ? rows[s] : 0xFFFFFFFFu);
    Word(file, at + 32, 0);
  };
  // In the count-and-colour word, the top bit marks the node black and the low bits give the
  // count. The root holds two rows, so its word is 0x80000002; the red leaves hold one row each,
  // so theirs is 1.
  node(8, 0, 44, 80, 0x80000002u, 20, {0, 3});
  node(44, 8, 0, 0, 1, 10, {1});
  node(80, 8, 0, 0, 1, 30, {2});
  return file;
}

TEST_F(FieldIndexTest, TheSearchReadsAFileBuiltFromTheLayoutAndTheWriterWritesIt) {
  WriteRows({20, 10, 30, 20});
  const std::vector<uint8_t> golden = GoldenThreeKeyIndex();
  WriteWholeFile(path_, std::string(golden.begin(), golden.end()));
  // The hand-built file must pass the red-black check before its search results mean anything.
  EXPECT_EQ(CheckTree(path_, 4, FieldTypeInt32), "");
  struct Case {
    int32_t op;
    std::vector<uint8_t> value;
    std::vector<uint32_t> rows;
  } cases[] = {
      {SearchEqual, IntKey(20), {0, 3}},
      {SearchEqual, IntKey(25), {}},
      {SearchLess, IntKey(20), {1}},
      {SearchLessEqual, IntKey(20), {0, 1, 3}},
      {SearchGreater, IntKey(10), {0, 2, 3}},
      {SearchGreaterEqual, IntKey(30), {2}},
  };
  // Traced against the file: LESS 20 reaches only key 10, which gives row 1, and GREATER 10
  // reaches key 20 with rows 0 and 3 plus key 30 with row 2.
  for (const Case& c : cases) {
    int result = -9;
    EXPECT_EQ(Found(0, c.op, c.value, &result), c.rows) << SearchOperatorName(c.op);
    EXPECT_EQ(result, 0);
  }

  // The writer, given the same keys in the same order, writes the same bytes.
  unlink(path_.c_str());
  // Inserting 20, 10 and 30 in that order needs no rotation. The second 20 returns 1 and adds row
  // 3 to the existing node, so byte equality with the hand-built file also pins down slot order
  // and colours.
  EXPECT_EQ(AddIndexEntry(nullptr, path_, IntKey(20).data(), 0, 4, FieldTypeInt32), 0);
  EXPECT_EQ(AddIndexEntry(nullptr, path_, IntKey(10).data(), 1, 4, FieldTypeInt32), 0);
  EXPECT_EQ(AddIndexEntry(nullptr, path_, IntKey(30).data(), 2, 4, FieldTypeInt32), 0);
  EXPECT_EQ(AddIndexEntry(nullptr, path_, IntKey(20).data(), 3, 4, FieldTypeInt32), 1) << "an existing key";
  const std::string written = ReadWholeFile(path_);
  EXPECT_EQ(written, std::string(golden.begin(), golden.end()));
  EXPECT_EQ(GetIndexVersion(path_), 3);
  // A file that does not exist still reports version 3.
  EXPECT_EQ(GetIndexVersion(home_ + "missing.idx"), 3);

  // Keys compare by their field's type.
  const double a = 1.00001, b = 1.00002;
  // The two doubles differ by 0.00001 yet compare equal, so floating-point keys compare with a
  // tolerance of at least that size.
  uint8_t x[8], y[8];
  PutF64LE(x, a);
  PutF64LE(y, b);
  EXPECT_EQ(CompareIndexKeys(x, y, 8, FieldTypeFloatingPoint), 0);
  // String keys compare without regard to case. ASCII keys compare as given, and a shorter prefix
  // sorts first.
  EXPECT_EQ(CompareIndexKeys(TextKey("abc", 8).data(), TextKey("ABC", 8).data(), 8, FieldTypeString), 0);
  EXPECT_EQ(CompareIndexKeys(TextKey("abcd", 4).data(), TextKey("abcz", 4).data(), 4, FieldTypeString), 0)
      << "three characters of K = 4";
  EXPECT_LT(CompareIndexKeys(TextKey("ab", 8).data(), TextKey("abc", 8).data(), 8, FieldTypeASCII), 0);
  // The same bytes order differently by type: Integer compares them signed and DWord compares them
  // unsigned.
  EXPECT_LT(CompareIndexKeys(IntKey(-1).data(), IntKey(1).data(), 4, FieldTypeInteger), 0);
  EXPECT_GT(CompareIndexKeys(IntKey(-1).data(), IntKey(1).data(), 4, FieldTypeDWord), 0) << "unsigned";
}

TEST_F(FieldIndexTest, EveryRotationKeepsTheTreeAndEveryOperatorAgreesWithASortedList) {
  // A fixed seed keeps the shuffled order, and any failure it causes, the same on every run.
  std::mt19937 random(20240601);
  std::vector<int32_t> shuffled(200);
  // Values 0 to 19 appear four times and 20 to 59 three times, because i % 60 over 0 to 199
  // reaches the low values once more.
  for (int32_t i = 0; i < 200; ++i) shuffled[static_cast<size_t>(i)] = i % 60;  // duplicates
  std::shuffle(shuffled.begin(), shuffled.end(), random);
  // Ascending and descending runs make every insertion land at one edge of the tree, while zigzag
  // alternates between the low and high edges: 0, 100, 1, 99 and so on.
  std::vector<int32_t> ascending(64), descending(64), zigzag;
  for (int32_t i = 0; i < 64; ++i) {
    ascending[static_cast<size_t>(i)] = i;
    descending[static_cast<size_t>(i)] = 63 - i;
  }
  for (int32_t i = 0; i < 32; ++i) {
    zigzag.push_back(i);
    zigzag.push_back(100 - i);
  }
  // Inner grandchildren on both sides: 10, 5, 7 and 10, 15, 12, over and over.
  std::vector<int32_t> inner{10, 5, 7, 20, 15, 17, 30, 25, 27, 3, 1, 2, 40, 35, 37, 50, 45, 47, 44, 46};
  struct Sequence {
    const char* what;
    std::vector<int32_t> keys;
  } sequences[] = {{"ascending", ascending}, {"descending", descending}, {"zigzag", zigzag},
                   {"inner grandchildren", inner}, {"shuffled with duplicates", shuffled}};
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    unlink(path_.c_str());
    WriteRows(sequence.keys);
    std::multimap<int32_t, uint32_t> oracle;
    for (uint32_t n = 0; n < sequence.keys.size(); ++n) {
      // A new key returns 0 and a repeated key returns 1, so anything below 0 is a failure. The
      // tree is rechecked after every single insertion.
      ASSERT_GE(AddIndexEntry(nullptr, path_, IntKey(sequence.keys[n]).data(), n, 4, FieldTypeInt32), 0);
      oracle.emplace(sequence.keys[n], n);
      ASSERT_EQ(CheckTree(path_, 4, FieldTypeInt32), "") << "after inserting row " << n;
    }
    // Delete every fifth row from the data file, which takes it out of the index too.
    TableDataFile file;
    ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Update, file), 0);
    // Rows 0, 5, 10 and onward are deleted through the data file. The oracle drops exactly the one
    // entry with that row number, even among duplicate keys.
    for (uint32_t n = 0; n < sequence.keys.size(); n += 5) {
      ASSERT_EQ(SeekTableDataRow(file, 8192 + n * static_cast<uint32_t>(d_->rowSize)), 0);
      ASSERT_EQ(DeleteNextRowInFile(file, *d_), 0);
      for (auto [at, end] = oracle.equal_range(sequence.keys[n]); at != end; ++at)
        if (at->second == n) {
          oracle.erase(at);
          break;
        }
      std::vector<std::pair<std::vector<uint8_t>, std::vector<uint32_t>>> inOrder;
      ASSERT_EQ(CheckTree(path_, 4, FieldTypeInt32, &inOrder), "") << "after deleting row " << n;
      size_t held = 0;
      for (const auto& key : inOrder) held += key.second.size();
      // Only the total number of row numbers is compared here; which rows are held is checked by
      // the operator searches below.
      ASSERT_EQ(held, oracle.size());
    }
    // An INRANGE value is the low key's four bytes followed by the high key's, with both bounds
    // inclusive, as the predicate shows.
    const int32_t low = 7, high = 41;
    std::vector<uint8_t> range = IntKey(low);
    const std::vector<uint8_t> highKey = IntKey(high);
    range.insert(range.end(), highKey.begin(), highKey.end());
    const struct {
      int32_t op;
      std::vector<uint8_t> value;
      bool (*holds)(int32_t key, int32_t probe);
    } operators[] = {
        {SearchEqual, IntKey(25), [](int32_t key, int32_t probe) { return key == probe; }},
        {SearchLess, IntKey(25), [](int32_t key, int32_t probe) { return key < probe; }},
        {SearchLessEqual, IntKey(25), [](int32_t key, int32_t probe) { return key <= probe; }},
        {SearchGreater, IntKey(25), [](int32_t key, int32_t probe) { return key > probe; }},
        {SearchGreaterEqual, IntKey(25), [](int32_t key, int32_t probe) { return key >= probe; }},
        {SearchInRange, range, [](int32_t key, int32_t) { return key >= 7 && key <= 41; }},
    };
    for (const auto& o : operators) {
      std::vector<uint32_t> expected;
      for (const auto& [key, row] : oracle)
        if (o.holds(key, 25)) expected.push_back(row);
      std::sort(expected.begin(), expected.end());
      int result = -9;
      EXPECT_EQ(Found(0, o.op, o.value, &result), expected) << SearchOperatorName(o.op);
      EXPECT_EQ(result, 0);
    }
    // A limit stops the walk.
    EXPECT_EQ(Found(0, SearchGreaterEqual, IntKey(0), nullptr, 3).size(), 3u);
    // INRANGE with low above high finds nothing.
    std::vector<uint8_t> backwards = IntKey(high);
    // Puts the high key first and the low key, the first four bytes of range, second.
    backwards.insert(backwards.end(), range.begin(), range.begin() + 4);
    EXPECT_TRUE(Found(0, SearchInRange, backwards).empty());
  }
}

TEST_F(FieldIndexTest, WhatTheIndexCannotAnswerIsLeftToTheCaller) {
  WriteRows({1, 2, 3}, {"apple", "Apricot", "berry"});
  for (uint32_t n = 0; n < 3; ++n) {
    // Insertion results are ignored here because only the searches are under test.
    AddIndexEntry(nullptr, path_, IntKey(static_cast<int32_t>(n + 1)).data(), n, 4, FieldTypeInt32);
  }
  const char* names[] = {"apple", "Apricot", "berry"};
  for (uint32_t n = 0; n < 3; ++n)
    AddIndexEntry(nullptr, GetFieldIndexFileName(*d_, 1), TextKey(names[n], 8).data(), n, 8, FieldTypeString);
  int result = 0;
  // Each of these operators gets back no rows and kIndexCannotAnswer, which leaves the caller to
  // scan the data file.
  for (int32_t op : {SearchNotEqual, SearchNotBegins, SearchContains, SearchNotContains, SearchNotInRange, SearchBegins}) {
    EXPECT_TRUE(Found(0, op, IntKey(2), &result).empty());
    EXPECT_EQ(result, kIndexCannotAnswer) << SearchOperatorName(op);
  }
  Found(1, SearchInRange, std::vector<uint8_t>(16), &result);
  EXPECT_EQ(result, kIndexCannotAnswer) << "no range of texts";
  Found(2, SearchEqual, std::vector<uint8_t>(8), &result);
  EXPECT_EQ(result, kIndexCannotAnswer) << "floating point";
  // "AP" finds both apple and Apricot because string keys compare without regard to case.
  EXPECT_EQ(Found(1, SearchBegins, TextKey("AP", 8), &result), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Found(1, SearchEqual, TextKey("BERRY", 8), &result), (std::vector<uint32_t>{2}));

  // A field without an index file, or whose index does not cover its whole value.
  unlink(path_.c_str());
  Found(0, SearchEqual, IntKey(2), &result);
  EXPECT_EQ(result, kIndexCannotAnswer);
  // With a key length of 4 on an 8-byte NAME, the index holds only part of each value, so it
  // cannot decide equality.
  d_->fields[1].indexKeyLen = 4;
  Found(1, SearchEqual, TextKey("apple", 8), &result);
  EXPECT_EQ(result, kIndexCannotAnswer);

  // FilterSearchRows then scans the data file.
  SearchResultsPtr set = CreateSearchResults(*d_, 1);
  // Rows 0 and 2 hold 1 and 3, so two rows pass NOT-EQUAL 2 even though the index files cannot
  // answer it.
  SearchCondition notTwo{0, SearchNotEqual, IntKey(2)};
  ASSERT_EQ(FilterSearchRows(set.get(), notTwo), 0);
  EXPECT_EQ(set->rowCount, 2);
}

TEST_F(FieldIndexTest, AnIndexBehindItsDataNeverHandsOutARowThatDoesNotMatch) {
  // Row 2 is indexed under key 2 but holds 3. The search reports only row 1, so matches are
  // checked against the data file.
  WriteRows({1, 2, 3});
  // Row 2 holds 3, but the index says 2.
  for (uint32_t n = 0; n < 3; ++n)
    AddIndexEntry(nullptr, path_, IntKey(n == 2 ? 2 : static_cast<int32_t>(n + 1)).data(), n, 4, FieldTypeInt32);
  EXPECT_EQ(Found(0, SearchEqual, IntKey(2)), (std::vector<uint32_t>{1}));
  // A row past the end of the data file is a failure.
  AddIndexEntry(nullptr, path_, IntKey(9).data(), 77, 4, FieldTypeInt32);
  int result = 0;
  Found(0, SearchEqual, IntKey(9), &result);
  EXPECT_EQ(result, -1);
}

TEST_F(FieldIndexTest, DamagedFilesFailCleanly) {
  WriteRows({20, 10, 30, 20});
  const std::vector<uint8_t> golden = GoldenThreeKeyIndex();
  struct Case {
    const char* what;
    void (*damage)(std::vector<uint8_t>&);
  } cases[] = {
      {"root past the end", [](std::vector<uint8_t>& f) { Word(f, 4, 5000); }},
      {"child past the end", [](std::vector<uint8_t>& f) { Word(f, 8 + 4, 1u << 31); }},
      {"a child that is its parent's parent",
       [](std::vector<uint8_t>& f) { Word(f, 44 + 4, 8); }},
      {"both children one node", [](std::vector<uint8_t>& f) { Word(f, 8 + 8, 44); }},
      {"a node pointing at itself", [](std::vector<uint8_t>& f) { Word(f, 80 + 8, 80); }},
      {"a chain without end", [](std::vector<uint8_t>& f) {
         // Marks the root black with a count of 1000 and points its continuation at a new 16-byte
         // block at 116. The file grows to 132 bytes, the block's slots are set empty, and its
         // next word at 128 points back to 116.
         Word(f, 8 + 12, 0x80000000u | 1000);  // 1000 rows for 20
         Word(f, 8 + 32, 116);                  // a block at 116 whose next is itself
         f.resize(132, 0);
         for (size_t s = 0; s < 3; ++s) Word(f, 116 + 4 * s, 0xFFFFFFFFu);
         Word(f, 128, 116);
       }},
      {"version 2", [](std::vector<uint8_t>& f) { Word(f, 0, 2); }},
      {"cut short", [](std::vector<uint8_t>& f) { f.resize(60); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = golden;
    c.damage(bytes);
    WriteWholeFile(path_, std::string(bytes.begin(), bytes.end()));
    int result = 0;
    for (int32_t op : {SearchEqual, SearchLessEqual, SearchGreaterEqual}) {
      for (int32_t key : {5, 20, 35}) {
        Found(0, op, IntKey(key), &result);
        // A search may or may not reach the damaged part depending on its key and operator, so
        // either 0 or -1 is accepted as long as it returns.
        EXPECT_TRUE(result == -1 || result == 0) << result;
      }
    }
    Found(0, SearchGreaterEqual, IntKey(0), &result);
    EXPECT_EQ(result, -1) << "a walk of the whole tree meets the damage";
    // Inserting and deleting on a damaged file must return with a normal result rather than crash
    // or loop.
    EXPECT_LE(AddIndexEntry(nullptr, path_, IntKey(25).data(), 3, 4, FieldTypeInt32), 1);
    EXPECT_LE(DeleteRowFromFieldIndex(*d_, 0, IntKey(20).data(), 3), 0);
  }
  // A file written with another key length than the field's.
  unlink(path_.c_str());
  // Writes QTY's index file with 8-byte string keys: rows 0 to 3 under one key, then row 1 under a
  // second key. The field's 4-byte key length then misreads the nodes.
  for (uint32_t n = 0; n < 4; ++n) AddIndexEntry(nullptr, path_, TextKey("abcdefg", 8).data(), n, 8, FieldTypeString);
  AddIndexEntry(nullptr, path_, TextKey("zzzzz", 8).data(), 1, 8, FieldTypeString);
  int result = 0;
  Found(0, SearchGreaterEqual, IntKey(0), &result);
  EXPECT_EQ(result, -1);
  // A key length that does not fit the field is refused before any file is read.
  d_->fields[1].indexKeyLen = 9;
  EXPECT_EQ(IndexKeyLength(d_->fields[1]), -1);
  EXPECT_EQ(DeleteRowFromFieldIndex(*d_, 1, TextKey("a", 9).data(), 0), -1);
  d_->fields[0].size = 2;
  EXPECT_EQ(IndexKeyLength(d_->fields[0]), -1);
}

TEST_F(FieldIndexTest, RowNumbersLeaveTheirKeyAndMoveIntoBlocks) {
  // After these five insertions, rows 0 to 2 sit in a continuation block while rows 3 and 4 sit in
  // the node, so the deletions below reach both places.
  for (uint32_t row = 0; row < 5; ++row) AddIndexEntry(nullptr, path_, IntKey(5).data(), row, 4, FieldTypeInt32);
  EXPECT_EQ(DeleteRowFromFieldIndex(*d_, 0, IntKey(5).data(), 9), -1);
  EXPECT_EQ(GetLastMessage(), "DeleteRBTreeValue:Found right value, but cannot find filePos");
  // Deleting from a key the index lacks is not an error, unlike deleting an absent row from a key
  // it has.
  EXPECT_EQ(DeleteRowFromFieldIndex(*d_, 0, IntKey(6).data(), 1), 0) << "a key the index lacks";
  EXPECT_EQ(DeleteRowFromFieldIndex(*d_, 0, IntKey(5).data(), 1), 0) << "in a continuation block";
  EXPECT_EQ(DeleteRowFromFieldIndex(*d_, 0, IntKey(5).data(), 4), 0) << "in the node";
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint32_t>>> inOrder;
  ASSERT_EQ(CheckTree(path_, 4, FieldTypeInt32, &inOrder), "");
  ASSERT_EQ(inOrder.size(), 1u);
  EXPECT_EQ(inOrder[0].second, (std::vector<uint32_t>{0, 2, 3}));

  // A fourth row number of a key moves the three before it into a block.
  unlink(path_.c_str());
  for (uint32_t row = 0; row < 4; ++row) AddIndexEntry(nullptr, path_, IntKey(5).data(), row, 4, FieldTypeInt32);
  const std::string bytes = ReadWholeFile(path_);
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  // 8 header bytes, one 36-byte node and one 16-byte block, which holds three slots and a next
  // word and is placed right after the root.
  ASSERT_EQ(bytes.size(), 8u + 36u + 16u);
  const IndexNode root = DecodeIndexNode(std::span<const uint8_t>(data + 8, 36), 4, 8);
  EXPECT_EQ(root.count, 4u);
  EXPECT_EQ(root.slots, (IndexSlots{3, kIndexEmptySlot, kIndexEmptySlot})) << "the newest in slot 0";
  EXPECT_EQ(root.continuation, 44u);
  const IndexBlock block = DecodeIndexBlock(std::span<const uint8_t, kIndexBlockSize>(data + 44, 16));
  EXPECT_EQ(block.slots, (IndexSlots{0, 1, 2}));
  EXPECT_EQ(block.next, 0u);
}

TEST_F(FieldIndexTest, BuildingIndexesTheLiveRowsAndReplacesTheOldIndex) {
  // Row 2, which holds 15, is deleted before the build. That leaves six live rows with five
  // distinct keys, because 8 appears twice.
  WriteRows({4, 8, 15, 16, 23, 42, 8});
  TableDataFile file;
  ASSERT_EQ(OpenTableDataFile(d_, nullptr, TableDataMode::Update, file), 0);
  ASSERT_EQ(SeekTableDataRow(file, 8192 + 2 * static_cast<uint32_t>(d_->rowSize)), 0);
  ASSERT_EQ(DeleteNextRowInFile(file, *d_), 0);
  WriteWholeFile(path_, "stale");
  SuspendIndexBuilding();
  // While suspended, the build returns 0 and leaves the stale file untouched.
  EXPECT_EQ(BuildFieldIndex(*d_, 0), 0);
  EXPECT_EQ(ReadWholeFile(path_), "stale") << "suspended";
  ResumeIndexBuilding();
  ASSERT_EQ(BuildFieldIndex(*d_, 0), 0) << GetLastMessage();
  std::vector<std::pair<std::vector<uint8_t>, std::vector<uint32_t>>> inOrder;
  ASSERT_EQ(CheckTree(path_, 4, FieldTypeInt32, &inOrder), "");
  EXPECT_EQ(inOrder.size(), 5u);
  EXPECT_EQ(Found(0, SearchEqual, IntKey(8)), (std::vector<uint32_t>{1, 6}));
  EXPECT_TRUE(Found(0, SearchEqual, IntKey(15)).empty()) << "a deleted row is not indexed";
}

TEST_F(FieldIndexTest, ADocumentsIndexFilesGoWithIt) {
  WriteWholeFile(path_, "x");
  WriteWholeFile(GetFieldIndexFileName(*d_, 1), "x");
  WriteWholeFile(home_ + "STOCKS.QTY.idx", "another document's");
  RowStoreHooks store;
  // Tells DeleteDocument that the table is empty, and the default hooks are restored right after
  // so later tests do not see this stub.
  store.isTableEmpty = [](const char*) { return 1; };
  SetRowStoreHooks(store);
  ArchiveLockScope locked;
  // The lower-case name still finds STOCK. The index file of STOCKS must survive, even though its
  // name begins with STOCK.
  ASSERT_EQ(DeleteDocument("stock"), 0) << GetLastMessage();
  SetRowStoreHooks({});
  EXPECT_FALSE(FileExists(home_ + "STOCK.QTY.idx"));
  EXPECT_FALSE(FileExists(home_ + "STOCK.NAME.idx"));
  EXPECT_TRUE(FileExists(home_ + "STOCKS.QTY.idx"));
}

}  // namespace

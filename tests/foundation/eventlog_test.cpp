/*
 * Tests the event log: a file of fixed-size slots in which slot 0 is a header and the entries fill
 * the other slots in a ring. Each test gets a fresh temporary directory and a log path inside it.
 * The tests write through WriteEventLogEntry and LogMessage, and read back through raw slot bytes,
 * DecodeEventLogHeader and DecodeEventLogRecord, and the text tail. The cases cover golden byte
 * layouts, the wrap, byte-swapped files that are read but never written, damaged headers, file
 * permissions, a FIFO in place of the file, and a writer killed before its header was saved.
 */
#include "foundation/eventlog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "foundation/log.h"

namespace {

class EventLogTest : public ::testing::Test {
 protected:
  // The event log and the log keep state between calls. Both are reset before the path is set, so
  // no test sees a file, position or message left by the previous test.
  void SetUp() override {
    char pattern[] = "/tmp/corvane-eventlog-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/archive.lg.31417";
    ResetEventLogState();
    ResetLogState();
    SetEventLogPath(path_);
  }
  void TearDown() override {
    ResetEventLogState();
    ResetLogState();
    std::filesystem::remove_all(dir_);
  }

  // A missing or unreadable file reads as no bytes.
  std::vector<uint8_t> FileBytes() const { return ReadFileToBuffer(path_).value_or(std::vector<uint8_t>{}); }

  // Slot i occupies bytes from i times kEventLogSlotSize. A file too short for the slot fails the
  // expectation and yields an all-zero slot.
  EventLogSlot Slot(size_t index) const {
    std::vector<uint8_t> bytes = FileBytes();
    EventLogSlot slot{};
    EXPECT_GE(bytes.size(), (index + 1) * kEventLogSlotSize);
    if (bytes.size() >= (index + 1) * kEventLogSlotSize) {
      memcpy(slot.data(), bytes.data() + index * kEventLogSlotSize, kEventLogSlotSize);
    }
    return slot;
  }

  // Asserts that the whole buffer was written, so a short write cannot pass as a damaged-file
  // case.
  void WriteFile(const std::vector<uint8_t>& bytes) const {
    ASSERT_EQ(WriteBufferToFile(path_, bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
  }

  std::string dir_;
  std::string path_;
};

// The text after the ctime stamp and three blanks of each line.
std::vector<std::string> TailTexts(const std::string& tail) {
  // Each line holds a 24-character ctime stamp and three blanks, so the entry text starts at
  // column 27. Lines are split at each newline.
  std::vector<std::string> texts;
  size_t start = 0;
  while (start < tail.size()) {
    size_t end = tail.find('\n', start);
    std::string line = tail.substr(start, end - start);
    EXPECT_EQ(line.substr(24, 3), "   ") << line;
    texts.push_back(line.substr(27));
    start = end + 1;
  }
  return texts;
}

// The same slot with every 32-bit word at the given offsets in the other byte order.
EventLogSlot Swapped(EventLogSlot slot, std::initializer_list<size_t> offsets) {
  // Reversing the four bytes of a word turns its little-endian form into the big-endian form.
  for (size_t offset : offsets) std::reverse(slot.begin() + offset, slot.begin() + offset + 4);
  return slot;
}

// A freshly created 4-slot file holds only its header slot; entry slots are added as entries land.
// The slot count is still read back as 4, which shows it comes from the header.
TEST_F(EventLogTest, HeaderSlotGoldenBytes) {
  ASSERT_EQ(CreateEventLogFile(0, 4), 0);
  std::vector<uint8_t> bytes = FileBytes();
  std::vector<uint8_t> expected(kEventLogSlotSize, 0);
  const uint8_t fields[] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  std::copy(std::begin(fields), std::end(fields), expected.begin());
  EXPECT_EQ(bytes, expected);
  EXPECT_EQ(GetEventLogSlotCount(), 4);
}

// The layout is sequence, level, error code and time as little-endian words at bytes 0 to 15, the
// user name at 16, the two request words at 48 and 52, and the text at 68. The foreign copy swaps
// every numeric word. Decoding it with the swap flag set must give the same record.
TEST_F(EventLogTest, RecordGoldenBytesAndByteOrders) {
  EventLogRecord record;
  record.sequence = 0x01020304;
  record.level = 5;
  record.errorCode = 2;
  record.time = 0x5F000000;
  record.user = "alice";
  record.requestWord1 = 7;
  record.requestWord2 = 0x0A0B0C0D;
  record.text = "hello";
  EventLogSlot slot = EncodeEventLogRecord(record);

  EventLogSlot expected{};
  const uint8_t words[] = {4, 3, 2, 1, 5, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0x5F};
  std::copy(std::begin(words), std::end(words), expected.begin());
  memcpy(expected.data() + 16, "alice", 5);
  const uint8_t requestWords[] = {7, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A};
  std::copy(std::begin(requestWords), std::end(requestWords), expected.begin() + 48);
  memcpy(expected.data() + 68, "hello", 5);
  EXPECT_EQ(slot, expected);

  EventLogSlot foreign = Swapped(slot, {0, 4, 8, 12, 48, 52, 56, 60, 64});
  for (const EventLogSlot* s : {&slot, &foreign}) {
    EventLogRecord back = DecodeEventLogRecord(*s, s == &foreign);
    EXPECT_EQ(back.sequence, record.sequence);
    EXPECT_EQ(back.level, record.level);
    EXPECT_EQ(back.errorCode, record.errorCode);
    EXPECT_EQ(back.time, record.time);
    EXPECT_EQ(back.user, record.user);
    EXPECT_EQ(back.requestWord1, record.requestWord1);
    EXPECT_EQ(back.requestWord2, record.requestWord2);
    EXPECT_EQ(back.text, record.text);
  }
}

// Slot 0 is the header, so 4 slots hold only 3 entries. The five entries land in slots 1, 2, 3, 1
// and 2, leaving next slot 3 and next sequence 6. A tail of 5 is capped at the 3 entries held,
// oldest first. A tail of 0 is refused.
TEST_F(EventLogTest, WrapKeepsSlotLayoutAndTailIsNewestOldestFirst) {
  ASSERT_EQ(CreateEventLogFile(0, 4), 0);
  for (int i = 1; i <= 5; ++i) WriteEventLogEntry(0, ("entry " + std::to_string(i)).c_str());
  FlushEventLog();

  EXPECT_EQ(FileBytes().size(), 4 * kEventLogSlotSize);
  EventLogHeader header = DecodeEventLogHeader(Slot(0), false);
  EXPECT_EQ(header.slotCount, 4u);
  EXPECT_EQ(header.nextSlot, 3u);
  EXPECT_EQ(header.nextSequence, 6u);
  // Slots 1, 2, 3, 1, 2: sequences keep rising across the wrap.
  const struct { size_t slot; uint32_t sequence; const char* text; } slots[] = {
      {1, 4, "entry 4"}, {2, 5, "entry 5"}, {3, 3, "entry 3"}};
  for (const auto& c : slots) {
    EventLogRecord record = DecodeEventLogRecord(Slot(c.slot), false);
    EXPECT_EQ(record.sequence, c.sequence) << c.slot;
    EXPECT_EQ(record.text, c.text) << c.slot;
    EXPECT_EQ(record.level, 0u);
  }

  const struct { int n; std::vector<std::string> texts; } tails[] = {
      {1, {"entry 5"}},
      {2, {"entry 4", "entry 5"}},
      {5, {"entry 3", "entry 4", "entry 5"}},
  };
  for (const auto& c : tails) {
    std::optional<std::string> tail = ReadEventLogTail(c.n);
    ASSERT_TRUE(tail) << c.n;
    EXPECT_EQ(TailTexts(*tail), c.texts) << c.n;
  }
  EXPECT_FALSE(ReadEventLogTail(0));
}

// Another program that cuts the file short under the writer, inside the page of an entry
// or before it, does not end the process: the entries written since are in the file after
// all.
TEST_F(EventLogTest, AFileCutShortUnderTheWriterStillTakesItsEntries) {
  // The file is cut either to nothing or to just the header. After the cut, the writer places
  // entries 5 and 6 in slots 2 and 3, where its own next slot points. The flush must restore a
  // header the tail can read.
  for (const off_t cut : {off_t{0}, static_cast<off_t>(kEventLogSlotSize)}) {
    ResetEventLogState();
    SetEventLogPath(path_);
    ASSERT_EQ(CreateEventLogFile(0, 4), 0);
    for (int i = 1; i <= 4; ++i) WriteEventLogEntry(0, ("entry " + std::to_string(i)).c_str());
    EXPECT_EQ(DecodeEventLogRecord(Slot(1), false).text, "entry 4") << cut;  // written over, in place
    FlushEventLog();
    ASSERT_EQ(truncate(path_.c_str(), cut), 0);
    WriteEventLogEntry(0, "entry 5");
    WriteEventLogEntry(0, "entry 6");
    FlushEventLog();
    EXPECT_EQ(DecodeEventLogRecord(Slot(2), false).text, "entry 5") << cut;
    EXPECT_EQ(DecodeEventLogRecord(Slot(3), false).text, "entry 6") << cut;
    EXPECT_EQ(TailTexts(ReadEventLogTail(2).value()), (std::vector<std::string>{"entry 5", "entry 6"})) << cut;
  }
}

// A log with no entries gives an empty string rather than nullopt. Entries appear in the tail even
// without a flush.
TEST_F(EventLogTest, TailOfAFileNotYetFull) {
  ASSERT_EQ(CreateEventLogFile(0, 10), 0);
  std::optional<std::string> empty = ReadEventLogTail(5);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "");
  WriteEventLogEntry(0, "first");
  WriteEventLogEntry(0, "second");
  EXPECT_EQ(TailTexts(ReadEventLogTail(5).value()), (std::vector<std::string>{"first", "second"}));
}

// Builds a file in the other byte order by hand. Its header points at slot 2, so slot 1 holds the
// newest entry (sequence 5) and slots 2 and 3 hold the older ones. The tail orders them 3, 4, 5. A
// write leaves the file byte for byte unchanged.
TEST_F(EventLogTest, ByteSwappedFileIsReadButNeverWritten) {
  EventLogHeader header;
  header.slotCount = 4;
  header.nextSlot = 2;  // the newest entry is in the last slot after a wrap
  header.nextSequence = 6;
  std::vector<uint8_t> bytes;
  auto append = [&bytes](const EventLogSlot& slot) { bytes.insert(bytes.end(), slot.begin(), slot.end()); };
  append(Swapped(EncodeEventLogHeader(header), {0, 4, 8, 12, 16, 20}));
  const struct { uint32_t sequence; const char* text; } entries[] = {{5, "five"}, {3, "three"}, {4, "four"}};
  for (const auto& e : entries) {
    EventLogRecord record;
    record.sequence = e.sequence;
    record.time = 1700000000;
    record.text = e.text;
    append(Swapped(EncodeEventLogRecord(record), {0, 4, 8, 12, 48, 52, 56, 60, 64}));
  }
  WriteFile(bytes);

  EXPECT_EQ(GetEventLogSlotCount(), 4);
  EXPECT_EQ(TailTexts(ReadEventLogTail(5).value()), (std::vector<std::string>{"three", "four", "five"}));
  WriteEventLogEntry(0, "must not land");
  EXPECT_EQ(FileBytes(), bytes);
}

// Fewer than two slots leaves no room for an entry, so such a count is refused before any file is
// made. For the damaged headers, a valid next slot lies between 1 and the slot count minus 1. Each
// damaged header causes writes to be dropped and the tail to be refused.
TEST_F(EventLogTest, BadSlotCountsAndDamagedHeadersNeverGrowTheFile) {
  EXPECT_EQ(CreateEventLogFile(0, 1), -1);
  EXPECT_EQ(CreateEventLogFile(0, 0), -1);
  EXPECT_EQ(CreateEventLogFile(0, -5), -1);
  EXPECT_EQ(FileExists(path_), 0);

  const struct { uint32_t version, slotCount, nextSlot; } damaged[] = {
      {1, 1, 1},   // one slot: the next slot would never wrap
      {1, 0, 1},
      {1, 4, 7},   // next slot past the end
      {1, 4, 4},
      {1, 4, 0},
      {2, 4, 1},   // unknown version
  };
  for (const auto& d : damaged) {
    ResetEventLogState();
    SetEventLogPath(path_);
    EventLogHeader header;
    header.version = d.version;
    header.slotCount = d.slotCount;
    header.nextSlot = d.nextSlot;
    EventLogSlot slot = EncodeEventLogHeader(header);
    std::vector<uint8_t> bytes(slot.begin(), slot.end());
    WriteFile(bytes);
    for (int i = 0; i < 3; ++i) WriteEventLogEntry(0, "dropped");
    EXPECT_EQ(FileBytes(), bytes) << d.slotCount << " " << d.nextSlot;
    EXPECT_FALSE(ReadEventLogTail(5)) << d.slotCount << " " << d.nextSlot;
  }
}

// The user name is cut to 31 bytes and the text to 955 bytes, each followed by a zero byte. The
// error suffix appears only in the last message. The errno code is stored in its own word, and
// errno is still ENOENT after the call.
TEST_F(EventLogTest, EntryCarriesRequestStateAndCutsLongTexts) {
  ASSERT_EQ(CreateEventLogFile(0, 8), 0);
  SetEventLogRequestUser(std::string(40, 'u').c_str());
  ClearEventLogRequestWords();
  std::string longText(2000, 'x');
  errno = ENOENT;
  EXPECT_GT(LogMessage(1, "%s", longText.c_str()), 2000);

  EventLogRecord record = DecodeEventLogRecord(Slot(1), false);
  EXPECT_EQ(record.user, std::string(31, 'u'));
  EXPECT_EQ(record.text, std::string(955, 'x'));  // the event log keeps no error suffix
  EXPECT_EQ(record.errorCode, static_cast<uint32_t>(ENOENT));
  EXPECT_EQ(record.requestWord1, 0u);
  EXPECT_EQ(record.requestWord2, 0u);
  EXPECT_EQ(Slot(1)[16 + 31], 0);
  EXPECT_EQ(Slot(1)[68 + 955], 0);
  EXPECT_EQ(GetLastMessage(), longText + " : " + std::to_string(ENOENT));
  EXPECT_EQ(errno, ENOENT);
}

// Reopening with the same slot count keeps the entries. Reopening with a different count recreates
// an empty log.
TEST_F(EventLogTest, OpenRecreatesOnlyWhenMissingOrResized) {
  ASSERT_EQ(OpenEventLog(path_, 4), 0);
  WriteEventLogEntry(0, "kept");
  ASSERT_EQ(OpenEventLog(path_, 4), 0);
  EXPECT_EQ(TailTexts(ReadEventLogTail(5).value()), std::vector<std::string>{"kept"});
  ASSERT_EQ(OpenEventLog(path_, 6), 0);
  EXPECT_EQ(GetEventLogSlotCount(), 6);
  EXPECT_EQ(ReadEventLogTail(5).value(), "");
  WriteEventLogEntry(0, "after");
  EXPECT_EQ(TailTexts(ReadEventLogTail(5).value()), std::vector<std::string>{"after"});
}

// A log whose header cannot be written after stayed dead until recreated by hand; it is
// kept beside a new log at the next open.
TEST_F(EventLogTest, OpenKeepsADamagedLogBesideANewOne) {
  EventLogHeader swappedHeader;
  swappedHeader.slotCount = 4;
  EventLogSlot swapped = Swapped(EncodeEventLogHeader(swappedHeader), {0, 4, 8, 12, 16, 20});
  EventLogHeader badNext;
  badNext.slotCount = 4;
  badNext.nextSlot = 9;
  EventLogHeader badVersion;
  badVersion.version = 7;
  badVersion.slotCount = 4;
  const std::vector<uint8_t> damaged[] = {
      {},                                  // empty
      std::vector<uint8_t>(100, 0x55),     // shorter than a slot
      [&] { auto s = EncodeEventLogHeader(badNext); return std::vector<uint8_t>(s.begin(), s.end()); }(),
      [&] { auto s = EncodeEventLogHeader(badVersion); return std::vector<uint8_t>(s.begin(), s.end()); }(),
      std::vector<uint8_t>(swapped.begin(), swapped.end()),  // the other byte order: never written
  };
  // The fallback content {1} differs from every damaged content, including the empty one, so a
  // missing .damaged copy fails the check. The new log's only entry names both paths.
  for (const auto& bytes : damaged) {
    ResetEventLogState();
    std::filesystem::remove(path_ + ".damaged");
    WriteFile(bytes);
    ASSERT_EQ(OpenEventLog(path_, 4), 0) << bytes.size();
    EXPECT_EQ(ReadFileToBuffer(path_ + ".damaged").value_or(std::vector<uint8_t>{1}), bytes);
    EXPECT_EQ(GetEventLogSlotCount(), 4);
    EXPECT_EQ(TailTexts(ReadEventLogTail(5).value()),
              std::vector<std::string>{"The event log " + path_ + " had a header that cannot be written after: kept as " +
                                       path_ + ".damaged, a new log begun"});
    WriteEventLogEntry(0, "lands");
    EXPECT_EQ(TailTexts(ReadEventLogTail(1).value()), std::vector<std::string>{"lands"});
  }
}

// Entries carry user names and what they asked for: the file is its owner's only.
TEST_F(EventLogTest, LogFileIsPrivateWhateverTheUmask) {
  // With umask 022, a default create would give mode 0644. The log must still come out as 0600.
  const mode_t old = umask(022);
  ASSERT_EQ(OpenEventLog(path_, 4), 0);
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A file made by an older version is made private when it is recreated.
  ASSERT_EQ(chmod(path_.c_str(), 0644), 0);
  // Changing the slot count recreates the file, and recreation must set the mode back to 0600.
  ASSERT_EQ(OpenEventLog(path_, 6), 0);
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A FIFO in place of the log blocked the start for ever.
TEST_F(EventLogTest, AFifoIsRefusedWithoutBlocking) {
  // Every call refuses the FIFO without opening it for reading. A dropped entry leaves no last
  // message, and the FIFO stays in place.
  ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
  EXPECT_EQ(OpenEventLog(path_, 4), -1);
  EXPECT_EQ(GetLastMessage(), "Refused " + path_ + ": it is not a regular file");
  EXPECT_EQ(CreateEventLogFile(0, 4), -1);
  EXPECT_EQ(GetEventLogSlotCount(), -1);
  EXPECT_FALSE(ReadEventLogTail(5));
  ClearLastMessage();
  WriteEventLogEntry(0, "dropped");
  EXPECT_EQ(GetLastMessage(), "");
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(EventLogTest, NothingWithoutAPathOrFile) {
  // With no path set, entries are dropped and no file appears. An empty path is refused as well.
  WriteEventLogEntry(0, "no file yet");
  EXPECT_EQ(FileExists(path_), 0);
  EXPECT_EQ(GetEventLogSlotCount(), -1);
  EXPECT_FALSE(ReadEventLogTail(5));
  SetEventLogPath("");
  EXPECT_EQ(CreateEventLogFile(0, 4), -1);
  EXPECT_EQ(GetEventLogSlotCount(), -1);
}

}  // namespace

// The header slot is written every few entries, not for each; entries that a process
// wrote after its last header write (it was killed) are taken in by the next writer, so
// none is overwritten and the tail shows them all.
TEST_F(EventLogTest, EntriesAfterTheLastHeaderWriteAreTakenInByTheNextWriter) {
  // With 200 slots and no wrap, entry k lands in slot k.
  ASSERT_EQ(CreateEventLogFile(0, 200), 0);
  for (int i = 1; i <= 70; ++i) WriteEventLogEntry(0, ("entry " + std::to_string(i)).c_str());
  // The header on disk lags behind the entries until it is flushed.
  EventLogHeader onDisk = DecodeEventLogHeader(Slot(0), false);
  EXPECT_LT(onDisk.nextSequence, 71u);
  EXPECT_GT(onDisk.nextSequence, 1u);
  EXPECT_TRUE(EventLogHeaderUnsaved());

  // As after a kill: a new process knows only what the file holds.
  const std::string path = GetEventLogPath();
  std::vector<uint8_t> killed = FileBytes();
  ResetEventLogState();
  // Puts back the bytes captured before the reset, so the next writer starts from exactly what the
  // killed process left on disk.
  ASSERT_TRUE(WriteBufferToFile(path, killed.data(), killed.size()) >= 0);
  SetEventLogPath(path);
  WriteEventLogEntry(0, "after the restart");
  FlushEventLog();
  EventLogHeader header = DecodeEventLogHeader(Slot(0), false);
  // The new writer moves past the 70 entries that the saved header did not count. Its entry takes
  // slot 71 and sequence 71, which leaves both counters at 72.
  EXPECT_EQ(header.nextSequence, 72u);
  EXPECT_EQ(header.nextSlot, 72u);
  EXPECT_EQ(DecodeEventLogRecord(Slot(70), false).text, "entry 70");
  EXPECT_EQ(DecodeEventLogRecord(Slot(71), false).text, "after the restart");
  std::optional<std::string> tail = ReadEventLogTail(2);
  ASSERT_TRUE(tail);
  EXPECT_NE(tail->find("entry 70\n"), std::string::npos);
  EXPECT_NE(tail->find("after the restart\n"), std::string::npos);
}

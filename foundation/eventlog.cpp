#include "foundation/eventlog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"

namespace {

// Header slot offsets.
constexpr size_t kHeaderVersion = 0;
constexpr size_t kHeaderReserved = 4;
constexpr size_t kHeaderZero = 8;
constexpr size_t kHeaderSlotCount = 12;
constexpr size_t kHeaderNextSlot = 16;
constexpr size_t kHeaderNextSequence = 20;

// Entry slot offsets.
constexpr size_t kRecordSequence = 0;
constexpr size_t kRecordLevel = 4;
constexpr size_t kRecordErrorCode = 8;
constexpr size_t kRecordTime = 12;
constexpr size_t kRecordUser = 16;
constexpr size_t kRecordWord1 = 48;
constexpr size_t kRecordWord2 = 52;
constexpr size_t kRecordZeroWords = 56;  // three words, always 0
constexpr size_t kRecordText = 68;

static_assert(kRecordUser + kEventLogUserSize == kRecordWord1);
static_assert(kRecordZeroWords + 3 * 4 == kRecordText);
static_assert(kRecordText + kEventLogTextSize == kEventLogSlotSize);

struct EventLogState {
  std::string path;
  // The file stays open from the first entry written until the path changes, so an entry
  // costs one pwrite at its slot's offset and no open or close. Written at the offset, an
  // entry lands in the file even after another program has cut it short: the write
  // extends it.
  UniqueFd file;
  bool headerLoaded = false;
  // Entries written since the header slot was last written. The header is written every
  // kHeaderEvery entries and whenever FlushEventLog is called (the server does so before
  // it waits for clients), so a busy server writes one slot per entry.
  uint32_t unsavedEntries = 0;
  EventLogHeader header;
  std::string requestUser;
  uint32_t requestWord1 = 0;
  uint32_t requestWord2 = 0;
};

EventLogState gLog;

constexpr uint32_t kHeaderEvery = 64;

uint32_t Get32(const uint8_t* p, bool swapped) { return swapped ? GetU32BE(p) : GetU32LE(p); }

// A NUL-terminated text field of a slot, read without trusting the terminator.
std::string GetText(const uint8_t* p, size_t fieldSize) {
  const char* text = reinterpret_cast<const char*>(p);
  return std::string(text, strnlen(text, fieldSize - 1));
}

void PutText(uint8_t* p, size_t fieldSize, std::string_view text) {
  memcpy(p, text.data(), std::min(text.size(), fieldSize - 1));
}

// An entry slot from the record's words and the two texts, over a slot that is all zero.
void PutRecord(EventLogSlot& slot, const EventLogRecord& record, std::string_view user, std::string_view text) {
  PutU32LE(slot.data() + kRecordSequence, record.sequence);
  PutU32LE(slot.data() + kRecordLevel, record.level);
  PutU32LE(slot.data() + kRecordErrorCode, record.errorCode);
  PutU32LE(slot.data() + kRecordTime, record.time);
  PutText(slot.data() + kRecordUser, kEventLogUserSize, user);
  PutU32LE(slot.data() + kRecordWord1, record.requestWord1);
  PutU32LE(slot.data() + kRecordWord2, record.requestWord2);
  PutText(slot.data() + kRecordText, kEventLogTextSize, text);
}

bool ReadSlot(int fd, uint64_t slot, EventLogSlot& out) {
  ssize_t n;
  do {
    n = pread(fd, out.data(), out.size(), static_cast<off_t>(slot * kEventLogSlotSize));
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(out.size());
}

bool WriteSlot(int fd, uint64_t slot, const EventLogSlot& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = pwrite(fd, data.data() + done, data.size() - done,
                       static_cast<off_t>(slot * kEventLogSlotSize + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The byte order of a header slot from its version word; false when it is neither.
bool HeaderByteOrder(const EventLogSlot& slot, bool& swapped) {
  uint32_t version = Get32(slot.data() + kHeaderVersion, false);
  if (version == kEventLogVersion) {
    swapped = false;
    return true;
  }
  if (version == kEventLogVersionSwapped) {
    swapped = true;
    return true;
  }
  return false;
}

// A header whose slot numbers keep every write inside the file's slots. Anything else
// could make the file grow without bound, so it receives no entries.
bool UsableHeader(const EventLogHeader& header) {
  return header.slotCount >= 2 && header.nextSlot >= 1 && header.nextSlot < header.slotCount;
}

// Entries that follow the header's next slot with its next sequence numbers were written
// after the header slot was last written, by a process that ended before it wrote it
// again: the header takes them in, so none is overwritten or left out of the tail.
void TakeInLaterEntries(int fd, EventLogHeader& header) {
  for (uint32_t n = 1; n < header.slotCount; ++n) {
    EventLogSlot slot;
    if (!ReadSlot(fd, header.nextSlot, slot) || GetU32LE(slot.data() + kRecordSequence) != header.nextSequence) {
      return;
    }
    header.nextSequence++;
    header.nextSlot = header.nextSlot + 1 >= header.slotCount ? 1 : header.nextSlot + 1;
    gLog.unsavedEntries++;
  }
}

// The open file, forgotten.
void CloseLogFile() {
  gLog.file.Reset();
  gLog.headerLoaded = false;
}

void SaveHeader() {
  if (gLog.unsavedEntries == 0 || !gLog.headerLoaded || !gLog.file.Valid()) return;
  if (WriteSlot(gLog.file.Get(), 0, EncodeEventLogHeader(gLog.header))) gLog.unsavedEntries = 0;
}

std::string LocalTimeText(uint32_t seconds) {
  time_t t = static_cast<time_t>(seconds);
  char buffer[64];
  if (ctime_r(&t, buffer) == nullptr) return std::string();
  std::string text(buffer);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// One line of a tail: the entry's local time, three blanks, its text.
void AppendEntryLine(std::string& text, const EventLogRecord& entry) {
  text += LocalTimeText(entry.time);
  text += "   ";
  text += entry.text;
  text += '\n';
}

}  // namespace

EventLogSlot EncodeEventLogHeader(const EventLogHeader& header) {
  EventLogSlot slot{};
  PutU32LE(slot.data() + kHeaderVersion, header.version);
  PutU32LE(slot.data() + kHeaderReserved, header.reserved);
  PutU32LE(slot.data() + kHeaderZero, header.zero);
  PutU32LE(slot.data() + kHeaderSlotCount, header.slotCount);
  PutU32LE(slot.data() + kHeaderNextSlot, header.nextSlot);
  PutU32LE(slot.data() + kHeaderNextSequence, header.nextSequence);
  return slot;
}

EventLogHeader DecodeEventLogHeader(const EventLogSlot& slot, bool swapped) {
  EventLogHeader header;
  header.version = Get32(slot.data() + kHeaderVersion, swapped);
  header.reserved = Get32(slot.data() + kHeaderReserved, swapped);
  header.zero = Get32(slot.data() + kHeaderZero, swapped);
  header.slotCount = Get32(slot.data() + kHeaderSlotCount, swapped);
  header.nextSlot = Get32(slot.data() + kHeaderNextSlot, swapped);
  header.nextSequence = Get32(slot.data() + kHeaderNextSequence, swapped);
  return header;
}

EventLogSlot EncodeEventLogRecord(const EventLogRecord& record) {
  EventLogSlot slot{};
  PutRecord(slot, record, record.user, record.text);
  return slot;
}

EventLogRecord DecodeEventLogRecord(const EventLogSlot& slot, bool swapped) {
  EventLogRecord record;
  record.sequence = Get32(slot.data() + kRecordSequence, swapped);
  record.level = Get32(slot.data() + kRecordLevel, swapped);
  record.errorCode = Get32(slot.data() + kRecordErrorCode, swapped);
  record.time = Get32(slot.data() + kRecordTime, swapped);
  record.user = GetText(slot.data() + kRecordUser, kEventLogUserSize);
  record.requestWord1 = Get32(slot.data() + kRecordWord1, swapped);
  record.requestWord2 = Get32(slot.data() + kRecordWord2, swapped);
  record.text = GetText(slot.data() + kRecordText, kEventLogTextSize);
  return record;
}

void SetEventLogPath(const std::string& path) {
  SaveHeader();
  gLog.path = path;
  gLog.unsavedEntries = 0;
  CloseLogFile();
}

const std::string& GetEventLogPath() { return gLog.path; }

int OpenEventLog(const std::string& path, int slotCount) {
  SetEventLogPath(path);
  if (!FileExists(path)) return CreateEventLogFile(0, slotCount);
  EventLogSlot slot;
  {
    UniqueFd fd = OpenRegularFile(path, O_RDONLY);
    if (!fd.Valid()) return -1;
    if (ReadSlot(fd.Get(), 0, slot)) {
      EventLogHeader header = DecodeEventLogHeader(slot, false);
      if (header.version == kEventLogVersion && UsableHeader(header)) {
        return static_cast<int>(header.slotCount) == slotCount ? 0 : CreateEventLogFile(0, slotCount);
      }
    }
  }
  // A header this server cannot write after (damaged, cut short, or of the other byte
  // order) would leave the log dead: the file is kept beside a new one.
  const std::string kept = path + ".damaged";
  if (rename(path.c_str(), kept.c_str()) != 0) return -1;
  if (CreateEventLogFile(0, slotCount) != 0) return -1;
  LogMessage(0, "The event log %s had a header that cannot be written after: kept as %s, a new log begun",
             path.c_str(), kept.c_str());
  return 0;
}

void SetEventLogRequestUser(const char* user) { gLog.requestUser = user ? user : ""; }

const std::string& GetEventLogRequestUser() { return gLog.requestUser; }

void ClearEventLogRequestWords() {
  gLog.requestWord1 = 0;
  gLog.requestWord2 = 0;
}

int CreateEventLogFile(uint32_t reserved, int slotCount) {
  if (gLog.path.empty() || slotCount < 2) return -1;
  gLog.unsavedEntries = 0;
  CloseLogFile();
  // Entries carry user names and what they asked: the log is its owner's only.
  UniqueFd fd = OpenRegularFile(gLog.path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (!fd.Valid()) return -1;
  fchmod(fd.Get(), 0600);
  EventLogHeader header;
  header.reserved = reserved;
  header.slotCount = static_cast<uint32_t>(slotCount);
  if (!WriteSlot(fd.Get(), 0, EncodeEventLogHeader(header))) {
    fd.Reset();
    unlink(gLog.path.c_str());
    return -1;
  }
  return 0;
}

void WriteEventLogEntry(int level, const char* text) {
  const int error = errno;
  if (text == nullptr || gLog.path.empty()) return;

  // The words of the entry; its texts go into the slot straight from where they are.
  EventLogRecord record;
  record.level = static_cast<uint32_t>(level);
  record.errorCode = static_cast<uint32_t>(error);
  record.requestWord1 = gLog.requestWord1;
  record.requestWord2 = gLog.requestWord2;

  // Quietly: a refusal logged from here would come straight back here.
  if (!gLog.file.Valid()) gLog.file = OpenRegularFile(gLog.path, O_RDWR, 0, true);
  const UniqueFd& fd = gLog.file;
  if (fd.Valid()) {
    if (!gLog.headerLoaded) {
      EventLogSlot slot;
      if (ReadSlot(fd.Get(), 0, slot)) {
        EventLogHeader header = DecodeEventLogHeader(slot, false);
        // A file of the other byte order is read, never written.
        if (header.version == kEventLogVersion && UsableHeader(header)) {
          TakeInLaterEntries(fd.Get(), header);
          gLog.header = header;
          gLog.headerLoaded = true;
        }
      }
    }
    if (gLog.headerLoaded) {
      EventLogHeader& header = gLog.header;
      record.time = static_cast<uint32_t>(time(nullptr));
      record.sequence = header.nextSequence++;
      EventLogSlot slot{};
      PutRecord(slot, record, gLog.requestUser, std::string_view(text, strnlen(text, kEventLogTextSize - 1)));
      if (WriteSlot(fd.Get(), header.nextSlot, slot)) {
        header.nextSlot++;
        if (header.nextSlot >= header.slotCount) header.nextSlot = 1;
        if (++gLog.unsavedEntries >= kHeaderEvery) SaveHeader();
      }
    }
  }
  errno = error;
}

void FlushEventLog() {
  const int error = errno;
  SaveHeader();
  errno = error;
}

bool EventLogHeaderUnsaved() { return gLog.unsavedEntries > 0; }

int GetEventLogSlotCount() {
  if (gLog.path.empty()) return -1;
  UniqueFd fd = OpenRegularFile(gLog.path, O_RDONLY);
  EventLogSlot slot;
  if (!fd.Valid() || !ReadSlot(fd.Get(), 0, slot)) return -1;
  bool swapped = false;
  HeaderByteOrder(slot, swapped);
  return static_cast<int>(DecodeEventLogHeader(slot, swapped).slotCount);
}

std::optional<std::string> ReadEventLogTail(int n) {
  if (n <= 0 || gLog.path.empty()) return std::nullopt;
  SaveHeader();
  UniqueFd fd = OpenRegularFile(gLog.path, O_RDONLY);
  EventLogSlot slot;
  bool swapped = false;
  if (!fd.Valid() || !ReadSlot(fd.Get(), 0, slot) || !HeaderByteOrder(slot, swapped)) {
    return std::nullopt;
  }
  const EventLogHeader header = DecodeEventLogHeader(slot, swapped);
  if (!UsableHeader(header)) return std::nullopt;

  // Walk back from the newest entry until n entries, a full round, or a slot that has
  // not been written yet; then give them oldest first.
  const uint64_t wanted = std::min<uint64_t>(static_cast<uint64_t>(n), header.slotCount - 1);
  std::vector<EventLogRecord> newestFirst;
  uint32_t index = header.nextSlot == 1 ? header.slotCount - 1 : header.nextSlot - 1;
  while (newestFirst.size() < wanted && ReadSlot(fd.Get(), index, slot)) {
    newestFirst.push_back(DecodeEventLogRecord(slot, swapped));
    index = index == 1 ? header.slotCount - 1 : index - 1;
  }

  std::string tail;
  for (auto it = newestFirst.rbegin(); it != newestFirst.rend(); ++it) AppendEntryLine(tail, *it);
  return tail;
}

std::optional<std::string> EventLogFileText(std::span<const uint8_t> file) {
  EventLogSlot slot;
  bool swapped = false;
  if (file.size() < kEventLogSlotSize) return std::nullopt;
  std::copy_n(file.begin(), kEventLogSlotSize, slot.begin());
  if (!HeaderByteOrder(slot, swapped)) return std::nullopt;
  // Every written slot counts, whatever the header says of where the next one goes: a
  // header slot is saved only now and then.
  std::vector<EventLogRecord> entries;
  for (size_t at = kEventLogSlotSize; at + kEventLogSlotSize <= file.size(); at += kEventLogSlotSize) {
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), kEventLogSlotSize, slot.begin());
    EventLogRecord record = DecodeEventLogRecord(slot, swapped);
    if (record.sequence != 0) entries.push_back(std::move(record));
  }
  std::sort(entries.begin(), entries.end(),
            [](const EventLogRecord& a, const EventLogRecord& b) { return a.sequence < b.sequence; });
  std::string text;
  for (const EventLogRecord& entry : entries) AppendEntryLine(text, entry);
  return text;
}

void ResetEventLogState() {
  SaveHeader();
  gLog = EventLogState();
}

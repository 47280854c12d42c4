// The circular event log: a file of fixed 1024-byte slots. Slot 0 is the header, the
// others hold entries; the newest entries overwrite the oldest.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

inline constexpr size_t kEventLogSlotSize = 1024;
inline constexpr uint32_t kEventLogVersion = 1;
// The version word as it reads from a file written with the other byte order.
inline constexpr uint32_t kEventLogVersionSwapped = 0x01000000;
inline constexpr size_t kEventLogUserSize = 32;   // NUL-terminated, at most 31 characters
inline constexpr size_t kEventLogTextSize = 956;  // NUL-terminated, at most 955 characters
inline constexpr int kEventLogDefaultSlots = 512;

using EventLogSlot = std::array<uint8_t, kEventLogSlotSize>;

// Slot 0.
struct EventLogHeader {
  uint32_t version = kEventLogVersion;
  uint32_t reserved = 0;
  uint32_t zero = 0;
  uint32_t slotCount = 0;     // including the header slot
  uint32_t nextSlot = 1;      // 1 .. slotCount - 1
  uint32_t nextSequence = 1;
};

// Slots 1 .. slotCount - 1.
struct EventLogRecord {
  uint32_t sequence = 0;
  uint32_t level = 0;
  uint32_t errorCode = 0;     // errno at the time of the call
  uint32_t time = 0;          // seconds since 1970, UTC
  std::string user;           // user name of the request being served
  uint32_t requestWord1 = 0;
  uint32_t requestWord2 = 0;
  std::string text;
};

// One codec per slot kind. Encoding always writes little-endian words; decoding reads
// them in the byte order the file was written with (swapped = the other order).
EventLogSlot EncodeEventLogHeader(const EventLogHeader& header);
EventLogHeader DecodeEventLogHeader(const EventLogSlot& slot, bool swapped);
EventLogSlot EncodeEventLogRecord(const EventLogRecord& record);
EventLogRecord DecodeEventLogRecord(const EventLogSlot& slot, bool swapped);

// The file the log writes to ("" = none: entries are dropped). Forgets the header
// read from a previous file.
void SetEventLogPath(const std::string& path);
const std::string& GetEventLogPath();

// Start-up step of the settings loader: sets the path, and (re)creates the file empty
// when it is missing or has another slot count. 0 on success, -1 when the file cannot
// be made (for instance a slot count below 2).
int OpenEventLog(const std::string& path, int slotCount);

// The user name and the two per-request words stamped on every entry; the message
// library sets them for every accepted request.
void SetEventLogRequestUser(const char* user);
const std::string& GetEventLogRequestUser();
void ClearEventLogRequestWords();

// Creates (or truncates) the file with a header slot only. 0 on success; -1 when no
// path is set, the slot count is below 2, or the file cannot be written (it is then
// deleted).
int CreateEventLogFile(uint32_t reserved, int slotCount);

// Appends one entry; silently dropped when the text is NULL, no path is set, the file
// is missing or its header is not usable. The file stays open, and the header slot is
// written again only every few entries and by FlushEventLog; entries that a process
// wrote after its last header write are taken into the header when the file is next
// written to.
void WriteEventLogEntry(int level, const char* text);

// Writes the header slot when entries were added since it was last written. The server
// calls it once it has been idle for a moment.
void FlushEventLog();
// True while entries were added since the header slot was last written.
bool EventLogHeaderUnsaved();

// The slot count word of the header, read in the file's byte order; -1 when it cannot
// be read.
int GetEventLogSlotCount();

// Up to n newest entries, oldest first, one line each: the local time in ctime form,
// three blanks, the text and "\n". nullopt when n <= 0, no path is set, the file cannot
// be read, or its header is of an unknown version or holds slot numbers out of range.
std::optional<std::string> ReadEventLogTail(int n);

// The entries of an event log file's bytes (as a client fetches the file), oldest first
// by their sequence numbers, each line as ReadEventLogTail writes it. nullopt when the
// bytes do not begin with a header slot of a known version.
std::optional<std::string> EventLogFileText(std::span<const uint8_t> file);

// Writes the header slot if needed, then forgets the path, the in-memory header and the
// per-request user and words.
void ResetEventLogState();

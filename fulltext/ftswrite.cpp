#include "fulltext/ftswrite.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <unistd.h>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/lockfile.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/strings.h"
#include "fulltext/ftsread.h"
#include "fulltext/ftsrecords.h"

namespace {

constexpr char kPreLoadOrder[] = "H8Q4CNU26AELPSW13579BDFJMORTVY0GIKXZ";
constexpr uint64_t kLargestFile = UINT32_MAX;
constexpr uint32_t kRebuildSpareSlots = 20000;
constexpr size_t kDefragLineLength = 1023;
// Word-end nodes a pair in memory remembers.
constexpr size_t kRememberedWords = 1 << 20;

uint32_t Word(const FTSFileBytes& bytes, uint64_t offset) { return GetU32LE(bytes.data() + offset); }
void PutWord(FTSFileBytes& bytes, uint64_t offset, uint32_t value) { PutU32LE(bytes.data() + offset, value); }

TTFileNode NodeAt(const FTSFileBytes& words, uint32_t offset) { return DecodeTTFileNode(words.data() + offset); }
void PutNode(FTSFileBytes& words, uint32_t offset, const TTFileNode& node) {
  EncodeTTFileNode(node, words.data() + offset);
}

// Appends bytes of zeros: their offset, or 0 when the file would pass 4 GiB.
uint32_t Append(FTSFileBytes& bytes, uint64_t size) {
  const uint64_t offset = bytes.size();
  if (offset + size > kLargestFile) return 0;
  bytes.resize(static_cast<size_t>(offset + size), 0);
  return static_cast<uint32_t>(offset);
}

uint32_t AppendNode(FTSFileBytes& words, int32_t split) {
  const uint32_t offset = Append(words, kTTFileNodeSize);
  if (offset != 0) PutNode(words, offset, TTFileNode{split, 0, 0, 0, 0});
  return offset;
}

ChainDirectoryHeader HeaderAt(const FTSFileBytes& chains, uint32_t offset) {
  return DecodeChainDirectoryHeader(chains.data() + offset);
}
ChainDirectoryEntry EntryAt(const FTSFileBytes& chains, uint32_t offset) {
  return DecodeChainDirectoryEntry(chains.data() + offset);
}
void PutHeader(FTSFileBytes& chains, uint32_t offset, const ChainDirectoryHeader& header) {
  EncodeChainDirectoryHeader(header, chains.data() + offset);
}
void PutEntry(FTSFileBytes& chains, uint32_t offset, const ChainDirectoryEntry& entry) {
  EncodeChainDirectoryEntry(entry, chains.data() + offset);
}

// A directory of the chain file, and the chain number before its first slot.
struct DirectoryAt {
  uint32_t offset;
  uint64_t firstNumber;
};

// Every directory in list order; false (with why) when one does not fit the file or the
// list loops. Only a checked file is walked without this check.
bool ListDirectories(const FTSFileBytes& chains, std::vector<DirectoryAt>& directories, std::string& why) {
  directories.clear();
  if (chains.size() <= kFTSVersionSize) return true;
  uint64_t first = 0;
  for (uint32_t offset = kFirstChainDirectory; offset != 0;) {
    if (directories.size() > chains.size() / kChainDirectorySlotSize) {
      why = "its directories loop";
      return false;
    }
    if (offset < kFTSVersionSize || offset + uint64_t{kChainDirectorySlotSize} > chains.size()) {
      why = FormatString("directory at %u is outside the file", offset);
      return false;
    }
    const ChainDirectoryHeader header = HeaderAt(chains, offset);
    if (header.used > header.capacity ||
        offset + (uint64_t{header.capacity} + 1) * kChainDirectorySlotSize > chains.size()) {
      why = FormatString("directory at %u does not fit the file", offset);
      return false;
    }
    directories.push_back(DirectoryAt{offset, first});
    first += header.capacity;
    offset = header.next;
  }
  return true;
}

// The offset of the directory entry of a chain number in use; 0 when the file has none.
uint32_t ChainEntryOffset(const FTSFileBytes& chains, int32_t chainNumber) {
  if (chainNumber < 1 || chains.size() <= kFTSVersionSize) return 0;
  uint64_t number = static_cast<uint64_t>(chainNumber) - 1;
  for (uint32_t offset = kFirstChainDirectory; offset != 0;) {
    const ChainDirectoryHeader header = HeaderAt(chains, offset);
    if (number < header.capacity)
      return number < header.used ? offset + static_cast<uint32_t>((number + 1) * kChainDirectorySlotSize) : 0;
    number -= header.capacity;
    offset = header.next;
  }
  return 0;
}

// Index of the first of the chain's values that is not below value.
uint32_t LowerBound(const FTSFileBytes& chains, const ChainDirectoryEntry& entry, uint32_t value) {
  uint32_t low = 0, high = entry.count;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    if (Word(chains, entry.offset + uint64_t{middle} * 4) < value)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

bool Holds(const FTSFileBytes& chains, const ChainDirectoryEntry& entry, uint32_t at, uint32_t value) {
  return at < entry.count && Word(chains, entry.offset + uint64_t{at} * 4) == value;
}

// Removes the value at index at of the chain whose entry lies at entryOffset.
void RemoveAt(FTSFileBytes& chains, uint32_t entryOffset, ChainDirectoryEntry entry, uint32_t at) {
  uint8_t* values = chains.data() + entry.offset;
  std::memmove(values + uint64_t{at} * 4, values + (uint64_t{at} + 1) * 4, (uint64_t{entry.count} - at - 1) * 4);
  PutWord(chains, entry.offset + (uint64_t{entry.count} - 1) * 4, 0);
  --entry.count;
  PutEntry(chains, entryOffset, entry);
}

// Checks a chain file whole: its directories, and every chain in use inside the file,
// within its capacity and ascending. The highest value goes to highest.
bool CheckChains(const FTSFileBytes& chains, uint32_t& highest, std::string& why) {
  highest = 0;
  if (chains.size() < kFTSVersionSize || Word(chains, 0) != kFTSFileVersion) {
    why = "its version is not 1";
    return false;
  }
  std::vector<DirectoryAt> directories;
  if (!ListDirectories(chains, directories, why)) return false;
  // The chains of a sound file do not overlap: together they hold no more values than the
  // file has room for, and each value is checked once.
  uint64_t room = chains.size() / 4;
  for (const DirectoryAt& directory : directories) {
    const ChainDirectoryHeader header = HeaderAt(chains, directory.offset);
    for (uint32_t slot = 1; slot <= header.used; ++slot) {
      const ChainDirectoryEntry entry = EntryAt(chains, directory.offset + slot * kChainDirectorySlotSize);
      const bool fits = entry.offset == 0 ? entry.count == 0
                                          : entry.offset >= kFTSVersionSize && entry.count <= entry.capacity &&
                                                entry.offset + uint64_t{entry.capacity} * 4 <= chains.size();
      if (!fits || entry.count > room) {
        why = FormatString(fits ? "chain %llu overlaps others" : "chain %llu does not fit the file",
                           static_cast<unsigned long long>(directory.firstNumber + slot));
        return false;
      }
      room -= entry.count;
      for (uint32_t i = 0; i < entry.count; ++i) {
        const uint32_t value = Word(chains, entry.offset + uint64_t{i} * 4);
        if (i > 0 && value <= Word(chains, entry.offset + (uint64_t{i} - 1) * 4)) {
          why = FormatString("chain %llu is not in ascending order",
                             static_cast<unsigned long long>(directory.firstNumber + slot));
          return false;
        }
        highest = std::max(highest, value);
      }
    }
  }
  return true;
}

// Checks a word file whole: every node inside the file, each reached once (no loops),
// and every word's chain one the chain file has.
bool CheckWords(const FTSFileBytes& words, const FTSFileBytes& chains, std::string& why) {
  if (words.size() < kFTSVersionSize || Word(words, 0) != kFTSFileVersion) {
    why = "its version is not 1";
    return false;
  }
  if (words.size() == kFTSVersionSize) return true;
  const uint64_t nodes = (words.size() - kFTSVersionSize) / kTTFileNodeSize;
  uint64_t visited = 0;
  std::vector<uint32_t> pending{kFTSVersionSize};
  while (!pending.empty()) {
    const uint32_t offset = pending.back();
    pending.pop_back();
    if (offset < kFTSVersionSize || (offset - kFTSVersionSize) % kTTFileNodeSize != 0 ||
        offset + uint64_t{kTTFileNodeSize} > words.size() || ++visited > nodes) {
      why = FormatString("node at %u is outside the file or reached twice", offset);
      return false;
    }
    const TTFileNode node = NodeAt(words, offset);
    if (node.split == 0 && node.chain != 0 && ChainEntryOffset(chains, node.chain) == 0) {
      why = FormatString("node at %u names chain %d, which the chain file does not have", offset, node.chain);
      return false;
    }
    for (uint32_t child : {node.lo, node.eq, node.hi})
      if (child != 0) pending.push_back(child);
  }
  return true;
}

// Walks or extends the tree from its root along the characters of a text (ended by its
// terminating 0 when it is a word), creating the nodes it lacks: the offset of the last
// node, or 0 when the file would pass 4 GiB. A pre-loaded string has no terminator, so
// no word-end node.
uint32_t InsertNodes(FTSFileBytes& words, std::string_view text, bool terminated) {
  const size_t length = text.size() + (terminated ? 1 : 0);
  auto at = [&](size_t i) { return i < text.size() ? static_cast<int32_t>(static_cast<int8_t>(text[i])) : 0; };
  if (words.size() <= kFTSVersionSize && AppendNode(words, at(0)) == 0) return 0;
  uint32_t offset = kFTSVersionSize;
  size_t i = 0;
  for (;;) {
    TTFileNode node = NodeAt(words, offset);
    const int32_t c = at(i);
    uint32_t TTFileNode::*child = nullptr;
    int32_t next = c;
    if (c < node.split) {
      child = &TTFileNode::lo;
    } else if (c > node.split) {
      child = &TTFileNode::hi;
    } else {
      if (i + 1 == length) return offset;
      child = &TTFileNode::eq;
      next = at(++i);
    }
    if (node.*child == 0) {
      const uint32_t added = AppendNode(words, next);
      if (added == 0) return 0;
      node.*child = added;
      PutNode(words, offset, node);
    }
    offset = node.*child;
  }
}

// Adds the value to the chain whose directory entry lies at entryOffset; false (logged)
// when the file would pass 4 GiB.
bool AddToChainAt(FTSPairImage& pair, uint32_t entryOffset, uint32_t value) {
  FTSFileBytes& chains = pair.chains;
  ChainDirectoryEntry entry = EntryAt(chains, entryOffset);
  // Rows mostly come in ascending order: a value above the last one goes at the end.
  const bool last = entry.count == 0 || Word(chains, entry.offset + (uint64_t{entry.count} - 1) * 4) < value;
  const uint32_t at = last ? entry.count : LowerBound(chains, entry, value);
  if (Holds(chains, entry, at, value)) return true;
  if (entry.count < entry.capacity) {
    uint8_t* values = chains.data() + entry.offset;
    std::memmove(values + (uint64_t{at} + 1) * 4, values + uint64_t{at} * 4, (uint64_t{entry.count} - at) * 4);
  } else {
    // A full chain moves to the end of the file with twice the room.
    const uint32_t capacity = std::max(entry.capacity * 2, kNewChainCapacity);
    const uint32_t moved = Append(chains, uint64_t{capacity} * 4);
    if (moved == 0) {
      LogMessage(0, "AddChain:Unable to write new chain to file %s.chn: it would pass 4 GiB", pair.base.c_str());
      return false;
    }
    uint8_t* from = chains.data() + entry.offset;
    uint8_t* to = chains.data() + moved;
    std::memcpy(to, from, uint64_t{at} * 4);
    std::memcpy(to + (uint64_t{at} + 1) * 4, from + uint64_t{at} * 4, (uint64_t{entry.count} - at) * 4);
    entry.offset = moved;
    entry.capacity = capacity;
  }
  PutWord(chains, entry.offset + uint64_t{at} * 4, value);
  ++entry.count;
  PutEntry(chains, entryOffset, entry);
  pair.highestValue = std::max(pair.highestValue, value);
  pair.changed = true;
  return true;
}

// Writes a word's pending positions into its chain: at once when they follow the chain's
// last value in ascending order (the chain moving to the end of the file once, its
// capacity doubled as often as they need), else one by one. False (logged) when the file
// would pass 4 GiB.
bool WritePending(FTSPairImage& pair, uint32_t chainEntry, std::span<const uint32_t> pending) {
  FTSFileBytes& chains = pair.chains;
  ChainDirectoryEntry entry = EntryAt(chains, chainEntry);
  const bool ascending = std::adjacent_find(pending.begin(), pending.end(), std::greater_equal<>()) == pending.end();
  const bool after =
      entry.count == 0 || Word(chains, entry.offset + (uint64_t{entry.count} - 1) * 4) < pending.front();
  bool written = true;
  if (ascending && after) {
    const uint64_t needed = uint64_t{entry.count} + pending.size();
    if (needed > entry.capacity) {
      uint64_t capacity = std::max(entry.capacity, kNewChainCapacity);
      while (capacity < needed) capacity *= 2;
      const uint32_t moved = capacity * 4 <= kLargestFile ? Append(chains, capacity * 4) : 0;
      if (moved == 0) {
        LogMessage(0, "AddChain:Unable to write new chain to file %s.chn: it would pass 4 GiB", pair.base.c_str());
        return false;
      }
      std::memcpy(chains.data() + moved, chains.data() + entry.offset, uint64_t{entry.count} * 4);
      entry.offset = moved;
      entry.capacity = static_cast<uint32_t>(capacity);
    }
    for (size_t i = 0; i < pending.size(); ++i) PutWord(chains, entry.offset + (uint64_t{entry.count} + i) * 4, pending[i]);
    entry.count = static_cast<uint32_t>(needed);
    PutEntry(chains, chainEntry, entry);
  } else {
    for (uint32_t value : pending) written = written && AddToChainAt(pair, chainEntry, value);
  }
  return written;
}

// Writes every pending position into its chain; false (logged) when the file would pass
// 4 GiB.
bool WriteAllPending(FTSPairImage& pair) {
  return pair.wordEnds.WriteAllPending([&](const FTSWordEnd& word, std::span<const uint32_t> pending) {
    return WritePending(pair, word.chainEntry, pending);
  });
}

bool SaveFile(const std::string& path, const FTSFileBytes& bytes) {
  ReplacementFile file(path);
  if (file.Create() && file.Write(bytes.data(), bytes.size()) && file.Close() && file.Commit()) return true;
  LogMessage(1, "Unable to write %s", path.c_str());
  return false;
}

std::optional<FTSFileBytes> ReadIfExists(const std::string& path, bool& exists) {
  exists = FileExists(path) != 0;
  if (!exists) return FTSFileBytes{};
  return ReadLargeFileToBuffer(path);
}

}  // namespace

FTSFileBytes PreLoadStrings() {
  FTSFileBytes words(kFTSVersionSize);
  PutWord(words, 0, kFTSFileVersion);
  for (const char* first = kPreLoadOrder; *first; ++first)
    for (const char* second = kPreLoadOrder; *second; ++second)
      InsertNodes(words, std::string{*first, *second}, false);
  return words;
}

std::string FTSPairLockName(const std::string& base) { return base + ".lck"; }

FTSPairLock::FTSPairLock(const std::string& base) : path_(FTSPairLockName(base)) {
  held_ = CreateLockFile(path_) == 0;
  if (!held_) LogMessage(1, "Unable to get the lock file %s of the full-text index", path_.c_str());
}

FTSPairLock::~FTSPairLock() {
  if (held_ && unlink(path_.c_str()) != 0) LogMessage(1, "Unable to remove lock file %s", path_.c_str());
}

int LoadFTSPairForWriting(const std::string& base, FTSPairImage& pair) {
  pair = FTSPairImage{};
  pair.base = base;
  const std::string wordPath = base + ".fts";
  const std::string chainPath = base + ".chn";
  bool wordsExist = false, chainsExist = false;
  std::optional<FTSFileBytes> words = ReadIfExists(wordPath, wordsExist);
  std::optional<FTSFileBytes> chains = ReadIfExists(chainPath, chainsExist);
  if (!words || !chains) return -1;
  pair.words = wordsExist ? std::move(*words) : PreLoadStrings();
  if (chainsExist) {
    pair.chains = std::move(*chains);
  } else {
    pair.chains.assign(kFTSVersionSize, 0);
    PutWord(pair.chains, 0, kFTSFileVersion);
  }
  pair.changed = !wordsExist || !chainsExist;
  std::string why;
  if (!CheckChains(pair.chains, pair.highestValue, why)) {
    LogMessage(0, "The chain file %s is damaged: %s", chainPath.c_str(), why.c_str());
    return kFTSPairDamaged;
  }
  if (!CheckWords(pair.words, pair.chains, why)) {
    LogMessage(0, "The word file %s is damaged: %s", wordPath.c_str(), why.c_str());
    return kFTSPairDamaged;
  }
  return 0;
}

bool LoadFTSPairSettingDamageAside(const std::string& base, FTSPairImage& pair) {
  const int loaded = LoadFTSPairForWriting(base, pair);
  if (loaded != kFTSPairDamaged) return loaded == 0;
  for (const char* extension : {".fts", ".chn"}) {
    const std::string path = base + extension;
    if (FileExists(path) != 0 && rename(path.c_str(), (path + ".damaged").c_str()) != 0) {
      LogMessage(1, "Unable to set the damaged %s aside", path.c_str());
      return false;
    }
  }
  LogMessage(0, "The full-text index %s was damaged and is set aside (.damaged); it begins anew. "
                "FixUnindexedFTSEntries queues the document's rows again", base.c_str());
  return LoadFTSPairForWriting(base, pair) == 0;
}

int SaveFTSPair(FTSPairImage& pair) {
  if (!WriteAllPending(pair)) return -1;
  if (!pair.changed) return 0;
  if (!SaveFile(pair.base + ".chn", pair.chains) || !SaveFile(pair.base + ".fts", pair.words)) return -1;
  pair.changed = false;
  return 0;
}

uint32_t AddDirectory(FTSFileBytes& chains) {
  const uint32_t offset = Append(chains, uint64_t{kChainDirectorySlots} * kChainDirectorySlotSize);
  if (offset == 0) {
    LogMessage(0, "AddDirectory:Error adding new directory: the chain file would pass 4 GiB");
    return 0;
  }
  PutHeader(chains, offset, ChainDirectoryHeader{0, 0, kChainDirectoryCapacity});
  return offset;
}

int32_t AddChain(FTSPairImage& pair, uint32_t value, int32_t chainNumber) {
  FTSFileBytes& chains = pair.chains;
  if (value == 0) return 0;
  if (chainNumber != 0) {
    const uint32_t entryOffset = ChainEntryOffset(chains, chainNumber);
    if (entryOffset == 0) {
      LogMessage(0, "AddChain:Chain %d is not in %s.chn", chainNumber, pair.base.c_str());
      return 0;
    }
    return WriteAllPending(pair) && AddToChainAt(pair, entryOffset, value) ? chainNumber : 0;
  }
  if (chains.size() <= kFTSVersionSize && AddDirectory(chains) == 0) return 0;
  uint64_t first = 0;
  uint32_t directory = kFirstChainDirectory;
  for (;;) {
    ChainDirectoryHeader header = HeaderAt(chains, directory);
    if (header.next != 0) {
      first += header.capacity;
      directory = header.next;
      continue;
    }
    if (header.used < header.capacity) {
      if (first + header.used + 1 > INT32_MAX) break;
      const uint32_t area = Append(chains, uint64_t{kNewChainCapacity} * 4);
      if (area == 0) break;
      PutWord(chains, area, value);
      ++header.used;
      PutEntry(chains, directory + header.used * kChainDirectorySlotSize,
               ChainDirectoryEntry{area, 1, kNewChainCapacity});
      PutHeader(chains, directory, header);
      pair.highestValue = std::max(pair.highestValue, value);
      pair.changed = true;
      return static_cast<int32_t>(first + header.used);
    }
    const uint32_t added = AddDirectory(chains);
    if (added == 0) return 0;
    header.next = added;
    PutHeader(chains, directory, header);
    first += header.capacity;
    directory = added;
  }
  LogMessage(0, "AddChain:Error adding chain to file %s.chn: it is full", pair.base.c_str());
  return 0;
}

int32_t DeleteValueFromChain(FTSPairImage& pair, uint32_t value, int32_t chainNumber) {
  if (!WriteAllPending(pair)) return 0;
  const uint32_t entryOffset = ChainEntryOffset(pair.chains, chainNumber);
  if (entryOffset == 0) {
    LogMessage(0, "DeleteValueFromChain:Chain %d is not in %s.chn", chainNumber, pair.base.c_str());
    return 0;
  }
  const ChainDirectoryEntry entry = EntryAt(pair.chains, entryOffset);
  const uint32_t at = LowerBound(pair.chains, entry, value);
  if (Holds(pair.chains, entry, at, value)) {
    RemoveAt(pair.chains, entryOffset, entry, at);
    pair.changed = true;
  }
  return chainNumber;
}

int64_t InsertStringInOpenTTFile(FTSPairImage& pair, std::string_view word, uint32_t value) {
  if (word.empty() || value == 0) return -1;
  pair.highestValue = std::max(pair.highestValue, value);
  if (FTSWordEnd* known = pair.wordEnds.Find(word)) {
    pair.wordEnds.Pend(*known, value);
    pair.changed = true;
    return known->node;
  }
  const size_t before = pair.words.size();
  const uint32_t end = InsertNodes(pair.words, word, true);
  if (end == 0) {
    LogMessage(0, "InsertNodeInTTFile:Error writing node to file %s.fts: it would pass 4 GiB", pair.base.c_str());
    return -2;
  }
  if (pair.words.size() != before) pair.changed = true;
  TTFileNode node = NodeAt(pair.words, end);
  const bool remembered = pair.wordEnds.Size() < kRememberedWords;
  if (node.chain != 0) {
    const uint32_t entry = ChainEntryOffset(pair.chains, node.chain);
    if (!remembered) return AddToChainAt(pair, entry, value) ? end : -2;
    pair.wordEnds.Pend(pair.wordEnds.Add(word, end, entry), value);
    pair.changed = true;
    return end;
  }
  node.chain = AddChain(pair, value, 0);
  if (node.chain == 0) return -2;
  PutNode(pair.words, end, node);
  if (remembered) pair.wordEnds.Add(word, end, ChainEntryOffset(pair.chains, node.chain));
  return end;
}

int DeleteWordFromFTSIndex(FTSPairImage& pair, std::string_view word, uint32_t value) {
  const std::string text(word);
  const int32_t chain = FindTTFileNodeInTTFile(pair.words, kFTSVersionSize, text.c_str(), pair.base + ".fts");
  if (chain > 0) DeleteValueFromChain(pair, value, chain);
  return 0;
}

namespace {

// Calls visit(entryOffset, entry) for every chain of the pair (its pending chains
// written first).
template <typename Visit>
void ForEachChain(FTSPairImage& pair, Visit visit) {
  WriteAllPending(pair);
  std::vector<DirectoryAt> directories;
  std::string why;
  ListDirectories(pair.chains, directories, why);
  for (const DirectoryAt& directory : directories) {
    const ChainDirectoryHeader header = HeaderAt(pair.chains, directory.offset);
    for (uint32_t slot = 1; slot <= header.used; ++slot) {
      const uint32_t entryOffset = directory.offset + slot * kChainDirectorySlotSize;
      visit(entryOffset, EntryAt(pair.chains, entryOffset));
    }
  }
}

}  // namespace

void RemoveRowFromFTSIndex(FTSPairImage& pair, uint32_t value) {
  if (value == 0 || value > pair.highestValue) return;
  ForEachChain(pair, [&](uint32_t entryOffset, const ChainDirectoryEntry& entry) {
    const uint32_t at = LowerBound(pair.chains, entry, value);
    if (!Holds(pair.chains, entry, at, value)) return;
    RemoveAt(pair.chains, entryOffset, entry, at);
    pair.changed = true;
  });
}

void RenumberRowsInFTSIndex(FTSPairImage& pair, std::span<const uint32_t> from, std::span<const uint32_t> to) {
  if (from.empty() || from.size() != to.size()) return;
  std::vector<uint32_t> values;
  ForEachChain(pair, [&](uint32_t entryOffset, ChainDirectoryEntry entry) {
    values.clear();
    bool renumbered = false;
    for (uint32_t i = 0; i < entry.count; ++i) {
      const uint32_t value = Word(pair.chains, entry.offset + uint64_t{i} * 4);
      const auto at = std::lower_bound(from.begin(), from.end(), value);
      if (at == from.end() || *at != value) {
        values.push_back(value);
        continue;
      }
      renumbered = true;
      if (const uint32_t now = to[static_cast<size_t>(at - from.begin())]; now != 0) values.push_back(now);
    }
    if (!renumbered) return;
    std::ranges::sort(values);
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (uint32_t i = 0; i < entry.count; ++i)
      PutWord(pair.chains, entry.offset + uint64_t{i} * 4, i < values.size() ? values[i] : 0);
    entry.count = static_cast<uint32_t>(values.size());
    PutEntry(pair.chains, entryOffset, entry);
    if (!values.empty()) pair.highestValue = std::max(pair.highestValue, values.back());
    pair.changed = true;
  });
}

int AddTextToFTSIndex(FTSPairImage& pair, std::string_view text, uint32_t value, const NoiseWords& noise) {
  int result = 0;
  // A word that comes again finds the row in its chain already.
  ForEachIndexedWord(text, noise, [&](std::string_view word) {
    if (result == 0) result = static_cast<int>(std::min<int64_t>(InsertStringInOpenTTFile(pair, word, value), 0));
  });
  return result;
}

int RebuildChainFile(const std::string& path) {
  if (path.empty() || FileExists(path) == 0) return 0;
  const std::optional<FTSFileBytes> old = ReadLargeFileToBuffer(path);
  if (!old) return -1;
  uint32_t highest = 0;
  std::string why;
  if (!CheckChains(*old, highest, why)) {
    LogMessage(0, "RebuildChainFile:The chain file %s is damaged: %s", path.c_str(), why.c_str());
    return -2;
  }
  std::vector<DirectoryAt> directories;
  ListDirectories(*old, directories, why);
  std::vector<ChainDirectoryEntry> entries;
  for (const DirectoryAt& directory : directories) {
    const ChainDirectoryHeader header = HeaderAt(*old, directory.offset);
    for (uint32_t slot = 1; slot <= header.used; ++slot)
      entries.push_back(EntryAt(*old, directory.offset + slot * kChainDirectorySlotSize));
  }
  if (entries.empty()) return 0;
  const uint64_t slots = entries.size() + kRebuildSpareSlots;
  uint64_t size = kFTSVersionSize + slots * kChainDirectorySlotSize;
  for (const ChainDirectoryEntry& entry : entries) size += uint64_t{entry.capacity} * 4;
  if (size > kLargestFile) {
    LogMessage(0, "RebuildChainFile:The rebuilt %s would pass 4 GiB", path.c_str());
    return -1;
  }
  FTSFileBytes rebuilt(static_cast<size_t>(size), 0);
  PutWord(rebuilt, 0, kFTSFileVersion);
  PutHeader(rebuilt, kFirstChainDirectory,
            ChainDirectoryHeader{0, static_cast<uint32_t>(entries.size()), static_cast<uint32_t>(slots - 1)});
  uint32_t area = static_cast<uint32_t>(kFTSVersionSize + slots * kChainDirectorySlotSize);
  for (size_t i = 0; i < entries.size(); ++i) {
    ChainDirectoryEntry entry = entries[i];
    if (entry.offset != 0) {
      std::memcpy(rebuilt.data() + area, old->data() + entry.offset, uint64_t{entry.count} * 4);
      entry.offset = area;
      area += entry.capacity * 4;
    }
    PutEntry(rebuilt, static_cast<uint32_t>(kFirstChainDirectory + (i + 1) * kChainDirectorySlotSize), entry);
  }
  if (!SaveFile(path, rebuilt)) {
    LogMessage(0, "RebuildChainFile:Error copying new chain file over %s", path.c_str());
    return -1;
  }
  return 0;
}

int DefragFTSFiles(const std::string& listPath, const std::string& homeDir) {
  if (FileExists(listPath) == 0 || FileExists(listPath + ".lck") != 0) return 0;
  UniqueFileStream list = OpenRegularFileForReading(listPath);
  if (!list) {
    LogMessage(1, "Unable to open defrag file >%s<", listPath.c_str());
    return -1;
  }
  char line[kDefragLineLength + 1];
  while (ReadTextLine(list.get(), line, sizeof line) != nullptr) {
    if (line[0] == '\0') continue;
    if (!IsPlainFileName(line) || !IsValidTableName(line)) {
      LogMessage(0, "DefragFTSFiles:Refused the line >%s< of %s: it is no document name", line, listPath.c_str());
      continue;
    }
    const std::string chains = JoinPath(homeDir, std::string(line) + ".chn");
    if (RebuildChainFile(chains) < 0) LogMessage(0, "DefragFTSFiles:The chain file %s was not rebuilt", chains.c_str());
  }
  list.reset();
  if (unlink(listPath.c_str()) != 0) LogMessage(1, "DefragFTSFiles:Unable to remove %s", listPath.c_str());
  return 0;
}

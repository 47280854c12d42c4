#include "fulltext/ftsread.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>
#include <unordered_map>

#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"

namespace {

std::string gWordFile;
std::string gChainFile;

// The block cache of the word files: the blocks in the order of their last use, the most
// recent first, found by their key (the generation of the file they belong to, the
// block's number), and the generations of the few word files last opened: a file gets a
// new one whenever it is found changed.
constexpr uint32_t kWordBlockSize = 4096;
constexpr size_t kCachedWordFiles = 8;
struct WordBlock {
  uint64_t key;
  std::vector<uint8_t> bytes;
};
struct CachedWordFile {
  std::string path;
  FileStamp stamp;
  uint32_t generation;
  uint64_t lastUse;
};
std::list<WordBlock> gWordBlocks;
std::unordered_map<uint64_t, std::list<WordBlock>::iterator> gWordBlockKeys;
size_t gWordBlockBytes = 0;
std::vector<CachedWordFile> gWordFiles;
uint32_t gWordFileGenerations = 0;
uint64_t gWordFileClock = 0;

void DropWordBlocks(uint32_t generation) {
  for (auto block = gWordBlocks.begin(); block != gWordBlocks.end();) {
    if (block->key >> 32 != generation) {
      ++block;
      continue;
    }
    gWordBlockBytes -= block->bytes.size();
    gWordBlockKeys.erase(block->key);
    block = gWordBlocks.erase(block);
  }
}

// The generation of the file at path with that stamp: the one its blocks were kept under
// while the file stays the same, a new one once it changed.
uint32_t WordFileGeneration(const std::string& path, const FileStamp& stamp) {
  ++gWordFileClock;
  for (CachedWordFile& cached : gWordFiles) {
    if (cached.path != path) continue;
    if (!SameFileStamp(cached.stamp, stamp)) {
      DropWordBlocks(cached.generation);
      cached.stamp = stamp;
      cached.generation = ++gWordFileGenerations;
    }
    cached.lastUse = gWordFileClock;
    return cached.generation;
  }
  if (gWordFiles.size() >= kCachedWordFiles) {
    auto oldest = std::ranges::min_element(gWordFiles, {}, &CachedWordFile::lastUse);
    DropWordBlocks(oldest->generation);
    gWordFiles.erase(oldest);
  }
  gWordFiles.push_back(CachedWordFile{path, stamp, ++gWordFileGenerations, gWordFileClock});
  return gWordFiles.back().generation;
}

// The bytes of block number index of an open word file, from the cache or read into it;
// nullptr (logged) when they cannot be read. Valid until the next block is read.
const std::vector<uint8_t>* WordBlockAt(const WordFile& words, uint32_t index) {
  const uint64_t key = uint64_t{words.generation} << 32 | index;
  if (auto found = gWordBlockKeys.find(key); found != gWordBlockKeys.end()) {
    gWordBlocks.splice(gWordBlocks.begin(), gWordBlocks, found->second);
    return &found->second->bytes;
  }
  const uint64_t start = uint64_t{index} * kWordBlockSize;
  std::vector<uint8_t> bytes(static_cast<size_t>(std::min<uint64_t>(kWordBlockSize, words.file.size - start)));
  if (!ReadFTSFileAt(words.file, start, bytes.data(), bytes.size())) return nullptr;
  gWordBlockBytes += bytes.size();
  gWordBlocks.push_front(WordBlock{key, std::move(bytes)});
  gWordBlockKeys[key] = gWordBlocks.begin();
  while (gWordBlockBytes > kCachedWordFileBytes) {
    gWordBlockBytes -= gWordBlocks.back().bytes.size();
    gWordBlockKeys.erase(gWordBlocks.back().key);
    gWordBlocks.pop_back();
  }
  return &gWordBlocks.front().bytes;
}

// Reads size bytes at offset of an open word file, which the caller has checked lie
// inside it; false (logged) when they cannot be read.
bool ReadWordFileAt(const WordFile& words, uint64_t offset, uint8_t* out, size_t size) {
  while (size > 0) {
    const std::vector<uint8_t>* block = WordBlockAt(words, static_cast<uint32_t>(offset / kWordBlockSize));
    if (block == nullptr) return false;
    const size_t from = static_cast<size_t>(offset % kWordBlockSize);
    const size_t taken = std::min(size, block->size() - from);
    std::memcpy(out, block->data() + from, taken);
    out += taken;
    offset += taken;
    size -= taken;
  }
  return true;
}

// Whether a whole node lies at offset of a file of size bytes (nodes follow the version
// word end to end).
bool NodeFits(uint64_t size, uint32_t offset) {
  return offset >= kFTSVersionSize && (offset - kFTSVersionSize) % kTTFileNodeSize == 0 &&
         static_cast<uint64_t>(offset) + kTTFileNodeSize <= size;
}

// Nodes a file of size bytes can hold: no walk that is not a loop visits more.
uint64_t NodeCount(uint64_t size) { return size < kFTSVersionSize ? 0 : (size - kFTSVersionSize) / kTTFileNodeSize; }

void LogDamagedWordFile(const std::string& path, uint32_t offset) {
  LogMessage(0, "FindTTFileNodeInTTFile:Word file %s is damaged at the node at %u: outside the file, a negative "
                "chain, or a walk that loops", path.c_str(), offset);
}

// The walk of a word from the node at offset in a file of size bytes, each node read by
// readNode(offset, bytes) (false when it cannot be read, logged).
template <typename ReadNode>
int32_t FindWordFromNode(uint64_t size, uint32_t offset, const char* word, const std::string& path,
                         ReadNode readNode) {
  if (word == nullptr) return 0;
  // An empty file (the version word only) has no root and holds no word.
  if (offset == kFTSVersionSize && size == kFTSVersionSize) return 0;
  const uint64_t limit = NodeCount(size);
  const unsigned char* at = reinterpret_cast<const unsigned char*>(word);
  uint8_t bytes[kTTFileNodeSize];
  for (uint64_t steps = 0; offset != 0; ++steps) {
    if (!NodeFits(size, offset) || steps >= limit) {
      LogDamagedWordFile(path, offset);
      return -1;
    }
    if (!readNode(offset, bytes)) return -1;
    const TTFileNode node = DecodeTTFileNode(bytes);
    const int32_t c = static_cast<int8_t>(*at);
    if (c < node.split) {
      offset = node.lo;
    } else if (c > node.split) {
      offset = node.hi;
    } else if (c == 0) {
      if (node.chain < 0) {
        LogMessage(0, "FindTTFileNodeInTTFile:Word file %s is damaged: node at %u has chain %d", path.c_str(), offset,
                   node.chain);
        return -1;
      }
      return node.chain;
    } else {
      offset = node.eq;
      ++at;
    }
  }
  return 0;
}

// The directory at offset: its header, checked to lie whole inside the file.
bool ReadDirectory(const FTSFile& chains, uint32_t offset, ChainDirectoryHeader& header) {
  uint8_t bytes[kChainDirectorySlotSize];
  if (offset < kFTSVersionSize || !ReadFTSFileAt(chains, offset, bytes, sizeof bytes)) return false;
  header = DecodeChainDirectoryHeader(bytes);
  const uint64_t end = offset + (static_cast<uint64_t>(header.capacity) + 1) * kChainDirectorySlotSize;
  if (header.used > header.capacity || end > chains.size) {
    LogMessage(0, "ReadDirectoryHeader:Directory at %u of %s does not fit the file", offset, chains.path.c_str());
    return false;
  }
  return true;
}

// The directories of a walk, bounded by what the file can hold: the directories of a
// sound file do not overlap, so together they span no more slots (each its capacity and
// its header) than the file has. A walk past that loops or runs through overlapping
// directories, and its cost stays in proportion to the file either way.
class DirectoryWalk {
 public:
  explicit DirectoryWalk(const FTSFile& chains) : limit_(chains.size / kChainDirectorySlotSize) {}
  // Counts the directory in; false once the walk has spanned more than the file holds.
  bool Visit(const ChainDirectoryHeader& header) {
    slots_ += static_cast<uint64_t>(header.capacity) + 1;
    return slots_ <= limit_;
  }

 private:
  uint64_t limit_;
  uint64_t slots_ = 0;
};

// The directories of the chain files last read, as far as a search has walked them, kept
// while the file stays as it was (the indexer replaces a chain file, never changes it in
// place). A directory holds 49,999 chains and they are linked one to the next, so finding
// a chain by its number walks every directory before its own: a file of a million words
// has twenty, each a read of its own.
constexpr size_t kKnownChainFiles = 8;
struct ChainDirectories {
  explicit ChainDirectories(const FTSFile& chains) : path(chains.path), stamp(chains.stamp), walk(chains) {}
  std::string path;
  FileStamp stamp;
  DirectoryWalk walk;
  std::vector<std::pair<uint32_t, ChainDirectoryHeader>> list;  // offset, header; in walk order
  bool ended = false;  // the walk reached the last directory, or could go no further
  uint64_t lastUse = 0;
};
std::vector<ChainDirectories> gKnownDirectories;
uint64_t gKnownDirectoriesClock = 0;

// What is known of the chain file's directories: nothing yet for a file not met before
// or found changed.
ChainDirectories& KnownDirectories(const FTSFile& chains) {
  ++gKnownDirectoriesClock;
  auto known = std::ranges::find(gKnownDirectories, chains.path, &ChainDirectories::path);
  if (known != gKnownDirectories.end() && (!chains.stamp.known || !SameFileStamp(known->stamp, chains.stamp)))
    *known = ChainDirectories(chains);
  if (known == gKnownDirectories.end()) {
    if (gKnownDirectories.size() >= kKnownChainFiles)
      gKnownDirectories.erase(std::ranges::min_element(gKnownDirectories, {}, &ChainDirectories::lastUse));
    known = gKnownDirectories.insert(gKnownDirectories.end(), ChainDirectories(chains));
  }
  known->lastUse = gKnownDirectoriesClock;
  return *known;
}

// Reads the directory after the last one known; false when there is none or it cannot be
// read (the walk then ends there for good, as a walk from the start would).
bool WalkOneMoreDirectory(const FTSFile& chains, ChainDirectories& known) {
  if (known.ended) return false;
  const uint32_t offset = known.list.empty() ? kFirstChainDirectory : known.list.back().second.next;
  ChainDirectoryHeader header;
  if (offset == 0 || !ReadDirectory(chains, offset, header) || !known.walk.Visit(header)) {
    known.ended = true;
    return false;
  }
  known.list.emplace_back(offset, header);
  return true;
}

bool EntryFits(const FTSFile& chains, const ChainDirectoryEntry& entry) {
  if (entry.offset == 0) return entry.count == 0;
  return entry.offset >= kFTSVersionSize && entry.count <= entry.capacity &&
         entry.offset + static_cast<uint64_t>(entry.capacity) * 4 <= chains.size;
}

// Keeps the values of running that values also holds, in order.
void KeepCommon(std::vector<uint32_t>& running, const std::vector<uint32_t>& values) {
  auto from = values.begin();
  size_t kept = 0;
  for (uint32_t value : running) {
    from = std::lower_bound(from, values.end(), value);
    if (from == values.end()) break;
    if (*from == value) running[kept++] = value;
  }
  running.resize(kept);
}

}  // namespace

void SetFTSFileNames(const char* base) {
  if (base == nullptr) {
    gWordFile.clear();
    gChainFile.clear();
    return;
  }
  gWordFile = std::string(base) + ".fts";
  gChainFile = std::string(base) + ".chn";
}

void SetFTSWordFileName(const std::string& path) { gWordFile = path; }
void SetFTSChainFileName(const std::string& path) { gChainFile = path; }
const std::string& GetFTSWordFileName() { return gWordFile; }
const std::string& GetFTSChainFileName() { return gChainFile; }

bool OpenFTSFileForReading(const std::string& path, const char* operation, FTSFile& file) {
  file.path = path;
  file.fd = OpenRegularFile(path, O_RDONLY);
  struct stat st;
  if (!file.fd.Valid() || fstat(file.fd.Get(), &st) != 0) {
    LogMessage(1, "%s:Unable to open file %s", operation, path.c_str());
    return false;
  }
  file.size = static_cast<uint64_t>(st.st_size);
  file.stamp = FileStampOf(st);
  uint8_t version[kFTSVersionSize];
  if (file.size < sizeof version || pread(file.fd.Get(), version, sizeof version, 0) != sizeof version ||
      GetU32LE(version) != kFTSFileVersion) {
    LogMessage(0, "%s:Unable to read version, or incorrect version for file %s", operation, path.c_str());
    return false;
  }
  return true;
}

bool ReadFTSFileAt(const FTSFile& file, uint64_t offset, void* out, size_t size) {
  if (offset > file.size || size > file.size - offset) {
    LogMessage(0, "Unable to read %zu bytes at %llu of %s: the file ends at %llu", size,
               static_cast<unsigned long long>(offset), file.path.c_str(), static_cast<unsigned long long>(file.size));
    return false;
  }
  uint8_t* to = static_cast<uint8_t*>(out);
  while (size > 0) {
    const ssize_t got = pread(file.fd.Get(), to, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      LogMessage(1, "Unable to read %zu bytes at %llu of %s", size, static_cast<unsigned long long>(offset),
                 file.path.c_str());
      return false;
    }
    to += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool OpenWordFile(const std::string& path, WordFile& words) {
  FTSFile& file = words.file;
  file.path = path;
  file.fd = OpenRegularFile(path, O_RDONLY);
  struct stat st;
  if (!file.fd.Valid() || fstat(file.fd.Get(), &st) != 0) {
    LogMessage(1, "FindStringInTTFile:Unable to open file %s", path.c_str());
    return false;
  }
  file.size = static_cast<uint64_t>(st.st_size);
  file.stamp = FileStampOf(st);
  words.generation = WordFileGeneration(path, file.stamp);
  uint8_t version[kFTSVersionSize];
  if (file.size < sizeof version || !ReadWordFileAt(words, 0, version, sizeof version) ||
      GetU32LE(version) != kFTSFileVersion) {
    LogMessage(0, "FindStringInTTFile:Unable to read version, or incorrect version for file %s", path.c_str());
    return false;
  }
  return true;
}

size_t CachedWordFileBytes() { return gWordBlockBytes; }

void ReleaseCachedWordFileBlocks() {
  std::list<WordBlock>().swap(gWordBlocks);
  std::unordered_map<uint64_t, std::list<WordBlock>::iterator>().swap(gWordBlockKeys);
  gWordBlockBytes = 0;
}

int32_t FindTTFileNodeInTTFile(std::span<const uint8_t> file, uint32_t offset, const char* word,
                               const std::string& path) {
  return FindWordFromNode(file.size(), offset, word, path, [&](uint32_t at, uint8_t* bytes) {
    std::memcpy(bytes, file.data() + at, kTTFileNodeSize);
    return true;
  });
}

int32_t FindTTFileNodeInTTFile(const WordFile& words, uint32_t offset, const char* word) {
  return FindWordFromNode(words.file.size, offset, word, words.file.path, [&](uint32_t at, uint8_t* bytes) {
    return ReadWordFileAt(words, at, bytes, kTTFileNodeSize);
  });
}

int32_t FindStringInTTFile(const std::string& path, const char* word) {
  if (word == nullptr || path.empty()) return 0;
  WordFile words;
  if (!OpenWordFile(path, words)) return -1;
  return FindTTFileNodeInTTFile(words, kFTSVersionSize, word);
}

bool WalkTTFileWords(std::span<const uint8_t> file, const std::string& path,
                     bool (*visit)(void* context, const std::string& word, int32_t chain), void* context) {
  if (file.size() <= kFTSVersionSize) return true;
  struct Frame {
    uint32_t offset;
    int stage;      // 0 lo next, 1 the node, 2 hi next, 3 done
    size_t prefix;  // characters of the word above this node
  };
  const uint64_t limit = NodeCount(file.size());
  uint64_t visited = 0;
  std::vector<Frame> stack;
  std::string word;
  auto push = [&](uint32_t offset, size_t prefix) {
    if (!NodeFits(file.size(), offset) || ++visited > limit) {
      LogDamagedWordFile(path, offset);
      return false;
    }
    stack.push_back(Frame{offset, 0, prefix});
    return true;
  };
  if (!push(kFTSVersionSize, 0)) return false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const TTFileNode node = DecodeTTFileNode(file.data() + frame.offset);
    const size_t prefix = frame.prefix;
    switch (frame.stage++) {
      case 0:
        if (node.lo != 0 && !push(node.lo, prefix)) return false;
        break;
      case 1:
        word.resize(prefix);
        if (node.split == 0) {
          if (node.chain < 0) {
            LogDamagedWordFile(path, frame.offset);
            return false;
          }
          if (node.chain > 0 && !visit(context, word, node.chain)) return false;
        } else {
          word.push_back(static_cast<char>(node.split));
          if (node.eq != 0 && !push(node.eq, prefix + 1)) return false;
        }
        break;
      case 2:
        if (node.hi != 0 && !push(node.hi, prefix)) return false;
        break;
      default:
        stack.pop_back();
        break;
    }
  }
  return true;
}

int ReadDirectoryHeader(const FTSFile& chains, int32_t chainNumber, ChainDirectoryEntry& entry,
                        uint32_t& entryOffset) {
  if (chainNumber < 1) return -1;
  uint64_t number = static_cast<uint64_t>(chainNumber) - 1;
  ChainDirectories& known = KnownDirectories(chains);
  for (size_t d = 0;; ++d) {
    if (d == known.list.size() && !WalkOneMoreDirectory(chains, known)) break;
    const auto& [directory, header] = known.list[d];
    if (number < header.capacity) {
      entryOffset = directory + static_cast<uint32_t>((number + 1) * kChainDirectorySlotSize);
      if (number >= header.used) {
        entry = ChainDirectoryEntry{};
        return 0;
      }
      uint8_t bytes[kChainDirectorySlotSize];
      if (!ReadFTSFileAt(chains, entryOffset, bytes, sizeof bytes)) break;
      entry = DecodeChainDirectoryEntry(bytes);
      if (!EntryFits(chains, entry)) {
        LogMessage(0, "ReadDirectoryHeader:Chain %d of %s does not fit the file", chainNumber, chains.path.c_str());
        break;
      }
      return 0;
    }
    number -= header.capacity;
  }
  LogMessage(0, "ReadDirectoryHeader:Unable to read directory entry from file %s", chains.path.c_str());
  return -2;
}

bool ReadChainValues(const FTSFile& chains, const ChainDirectoryEntry& entry, std::vector<uint32_t>& values) {
  values.clear();
  if (!EntryFits(chains, entry)) {
    LogMessage(0, "MatchDirs:Chain at %u of %s does not fit the file", entry.offset, chains.path.c_str());
    return false;
  }
  if (entry.count == 0) return true;
  std::vector<uint8_t> bytes(static_cast<size_t>(entry.count) * 4);
  if (!ReadFTSFileAt(chains, entry.offset, bytes.data(), bytes.size())) {
    LogMessage(0, "MatchDirs:Unable to read chain at %u from file %s", entry.offset, chains.path.c_str());
    return false;
  }
  values.resize(entry.count);
  for (size_t i = 0; i < values.size(); ++i) {
    values[i] = GetU32LE(bytes.data() + i * 4);
    if (i > 0 && values[i] <= values[i - 1]) {
      LogMessage(0, "MatchDirs:Chain at %u of %s is not in ascending order", entry.offset, chains.path.c_str());
      return false;
    }
  }
  return true;
}

bool ForEachChainEntry(const FTSFile& chains,
                       bool (*visit)(void* context, int32_t chainNumber, const ChainDirectoryEntry& entry),
                       void* context) {
  if (chains.size <= kFTSVersionSize) return true;
  uint64_t first = 1;
  uint32_t directory = kFirstChainDirectory;
  DirectoryWalk walk(chains);
  while (directory != 0) {
    ChainDirectoryHeader header;
    if (!ReadDirectory(chains, directory, header) || !walk.Visit(header)) {
      LogMessage(0, "ReadDirectoryHeader:Unable to read directory entry from file %s", chains.path.c_str());
      return false;
    }
    if (header.used > 0) {
      std::vector<uint8_t> slots(static_cast<size_t>(header.used) * kChainDirectorySlotSize);
      if (!ReadFTSFileAt(chains, directory + kChainDirectorySlotSize, slots.data(), slots.size())) return false;
      for (uint32_t slot = 0; slot < header.used; ++slot) {
        const ChainDirectoryEntry entry = DecodeChainDirectoryEntry(slots.data() + slot * kChainDirectorySlotSize);
        if (first + slot > INT32_MAX || !visit(context, static_cast<int32_t>(first + slot), entry)) return false;
      }
    }
    first += header.capacity;
    directory = header.next;
  }
  return true;
}

int64_t GetTotalDirectoryCount(const FTSFile& chains) {
  int64_t total = 0;
  auto count = [](void* context, int32_t, const ChainDirectoryEntry&) {
    ++*static_cast<int64_t*>(context);
    return true;
  };
  if (!ForEachChainEntry(chains, count, &total)) {
    LogMessage(0, "GetTotalDirectoryCount:Error reading directories in %s", chains.path.c_str());
    return -2;
  }
  return total;
}

FTSSearchHits SearchFTSFiles(std::vector<std::string>& words) {
  FTSSearchHits hits;
  std::erase_if(words, [](const std::string& word) { return word.empty(); });
  if (words.empty()) return hits;
  WordFile wordFile;
  if (!OpenWordFile(gWordFile, wordFile)) return hits;
  FTSFile chains;
  if (!OpenFTSFileForReading(gChainFile, "OpenChainFile", chains)) return hits;

  std::vector<ChainDirectoryEntry> entries;
  for (std::string& word : words) {
    for (char& c : word)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const int32_t chain = FindTTFileNodeInTTFile(wordFile, kFTSVersionSize, word.c_str());
    if (chain < 0) return hits;
    ChainDirectoryEntry entry;
    uint32_t entryOffset = 0;
    if (chain > 0 && ReadDirectoryHeader(chains, chain, entry, entryOffset) != 0) return hits;
    if (chain == 0 || entry.offset == 0 || entry.count == 0) {
      hits.count = -1;
      return hits;
    }
    entries.push_back(entry);
  }
  // Every word's chain must hold a row, so the intersection starts from the shortest.
  std::ranges::sort(entries, {}, &ChainDirectoryEntry::count);
  std::vector<uint32_t> running;
  std::vector<uint32_t> values;
  if (!ReadChainValues(chains, entries[0], running)) return hits;
  for (size_t i = 1; i < entries.size() && !running.empty(); ++i) {
    if (!ReadChainValues(chains, entries[i], values)) return hits;
    KeepCommon(running, values);
  }
  if (running.empty()) {
    hits.count = -1;
    return hits;
  }
  hits.count = static_cast<int32_t>(running.size());
  hits.rows = std::move(running);
  return hits;
}

int ExportFTSWordCounts(const std::string& outputPath) {
  // Every node is visited: the file is read whole for the walk, and not kept.
  WordFile words;
  if (!OpenWordFile(gWordFile, words)) return -2;
  if (words.file.size <= kFTSVersionSize) return 0;
  std::vector<uint8_t> wordFile(static_cast<size_t>(words.file.size));
  if (!ReadFTSFileAt(words.file, 0, wordFile.data(), wordFile.size())) return -2;
  FTSFile chains;
  if (!OpenFTSFileForReading(gChainFile, "ExportFTSWordCounts", chains)) return -2;
  struct Export {
    const FTSFile& chains;
    std::string text = "Word, Count\n";
  } out{chains};
  auto line = [](void* context, const std::string& word, int32_t chain) {
    Export& x = *static_cast<Export*>(context);
    ChainDirectoryEntry entry;
    uint32_t entryOffset = 0;
    if (ReadDirectoryHeader(x.chains, chain, entry, entryOffset) != 0) return false;
    x.text += "\"" + word + "\", " + std::to_string(entry.count) + "\n";
    return true;
  };
  if (!WalkTTFileWords(wordFile, gWordFile, line, &out)) {
    LogMessage(0, "ExportFTSWordCounts:Unable to read the words of %s", gWordFile.c_str());
    return -2;
  }
  if (!ReplaceFileContents(outputPath, out.text)) {
    LogMessage(1, "ExportFTSWordCounts:Unable to write %s", outputPath.c_str());
    return -2;
  }
  return 0;
}

int MarkReferencedRows(std::span<const uint32_t> rows, std::vector<bool>& referenced) {
  referenced.assign(rows.size(), false);
  if (FileExists(gChainFile) == 0) return 0;
  FTSFile chains;
  if (!OpenFTSFileForReading(gChainFile, "MarkReferencedRows", chains)) return -1;
  // The chains of a sound file do not overlap, so together they hold no more values than
  // the file has room for; chains past that overlap, and each would be read again.
  struct Marks {
    const FTSFile& chains;
    std::span<const uint32_t> rows;
    std::vector<bool>& referenced;
    std::vector<uint32_t> values;
    uint64_t room;
  } marks{chains, rows, referenced, {}, chains.size / 4};
  auto mark = [](void* context, int32_t chainNumber, const ChainDirectoryEntry& entry) {
    Marks& m = *static_cast<Marks*>(context);
    if (entry.offset == 0) return true;
    if (entry.count > m.room) {
      LogMessage(0, "MarkReferencedRows:Chain %d of %s overlaps others: the chains hold more values than the file",
                 chainNumber, m.chains.path.c_str());
      return false;
    }
    m.room -= entry.count;
    if (!ReadChainValues(m.chains, entry, m.values)) return false;
    auto from = m.rows.begin();
    for (uint32_t value : m.values) {
      from = std::lower_bound(from, m.rows.end(), value);
      if (from == m.rows.end()) break;
      if (*from == value) m.referenced[static_cast<size_t>(from - m.rows.begin())] = true;
    }
    return true;
  };
  if (!ForEachChainEntry(chains, mark, &marks)) {
    LogMessage(0, "Unable to open chain file to check for unreferenced rows");
    return -1;
  }
  return 0;
}

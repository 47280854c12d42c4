// Reading a document's full-text index: its word file ("<home><document>.fts") maps each
// indexed word to a chain number, its chain file ("<home><document>.chn") holds per chain
// the ascending row positions whose text has the word (formats: fulltext/ftsrecords.h).
// The server only reads them; the indexer (fulltext/ftswrite.h) writes them.
//
// Every read is checked against the file it reads: a node or chain offset past the end,
// a walk that comes back to where it was, a count that does not fit its area or values
// out of order make the file damaged, which is a failure (logged), never a missing word,
// so a damaged index is never taken for an empty result. A search reads the word file
// first and then the chain file; the indexer renames a new chain file into place before
// the word file that refers to it, so a search always sees a chain file at least as new
// as its word file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "foundation/files.h"
#include "fulltext/ftsrecords.h"

// The current pair: "<base>.fts" and "<base>.chn"; nullptr clears both.
void SetFTSFileNames(const char* base);
void SetFTSWordFileName(const std::string& path);
void SetFTSChainFileName(const std::string& path);
const std::string& GetFTSWordFileName();
const std::string& GetFTSChainFileName();

// A word or chain file open for reading, with the size it had when opened; nothing is
// read past that size.
struct FTSFile {
  std::string path;
  UniqueFd fd;
  uint64_t size = 0;
  FileStamp stamp;  // as opened
};
// Opens the file and checks its version word: true, or false (logged with the
// operation's name: "Unable to open file", or "Unable to read version, or incorrect
// version for file").
bool OpenFTSFileForReading(const std::string& path, const char* operation, FTSFile& file);
// Reads size bytes at offset; false (logged) when they do not lie inside the file or
// cannot be read.
bool ReadFTSFileAt(const FTSFile& file, uint64_t offset, void* out, size_t size);

// A word file open for reading. A search reads only the nodes its words walk through,
// in blocks kept between searches in one cache for all word files: the most recently
// used, at most kCachedWordFileBytes together, each only while its file stays as it was
// when the block was read (the indexer replaces a word file, never changes it in place; a
// file found replaced or changed drops its blocks and is read afresh). What a search
// costs and what stays in memory do not grow with the word file.
inline constexpr size_t kCachedWordFileBytes = 4u << 20;
struct WordFile {
  FTSFile file;
  uint32_t generation = 0;  // the file's, whose blocks the cache holds
};
// Opens the word file at path and checks its version word: true, or false (logged
// "FindStringInTTFile:Unable to open file <path>", or "FindStringInTTFile:Unable to
// read version, or incorrect version for file <path>").
bool OpenWordFile(const std::string& path, WordFile& words);
// The bytes of the word files' blocks the cache holds.
size_t CachedWordFileBytes();
// Empties the block cache, its memory back to the heap (the server's idle moment after a
// large search, when it gives what it can back to the system).
void ReleaseCachedWordFileBlocks();

// The chain number of a word (compared byte by byte), walking from the node at offset,
// in a word file's bytes or in an open word file: above 0 found, 0 absent; -1 when the
// tree is damaged or a node cannot be read (logged with path).
int32_t FindTTFileNodeInTTFile(std::span<const uint8_t> file, uint32_t offset, const char* word,
                               const std::string& path);
int32_t FindTTFileNodeInTTFile(const WordFile& words, uint32_t offset, const char* word);
// The same from the root of the word file at path; -1 also when it cannot be opened or
// its version is not 1.
int32_t FindStringInTTFile(const std::string& path, const char* word);

// Every word of a word file's bytes in tree order (the lo subtree, the node, the eq
// subtree, the hi subtree: ascending as signed bytes) with its chain number; words
// without a chain are left out. visit returns false to stop. True when the walk went
// through; false when the tree is damaged (logged) or the visit stopped it.
bool WalkTTFileWords(std::span<const uint8_t> file, const std::string& path,
                     bool (*visit)(void* context, const std::string& word, int32_t chain), void* context);

// The directory entry of a chain number and the entry's file offset: 0; -1 for a chain
// number below 1; -2 (logged "ReadDirectoryHeader:Unable to read directory entry from
// file <path>") when it cannot be read or the number lies past the last directory. A
// slot that no chain uses yet reads as an entry at offset 0.
int ReadDirectoryHeader(const FTSFile& chains, int32_t chainNumber, ChainDirectoryEntry& entry,
                        uint32_t& entryOffset);
// The valid values of a chain; false (logged) when its area does not lie inside the file,
// its count passes its capacity or the values are not ascending.
bool ReadChainValues(const FTSFile& chains, const ChainDirectoryEntry& entry, std::vector<uint32_t>& values);
// Visits every used entry of every directory in order, with its chain number; false
// (logged) when a directory cannot be read or the directories loop.
bool ForEachChainEntry(const FTSFile& chains,
                       bool (*visit)(void* context, int32_t chainNumber, const ChainDirectoryEntry& entry),
                       void* context);
// The used entries of all directories; 0 for a file without a directory; -2 (logged)
// on a read failure.
int64_t GetTotalDirectoryCount(const FTSFile& chains);

// The AND search of the current pair: the ascending row positions that every word's
// chain holds. The words' letters a-z are upper-cased first.
struct FTSSearchHits {
  int32_t count = 0;            // rows found; -1: no row holds every word; 0: failure
  std::vector<uint32_t> rows;
};
FTSSearchHits SearchFTSFiles(std::vector<std::string>& words);

// Writes the word-count file of the current pair to outputPath: "Word, Count\n", then
// "\"<word>\", <count>\n" for every word in tree order. 0 (also without a word node, when
// no file is written); -2 (logged) when either file cannot be read or is damaged, or the
// output cannot be written.
int ExportFTSWordCounts(const std::string& outputPath);

// Marks which of the ascending row positions some chain of the current chain file
// holds: referenced gets one flag per row. 0 (a missing chain file marks none); -1
// (logged) when the file cannot be read or is damaged.
int MarkReferencedRows(std::span<const uint32_t> rows, std::vector<bool>& referenced);

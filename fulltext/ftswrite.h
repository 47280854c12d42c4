// Writing a document's full-text index (the indexer's side; formats:
// fulltext/ftsrecords.h). The pair is read whole into memory, changed there (inserting
// words, adding and removing row positions in chains) and saved beside the old files:
// the chain file is renamed into place first, then the word file, so that a reader never
// meets a word file whose chains are not there yet, and a writer killed at any point
// leaves the old pair (or the new chain file beside the old word file, which is whole
// too) and never a half-written file.
//
// Chains grow as the format has them: a new chain holds 5 values, a full one doubles and
// moves to the end of the file, leaving its old area behind until the chain file is
// rebuilt (RebuildChainFile, DefragFTSFiles).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/hugepages.h"
#include "fulltext/wordends.h"
#include "fulltext/wordsplit.h"

// A word or chain file's bytes held whole: megabytes, written from end to end.
using FTSFileBytes = HugePageVector<uint8_t>;

// A document's word file and chain file in memory while they are written.
struct FTSPairImage {
  std::string base;              // "<home><document>": the files are base + ".fts" and ".chn"
  FTSFileBytes words;            // the word file's bytes
  FTSFileBytes chains;           // the chain file's bytes
  bool changed = false;          // something to save
  uint32_t highestValue = 0;     // the highest row position any chain holds
  // The words inserted so far, and the row positions added to their chains but not yet
  // written into them: they go in together, in one move of each chain, before anything
  // reads the chains or the pair is saved.
  FTSWordEnds wordEnds;
};

// The lock file of a document's pair, "<base>.lck". Whoever writes the pair (the indexer,
// the server moving a data file's rows into the row store) holds it (CreateLockFile)
// from before it reads the pair until the pair is saved, so no writer saves over
// another's work.
std::string FTSPairLockName(const std::string& base);
// That lock, taken when made (waiting for another writer as CreateLockFile waits; a
// failure logged) and removed when it goes.
class FTSPairLock {
 public:
  explicit FTSPairLock(const std::string& base);
  ~FTSPairLock();
  FTSPairLock(const FTSPairLock&) = delete;
  FTSPairLock& operator=(const FTSPairLock&) = delete;
  bool Held() const { return held_; }

 private:
  std::string path_;
  bool held_ = false;
};

// Reads the pair of base into memory and checks all of it (every node and directory
// inside the file, the tree without loops, every chain's area inside the file, its count
// within its capacity and its values ascending). A missing word file starts pre-loaded,
// a missing chain file empty. 0; -1 (logged) when a file cannot be read;
// kFTSPairDamaged (logged) when a file is damaged.
inline constexpr int kFTSPairDamaged = -2;
int LoadFTSPairForWriting(const std::string& base, FTSPairImage& pair);
// LoadFTSPairForWriting, but a damaged pair is set aside (its files renamed with
// ".damaged" added, logged) and a new one begun in its place. False (logged) when the
// pair cannot be read or set aside.
bool LoadFTSPairSettingDamageAside(const std::string& base, FTSPairImage& pair);
// Writes a changed pair beside its files and renames it into place, the chain file
// first. 0, or -1 (logged; the files on disk are as they were, or the new chain file
// beside the old word file).
int SaveFTSPair(FTSPairImage& pair);

// A new word file's bytes: the version word and the two-character strings over 0-9 and
// A-Z, inserted in the order H 8 Q 4 C N U 2 6 A E L P S W 1 3 5 7 9 B D F J M O R T V
// Y 0 G I K X Z for the first and for the second character, so that the top of the tree
// is balanced; they are no words (no word-end node).
FTSFileBytes PreLoadStrings();

// Appends an empty directory; its offset, 0 (logged) when the file would pass 4 GiB.
uint32_t AddDirectory(FTSFileBytes& chains);
// Adds the row position to the chain (a new chain when chainNumber is 0): the chain's
// number; 0 (logged) for a value of 0, a chain number the file does not have, or a file
// that would pass 4 GiB. A value the chain holds already changes nothing.
int32_t AddChain(FTSPairImage& pair, uint32_t value, int32_t chainNumber);
// Removes the row position from the chain: the chain number (also when the chain does
// not hold it); 0 (logged) for a chain number the file does not have.
int32_t DeleteValueFromChain(FTSPairImage& pair, uint32_t value, int32_t chainNumber);

// Inserts the word (as given: callers upper-case it) with the row position: its nodes
// are added as needed and the position goes into its chain. The offset of the word-end
// node, or a negative code (logged): -1 for an empty word or a position of 0, -2 when the
// files would pass 4 GiB.
int64_t InsertStringInOpenTTFile(FTSPairImage& pair, std::string_view word, uint32_t value);
// Removes the row position from the word's chain: 0 (also when the word is absent).
int DeleteWordFromFTSIndex(FTSPairImage& pair, std::string_view word, uint32_t value);
// Removes the row position from every chain (before a row's text is indexed again).
void RemoveRowFromFTSIndex(FTSPairImage& pair, uint32_t value);
// Renumbers rows in every chain, each chain read once: a value among `from` (ascending)
// leaves its chain and the value at the same place in `to` takes its place (none for 0),
// the chain kept ascending and without a value twice. Every value is read as a row of the
// old numbering, so rows move from one numbering to another in one call.
void RenumberRowsInFTSIndex(FTSPairImage& pair, std::span<const uint32_t> from, std::span<const uint32_t> to);
// Indexes a text for a row: each kept word of the text (fulltext/wordsplit.h) is
// inserted with the row position. 0, or the first negative result of an insertion.
int AddTextToFTSIndex(FTSPairImage& pair, std::string_view text, uint32_t value, const NoiseWords& noise);

// Rewrites the chain file compactly: one directory with room for its chains and 20000
// more, the chains in their old order with their capacities, nothing left of the areas
// that grown chains abandoned. Written beside and renamed over the old file, so a failure
// or a crash leaves the old file whole and no temporary file behind. 0 (also for a
// missing file or one without chains); -1 (logged) on failure; -2 when the file is
// damaged.
int RebuildChainFile(const std::string& path);

// Rebuilds the chain file of every document the list file names, one name a line (up to
// 1023 characters; carriage returns removed; empty lines skipped), then deletes the list.
// A line that is no plain document name is refused (logged) and nothing is rebuilt for
// it, so no line reaches a file outside the home directory. Nothing is done (0) when the
// list does not exist or its lock file ("<list>.lck") does; -1 (logged) when the list
// cannot be read.
int DefragFTSFiles(const std::string& listPath, const std::string& homeDir);

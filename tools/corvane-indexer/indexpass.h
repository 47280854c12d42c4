// One pass of the indexer over the full-text queue (fulltext/depositqueue.h): the defrag
// list first, then every complete entry in id order, document by document. Under the
// lock of the document's pair (FTSPairLockName), its word and chain files are read into
// memory, its entries applied there and the pair saved beside the old files and renamed
// into place (fulltext/ftswrite.h); only then are its entries deleted, all together. A
// pass stopped or killed at any point leaves the old pair or the new one whole, and every
// entry not yet deleted is taken again by the next pass (applying an entry twice gives
// the index it gives once).
//
// The rows and texts a document's entries need are read in one read transaction of the
// row store, each text straight into memory. Entries of rows the document no longer has
// are dropped (a row entry's row leaves the index), and those of a document that is gone
// are dropped without an index being made for it.
//
// A row entry means "the row's words are now those of this text": the row leaves every
// chain, then the words of its full-text file (or, without one, of an image BLOB of type
// text) go in; an entry with neither takes the row out of the index. A word entry adds
// the word (upper-cased) to the row's entry or removes it.
#pragma once

#include <atomic>
#include <string>

#include "fulltext/wordsplit.h"

struct IndexerSettings {
  std::string homeDir;   // the word and chain files' directory, ending in '/'
  std::string queueDir;  // FULLTEXTDEPOSITDIR, ending in '/'
  std::string cacheDir;  // where a compressed text is uncompressed (the BLOB cache directory)
  NoiseWords noise;
};

enum class IndexPassResult {
  Done,             // every complete entry was taken, or is set aside as unusable
  Waiting,          // an entry cannot be applied yet (the row store cannot be asked, the
                    // index is locked or full): it and the rest of its document wait for the
                    // next pass
  Stopped,          // stop was raised; the rest waits for the next run
};

// Runs one pass; entries applied and saved are deleted, the others stay queued.
IndexPassResult RunIndexPass(const IndexerSettings& settings, const std::atomic<bool>& stop);

// The full-text index of a document whose table data file moves into the row store
// (CompressTables). The older archive's index knows the file's rows by their offsets in
// the file, numbers that the row store may give to other rows; moved, the rows get new
// row identifiers. So, before the rows are stored and under the lock of the document's
// word and chain files, the file's offsets leave every chain (a row the document has in
// the row store under such a number, whose words cannot be told from the moved row's,
// leaves too, and is queued to be indexed again from its text); each moved row is then
// queued under its new identifier; and the lock goes once the rows are committed. Until the indexer has been, a search finds neither the moved rows nor others
// in their place; the indexer, which takes the same lock, reads the moved rows' entries
// only after their commit (entries of a move that was not committed name rows that do
// not exist, and it drops them).
#pragma once

#include <cstdint>
#include <span>

#include "docstore/definition_records.h"

// Takes the lock of the document's pair and drops the offsets (ascending) from it. 0 with
// the lock held; -1 (logged, no lock held) when the lock, the pair or the row store
// cannot be had.
int BeginFTSDataFileMove(const DocumentDefinition& definition, std::span<const uint32_t> offsets);
// Queues a moved row (its FTS and BLOB handles) under its new identifier; a row with
// neither has no words to keep and is passed over. 0, or the queue's negative result.
int QueueMovedFTSRow(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId);
// Gives the lock back.
void EndFTSDataFileMove(const DocumentDefinition& definition);

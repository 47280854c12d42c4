// The full-text index of a document whose table data file moves into the row store
// (CompressTables). The older archive's index knows the file's rows by their offsets in
// the file, numbers that the row store may give to other rows; moved, the rows get new
// row identifiers. So, before the rows are stored and under the lock of the document's
// word and chain files, the file's offsets leave every chain (a row the document has in
// the row store under such a number, whose words cannot be told from the moved row's,
// leaves too, and is queued to be indexed again from its text); each moved row is then
// queued under its new identifier, in step with the rows' commit; and the lock goes once
// the move is over. Until the indexer has been, a search finds neither the moved rows nor
// others in their place.
//
// The moved rows are queued only once their commit is certain: before the commit they
// are written to the document's move list "<home><document>.mvq" (durably), after it
// they are queued from the list, the last first, the list shortened after each, and the
// list goes. A move undone leaves no queue entry; a run killed after the commit leaves
// the list, and the next run queues what it still holds (settling it as the row store's
// record of the moved file says: the commit happened when the record names the file);
// a run killed before the commit leaves a list that the next run drops.
//
// The move list: the 8 bytes "CVNMVQ01", then one 20-byte record a moved row: its offset
// in the data file, its new row identifier, its FTS handle, its BLOB handle and the id of
// its queue entry (0 until the entry is written; each 4 bytes little-endian).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "docstore/definition_records.h"

// The path of the document's move list.
std::string FTSMoveListPath(const DocumentDefinition& definition);

// Takes the lock of the document's pair and drops the offsets (ascending) from it. 0 with
// the lock held; -1 (logged, no lock held) when the lock, the pair or the row store
// cannot be had.
int BeginFTSDataFileMove(const DocumentDefinition& definition, std::span<const uint32_t> offsets);
// Remembers a moved row (its offset in the data file, its FTS and BLOB handles) under its
// new identifier; a row with neither handle has no words to keep and is passed over.
void NoteMovedFTSRow(const DocumentDefinition& definition, uint32_t offset, const uint8_t* row, uint32_t rowId);
// Before the rows' commit: writes the remembered rows to the move list. 0, or -1 (logged;
// the move is then to be undone).
int KeepFTSMoveList(const DocumentDefinition& definition);
// The move is over: committed, the listed rows are queued and the list goes; undone, the
// list goes and nothing is queued. The lock is given back. 0, or -1 (logged) when rows of
// a committed move could not be queued: the list keeps them for the next run.
int EndFTSDataFileMove(const DocumentDefinition& definition, bool committed);
// A move list left by a killed run, settled under the pair's lock: committed (the row
// store's record names the data file), the rows it still holds are queued; otherwise it
// is dropped. 0 (also without a list), or -1 (logged) when the lock cannot be had, the
// list cannot be read or a row could not be queued.
int SettleFTSMoveList(const DocumentDefinition& definition, bool committed);

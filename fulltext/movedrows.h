// The full-text index of a document whose table data file moves into the row store
// (CompressTables). The older archive's index knows the file's rows by their offsets in
// the file, numbers that the row store may give to other rows; moved, the rows get new
// row identifiers. So the index follows the rows in step with their commit, under the
// lock of the document's word and chain files, held from before the first row is stored
// until the move is over:
//   - before the commit nothing of the index changes; the rows stored are noted, and
//     written with the index's state to the document's move list "<home><document>.mvq"
//     (durably) just before the commit;
//   - after the commit every chain is renumbered from the move list: a moved row's offset
//     becomes its new identifier, so each word found before the move finds the moved row
//     after it, whatever store holds its text (the indexer reads none but the row
//     store); the offsets of the file's other rows leave the index; a row the document
//     had in the row store under a number that is also an offset (whose words cannot be
//     told from the moved row's) is queued to be indexed again from its text; a moved row
//     that no chain held (it was never indexed) is queued under its new identifier when
//     the indexer can read its text; then the list goes.
// A move undone leaves the index as it was and no queue entry. A run killed after the
// commit leaves the list, and the next run settles it (the commit happened when the row
// store's record of moved files names the data file): the index is renumbered unless the
// chain file was replaced since the list was written (the renumbering did it), and what
// the list still holds is queued, each row once. The indexer leaves a document's index
// alone while its move list exists. A run killed before the commit leaves a list that the
// next run drops.
//
// The move list: the 8 bytes "CVNMVQ02"; the stamp of the chain file when the list was
// written (known 4, device 8, inode 8, size 8, seconds 8, nanoseconds 8); then one 20-byte
// record a row: the row's offset in the data file (0 for a row of the row store queued
// again), its new row identifier (0 for a row of the file that did not move), its FTS
// handle, its BLOB handle and the id of its queue entry (0 until the entry is written).
// Every number is little-endian.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "docstore/definition_records.h"

// The path of a document's move list, from the base of its index files.
std::string FTSMoveListPath(const std::string& base);

// Takes the lock of the document's pair and notes the file's row positions (ascending)
// and the rows the row store has under such numbers. 0 with the lock held; -1 (logged, no
// lock held) when the lock or the row store cannot be had.
int BeginFTSDataFileMove(const DocumentDefinition& definition, std::span<const uint32_t> offsets);
// Notes a moved row (its offset in the data file, its FTS and BLOB handles) under its new
// identifier.
void NoteMovedFTSRow(const DocumentDefinition& definition, uint32_t offset, const uint8_t* row, uint32_t rowId);
// Before the rows' commit: writes the move list. 0, or -1 (logged; the move is then to be
// undone).
int KeepFTSMoveList(const DocumentDefinition& definition);
// The move is over: committed, the index is renumbered and the listed rows queued, and
// the list goes; undone, the list goes. The lock is given back. 0, or -1 (logged) when a
// committed move could not be settled: the list keeps what is left for the next run.
int EndFTSDataFileMove(const DocumentDefinition& definition, bool committed);
// A move list left by a killed run, settled under the pair's lock as EndFTSDataFileMove
// settles it. 0 (also without a list), or -1 (logged) when the lock cannot be had or the
// list cannot be settled.
int SettleFTSMoveList(const DocumentDefinition& definition, bool committed);

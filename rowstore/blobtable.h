// The BLOB table QQQ__BLOBS in the row store: one row per BLOB with the eight words of its
// BLOBEntry, its bytes (read and written in pieces, never whole in memory) and retention
// columns; handles from the sequence BLOBVAL; the default retention rule of a document;
// and the container table QQQ__BC into which container BLOBs are expanded. What the
// bytes mean (validation, scrambling, containers) is the BLOB store's (blobs/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rowdb/rowdb.h"

// The record of one BLOB: eight unsigned 32-bit words, 32 bytes little-endian where a
// file or the wire holds it.
struct BLOBEntry {
  uint32_t handle = 0;
  uint32_t compression = 0;      // 0 none, 1 the outside compress tool
  uint32_t location = 0;         // 1 here, 2 hived (older store)
  uint32_t blobType = 0;         // bit 31: a container
  uint32_t validationLevel = 0;  // 1: validationKey is a CRC-32
  uint32_t validationKey = 0;
  uint32_t encryptionLevel = 0;  // 0 plain, 1 scrambled, 2 RC5
  uint32_t encryptionKey = 0;

  bool operator==(const BLOBEntry&) const = default;
};
inline constexpr size_t kBLOBEntrySize = 32;
void EncodeBLOBEntry(const BLOBEntry& entry, uint8_t* out);
BLOBEntry DecodeBLOBEntry(const uint8_t* in);

// Creates QQQ__BLOBS when missing and, unless hiveTarget is set, the sequence BLOBVAL;
// 0 or -1 (logged).
int CreateBLOBSQLTable(int connection, int hiveTarget);
// The table with its sequence on the main connection, then the retention columns; 0 or
// negative.
int EnsureBLOBSQLTableExists();
// Adds the four retention columns to a table that lacks them; 0 or -1.
int EnsureBLOBRetentionFieldsExist(int connection);
// The document's default retention rule (matched without regard to case) into out, cut
// to size - 1 characters without trailing blanks; "" when there is none or the query
// fails. NULL for NULL arguments or a negative size.
const char* GetRetentionRuleCode(const char* documentName, char* out, int size);

// A new handle from BLOBVAL (1 to 2147483647); 0 after logging the failure.
uint32_t DrawBLOBHandle();
// Inserts the BLOB's row with its creation date and retention code ("" stores NULL) and
// length bytes from reader, and commits; 0, or -1 (logged, nothing stored).
int InsertBLOBRow(const BLOBEntry& entry, const char* retentionCode, uint64_t length, RowdbLobReader reader,
                  void* readerContext);
// Reads the record of a handle into entry (handle included) and opens its bytes in lob
// for RowdbLobRead on the main connection; 0, or -1 (logged) when there is no such BLOB.
int OpenBLOBRow(uint32_t handle, BLOBEntry* entry, RowdbLob* lob);

// 1 when the BLOB table has a row for the handle, 0 when it has none, -1 (logged) when
// the row store cannot be asked.
int BLOBRowExists(uint32_t handle);

// QQQ__BC when missing; 1 or -1.
int EnsureBLOBContainerTableExists();
// The highest container handle in QQQ__BC, 0 when none, -1 on failure.
long long GetMaxExpandedBLOB();
// Handles of container BLOBs above start, in ascending order, at most maximum of them
// (the limit taken after the order): 0, or -1 to -4 as the expansion run reports them.
int ListBLOBContainersToExpand(int maximum, uint32_t start, std::vector<uint32_t>* handles);
// The container's entries as rows {container, child, position from 1}, committed
// together. A container with no entries, or one that cannot be expanded, gets the one
// row {container, 0, 0}, so later runs go past it. 1, or 0 (logged).
int InsertBLOBContainerRows(uint32_t container, const std::vector<uint32_t>& children);

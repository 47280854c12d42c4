// The BLOB table QQQ__BLOBS in the row store: one row per BLOB with the eight words of its
// BLOBEntry, its bytes (read and written in pieces, never whole in memory) and retention
// columns; handles from the sequence BLOBVAL; the default retention rule of a document;
// and the container table QQQ__BC into which container BLOBs are expanded. What the
// bytes mean (validation, scrambling, containers) is the BLOB store's (blobs/).
//
// Where the bytes lie. PostgreSQL keeps every BLOB's bytes in the row (dbfile), so that
// servers on other machines sharing the database reach them. The embedded store keeps a
// BLOB of kBLOBFileThreshold bytes or more in a file of its own beside the database,
// "<database file>-blobs/<handle as %08x>", which the row names (BYTES_FILE; dbfile is
// then NULL): its bytes are written once, and read and sent as a file is. Smaller BLOBs
// stay in the row.
//
// A BLOB's file is written under its handle's name in "<database file>-blobs/pending/"
// and flushed to the disk, and only then is its row inserted and committed; after that
// it moves out of pending/. Deleting
// one moves it back into pending/ before its row is deleted, and removes it after. So a
// row that was committed always names a file that is whole, even after a power cut, and
// what a killed process leaves is only ever in pending/: the next start
// (EnsureBLOBSQLTableExists) moves a file whose row exists into place and removes every
// other file there. A file being written is locked (flock) by its writer, so a start
// beside another server sharing the database never takes a file that server is still
// writing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/files.h"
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

// Smallest BLOB whose bytes the embedded store keeps in a file of their own.
inline constexpr uint64_t kBLOBFileThreshold = 256 * 1024;
// How many bytes of the BLOB files stored last stay in the page cache: a BLOB just stored
// is commonly read back soon (a scan checked, a document viewed). Older ones are dropped
// as new ones are made, so a new file is written into memory the kernel has just had
// back. Fresh memory can cost far more to write into: a virtual machine that hands its
// free memory back to its host faults it in again page by page (ten times the cost of the
// write where this was measured).
inline constexpr uint64_t kCachedBLOBBytes = 256u << 20;
// The BLOB files left in the page cache, oldest first: those stored last, together at
// most kCachedBLOBBytes.
std::vector<std::string> BLOBFilesLeftInMemory();

// A new handle from BLOBVAL (1 to 2147483647); 0 after logging the failure.
uint32_t DrawBLOBHandle();
// Inserts the BLOB's row with its creation date and retention code ("" stores NULL) and
// length bytes from reader (in the row, or in the BLOB's own file), and commits; 0, or -1
// (logged, nothing stored).
int InsertBLOBRow(const BLOBEntry& entry, const char* retentionCode, uint64_t length, RowdbLobReader reader,
                  void* readerContext);

// A file being written in the BLOB file store, to become a BLOB's stored bytes without
// a copy. Removed when it goes out of scope unless it became a BLOB's.
class NewBLOBFile {
 public:
  NewBLOBFile() = default;
  NewBLOBFile(NewBLOBFile&&) = default;
  NewBLOBFile& operator=(NewBLOBFile&&) = default;
  ~NewBLOBFile();
  int Fd() const { return fd_.Get(); }
  const std::string& Path() const { return path_; }

 private:
  friend std::optional<NewBLOBFile> CreateNewBLOBFile(uint32_t handle, uint64_t length);
  friend int InsertBLOBRowWithFile(const BLOBEntry& entry, const char* retentionCode, NewBLOBFile& file);
  UniqueFd fd_;
  std::string path_;
};
// A new file for the stored bytes of the BLOB of that handle and length, when the store
// keeps them in a file of their own; none otherwise, or when it cannot be made (logged).
std::optional<NewBLOBFile> CreateNewBLOBFile(uint32_t handle, uint64_t length);
// Inserts the BLOB's row naming the file, which holds exactly its stored bytes: the file
// is flushed, then the row inserted and committed. 0, or -1 (logged; nothing stored, the
// file removed).
int InsertBLOBRowWithFile(const BLOBEntry& entry, const char* retentionCode, NewBLOBFile& file);

// The stored bytes of one BLOB, open for reading in pieces: the row's value, or the
// BLOB's own file.
struct BLOBBytes {
  uint64_t length = 0;
  RowdbLob lob;      // the row's value, when the bytes lie in the row
  UniqueFd file;     // the BLOB's file, when they lie in one
  std::string path;  // that file's path
  bool InFile() const { return file.Valid(); }
};
// Reads the record of a handle into entry (handle included); 0, or -1 (logged) when
// there is no such BLOB.
int ReadBLOBRecord(uint32_t handle, BLOBEntry* entry);
// Reads the record and opens the stored bytes; 0, or -1 (logged) when there is no such
// BLOB or its bytes cannot be opened.
int OpenBLOBRow(uint32_t handle, BLOBEntry* entry, BLOBBytes* bytes);
// Reads the record of a handle and its stored bytes whole into memory with one query (or
// from the BLOB's own file): 1, 0 when there is no such BLOB, -1 (logged) when they
// cannot be read.
int ReadWholeBLOBRow(uint32_t handle, BLOBEntry* entry, std::vector<uint8_t>* bytes);
// Reads up to size stored bytes from offset (from 0): the count read (0 only at the
// end), or -1 (logged).
int64_t ReadBLOBBytes(BLOBBytes& bytes, uint64_t offset, uint8_t* buffer, size_t size);
// Deletes the BLOB's row and its file; 0, or -1 (logged) when there is no such BLOB or
// it could not be deleted.
int DeleteBLOBRow(uint32_t handle);
// The directory of the BLOB file store; "" when the bytes lie in the rows (PostgreSQL).
std::string BLOBFileDirectory();

// Told of every BLOB deleted, whatever deleted it: the deletions of this table
// (DeleteBLOBRow, DeleteBLOBRows) and those of the older on-disk store, which announce
// theirs too. The page cache registers it at the server's start, so that nothing of a
// deleted BLOB is served again; unset, nobody is told.
using BLOBsDeletedHook = void (*)(const std::vector<uint32_t>& handles);
void SetBLOBsDeletedHook(BLOBsDeletedHook hook);
BLOBsDeletedHook GetBLOBsDeletedHook();
// Tells the hook, when one is set, that the BLOBs are gone.
void AnnounceBLOBsDeleted(const std::vector<uint32_t>& handles);

// What a copy of the BLOB table compares: the record of a BLOB and the length of its
// stored bytes.
struct BLOBRowInfo {
  BLOBEntry entry;
  uint64_t length = 0;
};
// The BLOBs with handles from first to last on a connection, in handle order: 0, or -1
// (logged with operation's name).
int ListBLOBRows(int connection, uint32_t first, uint32_t last, std::vector<BLOBRowInfo>* rows,
                 const char* operation);
// Copies one BLOB of the main connection (record, retention columns, creation date and
// bytes, read in pieces) into the BLOB table on another connection, as part of that
// connection's pending work; the stored length in *length. 0, or -1 (logged).
int CopyBLOBRow(uint32_t handle, int toConnection, uint64_t* length);
// Deletes the BLOBs whose handles the query selects, as part of the main connection's
// pending work (committed with ROWDB_COMMIT_ON_SUCCESS); 0, or -1 (logged with the
// messages given).
int DeleteBLOBRows(const std::string& handleQuery, uint32_t mode, const char* prepareMessage,
                   const char* executeMessage);
// The stored bytes of the BLOBs the query selects, together; -1 (logged) on failure.
long long SumBLOBLengths(const std::string& handleQuery, const char* operation);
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

/*
 * Keeps the QQQ__BLOBS table of the main row store: one row per BLOB handle, with eight numeric
 * record words, retention columns, and the bytes either in the dbfile column or, on SQLite stores
 * for BLOBs of at least kBLOBFileThreshold bytes, in a file beside the database named by the
 * handle. A new file is made in pending/, written, flushed, its row committed, and only then
 * renamed into place; a deletion moves the file into pending/, deletes the row, and then removes
 * the file or moves it back. RecoverBLOBFiles settles what a killed process left in pending/ by
 * whether a row names it, and file locks keep it off files still in use. Readers learn from
 * SelectBLOBRecord where the bytes are, then read them through OpenBLOBRow and ReadBLOBBytes or
 * through ReadWholeBLOBRow. Each query follows the same order of calls on a connection number:
 * prepare, bind, define, execute, then fetch.
 */
#include "rowstore/blobtable.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>

#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "rowstore/connection.h"
#include "rowstore/schema.h"

namespace {

// The largest signed 32-bit value, given as the handle sequence's maximum, so no drawn handle
// exceeds it.
constexpr int64_t kHandleMax = 2147483647;
constexpr const char* kBLOBTable = "QQQ__BLOBS";
constexpr const char* kHandleSequence = "BLOBVAL";
// Container children go in with statements of this many rows.
constexpr size_t kContainerRowsPerStatement = 500;
// Upper bound on how many containers one ListBLOBContainersToExpand call returns, whatever the
// caller asks for.
constexpr int kMaxContainersPerRun = 1000;
// The column naming a BLOB's file, and the widest name it holds.
constexpr const char* kBytesFileColumn = "BYTES_FILE";
// Handle names are eight characters, well within this; define buffers add one byte for the
// terminator.
constexpr int kBytesFileWidth = 64;
// Holds files whose row is not yet committed or is being deleted; RecoverBLOBFiles settles
// whatever stays there.
constexpr const char* kPendingDirectory = "pending/";

// The connection object of the main row store, for the Rowdb calls that take an object instead of
// a connection number.
RowdbConnection* Main() { return GetRowStoreConnection(kRowStoreMainConnection).handle.get(); }

// The eight record columns of a BLOB row, bound to the entry's words, at the front of a
// column list of total entries.
std::vector<RowdbColumnValue> RecordColumns(const BLOBEntry& entry, size_t total) {
  // Columns past the eighth are left empty for the caller to fill. The values point at the entry's
  // fields, so the entry must outlive the statement.
  const char* names[8] = {"BLOBHandle",      "compression",   "location",        "BLOBType",
                          "validationLevel", "validationKey", "encryptionLevel", "encryptionKey"};
  const uint32_t* words[8] = {&entry.handle,          &entry.compression,   &entry.location,
                              &entry.blobType,        &entry.validationLevel, &entry.validationKey,
                              &entry.encryptionLevel, &entry.encryptionKey};
  std::vector<RowdbColumnValue> columns(total);
  for (int w = 0; w < 8; ++w) columns[w] = RowdbColumnValue{names[w], words[w], 4, SQLT_UIN, nullptr, ""};
  return columns;
}

// Only a SQLite store keeps files; with any other driver every BLOB's bytes stay in its row and
// BLOBFileDirectory is empty.
bool FileStoreUsed() { return RowdbDriverOf(Main()) == RowdbDriver::SQLite; }

std::string HandleName(uint32_t handle) {
  char name[16];
  // Eight lower-case hex digits with leading zeros: handle 0x1a2b is named 00001a2b, the one form
  // HandleOfName accepts back.
  std::snprintf(name, sizeof name, "%08x", handle);
  return name;
}

// The handle an eight-digit name stands for; false for any other name.
bool HandleOfName(const char* name, uint32_t& handle) {
  // Exactly eight lower-case hex digits: 00001a2b gives 0x1a2b, while 00001A2B, 1a2b or any other
  // file name is refused.
  if (std::strlen(name) != 8) return false;
  for (const char* c = name; *c; ++c)
    if (!std::isxdigit(static_cast<unsigned char>(*c)) || std::isupper(static_cast<unsigned char>(*c))) return false;
  handle = static_cast<uint32_t>(std::strtoul(name, nullptr, 16));
  return true;
}

// A directory of the store, private to the server's account, made when missing.
bool MakeStoreDirectory(const std::string& path) {
  // An existing path counts only when it is a directory; its permissions are left as they are.
  if (mkdir(path.c_str(), 0700) == 0) return true;
  struct stat info {};
  return errno == EEXIST && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Makes the names in a directory durable.
void SyncDirectory(const std::string& directory) {
  // Flushes the directory's entries through a descriptor on it, so a rename inside it survives a
  // crash; a directory that cannot be opened is skipped silently.
  UniqueFd fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Valid()) fsync(fd.Get());
}

// The record of a handle, and the name of its file (empty when its bytes lie in the
// row); with value, also the bytes that lie in the row, whole. 1 found, 0 no such BLOB,
// -1 (logged) a failure.
int SelectBLOBRecord(uint32_t handle, BLOBEntry* entry, std::string* fileName, RowdbLob* value = nullptr) {
  // With value, the dbfile column is selected ninth, so bytes held in the row come back whole with
  // the record.
  static const char kSelectRecord[] =
      "SELECT compression, location, BLOBType, validationLevel, validationKey, encryptionLevel, encryptionKey, "
      "BYTES_FILE FROM QQQ__BLOBS WHERE BLOBHandle = :BLOBhandle";
  static const char kSelectWhole[] =
      "SELECT compression, location, BLOBType, validationLevel, validationKey, encryptionLevel, encryptionKey, "
      "BYTES_FILE, dbfile FROM QQQ__BLOBS WHERE BLOBHandle = :BLOBhandle";
  const char* kSelect = value ? kSelectWhole : kSelectRecord;
  static const char* const kDefineMessages[7] = {
      "SQLRetrieveBLOBEntry:Error during define of compression",
      "SQLRetrieveBLOBEntry:Error during define of location",
      "SQLRetrieveBLOBEntry:Error during define of BLOBType",
      "SQLRetrieveBLOBEntry:Error during define of validationLevel",
      "SQLRetrieveBLOBEntry:Error during define of validationKey",
      "SQLRetrieveBLOBEntry:Error during define of encryptionLevel",
      "SQLRetrieveBLOBEntry:Error during define of encryptionKey"};
  BLOBEntry record;
  record.handle = handle;
  uint32_t* words[7] = {&record.compression,   &record.location,        &record.blobType,     &record.validationLevel,
                        &record.validationKey, &record.encryptionLevel, &record.encryptionKey};
  if (PrepareOn(kSelect, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "SQLRetrieveBLOBEntry:Error during statement prepare");
    return -1;
  }
  if (BindOn(1, &handle, 4, SQLT_UIN, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "SQLRetrieveBLOBEntry:Error during statement prepare");
    return -1;
  }
  // The eighth indicator is for BYTES_FILE; NULL there means the bytes are in the row, and
  // fileName comes back empty.
  int16_t indicators[8] = {};
  for (int w = 0; w < 7; ++w) {
    if (DefineOn(w + 1, words[w], 4, SQLT_UIN, &indicators[w], nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "%s", kDefineMessages[w]);
      return -1;
    }
  }
  char name[kBytesFileWidth + 1] = {};
  if (DefineOn(8, name, sizeof name, SQLT_STR, &indicators[7], nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "SQLRetrieveBLOBEntry:Error during define of BYTES_FILE");
    return -1;
  }
  if (value && DefineOn(9, value, 0, SQLT_BLOB, nullptr, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "SQLRetrieveBLOBEntry:Error during define of dbfile");
    return -1;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection);
  // A missing row returns 0 without logging, and callers decide whether that is an error; entry
  // and fileName are written only when the row is found.
  if (status == ROWDB_NO_DATA) return 0;
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "SQLRetrieveBLOBEntry: Error executing SELECT statement");
    return -1;
  }
  *entry = record;
  if (fileName) *fileName = indicators[7] == ROWDB_NULL_INDICATOR ? std::string() : std::string(name);
  return 1;
}

// Opens a BLOB's file, in place or still in pending/; an invalid descriptor (errno set)
// when it is in neither. path gets where it was opened.
UniqueFd OpenBLOBFile(const std::string& name, std::string& path) {
  // The place is tried first, then pending/. Any error except ENOENT, such as ELOOP for a symbolic
  // link refused by O_NOFOLLOW, stops the search and returns that invalid descriptor; path keeps
  // the candidate last tried.
  const std::string directory = BLOBFileDirectory();
  for (const std::string& candidate : {directory + name, directory + kPendingDirectory + name}) {
    path = candidate;
    UniqueFd fd(open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.Valid() || errno != ENOENT) return fd;
  }
  return UniqueFd();
}

// The BLOB files stored last, oldest first (each of kBLOBFileThreshold bytes or more, so
// a bounded few), and how many bytes they hold.
struct CachedBLOBFiles {
  // Filled by InsertBLOBRowWithFile in the order files are stored, with bytes as the sum of their
  // lengths. It is process-wide, made on first use by CachedFiles.
  struct File {
    std::string path;
    uint64_t length;
  };
  std::deque<File> files;
  uint64_t bytes = 0;
};

CachedBLOBFiles& CachedFiles() {
  static CachedBLOBFiles cached;
  return cached;
}

// Drops the oldest stored files from the page cache until length more bytes fit.
void MakeRoomInPageCache(uint64_t length) {
  CachedBLOBFiles& cached = CachedFiles();
  // Drops oldest first until the new length fits. With files of 40 and 30 bytes cached and a limit
  // of 100, a new 50 drops the 40 (70 + 50 > 100) and keeps the 30 (30 + 50 = 80). An empty list
  // ends the loop even when length alone exceeds the limit.
  while (!cached.files.empty() && cached.bytes + length > kCachedBLOBBytes) {
    // A file deleted since has left the cache with its name.
    UniqueFd fd(open(cached.files.front().path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // POSIX_FADV_DONTNEED asks the kernel to drop the file's cached pages; a file that cannot be
    // opened is still taken off the count.
    if (fd.Valid()) posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED);
    cached.bytes -= cached.files.front().length;
    cached.files.pop_front();
  }
}

// Inserts the row of a BLOB whose bytes are in the named file, and commits; 0 or -1.
int InsertRowNamingFile(const BLOBEntry& entry, const char* retentionCode, const std::string& name) {
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  // dbfile is not among the columns, so the row holds no bytes; ROWDB_COMMIT_ON_SUCCESS makes the
  // row durable before the caller renames the file.
  const std::string sql =
      "INSERT INTO QQQ__BLOBS(BLOBHandle, compression, location, BLOBType, validationLevel, validationKey, "
      "encryptionLevel, encryptionKey, RETENTION_RULE_CODE, BYTES_FILE, CREATION_DATE) VALUES(:BLOBHandle, "
      ":compression, :location, :BLOBType, :validationLevel, :validationKey, :encryptionLevel, :encryptionKey, "
      ":rrcode, :bytesfile, " +
      dialect.CurrentDate() + ")";
  const uint32_t words[8] = {entry.handle,          entry.compression,   entry.location,
                             entry.blobType,        entry.validationLevel, entry.validationKey,
                             entry.encryptionLevel, entry.encryptionKey};
  // A null retention code is bound as empty text.
  const char* code = retentionCode ? retentionCode : "";
  bool bound = PrepareOn(sql, kRowStoreMainConnection) == ROWDB_SUCCESS;
  for (int w = 0; bound && w < 8; ++w)
    bound = BindOn(w + 1, &words[w], 4, SQLT_UIN, nullptr, kRowStoreMainConnection) == ROWDB_SUCCESS;
  // An empty retention code is NULL.
  bound = bound && BindOn(9, code, static_cast<int32_t>(std::strlen(code)), SQLT_CHR, nullptr,
                          kRowStoreMainConnection) == ROWDB_SUCCESS;
  bound = bound && BindOn(10, name.c_str(), static_cast<int32_t>(name.size()), SQLT_CHR, nullptr,
                          kRowStoreMainConnection) == ROWDB_SUCCESS;
  // One message covers a failed prepare, bind or execute.
  if (!bound || ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddBLOBToSQLBLOBTable: Error in adding BLOB");
    return -1;
  }
  return 0;
}

// Whether the BLOB of the handle is stored and names that file; -1 when that cannot be
// told.
int RowNamesFile(uint32_t handle, const std::string& name) {
  // 1 only for a row whose BYTES_FILE equals name exactly; no row, or a row holding its bytes
  // itself (empty name), gives 0.
  BLOBEntry entry;
  std::string stored;
  const int found = SelectBLOBRecord(handle, &entry, &stored);
  if (found < 0) return -1;
  return found == 1 && stored == name ? 1 : 0;
}

// What a killed process left in pending/: a file whose row was committed moves into
// place, any other file is removed. A file another server still writes (locked) is left
// to it.
void RecoverBLOBFiles() {
  // The non-blocking exclusive lock picks out files still in use: CreateNewBLOBFile and
  // LeavingBLOBFile hold that lock while they work on a file, so such a file is skipped.
  if (!FileStoreUsed()) return;
  const std::string directory = BLOBFileDirectory();
  const std::string pending = directory + kPendingDirectory;
  // closedir runs when listing goes out of scope, on every path out.
  std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(pending.c_str()), closedir);
  if (!listing) return;
  while (const dirent* item = readdir(listing.get())) {
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = pending + name;
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid() || flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
    uint32_t handle = 0;
    // A name that is not a handle name counts as not named and is removed, as is any file no
    // committed row names; a failed lookup leaves the file for a later start.
    const int named = HandleOfName(name.c_str(), handle) ? RowNamesFile(handle, name) : 0;
    if (named < 0) continue;
    if (named == 1) {
      // A committed row names this file, so only its move into place was missing.
      if (rename(path.c_str(), (directory + name).c_str()) == 0)
        LogMessage(0, "Moved the file of BLOB %08x into place, left in %s by an unfinished put", handle,
                   pending.c_str());
    } else if (unlink(path.c_str()) == 0) {
      LogMessage(0, "Removed %s, left by an unfinished BLOB put or delete", path.c_str());
    }
  }
}

// Adds the column naming a BLOB's file to a table that lacks it; 0 or -1.
int EnsureBLOBFileColumnExists(int connection) {
  // DoesTableHaveColumn gives more than 0 when the column is present, 0 when it is absent, and
  // less than 0 on failure.
  const long long present = DoesTableHaveColumn(kBLOBTable, kBytesFileColumn, connection);
  if (present > 0) return 0;
  if (present < 0) return -1;
  const RowdbDialect& dialect = RowStoreDialect(connection);
  const std::string sql = dialect.AddColumns(kBLOBTable, {{kBytesFileColumn, dialect.VarcharType(kBytesFileWidth)}});
  return ExecuteOracleCMD(sql.c_str(), connection) == 0 ? 0 : -1;
}

}  // namespace

void EncodeBLOBEntry(const BLOBEntry& entry, uint8_t* out) {
  const uint32_t words[8] = {entry.handle,          entry.compression,   entry.location,
                             entry.blobType,        entry.validationLevel, entry.validationKey,
                             entry.encryptionLevel, entry.encryptionKey};
  // Thirty-two bytes, eight little-endian words in this order, handle first; DecodeBLOBEntry reads
  // the same layout, so decoding an encoding gives the entry back. out must hold 32 bytes.
  for (int w = 0; w < 8; ++w) PutU32LE(out + 4 * w, words[w]);
}

BLOBEntry DecodeBLOBEntry(const uint8_t* in) {
  BLOBEntry entry;
  uint32_t* words[8] = {&entry.handle,          &entry.compression,   &entry.location,
                        &entry.blobType,        &entry.validationLevel, &entry.validationKey,
                        &entry.encryptionLevel, &entry.encryptionKey};
  // in must hold 32 bytes in EncodeBLOBEntry's layout.
  for (int w = 0; w < 8; ++w) *words[w] = GetU32LE(in + 4 * w);
  return entry;
}

// A new table gets BYTES_FILE and the retention columns from the start; older tables get them from
// EnsureBLOBRetentionFieldsExist and EnsureBLOBFileColumnExists. Whether dbfile sits after the
// record words or last depends on dialect.lobColumnLast.
int CreateBLOBSQLTable(int connection, int hiveTarget) {
  const RowdbDialect& dialect = RowStoreDialect(connection);
  const std::string number = dialect.NumberType();
  // Every statement names the columns it uses, so where the bytes go among them is the
  // dialect's choice.
  const std::string bytes = ", dbfile " + dialect.BlobType();
  const std::string ddl = std::string("CREATE TABLE ") + kBLOBTable + "(BLOBHandle " + number +
                          " PRIMARY KEY, compression " + number + ", location " + number + ", BLOBType " + number +
                          ", validationLevel " + number + ", validationKey " + number + ", encryptionLevel " + number +
                          ", encryptionKey " + number + (dialect.lobColumnLast ? "" : bytes) +
                          ", RETENTION_RULE_CODE " + dialect.VarcharType(127) + ", CREATION_DATE " +
                          dialect.DateType() + ", RETENTION_KEY_DATE " + dialect.DateType() + ", DO_NOT_DELETE " +
                          dialect.NumberTypeOf(1) + ", " + kBytesFileColumn + " " +
                          dialect.VarcharType(kBytesFileWidth) + (dialect.lobColumnLast ? bytes : "") + ")";
  if (RunRowStoreStatement(dialect.CreateIfMissing(ddl), connection, ROWDB_DEFAULT,
                   "CreateBLOBSQLTable: Error preparing table statement",
                   "CreateBLOBSQLTable: Error executing table statement") != 0)
    return -1;
  // Pieces of a value are read on their own; the database must not have to unpack the
  // value from its start for each of them.
  const std::string asIs = dialect.LobStoredAsIs(kBLOBTable, "dbfile");
  // An empty statement means the dialect has nothing to set for the column.
  if (!asIs.empty() && RunRowStoreStatement(asIs, connection, ROWDB_DEFAULT, "CreateBLOBSQLTable: Error preparing storage statement",
                                    "CreateBLOBSQLTable: Error executing storage statement") != 0)
    return -1;
  // A hive target gets no handle sequence; DrawBLOBHandle draws only on the main connection.
  if (hiveTarget) return 0;
  return RunRowStoreStatement(dialect.CreateSequenceIfMissing(kHandleSequence, kHandleMax), connection, ROWDB_DEFAULT,
                      "CreateBLOBSQLTable: Error preparing sequence statement",
                      "CreateBLOBSQLTable: Error executing sequence statement");
}

int EnsureBLOBRetentionFieldsExist(int connection) {
  // RETENTION_RULE_CODE stands for all four retention columns, which are added together when it is
  // missing.
  const long long present = DoesTableHaveColumn(kBLOBTable, "RETENTION_RULE_CODE", connection);
  if (present > 0) return 0;
  if (present < 0) return static_cast<int>(present);
  LogMessage(0, "Adding retention fields to QQQ__BLOBS");
  const RowdbDialect& dialect = RowStoreDialect(connection);
  const std::string sql = dialect.AddColumns(kBLOBTable, {{"RETENTION_RULE_CODE", dialect.VarcharType(127)},
                                                          {"CREATION_DATE", dialect.DateType()},
                                                          {"RETENTION_KEY_DATE", dialect.DateType()},
                                                          {"DO_NOT_DELETE", dialect.NumberTypeOf(1)}});
  return ExecuteOracleCMD(sql.c_str(), connection) == 0 ? 0 : -1;
}

int EnsureBLOBSQLTableExists() {
  // The order matters: recovery looks rows up by BYTES_FILE, so that column must exist first, and
  // recovery's own problems never fail the call.
  if (CreateBLOBSQLTable(kRowStoreMainConnection, 0) != 0) return -1;
  const int retention = EnsureBLOBRetentionFieldsExist(kRowStoreMainConnection);
  // A negative result of the retention check is passed on as it is, not turned into -1.
  if (retention != 0) return retention;
  if (EnsureBLOBFileColumnExists(kRowStoreMainConnection) != 0) return -1;
  RecoverBLOBFiles();
  return 0;
}

const char* GetRetentionRuleCode(const char* documentName, char* out, int size) {
  // Null pointers or a negative size give nullptr, and size 0 returns out untouched. After the
  // statement is ready, a failed execution, a missing rule and a NULL code all give out as an
  // empty string, not nullptr.
  if (!documentName || !out || size < 0) return nullptr;
  if (size == 0) return out;
  out[0] = '\0';
  static const std::string kSelect =
      std::string("SELECT RDR_RRULE_CODE FROM QQQ__RETENTION_DEFAULT_RULE WHERE ") + kRetentionRuleKey + " = UPPER(:S1)";
  if (PrepareOn(kSelect, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetRetentionRuleCode:Unable to prepare select statement");
    return nullptr;
  }
  int16_t indicator = 0;
  if (DefineOn(1, out, size, SQLT_STR, &indicator, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetRetentionRuleCode:Error during define of value");
    return nullptr;
  }
  if (BindOn(1, documentName, static_cast<int32_t>(std::strlen(documentName)), SQLT_CHR, nullptr,
             kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "GetRetentionRuleCode:Error during bind of value");
    return nullptr;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection);
  if (status == ROWDB_ERROR) ReportOracleError(status, "GetRetentionRuleCode:Error during execution of search");
  if (status != ROWDB_SUCCESS || indicator == ROWDB_NULL_INDICATOR) {
    out[0] = '\0';
    return out;
  }
  // strnlen is bounded by size, and the terminator is forced into the last byte: with size 8 and
  // eight non-NUL bytes, length becomes 7 and out[7] becomes NUL. Trailing blanks are then cut, so
  // "ABC  " gives "ABC".
  int length = static_cast<int>(strnlen(out, static_cast<size_t>(size)));
  if (length > size - 1) length = size - 1;
  out[length] = '\0';
  while (length > 0 && out[length - 1] == ' ') out[--length] = '\0';
  return out;
}

// Every failure returns 0, so 0 stands for no handle.
uint32_t DrawBLOBHandle() {
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  const std::string sql = "SELECT " + dialect.NextValue(kHandleSequence) + dialect.FromNoTable();
  if (PrepareOn(sql, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddBLOBToSQLBLOBTable: Error preparing sequence statement");
    return 0;
  }
  uint32_t handle = 0;
  if (DefineOn(1, &handle, 4, SQLT_UIN, nullptr, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddBLOBToSQLBLOBTable:Error during define of BLOBHandle");
    return 0;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection);
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "AddBLOBToSQLBLOBTable: Error executing sequence statement");
    return 0;
  }
  return handle;
}

// For a database named x the directory is x-blobs/; the trailing slash lets names be appended
// directly. The result is empty when no file store is used.
std::string BLOBFileDirectory() { return FileStoreUsed() ? RowdbDatabaseName(Main()) + "-blobs/" : std::string(); }

NewBLOBFile::~NewBLOBFile() {
  // A non-empty path means the file never became a BLOB's, so it is removed; InsertBLOBRowWithFile
  // and CreateNewBLOBFile's failure paths clear the path to prevent that.
  if (!path_.empty()) unlink(path_.c_str());
}

std::optional<NewBLOBFile> CreateNewBLOBFile(uint32_t handle, uint64_t length) {
  // nullopt sends the caller to store the bytes in the row, as InsertBLOBRow does; below
  // kBLOBFileThreshold bytes, or without a file store, no file is tried.
  if (length < kBLOBFileThreshold || !FileStoreUsed()) return std::nullopt;
  const std::string directory = BLOBFileDirectory();
  if (!MakeStoreDirectory(directory) || !MakeStoreDirectory(directory + kPendingDirectory)) {
    LogMessage(1, "AddBLOBToSQLBLOBTable:Unable to make the BLOB file directory %s", directory.c_str());
    return std::nullopt;
  }
  // Room is made before writing, counting the new file as if it were already cached.
  MakeRoomInPageCache(length);
  NewBLOBFile file;
  file.path_ = directory + kPendingDirectory + HandleName(handle);
  // O_EXCL refuses a file of the same name already in pending/, so an existing file is never
  // overwritten.
  file.fd_.Reset(open(file.path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.fd_.Valid()) {
    LogMessage(1, "AddBLOBToSQLBLOBTable:Unable to make the file %s", file.path_.c_str());
    file.path_.clear();
    return std::nullopt;
  }
  // Held until the file is a BLOB's: a start beside this server leaves it alone. One that
  // took the file in the moment before has removed it: this one is then refused.
  struct stat opened {}, named {};
  // After locking, the descriptor's inode and device are compared with the path's; if the file was
  // unlinked between open and lock, the path names another file or none. path_ is then cleared, so
  // the destructor does not unlink a name that may now be another file's.
  if (flock(file.fd_.Get(), LOCK_EX) != 0 || fstat(file.fd_.Get(), &opened) != 0 ||
      stat(file.path_.c_str(), &named) != 0 || opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
    LogMessage(0, "AddBLOBToSQLBLOBTable:The file %s was taken away as it was made", file.path_.c_str());
    file.path_.clear();
    return std::nullopt;
  }
  return file;
}

int InsertBLOBRowWithFile(const BLOBEntry& entry, const char* retentionCode, NewBLOBFile& file) {
  // Flushed, the file's bytes and its name are on the disk (the file systems the store
  // runs on make a new file's name durable with its first flush), so a committed row
  // never names a file a power cut took.
  if (fdatasync(file.fd_.Get()) != 0) {
    // On a failed flush path_ is still set, so the pending file is removed when the NewBLOBFile
    // goes.
    LogMessage(1, "AddBLOBToSQLBLOBTable:Unable to write the bytes of BLOB %08x to the disk", entry.handle);
    return -1;
  }
  const std::string name = HandleName(entry.handle);
  // A failed insert also leaves path_ set, so the pending file, which nothing names, is removed.
  if (InsertRowNamingFile(entry, retentionCode, name) != 0) return -1;
  // Stored: a file that stays in pending/ is still found there, and moved by the next
  // start.
  const std::string directory = BLOBFileDirectory();
  // A failed rename is logged but is not an error: the committed row names the file, and
  // OpenBLOBFile still finds it in pending/.
  const bool moved = rename(file.path_.c_str(), (directory + name).c_str()) == 0;
  if (!moved)
    LogMessage(1, "AddBLOBToSQLBLOBTable:The file of BLOB %08x stays in %s%s", entry.handle, directory.c_str(),
               kPendingDirectory);
  struct stat info {};
  CachedBLOBFiles& cached = CachedFiles();
  // The length is taken from the descriptor, so where the rename left the file does not matter; a
  // failed fstat counts 0 bytes.
  const uint64_t length = fstat(file.fd_.Get(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
  cached.files.push_back({moved ? directory + name : file.path_, length});
  cached.bytes += length;
  // The BLOB's now: kept, and its lock held, until the file goes.
  file.path_.clear();
  return 0;
}

std::vector<std::string> BLOBFilesLeftInMemory() {
  std::vector<std::string> paths;
  // The paths as recorded at storing; a file whose rename failed is listed under pending/.
  for (const CachedBLOBFiles::File& file : CachedFiles().files) paths.push_back(file.path);
  return paths;
}

int BLOBRowExists(uint32_t handle) {
  // 1 when the handle has a row, 0 when it has none, -1 (logged) on failure.
  static const char kSelect[] = "SELECT COUNT(*) FROM QQQ__BLOBS WHERE BLOBHandle = :BLOBhandle";
  uint32_t count = 0;
  if (PrepareOn(kSelect, kRowStoreMainConnection) != ROWDB_SUCCESS ||
      BindOn(1, &handle, 4, SQLT_UIN, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS ||
      DefineOn(1, &count, 4, SQLT_UIN, nullptr, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "BLOBRowExists:Unable to prepare the count of BLOB %08x", handle);
    return -1;
  }
  const int status = ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection);
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "BLOBRowExists:Unable to count BLOB %08x", handle);
    return -1;
  }
  return count > 0 ? 1 : 0;
}

int InsertBLOBRow(const BLOBEntry& entry, const char* retentionCode, uint64_t length, RowdbLobReader reader,
                  void* readerContext) {
  // A file is used when CreateNewBLOBFile gives one; otherwise the bytes go into the row. Each
  // reader call must return between 1 and the bytes asked for; 0, a negative or a larger count
  // fails the put, and the optional's destructor then removes the pending file.
  if (std::optional<NewBLOBFile> file = CreateNewBLOBFile(entry.handle, length)) {
    // One buffer of at most ROWDB_LOB_PIECE bytes, smaller for a short BLOB: a 10-byte BLOB reads
    // into 10 bytes.
    std::vector<uint8_t> piece(static_cast<size_t>(std::min<uint64_t>(length, ROWDB_LOB_PIECE)));
    for (uint64_t left = length; left > 0;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(left, piece.size()));
      const int64_t got = reader(readerContext, piece.data(), want);
      if (got <= 0 || static_cast<uint64_t>(got) > want || !WriteAllToFd(file->Fd(), piece.data(), static_cast<size_t>(got))) {
        LogMessage(1, "AddBLOBToSQLBLOBTable: Error in adding BLOB %08x: its bytes could not be %s", entry.handle,
                   got <= 0 || static_cast<uint64_t>(got) > want ? "read" : "written");
        return -1;
      }
      // Short reads are accepted: the loop asks again for whatever is left.
      left -= static_cast<uint64_t>(got);
    }
    return InsertBLOBRowWithFile(entry, retentionCode, *file);
  }
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  // Columns 0 to 7 are the record, 8 is the retention code (empty text is bound as NULL), and 9 is
  // the creation date as the dialect's SQL expression rather than a bound value.
  std::vector<RowdbColumnValue> columns = RecordColumns(entry, 10);
  const char* code = retentionCode ? retentionCode : "";
  columns[8].column = "RETENTION_RULE_CODE";
  columns[8].value = code;
  columns[8].size = static_cast<int32_t>(std::strlen(code));  // empty text is NULL
  columns[8].type = SQLT_CHR;
  columns[9].column = "CREATION_DATE";
  columns[9].expression = dialect.CurrentDate();
  // The bytes stream from reader into dbfile, and the row is committed with them on success.
  if (RowdbInsertWithLob(Main(), kBLOBTable, columns, "dbfile", length, reader, readerContext,
                         ROWDB_COMMIT_ON_SUCCESS) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "AddBLOBToSQLBLOBTable: Error in adding BLOB");
    return -1;
  }
  return 0;
}

int ReadBLOBRecord(uint32_t handle, BLOBEntry* entry) {
  // 0 only when the row is found; a missing BLOB is logged and, like a failure, gives -1.
  const int found = SelectBLOBRecord(handle, entry, nullptr);
  if (found == 0) LogMessage(0, "SQLRetrieveBLOBEntry: Error getting length of BLOB : no BLOB %08x", handle);
  return found == 1 ? 0 : -1;
}

int OpenBLOBRow(uint32_t handle, BLOBEntry* entry, BLOBBytes* bytes) {
  // bytes is reset before use. Bytes in the row are opened as a LOB whose length the row store
  // reports; bytes in a file are opened through a descriptor whose length fstat gives. entry is
  // written only on success.
  BLOBEntry record;
  std::string name;
  const int found = SelectBLOBRecord(handle, &record, &name);
  if (found == 0) LogMessage(0, "SQLRetrieveBLOBEntry: Error getting length of BLOB : no BLOB %08x", handle);
  if (found != 1) return -1;
  *bytes = BLOBBytes{};
  if (name.empty()) {
    if (RowdbLobOpen(Main(), kBLOBTable, "dbfile", "BLOBHandle", handle, &bytes->lob) != ROWDB_SUCCESS) {
      ReportOracleError(-1, "SQLRetrieveBLOBEntry: Error getting length of BLOB");
      return -1;
    }
    bytes->length = bytes->lob.length;
  } else {
    struct stat info {};
    // The row names a file of the store: never a path elsewhere.
    if (IsPlainFileName(name.c_str())) bytes->file = OpenBLOBFile(name, bytes->path);
    // A name that is not a plain file name leaves file invalid and fails here, as does anything
    // that is not a regular file.
    if (!bytes->file.Valid() || fstat(bytes->file.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
      LogMessage(1, "SQLRetrieveBLOBEntry: Unable to open the file %s of BLOB %08x", name.c_str(), handle);
      return -1;
    }
    bytes->length = static_cast<uint64_t>(info.st_size);
  }
  *entry = record;
  return 0;
}

int ReadWholeBLOBRow(uint32_t handle, BLOBEntry* entry, std::vector<uint8_t>* bytes) {
  // Passes SelectBLOBRecord's 0 or -1 on unchanged, and unlike OpenBLOBRow logs no missing BLOB;
  // gives 1 when the bytes were read whole from the row or the file.
  BLOBEntry record;
  std::string name;
  RowdbLob value;
  const int found = SelectBLOBRecord(handle, &record, &name, &value);
  if (found != 1) return found;
  if (name.empty()) {
    *bytes = std::move(value.bytes);
  } else {
    std::string path;
    // The row names a file of the store: never a path elsewhere.
    UniqueFd file = IsPlainFileName(name.c_str()) ? OpenBLOBFile(name, path) : UniqueFd();
    bytes->clear();
    if (!file.Valid() || !ReadAllFromFd(file.Get(), *bytes)) {
      LogMessage(1, "SQLRetrieveBLOBEntry: Unable to read the file %s of BLOB %08x", name.c_str(), handle);
      return -1;
    }
  }
  *entry = record;
  return 1;
}

int64_t ReadBLOBBytes(BLOBBytes& bytes, uint64_t offset, uint8_t* buffer, size_t size) {
  // Reads at most what lies past offset: with length 100, offset 90 and size 50, only 10 bytes are
  // asked for. At or past the end, or for size 0, it returns 0.
  if (offset >= bytes.length || size == 0) return 0;
  size = static_cast<size_t>(std::min<uint64_t>(size, bytes.length - offset));
  if (bytes.InFile()) {
    size_t got = 0;
    while (got < size) {
      // pread takes the offset itself, so no shared file position moves; EINTR retries, and any
      // short total is an error.
      const ssize_t n = pread(bytes.file.Get(), buffer + got, size - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got < size) {
      LogMessage(1, "SQLRetrieveBLOBEntry: Error reading BLOB file %s", bytes.path.c_str());
      return -1;
    }
    return static_cast<int64_t>(got);
  }
  uint32_t amount = 0;
  // The row store counts LOB offsets from 1, hence offset + 1; size is cut to 32 bits.
  const int status = RowdbLobRead(Main(), &bytes.lob, &amount, static_cast<uint32_t>(offset + 1), buffer,
                                  static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX)));
  // ROWDB_NEED_DATA counts as a partial read, and amount, which may be less than size, is
  // returned; no bytes at all is an error.
  if ((status != ROWDB_SUCCESS && status != ROWDB_NEED_DATA) || amount == 0) {
    ReportOracleError(status, "SQLRetrieveBLOBEntry: Error reading BLOB");
    return -1;
  }
  return amount;
}

namespace {

// Hands a copy the stored bytes of a BLOB, piece by piece.
struct BLOBPieceReader {
  // A RowdbLobReader over an opened BLOB: each call asks ReadBLOBBytes for at most ROWDB_LOB_PIECE
  // bytes, offset advances by what it gave, and 0 at the end or -1 on failure passes through.
  BLOBBytes* bytes = nullptr;
  uint64_t offset = 0;

  static int64_t Read(void* context, uint8_t* buffer, size_t size) {
    auto* reader = static_cast<BLOBPieceReader*>(context);
    const int64_t got = ReadBLOBBytes(*reader->bytes, reader->offset, buffer, std::min<size_t>(size, ROWDB_LOB_PIECE));
    if (got > 0) reader->offset += static_cast<uint64_t>(got);
    return got;
  }
};

// A BLOB's file moved into pending/ before its row is deleted, removed once the deletion
// is committed, or moved back when it is not (see the header): a kill in between leaves
// it only where the next start looks.
struct LeavingBLOBFile {
  // path is where the file was found and pending is where it goes; lock keeps the file open and
  // exclusively locked, so a RecoverBLOBFiles elsewhere skips it while the row's deletion is
  // undecided.
  std::string path, pending;
  UniqueFd lock;

  // Moves the file the row names (nothing for bytes in the row); false (logged) when it
  // cannot be moved.
  bool Leave(uint32_t handle, const std::string& name) {
    // Bytes in the row, a name that is not a plain file name, or a file found nowhere leave
    // nothing to move, so the result is true and the row may go. A file already in pending/ is
    // only locked.
    if (name.empty() || !IsPlainFileName(name.c_str())) return true;
    const std::string directory = BLOBFileDirectory();
    pending = directory + kPendingDirectory + name;
    lock = OpenBLOBFile(name, path);
    if (!lock.Valid()) return true;
    // Blocks until any other holder, such as a put still writing, lets go; the result is not
    // checked.
    flock(lock.Get(), LOCK_EX);
    if (path == pending) return true;
    if (rename(path.c_str(), pending.c_str()) != 0) {
      LogMessage(1, "DeleteBLOBRow:Unable to move the file of BLOB %08x", handle);
      lock.Reset();
      return false;
    }
    // The move is made durable before the row's deletion is committed.
    SyncDirectory(directory + kPendingDirectory);
    return true;
  }
  // After the row's deletion was committed (deleted) or undone.
  void Finish(bool deleted) {
    // Does nothing when Leave opened no file. After a deletion the file goes; otherwise it moves
    // back if Leave had moved it.
    if (!lock.Valid()) return;
    if (deleted)
      unlink(pending.c_str());
    else if (path != pending)
      rename(pending.c_str(), path.c_str());
    lock.Reset();
  }
};

// The stored length of a BLOB row: its bytes in the row, or its file's size.
uint64_t StoredLength(int64_t rowLength, const std::string& name) {
  // A negative or NULL row length gives 0, as does a file that cannot be opened or measured.
  if (name.empty()) return rowLength > 0 ? static_cast<uint64_t>(rowLength) : 0;
  std::string path;
  UniqueFd fd = IsPlainFileName(name.c_str()) ? OpenBLOBFile(name, path) : UniqueFd();
  struct stat info {};
  return fd.Valid() && fstat(fd.Get(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

// The retention columns of a BLOB row as a copy carries them: dates as the database's
// text, empty texts and NULL numbers marked NULL.
struct BLOBRetentionColumns {
  // Buffers for the text columns, dates as the database prints them; the indicators follow the
  // column order: rule code, creation date, key date, do-not-delete.
  char ruleCode[128] = {};
  char creationDate[64] = {};
  char keyDate[64] = {};
  int32_t doNotDelete = 0;
  int16_t indicators[4] = {};
};

int ReadRetentionColumns(uint32_t handle, BLOBRetentionColumns* columns) {
  // With no row, execution returns something other than ROWDB_SUCCESS, so a missing row is logged
  // and gives -1 like a failure.
  static const char kSelect[] =
      "SELECT RETENTION_RULE_CODE, CREATION_DATE, RETENTION_KEY_DATE, DO_NOT_DELETE FROM QQQ__BLOBS WHERE "
      "BLOBHandle = :BLOBhandle";
  int status = PrepareOn(kSelect, kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS) status = BindOn(1, &handle, 4, SQLT_UIN, nullptr, kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS)
    status = DefineOn(1, columns->ruleCode, sizeof columns->ruleCode, SQLT_STR, &columns->indicators[0], nullptr,
                      kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS)
    status = DefineOn(2, columns->creationDate, sizeof columns->creationDate, SQLT_STR, &columns->indicators[1],
                      nullptr, kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS)
    status = DefineOn(3, columns->keyDate, sizeof columns->keyDate, SQLT_STR, &columns->indicators[2], nullptr,
                      kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS)
    status = DefineOn(4, &columns->doNotDelete, 4, SQLT_INT, &columns->indicators[3], nullptr, kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kRowStoreMainConnection);
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "CopyBLOBRow:Error reading the retention columns of BLOB %08x", handle);
    return -1;
  }
  return 0;
}

}  // namespace

namespace {

// A single process-wide hook, null when none is set, set and read without locking.
BLOBsDeletedHook blobsDeletedHook = nullptr;

}  // namespace

void SetBLOBsDeletedHook(BLOBsDeletedHook hook) { blobsDeletedHook = hook; }
BLOBsDeletedHook GetBLOBsDeletedHook() { return blobsDeletedHook; }

void AnnounceBLOBsDeleted(const std::vector<uint32_t>& handles) {
  // Empty lists are not announced.
  if (blobsDeletedHook && !handles.empty()) blobsDeletedHook(handles);
}

int DeleteBLOBRow(uint32_t handle) {
  // Order: find the row, move its file into pending/, delete and commit the row, then remove the
  // file or move it back, and announce the handle only after a committed delete. A file that
  // cannot be moved stops the deletion before the row is touched.
  BLOBEntry entry;
  std::string name;
  const int found = SelectBLOBRecord(handle, &entry, &name);
  if (found == 0) LogMessage(0, "DeleteBLOBRow:There is no BLOB %08x to delete", handle);
  if (found != 1) return -1;
  LeavingBLOBFile file;
  if (!file.Leave(handle, name)) return -1;
  const bool deleted = PrepareOn("DELETE FROM QQQ__BLOBS WHERE BLOBHandle = :h", kRowStoreMainConnection) == ROWDB_SUCCESS &&
                       BindOn(1, &handle, 4, SQLT_UIN, nullptr, kRowStoreMainConnection) == ROWDB_SUCCESS &&
                       ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection) == ROWDB_SUCCESS;
  if (!deleted) ReportOracleError(-1, "DeleteBLOBRow:Error deleting BLOB %08x", handle);
  file.Finish(deleted);
  if (deleted) AnnounceBLOBsDeleted({handle});
  return deleted ? 0 : -1;
}

int ListBLOBRows(int connection, uint32_t first, uint32_t last, std::vector<BLOBRowInfo>* rows,
                 const char* operation) {
  // Rows with handles from first to last, both included, in ascending order; rows is emptied first
  // and again on any failure.
  rows->clear();
  const std::string sql =
      "SELECT BLOBHandle, compression, location, BLOBType, validationLevel, validationKey, encryptionLevel, "
      "encryptionKey, " +
      RowStoreDialect(connection).LobLength("dbfile") + ", " + kBytesFileColumn +
      " FROM QQQ__BLOBS WHERE BLOBHandle >= :first AND BLOBHandle <= :last ORDER BY BLOBHandle";
  BLOBRowInfo row;
  uint32_t* words[8] = {&row.entry.handle,          &row.entry.compression,   &row.entry.location,
                        &row.entry.blobType,        &row.entry.validationLevel, &row.entry.validationKey,
                        &row.entry.encryptionLevel, &row.entry.encryptionKey};
  int64_t rowLength = 0;
  char name[kBytesFileWidth + 1] = {};
  int16_t indicators[2] = {};
  int status = PrepareOn(sql, connection);
  if (status == ROWDB_SUCCESS) status = BindOn(1, &first, 4, SQLT_UIN, nullptr, connection);
  if (status == ROWDB_SUCCESS) status = BindOn(2, &last, 4, SQLT_UIN, nullptr, connection);
  for (int w = 0; w < 8 && status == ROWDB_SUCCESS; ++w)
    status = DefineOn(w + 1, words[w], 4, SQLT_UIN, nullptr, nullptr, connection);
  if (status == ROWDB_SUCCESS) status = DefineOn(9, &rowLength, 8, SQLT_INT, &indicators[0], nullptr, connection);
  if (status == ROWDB_SUCCESS) status = DefineOn(10, name, sizeof name, SQLT_STR, &indicators[1], nullptr, connection);
  if (status != ROWDB_SUCCESS) {
    ReportOracleErrorOn(status, (std::string(operation) + ":Prepare failed for the BLOB list").c_str(), connection);
    return -1;
  }
  status = ExecuteOn(0, ROWDB_DEFAULT, connection);
  while (status == ROWDB_SUCCESS) {
    // Everything is reset before each fetch, so a NULL column does not keep the previous row's
    // value.
    row = BLOBRowInfo{};
    rowLength = 0;
    std::memset(name, 0, sizeof name);
    indicators[0] = indicators[1] = 0;
    status = FetchOn(connection);
    if (status != ROWDB_SUCCESS) break;
    if (indicators[0] == ROWDB_NULL_INDICATOR) rowLength = 0;
    // Only the archive keeps files: a hive target holds every BLOB's bytes in its row.
    const bool inFile = connection == kRowStoreMainConnection && indicators[1] != ROWDB_NULL_INDICATOR;
    // Off the main connection the name is ignored, and the length is the row's own.
    row.length = StoredLength(rowLength, inFile ? std::string(name) : std::string());
    rows->push_back(row);
  }
  if (status != ROWDB_NO_DATA) {
    ReportOracleErrorOn(status, (std::string(operation) + ":Error reading the BLOB list").c_str(), connection);
    rows->clear();
    return -1;
  }
  return 0;
}

int CopyBLOBRow(uint32_t handle, int toConnection, uint64_t* length) {
  // Copies the row to toConnection with its retention columns, keeping NULLs NULL through their
  // indicators, and streams its bytes, from the source row or file, into the copy's dbfile.
  // ROWDB_DEFAULT leaves the commit to the caller, and length is set only on success.
  BLOBRetentionColumns retention;
  if (ReadRetentionColumns(handle, &retention) != 0) return -1;
  BLOBEntry entry;
  BLOBBytes bytes;
  if (OpenBLOBRow(handle, &entry, &bytes) != 0) return -1;
  // Columns 8 to 10 are the retention texts and 11 is DO_NOT_DELETE.
  std::vector<RowdbColumnValue> columns = RecordColumns(entry, 12);
  const char* texts[3] = {retention.ruleCode, retention.creationDate, retention.keyDate};
  const char* textNames[3] = {"RETENTION_RULE_CODE", "CREATION_DATE", "RETENTION_KEY_DATE"};
  for (int t = 0; t < 3; ++t)
    columns[8 + t] = RowdbColumnValue{textNames[t], texts[t], static_cast<int32_t>(std::strlen(texts[t])), SQLT_CHR,
                                      &retention.indicators[t], ""};
  columns[11] = RowdbColumnValue{"DO_NOT_DELETE", &retention.doNotDelete, 4, SQLT_INT, &retention.indicators[3], ""};
  BLOBPieceReader reader{&bytes, 0};
  if (RowdbInsertWithLob(GetRowStoreConnection(toConnection).handle.get(), kBLOBTable, columns, "dbfile", bytes.length,
                         BLOBPieceReader::Read, &reader, ROWDB_DEFAULT) != ROWDB_SUCCESS) {
    // The failure is the copy's side, unless the reader gave up on the source.
    ReportOracleErrorOn(-1, "CopyBLOBRow:Error copying a BLOB", toConnection);
    LogMessage(0, "CopyBLOBRow:BLOB %08x was not copied", handle);
    return -1;
  }
  *length = bytes.length;
  return 0;
}

int DeleteBLOBRows(const std::string& handleQuery, uint32_t mode, const char* prepareMessage,
                   const char* executeMessage) {
  // The files of the BLOBs leave first, as DeleteBLOBRow's do; every handle is kept, to
  // be announced once the rows are gone.
  std::vector<std::pair<uint32_t, std::string>> named;
  std::vector<uint32_t> handles;
  {
    // handleQuery is SQL text placed inside IN (...) here and again in the DELETE below, so it is
    // run twice.
    const std::string sql = std::string("SELECT BLOBHandle, ") + kBytesFileColumn + " FROM " + kBLOBTable +
                            " WHERE BLOBHandle IN (" + handleQuery + ")";
    uint32_t handle = 0;
    char name[kBytesFileWidth + 1] = {};
    int16_t nameIndicator = 0;
    int status = PrepareOn(sql, kRowStoreMainConnection);
    if (status == ROWDB_SUCCESS) status = DefineOn(1, &handle, 4, SQLT_UIN, nullptr, nullptr, kRowStoreMainConnection);
    if (status == ROWDB_SUCCESS)
      status = DefineOn(2, name, sizeof name, SQLT_STR, &nameIndicator, nullptr, kRowStoreMainConnection);
    if (status == ROWDB_SUCCESS) status = ExecuteOn(0, ROWDB_DEFAULT, kRowStoreMainConnection);
    while (status == ROWDB_SUCCESS) {
      std::memset(name, 0, sizeof name);
      nameIndicator = 0;
      status = FetchOn(kRowStoreMainConnection);
      if (status != ROWDB_SUCCESS) break;
      handles.push_back(handle);
      // Every row's handle is kept for the announcement; only rows naming a non-empty file get a
      // LeavingBLOBFile.
      if (nameIndicator != ROWDB_NULL_INDICATOR && name[0] != '\0') named.emplace_back(handle, name);
    }
    // When the list cannot be read it is logged with prepareMessage, and nothing has been moved
    // yet.
    if (status != ROWDB_NO_DATA) {
      ReportOracleError(status, "%s", prepareMessage);
      return -1;
    }
  }
  std::vector<LeavingBLOBFile> leaving(named.size());
  bool moved = true;
  // The first file that cannot be moved stops the moves and the deletion; Finish below then treats
  // the files already moved as not deleted.
  for (size_t i = 0; i < named.size() && moved; ++i) moved = leaving[i].Leave(named[i].first, named[i].second);
  const bool deleted =
      moved && RunRowStoreStatement(std::string("DELETE FROM ") + kBLOBTable + " WHERE BLOBHandle IN (" + handleQuery +
                                      ")",
                                  kRowStoreMainConnection, mode, prepareMessage, executeMessage) == 0;
  // Uncommitted deletes may still be undone: their files stay in pending/ until then.
  const bool committed = deleted && (mode & ROWDB_COMMIT_ON_SUCCESS) != 0;
  // Finish runs on every entry; entries whose Leave did not run or opened nothing do nothing.
  for (LeavingBLOBFile& file : leaving) file.Finish(committed);
  // What was made of them goes even while the deletion may still be undone: pages are
  // made again when asked for, a deleted BLOB's never.
  if (deleted) AnnounceBLOBsDeleted(handles);
  return deleted ? 0 : -1;
}

long long SumBLOBLengths(const std::string& handleQuery, const char* operation) {
  // Sums StoredLength over the rows the query selects, the row's bytes or its file's size, with
  // unreadable files counting 0; -1 (logged) on failure.
  const std::string sql = "SELECT " + RowStoreDialect(kRowStoreMainConnection).LobLength("dbfile") + ", " +
                          kBytesFileColumn + " FROM " + kBLOBTable + " WHERE BLOBHandle IN (" + handleQuery + ")";
  int64_t rowLength = 0;
  char name[kBytesFileWidth + 1] = {};
  int16_t indicators[2] = {};
  int status = PrepareOn(sql, kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS)
    status = DefineOn(1, &rowLength, 8, SQLT_INT, &indicators[0], nullptr, kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS)
    status = DefineOn(2, name, sizeof name, SQLT_STR, &indicators[1], nullptr, kRowStoreMainConnection);
  if (status == ROWDB_SUCCESS) status = ExecuteOn(0, ROWDB_DEFAULT, kRowStoreMainConnection);
  long long total = 0;
  while (status == ROWDB_SUCCESS) {
    rowLength = 0;
    std::memset(name, 0, sizeof name);
    indicators[0] = indicators[1] = 0;
    status = FetchOn(kRowStoreMainConnection);
    if (status != ROWDB_SUCCESS) break;
    total += static_cast<long long>(StoredLength(indicators[0] == ROWDB_NULL_INDICATOR ? 0 : rowLength,
                                                 indicators[1] == ROWDB_NULL_INDICATOR ? std::string() : name));
  }
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "%s:Error executing get total blob size statement", operation);
    return -1;
  }
  return total;
}

int EnsureBLOBContainerTableExists() {
  // Each QQQ__BC row holds a container handle (PB), a child handle (CB) and the child's position
  // (POS). Returns 1 when the table and index exist and -1 on failure, never 0.
  const std::string number = RowStoreDialect(kRowStoreMainConnection).NumberType();
  const std::string ddl = "CREATE TABLE QQQ__BC(PB " + number + ", CB " + number + ", POS " + number + ")";
  if (ExecuteOracleCMD(MakeCreateIfMissingSQL(ddl).c_str(), kRowStoreMainConnection) != 0) return -1;
  // Containers are looked up by their handle.
  return EnsureRowStoreIndex(kRowStoreMainConnection, RowStoreIndexName("QQQ__BC", "PB"), "QQQ__BC", "PB", false,
                           "EnsureBLOBContainerTableExists", nullptr) < 0
             ? -1
             : 1;
}

long long GetMaxExpandedBLOB() {
  // COALESCE gives 0 when the table is empty.
  return CountRowStoreStatement("SELECT COALESCE(max(PB), 0) FROM QQQ__BC", kRowStoreMainConnection,
                              "GetMaxExpandedBLOB:Prepare failed", "GetMaxExpandedBLOB:Error during define of BLOBHandle",
                              "GetMaxExpandedBLOB: Error executing select statement");
}

int ListBLOBContainersToExpand(int maximum, uint32_t start, std::vector<uint32_t>* handles) {
  handles->clear();
  // maximum is clamped to 0..1000. The negative results -1 to -4 tell which step failed, and
  // handles is empty on any failure.
  const int limit = std::clamp(maximum, 0, kMaxContainersPerRun);
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  // The order first and the limit after it, so each run takes the lowest handles above
  // the start and a later run continues exactly where this one stopped.
  const std::string sql = dialect.LimitRows(
      "SELECT BLOBHandle FROM QQQ__BLOBS WHERE blobtype >= 2000000000 AND BLOBHandle > :start ORDER BY BLOBHandle",
      limit);
  if (PrepareOn(sql, kRowStoreMainConnection) != ROWDB_SUCCESS ||
      BindOn(1, &start, 4, SQLT_UIN, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "ExpandBLOBContainersOracle:Prepare failed");
    return -1;
  }
  uint32_t handle = 0;
  if (DefineOn(1, &handle, 4, SQLT_UIN, nullptr, nullptr, kRowStoreMainConnection) != ROWDB_SUCCESS) {
    ReportOracleError(-1, "ExpandBLOBContainersOracle:Error during define of BLOBHandle");
    return -2;
  }
  int status = ExecuteOn(0, ROWDB_DEFAULT, kRowStoreMainConnection);
  if (status != ROWDB_SUCCESS) {
    ReportOracleError(status, "ExpandBLOBContainersOracle: Error executing select statement");
    return -3;
  }
  while ((status = FetchOn(kRowStoreMainConnection)) == ROWDB_SUCCESS) handles->push_back(handle);
  if (status != ROWDB_NO_DATA) {
    ReportOracleError(status, "ExpandBLOBContainersOracle:Error during execution of search");
    handles->clear();
    return -4;
  }
  return 0;
}

int InsertBLOBContainerRows(uint32_t container, const std::vector<uint32_t>& children) {
  // A container without children gets one row with child and position 0, so it still appears in
  // QQQ__BC; children get positions 1, 2, ... in the given order.
  std::vector<std::string> rows;
  if (children.empty()) {
    rows.push_back(std::to_string(container) + ", 0, 0");
  } else {
    for (size_t i = 0; i < children.size(); ++i)
      rows.push_back(std::to_string(container) + ", " + std::to_string(children[i]) + ", " + std::to_string(i + 1));
  }
  const RowdbDialect& dialect = RowStoreDialect(kRowStoreMainConnection);
  // Rows go in kContainerRowsPerStatement at a time, and only the last statement commits: 1200
  // children run as statements of 500, 500 and 200, and the third commits all of them.
  for (size_t first = 0; first < rows.size(); first += kContainerRowsPerStatement) {
    const size_t end = std::min(rows.size(), first + kContainerRowsPerStatement);
    const std::vector<std::string> part(rows.begin() + static_cast<long>(first), rows.begin() + static_cast<long>(end));
    const uint32_t mode = end == rows.size() ? ROWDB_COMMIT_ON_SUCCESS : ROWDB_DEFAULT;
    if (RunRowStoreStatement(dialect.InsertRows("QQQ__BC", part), kRowStoreMainConnection, mode,
                     "ExpandBLOBContainerOracle:Prepare failed", "ExpandBLOBContainerOracle:Error executing statement") !=
        0) {
      // Nothing of this call has been committed yet, so the rollback undoes every part already
      // inserted; failure returns 0 and success returns 1.
      RollbackOn(kRowStoreMainConnection);
      return 0;
    }
  }
  return 1;
}

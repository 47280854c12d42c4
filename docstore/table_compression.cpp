#include "docstore/table_compression.h"

#include <unistd.h>

#include <string>
#include <vector>

#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/table_data_file.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"

namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// Removes a file whose rows are in the row store, durably, then its record. 0 or -10.
int RemoveMovedFile(const RowStoreHooks& store, const DocumentDefinition& definition, const std::string& path) {
  if (unlink(path.c_str()) != 0) {
    LogMessage(1, "Couldnt remove %s once its rows were stored", path.c_str());
    return -10;
  }
  SyncDirectory(DirectoryOf(path));
  // A record left behind names a file that is gone: the next run drops it.
  if (store.forgetMovedDataFile(definition.name) != 0)
    LogMessage(0, "CompressTables:The record of the moved file %s stays until the next run", path.c_str());
  return 0;
}

// The full-text index of a document that has one, following its rows out of their file
// (fulltext/movedrows.h): each row stored is noted with its position in the file under
// its new identifier, the noted rows are kept before the commit, and after it the index
// follows them; undone, they are forgotten. The index stays locked until the move is
// over.
class FullTextMove {
 public:
  explicit FullTextMove(const DocumentDefinition& definition) : definition_(definition) {
    const FullTextRowHooks& hooks = GetFullTextRowHooks();
    follows_ = hooks.tableHasFTSField && hooks.tableHasFTSField(definition) && hooks.beginDataFileMove &&
               hooks.noteMovedRow && hooks.keepDataFileMove && hooks.endDataFileMove && hooks.settleDataFileMove;
  }
  ~FullTextMove() {
    if (begun_) GetFullTextRowHooks().endDataFileMove(definition_, false);
  }
  FullTextMove(const FullTextMove&) = delete;
  FullTextMove& operator=(const FullTextMove&) = delete;

  // What a killed run left of a move of this document: queued when its rows were
  // committed, else forgotten. False (logged) when it could not be settled.
  bool Settle(bool committed) {
    return !follows_ || GetFullTextRowHooks().settleDataFileMove(definition_, committed) == 0;
  }
  // False (logged) when the index cannot be readied.
  bool Begin(const TableDataFile& file) {
    if (!follows_) return true;
    begun_ = GetFullTextRowHooks().beginDataFileMove(definition_, TableDataRowPositions(file)) == 0;
    return begun_;
  }
  // Stores a live row of the file: 0, or -1 (logged).
  int Store(PendingRows& pending, uint8_t* row) {
    if (!follows_) return pending.Add(row);
    // A row read from its file carries its offset there as its identifier.
    const uint32_t offset = GetRowId(definition_, row);
    uint32_t rowId = 0;
    if (StoreDocumentRow(&definition_, row, &rowId) != 0) return -1;
    GetFullTextRowHooks().noteMovedRow(definition_, offset, row, rowId);
    return 0;
  }
  // Before the commit: false (logged) when the noted rows cannot be kept.
  bool Keep() { return !follows_ || GetFullTextRowHooks().keepDataFileMove(definition_) == 0; }
  // After the commit: false (logged) when the move is left to settle (the next run does).
  bool Committed() {
    if (!begun_) return true;
    begun_ = false;
    return GetFullTextRowHooks().endDataFileMove(definition_, true) == 0;
  }

 private:
  const DocumentDefinition& definition_;
  bool follows_ = false;
  bool begun_ = false;
};

int CompressDocument(const RowStoreHooks& store, const DocumentDefinition& definition) {
  LogMessage(0, "Looking to compress table %s", definition.name);
  TableDataFile file;
  const int opened = OpenTableDataFile(&definition, nullptr, TableDataMode::Read, file);
  if (opened != 0 && opened != kTableDataFileMissing) return -2;
  const MovedFileRecord record = FindMovedFileRecord(definition, opened == 0 ? &file : nullptr);
  if (record == MovedFileRecord::Unreadable) return -2;
  // The record names this very file only once its rows were committed.
  FullTextMove index(definition);
  if (!index.Settle(record == MovedFileRecord::ThisFile)) return -11;
  if (opened == kTableDataFileMissing) {
    if (record != MovedFileRecord::None) store.forgetMovedDataFile(definition.name);
    return 0;
  }
  if (record == MovedFileRecord::ThisFile) {
    LogMessage(0, "CompressTables:The rows of %s were stored before; removing the file", file.path.c_str());
    file.fd.Reset();
    return RemoveMovedFile(store, definition, file.path);
  }
  if (record == MovedFileRecord::OtherFile && store.forgetMovedDataFile(definition.name) != 0) return -2;
  const std::string stamp = TableDataFileStamp(file);

  if (!index.Begin(file)) return -11;
  if (BeginRowBatch() != 0) return -8;
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize));
  PendingRows pending(definition);
  for (int n = 0;; ++n) {
    if (n % 1000 == 0 && n > 0) LogMessage(0, "CompressTables:Looking at row %d", n);
    const int got = GetBufferedNextRowFromFile(file, row.data());
    if (got == -1) break;
    if (got < 0) {
      EndRowBatch(false);
      LogMessage(0, "Could not compress document %s as error during reading", definition.name);
      return got - 3;
    }
    if (got == 0) continue;
    if (index.Store(pending, row.data()) != 0) {
      EndRowBatch(false);
      LogMessage(0, "Could not compress document %s as error during writing", definition.name);
      return -8;
    }
  }
  if (pending.Flush() != 0 || stamp.empty() || store.recordMovedDataFile(definition.name, stamp) != 0) {
    EndRowBatch(false);
    LogMessage(0, "Could not compress document %s as error during writing", definition.name);
    return -8;
  }
  if (!index.Keep()) {
    EndRowBatch(false);
    return -11;
  }
  if (EndRowBatch(true) != 0) {
    LogMessage(0, "Could not compress document %s as error during writing", definition.name);
    return -8;
  }
  // The file stays until the index has followed the rows: its record tells the next run
  // that the rows were committed.
  if (!index.Committed()) return -11;
  file.fd.Reset();
  return RemoveMovedFile(store, definition, file.path);
}

}  // namespace

int CompressTables() {
  const RowStoreHooks& store = GetRowStoreHooks();
  if (store.findMovedDataFile == nullptr || store.recordMovedDataFile == nullptr ||
      store.forgetMovedDataFile == nullptr) {
    LogMessage(0, "CompressTables:No row store to move the rows into");
    return -2;
  }
  for (int position = 0; position < GetNumDocuments(); ++position) {
    const DocumentDefinition* definition = GetDocumentByIndex(position);
    // A document without fields has neither rows nor a table.
    if (definition->fields.empty()) continue;
    const int result = CompressDocument(store, *definition);
    if (result != 0) return result;
  }
  return 0;
}

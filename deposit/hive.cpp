#include "deposit/hive.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "blobs/blobsetfiles.h"
#include "blobs/blobwhereabouts.h"
#include "deposit/hivemoverecord.h"
#include "docstore/builtin_tables.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/field_index.h"
#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "docstore/search_match.h"
#include "docstore/searches.h"
#include "docstore/table_compression.h"
#include "docstore/table_data_file.h"
#include "docstore/table_data_search.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "rowstore/hivetransfer.h"
#include "users/archivesetup.h"

namespace {

struct Hive {
  BLOBTree tree;
  HiveSearchList searches;
  int64_t blobCount = 0;
  int64_t hivedCount = 0;
  int64_t sizeKB = 0;
};

std::unique_ptr<Hive>& TheHive() {
  static std::unique_ptr<Hive> hive;
  return hive;
}

int32_t Clamped(int64_t value) { return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value); }

// The hive reads rows of its own, so the registered search is released at once: nothing
// can use it after the hive let it go.
void Release(SearchResults* search) {
  if (search != nullptr && IsSearchRegistered(search)) DeleteSearch(search);
}

// Where the BLOB field lies in the document's rows; -1 when it has no BLOB field.
int BLOBOffset(const DocumentDefinition& definition) {
  return TableHasBLOBField(&definition) ? GetFieldOffset(&definition, "BLOB", 0) : -1;
}

// The note of the hive's directory (hivemoverecord.h) goes when the hive ends, however it
// ends: only a killed hive leaves it, for the next start.
struct HiveDirectoryNoted {
  HiveDirectoryNoted() = default;
  ~HiveDirectoryNoted() { RemoveHiveDirectoryNote(); }
  HiveDirectoryNoted(const HiveDirectoryNoted&) = delete;
  HiveDirectoryNoted& operator=(const HiveDirectoryNoted&) = delete;
};

// Index files are left alone while a walk changes a data file row by row.
struct IndexBuildingSuspended {
  IndexBuildingSuspended() { SuspendIndexBuilding(); }
  ~IndexBuildingSuspended() { ResumeIndexBuilding(); }
  IndexBuildingSuspended(const IndexBuildingSuspended&) = delete;
  IndexBuildingSuspended& operator=(const IndexBuildingSuspended&) = delete;
};

std::string HiveDataFilePath(const std::string& directory, const DocumentDefinition& document) {
  return JoinPath(directory, std::string(document.name) + ".dat");
}

// The document as its data file in the hive directory knows it; false when the path
// does not fit the definition's record.
bool HiveDefinition(const std::string& directory, const DocumentDefinition& document, DocumentDefinition& hived) {
  const std::string path = HiveDataFilePath(directory, document);
  if (path.size() >= sizeof hived.dataFile) {
    LogMessage(0, "The hive data file %s has too long a name", path.c_str());
    return false;
  }
  hived = document;
  std::memset(hived.dataFile, 0, sizeof hived.dataFile);
  std::memcpy(hived.dataFile, path.data(), path.size());
  return true;
}

// A document's data file in the hive directory, open for adding rows. A row is added
// marked; the marks go once the rows' sources are deleted (or marked) in the archive.
// Rows found on opening were left by an earlier hive into the directory: marked ones by
// a hive that stopped before its sources went, live ones by a copy that kept them (or a
// hive that finished). A row to be added that equals one of them takes it in place of a
// new copy, each once, so the rows that a stopped hive or a kept copy left are taken up
// rather than stored twice.
class HiveDataFile {
 public:
  int Open(const std::string& directory, const DocumentDefinition& document) {
    if (!HiveDefinition(directory, document, definition_)) return -1;
    int opened = OpenTableDataFile(&definition_, nullptr, TableDataMode::Append, file_);
    if (opened == kTableDataFileMissing) {
      if (CreateTableDataFile(&definition_) != 0) return -1;
      opened = OpenTableDataFile(&definition_, nullptr, TableDataMode::Append, file_);
    }
    if (opened != 0) {
      LogMessage(0, "Unable to open hive data file %s", definition_.dataFile);
      return -1;
    }
    return ReadHeldRows();
  }

  int Add(const uint8_t* row) {
    auto left = held_.find(Key(row));
    if (left != held_.end()) {
      held_.erase(left);
      return 0;
    }
    return AppendRowToFile(file_, row, nullptr, kRowStatusMarked);
  }

  // The rows added are on disk before any source row goes.
  int Sync() {
    if (fsync(file_.fd.Get()) == 0) return 0;
    LogMessage(1, "Unable to write hive data file %s", definition_.dataFile);
    return -1;
  }

 private:
  std::string Key(const uint8_t* row) const {
    return std::string(reinterpret_cast<const char*>(row), static_cast<size_t>(definition_.rowSize - 4));
  }

  int ReadHeldRows() {
    const size_t rowSize = static_cast<size_t>(file_.rowSize);
    std::vector<uint8_t> records(rowSize * 256), row(rowSize);
    for (uint64_t at = static_cast<uint64_t>(file_.headerSize); at + rowSize <= file_.size;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(records.size(), (file_.size - at) / rowSize * rowSize));
      if (ReadFromFdAt(file_.fd.Get(), records.data(), want, at) != static_cast<ssize_t>(want)) {
        LogMessage(1, "Unable to read hive data file %s", definition_.dataFile);
        return -1;
      }
      for (size_t offset = 0; offset < want; offset += rowSize, at += rowSize) {
        const uint32_t status = DecodeRowRecord(std::span<const uint8_t>(records.data() + offset, rowSize),
                                                static_cast<uint32_t>(at), row);
        if (status == kRowStatusMarked || status == 0) held_.insert(Key(row.data()));
      }
    }
    return 0;
  }

  DocumentDefinition definition_;
  TableDataFile file_;
  std::multiset<std::string> held_;
};

// The data-file rows of a search's document that meet its conditions, each with its
// position as its identifier; nullptr (logged) when there are no conditions or the file
// cannot be read. The condition an index file answers best fills the set, through the
// index where one answers and by reading the file where not; then every condition
// filters it, the first again, so a row an index holds under a value it no longer has
// is not taken.
SearchResultsPtr ReadSearchFromDataFile(const SearchResults& search) {
  if (!search.conditions) {
    LogMessage(0, "A search of %s without conditions cannot be read from its data file", search.document.name);
    return nullptr;
  }
  const DocumentDefinition* definition = SearchDocument(&search, "AddSearchToHiveList");
  if (definition == nullptr) return nullptr;
  SearchResultsPtr set = CreateSearchResults(*definition, kSearchGrowthRows);
  if (!set) return nullptr;
  std::vector<SearchCondition> conditions = *search.conditions;
  OptimiseSearch(*definition, conditions);
  const int filled = conditions.empty() ? FillSearchRowsFromTableData(set.get(), nullptr, 0)
                                        : FilterSearchRows(set.get(), conditions.front());
  if (filled != 0) return nullptr;
  for (const SearchCondition& condition : conditions) {
    // An empty set would be filled again.
    if (GetSearchRowCount(set.get()) == 0) break;
    if (FilterSearchRows(set.get(), condition) != 0) {
      LogMessage(0, "AddSearchToHiveList:The conditions of the search do not apply to %s", definition->name);
      return nullptr;
    }
  }
  if (CompactSearchResults(set.get()) < 0) return nullptr;
  return set;
}

// Counts the hive's BLOBs and their size; the hived count when asked.
void Recount(Hive& hive, bool hived) {
  hive.blobCount = CountBLOBTree(hive.tree);
  hive.sizeKB = GetBLOBTreeFileSize(hive.tree);
  hive.hivedCount = hived ? GetNumHivedBLOBsInTree(hive.tree) : 0;
}

// Whether the row at the reading position of the archive's data file is live and still
// the row the hive read there (same bytes). The position stays where it was.
int IsSameLiveRow(TableDataFile& file, const uint8_t* expected, std::vector<uint8_t>& current) {
  const uint64_t at = file.position;
  const int got = GetNextRowFromFile(file, current.data());
  file.position = at;
  if (got < -1) return -1;
  return got > 0 && std::memcmp(current.data(), expected, current.size()) == 0 ? 1 : 0;
}

std::string PathKey(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error) resolved = std::filesystem::path(path).lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

bool IsHomeDirectory(const std::string& directory) { return PathKey(directory) == PathKey(GetArchiveHomeDir()); }

int AddSearchToHiveList(HiveSearchList& list, const SearchResults& search) {
  SearchResultsPtr rows = ReadSearchFromDataFile(search);
  if (!rows) return -1;
  for (const SearchResultsPtr& earlier : list)
    if (strcasecmp(earlier->document.name, rows->document.name) == 0 &&
        RemoveDuplicateSearchRows(earlier.get(), rows.get()) != 0)
      return -1;
  list.push_back(std::move(rows));
  return 0;
}

int BuildBLOBTreeFromSearchResults(const SearchResults& search, BLOBTree& tree) {
  const int offset = BLOBOffset(search.document);
  if (offset < 0) {
    LogMessage(0, "Unable to find column BLOB in BuildBLOBTreeFromSearchResults");
    FreeBLOBTree(tree);
    return -1;
  }
  const int32_t rows = GetSearchRowCount(&search);
  LogMessage(0, "BuildBLOBTreeFromSearchResults:%d rows to check", rows);
  for (int32_t r = 0; r < rows; ++r) {
    if (r % 100 == 0) LogMessage(0, "BuildBLOBTreeFromSearchResults:On search row %d", r);
    if (IsSearchRowDeleted(&search, r)) continue;
    if (AddEveryBLOBToTree(tree, GetU32LE(GetSearchRowPointer(&search, r) + offset)) != 0) return -1;
  }
  return 0;
}

int CreateHive(SearchResults* search) {
  if (search == nullptr) {
    LogMessage(0, "CreateHive:NULL search handle passed");
    return -1;
  }
  if (TheHive()) {
    LogMessage(0, "Unable to create hive as someone is already creating a hive");
    Release(search);
    return -5;
  }
  auto hive = std::make_unique<Hive>();
  const int listed = AddSearchToHiveList(hive->searches, *search);
  Release(search);
  if (listed != 0) {
    LogMessage(0, "Unable to add search to search list");
    return -3;
  }
  if (BuildBLOBTreeFromSearchResults(*hive->searches.back(), hive->tree) != 0) {
    LogMessage(0, "Unable to get BLOB tree from search results");
    return -4;
  }
  Recount(*hive, false);
  LogMessage(0, "Hive blob count is %d", Clamped(hive->blobCount));
  const int32_t count = Clamped(hive->blobCount);
  TheHive() = std::move(hive);
  return count;
}

int AddSearchToHive(SearchResults* search) {
  if (search == nullptr || !TheHive()) {
    Release(search);
    return -1;
  }
  Hive& hive = *TheHive();
  const int listed = AddSearchToHiveList(hive.searches, *search);
  Release(search);
  if (listed != 0) {
    LogMessage(0, "Unable to add search to search list");
    EndHive();
    return -3;
  }
  if (BuildBLOBTreeFromSearchResults(*hive.searches.back(), hive.tree) != 0) {
    LogMessage(0, "Unable to get BLOB Tree from search results");
    EndHive();
    return -4;
  }
  Recount(hive, true);
  return Clamped(hive.blobCount);
}

int GetHiveStatus(int32_t* blobCount, int32_t* hivedCount, int32_t* sizeKB, int32_t* spare1, int32_t* spare2) {
  const Hive* hive = TheHive().get();
  if (blobCount != nullptr) *blobCount = hive ? Clamped(hive->blobCount) : 0;
  if (hivedCount != nullptr) *hivedCount = hive ? Clamped(hive->hivedCount) : 0;
  if (sizeKB != nullptr) *sizeKB = hive ? Clamped(hive->sizeKB) : 0;
  if (spare1 != nullptr) *spare1 = 0;
  if (spare2 != nullptr) *spare2 = 0;
  return hive ? 0 : -1;
}

void EndHive() { TheHive().reset(); }

int HiveTagDataByBLOB(const std::string& directory, const BLOBTree& tree, const DocumentDefinition& document,
                      bool erase, bool mark) {
  LogMessage(0, "Checking document %s for tags in hive BLOB tree", document.name);
  const int offset = BLOBOffset(document);
  if (offset < 0) {
    LogMessage(0, "HiveTagDataByBLOB:Unable to find BLOB offset for document %s", document.name);
    return -2;
  }
  TableDataFile source;
  const int opened = OpenTableDataFile(&document, nullptr, TableDataMode::Update, source);
  if (opened == kTableDataFileMissing) return 0;
  if (opened != 0) {
    LogMessage(0, "HiveTagDataByBLOB:Unable to hive tags in %s as cant open dat file", document.name);
    return -3;
  }
  IndexBuildingSuspended suspended;
  HiveDataFile hive;
  std::vector<uint8_t> row(static_cast<size_t>(document.rowSize));
  std::vector<uint32_t> hived;
  for (int64_t n = 0;; ++n) {
    if (n % 100 == 0) LogMessage(0, "HiveTagDataByBLOB:Checking row %d", static_cast<int>(n));
    const int got = GetBufferedNextRowFromFile(source, row.data());
    if (got == -1) break;
    if (got < 0) return -4;
    if (got == 0 || IsBLOBInTree(tree, GetU32LE(row.data() + offset)) != 1) continue;
    if (hived.empty() && hive.Open(directory, document) != 0) return -5;
    if (hive.Add(row.data()) != 0) return -5;
    hived.push_back(GetRowId(document, row.data()));
  }
  if (hived.empty()) return 0;
  if (hive.Sync() != 0) return -5;
  for (uint32_t position : hived) {
    if (SeekTableDataRow(source, position) != 0) {
      LogMessage(1, "HiveTagDataByBLOB:Unable to goto document position in %s", document.name);
      return -5;
    }
    const int changed = erase ? DeleteNextRowInFile(source, document) : mark ? MarkNextRowInFile(source) : 0;
    if (changed != 0) {
      LogMessage(0, "HiveTagDataByBLOB:Unable to delete/mark row in document %s", document.name);
      return -6;
    }
  }
  if (fsync(source.fd.Get()) != 0) {
    LogMessage(1, "HiveTagDataByBLOB:Unable to delete/mark row in document %s", document.name);
    return -6;
  }
  return 0;
}

int CreateHiveTagFiles(const HiveSearchList& list, const std::string& directory, const BLOBTree& tree,
                       bool erase) {
  if (list.empty() || directory.empty()) return -10;
  const int written = WriteDocumentFormatsToDir(directory);
  if (written < 0) return written;
  for (const SearchResultsPtr& set : list) {
    LogMessage(0, "Adding tag data for hive document %s", set->document.name);
    const DocumentDefinition* definition = SearchDocument(set.get(), "CreateHiveTagFiles");
    if (definition == nullptr) {
      LogMessage(0, "Unable to create hive document %s as failed to get data", set->document.name);
      return -11;
    }
    TableDataFile source;
    const int opened = OpenTableDataFile(definition, nullptr, TableDataMode::Read, source);
    // Without a data file its rows have left the archive already.
    if (opened == kTableDataFileMissing) continue;
    if (opened != 0) {
      LogMessage(0, "Unable to create hive document %s as failed to get data", definition->name);
      return -11;
    }
    HiveDataFile hive;
    if (hive.Open(directory, *definition) != 0) {
      LogMessage(0, "Unable to create hive document %s as failed to add data", definition->name);
      return -12;
    }
    std::vector<uint8_t> current(static_cast<size_t>(definition->rowSize));
    const int32_t rows = GetSearchRowCount(set.get());
    for (int32_t r = 0; r < rows; ++r) {
      if (r % 100 == 0) LogMessage(0, "Adding row %d from search to table %s", r, definition->name);
      // A row the archive no longer holds as it was read (a hive performed before) is
      // not copied again.
      if (SeekTableDataRow(source, GetSearchRowId(set.get(), r)) != 0) continue;
      const int same = IsSameLiveRow(source, GetSearchRowPointer(set.get(), r), current);
      if (same < 0) {
        LogMessage(0, "Unable to create hive document %s as failed to get data", definition->name);
        return -11;
      }
      if (same == 1 && hive.Add(current.data()) != 0) {
        LogMessage(0, "Unable to create hive document %s as failed to add data", definition->name);
        return -12;
      }
    }
    if (hive.Sync() != 0) return -12;
    LogMessage(0, "Done adding tag data for hive document %s", definition->name);
  }
  const DocumentDefinition* annotations = FindDocument(kAnnotationsDocument);
  if (annotations == nullptr) {
    LogMessage(0, "CreateHiveTagFiles:Unable to find annotations table");
    return -13;
  }
  const int hived = HiveTagDataByBLOB(directory, tree, *annotations, erase, !erase);
  return hived < 0 ? -14 - hived : 0;
}

int UpdateCurrentTagFiles(const HiveSearchList& list, bool erase) {
  if (list.empty()) return -1;
  for (const SearchResultsPtr& set : list) {
    LogMessage(0, "Adding tag data for hive document %s", set->document.name);
    const DocumentDefinition* definition = SearchDocument(set.get(), "UpdateCurrentTagFiles");
    if (definition == nullptr) return -10;
    TableDataFile file;
    const int opened = OpenTableDataFile(definition, nullptr, TableDataMode::Update, file);
    if (opened == kTableDataFileMissing) continue;
    if (opened != 0) {
      LogMessage(1, "Unable to open document %s", definition->name);
      return -10;
    }
    IndexBuildingSuspended suspended;
    std::vector<uint8_t> current(static_cast<size_t>(definition->rowSize));
    const int32_t rows = GetSearchRowCount(set.get());
    for (int32_t r = 0; r < rows; ++r) {
      if (r % 100 == 0) LogMessage(0, "UpdateCurrentTagFiles:On row %d", r);
      const uint32_t position = GetSearchRowId(set.get(), r);
      if (position < static_cast<uint32_t>(file.headerSize)) {
        LogMessage(0, "UpdateCurrentTagFiles:search buffer pointing at illegal value");
        return -11;
      }
      if (SeekTableDataRow(file, position) != 0) {
        LogMessage(0, "UpdateCurrentTagFiles: Failed to seek to row in document %s", definition->name);
        return -13;
      }
      // Only the row that was copied leaves; one changed since is not the hive's.
      const int same = IsSameLiveRow(file, GetSearchRowPointer(set.get(), r), current);
      if (same < 0) return -13;
      if (same == 0) continue;
      if ((erase ? DeleteNextRowInFile(file, *definition) : MarkNextRowInFile(file)) != 0) {
        LogMessage(0, "UpdateCurrentTagFiles: Failed to delete/mark row in document %s", definition->name);
        return -12;
      }
    }
    if (fsync(file.fd.Get()) != 0) {
      LogMessage(1, "UpdateCurrentTagFiles: Failed to delete/mark row in document %s", definition->name);
      return -12;
    }
  }
  return 0;
}

int HiveOtherDocuments(const std::string& directory, const BLOBTree& tree, int32_t modeLessOne, bool erase) {
  if (modeLessOne == 0 || CountBLOBTree(tree) == 0) return 0;
  if (directory.empty()) return -1;
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition& definition = *GetDocumentByIndex(d);
    if (strcasecmp(definition.name, kLinksDocument) == 0 || !TableHasBLOBField(&definition)) continue;
    const int hived = HiveTagDataByBLOB(directory, tree, definition, erase, !erase);
    if (hived < 0) return -14 - hived;
  }
  return 0;
}

int ClearAllDocumentRowMarks(const std::string& directory) {
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition& definition = *GetDocumentByIndex(d);
    if (strcasecmp(definition.name, kLinksDocument) == 0) continue;
    const int cleared = ClearAllRowMarks(&definition);
    if (cleared < 0) return cleared;
    DocumentDefinition hived;
    if (!HiveDefinition(directory, definition, hived)) return -1;
    const int clearedHive = ClearAllRowMarks(&hived);
    if (clearedHive < 0) return clearedHive;
  }
  return 0;
}

int PerformHive(const std::string& directory, int32_t mode, int keep) {
  if (directory.empty() || IsHomeDirectory(directory)) {
    LogMessage(0, "You cannot hive to the current home directory");
    return kHiveDirectoryRefused;
  }
  if (!TheHive()) {
    LogMessage(0, "PerformHive:No hive to perform");
    return kHiveNoHive;
  }
  const bool erase = keep == 0;
  // A move stopped before it finished is finished by the move run again into its
  // directory; no other move begins before that.
  HiveMoveRecord stopped;
  const int found = erase ? ReadHiveMoveRecord(stopped) : 0;
  if (found < 0) return kHiveMoveRecordUnusable;
  if (found == 1 && PathKey(stopped.directory) != PathKey(directory)) {
    LogMessage(0, "A hive move into %s was stopped before it finished: run it again into that directory first",
               stopped.directory.c_str());
    return kHiveMoveUnfinished;
  }
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error || !std::filesystem::is_directory(directory, error)) {
    LogMessage(0, "%d:Failed to create directory %s", error.value(), directory.c_str());
    return kHiveDirectoryNotMade;
  }
  // The start must know where a hive killed before its move record (in its BLOB copy,
  // say) was writing, as the directory may lie outside every directory it cleans.
  if (WriteHiveDirectoryNote(directory) != 0) return kHiveMoveRecordUnusable;
  const HiveDirectoryNoted noted;
  // A run killed while it copied left its half-written files in the directory's tree.
  RemoveStaleReplacementFilesBelow(directory, StaleWriters::Ended);
  Hive& hive = *TheHive();
  // The stopped move's BLOBs: the rows that follow them, and their marks, are still due,
  // whatever rows of the search already left.
  const std::set<BLOBHandle> recorded(stopped.blobs.begin(), stopped.blobs.end());
  for (BLOBHandle handle : recorded)
    if (AddBLOBToTree(&hive.tree.root, handle) < 0) return kHiveMoveRecordUnusable;
  if (found == 1 && mode == 1) mode = stopped.mode;
  int c = WriteHiveBLOBDat(hive.tree, directory);
  if (c < 0) return c;
  if ((c = CopyBLOBTreeToHive(hive.tree, directory)) < 0) return 20 - c;
  if ((c = CreateArchiveHomeFiles(directory)) < 0) return 40 - c;
  // The BLOBs that leave the archive with the rows: those its older store holds (a BLOB
  // no store holds has nothing to mark or delete), and those the stopped move recorded,
  // whose files may be gone already. Recorded before the first row leaves.
  BLOBTree leaving;
  if (erase) {
    HiveMoveRecord record{directory, mode, {}};
    for (BLOBHandle handle : BLOBTreeHandles(hive.tree)) {
      if (!IsBLOBInDirectoryTree(handle) && !recorded.contains(handle)) continue;
      record.blobs.push_back(handle);
      if (AddBLOBToTree(&leaving.root, handle) < 0) return kHiveMoveRecordUnusable;
    }
    if (WriteHiveMoveRecord(record) != 0) return kHiveMoveRecordUnusable;
  }
  if ((c = CreateHiveTagFiles(hive.searches, directory, hive.tree, erase)) < 0) return 60 - c;
  if ((c = UpdateCurrentTagFiles(hive.searches, erase)) < 0) return 80 - c;
  // Any mode a client sends is taken, the lowest too: the one less wraps instead of
  // overflowing, and only mode 1 gives 0.
  const int32_t modeLessOne = static_cast<int32_t>(static_cast<uint32_t>(mode) - 1u);
  if ((c = HiveOtherDocuments(directory, hive.tree, modeLessOne, erase)) < 0) return 90 - c;
  if ((c = ClearAllDocumentRowMarks(directory)) < 0) return 93 - c;
  if (keep != 0) return 0;
  if ((c = CompressTables()) < 0) return 100 - c;
  // Without BLOBs of the older store there is nothing to mark (nor, in a home that never
  // had that store, a master BLOB.dat to mark them in).
  if (CountBLOBTree(leaving) > 0) {
    if ((c = UpdateMasterBLOBDatFromTree(leaving)) < 0) return 120 - c;
    if ((c = DeleteBLOBTreeFiles(leaving)) < 0) return 140 - c;
  }
  if (RemoveHiveMoveRecord() != 0) return kHiveMoveRecordUnusable;
  Recount(hive, true);
  return 0;
}

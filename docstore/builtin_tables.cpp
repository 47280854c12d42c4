/*
 * Creates and recreates the hidden system documents (links, annotations, failed entries, audit)
 * from fixed field tables, and reads, adds and deletes links. Every table goes through
 * CreateBuiltInDocument, which drops any existing document of that name with its rows, lays the
 * fields out end to end and writes the definitions file, so a recreated table starts empty. The
 * failed-entries and audit creators make the failed-entries directory first. Link reads and
 * deletes go through one search of every links row, held by OwnSearch so it is freed on every
 * return, and the n-th link is the n-th row of that search.
 */
#include "docstore/builtin_tables.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docstore/archive_lock.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/document_ops.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

// One field of a built-in document: its name, field type, the bytes it takes in the row, and a
// maxLen copied as it stands into the field definition.
struct BuiltInField {
  const char* name;
  int32_t type;
  int32_t size;
  int32_t maxLen;
};

const std::vector<BuiltInField> kLinksFields = {
    {"SRC_TABLE", FieldTypeString, 128, 127}, {"SRC_FIELD", FieldTypeInteger, 4, 3},
    {"DEST_TABLE", FieldTypeString, 128, 127}, {"DEST_FIELD", FieldTypeInteger, 4, 3},
    {"LINK_DESC", FieldTypeString, 128, 127},
};

const std::vector<BuiltInField> kAnnotationsFields = {
    {"ARCH_USER", FieldTypeString, 36, 32},   {"ARCH_DATE", FieldTypeDate, 4, 0},
    {"BLOB", FieldTypeBLOB, 4, 0},            {"TYPE", FieldTypeInteger, 4, 0},
    {"VALUE", FieldTypeString, 516, 512},     {"EXTRA_INFO", FieldTypeBLOB, 4, 0},
    {"XPOS", FieldTypeInteger, 4, 0},         {"YPOS", FieldTypeInteger, 4, 0},
    {"WIDTH", FieldTypeInteger, 4, 0},        {"HEIGHT", FieldTypeInteger, 4, 0},
    {"BACK_COLOUR", FieldTypeInteger, 4, 0},  {"FORE_COLOUR", FieldTypeInteger, 4, 0},
    {"TIME", FieldTypeInteger, 4, 0},         {"FONT_NAME", FieldTypeString, 36, 32},
    {"FONT_SIZE", FieldTypeInteger, 4, 0},    {"ATTRIBUTES", FieldTypeInteger, 4, 0},
    {"PG_NO", FieldTypeInteger, 4, 0},
};

const std::vector<BuiltInField> kFailedEntriesFields = {
    {"ARCH_USER", FieldTypeString, 36, 32},  {"ARCH_DATE", FieldTypeDate, 4, 0},
    {"BLOB", FieldTypeBLOB, 4, 0},           {"FTS_BLOB", FieldTypeBLOB, 4, 0},
    {"FEUID", FieldTypeDWord, 4, 0},         {"PORT", FieldTypeInt32, 4, 0},
    {"SOURCE", FieldTypeString, 128, 127},   {"TIME", FieldTypeDWord, 4, 0},
    {"PRE_DEF", FieldTypeInt32, 4, 0},       {"POST_DEF", FieldTypeInt32, 4, 0},
    {"ERROR", FieldTypeString, 256, 255},    {"FECOMMENT", FieldTypeString, 128, 127},
};

const std::vector<BuiltInField> kAuditFields = {
    {"ARCH_USER", FieldTypeString, 36, 32}, {"DateTime", FieldTypeDWord, 4, 0},
    {"BLOB", FieldTypeBLOB, 4, 0},          {"ACTION", FieldTypeInt32, 4, 0},
    {"TableName", FieldTypeString, 52, 50}, {"Notes", FieldTypeString, 52, 50},
    {"ExtendedInfo", FieldTypeBLOB, 4, 0},
};

// The procedure every built-in document is (re)created by.
int CreateBuiltInDocument(const char* name, const std::vector<BuiltInField>& fields, int32_t level, bool checkRights) {
  // With rights checked, the archive must be locked and the level must be an administrator's;
  // forced creation skips both checks.
  if (checkRights && (!IsArchiveLocked() || !HookIsAdministratorLevel(level))) return -1;
  // An existing document is replaced: its rows are removed first when IsDocumentEmpty reports 0
  // (not empty), then it is deleted. A negative result from any step is returned as it is and
  // stops the rest.
  if (FindDocument(name) != nullptr) {
    const int empty = IsDocumentEmpty(name);
    if (empty < 0) return empty;
    if (empty == 0) {
      const int emptied = EmptyDocument(name);
      if (emptied < 0) return emptied;
    }
    const int deleted = DeleteDocument(name);
    if (deleted < 0) return deleted;
  }
  const int created = CreateDocument(name);
  if (created < 0) return created;
  DocumentDefinition* definition = FindDocument(name);
  DocumentExtension* extension = GetDocumentExtension(definition);
  if (definition == nullptr || extension == nullptr) return -1;
  // The field and extension arrays each get one entry per built-in field.
  definition->fields = AllocFieldDefinitions(static_cast<int>(fields.size()));
  extension->fields = AllocFieldExtensions(static_cast<int>(fields.size()));
  // Fields lie end to end in table order, each at the sum of the sizes before it, with an index
  // key as long as the field. For the links table the offsets are 0, 128, 132, 260 and 264.
  int32_t offset = 0;
  for (size_t i = 0; i < fields.size(); ++i) {
    FieldDefinition& field = definition->fields[i];
    CopyStringBounded(field.name, fields[i].name, sizeof field.name);
    field.type = fields[i].type;
    field.size = fields[i].size;
    field.maxLen = fields[i].maxLen;
    field.indexKeyLen = fields[i].size;
    field.offset = offset;
    offset += field.size;
  }
  definition->numFields = static_cast<int32_t>(fields.size());
  // The row is 4 bytes longer than its fields: for the links table 392 + 4 = 396.
  definition->rowSize = offset + 4;
  definition->flags = DocFlagSystem | DocFlagHidden;
  // _LINKS belongs at the head of the list, where every reader expects it.
  if (std::strcmp(name, kLinksDocument) == 0 && MoveDocument(FindDocumentIndex(name), 0) != 0) return -1;
  // The changed definitions persist only once they are written to the archive home directory, and
  // that write's result is the creator's result.
  return WriteDocumentFormatsToDisk(GetArchiveHomeDir());
}

}  // namespace

// Only the last path component is created. An existing directory is accepted, and any other
// failure is logged without stopping the table creation that follows.
void MakeFailedEntriesDirectory() {
  const std::string directory = GetFailedEntriesDir();
  if (mkdir(directory.c_str(), 0755) != 0 && errno != EEXIST)
    LogMessage(1, "Unable to create directory %s", directory.c_str());
}

// The links table is always created with rights checked; the other creators check rights only when
// force is 0.
int CreateLinksTable(int32_t level) {
  return CreateBuiltInDocument(kLinksDocument, kLinksFields, level, true);
}

int CreateAnnotationsTable(int32_t level, int force) {
  return CreateBuiltInDocument(kAnnotationsDocument, kAnnotationsFields, level, force == 0);
}

int CreateFailedEntriesTable(int32_t level, int force) {
  MakeFailedEntriesDirectory();
  return CreateBuiltInDocument(kFailedEntriesDocument, kFailedEntriesFields, level, force == 0);
}

int CreateAuditTable(int32_t level, int force) {
  MakeFailedEntriesDirectory();
  return CreateBuiltInDocument(kAuditDocument, kAuditFields, level,
                               force == 0);
}

// Null names and negative field numbers are refused before the table is looked up. A row that
// passes is added through AddRow like any other row, so the result is AddRow's.
int CreateLink(const char* sourceDocument, int32_t sourceField, const char* destinationDocument,
               int32_t destinationField, const char* description) {
  if (sourceDocument == nullptr || destinationDocument == nullptr || description == nullptr || sourceField < 0 ||
      destinationField < 0)
    return -1;
  const DocumentDefinition* links = FindDocument(kLinksDocument);
  if (links == nullptr) {
    LogMessage(0, "Unable to find links table, so cannot create link");
    return -1;
  }
  std::vector<uint8_t> row = CreateRowBuffer(kLinksDocument);
  const int srcField = GetFieldIndex(links, "SRC_FIELD");
  const int destField = GetFieldIndex(links, "DEST_FIELD");
  // All five values must be set before anything is added: the first failing setter stops the
  // chain, and no row is added.
  if (SetFieldFromString(links, "SRC_TABLE", row.data(), sourceDocument) != 0 ||
      SetFieldFromString(links, "DEST_TABLE", row.data(), destinationDocument) != 0 ||
      SetFieldFromString(links, "LINK_DESC", row.data(), description) != 0 ||
      SetFieldInt(links, srcField, row.data(), sourceField) != 0 ||
      SetFieldInt(links, destField, row.data(), destinationField) != 0) {
    LogMessage(0, "Unable to add link as couldnt set values");
    return -1;
  }
  return AddRow(kLinksDocument, row.data());
}

// Returns -1 when the links table is missing, when its row size differs from kLinksRowSize, or
// when no row store counts its rows; otherwise returns the store's count.
long long GetNumLinks() {
  const DocumentDefinition* links = FindDocument(kLinksDocument);
  if (links == nullptr) return -1;
  if (links->rowSize != kLinksRowSize) {
    LogMessage(0, "Link table does not meet expected format");
    return -1;
  }
  const RowStoreHooks& store = GetRowStoreHooks();
  return store.linksRowCount ? store.linksRowCount() : -1;
}

namespace {

// A search the server makes for itself and frees once it has read it.
struct SearchRelease {
  // Frees a search the server made through DeleteSearch when its owning pointer goes out of scope.
  void operator()(SearchResults* set) const { DeleteSearch(set); }
};
using OwnSearch = std::unique_ptr<SearchResults, SearchRelease>;

// Every link, in row identifier order: no link has a SRC_FIELD of -1. Nullptr (logged)
// when _LINKS is missing, does not have its layout, or cannot be searched.
OwnSearch SearchAllLinks(const char* operation) {
  const DocumentDefinition* links = FindDocument(kLinksDocument);
  if (links == nullptr || links->rowSize != kLinksRowSize) {
    LogMessage(0, "%s:Unable to find links table of the expected format", operation);
    return nullptr;
  }
  // A search needs a condition to select rows. SRC_FIELD != -1 holds for every row CreateLink
  // adds, because CreateLink refuses negative field numbers.
  return OwnSearch(SearchBuiltInDocument(kLinksDocument, "SRC_FIELD", SearchNotEqual, -1, 0, 0));
}

}  // namespace

SearchResults* SearchBuiltInDocument(const char* document, const char* field, int32_t op, int32_t value, int forUpdate,
                                     uint32_t owner) {
  const DocumentDefinition* definition = FindDocument(document);
  if (definition == nullptr) {
    LogMessage(0, "Unable to find table %s", document);
    return nullptr;
  }
  SearchCondition condition;
  condition.field = GetFieldIndex(definition, field);
  // A list without this condition would find every row.
  if (condition.field < 0) {
    LogMessage(0, "Unable to find field %s of table %s to search", field, definition->name);
    return nullptr;
  }
  condition.op = op;
  // The comparison value is a 4-byte little-endian word, so -1 goes as FF FF FF FF.
  condition.value.resize(4);
  PutU32LE(condition.value.data(), static_cast<uint32_t>(value));
  const std::vector<uint8_t> criteria = EncodeSearchCriteria(*definition, {condition});
  // forUpdate and owner pass straight to CreateSearch. The caller frees the result, as OwnSearch
  // does for the searches made here.
  return CreateSearch(definition->name, criteria, nullptr, forUpdate, owner);
}

// n counts from 0 in row identifier order. An out-of-range n, or a failed search, gives no value
// rather than an error code.
std::optional<std::vector<uint8_t>> GetLink(int32_t n) {
  if (n < 0) return std::nullopt;
  const OwnSearch links = SearchAllLinks("GetLink");
  if (!links || n >= GetSearchRowCount(links.get())) return std::nullopt;
  // The buffer is sized by the search's own row size, and GetSearchRow fills it with the search's
  // n-th row.
  std::vector<uint8_t> row(static_cast<size_t>(links->rowSize));
  GetSearchRow(links.get(), n, row.data());
  return row;
}

// The n-th link is resolved to its row identifier through the same search GetLink uses, so an
// index read by GetLink names the same row while the links table is unchanged.
int DeleteLink(int32_t n) {
  if (FindDocument(kLinksDocument) == nullptr) {
    LogMessage(0, "Unable to find links table, so can't delete link");
    return -1;
  }
  if (n < 0) return -1;
  const OwnSearch links = SearchAllLinks("DeleteLink");
  if (!links || n >= GetSearchRowCount(links.get())) return -1;
  const uint32_t rowId = GetSearchRowId(links.get(), n);
  // Deletion goes through the registered row store; without a deleteRow hook it fails and is
  // logged.
  const RowStoreHooks& store = GetRowStoreHooks();
  if (store.deleteRow == nullptr) {
    LogMessage(0, "DeleteLink:No row store to delete a link from");
    return -1;
  }
  // The search is still held while the row is deleted, and it is freed when DeleteLink returns.
  return store.deleteRow(FindDocument(kLinksDocument), rowId);
}

/*
 * Handles row-level work for a document store, where each row is a fixed-size image whose last
 * four bytes hold a little-endian row id. Rows are stored one at a time, in buffered groups of
 * 500, or inside a batch, and rights are checked before an update or a deletion. Every store,
 * audit, tag-server, full-text and access-rights action goes through a hook table, and a missing
 * hook makes the step fail or be skipped. A row added to a parent or child table is copied by
 * field name into its partner table, which is found from a Child-flagged field's prefix and value
 * and may be created on demand. Annotation rows are kept apart: only the user in their ARCH_USER
 * field or an administrator may change or delete them.
 */
#include "docstore/rows.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "docstore/archive_lock.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/document_ops.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "foundation/byteorder.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

// Size of the text buffer that receives the child identifier field's value; a value of this length
// or longer is refused rather than cut.
constexpr size_t kChildValueSize = 128;

// The comparison ignores case and stops at the size of the name array, so a name that fills the
// array without a terminator still compares.
bool IsNamed(const DocumentDefinition& definition, const char* name) {
  return strncasecmp(definition.name, name, sizeof definition.name) == 0;
}

// The first 4 bytes of the named field as an unsigned value; 0 when there is no such
// field.
uint32_t FieldWord(const DocumentDefinition& definition, const char* name, const uint8_t* row) {
  const FieldDefinition* field = GetFieldDefinition(&definition, name);
  // The word must end before the trailing row id: with rowSize 20, offset 12 gives 16 > 16, which
  // is false, so the word is read; offset 13 gives 17 > 16, so the result is 0.
  if (field == nullptr || field->size < 4 || field->offset + 4 > definition.rowSize - 4) return 0;
  return GetU32LE(row + field->offset);
}

// The named text field of a row image, bounded by its size.
std::string FieldText(const DocumentDefinition& definition, const char* name, const uint8_t* row) {
  const FieldDefinition* field = GetFieldDefinition(&definition, name);
  if (field == nullptr || !IsTextFieldType(field->type)) return "";
  const char* text = reinterpret_cast<const char*>(row + field->offset);
  // strnlen stops at the field's size, so text that fills the field without a terminator is cut at
  // the field's end and never read past it.
  return std::string(text, strnlen(text, static_cast<size_t>(field->size)));
}

// An annotation belongs to the user named in its ARCH_USER; only that user or an
// administrator may change it, and a change never hands it to someone else.
bool MayChangeAnnotation(const DocumentDefinition& definition, uint32_t rowId, const uint8_t* newRow,
                         int32_t level) {
  // Administrators pass without any row being read.
  if (HookIsAdministratorLevel(level)) return true;
  const RowStoreHooks& store = GetRowStoreHooks();
  const AccessRightsHooks& rights = GetAccessRightsHooks();
  if (store.readRow == nullptr || rights.currentUserName == nullptr) return false;
  std::vector<uint8_t> stored(static_cast<size_t>(definition.rowSize));
  // The stored row, not the new image, is the one that names the current writer.
  if (store.readRow(&definition, rowId, stored.data()) != 1) return false;
  const std::string writer = FieldText(definition, "ARCH_USER", stored.data());
  const char* user = rights.currentUserName();
  const std::string caller = AnnotationAuthorName(definition, user != nullptr ? user : "");
  // An empty stored writer matches no one, so an annotation without an ARCH_USER can be changed
  // only by an administrator.
  bool allowed = !writer.empty() && strcasecmp(writer.c_str(), caller.c_str()) == 0;
  // newRow is null for a deletion; for an update, the new image must keep the stored writer, case
  // aside.
  if (allowed && newRow != nullptr) allowed = strcasecmp(FieldText(definition, "ARCH_USER", newRow).c_str(), writer.c_str()) == 0;
  if (!allowed)
    LogMessage(0, "Annotation %u of %s may be changed only by its writer or an administrator", rowId, definition.name);
  return allowed;
}

// Copies the fields of `from` into the same-named fields of `to` (without regard to
// case); a same-named field of another type or size is an error. marks[i] is set for
// each field of `to` that received a value.
bool CopyNamedFields(const DocumentDefinition& from, const uint8_t* row, const DocumentDefinition& to, uint8_t* image,
                     std::vector<bool>& marks, const DocumentDefinition& child, const DocumentDefinition& parent,
                     std::string& errorText) {
  // Fields of `from` that have no match in `to` are skipped. On the first mismatch, the image may
  // already hold some copied fields.
  for (const FieldDefinition& field : from.fields) {
    const int index = GetFieldIndex(&to, field.name);
    if (index < 0) continue;
    const FieldDefinition& target = to.fields[static_cast<size_t>(index)];
    if (target.type != field.type || target.size != field.size) {
      // The error always names the child table's field, whichever direction the copy runs.
      const char* childField = &to == &child ? target.name : field.name;
      errorText = FormatString("Child field %s of table %s does not match parent %s", childField, child.name, parent.name);
      return false;
    }
    std::memcpy(image + target.offset, row + field.offset, static_cast<size_t>(field.size));
    marks[static_cast<size_t>(index)] = true;
  }
  return true;
}

// The parent's Child fields from the child's name: the rest of the name after the
// field's prefix, set by the field's type (a numeric field gets the number, never the
// text's bytes).
bool SetChildFieldsFromName(const DocumentDefinition& child, const DocumentDefinition& parent, uint8_t* image,
                            std::vector<bool>& marks, std::string& errorText) {
  const DocumentExtension* extension = GetDocumentExtension(&parent);
  for (size_t i = 0; i < parent.fields.size(); ++i) {
    const FieldDefinition& field = parent.fields[i];
    if (!(field.flags & FieldFlagChild)) continue;
    // Extension entries are matched to fields by index, so the extension must cover every
    // Child-flagged field.
    if (extension == nullptr || i >= extension->fields.size()) {
      errorText = FormatString("Cannot find row extension for parent table %s", parent.name);
      return false;
    }
    const char* prefix = extension->fields[i].prefix;
    const size_t prefixLength = strnlen(prefix, sizeof extension->fields[i].prefix);
    if (strncasecmp(child.name, prefix, prefixLength) != 0) {
      errorText = FormatString("Child table name %s cannot match parents child id prefix of %s", child.name,
                               std::string(prefix, prefixLength).c_str());
      return false;
    }
    // The value is the part of the child name after the prefix; for example, prefix "ORD" and
    // child name "ORD42" give "42".
    const char* value = child.name + prefixLength;
    // A text field takes any remainder; a floating-point field needs a number string; any other
    // type needs an integer string.
    const bool fits = IsTextFieldType(field.type)               ? true
                      : field.type == FieldTypeFloatingPoint ? IsNumberString(value) != 0
                                                             : IsIntegerString(value) != 0;
    if (*value == '\0' || !fits || SetFieldFromString(&parent, field.name, image, value) != 0) {
      errorText = FormatString("Child table name %s does not give a value for field %s of table %s", child.name,
                               field.name, parent.name);
      return false;
    }
    marks[i] = true;
  }
  return true;
}

// Builds the partner image and adds it by name. Returns AddRow's result, or -1 when the image
// cannot be built; `side` only labels the error text.
int AddPartnerCopy(const DocumentDefinition& from, const uint8_t* row, const DocumentDefinition& partner,
                   const char* side, std::string& errorText) {
  std::vector<uint8_t> image;
  if (!MakePartnerRow(from, row, partner, image, nullptr, errorText)) return -1;
  // Adding may create nothing, but the list is read again by name all the same.
  const std::string name = partner.name;
  const int result = AddRow(name.c_str(), image.data());
  if (result < 0) errorText = FormatString("AddRow for %s returned %d", side, result);
  return result;
}

}  // namespace

// Returns an empty vector for an unknown document or one too small to hold a row id; otherwise
// returns a zero-filled row of rowSize bytes.
std::vector<uint8_t> CreateRowBuffer(const char* documentName) {
  const DocumentDefinition* definition = FindDocument(documentName);
  if (definition == nullptr || definition->rowSize < 4) return {};
  return std::vector<uint8_t>(static_cast<size_t>(definition->rowSize), 0);
}

// The row id sits in the last four bytes: with rowSize 24, it is bytes 20 to 23. A row too small
// to hold it reads as id 0.
uint32_t GetRowId(const DocumentDefinition& definition, const uint8_t* row) {
  if (definition.rowSize < 4) return 0;
  return GetU32LE(row + definition.rowSize - 4);
}

void SetRowId(const DocumentDefinition& definition, uint8_t* row, uint32_t rowId) {
  if (definition.rowSize < 4) return;
  PutU32LE(row + definition.rowSize - 4, rowId);
}

int StoreDocumentRow(const DocumentDefinition* definition, uint8_t* row, uint32_t* rowId) {
  if (definition == nullptr || row == nullptr) return -1;
  const AuditRowHooks& audit = GetAuditRowHooks();
  // The GUID is filled into the caller's buffer before storing, so the caller's row reflects it
  // afterwards.
  if (audit.fillDocGUID) audit.fillDocGUID(*definition, row);
  const RowStoreHooks& store = GetRowStoreHooks();
  if (store.addRow == nullptr) {
    LogMessage(0, "StoreDocumentRow:No row store to add a row of %s to", definition->name);
    return -1;
  }
  uint32_t newRowId = 0;
  const int result = store.addRow(definition, row, &newRowId);
  // *rowId is written only on success, so on failure it keeps whatever the caller put there.
  if (result == 0 && rowId != nullptr) *rowId = newRowId;
  return result;
}

// `rows` holds `count` rows back to back, each rowSize bytes long. Every row gets its GUID before
// the single addRows call, whose result is passed through.
int StoreDocumentRows(const DocumentDefinition* definition, uint8_t* rows, size_t count) {
  if (definition == nullptr || rows == nullptr) return -1;
  const AuditRowHooks& audit = GetAuditRowHooks();
  const size_t rowSize = static_cast<size_t>(definition->rowSize);
  if (audit.fillDocGUID)
    for (size_t r = 0; r < count; ++r) audit.fillDocGUID(*definition, rows + r * rowSize);
  const RowStoreHooks& store = GetRowStoreHooks();
  if (store.addRows == nullptr) {
    LogMessage(0, "StoreDocumentRows:No row store to add rows of %s to", definition->name);
    return -1;
  }
  return store.addRows(definition, rows, count);
}

namespace {
// Rows a PendingRows gathers before it stores them.
constexpr size_t kPendingRows = 500;
}  // namespace

// Appends a copy of rowSize bytes. The 500th row triggers a flush, and Add then returns the
// flush's result; otherwise it returns 0.
int PendingRows::Add(const uint8_t* row) {
  rows_.insert(rows_.end(), row, row + definition_.rowSize);
  return ++count_ < kPendingRows ? 0 : Flush();
}

int PendingRows::Flush() {
  if (count_ == 0) return 0;
  const int stored = StoreDocumentRows(&definition_, rows_.data(), count_);
  // The buffer is emptied whatever StoreDocumentRows returned, so the return value is the only
  // record of a failed store.
  rows_.clear();
  count_ = 0;
  return stored;
}

int BeginRowBatch() {
  const RowStoreHooks& store = GetRowStoreHooks();
  // Both hooks are required before a batch starts, so a begun batch can always be ended.
  if (store.beginRowBatch == nullptr || store.endRowBatch == nullptr) {
    LogMessage(0, "BeginRowBatch:No row store to store rows in");
    return -1;
  }
  return store.beginRowBatch();
}

int EndRowBatch(bool commit) {
  const RowStoreHooks& store = GetRowStoreHooks();
  // Returns -1 when the end hook is missing; otherwise the commit flag is passed on as 1 or 0.
  return store.endRowBatch ? store.endRowBatch(commit ? 1 : 0) : -1;
}

int AddRow(const char* documentName, uint8_t* row, uint32_t* rowId) {
  if (documentName == nullptr || row == nullptr) return -1;
  const DocumentDefinition* definition = FindDocument(documentName);
  if (definition == nullptr) return -1;
  const FullTextRowHooks& fullText = GetFullTextRowHooks();
  const bool hasFTS = fullText.tableHasFTSField && fullText.tableHasFTSField(*definition);
  // A row of a table with a full-text field must name a BLOB or FTS file as a nonzero word before
  // it is stored.
  if (hasFTS && FieldWord(*definition, "BLOB", row) == 0 && FieldWord(*definition, "FTS", row) == 0) {
    LogMessage(0, "AddRow:Cannot add row to table %s as has FTS but no BLOB or FTS file given", definition->name);
    return -1;
  }
  uint32_t newRowId = 0;
  const int stored = StoreDocumentRow(definition, row, &newRowId);
  // A failed store is returned unchanged, and none of the audit, tag-server or indexing steps run.
  if (stored != 0) return stored;
  if (rowId != nullptr) *rowId = newRowId;

  // The row is stored: what follows is reported in the log, never as a failed add.
  const AuditRowHooks& audit = GetAuditRowHooks();
  // Rows added to the _AUDIT table itself are not audited again.
  if ((definition->flags & DocFlagAuditAdd) && !IsNamed(*definition, "_AUDIT") && audit.auditAddRow &&
      audit.auditAddRow(*definition, row, newRowId) < 0)
    LogMessage(0, "AddRow:Row %u of %s was stored but its audit record failed", newRowId, definition->name);
  if (audit.auditServerAddRow && audit.auditServerAddRow(*definition, row) < 0)
    LogMessage(0, "AddRow:Row %u of %s was stored but its audit-server event failed", newRowId, definition->name);
  const TagServerRowHooks& tagServer = GetTagServerRowHooks();
  // When the tag server takes the row, AddRow returns 0 and skips full-text indexing.
  if (tagServer.announceAddedRow && tagServer.announceAddedRow(*definition, row, newRowId) == 0) return 0;
  if (hasFTS && fullText.fullTextIndex) {
    const int queued = fullText.fullTextIndex(*definition, row, newRowId);
    // A non-negative queue result becomes AddRow's result, so success may be a value other than 0.
    if (queued >= 0) return queued;
    LogMessage(0, "AddRow:Row %u of %s was stored but could not be queued for full-text indexing (%d)", newRowId,
               definition->name, queued);
  }
  return 0;
}

// Runs after an update is stored. It gets the stored image and the new image, so the indexer can
// see what changed.
void FollowUpdatedRow(const DocumentDefinition& definition, const uint8_t* storedRow, const uint8_t* row,
                      uint32_t rowId) {
  const TagServerRowHooks& tagServer = GetTagServerRowHooks();
  // As in AddRow, a tag server that takes the row ends the follow-up before full-text indexing.
  if (tagServer.announceUpdatedRow && tagServer.announceUpdatedRow(definition, row, rowId) == 0) return;
  const FullTextRowHooks& fullText = GetFullTextRowHooks();
  if (fullText.tableHasFTSField && fullText.tableHasFTSField(definition) && fullText.fullTextIndexChanged &&
      fullText.fullTextIndexChanged(definition, storedRow, row, rowId) < 0)
    LogMessage(0, "UpdateRow:Row %u of %s could not be queued for full-text indexing", rowId, definition.name);
}

// The name is cut to the ARCH_USER field, so it compares equal to what a stored row can hold.
std::string AnnotationAuthorName(const DocumentDefinition& annotations, const std::string& userName) {
  return CutTextToField(&annotations, "ARCH_USER", userName);
}

// Compares the row ids and each field. Bytes that are neither a field nor the row id are not
// compared.
bool SameRowValues(const DocumentDefinition& definition, const uint8_t* a, const uint8_t* b) {
  if (GetRowId(definition, a) != GetRowId(definition, b)) return false;
  for (const FieldDefinition& field : definition.fields) {
    const size_t size = static_cast<size_t>(field.size);
    const uint8_t* x = a + field.offset;
    const uint8_t* y = b + field.offset;
    // Non-text fields compare as raw bytes over their full size.
    if (!IsTextFieldType(field.type)) {
      if (std::memcmp(x, y, size) != 0) return false;
      continue;
    }
    // Text compares only up to its terminator: "AB\0x" and "AB\0y" are equal.
    const size_t length = strnlen(reinterpret_cast<const char*>(x), size);
    if (length != strnlen(reinterpret_cast<const char*>(y), size) || std::memcmp(x, y, length) != 0) return false;
  }
  return true;
}

// Only decides whether the update may go ahead: returns 0 when allowed and writes nothing.
int UpdateRow(const DocumentDefinition* definition, const uint8_t* row, int32_t level) {
  if (definition == nullptr || row == nullptr) return -1;
  const bool annotation = IsNamed(*definition, "_ANNOTATIONS");
  // Annotations skip the table-wide update right; the writer check below takes its place.
  if (!annotation && HookCheckAccessRights(level, definition->alDocNo, kRightUpdate) == 0) return kRowChangeRefused;
  const uint32_t rowId = GetRowId(*definition, row);
  // Row id 0 is the value GetRowId gives a row that carries no id.
  if (rowId == 0) {
    LogMessage(0, "UpdateRow:Tried to update a row in Oracle based archive, but row not opened for update");
    return kRowChangeRefused;
  }
  if (annotation && !MayChangeAnnotation(*definition, rowId, row, level)) return kRowChangeRefused;
  return 0;
}

// An annotation deletion passes no new row, so only the writer check applies.
bool MayDeleteRow(const DocumentDefinition* definition, uint32_t rowId, int32_t level) {
  if (definition == nullptr) return false;
  if (IsNamed(*definition, "_ANNOTATIONS")) return MayChangeAnnotation(*definition, rowId, nullptr, level);
  return HookCheckAccessRights(level, definition->alDocNo, kRightDelete) != 0;
}

int DeleteDocumentRow(const DocumentDefinition* definition, uint32_t rowId, int32_t level) {
  if (definition == nullptr) return -1;
  const RowStoreHooks& store = GetRowStoreHooks();
  // Both hooks must exist, even though each call uses only one of them.
  if (store.deleteRow == nullptr || store.deleteRowIfTaken == nullptr) {
    LogMessage(0, "DeleteDocumentRow:No row store to delete a row of %s from", definition->name);
    return -1;
  }
  // A configured tag server keeps its own copy of the rows and decides: the row leaves
  // the row store only once the tag server took its deletion, and its answer is the
  // result, so the two never differ without a word.
  const TagServerRowHooks& tagServer = GetTagServerRowHooks();
  if (tagServer.configured != nullptr && tagServer.configured() && tagServer.takeDeletedRow != nullptr)
    return store.deleteRowIfTaken(definition, rowId,
                                  [&] { return tagServer.takeDeletedRow(*definition, rowId, level); });
  return store.deleteRow(definition, rowId);
}

// The position is used directly as the row id, so it must lie between 1 and UINT32_MAX.
int DeleteRowAtPosition(const char* documentName, int64_t position, int32_t level) {
  if (documentName == nullptr || position < 1 || position > UINT32_MAX) return -1;
  const DocumentDefinition* definition = FindDocument(documentName);
  if (definition == nullptr) {
    LogMessage(0, "Unable to find document %s to delete row", documentName);
    return -1;
  }
  const uint32_t rowId = static_cast<uint32_t>(position);
  if (!MayDeleteRow(definition, rowId, level)) return kDeleteRowRefused;
  return DeleteDocumentRow(definition, rowId, level);
}

// `parent` must not be null. Only the first Child-flagged field is used, and the child name is
// that field's prefix followed by the field's value as text.
bool ChildTableNameOfRow(const DocumentDefinition* parent, const uint8_t* row, std::string& childName,
                         std::string& errorText) {
  int childField = -1;
  for (size_t i = 0; i < parent->fields.size() && childField < 0; ++i)
    if (parent->fields[i].flags & FieldFlagChild) childField = static_cast<int>(i);
  if (childField < 0) {
    errorText = FormatString("Cannot find a column marked as the child table identifier for table %s", parent->name);
    return false;
  }
  char value[kChildValueSize];
  const int length = GetFieldAsString(parent, childField, row, value, sizeof value);
  // A length that fills the buffer means the value may have been cut, so it is refused.
  if (length < 0 || length >= static_cast<int>(sizeof value)) {
    errorText = "Cannot get value of child identifier field";
    return false;
  }
  const DocumentExtension* extension = GetDocumentExtension(parent);
  if (extension == nullptr || static_cast<size_t>(childField) >= extension->fields.size()) {
    errorText = FormatString("Cannot find row extension for table %s", parent->name);
    return false;
  }
  const FieldExtension& fieldExtension = extension->fields[static_cast<size_t>(childField)];
  const std::string prefix(fieldExtension.prefix, strnlen(fieldExtension.prefix, sizeof fieldExtension.prefix));
  if (value[0] == '\0') {
    errorText = FormatString("Child identifier field of table %s is empty, so it names no child table", parent->name);
    return false;
  }
  // The name must be strictly shorter than kDocumentNameSize.
  if (prefix.size() + std::strlen(value) >= kDocumentNameSize) {
    errorText = FormatString("Child table name %s%s for table %s is too long", prefix.c_str(), value, parent->name);
    return false;
  }
  childName = prefix + value;
  return true;
}

const DocumentDefinition* FindChildOf(const DocumentDefinition* parent, const char* childName,
                                      std::string& errorText) {
  // When the table does not exist, the result is null with errorText untouched. Callers tell "not
  // found" from "wrong table" by whether errorText is empty.
  const DocumentDefinition* child = FindDocument(childName);
  if (child == nullptr || parent == nullptr) return nullptr;
  if (!(child->flags & DocFlagChild)) {
    errorText = FormatString("Found child table called %s, but not flagged as child", childName);
    return nullptr;
  }
  // A child of another parent never takes this parent's rows.
  if (GetParentTableIndex(child->flags) != FindDocumentIndex(parent->name)) {
    errorText = FormatString("Found child table called %s, but it is the child of another table than %s", childName,
                             parent->name);
    return nullptr;
  }
  return child;
}

const DocumentDefinition* FindParentOf(const DocumentDefinition* child, std::string& errorText) {
  if (child == nullptr || !(child->flags & DocFlagChild)) return nullptr;
  // The child's flags carry the parent's index in the document list.
  const DocumentDefinition* parent = GetDocumentByIndex(GetParentTableIndex(child->flags));
  if (parent == nullptr) {
    errorText = FormatString("Parent table value is invalid for child table %s", child->name);
    return nullptr;
  }
  if (!(parent->flags & DocFlagParent)) {
    errorText = FormatString("Child table %s says parent is %s but parent not flagged as a parent", child->name,
                             parent->name);
    return nullptr;
  }
  return parent;
}

// The image is rebuilt at the partner's size. The direction comes from whether `from` carries the
// Parent flag, and `copied` is filled only on success.
bool MakePartnerRow(const DocumentDefinition& from, const uint8_t* row, const DocumentDefinition& partner,
                    std::vector<uint8_t>& image, std::vector<bool>* copied, std::string& errorText) {
  if (partner.rowSize < 4) {
    // The error names the partner's role: a parent source has a child partner.
    errorText = FormatString("Error creating buffer for %s table %s", (from.flags & DocFlagParent) ? "child" : "parent",
                             partner.name);
    return false;
  }
  image.assign(static_cast<size_t>(partner.rowSize), 0);
  std::vector<bool> marks(partner.fields.size(), false);
  const bool fromParent = (from.flags & DocFlagParent) != 0;
  const DocumentDefinition& child = fromParent ? partner : from;
  const DocumentDefinition& parent = fromParent ? from : partner;
  if (!CopyNamedFields(from, row, partner, image.data(), marks, child, parent, errorText)) return false;
  // Only a child-to-parent copy sets the parent's Child fields, because the child row holds no
  // copy of them.
  if (!fromParent && !SetChildFieldsFromName(child, parent, image.data(), marks, errorText)) return false;
  if (copied != nullptr) *copied = std::move(marks);
  return true;
}

int AddParentChildTable(const DocumentDefinition* definition, const uint8_t* row, std::string& errorText) {
  // A table that is neither parent nor child needs no partner row, and this returns 0 before `row`
  // is checked.
  if (definition != nullptr && !(definition->flags & (DocFlagParent | DocFlagChild))) return 0;
  if (definition == nullptr || row == nullptr) {
    errorText = "AddParentChildTable:Invalid parameter passed";
    return -1;
  }
  // A table flagged both Parent and Child is treated as a parent here.
  if (!(definition->flags & DocFlagParent)) {
    const DocumentDefinition* parent = FindParentOf(definition, errorText);
    return parent != nullptr ? AddPartnerCopy(*definition, row, *parent, "parent", errorText) : -1;
  }

  std::string childName;
  if (!ChildTableNameOfRow(definition, row, childName, errorText)) return -1;
  // errorText is cleared so that an empty value after FindChildOf means only that the child was
  // not found.
  errorText.clear();
  const DocumentDefinition* child = FindChildOf(definition, childName.c_str(), errorText);
  if (!errorText.empty()) return -1;
  // Creating the child rebuilds the list, so the parent is found again by its name.
  const std::string parentName = definition->name;
  if (child == nullptr && (definition->flags & DocFlagAutoCreateChild)) {
    if (CreateChildTable(definition, childName.c_str(), errorText) != 0) return -1;
    // Both definitions are looked up again from the rebuilt list before any use.
    definition = FindDocument(parentName.c_str());
    child = FindDocument(childName.c_str());
    if (definition == nullptr || child == nullptr) {
      errorText = FormatString("Cannot find newly created child table %s", childName.c_str());
      return -1;
    }
  }
  // Reached when the child does not exist and the parent lacks DocFlagAutoCreateChild.
  if (child == nullptr) {
    errorText = FormatString("Error creating buffer for child table %s", childName.c_str());
    return -1;
  }
  return AddPartnerCopy(*definition, row, *child, "child", errorText);
}

int CreateChildTable(const DocumentDefinition* parent, const char* childName, std::string& errorText) {
  if (parent == nullptr || childName == nullptr) {
    errorText = "CreateChildTable:Invalid parameter passed";
    return -1;
  }
  const std::string parentName = parent->name;
  if (FindDocumentIndex(parent->name) < 0 || GetDocumentExtension(parent) == nullptr) {
    errorText = FormatString("Could not find table position for %s", parentName.c_str());
    return -1;
  }
  // The name must fit within kDocumentNameSize with room for a terminator, and must pass
  // IsValidTableName.
  if (strnlen(childName, kDocumentNameSize) >= kDocumentNameSize || !IsValidTableName(childName)) {
    errorText = FormatString("Cannot create child table called %s for table %s as it is not a valid name", childName,
                       parentName.c_str());
    return -1;
  }
  // The lock state is checked before the lock scope is taken, and the scope then holds the lock
  // until any return below.
  if (IsArchiveLocked()) {
    errorText = "Cannot create child table as archive is already in a locked state";
    return -1;
  }
  ArchiveLockScope lock;
  const int created = CreateDocument(childName);
  if (created < 0) {
    errorText = FormatString("Create child table %s failed with return code %d", childName, created);
    return -1;
  }
  // CreateDocument may rebuild the list, so the parent's position is looked up again by name and
  // the source definition is taken from that position.
  const int parentPosition = FindDocumentIndex(parentName.c_str());
  DocumentDefinition* newChild = FindDocument(childName);
  if (newChild == nullptr) {
    errorText = FormatString("Could not find newly created child table %s", childName);
    return -1;
  }
  DocumentExtension* childExtension = GetDocumentExtension(newChild);
  if (childExtension == nullptr) {
    errorText = FormatString("Could not find row extension for child table %s", childName);
    return -1;
  }
  const DocumentDefinition& source = *GetDocumentByIndex(parentPosition);
  const DocumentExtension& sourceExtension = *GetDocumentExtension(&source);
  int32_t offset = 0;
  // The child's default fields are replaced by the parent's non-Child fields.
  newChild->fields.clear();
  childExtension->fields.clear();
  for (size_t i = 0; i < source.fields.size(); ++i) {
    if (source.fields[i].flags & FieldFlagChild) continue;
    FieldDefinition field = source.fields[i];
    // Offsets are packed from 0: parent fields of sizes 8 (Child), 4 and 20 give child offsets 0
    // and 4, with a rowSize of 28 once the row id's 4 bytes are added.
    field.offset = offset;
    offset += field.size;
    newChild->fields.push_back(field);
    // Each copied field keeps the parent's extension at the same index, or a default extension
    // when the parent's extension list is shorter.
    childExtension->fields.push_back(i < sourceExtension.fields.size() ? sourceExtension.fields[i] : FieldExtension{});
  }
  newChild->numFields = static_cast<int32_t>(newChild->fields.size());
  newChild->rowSize = offset + 4;
  // The parent's flags lose the Parent bit and are masked with 0xFFFF; the Child bit and the
  // parent's index are then added.
  newChild->flags = WithParentTableIndex((source.flags & ~DocFlagParent & 0xFFFFu) | DocFlagChild, parentPosition);
  const int32_t childALDocNo = newChild->alDocNo;
  // The new definition exists only in memory until this write succeeds. On failure, errno is set
  // to EIO for the critical log entry.
  if (WriteDocumentFormatsToDisk(GetArchiveHomeDir()) < 0) {
    errno = EIO;
    LogMessage(1, "CRITICAL ERROR:Failed to save updated document formats to disk");
    errorText = FormatString("Could not save the definition of child table %s", childName);
    return -1;
  }
  const AccessRightsHooks& rights = GetAccessRightsHooks();
  // Full rights are granted at the caller's level only when a level is known, and the grant's
  // result is returned.
  const int32_t level = rights.currentAccessLevel ? rights.currentAccessLevel() : -1;
  if (level >= 0 && rights.grantFullAccessRights) return rights.grantFullAccessRights(level, childALDocNo);
  return 0;
}

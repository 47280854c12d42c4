/*
 * Creates, empties, deletes, moves and renumbers documents in the process-wide list. The row store
 * and access rights are reached through hook tables whose entries may be unset. Creating, emptying
 * and deleting require the archive lock. Creation only adds to the list in memory, deletion writes
 * the changed list through WriteDefinitionChange, and renumbering writes all formats to disk. A
 * child holds its parent's list position inside its flags, so deleting or moving a document
 * rewrites those positions to keep each child on the same parent.
 */
#include "docstore/document_ops.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "docstore/archive_lock.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/field_index.h"
#include "docstore/row_hooks.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

int32_t HighestALDocNo() {
  // Starts at -1, so the first document of an empty list gets access-level number 0.
  int32_t highest = -1;
  for (const DocumentDefinition& d : GetDocumentList().documents) highest = std::max(highest, d.alDocNo);
  return highest;
}

}  // namespace

int CreateDocument(const char* name) {
  if (name == nullptr || strnlen(name, kDocumentNameSize) >= kDocumentNameSize) {
    LogMessage(0, "Document name is either NULL, or too long");
    return -1;
  }
  if (!IsValidTableName(name)) {
    LogMessage(0, "Document name contains illegal characters");
    return -1;
  }
  if (!IsArchiveLocked()) {
    LogMessage(0, "Cannot create document %s as archive is not locked", name);
    return -1;
  }
  DocumentList& list = GetDocumentList();
  const int32_t highest = HighestALDocNo();
  // A new number is the highest plus one, so gaps left by deleted documents are not reused and the
  // highest can reach kMaxALDocNo with few documents. RenumberDocumentALDocNos packs the numbers
  // back down.
  if (highest >= kMaxALDocNo) {
    LogMessage(0, "Access levels need normalising (restart server)");
    return -1;
  }
  if (FindDocument(name) != nullptr) {
    LogMessage(0, "Document %s already exists", name);
    return -1;
  }
  const int32_t alDocNo = highest + 1;
  // The number may have been a deleted document's: its rights must not pass on.
  const AccessRightsHooks& rights = GetAccessRightsHooks();
  if (rights.resetDocumentRights != nullptr && rights.resetDocumentRights(alDocNo) != 0) {
    LogMessage(0, "Cannot create document %s as the rights of access-level document number %d cannot be reset",
               name, alDocNo);
    return -1;
  }
  // Read before the push, so that creating the first document sends no audit message.
  const bool first = list.documents.empty();
  DocumentDefinition d;
  CopyStringBounded(d.name, name, sizeof d.name);
  // With home "/arc/" and the name "Orders", the data file is "/arc/Orders.dat".
  const std::string dataFile = GetArchiveHomeDir() + name + ".dat";
  CopyStringBounded(d.dataFile, dataFile.c_str(), sizeof d.dataFile);
  d.alDocNo = alDocNo;
  list.documents.push_back(std::move(d));
  list.extensions.emplace_back();
  list.present = true;
  if (!first) HookSendAuditServerMessage(8, "CreateTable", name, nullptr);
  return 0;
}

int IsDocumentEmpty(const char* name) {
  if (name == nullptr) {
    LogMessage(0, "Cannot determine if document is empty as passed NULL name");
    return -1;
  }
  const DocumentDefinition* d = FindDocument(name);
  if (d == nullptr) {
    LogMessage(0, "Cannot determine if document %s is empty as it cannot be found", name);
    return -1;
  }
  // A document without fields is reported empty without asking the row store, and DeleteDocument
  // likewise drops no table for it.
  if (d->numFields <= 0) return 1;
  const RowStoreHooks& store = GetRowStoreHooks();
  if (store.isTableEmpty == nullptr) {
    LogMessage(0, "Cannot determine if document %s is empty as there is no row store", name);
    return -1;
  }
  // Passes the row store's answer on: DeleteDocument refuses on 0 and returns any negative value,
  // and UpdateDefinition refuses on either.
  return store.isTableEmpty(d->name);
}

int EmptyDocument(const char* name) {
  if (!IsArchiveLocked()) {
    LogMessage(0, "Cannot empty document %s as archive is not locked", name ? name : "");
    return -1;
  }
  if (name == nullptr) {
    LogMessage(0, "Cannot empty document as passed NULL name");
    return -1;
  }
  const DocumentDefinition* d = FindDocument(name);
  if (d == nullptr) {
    LogMessage(0, "Unable to empty document %s, as it cannot be found", name);
    return -1;
  }
  const RowStoreHooks& store = GetRowStoreHooks();
  // Without an emptyTable hook the call fails with -1 and logs nothing.
  return store.emptyTable ? store.emptyTable(d) : -1;
}

int DeleteDocument(const char* name) {
  if (name == nullptr) {
    LogMessage(0, "Cannot delete document as passed NULL name");
    return -1;
  }
  const int position = FindDocumentIndex(name);
  if (position < 0) {
    LogMessage(0, "Unable to find document %s", name);
    return -1;
  }
  DocumentList& list = GetDocumentList();
  const DocumentDefinition& d = list.documents[static_cast<size_t>(position)];
  // Only a Parent-flagged document is searched for children. Any child whose flags hold this
  // position blocks the deletion.
  if (d.flags & DocFlagParent) {
    for (const DocumentDefinition& other : list.documents) {
      if ((other.flags & DocFlagChild) && GetParentTableIndex(other.flags) == position) {
        LogMessage(0, "Cannot delete document %s as it has at least one child document", name);
        return -1;
      }
    }
  }
  if (!IsArchiveLocked()) {
    LogMessage(0, "Cannot delete document %s as archive is not locked", name);
    return -1;
  }
  if (d.numFields > 0) {
    // A negative result, such as -1 when there is no row store, is passed back; 0 means rows
    // remain.
    const int empty = IsDocumentEmpty(name);
    if (empty < 0) return empty;
    if (empty == 0) {
      LogMessage(1, "Document %s does not appear to be empty, so will not delete", name);
      return -1;
    }
    // A table that is already gone is no reason to keep the definition.
    const RowStoreHooks& store = GetRowStoreHooks();
    if (store.dropTable) store.dropTable(d.name);
  }
  // Index files of the document's fields would otherwise answer for a later document of
  // the same name.
  DeleteDocumentIndexFiles(d);
  const std::string deletedName = d.name;
  HookSendAuditServerMessage(8, "DeleteTable", deletedName.c_str(), nullptr);
  // The list as it was goes to WriteDefinitionChange while the change is made in place, the same
  // pattern ChangeAndWrite uses for its all-or-nothing writes.
  DocumentList before = list;
  // Children of later documents shift down with them: deleting position 2 turns a child's parent
  // index 4 into 3.
  for (DocumentDefinition& other : list.documents) {
    if ((other.flags & DocFlagChild) && GetParentTableIndex(other.flags) > position)
      other.flags = WithParentTableIndex(other.flags, GetParentTableIndex(other.flags) - 1);
  }
  list.documents.erase(list.documents.begin() + position);
  list.extensions.erase(list.extensions.begin() + position);
  const int written = WriteDefinitionChange(std::move(before));
  // A document made later under the same name starts with an index of its own.
  if (written == 0) DeleteDocumentFTSFiles(deletedName.c_str());
  return written;
}

int DeleteDocumentFTSFiles(const char* name, const std::string& directory) {
  if (name == nullptr) return 0;
  for (const char* extension : {".fts", ".chn"}) {
    // An empty directory means the home directory. A file that is already gone (ENOENT) is not
    // logged, and the result is 0 in every case.
    const std::string path = (directory.empty() ? GetArchiveHomeDir() : directory) + name + extension;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) LogMessage(1, "Unable to delete %s", path.c_str());
  }
  return 0;
}

int MoveDocument(int from, int to) {
  DocumentList& list = GetDocumentList();
  const int count = GetNumDocuments();
  if (from < 0 || from >= count || to < 0 || to >= count) return -1;
  if (from == to) return 0;
  // Where each old position ends up.
  std::vector<int> moved(static_cast<size_t>(count));
  for (int p = 0; p < count; ++p) {
    int q = p;
    if (p == from) q = to;
    else if (from < to && p > from && p <= to) q = p - 1;
    else if (from > to && p >= to && p < from) q = p + 1;
    moved[static_cast<size_t>(p)] = q;
  }
  for (DocumentDefinition& d : list.documents) {
    const int parent = GetParentTableIndex(d.flags);
    // Parent indexes are remapped from old positions before the rotation. An index at or past
    // count is left as it is.
    if ((d.flags & DocFlagChild) && parent < count) d.flags = WithParentTableIndex(d.flags, moved[static_cast<size_t>(parent)]);
  }
  auto rotate = [&](auto& entries) {
    // Each rotation puts the entry at from into to and shifts the entries between by one, as moved
    // says, so documents and extensions stay paired.
    if (from < to)
      std::rotate(entries.begin() + from, entries.begin() + from + 1, entries.begin() + to + 1);
    else
      std::rotate(entries.begin() + to, entries.begin() + from, entries.begin() + from + 1);
  };
  rotate(list.documents);
  rotate(list.extensions);
  return 0;
}

int RenumberDocumentALDocNos() {
  DocumentList& list = GetDocumentList();
  if (list.documents.empty()) return -1;
  // Each document's number becomes its position, so n documents hold 0..n-1 and the next
  // CreateDocument gets n.
  for (size_t i = 0; i < list.documents.size(); ++i) list.documents[i].alDocNo = static_cast<int32_t>(i);
  return WriteDocumentFormatsToDisk(GetArchiveHomeDir());
}

// Changes to one document's definition: update (plain and with extensions), the lock
// word, display names, comments, flag words and the parent/child settings.
#include <strings.h>

#include <cstring>
#include <string>

#include "docstore/archive_lock.h"
#include "docstore/definition_check.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/document_ops.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

// Lays the fields out one after another and sets rowSize; false when the row would not
// fit a 32-bit size.
bool LayOutFields(DocumentDefinition& d) {
  int64_t offset = 0;
  for (FieldDefinition& f : d.fields) {
    if (f.size < 0) return false;
    f.offset = static_cast<int32_t>(offset);
    offset += f.size;
    if (offset > INT32_MAX - 4) return false;
  }
  d.rowSize = static_cast<int32_t>(offset + 4);
  return true;
}

// The update both forms share. extension: the client's, or nullptr for zeroed ones.
int UpdateDefinition(const char* name, DocumentDefinition& incoming, DocumentExtension* extension,
                     const char* noExtensionText) {
  if (!IsArchiveLocked()) {
    LogMessage(0, "Tried to update a document format definition, but archive is not locked");
    return -1;
  }
  if (name == nullptr || name[0] == '\0' || strncasecmp(incoming.name, name, sizeof incoming.name) != 0 ||
      incoming.numFields < 1 || static_cast<size_t>(incoming.numFields) != incoming.fields.size()) {
    LogMessage(0, "Update Document: invalid parameter passed");
    return -1;
  }
  // Rows are stored in the layout of the definition they were added under: a document
  // with rows keeps its definition.
  if (IsDocumentEmpty(name) <= 0) {
    LogMessage(0, "Cannot update document as it is not empty, or cannot be determined to be empty");
    return -1;
  }
  const int position = FindDocumentIndex(name);
  DocumentList& list = GetDocumentList();
  if (position < 0) {
    LogMessage(0, "Unable to update document %s, as it cannot be found", name);
    return -1;
  }
  const DocumentDefinition& old = list.documents[static_cast<size_t>(position)];
  if (static_cast<size_t>(position) >= list.extensions.size()) {
    LogMessage(0, noExtensionText, name);
    return -1;
  }

  DocumentDefinition updated = incoming;
  // The document keeps what names it and where its rights are.
  std::memcpy(updated.name, old.name, sizeof updated.name);
  std::memcpy(updated.dataFile, old.dataFile, sizeof updated.dataFile);
  updated.alDocNo = old.alDocNo;
  DocumentExtension updatedExtension;
  if (extension != nullptr) {
    updatedExtension = *extension;
  } else {
    updatedExtension.fields = AllocFieldExtensions(updated.numFields);
  }
  std::string reason;
  if (!LayOutFields(updated) || CheckDocumentDefinition(updated, &updatedExtension, reason) != 0) {
    LogMessage(0, "Update Document: definition of %s refused: %s", name,
               reason.empty() ? "the row is too long" : reason.c_str());
    return -1;
  }
  // A definition whose table the row store cannot make or fill would be written and then
  // leave the document without a table: refused before anything is written.
  const RowStoreHooks& store = GetRowStoreHooks();
  if (store.checkTableFits != nullptr && store.checkTableFits(updated, reason) != 0) {
    LogMessage(0, "Update Document: definition of %s refused: %s", name, reason.c_str());
    return -1;
  }

  DocumentList before = list;
  list.documents[static_cast<size_t>(position)] = std::move(updated);
  list.extensions[static_cast<size_t>(position)] = std::move(updatedExtension);
  HookSendAuditServerMessage(8, "UpdateTable", name, nullptr);
  const int written = WriteDefinitionChange(std::move(before));
  if (!DefinitionsFileReplaced(written)) return written;
  incoming = DocumentDefinition{};
  if (extension != nullptr) *extension = DocumentExtension{};
  // The match leaves a document without a table when the row store would not make it
  // (another object holds its name, say), and lets the other documents' changes go on;
  // this change is the one that did not reach the row store, and its client is told.
  if (written == 0 && store.hasTable != nullptr && store.hasTable(list.documents[static_cast<size_t>(position)]) == 0) {
    LogMessage(0, "Update Document: %s is defined but has no table in the row store", name);
    return kDefinitionsWrittenFollowerFailed;
  }
  return written;
}

// The document of a name for the operations below, logging `unknownText` (with the
// name) when there is none.
DocumentDefinition* DocumentOrLog(const char* name, const char* unknownText) {
  DocumentDefinition* d = FindDocument(name);
  if (d == nullptr) LogMessage(0, unknownText, name);
  return d;
}

// Copies text into a record's text field, cut to `limit` characters.
template <size_t N>
void SetText(char (&field)[N], const char* text, size_t limit) {
  const size_t length = strnlen(text, limit);
  std::memset(field, 0, N);
  std::memcpy(field, text, length);
}

// Applies a change to the list and writes it; all or nothing.
template <typename Change>
int ChangeAndWrite(Change change) {
  DocumentList before = GetDocumentList();
  change(GetDocumentList());
  return WriteDefinitionChange(std::move(before));
}

bool FieldInRange(const DocumentDefinition& d, int field) {
  return field >= 0 && static_cast<size_t>(field) < d.fields.size();
}

// The log lines of a field text's refusals: bad arguments, an unknown document (with
// its name), a field number outside the document.
struct FieldTextMessages {
  const char* invalid;
  const char* unknown;
  const char* outside;
};

// Sets one text of a field (cut to its record's width) and writes the definitions.
template <size_t N>
int SetFieldText(const char* name, int field, const char* text, char (FieldDefinition::*member)[N],
                 const FieldTextMessages& messages) {
  if (name == nullptr || text == nullptr || field < 0) {
    LogMessage(0, "%s", messages.invalid);
    return -1;
  }
  const int position = FindDocumentIndex(name);
  if (position < 0) {
    LogMessage(0, messages.unknown, name);
    return -1;
  }
  if (!FieldInRange(*GetDocumentByIndex(position), field)) {
    LogMessage(0, "%s", messages.outside);
    return -1;
  }
  return ChangeAndWrite([&](DocumentList& list) {
    FieldDefinition& f = list.documents[static_cast<size_t>(position)].fields[static_cast<size_t>(field)];
    SetText(f.*member, text, N - 1);
  });
}

}  // namespace

int UpdateDocument(const char* name, DocumentDefinition& newDefinition) {
  return UpdateDefinition(name, newDefinition, nullptr, "Unable to find document extensions for document %s");
}

int UpdateDocumentEx(const char* name, DocumentDefinitionEx& newDefinition) {
  return UpdateDefinition(name, newDefinition.definition, &newDefinition.extension,
                          "Unable to find extensions for document %s");
}

int LockDocument(const char* name) {
  if (name == nullptr) {
    LogMessage(0, "Cannot lock document as passed NULL name");
    return -1;
  }
  DocumentDefinition* d = DocumentOrLog(name, "Unable to lock document %s, as it cannot be found");
  if (d == nullptr) return -1;
  if (d->locked) {
    LogMessage(0, "Cannot lock document %s as it is already locked", name);
    return -1;
  }
  d->locked = 1;
  return 0;
}

int UnlockDocument(const char* name) {
  if (name == nullptr) {
    LogMessage(0, "Cannot unlock document as passed NULL name");
    return -1;
  }
  DocumentDefinition* d = DocumentOrLog(name, "Unable to unlock document %s, as it cannot be found");
  if (d == nullptr) return -1;
  if (!d->locked) {
    LogMessage(0, "Cannot unlock document %s as it is not locked", name);
    return -1;
  }
  // A document created and locked but never given fields goes away when unlocked.
  if (d->numFields <= 0) return DeleteDocument(name);
  d->locked = 0;
  return 0;
}

int IsDocumentLocked(const char* name) {
  const DocumentDefinition* d = FindDocument(name);
  return d ? d->locked : -1;
}

int SetDocumentDisplayName(const char* name, const char* text) {
  if (name == nullptr || text == nullptr) {
    LogMessage(0, "Cannot set document display name as passed NULL name");
    return -1;
  }
  const int position = FindDocumentIndex(name);
  if (position < 0) {
    LogMessage(0, "Unable to set display name for document %s as it cannot be found", name);
    return -1;
  }
  return ChangeAndWrite([&](DocumentList& list) {
    SetText(list.documents[static_cast<size_t>(position)].displayName, text, kDocumentDisplayNameMax);
  });
}

int SetFieldDisplayName(const char* name, int field, const char* text) {
  return SetFieldText(name, field, text, &FieldDefinition::displayName,
                      {"Unable to set field display name as 1 or more parameters was invalid",
                       "Unable to set display name for field as document %s cannot be found",
                       "Unable to set display name for field as field number exceeds number of fields in document"});
}

int SetFieldComment(const char* name, int field, const char* text) {
  return SetFieldText(name, field, text, &FieldDefinition::comment,
                      {"Unable to set field comment as 1 or more parameters was invalid",
                       "Unable to set comment for field as document %s cannot be found",
                       "Unable to set comment for field as field number exceeds number of fields in document"});
}

int SetDocumentFlags(const char* name, uint32_t flags) {
  const int position = FindDocumentIndex(name);
  if (position < 0) {
    LogMessage(0, "Unable to set document flags as document %s cannot be found", name ? name : "");
    return -1;
  }
  return ChangeAndWrite([&](DocumentList& list) { list.documents[static_cast<size_t>(position)].flags = flags; });
}

int SetFieldFlags(const char* name, int field, uint32_t flags) {
  const int position = FindDocumentIndex(name);
  if (position < 0) {
    LogMessage(0, "Unable to set document flags as document %s cannot be found", name ? name : "");
    return -1;
  }
  if (!FieldInRange(*GetDocumentByIndex(position), field)) return -1;
  return ChangeAndWrite([&](DocumentList& list) {
    list.documents[static_cast<size_t>(position)].fields[static_cast<size_t>(field)].flags = flags;
  });
}

int SetPCDirect(const char* name, const char* prefix, int field, uint32_t flags) {
  const int position = FindDocumentIndex(name);
  if (position < 0) {
    LogMessage(0, "SetPCDirect:Unable to find document %s", name ? name : "");
    return SetPCUnknownDocument;
  }
  const DocumentDefinition& d = *GetDocumentByIndex(position);
  const DocumentExtension* extension = GetDocumentExtension(&d);
  if (extension == nullptr) {
    LogMessage(0, "Unable to find row extension struct for table %s", name);
    return SetPCNoExtension;
  }
  const bool parent = (flags & DocFlagParent) != 0;
  if (parent && (!FieldInRange(d, field) || static_cast<size_t>(field) >= extension->fields.size())) {
    LogMessage(0, "SetPCDirect:Document %s has no field %d to name its child documents", name, field);
    return SetPCBadField;
  }
  const int written = ChangeAndWrite([&](DocumentList& list) {
    DocumentDefinition& document = list.documents[static_cast<size_t>(position)];
    DocumentExtension& extension = list.extensions[static_cast<size_t>(position)];
    document.flags = flags;
    for (FieldDefinition& f : document.fields) f.flags &= ~FieldFlagChild;
    if (parent) {
      document.fields[static_cast<size_t>(field)].flags |= FieldFlagChild;
      SetText(extension.fields[static_cast<size_t>(field)].prefix, prefix ? prefix : "", kFieldPrefixSize - 1);
    }
  });
  return written < 0 ? SetPCWriteFailed : SetPCDone;
}

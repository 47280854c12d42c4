/*
 * Serves the document-definition requests: document counts and descriptors with their field
 * records, operations that take a document name, display names, comments and flags, definition
 * updates, row counts, extension records, definition-file checks and reordering. Each handler
 * reads its arguments in wire order through ReadName, ReadInt, ReadCountedText or the receive
 * helpers; a failed read has already closed the connection, so the handler returns -1 without
 * replying. Listings go through IsListed, which filters on lock state and the caller's access
 * level. Both update requests share ReadUpdatedDefinition, which checks the field count, sends the
 * go-ahead and only then reads the descriptor and field records.
 */
#include "server/definitionrequests.h"

#include <strings.h>

#include <climits>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "docstore/builtin_tables.h"
#include "docstore/document_descriptor.h"
#include "docstore/document_list.h"
#include "docstore/document_ops.h"
#include "docstore/field_values.h"
#include "docstore/table_data_file.h"
#include "foundation/byteorder.h"
#include "foundation/fibers.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "msglib/replies.h"
#include "msglib/report.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "rowstore/rows.h"
#include "users/accesslevels.h"

namespace {

// The extension version clients may ask for in 3050 and 3053, and the definition
// format version of 3051.
constexpr uint32_t kExtensionVersionLimit = 2;
// Versions 0 and 1 pass the extension check below, because the check is length < 2; a 3051 update
// passes only with exactly 1.
constexpr int32_t kDefinitionFormatVersion = 1;
// Bytes after the field records of the all-documents reply.
constexpr size_t kFieldBlockTail = 2;
// Longest child-name prefix 3093 takes, in bytes (the prefix is then cut to its field).
constexpr uint32_t kMaxPrefixBytes = 127;
// Name of the temporary definition a client's update is read into.
constexpr const char* kUpdateDefinitionName = "99TMP";

// Reading arguments. Each failure has closed the connection (the message library's
// contract); the handler then ends without a reply.
std::optional<std::string> ReadName(ArchiveCall& call) {
  // The read is bounded by kMaxNameArgument; nullopt means the read failed and the connection is
  // closed.
  return ZorbRecvString(call.connection, call.header, kMaxNameArgument);
}


// Whether a document is in the document lists of a caller: not locked, and readable by
// the caller's level, an administrator's, the first document or _ANNOTATIONS.
bool IsListed(const ArchiveCall& call, int position, const DocumentDefinition& d) {
  // A locked document is never listed, even for an administrator.
  if (d.locked != 0) return false;
  // Any one of the four conditions is enough, so position 0 and _ANNOTATIONS are listed for every
  // level.
  return CheckAccessRights(call.accessLevel, d.alDocNo, RightRead) != 0 || IsAdministratorLevel(call.accessLevel) ||
         position == 0 || strcasecmp(d.name, kAnnotationsDocument) == 0;
}

// Appends the value as 4 little-endian bytes at the end; for example, 5 becomes 05 00 00 00.
void AppendI32(std::vector<uint8_t>& out, int32_t value) {
  const size_t at = out.size();
  out.resize(at + 4);
  PutU32LE(out.data() + at, static_cast<uint32_t>(value));
}

// Field records are appended in the definition's field order, one AppendFieldDefinition record
// each.
void AppendFields(std::vector<uint8_t>& out, const DocumentDefinition& d) {
  for (const FieldDefinition& f : d.fields) AppendFieldDefinition(out, f);
}

// The extensions of a listed document with a name and fields, else none.
const DocumentExtension* ListedExtension(const ArchiveCall& call, int position, const DocumentDefinition& d) {
  // nullptr for an unlisted document, an empty name or no fields; callers then send no records for
  // it.
  if (!IsListed(call, position, d) || d.name[0] == '\0' || d.numFields < 1) return nullptr;
  return GetDocumentExtension(&d);
}

// Texts of a record received from a client end inside their fields.
template <size_t N>
void Terminate(char (&text)[N]) {
  // Overwrites the last byte, so a client text that fills the whole field keeps N-1 characters and
  // still ends inside it.
  text[N - 1] = '\0';
}

// Reads n field records into the definition; false after a failed read (closed).
bool ReadFieldRecords(ArchiveCall& call, DocumentDefinition& d, uint32_t n) {
  // The byte count cannot overflow here, because the caller has bounded n by ZorbMaxRequestSize()
  // / kFieldDefinitionSize.
  const std::optional<std::vector<uint8_t>> bytes =
      ZorbRecvAllocBuffer(call.connection, n * static_cast<uint32_t>(kFieldDefinitionSize), false);
  if (!bytes) return false;
  // Fields are allocated only after every record's bytes have arrived; the int cast relies on the
  // caller's n <= INT32_MAX check.
  d.fields = AllocFieldDefinitions(static_cast<int>(n));
  for (uint32_t i = 0; i < n; ++i) {
    FieldDefinition& f = d.fields[i];
    // Record i starts at byte i * kFieldDefinitionSize of the received block.
    DecodeFieldDefinition(
        std::span<const uint8_t, kFieldDefinitionSize>(bytes->data() + i * kFieldDefinitionSize, kFieldDefinitionSize), f);
    Terminate(f.name);
    Terminate(f.displayName);
    Terminate(f.comment);
  }
  return true;
}

// The start both update requests share: the field count of the header checked, the
// go-ahead {2, 1}, then the descriptor and the field records. False when the request
// ended (logged and closed, or refused).
bool ReadUpdatedDefinition(ArchiveCall& call, DocumentDefinition& d) {
  // The header's value carries the number of field records that will follow.
  const uint32_t n = call.header.length;
  // Zero, or a count that does not fit the int used to allocate fields, logs and closes.
  if (n < 1 || n > INT32_MAX) {
    LogErrorAndClose(call.connection, "Tried to update a document to have no fields");
    return false;
  }
  // The field records must fit the largest request before they size anything.
  if (n > ZorbMaxRequestSize() / kFieldDefinitionSize) {
    ZorbReportOversize(n, ZorbMaxRequestSize() / kFieldDefinitionSize);
    ZorbDisconnect(call.connection);
    return false;
  }
  // The client sends the descriptor only after this {2, 1}; a failed send ends the request with no
  // log.
  if (ZorbSendHeader(call.connection, ZorbReplySuccess, 1) != 0) return false;
  std::vector<uint8_t> descriptor(kDocumentDescriptorSize);
  if (ZorbRecvBuffer(call.connection, descriptor.data(), descriptor.size()) != 0) {
    ZorbReportError("Unable to read document format in Update Document");
    return false;
  }
  // The update handlers copy d's name after this call, so any name the decoding writes replaces
  // the temporary one.
  DocumentFromWire(ConstDocumentDescriptorBytes(descriptor.data(), descriptor.size()), d);
  // The field records follow the fixed-size descriptor on the wire.
  if (!ReadFieldRecords(call, d, n)) {
    ZorbReportError("Unable to read document fields format in Update Document");
    return false;
  }
  return true;
}

}  // namespace

// The reply's value is the total number of documents, with no access filtering.
int IPGetDocumentCount(ArchiveCall& call) { return ReplyResult(call.connection, GetNumDocuments()); }

int IPGetDocumentType(ArchiveCall& call) {
  ZorbConnection& connection = call.connection;
  const int count = GetNumDocuments();
  // -1 asks for every document; any other value is a single document's position.
  const int32_t requested = static_cast<int32_t>(call.header.length);
  if (requested == -1) {
    // The buffer is zero-filled for every position, so an unlisted document leaves an all-zero
    // descriptor slot and the reply always has count slots.
    std::vector<uint8_t> descriptors(static_cast<size_t>(count) * kDocumentDescriptorSize, 0);
    std::vector<uint8_t> fields;
    for (int position = 0; position < count; ++position) {
      const DocumentDefinition* d = GetDocumentByIndex(position);
      if (!IsListed(call, position, *d)) continue;
      DocumentDescriptorBytes descriptor(descriptors.data() + static_cast<size_t>(position) * kDocumentDescriptorSize,
                                         kDocumentDescriptorSize);
      DocumentToWire(*d, descriptor);
      // The descriptor gets its document's byte offset in the field block plus the caller's
      // rights. For example, if the first listed document has 3 fields, the next one gets offset 3
      // * kFieldDefinitionSize.
      SetDescriptorListWords(descriptor, static_cast<int32_t>(fields.size()),
                             GetAccessRights(call.accessLevel, d->alDocNo));
      AppendFields(fields, *d);
    }
    // The two-byte tail is counted in the field block length sent below.
    fields.resize(fields.size() + kFieldBlockTail, 0);
    // Reply layout: all descriptors, then an i32 field block length, then the field block.
    std::vector<uint8_t> reply = std::move(descriptors);
    AppendI32(reply, static_cast<int32_t>(fields.size()));
    reply.insert(reply.end(), fields.begin(), fields.end());
    // The header's value is the descriptor byte count, count * kDocumentDescriptorSize.
    return ReplyWithBytes(connection, ZorbReplySuccess, static_cast<uint32_t>(count) * kDocumentDescriptorSize, reply);
  }
  // Any other negative value, or a position at or past count, gets a failure reply.
  if (requested < 0 || requested >= count) {
    ZorbReportError("Requested non existent document type %d", requested);
    return ReplyFailure(connection);
  }
  const DocumentDefinition* d = GetDocumentByIndex(requested);
  // An unlisted single document is refused rather than sent as zeros.
  if (!IsListed(call, requested, *d)) return ReplyDenied(connection);
  std::vector<uint8_t> reply(kDocumentDescriptorSize);
  DocumentToWire(*d, DocumentDescriptorBytes(reply.data(), reply.size()));
  // In the single-document reply the block length is exactly numFields records, with no tail.
  AppendI32(reply, d->numFields * static_cast<int32_t>(kFieldDefinitionSize));
  AppendFields(reply, *d);
  return ReplyWithBytes(connection, ZorbReplySuccess, kDocumentDescriptorSize, reply);
}

int IPFindTableNo(ArchiveCall& call) {
  std::optional<std::string> name = ReadName(call);
  if (!name) {
    ZorbReportError("IPFindTableNo:Unable to get table name from client");
    return -1;
  }
  const DocumentDefinition* d = FindDocument(name->c_str());
  // Anything but Usable, including no document found, is answered with a denial.
  if (CheckRequestDocument(call, d) != DocumentAccess::Usable) {
    LogMessage(0, "IPFindTableNo:Either cannot find table >%s< or dont have permissions for it", name->c_str());
    // When a document was found, this also logs the name it carries next to the name that was
    // asked for.
    if (d != nullptr) LogMessage(0, "IPFindTableNo:Found table >%s< as >%s<", name->c_str(), d->name);
    return ReplyDenied(call.connection);
  }
  // The index is looked up again by the requested name rather than taken from d.
  return ReplyResult(call.connection, FindDocumentIndex(name->c_str()));
}

namespace {
// The requests that take a name and answer the operation's result.
int NameRequest(ArchiveCall& call, int (*operation)(const char*)) {
  std::optional<std::string> name = ReadName(call);
  // A failed name read has closed the connection, so nothing is replied.
  if (!name) return -1;
  return ReplyResult(call.connection, operation(name->c_str()));
}
}  // namespace

// Each of these seven hands the name to one docstore operation and replies with its int result.
int IPLockDocument(ArchiveCall& call) { return NameRequest(call, LockDocument); }
int IPUnlockDocument(ArchiveCall& call) { return NameRequest(call, UnlockDocument); }
int IPIsDocumentLocked(ArchiveCall& call) { return NameRequest(call, IsDocumentLocked); }
int IPCreateDocument(ArchiveCall& call) { return NameRequest(call, CreateDocument); }
int IPEmptyDocument(ArchiveCall& call) { return NameRequest(call, EmptyDocument); }
int IPIsDocumentEmpty(ArchiveCall& call) { return NameRequest(call, IsDocumentEmpty); }
int IPDeleteDocument(ArchiveCall& call) { return NameRequest(call, DeleteDocument); }

int IPSetDocumentDisplayName(ArchiveCall& call) {
  std::optional<std::string> name = ReadName(call);
  if (!name) return -1;
  // The display name follows the document name on the wire, bounded by kMaxTextArgument.
  std::optional<std::string> text = ReadCountedText(call, kMaxTextArgument);
  if (!text) {
    ZorbReportError("Cannot get display name for document from Archive Client");
    return -1;
  }
  return ReplyResult(call.connection, SetDocumentDisplayName(name->c_str(), text->c_str()));
}

namespace {
// 3025 and 3054: a name, a field number and a text for the field.
int FieldTextRequest(ArchiveCall& call, int (*operation)(const char*, int, const char*)) {
  std::optional<std::string> name = ReadName(call);
  if (!name) return -1;
  int32_t field = 0;
  // Wire order: name, i32 field number, then the counted text.
  if (!ReadInt(call, field)) return -1;
  std::optional<std::string> text = ReadCountedText(call, kMaxTextArgument);
  if (!text) {
    ZorbReportError("Cannot get display name for field from Archive Client");
    return -1;
  }
  return ReplyResult(call.connection, operation(name->c_str(), field, text->c_str()));
}
}  // namespace

int IPSetFieldDisplayName(ArchiveCall& call) { return FieldTextRequest(call, SetFieldDisplayName); }

int IPSetFieldComment(ArchiveCall& call) { return FieldTextRequest(call, SetFieldComment); }

int IPSetDocumentFlagsDirect(ArchiveCall& call) {
  std::optional<std::string> name = ReadName(call);
  int32_t flags = 0;
  // Short-circuiting reads flags only after the name arrived. The i32 is reinterpreted as bits, so
  // -1 becomes 0xFFFFFFFF.
  if (!name || !ReadInt(call, flags)) return -1;
  return ReplyResult(call.connection, SetDocumentFlags(name->c_str(), static_cast<uint32_t>(flags)));
}

int IPSetFieldFlagsDirect(ArchiveCall& call) {
  std::optional<std::string> name = ReadName(call);
  int32_t field = 0;
  int32_t flags = 0;
  // Wire order: name, field, flags; each read runs only if the one before succeeded.
  if (!name || !ReadInt(call, field) || !ReadInt(call, flags)) return -1;
  return ReplyResult(call.connection, SetFieldFlags(name->c_str(), field, static_cast<uint32_t>(flags)));
}

int IPUpdateDocument(ArchiveCall& call) {
  // The definition starts empty and carries the temporary name until the client's descriptor is
  // decoded into it.
  std::unique_ptr<DocumentDefinition> d = CreateDocumentDefinition(0);
  CopyStringBounded(d->name, kUpdateDefinitionName, sizeof d->name);
  if (!ReadUpdatedDefinition(call, *d)) return -1;
  // The name is copied out so UpdateDocument's name argument is separate from the definition it
  // also receives.
  const std::string name = d->name;
  return ReplyResult(call.connection, UpdateDocument(name.c_str(), *d));
}

int IPUpdateDocumentEx(ArchiveCall& call) {
  std::unique_ptr<DocumentDefinitionEx> d = CreateDocumentDefinitionEx(0);
  CopyStringBounded(d->definition.name, kUpdateDefinitionName, sizeof d->definition.name);
  if (!ReadUpdatedDefinition(call, d->definition)) return -1;
  int32_t version = 0;
  // The format version follows the field records and must equal kDefinitionFormatVersion; any
  // other value logs and closes.
  if (!ReadInt(call, version)) return -1;
  if (version != kDefinitionFormatVersion) {
    return LogErrorAndClose(call.connection, "Client using unsupported version of document format");
  }
  // The header's field count is reused: one extension record per field record already read.
  const uint32_t n = call.header.length;
  const std::optional<std::vector<uint8_t>> bytes =
      ZorbRecvAllocBuffer(call.connection, n * static_cast<uint32_t>(kFieldExtensionSize), false);
  if (!bytes) {
    ZorbReportError("Unable to read document fields format in Update Document");
    return -1;
  }
  d->extension.fields = AllocFieldExtensions(static_cast<int>(n));
  for (uint32_t i = 0; i < n; ++i) {
    FieldExtension& e = d->extension.fields[i];
    DecodeFieldExtension(
        std::span<const uint8_t, kFieldExtensionSize>(bytes->data() + i * kFieldExtensionSize, kFieldExtensionSize), e);
    // Only the prefix text is forced to end inside its field.
    Terminate(e.prefix);
  }
  const std::string name = d->definition.name;
  return ReplyResult(call.connection, UpdateDocumentEx(name.c_str(), *d));
}

int IPGetDocumentRowCounts(ArchiveCall& call) {
  std::optional<std::string> name = ReadName(call);
  if (!name) return -1;
  const DocumentDefinition* d = FindDocument(name->c_str());
  // Logs the request on every call, whether or not the document was found.
  ZorbReportError("docName is %s, rfs is %s, accessLevel is %d", name->c_str(), d ? d->name : "(null)",
                  call.accessLevel);
  if (CheckRequestDocument(call, d) != DocumentAccess::Usable) return ReplyDenied(call.connection);
  // The rows of the row store and those of an older archive's table data file not yet
  // moved into it; only a data file keeps deleted and marked rows.
  int64_t live = 0;
  int64_t other = 0;
  // A count failure, or either count beyond the i32 reply range, gets a failure reply.
  if (CountDocumentRows(d->name, live, other) != 0 || live > INT32_MAX || other > INT32_MAX)
    return ReplyFailure(call.connection);
  std::vector<uint8_t> deleted;
  AppendI32(deleted, static_cast<int32_t>(other));
  // The header's value carries the live count; the body is one i32 with the other count.
  return ReplyWithBytes(call.connection, ZorbReplySuccess, static_cast<uint32_t>(live), deleted);
}

int IPGetDocumentHighestRowId(ArchiveCall& call) {
  std::optional<std::string> name = ReadName(call);
  if (!name) return -1;
  const DocumentDefinition* d = FindDocument(name->c_str());
  if (CheckRequestDocument(call, d) != DocumentAccess::Usable) return ReplyDenied(call.connection);
  // A document without fields has no table: no rows.
  const long long highest = d->fields.empty() ? 0 : GetHighestRowIdRowStore(d);
  // A negative result from the row store, or one beyond i32, gets a failure reply.
  if (highest < 0 || highest > INT32_MAX) return ReplyFailure(call.connection);
  return ReplyResult(call.connection, static_cast<int32_t>(highest));
}

namespace {
// 3050 and 3053 answer {2, 1}, an i32 byte count and the extension records.
int ReplyExtensions(ZorbConnection& connection, const std::vector<uint8_t>& records) {
  // Records that come back empty still produce a success reply, with a byte count of 0.
  std::vector<uint8_t> reply;
  AppendI32(reply, static_cast<int32_t>(records.size()));
  reply.insert(reply.end(), records.begin(), records.end());
  return ReplyWithBytes(connection, ZorbReplySuccess, 1, reply);
}

bool ExtensionVersionSupported(const ArchiveCall& call) {
  // The header's value is the requested version, so only values below kExtensionVersionLimit pass.
  if (call.header.length < kExtensionVersionLimit) return true;
  ZorbReportError("Client asked for document extension in an unsupported version");
  return false;
}
}  // namespace

int IPGetDocumentExtensions(ArchiveCall& call) {
  if (!ExtensionVersionSupported(call)) return ReplyFailure(call.connection);
  std::vector<uint8_t> records;
  // Records of all listed documents are concatenated with no per-document separator or count.
  for (int position = 0; position < GetNumDocuments(); ++position) {
    const DocumentDefinition* d = GetDocumentByIndex(position);
    const DocumentExtension* extension = ListedExtension(call, position, *d);
    if (extension == nullptr) continue;
    for (const FieldExtension& e : extension->fields) AppendFieldExtension(records, e);
  }
  return ReplyExtensions(call.connection, records);
}

int IPGetDocumentExtension(ArchiveCall& call) {
  if (!ExtensionVersionSupported(call)) return ReplyFailure(call.connection);
  int32_t position = 0;
  // The position comes from the body, because the header's value already holds the version.
  if (!ReadInt(call, position)) {
    ZorbReportError("Could not get document extension number");
    return -1;
  }
  const DocumentDefinition* d = GetDocumentByIndex(position);
  // A position GetDocumentByIndex does not resolve gets a failure reply.
  if (d == nullptr) {
    ZorbReportError("Unable to get document type %d", position);
    return ReplyFailure(call.connection);
  }
  std::vector<uint8_t> records;
  // An unlisted document still gets a success reply, with zero records.
  if (const DocumentExtension* extension = ListedExtension(call, position, *d)) {
    for (const FieldExtension& e : extension->fields) AppendFieldExtension(records, e);
  }
  return ReplyExtensions(call.connection, records);
}

int IPDefFileExists(ArchiveCall& call) {
  std::optional<std::string> name = ReadName(call);
  if (!name) return -1;
  const DocumentDefinition* d = FindDocument(name->c_str());
  // The found definition's stored name is used; otherwise the name as the client sent it.
  const std::string fileName = d ? d->name : *name;
  // A name that could reach outside the home directory names no file in it.
  if (!IsPlainFileName(fileName.c_str())) return ReplyResult(call.connection, 0);
  // The path is the archive home directory, the name and ".def", for example GetArchiveHomeDir() +
  // "ORDERS" + ".def".
  return ReplyResult(call.connection, FileExists(GetArchiveHomeDir() + fileName + ".def"));
}

int IPReorderDocuments(ArchiveCall& call) {
  // The whole order text is read in one call, bounded by kMaxOrderText, and passed to
  // ReorderDocuments unparsed.
  std::optional<std::string> order = ZorbRecvString(call.connection, call.header, kMaxOrderText);
  if (!order) return -1;
  return ReplyResult(call.connection, ReorderDocuments(*order));
}

int IPSetPCDirect(ArchiveCall& call) {
  std::optional<std::string> name = ReadName(call);
  if (!name) return -1;
  // The prefix field holds 127 characters and its terminator.
  std::optional<std::string> prefix = ReadCountedText(call, kMaxPrefixBytes);
  if (!prefix) {
    LogMessage(1, "IPSetPCDirect:Error getting prefix");
    return -1;
  }
  int32_t flags = 0;
  if (!ReadInt(call, flags)) {
    LogMessage(1, "IPSetPCDirect:Error getting flags");
    return -1;
  }
  int32_t column = 0;
  if (!ReadInt(call, column)) {
    LogMessage(1, "IPSetPCDirect:Error getting child column position");
    return -1;
  }
  // On the wire flags come before column, but SetPCDirect takes column first and flags last, as
  // unsigned bits.
  return ReplyResult(call.connection, SetPCDirect(name->c_str(), prefix->c_str(), column, static_cast<uint32_t>(flags)));
}

/*
 * Writes the server's audit records along two paths. Local records become rows of the _AUDIT
 * document through LogAuditMessage. It fills the row's fields, turns a details file or details
 * text into a BLOB-store entry referenced by ExtendedInfo, and adds the row. Row additions, row
 * changes and document events reach it through the hooks that RegisterAuditRecords installs.
 * Audit-server events go through the single file-level auditClient, which is opened by
 * ConnectAuditServer or OpenAuditServer and closed by StopAuditServer; every sender does nothing
 * while it is empty. A failed send that leaves the client's database unopened drops the client and
 * clears the auditServer setting.
 */
#include "deposit/auditrecords.h"

#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <string_view>
#include <vector>

#include "blobs/blobstore.h"
#include "blobs/blobtypes.h"
#include "deposit/auditclient.h"
#include "deposit/auditinfofile.h"
#include "deposit/auditxml.h"
#include "docstore/builtin_tables.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "foundation/strings.h"
#include "users/loginclient.h"
#include "users/sessions.h"

namespace {

// The component name carried by every audit-server event.
constexpr const char* kAuditComponent = "Archive Server";
// The service and instance names asked of the login server in ConnectAuditServer.
constexpr const char* kAuditServerService = "Wendrel";
constexpr const char* kAuditServerInstance = "Default";
// Login-server answers that mean "no such service here", not a failure.
constexpr int kLoginEnvironmentNotFound = 17;
constexpr int kLoginApplicationNotFound = 18;

// The open audit client while audit-server events are on.
AuditClientPtr auditClient;

// Turns null into an empty view, so a std::string_view is never built from a null pointer.
std::string_view Text(const char* text) { return text != nullptr ? std::string_view(text) : std::string_view(); }

// Turns the audit-server events off for the rest of the run.
void StopAuditServerEvents() {
  // Closes and empties the client. Clearing auditServer also makes any later ConnectAuditServer
  // return at once.
  AuditClientClose(std::move(auditClient));
  GetServerSettings().auditServer = 0;
}

// Sets a text field of the row, cut to the field at a character: true when the whole
// text fitted.
bool SetAuditText(const DocumentDefinition& definition, const char* name, std::vector<uint8_t>& row,
                  std::string_view text) {
  // A missing field, a non-text field or a field with no bytes writes nothing and reports true
  // only when there was nothing to write.
  const FieldDefinition* field = GetFieldDefinition(&definition, name);
  if (field == nullptr || !IsTextFieldType(field->type) || field->size < 1) return text.empty();
  // One byte is kept for the terminator, and maxLen lowers the room further when it is set. For
  // example, size 256 with maxLen 0 gives room 255, while maxLen 40 gives room 40, so a 50-byte
  // note keeps at most 40 bytes, cut back to a whole character, and the call returns false.
  size_t room = static_cast<size_t>(field->size) - 1;
  if (field->maxLen > 0 && static_cast<size_t>(field->maxLen) < room) room = static_cast<size_t>(field->maxLen);
  // The text stops at its first embedded NUL before it is cut, so such a text also reports false,
  // because the kept part is shorter than the text given.
  const std::string_view kept = CutAtCharacter(text.substr(0, text.find('\0')), room);
  uint8_t* target = row.data() + field->offset;
  // The whole field is zeroed first, so the kept bytes are terminated and no bytes of an earlier
  // value remain after them.
  std::memset(target, 0, static_cast<size_t>(field->size));
  std::memcpy(target, kept.data(), kept.size());
  return kept.size() == text.size();
}

void SetAuditNumber(const DocumentDefinition& definition, const char* name, std::vector<uint8_t>& row, uint32_t value) {
  // The unsigned value is stored through SetFieldInt as the int32 with the same bits, so a handle
  // such as 0x80000001 reaches the field unchanged in its bits.
  SetFieldInt(&definition, GetFieldIndex(&definition, name), row.data(), static_cast<int32_t>(value));
}

// The wrapped details: one element a line, every text escaped.
std::string WrappedAuditDetails(int action, const std::string& time, uint32_t blob, std::string_view documentName,
                                std::string_view notes, std::string_view details) {
  // The BLOB is written as eight uppercase hex digits, so 255 becomes <BLOB>000000FF</BLOB>. Empty
  // texts leave their element out, so a record with only notes gets TIME and then NOTES.
  std::string text = "<AUDIT>\n<ACTION>";
  text += GetAuditActionName(action);
  text += "</ACTION>\n";
  AppendAuditXMLElement(text, "TIME", time, AuditMarkup::Numeric);
  text += '\n';
  if (blob != 0) text += FormatString("<BLOB>%08X</BLOB>\n", blob);
  const std::pair<const char*, std::string_view> parts[] = {
      {"TABLE", documentName}, {"NOTES", notes}, {"DETAILS", details}};
  for (const auto& [name, value] : parts) {
    if (value.empty()) continue;
    AppendAuditXMLElement(text, name, value, AuditMarkup::Numeric);
    text += '\n';
  }
  return text + "</AUDIT>\n";
}

// Removes a file when it goes out of scope.
struct FileRemover {
  // An empty path means there is nothing to remove; LogAuditMessage relies on this when no details
  // file is given.
  std::string path;
  ~FileRemover() {
    if (!path.empty()) unlink(path.c_str());
  }
};

// A change of a row of a document that audits it: the information file of the change
// becomes the details of the record.
int AuditRowChange(const DocumentDefinition& definition, int action, const uint8_t* oldRow, const uint8_t* newRow) {
  // An unaudited document gives 0 and writes nothing. The result is -1 when no information file is
  // made, which also covers a missing old row. Deletions use CreateAuditInfoFile and everything
  // else ICreateAuditInfoFile, which changes only the name in log lines. LogAuditMessage then
  // deletes the file.
  if (!DocumentIsAudited(definition)) return 0;
  uint32_t blob = 0;
  const std::optional<std::string> file = action == AuditActionDeleteRow
                                              ? CreateAuditInfoFile(action, &definition, oldRow, newRow, &blob)
                                              : ICreateAuditInfoFile(action, &definition, oldRow, newRow, &blob);
  if (!file) return -1;
  const std::string name = definition.name;
  return LogAuditMessage(blob, name.c_str(), action, nullptr, nullptr, file->c_str(), 0);
}

// With AUDIT on, a change of definitions, an import, an export or an emptied document
// also leaves an _AUDIT message: the operation as its notes, the event's text as its
// details. Changes of _AUDIT itself leave none, as its rows are what they would touch.
void LogDocumentChange(const char* subaction, const char* message) {
  // Runs only with AUDIT on. The message is taken as a document name: it is compared with _AUDIT
  // and looked up. TableName holds the defined name, or stays blank for a document that is no
  // longer defined. wrap is 1, so the subaction and the message always end up in a wrapped details
  // BLOB.
  if (!GetServerSettings().audit || message == nullptr) return;
  const DocumentDefinition* audit = FindDocument(kAuditDocument);
  if (audit == nullptr || audit->fields.empty() || strcasecmp(message, kAuditDocument) == 0) return;
  const DocumentDefinition* named = FindDocument(message);
  const std::string documentName = named != nullptr ? named->name : "";
  if (LogAuditMessage(0, documentName.c_str(), AuditActionMessage, subaction, message, nullptr, 1) < 0)
    LogMessage(0, "Unable to record %s (%s) in the audit table", subaction != nullptr ? subaction : "", message);
}

// Every event goes to the audit server, which does nothing while no client is open. Only
// definition changes and document transfers also leave a local _AUDIT row.
void AuditDocumentEvent(int action, const char* subaction, const char* message, const char* guid) {
  SendAuditServerMessage(action, subaction, message, guid, nullptr);
  if (action == kAuditServerDefinitionChange || action == kAuditServerDocumentTransfer)
    LogDocumentChange(subaction, message);
}

}  // namespace

int LogAuditMessage(uint32_t blob, const char* documentName, int action, const char* notes, const char* details,
                    const char* detailsFile, int wrap) {
  // The given file is the record's, to delete whatever happens.
  FileRemover givenFile{detailsFile != nullptr ? detailsFile : ""};
  // givenFile is already in place here, so each early return below still deletes the given details
  // file.
  const DocumentDefinition* audit = FindDocument(kAuditDocument);
  if (audit == nullptr) {
    LogMessage(0, "LogAuditMessage:Asked to audit but cannot find audit table");
    return -1;
  }
  // If the row buffer is empty or the definition has no fields, the call stops before any field is
  // set.
  std::vector<uint8_t> row = CreateRowBuffer(kAuditDocument);
  if (row.empty() || audit->fields.empty()) {
    LogMessage(0, "LogAuditMessage:Unable to create row buffer for audit table");
    return -1;
  }
  const std::string_view name = Text(documentName);
  const std::string_view noteText = Text(notes);
  const std::string_view detailText = Text(details);
  // The results of the user and table-name writes are not used, so those values are simply cut to
  // fit their fields. Only the Notes result decides anything.
  SetAuditText(*audit, "ARCH_USER", row, GetCurrentUserName());
  SetAuditNumber(*audit, "ACTION", row, static_cast<uint32_t>(action));
  if (blob != 0) SetAuditNumber(*audit, "BLOB", row, blob);
  SetAuditNumber(*audit, "DateTime", row, static_cast<uint32_t>(time(nullptr)));
  if (!name.empty()) SetAuditText(*audit, "TableName", row, name);
  // For example, a 300-character note with a Notes field that holds 255 is cut, and notesCut makes
  // the details BLOB below carry it whole.
  const bool notesCut = !noteText.empty() && !SetAuditText(*audit, "Notes", row, noteText);

  // The details BLOB comes from one of three sources. A given file is used as it is. Otherwise,
  // details text, a wrap request or cut notes produce a new temporary file. If none of these
  // apply, there is no BLOB and ExtendedInfo stays unset.
  BLOBHandle detailsBLOB = 0;
  bool madeBLOB = false;
  if (detailsFile != nullptr) {
    detailsBLOB = AddBLOBEntryNoTable(detailsFile, 0, 1, BLOBTypeAuditInformation);
    madeBLOB = true;
  } else if (!detailText.empty() || wrap || notesCut) {
    std::string text;
    // The text is wrapped when asked, or when notes were cut and no details text could carry them,
    // so the NOTES element keeps them whole. Details given without wrap are stored as they are,
    // even when the notes were cut.
    if (wrap || (notesCut && detailText.empty())) {
      const std::optional<std::string> time = AuditTimeText();
      if (!time) {
        LogMessage(1, "LogAuditMessage:Error getting time");
        return -1;
      }
      text = WrappedAuditDetails(action, *time, blob, name, noteText, detailText);
    } else {
      text = detailText;
    }
    const std::optional<std::string> file = WriteAuditTempFile("LogAuditMessage", text);
    if (!file) return -1;
    // Removes the temporary file when this block ends, right after AddBLOBEntryNoTable has been
    // given its path.
    FileRemover written{*file};
    detailsBLOB = AddBLOBEntryNoTable(file->c_str(), 0, 1, BLOBTypeAuditInformation);
    madeBLOB = true;
  }
  // A zero handle from AddBLOBEntryNoTable counts as failure, and then no _AUDIT row is added at
  // all.
  if (madeBLOB && detailsBLOB == 0) {
    LogMessage(0, "LogAuditMessage:Unable to add extra notes BLOB");
    return -1;
  }
  if (detailsBLOB != 0) SetAuditNumber(*audit, "ExtendedInfo", row, detailsBLOB);
  // AddRow's result is returned unchanged; a negative result is also logged.
  const int result = AddRow(kAuditDocument, row.data());
  if (result < 0) LogMessage(0, "LogAuditMessage:Error adding audit row");
  return result;
}

// The values sit in a single DETAILS element rather than OLD and NEW parts, and TABLE comes before
// TIME. LogAuditMessage deletes the file. The record's BLOB is the row's BLOB field; when that is
// 0, the BLOB field is not set.
int LogAuditAddRow(const DocumentDefinition& definition, const uint8_t* row) {
  const std::optional<std::string> time = AuditTimeText();
  if (!time) {
    LogMessage(1, "LogAuditAddRow:Error getting time");
    return -1;
  }
  std::string text = "<AUDIT>\n<ACTION>";
  text += GetAuditActionName(AuditActionAddRow);
  text += "</ACTION>\n";
  AppendAuditXMLElement(text, "TABLE", definition.name, AuditMarkup::Numeric);
  text += '\n';
  AppendAuditXMLElement(text, "TIME", *time, AuditMarkup::Numeric);
  text += "\n<DETAILS>\n";
  AppendAuditFieldLines(text, definition, row);
  text += "</DETAILS>\n</AUDIT>\n";
  const std::optional<std::string> file = WriteAuditTempFile("LogAuditAddRow", text);
  if (!file) return -1;
  const std::string name = definition.name;
  return LogAuditMessage(AuditRowBLOB(definition, row), name.c_str(), AuditActionAddRow, nullptr, nullptr,
                         file->c_str(), 0);
}

// Returns 0 at once while no client is open. The message id is always 1. A nonzero result from
// AuditClientRecord is a failure: it is logged with the client's last error and socket error, and
// the call returns -1 whether or not the events are then turned off.
int SendAuditServerMessage(int action, const char* subaction, const char* message, const char* guid,
                           const char* xml) {
  if (!auditClient) return 0;
  const ServerSettings& settings = GetServerSettings();
  AuditEvent event;
  event.messageId = 1;
  event.time = time(nullptr);
  event.component = kAuditComponent;
  event.internalUser = GetCurrentUserName();
  event.action = action;
  event.subaction = Text(subaction);
  event.environment = settings.environment;
  event.message = Text(message);
  event.guid = Text(guid);
  event.xml = Text(xml);
  if (AuditClientRecord(auditClient.get(), event) == 0) return 0;
  LogMessage(1, "Failed to audit message >%s< audit last err=%d, sockErr=%d", event.message.c_str(),
             AuditClientLastError(auditClient.get()), AuditClientSocketError(auditClient.get()));
  // The events stop only when AuditClientDatabaseOpen reports false after a failed record; other
  // failures leave the client in place for later events.
  if (!AuditClientDatabaseOpen(auditClient.get())) {
    // Every later event would wait out the retries again: the events stop here.
    LogMessage(0, "The audit database %s cannot be opened (%s), disabling audit server auditing",
               auditClient->databasePath.c_str(), auditClient->databaseError.c_str());
    StopAuditServerEvents();
  }
  return -1;
}

// Names are compared without case, and the first match wins.
int FindDocGUIDField(const DocumentDefinition& definition) {
  for (size_t i = 0; i < definition.fields.size(); ++i)
    if (strcasecmp(definition.fields[i].name, "DocGUID") == 0) return static_cast<int>(i);
  return -1;
}

// Runs only with a client open. A row whose DocGUID field is not text, has no bytes or already
// starts with a nonzero byte is left as it is, so a GUID the caller set is kept.
void FillDocGUID(const DocumentDefinition& definition, uint8_t* row) {
  if (!auditClient || row == nullptr) return;
  const int index = FindDocGUIDField(definition);
  if (index < 0) return;
  const FieldDefinition& field = definition.fields[static_cast<size_t>(index)];
  if (!IsTextFieldType(field.type) || field.size < 1 || row[field.offset] != 0) return;
  const std::optional<std::string> guid = NewGUIDText();
  if (!guid) {
    LogMessage(1, "FillDocGUID:Unable to create a GUID for a row of %s", definition.name);
    return;
  }
  // The room is worked out as in SetAuditText. For example, a field of size 33 with maxLen 0 has
  // room 32, so a longer GUID text is cut to 32 characters and 33 bytes are copied, including the
  // terminator. The event carries this stored text, which may be cut.
  size_t room = static_cast<size_t>(field.size) - 1;
  if (field.maxLen > 0 && static_cast<size_t>(field.maxLen) < room) room = static_cast<size_t>(field.maxLen);
  const std::string stored = guid->substr(0, room);
  std::memcpy(row + field.offset, stored.c_str(), stored.size() + 1);
  SendAuditServerMessage(kAuditServerCreatedDocument, nullptr, "Created new document", stored.c_str(), nullptr);
}

// The size check runs before each field line is added. For example, if the payload is 31900
// characters and the next line is 100, then 31900 + 100 + 40 (mark) + 20 (closing) = 32060, which
// is over 32000. The mark is added, the loop stops, and the payload ends at 31960 characters.
std::string AuditServerAddRowPayload(const DocumentDefinition& definition, const uint8_t* row) {
  constexpr std::string_view kTruncated = "<PAYLOAD_TRUNCATED></PAYLOAD_TRUNCATED>\n";
  constexpr std::string_view kClosing = "</DETAILS>\n</ADDROW>";
  std::string payload = "<ADDROW>\n";
  AppendAuditXMLElement(payload, "TABLE", definition.name, AuditMarkup::Numeric);
  payload += "\n<DETAILS>\n";
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const std::string line = AuditFieldLine(definition, i, row);
    // Room is kept for the mark and the closing elements, so the payload stays whole XML.
    if (payload.size() + line.size() + kTruncated.size() + kClosing.size() > kAuditPayloadLimit) {
      LogMessage(0, "AuditServerAddRow:Truncating audit payload as would exceed %zu chars", kAuditPayloadLimit);
      payload += kTruncated;
      break;
    }
    payload += line;
  }
  payload += kClosing;
  return payload;
}

// Null arguments give -1 before the client is checked. With no client, or for a document with no
// DocGUID field that is not _FAILED_ENTRIES, nothing is sent and the result is 0. _FAILED_ENTRIES
// always sends its own event without a guid, even when it has a DocGUID field.
int AuditServerAddRow(const DocumentDefinition* definition, const uint8_t* row) {
  if (definition == nullptr || row == nullptr) return -1;
  if (!auditClient) return 0;
  const bool failedEntries = strncasecmp(definition->name, kFailedEntriesDocument, sizeof definition->name) == 0;
  const int guidField = FindDocGUIDField(*definition);
  if (guidField < 0 && !failedEntries) return 0;
  const std::string payload = AuditServerAddRowPayload(*definition, row);
  const std::string message = FormatString("Add row on table %s (%s)", definition->name, definition->displayName);
  if (failedEntries) {
    SendAuditServerMessage(kAuditServerFailedEntry, "CreateEntry", message.c_str(), nullptr, payload.c_str());
    return 0;
  }
  const FieldDefinition& field = definition->fields[static_cast<size_t>(guidField)];
  std::string guid;
  // The GUID is read only from a text field, bounded by the field's size. A DocGUID field of any
  // other type gives an empty guid.
  if (IsTextFieldType(field.type)) {
    const char* text = reinterpret_cast<const char*>(row + field.offset);
    guid.assign(text, strnlen(text, static_cast<size_t>(field.size)));
  }
  SendAuditServerMessage(kAuditServerAddRow, nullptr, message.c_str(), guid.c_str(), payload.c_str());
  return 0;
}

// Returns at once unless auditServer is set. No host, or an empty host, turns the events off. A
// log line is written only when the lookup itself failed with a status other than the two
// not-found answers, so status 17 turns them off with no line.
void ConnectAuditServer() {
  ServerSettings& settings = GetServerSettings();
  if (!settings.auditServer) return;
  int port = 0;
  const std::optional<std::string> host =
      ZorbGetServerLocation(settings.environment.c_str(), kAuditServerService, kAuditServerInstance, &port);
  if (!host || host->empty()) {
    const int status = ZorbGetLastStatus();
    if (!host && status != kLoginEnvironmentNotFound && status != kLoginApplicationNotFound) {
      char reason[128];
      ZorbGetErrorText(status, reason, sizeof reason);
      LogMessage(0, "Unable to ask the login server where the audit server is (%d: %s), disabling audit server auditing",
                 status, reason);
    }
    settings.auditServer = 0;
    return;
  }
  OpenAuditServer(host->c_str(), port);
}

// The client is kept only once its database opens; either failure clears auditServer. Event 101 is
// sent only after auditClient is set, because SendAuditServerMessage returns at once without it.
int OpenAuditServer(const char* host, int32_t port) {
  ServerSettings& settings = GetServerSettings();
  AuditClientPtr client = AuditClientOpen(host, port);
  if (!client) {
    LogMessage(0, "Unable to connect to audit server on %s (%d), disabling audit server auditing",
               host != nullptr ? host : "", port);
    settings.auditServer = 0;
    return -1;
  }
  if (!AuditClientDatabaseOpen(client.get())) {
    LogMessage(0, "Unable to open the audit database %s (%s), disabling audit server auditing",
               client->databasePath.c_str(), client->databaseError.c_str());
    AuditClientClose(std::move(client));
    settings.auditServer = 0;
    return -1;
  }
  auditClient = std::move(client);
  const std::string message = FormatString("Corvane server starting on port %u, homeDir=%s", settings.listenerPort,
                                           settings.homeDir.c_str());
  SendAuditServerMessage(kAuditServerStarting, nullptr, message.c_str(), nullptr, nullptr);
  return 0;
}

// The stop event is sent before the client is closed, because sending needs an open client.
void StopAuditServer() {
  if (!auditClient) return;
  const ServerSettings& settings = GetServerSettings();
  const std::string message = FormatString("Corvane server stopping on port %u, homeDir=%s", settings.listenerPort,
                                           settings.homeDir.c_str());
  SendAuditServerMessage(kAuditServerStopping, nullptr, message.c_str(), nullptr, nullptr);
  AuditClientClose(std::move(auditClient));
}

bool AuditServerEventsOn() { return auditClient != nullptr; }

// Each hook forwards to a function here. The auditAddRow hook ignores its third argument, and the
// logAuditMessage hook never passes a details file.
void RegisterAuditRecords() {
  AuditRowHooks hooks;
  hooks.fillDocGUID = FillDocGUID;
  hooks.auditAddRow = [](const DocumentDefinition& definition, const uint8_t* row, uint32_t) {
    return LogAuditAddRow(definition, row);
  };
  hooks.auditServerAddRow = [](const DocumentDefinition& definition, const uint8_t* row) {
    return AuditServerAddRow(&definition, row);
  };
  hooks.auditRowChange = AuditRowChange;
  hooks.sendAuditServerMessage = AuditDocumentEvent;
  hooks.logAuditMessage = [](uint32_t blob, const char* documentName, int action, const char* notes,
                             const char* details, int wrap) {
    return LogAuditMessage(blob, documentName, action, notes, details, nullptr, wrap);
  };
  SetAuditRowHooks(hooks);
}

// No stop event is sent, and the auditServer setting is left unchanged.
void ResetAuditServer() { auditClient.reset(); }

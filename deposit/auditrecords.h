// The server's audit records, of two kinds.
//
// Local audit records are rows of the built-in document _AUDIT: who (ARCH_USER), when
// (DateTime), the action, the document, the BLOB concerned, a note, and a details BLOB
// (type 13, BLOB store) holding the long details as XML. They are written for documents
// that audit additions, updates or deletions, for client audit messages (request 3090),
// and, with AUDIT on, for changes of definitions and for imports, exports and emptied
// documents.
//
// Audit-server events go through the audit client (deposit/auditclient.h) to the outside
// audit product while AUDITSERVER is on and the client could be opened at start: the
// server's start and stop, new document GUIDs, added rows with their values, definition
// changes, imports and exports.
//
// Every text a client, a row or a definition supplies is escaped before it reaches XML.
#pragma once

#include <cstdint>
#include <string>

#include "docstore/definition_records.h"
#include "docstore/row_hooks.h"

// The ACTION of _AUDIT rows.
enum AuditActionCode : int {
  AuditActionViewImage = kAuditActionViewImage,
  AuditActionAddRow = kAuditActionAdd,
  AuditActionDeleteRow = kAuditActionDelete,
  AuditActionUpdateRow = kAuditActionUpdate,
  AuditActionMessage = kAuditActionMessage,
};

// Action numbers of the audit-server events sent or told apart here.
inline constexpr int kAuditServerCreatedDocument = 1;
inline constexpr int kAuditServerAddRow = 3;
inline constexpr int kAuditServerDefinitionChange = 8;
inline constexpr int kAuditServerDocumentTransfer = 9;  // ImportTable, EmptyTable, ExportTable
inline constexpr int kAuditServerStarting = 101;
inline constexpr int kAuditServerStopping = 102;
inline constexpr int kAuditServerFailedEntry = 4001;

// Adds an _AUDIT row: the request's user, the action, the BLOB (when not 0), the time,
// the document and the notes (when given), and a details BLOB made from detailsFile when
// one is given (the file is deleted, whatever happens), else from the details when given
// or asked to wrap: wrapped, the XML
//   <AUDIT> <ACTION> <TIME> [<BLOB>%08X] [<TABLE>] [<NOTES>] [<DETAILS>] </AUDIT>
// (one element a line, every text escaped), unwrapped the details text as it is. Notes
// longer than the Notes field are cut there at a character and, when the record would
// otherwise carry no details BLOB, kept whole in a wrapped one. Null texts count as none.
// AddRow's result, or -1 (logged) when _AUDIT is missing or the BLOB cannot be made.
int LogAuditMessage(uint32_t blob, const char* documentName, int action, const char* notes, const char* details,
                    const char* detailsFile, int wrap);

// The _AUDIT row of an added row, its details the row's values:
//   <AUDIT> <ACTION>Add Row</ACTION> <TABLE> <TIME> <DETAILS> one line per field
//   </DETAILS> </AUDIT>
// The row's BLOB field gives the record's BLOB. As LogAuditMessage.
int LogAuditAddRow(const DocumentDefinition& definition, const uint8_t* row);

// Sends an audit-server event (message id 1, component "Archive Server", the request's
// user, the configured environment); null texts are empty. 0 when sent or when the
// events are off; -1 (logged) when it could not be recorded. When the audit database
// cannot be opened again the events are turned off, with one log line.
int SendAuditServerMessage(int action, const char* subaction, const char* message, const char* guid,
                           const char* xml);

// The index of the first field named DocGUID (any case), or -1.
int FindDocGUIDField(const DocumentDefinition& definition);
// While the audit-server events are on, fills an empty DocGUID text field of a new row
// with a new GUID (cut to the field) and sends event 1 "Created new document" with it.
void FillDocGUID(const DocumentDefinition& definition, uint8_t* row);

// The audit-server event of an added row of a document with a DocGUID field (action 3,
// the row's DocGUID as guid) or of _FAILED_ENTRIES (action 4001 "CreateEntry"): the
// message "Add row on table %s (%s)" with the name and display name, the row's values as
// the payload. 0 (also when nothing is sent); -1 for a missing argument.
int AuditServerAddRow(const DocumentDefinition* definition, const uint8_t* row);
// The payload: "<ADDROW>\n<TABLE>..</TABLE>\n<DETAILS>\n" a line per field,
// "</DETAILS>\n</ADDROW>", never longer than 32000 characters: the field whose line would
// not fit, and every field after it, gives way to one empty PAYLOAD_TRUNCATED element
// (logged), so the payload always ends with its closing elements.
std::string AuditServerAddRowPayload(const DocumentDefinition& definition, const uint8_t* row);
inline constexpr size_t kAuditPayloadLimit = 32000;

// The archive start's step: with AUDITSERVER on, asks the login server where the audit
// server ("Wendrel", instance "Default", in the configured environment) is, opens the
// audit client and sends event 101. No location turns the events off silently; a client
// or database that cannot be opened turns them off with one log line.
void ConnectAuditServer();
// Its second half, once the audit server's host and port are known: opens the client and
// sends event 101; 0, or -1 with the events off (one log line).
int OpenAuditServer(const char* host, int32_t port);
// The archive stop's step: event 102 and the client closed.
void StopAuditServer();
// Whether audit-server events are on.
bool AuditServerEventsOn();

// Puts the audit records into the document store's row and document hooks.
void RegisterAuditRecords();

// Closes the client without an event and forgets it (tests).
void ResetAuditServer();

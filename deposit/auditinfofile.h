// The audit information file: the values of a changed row before and after the change,
// as XML, written to a temporary file that the audit record stores as the details BLOB
// of its _AUDIT row (LogAuditMessage, which deletes the file).
//
//   <AUDIT>
//   <ACTION>Update Row</ACTION>
//   <TABLE>document</TABLE>
//   <TIME>2024-05-01T13:45:10</TIME>      (local time of writing)
//   <OLD>
//   <FIELD>value</FIELD>                  (one line per field, in definition order)
//   </OLD>
//   <NEW>                                 (only with a new row)
//   ...
//   </NEW>
//   </AUDIT>
//
// Lines end in LF. Every value is written whole and escaped (deposit/auditxml.h, numeric
// entities), whatever the field's type; values of other types are written as their text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "docstore/definition_records.h"
#include "docstore/search_results.h"

// Writes the file of a change: its path, or none when the document is missing, audits
// none of adding, updating and deleting, is _AUDIT, or there is no old row, or when the
// file cannot be written (logged with the writer's name; no file is left). When blob is
// given it gets the value of the row's BLOB field (type BLOB, named BLOB), the new row's
// when there is one. The caller deletes the file.
// CreateAuditInfoFile serves deletions, ICreateAuditInfoFile insertions and updates; they
// differ only in the name their log lines carry.
std::optional<std::string> CreateAuditInfoFile(int action, const DocumentDefinition* definition,
                                               const uint8_t* oldRow, const uint8_t* newRow, uint32_t* blob);
std::optional<std::string> ICreateAuditInfoFile(int action, const DocumentDefinition* definition,
                                                const uint8_t* oldRow, const uint8_t* newRow, uint32_t* blob);
// The file of a change made through a search (the row requests): the document is the
// search's, as it is defined now (none when it was deleted or redefined since the
// search ran), and without an old row the search's result row at index is the old row
// (none when there is no such row). Its log lines carry the name CreateAuditInfoFile.
std::optional<std::string> CreateSearchRowAuditInfoFile(int action, const SearchResults* search, int32_t index,
                                                        const uint8_t* oldRow, const uint8_t* newRow, uint32_t* blob);

// Whether a document's changes are audited at all: one of AuditAdd, AuditDelete and
// AuditUpdate is set, and it is not _AUDIT.
bool DocumentIsAudited(const DocumentDefinition& definition);

// The pieces the audit texts share.
// "<NAME>value</NAME>\n" for every field of the row, in definition order.
void AppendAuditFieldLines(std::string& out, const DocumentDefinition& definition, const uint8_t* row);
// One such line.
std::string AuditFieldLine(const DocumentDefinition& definition, size_t field, const uint8_t* row);
// The value of the first field of type BLOB named BLOB; 0 when there is none.
uint32_t AuditRowBLOB(const DocumentDefinition& definition, const uint8_t* row);
// The local time now as "%Y-%m-%dT%H:%M:%S"; none when it cannot be had.
std::optional<std::string> AuditTimeText();
// Writes text to a new temporary file (mode 0600): its path, or none after logging
// "<writer>:Unable to get temporary file name" or "<writer>:Unable to open temporary
// file" with the system error (no file is then left).
std::optional<std::string> WriteAuditTempFile(const char* writer, const std::string& text);

// The one check that every document definition passes wherever it enters the archive
// (the ini file, the binary definitions file, the definition requests), so that names
// can be written into SQL unquoted and no row image is ever laid out so that a value
// overruns its field.
#pragma once

#include <string>

#include "docstore/definition_records.h"
#include "docstore/document_list.h"

// The row-store column that holds a row's identifier; no field may take its name.
inline constexpr const char* kRowIdColumnName = "CVN_ROWID";

// A letter followed by letters, digits and '_' (ASCII), not a word that SQLite or
// PostgreSQL reserves, and not the row identifier column (any letter case).
bool IsValidFieldName(const char* name);

// True for a word that SQLite or PostgreSQL reserves (any letter case).
bool IsReservedSQLWord(const char* word);

// 0 when the definition may enter; -1 with the reason (naming the document and, where
// one is at fault, the field) in `reason`. Checks: every text NUL-terminated; the
// document name as IsValidTableName says; field names valid and unique without regard
// to case; numFields equal to the field records present (and to the extension's, when
// one is given); types 1-15; sizes at least 4 and even, floating point at least 8;
// text fields with room for MaxLen bytes and the terminator (a UTF8 field whose
// characters take more bytes refuses such values when they are set); offsets the
// running sum of sizes; rowSize that sum plus 4 (a document without fields has no row
// layout to check).
int CheckDocumentDefinition(const DocumentDefinition& definition,
                            const DocumentExtension* extension, std::string& reason);

// Every definition of the list as above, one extension per definition, and document
// names unique without regard to case.
int CheckDocumentList(const DocumentList& list, std::string& reason);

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

// The row stores a document's table may live in.
enum class RowStoreKind { SQLite, PostgreSQL };

// 0 when the row store can make the document's table (a column per field, then the row
// identifier column) and store every row it may be given; -1 with the reason (naming
// the document) in `reason`. SQLite takes at most 2000 columns in a table and in a
// result, and a search for update reads the row's own identity beside the row
// identifier: at most 1998 fields. PostgreSQL takes at most 1600 columns (1599 fields),
// and a row must fit one page of 8160 bytes with every value as long as it may be:
// values are stored with a one-byte length (a text of Size bytes takes Size + 1, an
// integer-like number up to 9 bytes) and a value over 24 bytes (a long text, a
// floating-point number of many digits) is moved out of the row, leaving 18 in it.
int CheckDefinitionFitsRowStore(const DocumentDefinition& definition, RowStoreKind store, std::string& reason);

// Every definition of the list as above, one extension per definition, and document
// names unique without regard to case.
int CheckDocumentList(const DocumentList& list, std::string& reason);

// The rows that name a BLOB: every field of type BLOB of every document holds a BLOB
// handle (the row's BLOB, its full-text BLOB, any other), and rows are found by a handle
// through an index of the field, made when first needed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docstore/definition_records.h"

// The index of a table of the main database by a key (a column, or an expression as the
// look-ups write it), named after name, made when missing, so that rows are found by a
// BLOB handle without reading a whole table. Making one commits what is pending. 0, or
// -1 with the failure in message (logged, with the operation's name).
int EnsureLookupIndex(const std::string& table, const char* name, const std::string& key, std::string& message,
                      const std::string& operation);

// The fields of the document that hold BLOB handles: every field of type BLOB, whatever
// its name.
std::vector<const FieldDefinition*> BLOBFields(const DocumentDefinition& definition);
// A document table's BLOB field as look-ups by a handle compare it (NULL as 0), which is
// what its index is made of; qualifier goes before the field's name ("q.").
std::string BLOBColumn(const char* field, const std::string& qualifier = "");
// The index of the document's table by the BLOB field, as EnsureLookupIndex makes it.
int EnsureBLOBFieldIndex(const DocumentDefinition& definition, const char* field, std::string& message,
                         const std::string& operation);
// 1 when a row of some document names the handle in any BLOB field, 0 when none does, -1
// (logged with the operation's name) when the row store cannot be asked. Each look-up is
// answered by the field's index; a document without a table (DocumentHasRowStoreTable)
// names none.
int IsBLOBNamedByAnyRow(uint32_t handle, const char* operation);

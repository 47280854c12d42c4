// The small text form in which a user writes a document definition for the client:
//
//   # comments and blank lines are skipped
//   document INVOICES
//   flags AuditAdd AuditUpdate AuditDelete
//   field NUMBER   Int32
//   field CUSTOMER String 42
//   field AMOUNT   Currency
//
// One "document NAME" line, then one "field NAME TYPE [SIZE]" line per field in order.
// TYPE is a type name as tables.ini writes it (Integer, Int32, Int16, Int8, Byte, Word,
// DWord, Floating_Point, String, Date, Time, BLOB, Currency, ASCII, UTF8; any letter
// case). SIZE is the field's bytes in a row: 4 by default (8 for Floating_Point),
// required for the text types (String, ASCII, UTF8), whose longest value is SIZE - 1
// characters (UTF8: SIZE / 4 - 1).
//
// The document's flags, by the names tables.ini gives them (any letter case), may follow
// the document line:
//   flags NAME...          Hidden, System, VerifyWithDef, NoMuxleyOnAdd, AuditAdd,
//                          AuditDelete, AuditUpdate, AutoCreateChild
//   child FIELD PREFIX     a Parent document: FIELD names each row's child document,
//                          PREFIX (at most 15 characters) before its value
//   parent DOCUMENT        a Child document of the parent DOCUMENT
// The client turns it into the wire records; the server checks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docstore/definition_records.h"

// What a definition file says.
struct DefinitionFile {
    DocumentDefinition definition;          // fields laid out in order; the flags set
    std::vector<FieldExtension> extensions; // one per field: the child field's prefix
    std::string parent;                     // a Child document's parent ("" for none)
};

// Reads the text; false with the line and what is wrong in `error`.
bool ParseDefinitionText(const std::string& text, DefinitionFile& file, std::string& error);

// One field from its words (name, type, optional size); false with the reason in error.
bool MakeFieldDefinition(const std::string& name, const std::string& type, const std::string& size,
                         FieldDefinition& field, std::string& error);

// Offsets as the running sum of the sizes, numFields and rowSize to match.
void LayOutDefinition(DocumentDefinition& definition);

// The flag of a name ("AuditAdd", any letter case, Parent and Child included); 0 for
// none.
uint32_t DocumentFlagOfName(const std::string& name);
// The names of the flags set in a flags word, separated by blanks ("none" for none);
// the parent's position of a Child document is given as "ParentID=N".
std::string DocumentFlagsText(uint32_t flags);
// The names a flags line takes, for messages.
std::string DocumentFlagNames();

// The longest child-name prefix the definitions keep (the ini form holds no more).
inline constexpr size_t kChildPrefixMax = 15;

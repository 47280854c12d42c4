// The small text form in which a user writes a document definition for the client:
//
//   # comments and blank lines are skipped
//   document INVOICES
//   field NUMBER   Int32
//   field CUSTOMER String 42
//   field AMOUNT   Currency
//
// One "document NAME" line, then one "field NAME TYPE [SIZE]" line per field in order.
// TYPE is a type name as tables.ini writes it (Integer, Int32, Int16, Int8, Byte, Word,
// DWord, Floating_Point, String, Date, Time, BLOB, Currency, ASCII, UTF8; any letter
// case). SIZE is the field's bytes in a row: 4 by default (8 for Floating_Point),
// required for the text types (String, ASCII, UTF8), whose longest value is SIZE - 1
// characters (UTF8: SIZE / 4 - 1). The client turns it into the wire records; the
// server checks them.
#pragma once

#include <string>

#include "docstore/definition_records.h"

// Builds the definition (fields laid out in order); false with the line and what is
// wrong in `error`.
bool ParseDefinitionText(const std::string& text, DocumentDefinition& definition, std::string& error);

// One field from its words (name, type, optional size); false with the reason in error.
bool MakeFieldDefinition(const std::string& name, const std::string& type, const std::string& size,
                         FieldDefinition& field, std::string& error);

// Offsets as the running sum of the sizes, numFields and rowSize to match.
void LayOutDefinition(DocumentDefinition& definition);

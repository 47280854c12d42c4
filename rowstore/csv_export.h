// Exporting every row of a document's table to a CSV file in the archive's CSV form
// (docstore/csv_form.h), which ImportDocumentFromCSV reads back.
#pragma once

#include <string>

#include "docstore/definition_records.h"

// "SELECT <field names joined by ", "> FROM <table>".
std::string CreateSQLExportString(const DocumentDefinition& definition, const char* table);

// Writes the rows of the document's table to the file at path (with a first line of the
// field names when headerFlag is 1). The file appears whole or not at all: it is written
// beside and renamed over the path once every row is in it. 0, after the "ExportTable"
// audit event; -1 (logged) when the rows cannot be read, a field cannot be written in the
// form, or the file cannot be written.
int ExportOracleTableToCSV(const DocumentDefinition* definition, const char* path, int headerFlag);

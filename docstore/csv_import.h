// Importing rows into a document from a CSV file in the archive's CSV form
// (docstore/csv_form.h), as the export writes it.
#pragma once

#include <string>

// Adds a row to the document for every record of the file (the first one skipped when
// headerFlag is set), values in field order, each checked against its field before it is
// set; fields without a value stay zero. The rows go in as one: 0 when every record was
// stored, and otherwise none is. -1 for missing arguments, an unknown document, a file
// that cannot be opened or read, or a record that fails (a quote left open, a record past
// the form's limit, more values than the document has fields, a value its field cannot
// keep exactly, a text longer than the kMaxCSVFieldText bytes an export writes, rows the
// row store refuses). A failed record is logged with its line and the field.
//
// reason, when given, receives what the importer is told of a failure: the line and what
// is wrong with it ("line 3: 9 values, but document INVOICES has 8 fields"), or why the
// file was not read, naming the file without the server's directories.
int ImportDocumentFromCSV(const char* name, const char* path, int headerFlag, std::string* reason = nullptr);

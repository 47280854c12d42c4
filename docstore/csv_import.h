// Importing rows into a document from a CSV file, in the layout the exporters write: an
// optional header line, then one row per line, values separated by commas, text in
// double quotes with inner quotes doubled.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Splits one line into its values: a value is the text up to the next comma outside
// double quotes; a double quote toggles quoting and, inside quotes, two double quotes
// give one. False when a quote is left open at the end of the line.
bool SplitCSVLine(std::string_view line, std::vector<std::string>& values);

// Adds a row to the document for every non-empty line of the file (the first one
// skipped when headerFlag is set), values in field order, each checked against its
// field before it is set. Lines may be of any length. 0 when every line was stored;
// -1 for missing arguments, an unknown document or a file that cannot be opened; at a
// line that fails, the number of lines before it (-1 when it is the first), or -2 when
// the row store refused the row with -2. A failed line is logged with its number.
int ImportDocumentFromCSV(const char* name, const char* path, int headerFlag);

// Resubmitting one document of a failed entry: the operator's corrected tags (one
// document) are stored as a deposit would store them, with the BLOB and full-text handles
// the entry's row kept, optionally through the forms tool first (kind FEAddDocument).
// Once the row is in, the entry's rows of that document and its tag file go (every file
// of the entry when no row of it remains).
#pragma once

#include <cstdint>
#include <string>

// 0 or negative, with the reason in message: -1 missing argument, more than one
// document, no failed-entry row of (document, subDocument), validation or filling
// failed; -2 unknown document or no add right; -36 to -40 the text cannot be split (as
// a deposit's); -71 the forms tool gave nothing; other negative codes are AddRow's.
// The text loses its carriage returns in place.
int ResubmitFailedEntry(uint32_t uid, int32_t document, int32_t subDocument, std::string& tags, int32_t accessLevel,
                        bool transform, std::string& message);

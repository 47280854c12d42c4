// Resubmitting one document of a failed entry: the operator's corrected tags are stored
// as a deposit would store them, with the BLOB and full-text handles the entry's row
// kept, optionally through the forms tool first (kind FEAddDocument).
//
// The tags may hold several documents (a deposit whose list could not be split any
// further keeps the rest of the list as one failed document). Every document is checked
// (a known document, the add right, validation) before any is stored; then they are
// stored one after another, and after each the entry's tag text keeps only what is not
// stored yet, so a failure part-way leaves exactly the documents still to store. The
// entry's tag text may hold more documents than the tags resubmitted: the tags stand
// for its first documents, and the others stay in the entry for a later resubmission.
// Once nothing of it is left, the entry's rows of that document and its tag file go
// (every file of the entry when no row of it remains); a failure to remove them is
// logged, and the documents are reported stored, since they are.
#pragma once

#include <cstdint>
#include <string>

// 0 or negative, with the reason in message: -1 missing argument, no failed-entry row of
// (document, subDocument), validation or filling failed, the entry's tag text could not
// be kept in step; -2 unknown document or no add right; -36 to -40 the text cannot be
// split (as a deposit's); -71 the forms tool gave nothing; other negative codes are
// AddRow's. The text loses its carriage returns in place.
int ResubmitFailedEntry(uint32_t uid, int32_t document, int32_t subDocument, std::string& tags, int32_t accessLevel,
                        bool transform, std::string& message);

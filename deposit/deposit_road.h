// The deposit road: a tag list sent by a client (docstore/tag_list.h) becomes new rows of
// the archive's documents. The list is split by document; each document's tags go
// through the forms tool when the deposit asks for transformation and the document does
// not refuse it (NoMuxleyOnAdd), and the tool's output is deposited in its place; an
// untransformed document needs the caller's add right, must pass validation
// (VerifyTagData), and its tags fill a new row that is added with its BLOB and full-text
// handles. A document's row is built whole before anything is stored, so a failing
// document leaves nothing of itself behind.
//
// Failed entries. A deposit may ask for its failures to be recorded as failed entries,
// for an operator to correct and resubmit (the failed-entry store fills in the
// recorder at start-up, SetFailedEntryRecorder):
//   FailedEntriesOff    failures are returned to the caller; nothing is recorded.
//   FailedEntriesRecord every failure becomes a failed entry and the deposit goes on
//                       with the next document; the caller sees success once every
//                       failure was recorded.
//   FailedEntriesNested a transformed document's output, deposited on behalf of a
//                       recording deposit: failures are recorded and also returned.
// A recording deposit that cannot get a failed-entry number (no recorder) goes on as
// FailedEntriesOff, and a failure that cannot be recorded is returned to the caller,
// never reported as success.
//
// Results: 0 deposited (in FailedEntriesRecord: every failure recorded); -1 no text,
// unknown document, validation failed, row filling or adding failed; -2 no add right;
// -36 to -40 the list could not be split (-40 minus the splitter's code: -40 no document
// name, -36 a name of 128 characters or more); -71 the forms tool gave nothing for a
// document (whatever the mode; later documents are not deposited, and a recording
// deposit keeps that document and each later one as a failed document of its entry);
// other negative codes are AddRow's own. In FailedEntriesOff the first failing document
// ends the deposit: the documents before it stay added. A split that fails in the
// middle of a recording deposit keeps the rest of the list as one failed document (its
// documents are resubmitted one after another, deposit/resubmit.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum FailedEntryMode : int {
  FailedEntriesOff = 0,
  FailedEntriesRecord = 1,
  FailedEntriesNested = 2,
};

inline constexpr int kDepositSplitFailed = -40;          // minus the splitter's code
inline constexpr int kDepositNoTransformResult = -71;

// What the road asks of the failed-entry store. Document numbers count the documents of
// a tag list from 1; a sub-document is one document of the forms tool's output for a
// document. Every function reports its own failures in the log.
struct FailedEntryRecorder {
  // A new failed entry holding the whole tag list: its number, 0 when none can be made.
  uint32_t (*createFailedEntry)(std::string_view tagList, uint32_t blobHandle, uint32_t ftsHandle) = nullptr;
  // Stores the tag text of (document, subDocument) of the entry: 0, or negative.
  int (*writeTagFile)(uint32_t uid, const char* documentName, std::string_view text, int document,
                      int subDocument) = nullptr;
  // Removes the tag text of (document, subDocument); subDocument -1 removes every
  // sub-document of the document, (0, 0) the whole list's text. 0, or negative.
  int (*deleteTagFiles)(uint32_t uid, int document, int subDocument) = nullptr;
  // A failed-entry row naming the failure: 0 or more once stored, negative otherwise.
  int (*createRow)(uint32_t blobHandle, uint32_t ftsHandle, uint32_t uid, const char* source, int outerDocument,
                   int document, const char* errorText) = nullptr;
};
void SetFailedEntryRecorder(const FailedEntryRecorder& recorder);
const FailedEntryRecorder& GetFailedEntryRecorder();

struct DepositOptions {
  uint32_t blobHandle = 0;    // goes into the field BLOB of every row (0: none)
  uint32_t ftsHandle = 0;     // goes into the field FTS of every row (0: none)
  int32_t accessLevel = -1;   // the caller's, for the add right
  bool transform = false;     // send documents through the forms tool
  int mode = FailedEntriesOff;
  // A recording deposit's failed entry and, for a transformed document's output, the
  // number of the document it came from; both 0 on a first call.
  uint32_t uid = 0;
  int outerDocument = 0;
  std::string source;  // what a failed-entry row records as the deposit's source
};

// Deposits a tag list (carriage returns are removed from it in place). Returns 0 or a
// negative code as above; *failure (when given) gets the text of the last failure.
int DepositTagList(std::string& tagList, const DepositOptions& options, std::string* failure = nullptr);

// Fills a row of the document from a tag string list (NUL-terminated NAME:value strings
// ended by an empty one), sets its BLOB and FTS fields to the handles that are not 0,
// adds the copy a parent or child document needs, then the row. AddRow's result, or -1
// with the reason in message (and the log).
int DepositFromBuffer(const char* documentName, std::string_view tagStrings, uint32_t blobHandle, uint32_t ftsHandle,
                      std::string& message);

// Adds a row with every field empty to the document (through AddRow, as a deposit's
// row is added). -1 without adding when add is 0 or testOnly is set, and for an unknown
// document (logged as DepositFromBuffer logs it); else AddRow's result.
int AddEmptyDocumentRow(const char* documentName, int testOnly, int add);

#include "deposit/deposit_road.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "deposit/forms_tool.h"
#include "docstore/tag_list.h"
#include "docstore/document_list.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "users/accesslevels.h"

namespace {

// Where failures become failed entries. Every call into the failed-entry store goes
// through gRecorder, which that store fills in at program start (SetFailedEntryRecorder);
// until it does, a recording deposit gets no entry number and runs as FailedEntriesOff,
// so every failure is the caller's to see. The functions below are the only places that
// record: RecordFailure (a failed-entry row for a document), WriteEntryTagFile and
// DeleteEntryTagFiles (the tag texts an entry keeps for its resubmission). A failure that
// should be recorded but cannot be is marked in Deposit::unrecorded, which turns the
// deposit's result into a failure, never success.
FailedEntryRecorder gRecorder;

// One deposit, across the nested deposits of transformed documents.
struct Deposit {
  // A failure that should have become a failed entry but could not be recorded.
  bool unrecorded = false;
  std::string failure;
};

// Records a failure as a failed-entry row; a failure to record is remembered.
void RecordFailure(Deposit& deposit, const DepositOptions& options, int document, const std::string& errorText) {
  if (options.mode == FailedEntriesOff) return;
  const int stored = gRecorder.createRow
                         ? gRecorder.createRow(options.blobHandle, options.ftsHandle, options.uid,
                                               options.source.c_str(), options.outerDocument, document,
                                               errorText.c_str())
                         : -1;
  if (stored < 0) {
    LogMessage(0, "DepositTagList:Unable to record the failed entry of document %d of entry %u: %s", document,
               options.uid, errorText.c_str());
    deposit.unrecorded = true;
  }
}

// Keeps a tag text of the entry for its resubmission: false when it could not be kept.
bool WriteEntryTagFile(uint32_t uid, const char* name, std::string_view text, int document, int subDocument) {
  if (uid == 0) return true;
  if (gRecorder.writeTagFile && gRecorder.writeTagFile(uid, name, text, document, subDocument) >= 0) return true;
  LogMessage(0, "DepositTagList:Unable to keep the tags of document %d.%d of failed entry %u", document, subDocument,
             uid);
  return false;
}

void DeleteEntryTagFiles(uint32_t uid, int document, int subDocument) {
  if (uid != 0 && gRecorder.deleteTagFiles) gRecorder.deleteTagFiles(uid, document, subDocument);
}

// Adds one untransformed document: the add right, validation, then the row.
int AddDocumentFromTags(Deposit& deposit, const std::string& name, std::string& chunk, const DepositOptions& options,
                        int documentNumber) {
  const DocumentDefinition* definition = FindDocument(name.c_str());
  std::string message;
  auto fail = [&](int code, bool log) {
    if (log) LogMessage(0, "%s", message.c_str());
    RecordFailure(deposit, options, documentNumber, message);
    deposit.failure = message;
    return code;
  };
  if (definition == nullptr) {
    message = FormatString("Unable to find document %s in Add Document", name.c_str());
    return fail(-1, true);
  }
  if (CheckAccessRights(options.accessLevel, definition->alDocNo, kRightAdd) == 0) {
    message = FormatString("Unable to add document %s as user doesnt have permission", name.c_str());
    return fail(-2, true);
  }
  if (VerifyTagData(definition, chunk, message) < 1) return fail(-1, false);
  // The validation may have waited aside for the forms tool while other requests changed
  // the definitions or the rights: the document is found again by its name, and the
  // right checked again.
  definition = FindDocument(name.c_str());
  if (definition == nullptr) {
    message = FormatString("Unable to add document %s: it was removed while its tags were validated", name.c_str());
    return fail(-1, true);
  }
  if (CheckAccessRights(options.accessLevel, definition->alDocNo, kRightAdd) == 0) {
    message = FormatString("Unable to add document %s: the user lost the permission while its tags were validated",
                           name.c_str());
    return fail(-2, true);
  }
  const std::string documentName = definition->name;
  // The tag strings: the lines after the name line (none for a name line alone).
  if (chunk.find('\n') == std::string::npos)
    chunk.clear();
  else
    DropFirstLine(chunk.data());
  const int added = DepositFromBuffer(documentName.c_str(), chunk, options.blobHandle, options.ftsHandle, message);
  return added < 0 ? fail(added, false) : added;
}

int DepositTagListIn(Deposit& deposit, std::string& text, DepositOptions options) {
  if (options.mode != FailedEntriesOff && options.uid == 0) {
    options.uid = gRecorder.createFailedEntry
                      ? gRecorder.createFailedEntry(text, options.blobHandle, options.ftsHandle)
                      : 0;
    if (options.uid == 0) options.mode = FailedEntriesOff;
  }
  StripCarriageReturns(text);
  int result = 0;
  // Once the forms tool gave nothing for a document, the documents after it are not
  // deposited; a recording deposit keeps each of them as a failed document of its entry,
  // with this text, so that none is left in the entry without a row to reach it by.
  std::string notDeposited;
  std::string_view rest = text;
  std::string chunk;
  std::string name;
  std::string message;
  for (int documentNumber = 1; !rest.empty(); ++documentNumber) {
    message.clear();
    std::optional<std::string_view> next;
    int code = 0;
    if (!GetNextDocumentInTagList(rest, chunk, next, name, code, message)) {
      if (message.empty()) message = FormatString("GetNextDocumentInTagList failed with code %d", code);
      deposit.failure = message;
      if (options.mode == FailedEntriesOff) return kDepositSplitFailed - code;
      options.outerDocument = std::max(options.outerDocument, 1);
      if (!WriteEntryTagFile(options.uid, "_UNKNOWN_TABLE", rest, options.outerDocument, documentNumber))
        deposit.unrecorded = true;
      RecordFailure(deposit, options, documentNumber, message);
      if (result != kDepositNoTransformResult) result = kDepositSplitFailed - code;
      break;
    }
    rest = next.value_or(std::string_view());
    const DocumentDefinition* definition = FindDocument(name.c_str());
    // A document that no forms tool rewrites (no tool, no definition file, or the
    // document refuses it) is deposited, and numbered in its entry, as it was sent: a
    // failure of it is document (outer, d) of the entry, not a part the tool made of it.
    const bool transform = options.transform && !(definition && (definition->flags & DocFlagNoMuxleyOnAdd)) &&
                           DepositTransformationApplies(name.c_str());
    const bool kept = transform
                          ? WriteEntryTagFile(options.uid, name.c_str(), chunk, documentNumber, 0)
                          : WriteEntryTagFile(options.uid, name.c_str(), chunk, options.outerDocument, documentNumber);
    if (!notDeposited.empty()) {
      // An entry without its document's tags cannot be resubmitted.
      if (!kept) deposit.unrecorded = true;
      RecordFailure(deposit, options, documentNumber, notDeposited);
      continue;
    }

    int added;
    if (transform) {
      std::optional<std::string> output =
          TransformTagData(name.c_str(), std::move(chunk), TransformAddDocument, options.blobHandle);
      chunk.clear();
      if (!output || output->empty()) {
        deposit.failure = FormatString("No information was returned from TransformTagData for document %s\r\n"
                                       "Check definition file.",
                                       name.c_str());
        if (options.mode == FailedEntriesOff) return kDepositNoTransformResult;
        if (!kept) deposit.unrecorded = true;
        RecordFailure(deposit, options, documentNumber, deposit.failure);
        notDeposited = FormatString("Not deposited, as the forms tool returned nothing for document %d (%s)",
                                    documentNumber, name.c_str());
        result = kDepositNoTransformResult;
        continue;
      }
      DepositOptions nested = options;
      nested.transform = false;
      nested.mode = options.mode != FailedEntriesOff ? FailedEntriesNested : FailedEntriesOff;
      nested.outerDocument = documentNumber;
      added = DepositTagListIn(deposit, *output, nested);
      if (added == 0) DeleteEntryTagFiles(options.uid, documentNumber, -1);
    } else {
      added = AddDocumentFromTags(deposit, name, chunk, options, documentNumber);
    }
    if (added < 0) {
      if (options.mode == FailedEntriesOff) return added;
      // An entry without its document's tags cannot be resubmitted.
      if (!kept) deposit.unrecorded = true;
      if (result != kDepositNoTransformResult) result = added;
    } else {
      DeleteEntryTagFiles(options.uid, options.outerDocument, documentNumber);
    }
  }
  // The list's own text goes once every document is in, whether or not it was
  // transformed; a nested deposit leaves it to the deposit that made the entry. While
  // any document is left in the entry, the list's text stays: it is what an operator
  // locks the entry by.
  if (result >= 0 && options.mode != FailedEntriesOff && options.outerDocument == 0)
    DeleteEntryTagFiles(options.uid, 0, 0);
  // The forms tool giving nothing is the caller's to see whatever the mode.
  if (result == kDepositNoTransformResult) return result;
  if (options.mode == FailedEntriesRecord) return deposit.unrecorded ? std::min(result, -1) : 0;
  return result;
}

}  // namespace

void SetFailedEntryRecorder(const FailedEntryRecorder& recorder) { gRecorder = recorder; }
const FailedEntryRecorder& GetFailedEntryRecorder() { return gRecorder; }

int DepositTagList(std::string& tagList, const DepositOptions& options, std::string* failure) {
  Deposit deposit;
  const int result = DepositTagListIn(deposit, tagList, options);
  if (failure != nullptr) *failure = deposit.failure;
  return result;
}

int DepositFromBuffer(const char* documentName, std::string_view tagStrings, uint32_t blobHandle, uint32_t ftsHandle,
                      std::string& message) {
  if (documentName == nullptr) return -1;
  auto fail = [&](std::string text) {
    message = std::move(text);
    LogMessage(0, "%s", message.c_str());
    return -1;
  };
  const DocumentDefinition* definition = FindDocument(documentName);
  if (definition == nullptr) return fail(FormatString("Unable to find table %s", documentName));
  std::vector<uint8_t> row = CreateRowBuffer(definition->name);
  if (row.empty()) return fail(FormatString("Unable to create row buffer for table %s", documentName));
  const struct {
    uint32_t handle;
    const char* field;
  } handles[] = {{blobHandle, "BLOB"}, {ftsHandle, "FTS"}};
  for (const auto& [handle, field] : handles) {
    if (handle == 0) continue;
    if (GetFieldIndex(definition, field) < 0)
      return fail(FormatString("Unable to find %s field in table %s", field, documentName));
    if (SetFieldFromString(definition, field, row.data(), std::to_string(handle).c_str()) != 0)
      return fail(FormatString("Unable to set %s field in table %s", field, documentName));
  }
  if (SetRowColumnValuesFromStringList(definition, row.data(), tagStrings.data(), tagStrings.size()) != 0)
    return fail(FormatString("Error during setting tag values for table %s", documentName));
  // Adding a child's partner may create a document and rebuild the list: the row is
  // added by name.
  const std::string name = definition->name;
  if (definition->flags & (DocFlagParent | DocFlagChild)) {
    std::string partnerError;
    if (AddParentChildTable(definition, row.data(), partnerError) < 0) {
      message = partnerError;
      LogMessage(0, "DepositFromBuffer:Error during handling Parent/Child table (%s)", partnerError.c_str());
      return -1;
    }
  }
  const int added = AddRow(name.c_str(), row.data());
  if (added < 0) message = "Error during AddRow";
  return added;
}

int AddEmptyDocumentRow(const char* documentName, int testOnly, int add) {
  if (add == 0 || documentName == nullptr) return -1;
  const DocumentDefinition* definition = FindDocument(documentName);
  if (definition == nullptr) {
    LogMessage(0, "Unable to find table %s", documentName);
    return -1;
  }
  std::vector<uint8_t> row = CreateRowBuffer(definition->name);
  if (row.empty()) {
    LogMessage(0, "Unable to create row buffer for table %s", documentName);
    return -1;
  }
  if (testOnly != 0) return -1;
  const std::string name = definition->name;
  return AddRow(name.c_str(), row.data());
}

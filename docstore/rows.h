// Rows of documents: the row image, storing and adding a row with its side effects, the
// gates in front of changing a row, and parent and child documents whose rows are
// copied between a parent and the child named by a field of the parent's row.
//
// A row image is `rowSize` bytes: the fields at their offsets, then the 32-bit row
// identifier (the row's CVN_ROWID in the row store; 0 in a new row).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "docstore/definition_records.h"

// A zeroed row image of the document's row size; empty for an unknown document.
std::vector<uint8_t> CreateRowBuffer(const char* documentName);

// The row identifier in the last 4 bytes of a row image, and setting it. A document not
// yet given fields has no row image (its row size is 0) and so no row: its identifier
// reads as 0, which names none, and setting one does nothing.
uint32_t GetRowId(const DocumentDefinition& definition, const uint8_t* row);
void SetRowId(const DocumentDefinition& definition, uint8_t* row, uint32_t rowId);

// Fills an empty DocGUID field and inserts the row into the row store: 0 with the new
// row identifier in *rowId (when given), or a negative code (-1 also for a missing
// definition or row).
int StoreDocumentRow(const DocumentDefinition* definition, uint8_t* row, uint32_t* rowId);

// Stores count row images lying one after another (rowSize bytes each) as
// StoreDocumentRow stores one, without their new identifiers, many to a statement: 0, or
// -1 (logged). Inside a batch of rows they stay with the batch.
int StoreDocumentRows(const DocumentDefinition* definition, uint8_t* rows, size_t count);

// Row images gathered to be stored many at a time through StoreDocumentRows.
class PendingRows {
 public:
  explicit PendingRows(const DocumentDefinition& definition) : definition_(definition) {}
  // Adds a copy of the row image, storing what is gathered once there are enough. 0, or
  // -1 when they could not be stored (logged).
  int Add(const uint8_t* row);
  // Stores every row still gathered: 0 or -1 (logged).
  int Flush();

 private:
  const DocumentDefinition& definition_;
  std::vector<uint8_t> rows_;
  size_t count_ = 0;
};

// Rows stored as one (a CSV import, a table data file moved into the row store): between
// BeginRowBatch and EndRowBatch every StoreDocumentRow stays in the row store's pending
// transaction, and EndRowBatch(true) keeps them all or EndRowBatch(false) undoes them
// all. Nothing else may write to the row store in between. 0, or -1 (logged; a failed
// EndRowBatch(true) has kept none of them).
int BeginRowBatch();
int EndRowBatch(bool commit);

// The whole add: stores the row, then its side effects (audit of additions, the
// audit-server event, the tag server's announcement or else the full-text queue). 0 once
// the row is stored (a side effect that fails afterwards is logged, never reported as a
// failed add, so a stored row is never sent again as new); a negative code when nothing
// was stored. A document with a full-text field refuses a row without BLOB and FTS
// handles. *rowId gets the new row identifier when given.
int AddRow(const char* documentName, uint8_t* row, uint32_t* rowId = nullptr);

// What follows an update once it is committed: the tag server's announcement, or else
// (no tag server, or it did not take the row) the full-text queue when the row's text
// changed. storedRow is the row as it was stored before, nullptr when not known. A
// failure is logged; the update stays.
void FollowUpdatedRow(const DocumentDefinition& definition, const uint8_t* storedRow, const uint8_t* row,
                      uint32_t rowId);

// Whether two row images of the document hold the same values and row identifier: text
// fields compare up to their end, whatever bytes lie after it.
bool SameRowValues(const DocumentDefinition& definition, const uint8_t* a, const uint8_t* b);

// The gate in front of a row-store update: 0 when the caller may update the row,
// kRowChangeRefused otherwise, -1 for missing arguments. Rows of _ANNOTATIONS may be
// changed only by the user who wrote them (ARCH_USER) or an administrator, and never
// handed to another user.
inline constexpr int kRowChangeRefused = -2;
int UpdateRow(const DocumentDefinition* definition, const uint8_t* row, int32_t level);

// A user's name as an annotation's ARCH_USER holds it: cut to the field's length, the
// same way whether an annotation is signed or its writer is checked.
std::string AnnotationAuthorName(const DocumentDefinition& annotations, const std::string& userName);

// The gate in front of deleting the row with that identifier: whether the caller may (the
// delete right; for _ANNOTATIONS its writer or an administrator).
bool MayDeleteRow(const DocumentDefinition* definition, uint32_t rowId, int32_t level);

// The result of a deletion whose row identifier names no row of the document: the row
// was deleted already, or the identifier is another document's. Nothing was deleted and
// nobody was told of a deletion. Sent to clients as the result of the row deletions.
inline constexpr int kNoSuchRow = -2;
// The result of an update refused because the row was changed in the row store since
// the caller's search read it: the whole image the caller sent would undo that change.
inline constexpr int kRowChangedSinceSearch = -3;
// The result of a row deletion while the configured tag server could not be told (it hung
// up, or cannot be reached): the row stays. A code of its own, so a client can name the
// tag server rather than the row store.
inline constexpr int kDeleteRowTagServerUntold = -21;

// Deletes the document's row with that identifier (the gates in front of it passed). With
// a tag server configured the deletion is the tag server's to take (8004, with the
// caller's level): the row leaves the row store only when it took it, and its answer is
// the result (kDeleteRowTagServerUntold when it could not be told); it is asked only when
// the row exists. 0; kNoSuchRow; -1 for a row store failure (logged); the tag server's
// refusal.
int DeleteDocumentRow(const DocumentDefinition* definition, uint32_t rowId, int32_t level);

// Deletes the document's row at a position. Rows live in the row store, where a row's
// position is its row identifier: the row with that CVN_ROWID is deleted, as
// DeleteDocumentRow deletes it. 0; -1 for no name, a position below 1, an unknown
// document (logged) or a row store failure; kDeleteRowRefused when the level may not
// delete the row (MayDeleteRow); kNoSuchRow; kDeleteRowTagServerUntold; the tag server's
// refusal.
inline constexpr int kDeleteRowRefused = -20;
int DeleteRowAtPosition(const char* documentName, int64_t position, int32_t level);

// After a row was added to a parent or a child document, adds its copy to the partner
// (creating a missing child when the parent has AutoCreateChild). 0 for a document that
// is neither; else the partner add's result, or -1 with the reason in errorText. A
// document named like the child that is no child, or the child of another parent, is
// refused.
int AddParentChildTable(const DocumentDefinition* definition, const uint8_t* row, std::string& errorText);

// The child document of that name, when it is a child of this parent; nullptr when
// there is none (errorText untouched) or when the document of that name is no child or
// another parent's child (the reason in errorText).
const DocumentDefinition* FindChildOf(const DocumentDefinition* parent, const char* childName,
                                      std::string& errorText);
// The parent named by a child's flags, when it is flagged as a parent; nullptr with the
// reason in errorText.
const DocumentDefinition* FindParentOf(const DocumentDefinition* child, std::string& errorText);

// The row the partner's copy of a parent's or child's row holds: for a parent row its
// child's row (the same-named fields), for a child row its parent's row (the same-named
// fields and the Child field from the child's name). The image has the partner's row
// size and identifier 0; copied (when given) marks the partner's fields that got a value
// from the row. False with the reason in errorText.
bool MakePartnerRow(const DocumentDefinition& from, const uint8_t* row, const DocumentDefinition& partner,
                    std::vector<uint8_t>& image, std::vector<bool>* copied, std::string& errorText);

// The name of the child document that a parent's row belongs to: the Child field's
// prefix followed by the field's value as text. False with the reason in errorText when
// the parent has no Child field or extension, the value cannot be read or is empty (a
// bare prefix names no child), or the name would be 128 characters or more.
bool ChildTableNameOfRow(const DocumentDefinition* parent, const uint8_t* row, std::string& childName,
                         std::string& errorText);

// Creates the child document of a parent (its fields less the Child field, in order),
// writes the definitions and gives the request's access level every right on it. 0, or
// -1 with the reason in errorText.
int CreateChildTable(const DocumentDefinition* parent, const char* childName, std::string& errorText);

// Table data files: the flat files "<document>.dat" in which each document kept its rows
// before its rows moved into the row store. They are legacy: read where rows are counted,
// searched through a field index or moved into the row store (CompressTables), and
// written where a hive builds another home directory. Opening one never creates it;
// only CreateTableDataFile does.
//
// Layout (every integer 32-bit little-endian):
//   0      version, 2
//   4      header size H: the smallest multiple of 8192 above 2224 + 540 x numFields
//   8      the document's 2216-byte definition record (its rowSize counts the 4 bytes of
//          the row identifier)
//   2224   its 540-byte field records, then zeros up to H
//   H      the rows, rowSize bytes each: a 32-bit RowStatus, then the row image without
//          its last 4 bytes
// RowStatus: bit 0 deleted (the fields are zeros), bit 1 marked; 0 is a live row. Row n
// (from 0) lies at H + n x rowSize and keeps its place until the file is compressed. A
// row read from a file gets as its row identifier the byte position of its status word.
//
// Every reader checks that the file holds rows of the document as it is defined now (the
// same row size, fields, offsets and types), so a file left from an older definition is
// refused rather than read as nonsense.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "foundation/files.h"

inline constexpr int32_t kTableDataFileVersion = 2;
// Headers grow in blocks of this many bytes.
inline constexpr int32_t kTableDataHeaderBlock = 8192;
// Where the field records start.
inline constexpr size_t kTableDataFieldsOffset = 8 + kDocumentDefinitionSize;

// RowStatus bits.
inline constexpr uint32_t kRowStatusDeleted = 1;
inline constexpr uint32_t kRowStatusMarked = 2;

// OpenTableDataFile's result when there is no file (nothing is created).
inline constexpr int kTableDataFileMissing = 1;

// H for a document of that many fields: 8192 up to 11 fields, 16384 for 12.
int32_t TableDataHeaderSize(int32_t numFields);

// The header of a new data file for the document: H bytes (the definition record
// carries H as its header size).
std::vector<uint8_t> EncodeTableDataHeader(const DocumentDefinition& definition);

// One row record (rowSize bytes) from a row image, and back: the status word, and the
// image with its row identifier set to the record's position.
void EncodeRowRecord(const DocumentDefinition& definition, uint32_t status, const uint8_t* row,
                     std::span<uint8_t> record);
uint32_t DecodeRowRecord(std::span<const uint8_t> record, uint32_t position, std::span<uint8_t> row);

enum class TableDataMode {
  Read,    // reading from the first row
  Update,  // reading, deleting and marking rows in place, from the first row
  Append,  // adding rows at the end
};

// An open data file. The reading position is the file's own: the readers below advance
// it by whole rows and a seek sets it.
struct TableDataFile {
  std::string path;
  UniqueFd fd;
  bool writable = false;
  int32_t headerSize = 0;  // H
  int32_t rowSize = 0;     // bytes of a row record (and of a row image)
  uint64_t size = 0;       // bytes in the file
  uint64_t position = 0;   // of the next row
  // The buffered reader's window: bytes of the file from bufferStart on.
  std::vector<uint8_t> buffer;
  uint64_t bufferStart = 0;
  size_t bufferLength = 0;
};

// Creates the data file (at path, or the definition's data file) holding the header and
// no rows, and sets the definition's headerSize. A new file has no rows, so the
// full-text files beside it are deleted. An existing file is never overwritten: -1
// (logged), as for any failure; 0 once the whole header is in place.
int CreateTableDataFile(DocumentDefinition* definition, const char* path = nullptr);

// Opens the data file at path (or the definition's data file) and checks its header, and
// its layout against the definition when one is given. 0 with file positioned at the
// first row (Append: at the end); kTableDataFileMissing when there is no file; -1
// (logged) when it cannot be opened or is not a data file of the document.
int OpenTableDataFile(const DocumentDefinition* definition, const char* path, TableDataMode mode,
                      TableDataFile& file);

// The row at the reading position: rowSize for a live row (the image filled, its row
// identifier the row's position), 0 for a deleted or marked row, -1 at the end of the
// file, -2 on a read error or a row cut short by the end of the file (logged). Moves on
// to the next row.
int GetNextRowFromFile(TableDataFile& file, uint8_t* row);
// The same, reading through a 64 KiB window of rows, for walks over the whole file.
int GetBufferedNextRowFromFile(TableDataFile& file, uint8_t* row);

// The stamp of an open data file: its device, inode, size and modification time as
// text. Another file of the same name (a new one, a copy) has another stamp. "" when the
// file cannot be examined.
std::string TableDataFileStamp(const TableDataFile& file);

// What the row store's record of moved data files says of the document's file (see
// docstore/table_compression.h): none; that this very file's rows are stored already (it
// only waits for its removal); or a record of another file (one that is gone). file is
// the open data file, or none when there is no file.
enum class MovedFileRecord { None, ThisFile, OtherFile, Unreadable };
MovedFileRecord FindMovedFileRecord(const DocumentDefinition& definition, const TableDataFile* file);

// Sets the reading position to the row at that position (a row identifier from this
// file); -1 (logged) when no row starts there.
int SeekTableDataRow(TableDataFile& file, uint32_t position);
// The position of every row of the file, live or not, ascending: the row identifiers the
// rows had while they lived in the file.
std::vector<uint32_t> TableDataRowPositions(const TableDataFile& file);
// The number of the row at a position (from 0).
uint32_t TableDataRowNumber(const TableDataFile& file, uint64_t position);

// Deletes the row at the reading position (status 1, fields zeroed; the row's numbers
// leave the indexes of its indexed fields, a failure there logged and the delete going
// on) and moves on to the next row. 0; -1 at the end of the file or for a file not open
// for update; -2 on a read or write error.
int DeleteNextRowInFile(TableDataFile& file, const DocumentDefinition& definition);
// Sets the mark bit of the row at the reading position and moves on to the next row.
// 0, -1 or -2 as DeleteNextRowInFile.
int MarkNextRowInFile(TableDataFile& file);
// Adds a row at the end of a file open for appending, live or with the status given;
// its position goes to *position when given. 0 or -1 (logged).
int AppendRowToFile(TableDataFile& file, const uint8_t* row, uint32_t* position = nullptr, uint32_t status = 0);

// Clears the mark bit of every live row of the document's data file. 0 (also without a
// file), -1 or -2 (logged).
int ClearAllRowMarks(const DocumentDefinition* definition);

// Rows of the document's data file: live (status 0) and others. 0 (both 0 without a
// file), -1 when it cannot be read as the document's data file, -2 on a read error.
int CountTableDataRows(const DocumentDefinition* definition, int64_t& live, int64_t& other);

// Rows of a document wherever they are: the live rows of its row-store table and of its
// data file, and the deleted and marked rows of the data file; each row once, so a file
// whose rows compression stored already (it waits for its removal) counts none. 0, or -1
// (logged) for an unknown document, a failed count, or -2 on a read error.
int CountDocumentRows(const char* name, int64_t& live, int64_t& other);

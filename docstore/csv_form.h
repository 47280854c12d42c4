// The one CSV form of the archive: what the export of a document writes, its import reads
// back to the same row images.
//
//   - An optional header line: every field name in double quotes, separated by commas.
//   - One record per row: the fields in definition order separated by commas, the record
//     ended by CR LF.
//   - Text fields (String, ASCII, UTF8) in double quotes, every double quote inside
//     doubled, the bytes otherwise as stored: commas, line breaks and 8-bit bytes stay
//     inside the quotes. A NULL or empty text is "".
//   - Every other field bare, in the text of GetFieldAsStringForCSV, which
//     SetFieldFromCSVString reads back.
//   - A field's text is at most kMaxCSVFieldText bytes; a record is at most
//     CSVRecordLimit bytes, which no record the export writes passes.
//
// Reading: a value is the text up to the next comma outside double quotes; a double quote
// toggles quoting and, inside quotes, two double quotes give one. A line break inside
// quotes belongs to the value; outside them LF or CR LF ends the record. Empty lines
// are skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "docstore/definition_records.h"

inline constexpr size_t kMaxCSVFieldText = 32000;

// The longest record of the document: every field at its longest, each quote doubled.
size_t CSVRecordLimit(const DocumentDefinition& definition);

// Appends the header line.
void AppendCSVHeader(const DocumentDefinition& definition, std::string& out);
// Appends the row's record with its line end. False, with the number of the field that
// cannot be written in *failedField, when a field's text is past kMaxCSVFieldText or
// cannot be made (out then holds part of the record).
bool AppendCSVRecord(const DocumentDefinition& definition, const uint8_t* row, std::string& out, int* failedField);

// Reads the records of a CSV file one by one.
class CSVRecordReader {
 public:
  enum class Result { Record, End, OpenQuote, TooLong, ReadError };

  // limit: the most bytes of one record.
  CSVRecordReader(std::FILE* file, size_t limit) : file_(file), limit_(limit) {}

  // The next record's values (empty lines skipped). End when the file holds no more;
  // OpenQuote for a quote still open at the end of the file; TooLong past the limit;
  // ReadError when the file cannot be read.
  Result Next(std::vector<std::string>& values);
  // The line (from 1) on which the record read last began.
  int RecordLine() const { return recordLine_; }

 private:
  int Get();
  int Peek();

  std::FILE* file_;
  size_t limit_;
  std::vector<char> buffer_ = std::vector<char>(65536);
  size_t at_ = 0;
  size_t end_ = 0;
  int line_ = 0;  // line ends read so far
  int recordLine_ = 0;
};

/*
 * Turns row images into CSV text and CSV text back into lists of values. AppendCSVHeader and
 * AppendCSVRecord add to the caller's string: text fields go through AppendQuoted, and other
 * fields go through GetFieldAsStringForCSV. CSVRecordReader reads the file through its buffer with
 * Get and Peek. Next builds one record's values from those bytes and counts line ends, so
 * RecordLine can name the line where the record began.
 */
#include "docstore/csv_form.h"

#include <cstring>

#include "docstore/field_values.h"

namespace {

// Room for any value but text: numbers, a date and time.
constexpr int kValueBuffer = 64;

// Copies the text up to and including each double quote that memchr finds, then adds one more
// quote. So a"b becomes "a""b" once the enclosing quotes are added. Text with no quote is copied
// in a single append.
void AppendQuoted(const char* text, size_t length, std::string& out) {
  out += '"';
  for (const char* end = text + length; text < end;) {
    const char* quote = static_cast<const char*>(std::memchr(text, '"', static_cast<size_t>(end - text)));
    const char* stop = quote != nullptr ? quote + 1 : end;
    out.append(text, static_cast<size_t>(stop - text));
    if (quote != nullptr) out += '"';
    text = stop;
  }
  out += '"';
}

}  // namespace

size_t CSVRecordLimit(const DocumentDefinition& definition) {
  // Each field may take kMaxCSVFieldText bytes twice over (every byte a doubled quote), plus two
  // enclosing quotes and a separator, and CR LF is added once. For 3 fields that is 3 * 64003 + 2
  // = 192011 bytes.
  return definition.fields.size() * (2 * kMaxCSVFieldText + 3) + 2;
}

void AppendCSVHeader(const DocumentDefinition& definition, std::string& out) {
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    if (i) out += ',';
    const char* name = definition.fields[i].name;
    // strnlen stops at the array's end, so a name that fills the whole array is still read within
    // it.
    AppendQuoted(name, strnlen(name, sizeof definition.fields[i].name), out);
  }
  out += "\r\n";
}

bool AppendCSVRecord(const DocumentDefinition& definition, const uint8_t* row, std::string& out, int* failedField) {
  for (size_t i = 0; i < definition.fields.size(); ++i) {
    const FieldDefinition& field = definition.fields[i];
    if (i) out += ',';
    if (IsTextFieldType(field.type)) {
      const char* text = reinterpret_cast<const char*>(row + field.offset);
      // The text ends at its first NUL or at the field's size, whichever comes first. A text over
      // kMaxCSVFieldText is not cut short; it falls through to the failure below.
      const size_t length = strnlen(text, static_cast<size_t>(field.size));
      if (length <= kMaxCSVFieldText) {
        AppendQuoted(text, length, out);
        continue;
      }
    } else {
      char value[kValueBuffer];
      const int length = GetFieldAsStringForCSV(&definition, static_cast<int>(i), row, value, sizeof value);
      // A negative length, or one that fills the whole buffer, means the value could not be made
      // complete, and the record fails.
      if (length >= 0 && length < kValueBuffer) {
        out.append(value, static_cast<size_t>(length));
        continue;
      }
    }
    // out keeps the part of the record already appended, so the caller has to drop it.
    if (failedField != nullptr) *failedField = static_cast<int>(i);
    return false;
  }
  out += "\r\n";
  return true;
}

int CSVRecordReader::Get() {
  // The buffer is refilled only once it is used up. A read of 0 bytes means end of file or a read
  // error, which Next tells apart with ferror.
  if (at_ == end_) {
    end_ = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    at_ = 0;
    if (end_ == 0) return EOF;
  }
  // The cast to unsigned char keeps byte 0xFF from reading as EOF.
  return static_cast<unsigned char>(buffer_[at_++]);
}

int CSVRecordReader::Peek() {
  const int c = Get();
  // Stepping back is sound because Get has just taken this byte from the buffer, even when that
  // call refilled it.
  if (c != EOF) --at_;
  return c;
}

CSVRecordReader::Result CSVRecordReader::Next(std::vector<std::string>& values) {
  values.clear();
  std::string value;
  bool quoted = false;
  bool any = false;          // bytes of a record seen
  bool pendingCR = false;    // a CR outside quotes, which a LF makes a line end
  size_t bytes = 0;
  recordLine_ = line_ + 1;
  for (;;) {
    const int c = Get();
    if (c == EOF) {
      if (std::ferror(file_)) return Result::ReadError;
      // A CR right before end of file, with no LF after it, is kept in the value instead of ending
      // the record.
      if (pendingCR) value += '\r';
      if (!any && !pendingCR) return Result::End;
      if (quoted) return Result::OpenQuote;
      values.push_back(std::move(value));
      return Result::Record;
    }
    if (c == '\n' && !quoted) {
      ++line_;
      pendingCR = false;
      // A line end with nothing before it is an empty line. It is skipped, and the record's start
      // line moves on.
      if (!any) {
        recordLine_ = line_ + 1;  // an empty line
        continue;
      }
      values.push_back(std::move(value));
      return Result::Record;
    }
    // A CR that is not followed by LF is data.
    if (pendingCR) {
      value += '\r';
      pendingCR = false;
      any = true;
    }
    // Every byte counts against the limit, quotes and separators included. Only a LF that ends a
    // record is not counted.
    if (++bytes > limit_) return Result::TooLong;
    if (c == '\r' && !quoted) {
      pendingCR = true;
      continue;
    }
    any = true;
    if (c == '"') {
      if (quoted && Peek() == '"') {
        Get();
        value += '"';
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      values.push_back(std::move(value));
      value.clear();
    } else {
      // A LF inside quotes is data, but it still counts as a line, so RecordLine stays right for
      // later records.
      if (c == '\n') ++line_;
      value += static_cast<char>(c);
    }
  }
}

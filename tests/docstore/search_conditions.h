// Conditions and rows for the search tests: values laid out as a field of the document
// holds them.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/search_criteria.h"
#include "foundation/byteorder.h"

// Exact, case-sensitive match on the field name; returns -1 when no field matches.
inline int FieldNumber(const DocumentDefinition& d, const char* name) {
  for (size_t i = 0; i < d.fields.size(); ++i)
    if (std::strcmp(d.fields[i].name, name) == 0) return static_cast<int>(i);
  return -1;
}

// The value is the field's full size, zeroed, with the 32-bit value written little-endian at its
// start, as a row holds it.
inline SearchCondition WordCondition(const DocumentDefinition& d, const char* field, int op, uint32_t value) {
  const int number = FieldNumber(d, field);
  SearchCondition c{number, op, std::vector<uint8_t>(static_cast<size_t>(d.fields[number].size), 0)};
  PutU32LE(c.value.data(), value);
  return c;
}

// Same layout as WordCondition, holding an 8-byte little-endian double.
inline SearchCondition DoubleCondition(const DocumentDefinition& d, const char* field, int op, double value) {
  const int number = FieldNumber(d, field);
  SearchCondition c{number, op, std::vector<uint8_t>(static_cast<size_t>(d.fields[number].size), 0)};
  PutF64LE(c.value.data(), value);
  return c;
}

// Copies at most the size minus one, so the last byte stays zero as a terminator; a longer text is
// cut.
inline SearchCondition TextCondition(const DocumentDefinition& d, const char* field, int op, const std::string& text) {
  const int number = FieldNumber(d, field);
  SearchCondition c{number, op, std::vector<uint8_t>(static_cast<size_t>(d.fields[number].size), 0)};
  std::memcpy(c.value.data(), text.data(), std::min(text.size(), c.value.size() - 1));
  return c;
}

// A range formed by the server: the low value, then the high value at the field's size.
inline SearchCondition RangeCondition(const SearchCondition& low, const SearchCondition& high, int op = SearchInRange) {
  // Keeps low's field and bytes and appends high's bytes, so the value is two field sizes long
  // when both come from the same field.
  SearchCondition c = low;
  c.op = op;
  c.value.insert(c.value.end(), high.value.begin(), high.value.end());
  return c;
}

// Row images of a document, field by field.
class RowImage {
 public:
  // Keeps a reference to the definition, which must outlive the image. The bytes start zeroed.
  explicit RowImage(const DocumentDefinition& d) : d_(d), bytes_(static_cast<size_t>(d.rowSize), 0) {}
  RowImage& Word(const char* field, uint32_t value) {
    PutU32LE(At(field), value);
    return *this;
  }
  RowImage& Double(const char* field, double value) {
    PutF64LE(At(field), value);
    return *this;
  }
  RowImage& Text(const char* field, const std::string& text) {
    const FieldDefinition& f = d_.fields[FieldNumber(d_, field)];
    // Clears the field first, so a shorter text leaves no bytes of an earlier one.
    std::memset(At(field), 0, static_cast<size_t>(f.size));
    std::memcpy(At(field), text.data(), std::min(text.size(), static_cast<size_t>(f.size) - 1));
    return *this;
  }
  RowImage& Id(uint32_t rowId) {
    // The row id goes in the last 4 bytes of the row image.
    PutU32LE(bytes_.data() + d_.rowSize - 4, rowId);
    return *this;
  }
  uint8_t* data() { return bytes_.data(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // The field name must exist in the definition, and the lookup is case-sensitive.
  uint8_t* At(const char* field) { return bytes_.data() + d_.fields[FieldNumber(d_, field)].offset; }
  const DocumentDefinition& d_;
  std::vector<uint8_t> bytes_;
};

// The benchmarks' document: INVOICES with a number, a date, an amount, a customer and a
// note, as a one-document list.
#pragma once

#include <cstdint>
#include <cstdio>

#include "docstore/document_list.h"

inline DocumentList BenchDocuments() {
  DocumentDefinition d;
  std::snprintf(d.name, sizeof d.name, "INVOICES");
  struct Shape {
    const char* name;
    int32_t type, size, maxLen;
  } shapes[] = {{"NUMBER", FieldTypeInt32, 4, 0},
                {"MADE", FieldTypeDate, 4, 0},
                {"AMOUNT", FieldTypeFloatingPoint, 8, 0},
                {"CUSTOMER", FieldTypeString, 42, 40},
                {"NOTE", FieldTypeString, 202, 200}};
  int32_t offset = 0;
  for (const Shape& s : shapes) {
    FieldDefinition f;
    std::snprintf(f.name, sizeof f.name, "%s", s.name);
    f.type = s.type;
    f.size = s.size;
    f.maxLen = s.maxLen;
    f.offset = offset;
    f.indexKeyLen = s.size;
    offset += s.size;
    d.fields.push_back(f);
  }
  d.numFields = static_cast<int32_t>(d.fields.size());
  d.rowSize = offset + 4;
  DocumentList list;
  list.present = true;
  list.extensions.emplace_back();
  list.extensions.back().fields.resize(d.fields.size());
  list.documents.push_back(d);
  return list;
}

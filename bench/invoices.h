// The benchmarks' document: INVOICES with a number, a date, an amount, a customer and a
// note, as a one-document list.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "docstore/document_list.h"

// Fields are laid out back to back from offset 0: NUMBER 0, MADE 4, AMOUNT 8, CUSTOMER 16, NOTE
// 58, ending at 260. Each string's size is its maxLen plus 2.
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
  // The row is 4 bytes longer than its fields, 264 here. HiveDocuments places its BLOB field in
  // those last 4 bytes at rowSize - 4.
  d.rowSize = offset + 4;
  DocumentList list;
  list.present = true;
  list.extensions.emplace_back();
  // One extension, with one entry for each field.
  list.extensions.back().fields.resize(d.fields.size());
  list.documents.push_back(d);
  return list;
}

// Puts rows NUMBER 0..rows-1 into the table QQQ_INVOICES of the SQLite file with SQLite's
// own calls, in one transaction (customers repeat every 5,000 rows). False when it fails.
inline bool FillInvoices(const std::string& database, int64_t rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_stmt* insert = nullptr;
  // If BEGIN or the prepare fails, ok is false, so the loop never runs and COMMIT is skipped.
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_prepare_v2(db,
                               "INSERT INTO QQQ_INVOICES(NUMBER, MADE, AMOUNT, CUSTOMER, NOTE, CVN_ROWID) "
                               "VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                               -1, &insert, nullptr) == SQLITE_OK;
  for (int64_t i = 0; ok && i < rows; ++i) {
    char customer[41], note[201];
    // i % 5000 makes customers repeat: rows 0 and 5000 are both "Customer 0".
    std::snprintf(customer, sizeof customer, "Customer %lld", static_cast<long long>(i % 5000));
    std::snprintf(note, sizeof note, "A note of some length for row %lld, as documents carry",
                  static_cast<long long>(i));
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_int64(insert, 2, 1700000000 + i);
    sqlite3_bind_double(insert, 3, static_cast<double>(i) * 1.25);
    // SQLITE_TRANSIENT makes SQLite copy the text, because the buffers are rewritten for the next
    // row.
    sqlite3_bind_text(insert, 4, customer, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 5, note, -1, SQLITE_TRANSIENT);
    // CVN_ROWID runs from 1 to rows, one above NUMBER.
    sqlite3_bind_int64(insert, 6, i + 1);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // The reset lets the same statement be stepped for the next row. The bindings are replaced on
    // the next pass.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

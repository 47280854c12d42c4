// A main row-store connection on a private database of either driver, with a document
// list built from a few lines of test data.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "foundation/log.h"
#include "rowstore/connection.h"
#include "rowstore/rows.h"
#include "tests/platform/test_databases.h"

// One field of a test document: its name, its type code and, for text types, its length in
// characters; non-text fields leave maxLen at 0.
struct TestField {
  const char* name;
  int32_t type;
  int32_t maxLen = 0;
};

// A definition that passes the definition check: sizes, offsets and row size laid out.
// The two access levels every archive has.
inline constexpr int32_t kAdministrator = 0;
inline constexpr int32_t kGuest = 1;

// Lays the fields out back to back from offset 0, in the order given. A text field takes maxLen
// bytes (four per character for UTF-8) plus one, rounded up to an even count. For example, UTF-8
// with maxLen 30 gives 121 bytes, which becomes 122, and ASCII with maxLen 12 gives 13, which
// becomes 14. A floating-point field takes 8 bytes and every other type takes 4. Each display name
// is the name followed by " shown", and the tests look for that text in ARCHIVE_STRUCTURE.
inline DocumentDefinition MakeDocument(const char* name, const std::vector<TestField>& fields) {
  DocumentDefinition definition;
  std::strncpy(definition.name, name, sizeof definition.name - 1);
  std::snprintf(definition.displayName, sizeof definition.displayName, "%s shown", name);
  int32_t offset = 0;
  for (const TestField& f : fields) {
    FieldDefinition field;
    std::strncpy(field.name, f.name, sizeof field.name - 1);
    std::snprintf(field.displayName, sizeof field.displayName, "%s shown", f.name);
    field.type = f.type;
    field.maxLen = f.maxLen;
    if (IsTextFieldType(f.type)) {
      const int32_t bytes = (f.type == FieldTypeUTF8 ? 4 * f.maxLen : f.maxLen) + 1;
      // bytes % 2 adds one only when the count is odd, so every text field keeps an even size and
      // the next offset stays even.
      field.size = bytes + (bytes % 2);
    } else {
      field.size = f.type == FieldTypeFloatingPoint ? 8 : 4;
    }
    field.offset = offset;
    offset += field.size;
    definition.fields.push_back(field);
  }
  definition.numFields = static_cast<int32_t>(fields.size());
  // The row size is the end of the last field plus four bytes. For example, fields of 4, 22 and
  // 122 bytes end at 148, so the row size is 152.
  definition.rowSize = offset + 4;
  return definition;
}

// Builds a list that replaces the installed one, with one DocumentExtension per document and one
// extension field per definition field. This keeps extensions[i] matched to documents[i]. The
// vector is taken by value because its definitions are moved into the list.
inline void InstallDocuments(std::vector<DocumentDefinition> documents) {
  DocumentList list;
  list.present = true;
  for (DocumentDefinition& d : documents) {
    DocumentExtension extension;
    extension.fields.resize(d.fields.size());
    list.extensions.push_back(extension);
    list.documents.push_back(std::move(d));
  }
  InstallDocumentList(std::move(list));
}

// A test suite run once for each driver. SetUp makes a private database, skips the test when that
// driver's database is unavailable, points the archive home at it, opens the main connection and
// registers the row-store hooks. TearDown frees the handles and resets the update-fill flag, the
// schema-match hook, the document list and the log state, so that no test sees another test's
// setup.
class RowStoreTest : public ::testing::TestWithParam<TestDriver> {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TestDatabase>(GetParam());
    // When the database is missing, this macro skips the test and returns, so the handles are
    // never opened for it.
    SKIP_WITHOUT_DATABASE(*db_);
    SetArchiveHomeDir(db_->Home());
    ASSERT_EQ(OracleInitHandles("postgres", "unused", db_->Database().c_str()), 0) << GetLastMessage();
    RegisterRowStoreHooks();
  }
  void TearDown() override {
    OracleFreeHandles();
    SetFillArchiveUpdate(0);
    SetSchemaMatchHook(nullptr);
    ResetDocumentList();
    ResetLogState();
  }

  // A second, independent connection to the same database.
  RowdbConnectionPtr Other() const { return db_->Connect(); }

  // One number from a single-row query on the main connection; -1 when it fails.
  static long long Scalar(const std::string& sql, int connection = kRowStoreMainConnection) {
    // The value is read as a 64-bit integer. A NULL result sets the indicator and gives -1, the
    // same value as a failed statement.
    int64_t value = 0;
    int16_t indicator = 0;
    if (PrepareOn(sql, connection) != ROWDB_SUCCESS ||
        DefineOn(1, &value, 8, SQLT_INT, &indicator, nullptr, connection) != ROWDB_SUCCESS ||
        ExecuteOn(1, ROWDB_DEFAULT, connection) != ROWDB_SUCCESS || indicator != 0)
      return -1;
    return value;
  }

  static const RowdbDialect& Dialect() { return RowStoreDialect(kRowStoreMainConnection); }

  // The dialect's count query for the table name; the tests read 1 as "exists" and 0 as "absent".
  static long long TableCount(const char* table) { return Scalar(Dialect().TableCountQuery(table)); }

  static std::vector<RowdbColumnInfo> Columns(const char* table) {
    std::vector<RowdbColumnInfo> columns;
    RowdbDescribeTable(GetRowStoreConnection(kRowStoreMainConnection).handle.get(), table, &columns);
    return columns;
  }

  // A linear search that compares names with the driver's own rule, so case is handled as each
  // database handles it; it returns nullptr when no column matches.
  static const RowdbColumnInfo* Column(const std::vector<RowdbColumnInfo>& columns, const char* name) {
    for (const RowdbColumnInfo& column : columns)
      if (RowdbSameName(GetRowStoreConnection(kRowStoreMainConnection).handle.get(), column.name, name)) return &column;
    return nullptr;
  }

  // Returns -1 when the statement does not prepare; otherwise it returns the execute result, which
  // by default commits on success.
  static int Run(const std::string& sql, uint32_t mode = ROWDB_COMMIT_ON_SUCCESS) {
    if (PrepareOn(sql, kRowStoreMainConnection) != ROWDB_SUCCESS) return -1;
    return ExecuteOn(1, mode, kRowStoreMainConnection);
  }

  std::unique_ptr<TestDatabase> db_;
};

// Instantiates a suite for SQLite and for PostgreSQL and names each instance after its driver, so
// every TEST_P runs on both drivers.
#define ORACLE_BOTH_DRIVERS(suite)                                                                        \
  INSTANTIATE_TEST_SUITE_P(BothDrivers, suite, ::testing::Values(TestDriver::SQLite, TestDriver::PostgreSQL), \
                           [](const auto& info) { return TestDriverName(info.param); })

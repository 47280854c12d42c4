// An archive with audit records on a private database of either driver: documents
// installed beside the built-in _AUDIT and _FAILED_ENTRIES, the audit records'
// hooks registered, and helpers that read the _AUDIT rows back and parse their details.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "blobs/blobstore.h"
#include "deposit/auditclient.h"
#include "deposit/auditrecords.h"
#include "docstore/archive_lock.h"
#include "docstore/builtin_tables.h"
#include "docstore/field_values.h"
#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "foundation/xml.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "tests/blobs/blob_fixture.h"

// One _AUDIT row as read back.
struct AuditRow {
  // AuditRows fills the text members from ARCH_USER, TableName and Notes. Each is cut at its first
  // zero byte or at the field's size.
  std::string user;
  uint32_t dateTime = 0;
  uint32_t blob = 0;
  int32_t action = -1;
  std::string tableName;
  std::string notes;
  // Handle of the details BLOB that Details and ParsedDetails read. The tests take 0 to mean no
  // details were kept.
  uint32_t extendedInfo = 0;
};

// Returns the first direct child with that name, or nullptr when there is none or node is null.
// This lets Child calls nest, since a null inner result makes the outer call return null too.
inline const XMLNode* Child(const XMLNode* node, const std::string& name) {
  for (const XMLNode* child = node ? node->firstChild.get() : nullptr; child; child = child->nextSibling.get())
    if (child->name == name) return child;
  return nullptr;
}

// Names of the direct children in document order, with duplicates kept and an empty list for a
// null node. The tests compare these lists to check element order as well as presence.
inline std::vector<std::string> ChildNames(const XMLNode* node) {
  std::vector<std::string> names;
  for (const XMLNode* child = node ? node->firstChild.get() : nullptr; child; child = child->nextSibling.get())
    names.push_back(child->name);
  return names;
}

// Fixture over BLOBStoreTest that ORACLE_BOTH_DRIVERS runs once for each row-store driver. db_ and
// the BLOB reader Get come from the base.
class AuditRecordsTest : public BLOBStoreTest {
 protected:
  void SetUp() override {
    BLOBStoreTest::SetUp();
    // If the driver is skipped or the base setup failed, nothing is configured and the audit
    // settings stay as they were.
    if (IsSkipped() || HasFatalFailure()) return;
    // Puts the local audit database under the test database's home, which is where DatabasePath
    // looks for it.
    GetServerSettings().auditDataDir = db_->Home();
    // A short lock wait and a short pause between attempts make a locked audit database fail
    // quickly. TearDown puts back 10000 and 1000.
    SetAuditClientTimings(50, 50);
    RegisterAuditRecords();
  }
  // Undoes SetUp before the base tears the database down: it closes the audit server, drops the
  // row hooks, restores the timings and clears the archive lock flag.
  void TearDown() override {
    ResetAuditServer();
    SetAuditRowHooks({});
    SetAuditClientTimings(10000, 1000);
    SetArchiveLockFlag(0);
    BLOBStoreTest::TearDown();
  }

  // The documents, then the built-in _AUDIT and _FAILED_ENTRIES made as the server makes
  // them.
  void Start(std::vector<DocumentDefinition> documents) {
    InstallDocuments(std::move(documents));
    // The schema is ensured for the documents, the two built-in tables are created under the
    // archive lock, and then the schema is ensured again to take the built-in tables in.
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
    // Held until Start returns, so both create calls run under the archive lock.
    ArchiveLockScope lock;
    ASSERT_EQ(CreateFailedEntriesTable(0, 1), 0) << GetLastMessage();
    ASSERT_EQ(CreateAuditTable(0, 1), 0) << GetLastMessage();
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(), 0) << GetLastMessage();
  }

  // Makes a blank row buffer for the document and sets each named field from text. A field that
  // fails to set is reported by name, but the row is still returned.
  static std::vector<uint8_t> Row(const char* document, std::initializer_list<std::pair<const char*, std::string>> values) {
    std::vector<uint8_t> row = CreateRowBuffer(document);
    for (const auto& [field, value] : values)
      EXPECT_EQ(SetFieldFromString(FindDocument(document), field, row.data(), value.c_str()), 0) << field;
    return row;
  }

  // Reads a text field straight from a row image. strnlen stops at the first zero byte or at the
  // field's size, so a field filled to its size with no terminator is still read in bounds. For
  // example, a 10-byte DocGUID field holding ten characters gives a 10-character string.
  static std::string Text(const char* document, const std::vector<uint8_t>& row, const char* field) {
    const DocumentDefinition* d = FindDocument(document);
    const FieldDefinition* f = GetFieldDefinition(d, field);
    const char* text = reinterpret_cast<const char*>(row.data() + f->offset);
    return std::string(text, strnlen(text, static_cast<size_t>(f->size)));
  }

  // Every _AUDIT row, oldest first.
  std::vector<AuditRow> AuditRows() {
    const DocumentDefinition* audit = FindDocument(kAuditDocument);
    std::vector<uint32_t> ids;
    uint32_t id = 0;
    // Gathers the row ids first with one query ordered by CVN_ROWID, then reads each row by its
    // id.
    EXPECT_EQ(PrepareOn(std::string("SELECT CVN_ROWID FROM ") + OracleTableName(audit) + " ORDER BY CVN_ROWID",
                        kRowStoreMainConnection),
              ROWDB_SUCCESS);
    // Binds column 1 to id as a 4-byte unsigned value. Each fetch overwrites id, so it is copied
    // into ids on every pass.
    DefineOn(1, &id, 4, SQLT_UIN, nullptr, nullptr, kRowStoreMainConnection);
    // If the query fails, no ids are gathered and an empty list is returned along with the failed
    // expectation.
    if (ExecuteOn(0, ROWDB_DEFAULT, kRowStoreMainConnection) == ROWDB_SUCCESS)
      while (FetchOn(kRowStoreMainConnection) == ROWDB_SUCCESS) ids.push_back(id);
    std::vector<AuditRow> rows;
    for (uint32_t rowId : ids) {
      std::vector<uint8_t> image(static_cast<size_t>(audit->rowSize));
      // The image is sized to the document's rowSize. RowStoreReadRow returns 1 when the row is
      // found.
      EXPECT_EQ(RowStoreReadRow(audit, rowId, image.data()), 1);
      AuditRow row;
      row.user = Text(kAuditDocument, image, "ARCH_USER");
      // Numeric fields are read by their position (1, 2, 3 and 6); the text fields are read by
      // name.
      row.dateTime = static_cast<uint32_t>(GetFieldAsInt(audit, 1, image.data()));
      row.blob = static_cast<uint32_t>(GetFieldAsInt(audit, 2, image.data()));
      row.action = GetFieldAsInt(audit, 3, image.data());
      row.tableName = Text(kAuditDocument, image, "TableName");
      row.notes = Text(kAuditDocument, image, "Notes");
      row.extendedInfo = static_cast<uint32_t>(GetFieldAsInt(audit, 6, image.data()));
      rows.push_back(row);
    }
    return rows;
  }

  // The details BLOB's text; its BLOB type must be the audit information type.
  std::string Details(uint32_t handle) {
    // Get fills entry with the BLOB's directory entry so that its type can be checked. A missing
    // BLOB gives an empty string after the failed expectation.
    BLOBEntry entry{};
    const std::optional<std::vector<uint8_t>> bytes = Get(handle, &entry);
    EXPECT_TRUE(bytes) << "details BLOB " << handle;
    EXPECT_EQ(entry.blobType, static_cast<uint32_t>(BLOBTypeAuditInformation));
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }

  // The details BLOB parsed; its root must be AUDIT.
  std::unique_ptr<XMLNode> ParsedDetails(uint32_t handle) {
    const std::string text = Details(handle);
    int status = -1;
    // The parser sets status. On a parse error the whole text is printed. root may still be null,
    // so the name check is guarded.
    std::unique_ptr<XMLNode> root = ParseXMLString(text.c_str(), status);
    EXPECT_EQ(status, XML_OK) << text;
    if (root) {
      EXPECT_EQ(root->name, "AUDIT");
    }
    return root;
  }

  // The path the audit client builds under auditDataDir, which SetUp points at db_->Home().
  std::string DatabasePath() const { return db_->Home() + "Q9/Wendrel.SQLite"; }
};

// Takes the definition by value and replaces its flags rather than adding to them, so any flags it
// already had are dropped.
inline DocumentDefinition WithFlags(DocumentDefinition d, uint32_t flags) {
  d.flags = flags;
  return d;
}


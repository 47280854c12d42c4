// Rows are found by their identifiers through indexes, never by reading a whole table:
// every document table is found by CVN_ROWID (in the archive's database its own row key on
// SQLite and a unique index on PostgreSQL; a plain index in a hive target that several
// archives may share), the built-in documents by the field their rows are looked up by,
// and the program's own tables by their keys; a home made before the indexes gets them at
// its next start, once, logged, and nothing else of its tables changes. On SQLite every
// statement that the look-ups run is traced and its query plan read, on tables of both
// layouts: none may scan a table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "docstore/builtin_tables.h"
#include "docstore/field_values.h"
#include "docstore/rows.h"
#include "docstore/search_criteria.h"
#include "docstore/search_results.h"
#include "foundation/byteorder.h"
#include "foundation/eventlog.h"
#include "foundation/log.h"
#include "rowstore/blobnames.h"
#include "rowstore/blobtable.h"
#include "rowstore/filterlist.h"
#include "rowstore/hivetransfer.h"
#include "rowstore/moved_data_files.h"
#include "rowstore/rows.h"
#include "rowstore/schema.h"
#include "rowstore/search_sql.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

std::vector<DocumentDefinition> LookupDocuments() {
  return {MakeDocument("Invoices", {{"Number", FieldTypeInt32}, {"Customer", FieldTypeString, 20},
                                    {"FTS", FieldTypeBLOB}, {"BLOB", FieldTypeBLOB}}),
          MakeDocument("Filtered", {{"Number", FieldTypeInt32}, {"CVN_FILTER_FIELD", FieldTypeString, 20}}),
          MakeDocument(kFailedEntriesDocument, {{"FEUID", FieldTypeDWord}, {"PRE_DEF", FieldTypeInt32},
                                                {"POST_DEF", FieldTypeInt32}, {"ERROR", FieldTypeString, 40}}),
          MakeDocument(kAnnotationsDocument, {{"BLOB", FieldTypeBLOB}, {"VALUE", FieldTypeString, 40}})};
}

class LookupIndexesTest : public RowStoreTest {
 protected:
  void SetUp() override {
    RowStoreTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(OpenEventLog(db_->Home() + "events.log", 500), 0);
  }
  void TearDown() override {
    ResetEventLogState();
    RowStoreTest::TearDown();
  }

  static void Start(std::vector<DocumentDefinition> documents) {
    InstallDocuments(std::move(documents));
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists), 0) << GetLastMessage();
  }
  static bool HasIndex(const std::string& name, int connection = kRowStoreMainConnection) {
    return Scalar(RowStoreDialect(connection).IndexCountQuery(name), connection) == 1;
  }
  static bool IsKeyedByRowId(const std::string& table, int connection = kRowStoreMainConnection) {
    return Scalar(RowStoreDialect(connection).RowKeyCountQuery(table, "CVN_ROWID"), connection) == 1;
  }
  // Event log lines holding the text.
  static int Logged(const std::string& text) {
    const std::string log = ReadEventLogTail(500).value_or("");
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
  }
  // Whether the table takes a second row with the same CVN_ROWID.
  static bool TakesSameRowIdTwice(const std::string& table, int connection = kRowStoreMainConnection) {
    const std::string insert = "INSERT INTO " + table + "(CVN_ROWID) VALUES(2000000000)";
    for (int i = 0; i < 2; ++i) {
      if (PrepareOn(insert, connection) != ROWDB_SUCCESS) return false;
      if (ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, connection) != ROWDB_SUCCESS) return false;
    }
    return true;
  }
};

TEST_P(LookupIndexesTest, EveryTableIsIndexedByWhatItsRowsAreFoundBy) {
  Start(LookupDocuments());
  ASSERT_EQ(EnsureBLOBContainerTableExists(), 1) << GetLastMessage();
  const std::vector<std::string> indexes = {
      "IX_QQQ__FAILED_ENTRIES_FEUID",        "IX_QQQ__ANNOTATIONS_BLOB",
      "IX_QQQ__FILTER_MAP_UNAME",            "IX_QQQ__RETENTION_DEFAULT_RULE_RDR_TABLE_NAME",
      "IX_QQQ__MOVED_DATA_FILES_DOCNAME",    "IX_QQQ__BC_PB"};
  for (const std::string& index : indexes) EXPECT_TRUE(HasIndex(index)) << index;
  // A new document table is found by CVN_ROWID: on SQLite it is the table's own row key
  // (an index of it would only be a second copy), on PostgreSQL a unique index answers.
  const bool keyed = GetParam() == TestDriver::SQLite;
  for (const char* table : {"QQQ_Invoices", "QQQ_Filtered", "QQQ__FAILED_ENTRIES", "QQQ__ANNOTATIONS"}) {
    EXPECT_EQ(IsKeyedByRowId(table), keyed) << table;
    EXPECT_EQ(HasIndex(RowStoreIndexName(table, "CVN_ROWID")), !keyed) << table;
  }
  // A document's own field named BLOB finds no rows by itself.
  EXPECT_FALSE(HasIndex("IX_QQQ_Invoices_BLOB"));
  // The archive's one sequence gives each row identifier once.
  EXPECT_FALSE(TakesSameRowIdTwice("QQQ_Invoices"));
  // A fresh home says nothing of indexes.
  EXPECT_EQ(Logged("Indexing"), 0);
}

TEST_P(LookupIndexesTest, FieldsMarkedIndexedAreIndexedAndCanStillBeRemoved) {
  DocumentDefinition parts = MakeDocument("Parts", {{"Code", FieldTypeString, 20}, {"Count", FieldTypeInt32},
                                                    {"Weight", FieldTypeFloatingPoint}, {"Note", FieldTypeString, 20}});
  for (FieldDefinition& field : parts.fields) field.indexed = 1;
  Start({parts});
  EXPECT_TRUE(HasIndex("IX_QQQ_Parts_Code"));
  EXPECT_TRUE(HasIndex("IX_QQQ_Parts_Count"));
  EXPECT_FALSE(HasIndex("IX_QQQ_Parts_Weight")) << "no index answers a comparison within a tolerance";
  // Conditions on them find what they found without the index.
  const DocumentDefinition& d = *FindDocument("Parts");
  for (const char* code : {"bolt", "NUT", "bolt", ""}) {
    std::vector<uint8_t> row(d.rowSize, 0);
    std::strncpy(reinterpret_cast<char*>(row.data() + d.fields[0].offset), code, 20);
    PutU32LE(row.data() + d.fields[1].offset, static_cast<uint32_t>(std::strlen(code)));
    uint32_t rowId = 0;
    ASSERT_EQ(AddRowToOracle(&d, row.data(), &rowId), 0) << GetLastMessage();
  }
  auto count = [&](int field, int32_t op, const char* text, uint32_t number) {
    SearchCondition condition{field, op, std::vector<uint8_t>(static_cast<size_t>(d.fields[field].size), 0)};
    if (IsTextFieldType(d.fields[field].type)) std::strncpy(reinterpret_cast<char*>(condition.value.data()), text, 20);
    else PutU32LE(condition.value.data(), number);
    SearchResultsPtr set = CreateSQLSearch(d, {condition}, 0);
    return set ? set->rowCount : -1;
  };
  EXPECT_EQ(count(0, SearchEqual, "BOLT", 0), 2) << "without regard to case";
  EXPECT_EQ(count(0, SearchEqual, "", 0), 1) << "an empty text";
  EXPECT_EQ(count(0, SearchGreater, "m", 0), 1);
  EXPECT_EQ(count(0, SearchBegins, "bo", 0), 2);
  EXPECT_EQ(count(1, SearchGreaterEqual, "", 3), 3);
  // A field marked indexed can still leave the definition, and its column go.
  DocumentList list = GetDocumentList();
  list.documents[0].fields.erase(list.documents[0].fields.begin());
  InstallDocumentList(std::move(list));
  ASSERT_EQ(EnsureOracleTablesMatchArchive(kRowStoreMainConnection), 0) << GetLastMessage();
  EXPECT_FALSE(HasIndex("IX_QQQ_Parts_Code"));
  EXPECT_EQ(Columns("QQQ_Parts").size(), 4u);
}

TEST_P(LookupIndexesTest, AHomeMadeBeforeTheIndexesGetsThemAtItsNextStartOnce) {
  // The table as an older server made it, with rows, one of them from before CVN_ROWID.
  const DocumentDefinition old = MakeDocument("Old", {{"Number", FieldTypeInt32}, {"Name", FieldTypeString, 20}});
  ASSERT_EQ(Run("CREATE TABLE QQQ_Old (Number " + Dialect().NumberType() + ", Name " + Dialect().VarcharType(20) + ")"),
            ROWDB_SUCCESS)
      << GetLastMessage();
  ASSERT_EQ(Run("INSERT INTO QQQ_Old(Number, Name) VALUES(1, 'one')"), ROWDB_SUCCESS) << GetLastMessage();
  Start({old});
  const std::vector<RowdbColumnInfo> columns = Columns("QQQ_Old");
  const long long rowId = Scalar("SELECT CVN_ROWID FROM QQQ_Old WHERE Number = 1");
  EXPECT_GT(rowId, 0);
  EXPECT_TRUE(HasIndex("IX_QQQ_Old_CVN_ROWID"));
  EXPECT_EQ(Logged("Indexing QQQ_Old by CVN_ROWID"), 1);

  // An index dropped by hand (as before this server) comes back at the next start; the
  // table keeps its columns and its rows their identifiers.
  ASSERT_EQ(Run("DROP INDEX IX_QQQ_Old_CVN_ROWID"), ROWDB_SUCCESS) << GetLastMessage();
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists), 0) << GetLastMessage();
  EXPECT_TRUE(HasIndex("IX_QQQ_Old_CVN_ROWID"));
  EXPECT_EQ(Logged("Indexing QQQ_Old by CVN_ROWID"), 2);
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists), 0) << GetLastMessage();
  EXPECT_EQ(Logged("Indexing QQQ_Old by CVN_ROWID"), 2);
  const std::vector<RowdbColumnInfo> after = Columns("QQQ_Old");
  ASSERT_EQ(after.size(), columns.size());
  for (size_t c = 0; c < columns.size(); ++c) EXPECT_EQ(after[c].name, columns[c].name);
  EXPECT_EQ(Scalar("SELECT CVN_ROWID FROM QQQ_Old WHERE Number = 1"), rowId);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_Old"), 1);
  EXPECT_FALSE(IsKeyedByRowId("QQQ_Old"));
}

TEST_P(LookupIndexesTest, ANewTableKeepsItsRowsFoundByIdentifierAsItsFieldsChange) {
  Start({MakeDocument("Keyed", {{"Number", FieldTypeInt32}, {"Note", FieldTypeString, 20}})});
  const bool keyed = GetParam() == TestDriver::SQLite;
  EXPECT_EQ(IsKeyedByRowId("QQQ_Keyed"), keyed);
  // Rows come one by one, one with its event row, and several in one statement.
  std::vector<uint32_t> rowIds;
  auto add = [&](uint32_t number) {
    const DocumentDefinition& d = *FindDocument("Keyed");
    std::vector<uint8_t> row(d.rowSize, 0);
    PutU32LE(row.data() + d.fields[0].offset, number);
    uint32_t rowId = 0;
    EXPECT_EQ(AddRowToOracle(&d, row.data(), &rowId), 0) << GetLastMessage();
    rowIds.push_back(rowId);
  };
  add(1);
  SetFillArchiveUpdate(1);
  ASSERT_EQ(EnsureArchiveUpdateTableExistsOracle(), 0) << GetLastMessage();
  add(2);
  EXPECT_EQ(Scalar("SELECT MAX(Cvn_RowID) FROM Q9_ArchiveUpdate"), rowIds.back()) << "the event names the new row";
  SetFillArchiveUpdate(0);
  {
    const DocumentDefinition& d = *FindDocument("Keyed");
    std::vector<uint8_t> rows(2 * static_cast<size_t>(d.rowSize), 0);
    PutU32LE(rows.data() + d.fields[0].offset, 3);
    PutU32LE(rows.data() + d.rowSize + d.fields[0].offset, 4);
    ASSERT_EQ(AddRowsToRowStore(&d, rows.data(), 2), 0) << GetLastMessage();
    rowIds.push_back(static_cast<uint32_t>(Scalar("SELECT CVN_ROWID FROM QQQ_Keyed WHERE Number = 3")));
    rowIds.push_back(static_cast<uint32_t>(Scalar("SELECT CVN_ROWID FROM QQQ_Keyed WHERE Number = 4")));
  }
  // A field comes and another goes: the table keeps its rows, their identifiers and how
  // they are found, also after the next start.
  DocumentList list = GetDocumentList();
  list.documents[0] = MakeDocument("Keyed", {{"Number", FieldTypeInt32}, {"Extra", FieldTypeString, 10}});
  InstallDocumentList(std::move(list));
  ASSERT_EQ(EnsureOracleTablesMatchArchive(kRowStoreMainConnection), 0) << GetLastMessage();
  ASSERT_EQ(EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists), 0) << GetLastMessage();
  EXPECT_EQ(IsKeyedByRowId("QQQ_Keyed"), keyed);
  EXPECT_EQ(HasIndex("IX_QQQ_Keyed_CVN_ROWID"), !keyed);
  EXPECT_EQ(Logged("Indexing"), 0);
  std::vector<std::string> names;
  for (const RowdbColumnInfo& column : Columns("QQQ_Keyed")) names.push_back(column.name);
  for (std::string& name : names)
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(names, (std::vector<std::string>{"NUMBER", "CVN_ROWID", "EXTRA"}));
  const DocumentDefinition& d = *FindDocument("Keyed");
  for (size_t r = 0; r < rowIds.size(); ++r) {
    std::vector<uint8_t> row(d.rowSize, 0);
    ASSERT_EQ(RowStoreReadRow(&d, rowIds[r], row.data()), 1) << rowIds[r];
    EXPECT_EQ(GetU32LE(row.data() + d.fields[0].offset), r + 1);
    EXPECT_EQ(GetRowId(d, row.data()), rowIds[r]);
  }
  EXPECT_EQ(DeleteRowStoreRowById(&d, rowIds[0]), 0) << GetLastMessage();
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_Keyed"), 3);
  // The archive's one sequence still gives each row identifier once.
  EXPECT_FALSE(TakesSameRowIdTwice("QQQ_Keyed"));
}

TEST_P(LookupIndexesTest, RowsThatAlreadyShareAnIdentifierGetAPlainIndex) {
  const DocumentDefinition shared = MakeDocument("Shared", {{"Number", FieldTypeInt32}});
  ASSERT_EQ(Run("CREATE TABLE QQQ_Shared (Number " + Dialect().NumberType() + ", CVN_ROWID integer)"), ROWDB_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO QQQ_Shared(Number, CVN_ROWID) VALUES(1, 7)"), ROWDB_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO QQQ_Shared(Number, CVN_ROWID) VALUES(2, 7)"), ROWDB_SUCCESS);
  Start({shared});
  EXPECT_TRUE(HasIndex("IX_QQQ_Shared_CVN_ROWID"));
  EXPECT_EQ(Logged("Rows of QQQ_Shared share a row identifier, so its index by CVN_ROWID is not unique"), 1);
  EXPECT_EQ(Scalar("SELECT COUNT(*) FROM QQQ_Shared WHERE CVN_ROWID = 7"), 2);
}

TEST_P(LookupIndexesTest, AHiveTargetIsIndexedWithoutUniqueness) {
  std::vector<DocumentDefinition> documents = LookupDocuments();
  Start(documents);
  TestDatabase target(GetParam());
  SKIP_WITHOUT_DATABASE(target);
  // One table there already, made by a server before the indexes.
  {
    RowdbConnectionPtr other = target.Connect();
    ASSERT_EQ(RowdbPrepare(other.get(), "CREATE TABLE QQQ_Filtered (Number " + Dialect().NumberType() +
                                            ", CVN_FILTER_FIELD " + Dialect().VarcharType(20) + ", CVN_ROWID integer)"),
              ROWDB_SUCCESS);
    ASSERT_EQ(RowdbExecute(other.get(), 1, ROWDB_COMMIT_ON_SUCCESS), ROWDB_SUCCESS) << RowdbLastError(other.get());
  }
  std::string message;
  ASSERT_EQ(HiveConnectOracle(target.AbsoluteDatabase().c_str(), "postgres", "unused", message), 0) << message;
  for (const char* table : {"QQQ_Invoices", "QQQ_Filtered", "QQQ__FAILED_ENTRIES", "QQQ__ANNOTATIONS"}) {
    EXPECT_TRUE(HasIndex(RowStoreIndexName(table, "CVN_ROWID"), kRowStoreHiveConnection)) << table;
    // Rows of two archives may share an identifier there.
    EXPECT_TRUE(TakesSameRowIdTwice(table, kRowStoreHiveConnection)) << table;
  }
  OracleFreeHiveHandles();
}

// Whether a row names a BLOB is asked of every BLOB field of every document, each through
// its index, made at the first look-up.
TEST_P(LookupIndexesTest, ABLOBIsNamedByARowInAnyBLOBFieldOfAnyDocument) {
  Start(LookupDocuments());
  ASSERT_EQ(Run("INSERT INTO QQQ_Invoices(Number, FTS, BLOB, CVN_ROWID) VALUES(1, 11, 12, 1)"), ROWDB_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO QQQ_Invoices(Number, CVN_ROWID) VALUES(2, 2)"), ROWDB_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO QQQ__ANNOTATIONS(BLOB, CVN_ROWID) VALUES(13, 3)"), ROWDB_SUCCESS);
  const struct {
    uint32_t handle;
    int named;
  } cases[] = {{11, 1}, {12, 1}, {13, 1}, {14, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& c : cases) EXPECT_EQ(IsBLOBNamedByAnyRow(c.handle, "test"), c.named) << c.handle;
  EXPECT_TRUE(HasIndex("IX_QQQ_Invoices_BLOB"));
  EXPECT_TRUE(HasIndex("IX_QQQ_Invoices_FTS"));
  EXPECT_EQ(Logged("test:Indexing QQQ_Invoices by BLOB"), 1);
}

// A document whose table could not be made (its name is an index of another table) has
// no row to name a BLOB: the look-up passes it over rather than fail, so the BLOBs of a
// failed deposit may still go.
TEST_P(LookupIndexesTest, ADocumentWithoutATableNamesNoBLOB) {
  Start(LookupDocuments());
  ASSERT_EQ(Run("CREATE INDEX QQQ_Scans ON QQQ_Invoices(Number)"), ROWDB_SUCCESS);
  std::vector<DocumentDefinition> documents = LookupDocuments();
  documents.insert(documents.begin(), MakeDocument("Scans", {{"Page", FieldTypeInt32}, {"BLOB", FieldTypeBLOB}}));
  Start(std::move(documents));
  ASSERT_EQ(TableCount("QQQ_Scans"), 0);
  ASSERT_EQ(Run("INSERT INTO QQQ_Invoices(Number, BLOB, CVN_ROWID) VALUES(1, 12, 1)"), ROWDB_SUCCESS);
  const struct {
    uint32_t handle;
    int named;
  } cases[] = {{12, 1}, {14, 0}};
  for (const auto& c : cases) EXPECT_EQ(IsBLOBNamedByAnyRow(c.handle, "test"), c.named) << GetLastMessage();
  EXPECT_FALSE(HasIndex("IX_QQQ_Scans_BLOB"));
}

ORACLE_BOTH_DRIVERS(LookupIndexesTest);

// Statements SQLite runs, traced on every connection opened while a test of this suite
// runs, with the connection each ran on.
struct TracedStatement {
  sqlite3* db;
  std::string sql;
};
std::vector<TracedStatement> gTraced;
bool gTracing = false;

int Trace(unsigned, void*, void* statement, void*) {
  if (gTracing) {
    auto* compiled = static_cast<sqlite3_stmt*>(statement);
    gTraced.push_back({sqlite3_db_handle(compiled), sqlite3_sql(compiled)});
  }
  return 0;
}
int TraceConnection(sqlite3* db, const char**, const sqlite3_api_routines*) {
  sqlite3_trace_v2(db, SQLITE_TRACE_STMT, Trace, nullptr);
  return SQLITE_OK;
}
void TraceNewConnections() {
  sqlite3_auto_extension(reinterpret_cast<void (*)()>(TraceConnection));
}
void StopTracingNewConnections() {
  sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(TraceConnection));
}

// The lines of the query plan of a statement that reads or changes rows which read a whole
// table: "SCAN <table>", a covering index read end to end included, but not a scan of a
// table the look-up asked for whole (named in answers: the hive's candidate tables, which
// hold only what the hive moves) and not the rows of a VALUES list, of a list of
// identifiers bound as one value, or of a SELECT without a table.
std::vector<std::string> TableScans(sqlite3* db, const std::string& sql, const std::set<std::string>& answers) {
  std::vector<std::string> scans;
  // Only statements that read or change rows have a plan (definitions and transaction
  // commands have none).
  std::string word = sql.substr(0, sql.find_first_of(" ("));
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (word != "SELECT" && word != "INSERT" && word != "UPDATE" && word != "DELETE" && word != "WITH") return scans;
  sqlite3_stmt* plan = nullptr;
  const std::string explain = "EXPLAIN QUERY PLAN " + sql;
  if (sqlite3_prepare_v2(db, explain.c_str(), -1, &plan, nullptr) != SQLITE_OK) {
    scans.push_back(std::string("no plan: ") + sqlite3_errmsg(db));
    return scans;
  }
  while (sqlite3_step(plan) == SQLITE_ROW) {
    const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
    if (detail.rfind("SCAN ", 0) != 0 || detail.find("CONSTANT ROW") != std::string::npos ||
        detail.rfind("SCAN rowdb_integers VIRTUAL TABLE", 0) == 0 || detail.rfind("SCAN rowdb_list VIRTUAL TABLE", 0) == 0)
      continue;
    const std::string table = detail.substr(5, detail.find(' ', 5) - 5);
    // The schema's own table is read by the look-ups of whether a table or index exists.
    if (table != "sqlite_master" && !answers.contains(table)) scans.push_back(detail);
  }
  sqlite3_finalize(plan);
  return scans;
}

// The look-ups on the tables of a new home (keyed by CVN_ROWID), or of a home whose tables
// an older server made (CVN_ROWID a plain column, indexed at the start).
class LookupPlansTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    TraceNewConnections();
    db_ = std::make_unique<TestDatabase>(TestDriver::SQLite);
    target_ = std::make_unique<TestDatabase>(TestDriver::SQLite);
    SetArchiveHomeDir(db_->Home());
    ASSERT_EQ(OracleInitHandles("corvane", "unused", db_->Database().c_str()), 0) << GetLastMessage();
    RegisterRowStoreHooks();
    std::vector<DocumentDefinition> documents = LookupDocuments();
    documents[0].fields[0].indexed = 1;  // Invoices' Number
    documents[0].fields[1].indexed = 1;  // and Customer
    if (GetParam()) {
      for (const DocumentDefinition& document : documents) {
        std::string ddl = std::string("CREATE TABLE QQQ_") + document.name + " (";
        for (const FieldDefinition& field : document.fields)
          ddl += std::string(field.name) + " " + OracleColumnType(field, kRowStoreMainConnection) + ", ";
        ASSERT_EQ(ExecuteOracleCMD((ddl + "CVN_ROWID integer)").c_str(), kRowStoreMainConnection), 0)
            << GetLastMessage();
      }
    }
    InstallDocuments(std::move(documents));
    ASSERT_EQ(EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists), 0) << GetLastMessage();
    const std::string key = RowStoreDialect(kRowStoreMainConnection).RowKeyCountQuery("QQQ_Invoices", "CVN_ROWID");
    ASSERT_EQ(CountRowStoreStatement(key, kRowStoreMainConnection, "key", "key", "key"), GetParam() ? 0 : 1);
    SetAccessRightsHooks(AccessRightsHooks{.currentUserName = []() -> const char* { return "alder"; }});
  }
  void TearDown() override {
    gTracing = false;
    gTraced.clear();
    OracleFreeHiveHandles();
    OracleFreeHandles();
    SetAccessRightsHooks({});
    SetFillArchiveUpdate(0);
    SetSchemaMatchHook(nullptr);
    ResetDocumentList();
    ResetLogState();
    StopTracingNewConnections();
  }

  static const DocumentDefinition& Doc(const char* name) { return *FindDocument(name); }
  static uint32_t Add(const char* document, std::initializer_list<std::pair<const char*, const char*>> values) {
    std::vector<uint8_t> row = CreateRowBuffer(document);
    for (const auto& [field, value] : values) EXPECT_EQ(SetFieldFromString(&Doc(document), field, row.data(), value), 0);
    uint32_t rowId = 0;
    EXPECT_EQ(AddRowToOracle(&Doc(document), row.data(), &rowId), 0) << GetLastMessage();
    return rowId;
  }
  static uint32_t PutBLOB() {
    static const uint8_t kBytes[] = {1, 2, 3, 4};
    struct Source {
      size_t at = 0;
      static int64_t Read(void* context, uint8_t* buffer, size_t size) {
        auto* source = static_cast<Source*>(context);
        const size_t n = std::min(size, sizeof kBytes - source->at);
        std::memcpy(buffer, kBytes + source->at, n);
        source->at += n;
        return static_cast<int64_t>(n);
      }
    } source;
    BLOBEntry entry;
    entry.handle = DrawBLOBHandle();
    entry.location = 1;
    entry.blobType = 3;
    EXPECT_EQ(InsertBLOBRow(entry, "", sizeof kBytes, Source::Read, &source), 0) << GetLastMessage();
    return entry.handle;
  }
  static SearchResultsPtr Search(const char* document, const char* field, int32_t op, uint32_t value, int forUpdate) {
    SearchCondition condition{GetFieldIndex(&Doc(document), field), op, std::vector<uint8_t>(4)};
    PutU32LE(condition.value.data(), value);
    return CreateSQLSearch(Doc(document), {condition}, forUpdate);
  }

  std::unique_ptr<TestDatabase> db_;
  std::unique_ptr<TestDatabase> target_;
};

TEST_P(LookupPlansTest, NoLookUpByAnIdentifierReadsAWholeTable) {
  // Enough rows and BLOBs that each look-up has others beside its own.
  std::vector<uint32_t> invoiceIds, blobs;
  uint32_t hidden = 0, message = 0, blob = 0;
  for (int i = 0; i < 20; ++i) {
    const std::string number = std::to_string(i);
    blob = PutBLOB();
    blobs.push_back(blob);
    invoiceIds.push_back(
        Add("Invoices", {{"Number", number.c_str()}, {"Customer", "alder"}, {"BLOB", std::to_string(blob).c_str()}}));
    hidden = Add("Filtered", {{"Number", number.c_str()}, {"CVN_FILTER_FIELD", "A"}});
    Add(kFailedEntriesDocument, {{"FEUID", std::to_string(i + 1).c_str()}, {"ERROR", "failed"}});
    message = Add(kFailedEntriesDocument, {{"FEUID", "0"}, {"ERROR", "a message"}});
    Add(kAnnotationsDocument, {{"BLOB", std::to_string(blob).c_str()}, {"VALUE", "see here"}});
  }
  ASSERT_EQ(EnsureBLOBContainerTableExists(), 1) << GetLastMessage();
  ASSERT_EQ(InsertBLOBContainerRows(blob, {blob - 1, blob - 2}), 1);
  ASSERT_EQ(PrepareOn("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('alder', 'A')", kRowStoreMainConnection),
            ROWDB_SUCCESS);
  ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kRowStoreMainConnection), ROWDB_SUCCESS) << GetLastMessage();

  struct LookUp {
    const char* name;
    std::function<void()> run;
    std::set<std::string> answers;
  };
  const DocumentDefinition& invoices = Doc("Invoices");
  const uint32_t invoice = invoiceIds.back();
  // Each look-up with the tables it reads whole by design.
  auto look = [](const char* name, std::function<void()> run, std::set<std::string> answers = {}) {
    return LookUp{name, std::move(run), std::move(answers)};
  };
  const std::vector<LookUp> lookUps = {
      look("row read", [&] {
         std::vector<uint8_t> row(invoices.rowSize);
         EXPECT_EQ(RowStoreReadRow(&invoices, invoice, row.data()), 1);
       }),
      look("row update", [&] {
         std::vector<uint8_t> row(invoices.rowSize);
         ASSERT_EQ(RowStoreReadRow(&invoices, invoice, row.data()), 1);
         EXPECT_EQ(UpdateOracleRow(&invoices, row.data()), 0) << GetLastMessage();
       }),
      look("row update with its event", [&] {
         SetFillArchiveUpdate(1);
         ASSERT_EQ(EnsureArchiveUpdateTableExistsOracle(), 0);
         std::vector<uint8_t> row(invoices.rowSize);
         ASSERT_EQ(RowStoreReadRow(&invoices, invoice, row.data()), 1);
         EXPECT_EQ(UpdateOracleRow(&invoices, row.data()), 0) << GetLastMessage();
         EXPECT_EQ(UpdateOracleFTS("Invoices", invoice, 5), 0) << GetLastMessage();
         SetFillArchiveUpdate(0);
       }),
      look("rows above an identifier", [&] {
         SearchCondition above{RowIdConditionField(invoices), SearchGreater, std::vector<uint8_t>(4)};
         PutU32LE(above.value.data(), invoiceIds[17]);
         EXPECT_EQ(CreateSQLSearch(invoices, {above}, 0)->rowCount, 2);
       }),
      look("conditions on indexed fields", [&] {
         SearchCondition number{0, SearchEqual, std::vector<uint8_t>(4)};
         PutU32LE(number.value.data(), 7);
         EXPECT_EQ(CreateSQLSearch(invoices, {number}, 0)->rowCount, 1);
         number.op = SearchGreaterEqual;
         PutU32LE(number.value.data(), 18);
         EXPECT_EQ(CreateSQLSearch(invoices, {number}, 0)->rowCount, 2);
         SearchCondition customer{1, SearchEqual, std::vector<uint8_t>(static_cast<size_t>(invoices.fields[1].size))};
         std::memcpy(customer.value.data(), "ALDER", 5);
         EXPECT_EQ(CreateSQLSearch(invoices, {customer}, 0)->rowCount, 20);
       }),
      look("highest row identifier", [&] { EXPECT_EQ(GetHighestRowIdRowStore(&invoices), invoice); }),
      look("full-text column", [&] { EXPECT_EQ(UpdateOracleFTS("Invoices", invoice, 7), 0) << GetLastMessage(); }),
      look("rows by identifiers", [&] {
         const uint32_t ids[] = {invoiceIds[3], invoice};
         EXPECT_EQ(CreateSQLRowIdSearch(invoices, ids, {})->rowCount, 2);
       }),
      look("rows the full-text queue names", [&] {
         const uint32_t ids[] = {invoice, 999999};
         std::vector<uint32_t> existing;
         EXPECT_EQ(ListExistingRowIds("Invoices", ids, existing), 0);
         EXPECT_EQ(existing, std::vector<uint32_t>{invoice});
       }),
      look("filter of one row", [&] { EXPECT_EQ(RowStoreRowHiddenByFilter(Doc("Filtered"), hidden), 0); }),
      look("filter list", [&] { EXPECT_EQ(GetFilterListOracle("ALDER").value_or(""), "A"); }),
      look("failed entry",
           [&] { EXPECT_EQ(Search(kFailedEntriesDocument, "FEUID", SearchEqual, 7, 1)->rowCount, 1); }),
      look("failed entries from one on", [&] {
         EXPECT_EQ(Search(kFailedEntriesDocument, "FEUID", SearchGreaterEqual, 19, 1)->rowCount, 2);
       }),
      look("failed-entry message delete", [&] {
         std::vector<uint8_t> row(Doc(kFailedEntriesDocument).rowSize);
         SetRowId(Doc(kFailedEntriesDocument), row.data(), message);
         EXPECT_EQ(DeleteOracleFEMessage(&Doc(kFailedEntriesDocument), row.data()), 0) << GetLastMessage();
       }),
      look("annotations of a BLOB",
           [&] { EXPECT_EQ(Search(kAnnotationsDocument, "BLOB", SearchEqual, blob, 1)->rowCount, 1); }),
      look("retention rule", [&] {
         char rule[128];
         EXPECT_STREQ(GetRetentionRuleCode("Invoices", rule, sizeof rule), "");
       }),
      look("moved data file", [&] {
         std::string stamp;
         EXPECT_EQ(RecordMovedDataFileRowStore("Invoices", "stamp"), 0);
         EXPECT_EQ(FindMovedDataFileRowStore("INVOICES", &stamp), 1);
         EXPECT_EQ(ForgetMovedDataFileRowStore("invoices"), 0);
       }),
      look("BLOB record and bytes", [&] {
         BLOBEntry entry;
         BLOBBytes bytes;
         EXPECT_EQ(OpenBLOBRow(blob, &entry, &bytes), 0);
         EXPECT_EQ(BLOBRowExists(blob), 1);
         std::vector<BLOBRowInfo> rows;
         EXPECT_EQ(ListBLOBRows(kRowStoreMainConnection, blob - 1, blob, &rows, "test"), 0);
         EXPECT_EQ(rows.size(), 2u);
       }),
      look("rows naming a BLOB", [&] {
         EXPECT_EQ(IsBLOBNamedByAnyRow(blob, "test"), 1) << GetLastMessage();
         EXPECT_EQ(IsBLOBNamedByAnyRow(0x7FFFFFFFu, "test"), 0) << GetLastMessage();
       }),
      look("BLOB delete", [&] { EXPECT_EQ(DeleteBLOBRow(blobs[0]), 0) << GetLastMessage(); }),
      look("containers", [&] {
         EXPECT_EQ(GetMaxExpandedBLOB(), blob);
         std::vector<uint32_t> handles;
         EXPECT_EQ(ListBLOBContainersToExpand(10, blob - 1, &handles), 0);
       }),
      look("row delete", [&] { EXPECT_EQ(DeleteRowStoreRowById(&invoices, invoiceIds[0]), 0) << GetLastMessage(); }),
      look("row delete with its event", [&] {
         SetFillArchiveUpdate(1);
         EXPECT_EQ(DeleteRowStoreRowById(&invoices, invoiceIds[1]), 0) << GetLastMessage();
         SetFillArchiveUpdate(0);
       }),
      look("hive of candidate rows", [&] {
         std::string text;
         SearchCondition condition{0, SearchGreaterEqual, std::vector<uint8_t>(4)};
         PutU32LE(condition.value.data(), 15);
         ASSERT_EQ(CreateHiveSearchOracle("Invoices", EncodeSearchCriteria(invoices, {condition}), text), 5) << text;
         ASSERT_EQ(HiveConnectOracle(target_->AbsoluteDatabase().c_str(), "corvane", "unused", text), 0) << text;
         gTraced.clear();  // the search reads what it selects by design
         ASSERT_EQ(HiveFindRelatedOracle(kAnnotationsDocument, "Invoices", text), 0) << text;
         ASSERT_EQ(ExpandHCBLOBListOracle("Invoices", 1, nullptr, text), 0) << text;
         ASSERT_EQ(HiveFindBLOBClashesRowStore(text), 0) << text;
         for (uint32_t last = 0;;) {
           ASSERT_EQ(HiveBLOBSOracle(500, &last, text), 0) << text;
           if (last == 0) break;
         }
         ASSERT_EQ(HiveTagTableOracle("Invoices", text), 0) << text;
         ASSERT_EQ(HiveTagTableOracle(kAnnotationsDocument, text), 0) << text;
         ASSERT_EQ(DeleteHivedTagsOracle(nullptr, text), 0) << text;
         ASSERT_EQ(DeleteHivedBLOBsOracle(text), 0) << text;
       },
       // The list is the union of the candidates' BLOB fields.
       {"HC_Invoices", "HC__ANNOTATIONS", "HC__BLOBS", "HC__COPIED", "candidates"}),
  };
  for (const LookUp& lookUp : lookUps) {
    SCOPED_TRACE(lookUp.name);
    gTraced.clear();
    gTracing = true;
    lookUp.run();
    gTracing = false;
    EXPECT_FALSE(gTraced.empty());
    std::set<std::string> seen;
    for (const TracedStatement& statement : gTraced) {
      if (!seen.insert(statement.sql).second) continue;
      for (const std::string& scan : TableScans(statement.db, statement.sql, lookUp.answers))
        ADD_FAILURE() << statement.sql << "\n  " << scan;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, LookupPlansTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("TablesOfAnOlderServer") : std::string("NewTables");
                         });

}  // namespace

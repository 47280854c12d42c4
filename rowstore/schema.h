// The archive's own schema in the row store: one table QQQ_<document> per document with
// its row identifier column CVN_ROWID, the description table ARCHIVE_STRUCTURE, the
// event table and its sequence, the filter map, the retention rules, the row identifier
// sequence; the start-time check that creates and upgrades them, and the match that every
// definitions write runs so the tables follow the definitions.
#pragma once

#include <cstdint>
#include <string>

#include "docstore/definition_records.h"

// The sequences of row identifiers and of events.
constexpr const char* kRowIdSequence = "ARCHIVE_ROWID";
constexpr const char* kEventSequence = "Q9_AU_Sequence";

// The largest value the sequences of row identifiers and events give (CVN_ROWID is an
// integer column): a larger row identifier names no row.
inline constexpr int64_t kSequenceMax = 2147483647;

// Column type of a field: text of MaxLen bytes (four times MaxLen for UTF8), a number
// for every other type from 1 to 15, and "error" outside them (its CREATE then fails).
std::string OracleColumnType(const FieldDefinition& field, int connection);

// The name of a table's index by one key: "IX_<table>_<suffix>" (no table name begins so).
std::string RowStoreIndexName(const std::string& table, const char* suffix);
// Makes the index of table by key (a column, or an expression written as the statements
// that look rows up write it) when the database has no index of that name; with announce
// (what the index is by) the making is logged first. 1 made, 0 there already, -1
// reported with the operation's name.
int EnsureRowStoreIndex(int connection, const std::string& index, const std::string& table, const std::string& key,
                      bool unique, const char* operation, const char* announce);
// The indexes of a document's table on a connection, made when missing: its CVN_ROWID,
// unique on the main connection (the archive's one sequence gives each value once; a
// table whose rows already share one gets a plain index, logged) unless CVN_ROWID is the
// table's own row key there, and plain on the hive target, where the rows of several
// archives may meet; and on the main connection its look-up fields (below), each in the
// form conditions compare it. With announce each index made is logged. 0 or -1 reported.
int EnsureDocumentTableIndexes(const DocumentDefinition& definition, int connection, bool announce,
                               const char* operation);
// Whether the document's table is indexed by the field, in the form conditions compare
// it: a field the definition marks indexed (a number or a text: "=" to ">=" on it are
// answered by the index), and the field a built-in document's rows are looked up by (the
// failed entries' FEUID, the annotations' BLOB).
bool IsLookupField(const DocumentDefinition& definition, const FieldDefinition& field);
// The retention rules' document name as look-ups compare it; the table is indexed by it.
inline constexpr const char* kRetentionRuleKey = "UPPER(RDR_TABLE_NAME)";

// CheckDefinitionFitsRowStore for the kind of row store behind the connection: 0, or -1
// with the reason.
int CheckRowStoreHoldsDefinition(const DocumentDefinition& definition, int connection, std::string& reason);

// Table-level statements on a connection; 0 or -1 (reported) unless stated. A document's
// new table has a column per field, then CVN_ROWID: on the main connection of the type
// the dialect gives a row key (its values come from the archive's one sequence), on the
// hive target a plain integer.
int CreateSQLTableFromRFS(const DocumentDefinition* definition, int connection);
int DeleteFieldFromTable(int connection, const char* table, const char* column);
int AddFieldToTable(int connection, const char* table, const FieldDefinition* field);
int DropSQLTable(int connection, const char* table);
// The number of rows, -1 on failure.
long long GetSQLTableRowCount(int connection, const char* table);
// 1 when the count is 0, else 0 (also after a failure).
int IsSQLTableEmpty(int connection, const char* table);
long long GetLinksRowCountOracle();
// Whether the database behind the connection holds a table of that name: 1, 0, or -1
// (logged with the operation's name) when it cannot be asked.
int RowStoreTableExists(const std::string& table, int connection, const char* operation);
// Whether the document has its table on the main connection. A document whose table
// could not be made (the row store cannot hold its definition, or would not make the
// table) has none, and so no rows: every loop that reads each document's table passes
// it over rather than fail. 1, 0, or -1 (logged) when the database cannot be asked.
int DocumentHasRowStoreTable(const DocumentDefinition& definition, const char* operation);
// IsSQLTableEmpty of the document's table on the main connection, 1 when there is no such
// table (a document whose table could not be made has no rows); 0 for NULL.
int IsOracleTableEmpty(const char* documentName);
// Drops the document's table when there is one: 0, -2 on a database failure, -1 for NULL.
int DropOracleTable(const char* documentName);
// Deletes every row of the document's table and commits; 0 or -1.
int EmptyOracleTable(const DocumentDefinition* definition);

// Makes every document table on the connection match its definition: missing tables are
// created, columns no field names (other than CVN_ROWID) dropped, columns for new fields
// added. A column whose field changed type or length is rebuilt while its table is
// empty; a table with rows keeps the column as it is, and that is logged. A document
// whose definition the row store cannot hold gets no table (logged with the reason) and
// is no failure; a table that fails otherwise does not stop the others. A CREATE TABLE
// that fails is told apart by asking the database for the table afterwards: when it
// answers that it holds none (the name is another object's, say), the database would not
// make this document's table, and the document is named as having none; when it cannot
// answer, or holds the table half-made, the row store itself failed. 0; once all were
// tried kDocumentTablesNotMade (definitions_file.h) when the only documents left behind
// are ones without a table, else -1.
int EnsureOracleTablesMatchArchive(int connection);
// UpdateArchiveStructureOracle, then the match on the main connection: the follower of
// every definitions write.
int UpdateOracleTablesFromArchive();

// ARCHIVE_STRUCTURE: whether it exists (its count, -1 on failure), made when missing,
// emptied without commit, and rewritten from the document list in one transaction.
long long DoesArchiveStructureExistOracle();
int EnsureArchiveStructureExistsOracle();
int EmptyArchiveStructureOracle();
int UpdateArchiveStructureOracle();

// The number of columns of that name in the table (name compared without regard to
// case), -1 on failure.
long long DoesTableHaveColumn(const char* table, const char* column, int connection);

// With the events flag set: Q9_ArchiveUpdate and Q9_AU_Sequence when missing; without
// it nothing. 0 or -1.
int EnsureArchiveUpdateTableExistsOracle();
// QQQ__FILTER_MAP when missing: 1, or -1.
int EnsureFilterMapExistsOracle();
int EnsureArchiveRowIDSequenceExists();
// Adds CVN_ROWID to a table that lacks it and gives every row a value from ARCHIVE_ROWID.
int AddCVN_ROWIDToTable(const char* table);
// The sequence, then for every document its table (made when the database has none) with
// its CVN_ROWID column; stops at the first failure, but a document whose table cannot be
// made is logged by name and passed over (it holds no rows until it is removed or given
// a definition the row store can hold).
int EnsureArchiveRowIDsExist();
int EnsureRetentionRuleTableExists();

// The schema check of the archive start, after the main logon with the document list in
// place: the filter map; the structure table and the document tables brought in line
// with the definitions (the definitions writer's match, run through
// MatchRowStoreToDefinitions, so a match left pending is settled; a match that left only
// some documents without a table is logged, and the start goes on: no document whose
// table cannot be made keeps the archive from starting); the event table; the
// BLOB table (the step its owner gives, when given); the row identifiers with every
// document's table; the retention rules; the record of moved table data files. 0 or -1.
int EnsureRowStoreSchemaAtStart(int (*blobTableStep)() = nullptr);

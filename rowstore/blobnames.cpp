/*
 * Answers whether any document row refers to a BLOB handle. For every document that has BLOB-typed
 * fields and a row-store table, each such field is counted for rows equal to the handle. Before
 * each count the field's index is made if missing, through EnsureBLOBFieldIndex and
 * EnsureLookupIndex, and BLOBColumn supplies the expression that both the index and the query
 * compare.
 */
#include "rowstore/blobnames.h"

#include "docstore/document_list.h"
#include "foundation/strings.h"
#include "rowstore/connection.h"
#include "rowstore/schema.h"
#include "rowstore/search_sql.h"

std::vector<const FieldDefinition*> BLOBFields(const DocumentDefinition& definition) {
  std::vector<const FieldDefinition*> fields;
  // Pointers into definition.fields, valid only while the definition is.
  for (const FieldDefinition& field : definition.fields)
    if (field.type == FieldTypeBLOB) fields.push_back(&field);
  return fields;
}

std::string BLOBColumn(const char* field, const std::string& qualifier) {
  // The qualifier is joined to the field name before conversion, e.g. "q." and a field F give the
  // column expression for q.F.
  return NumberConditionColumn((qualifier + field).c_str());
}

int EnsureLookupIndex(const std::string& table, const char* name, const std::string& key, std::string& message,
                      const std::string& operation) {
  // Any non-negative result of EnsureRowStoreIndex counts as success.
  if (EnsureRowStoreIndex(kMain, RowStoreIndexName(table, name), table, key, false, operation.c_str(), name) >= 0) return 0;
  message = operation + ":Unable to index " + table + " by " + name;
  return -1;
}

int EnsureBLOBFieldIndex(const DocumentDefinition& definition, const char* field, std::string& message,
                         const std::string& operation) {
  return EnsureLookupIndex(OracleTableName(&definition), field, BLOBColumn(field), message, operation);
}

int IsBLOBNamedByAnyRow(uint32_t handle, const char* operation) {
  std::string message;
  for (int d = 0; d < GetNumDocuments(); ++d) {
    const DocumentDefinition* definition = GetDocumentByIndex(d);
    if (!IsValidTableName(definition->name) || BLOBFields(*definition).empty()) continue;
    // A document whose table could not be made has no rows to name the BLOB.
    const int hasTable = DocumentHasRowStoreTable(*definition, operation);
    if (hasTable < 0) return -1;
    if (hasTable == 0) continue;
    for (const FieldDefinition* field : BLOBFields(*definition)) {
      if (EnsureBLOBFieldIndex(*definition, field->name, message, operation) != 0) return -1;
      // The handle is bound as :h rather than written into the text.
      const std::string sql = std::string("SELECT COUNT(*) FROM ") + OracleTableName(definition) + " WHERE " +
                              BLOBColumn(field->name) + " = :h";
      int64_t rows = 0;
      int status = PrepareOn(sql, kMain);
      if (status == ROWDB_SUCCESS) status = BindOn(1, &handle, 4, SQLT_UIN, nullptr, kMain);
      if (status == ROWDB_SUCCESS) status = DefineOn(1, &rows, 8, SQLT_INT, nullptr, nullptr, kMain);
      if (status == ROWDB_SUCCESS) status = ExecuteOn(1, ROWDB_DEFAULT, kMain);
      if (status != ROWDB_SUCCESS) {
        ReportOracleError(status, "%s:Unable to look for the rows of %s that name BLOB %08x", operation,
                          definition->name, handle);
        return -1;
      }
      // The first field with a match answers 1; the remaining fields and documents are not asked.
      if (rows > 0) return 1;
    }
  }
  return 0;
}

#include "docstore/table_data_search.h"

#include <vector>

#include "docstore/field_index.h"
#include "docstore/search_match.h"
#include "docstore/table_data_file.h"
#include "foundation/log.h"

int FillSearchRowsFromTableData(SearchResults* set, const SearchCondition* condition, int32_t maxRows) {
  if (set == nullptr) return -1;
  const DocumentDefinition* definition = SearchDocument(set, "FilterSearchRows");
  if (definition == nullptr) return -1;
  const int32_t field = condition != nullptr ? condition->field : -1;
  if (field >= 0 && static_cast<size_t>(field) < definition->fields.size() &&
      definition->fields[static_cast<size_t>(field)].indexed != 0) {
    const int found = SearchFieldIndex(set, *definition, field, condition->op, condition->value, maxRows);
    if (found >= 0) return found;
    if (found != kIndexCannotAnswer) return found;
  }
  TableDataFile file;
  const int opened = OpenTableDataFile(definition, nullptr, TableDataMode::Read, file);
  if (opened == kTableDataFileMissing) return 0;
  if (opened != 0) {
    LogMessage(0, "Unable to open table %s", definition->name);
    return -1;
  }
  std::vector<uint8_t> row(static_cast<size_t>(definition->rowSize));
  while (maxRows <= 0 || set->rowCount < maxRows) {
    const int got = GetBufferedNextRowFromFile(file, row.data());
    if (got == -1) return 0;
    if (got < 0) return -2;
    if (got == 0) continue;
    const int match =
        condition != nullptr ? MatchFieldCondition(*definition, field, row.data(), condition->op, condition->value) : 1;
    if (match < 0) return -1;
    if (match == 1 && AddSearchRow(set, row.data()) != 0) return -1;
  }
  return 0;
}

#include "fulltext/movedrows.h"

#include <memory>
#include <string>
#include <vector>

#include "docstore/document_list.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "fulltext/depositqueue.h"
#include "fulltext/ftswrite.h"
#include "rowstore/rows.h"

namespace {

// The lock of the move under way (one at a time: the server moves its files one after
// another).
std::unique_ptr<FTSPairLock> gMoveLock;

// Queues again the rows the document has under identifiers that are also offsets.
void QueueRowsAgain(const DocumentDefinition& definition, const std::vector<uint32_t>& rowIds) {
  std::vector<uint8_t> row(static_cast<size_t>(definition.rowSize));
  for (uint32_t rowId : rowIds)
    if (OracleReadRow(&definition, rowId, row.data()) != 1 ||
        FullTextIndexChangedRow(&definition, nullptr, row.data(), rowId) < 0)
      LogMessage(0, "CompressTables:Row %u of %s could not be queued to be indexed again", rowId, definition.name);
}

}  // namespace

int BeginFTSDataFileMove(const DocumentDefinition& definition, std::span<const uint32_t> offsets) {
  const std::string base = FullTextIndexBase(definition);
  auto lock = std::make_unique<FTSPairLock>(base);
  if (!lock->Held()) {
    LogMessage(0, "CompressTables:The full-text index of %s is locked; its rows stay in their file", definition.name);
    return -1;
  }
  if (FileExists(base + ".fts") != 0 || FileExists(base + ".chn") != 0) {
    // Rows of the row store whose identifiers are offsets too: whose words a chain holds
    // under such a number cannot be told.
    std::vector<uint32_t> shared;
    if (ListExistingRowIds(definition.name, offsets, shared) < 0) return -1;
    FTSPairImage pair;
    if (!LoadFTSPairSettingDamageAside(base, pair)) return -1;
    RemoveRowsFromFTSIndex(pair, offsets);
    if (SaveFTSPair(pair) != 0) {
      LogMessage(0, "CompressTables:The full-text index of %s could not be written; its rows stay in their file",
                 definition.name);
      return -1;
    }
    QueueRowsAgain(definition, shared);
  }
  gMoveLock = std::move(lock);
  return 0;
}

int QueueMovedFTSRow(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId) {
  if (GetRowFTSHandle(definition, row) == 0 && GetRowBLOBHandle(definition, row) == 0) return 0;
  return FullTextIndex(&definition, row, rowId);
}

void EndFTSDataFileMove(const DocumentDefinition&) { gMoveLock.reset(); }

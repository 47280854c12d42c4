// The row operations' announcements to the tag server: added rows (8000), updated rows
// (8001) and deleted rows (8004), each after the change was committed; a row deleted by
// its position waits for the tag server to take its deletion instead. A connected tag
// server takes over full-text indexing: an added or updated row it did not take (or any,
// without a tag server) is queued for full text by the add or update that announced it
// (docstore/rows.h), so no row is lost to indexing.
#include "deposit/tagserver.h"

#include <vector>

#include "docstore/row_hooks.h"
#include "docstore/rows.h"
#include "foundation/log.h"
#include "foundation/serverstate.h"

namespace {

bool HasFullTextField(const DocumentDefinition& definition)
{
    const FullTextRowHooks& fullText = GetFullTextRowHooks();
    return fullText.tableHasFTSField != nullptr && fullText.tableHasFTSField(definition);
}

// The row image with the row's identifier in its last 4 bytes, as the tag server keeps
// it (a new row's image still holds 0 there).
std::vector<uint8_t> RowWithId(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId)
{
    std::vector<uint8_t> image(row, row + definition.rowSize);
    SetRowId(definition, image.data(), rowId);
    return image;
}

// A row the tag server did not take goes to the full-text queue instead, when its
// document has a full-text field: the add or the update that announced it queues it.
void NotTaken(const char* operation, const DocumentDefinition& definition, uint32_t rowId, int result)
{
    LogMessage(0, "%s:Tag server did not take row %u of %s (%d)%s", operation, rowId, definition.name, result,
               HasFullTextField(definition) ? "; it goes to the full-text queue instead" : "");
}

bool Announceable(const DocumentDefinition& definition, const uint8_t* row)
{
    return TagServerConnected() && row != nullptr && definition.rowSize >= 4;
}

// 0 when the tag server took the row; otherwise the add queues it.
int AnnounceAddedRow(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId)
{
    if (!Announceable(definition, row))
        return 1;
    const std::vector<uint8_t> image = RowWithId(definition, row, rowId);
    const int result =
        RemoteAddRow(&definition, image.data(), HasFullTextField(definition) ? TagServerIndexRow : TagServerKeepRow);
    if (result != 0)
        NotTaken("AddRow", definition, rowId, result);
    return result;
}

int AnnounceUpdatedRow(const DocumentDefinition& definition, const uint8_t* row, uint32_t rowId)
{
    if (!Announceable(definition, row))
        return 1;
    const std::vector<uint8_t> image = RowWithId(definition, row, rowId);
    const int result = RemoteUpdateRow(&definition, image.data());
    if (result != 0)
        NotTaken("UpdateRow", definition, rowId, result);
    return result;
}

int AnnounceDeletedRow(const DocumentDefinition& definition, uint32_t rowId)
{
    if (!TagServerConnected())
        return 1;
    // The row identifier is the row's position in the row store.
    return RemoteDRAP(definition.name, static_cast<int32_t>(rowId), GetCurrentAccessLevel());
}

// A row deleted by its position: the tag server's answer decides whether it goes.
int TakeDeletedRow(const DocumentDefinition& definition, uint32_t rowId, int32_t level)
{
    bool answered = false;
    const int result = RemoteDRAP(definition.name, static_cast<int32_t>(rowId), level, &answered);
    return answered ? result : kDeleteRowTagServerUntold;
}

}  // namespace

void RegisterTagServerRowAnnouncements()
{
    TagServerRowHooks hooks;
    hooks.announceAddedRow = AnnounceAddedRow;
    hooks.announceUpdatedRow = AnnounceUpdatedRow;
    hooks.announceDeletedRow = AnnounceDeletedRow;
    hooks.configured = TagServerConfigured;
    hooks.takeDeletedRow = TakeDeletedRow;
    SetTagServerRowHooks(hooks);
}

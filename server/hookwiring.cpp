/*
 * Fills the hooks through which lower layers call up into the subsystems above them, then checks
 * that each required hook is set. WireArchiveHooks runs one registration per subsystem.
 * UnwiredArchiveHooks reads back each hook table and the three single hooks and tests every entry
 * for null. The static assertions tie each table's size to the number of entries that check tests,
 * so the two cannot drift apart.
 */
#include "server/hookwiring.h"

#include "deposit/auditrecords.h"
#include "deposit/deposit_road.h"
#include "deposit/failed_entries.h"
#include "deposit/tagserver.h"
#include "docstore/definitions_file.h"
#include "docstore/row_hooks.h"
#include "fulltext/depositqueue.h"
#include "pages/pagecache.h"
#include "rowstore/blobtable.h"
#include "rowstore/rows.h"
#include "server/archivestart.h"

void WireArchiveHooks() {
    RegisterRowStoreHooks();
    RegisterAccessRightsHooks();
    RegisterFullTextQueue();
    RegisterTagServerClient();
    RegisterAuditRecords();
    RegisterFailedEntries();
    RegisterPageCachePurge();
}

namespace {

// One group of the check: the name reported when it is incomplete, and whether every hook in that
// group was set.
struct NeededHooks {
    const char* name;
    bool wired;
};

// Each table below is checked entry by entry: a hook added to a table without its check
// here stops the build.
static_assert(sizeof(RowStoreHooks) == 21 * sizeof(void*));
// Sizes are counted in pointers: AccessRightsHooks is six pointers and its six entries are tested
// below. A seventh member would make it seven pointers, and this assertion would fail until its
// test is added.
static_assert(sizeof(AccessRightsHooks) == 6 * sizeof(void*));
static_assert(sizeof(FullTextRowHooks) == 9 * sizeof(void*));
static_assert(sizeof(AuditRowHooks) == 6 * sizeof(void*));
static_assert(sizeof(TagServerRowHooks) == 5 * sizeof(void*));
static_assert(sizeof(FailedEntryRecorder) == 4 * sizeof(void*));

}  // namespace

std::vector<std::string> UnwiredArchiveHooks() {
    const RowStoreHooks& s = GetRowStoreHooks();
    const AccessRightsHooks& a = GetAccessRightsHooks();
    const FullTextRowHooks& f = GetFullTextRowHooks();
    const AuditRowHooks& u = GetAuditRowHooks();
    const TagServerRowHooks& t = GetTagServerRowHooks();
    const FailedEntryRecorder& e = GetFailedEntryRecorder();
    // Each group's flag joins all of its entries with &&, so one null entry reports the whole
    // group, not the entry. The schema match, tag-server notice and BLOB purge hooks each stand
    // alone.
    const NeededHooks needed[] = {
        {"the row store (RowStoreHooks)",
         s.addRow && s.addRows && s.readRow && s.isTableEmpty && s.hasTable && s.checkTableFits && s.dropTable && s.emptyTable &&
             s.linksRowCount && s.deleteRow && s.deleteRowIfTaken && s.createSQLSearch && s.createRowIdSearch &&
             s.freeUpdateArray && s.releaseMemory && s.countRows && s.beginRowBatch && s.endRowBatch &&
             s.findMovedDataFile && s.recordMovedDataFile && s.forgetMovedDataFile},
        {"the row store's schema match", GetSchemaMatchHook() != nullptr},
        {"the access levels (AccessRightsHooks)",
         a.isAdministratorLevel && a.checkAccessRights && a.grantFullAccessRights && a.resetDocumentRights &&
             a.currentAccessLevel && a.currentUserName},
        {"the full-text queue (FullTextRowHooks)",
         f.tableHasFTSField && f.fullTextIndex && f.fullTextIndexChanged && f.beginDataFileMove && f.noteMovedRow &&
             f.keepDataFileMove && f.endDataFileMove && f.settleDataFileMove && f.searchWords},
        {"the audit records (AuditRowHooks)",
         u.fillDocGUID && u.auditAddRow && u.auditServerAddRow && u.auditRowChange && u.sendAuditServerMessage &&
             u.logAuditMessage},
        {"the tag-server client (TagServerRowHooks)",
         t.announceAddedRow && t.announceUpdatedRow && t.announceDeletedRow && t.configured && t.takeDeletedRow},
        {"the tag server's notice of definitions", GetTagServerNoticeHook() != nullptr},
        {"the failed-entry store (FailedEntryRecorder)",
         e.createFailedEntry && e.writeTagFile && e.deleteTagFiles && e.createRow},
        {"the page cache's purge of deleted BLOBs", GetBLOBsDeletedHook() != nullptr},
    };
    // Holds one name per incomplete group, in the table's order. It stays empty when every group
    // is fully set.
    std::vector<std::string> unwired;
    for (const NeededHooks& hooks : needed)
        if (!hooks.wired) unwired.emplace_back(hooks.name);
    return unwired;
}

/*
 * Keeps the process-wide table of 50 access levels in memory and answers rights and flag queries
 * from it, with an empty vector meaning no table is loaded. Changes go through this file:
 * single-slot edits, full replacement under the access-levels checkout, and renumbering of each
 * document's rights slot. Where disk and memory must agree, the new table is built as a copy,
 * written with WriteAccessLevelsToDisk, and only then swapped into memory. Renumbering also
 * rewrites the document list's alDocNo values, and NormaliseAndStoreALDocNos puts both back when
 * either file cannot be written.
 */
#include "users/accesslevels.h"

#include <strings.h>

#include <algorithm>

#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "foundation/log.h"
#include "users/checkouts.h"
#include "users/sessions.h"
#include "users/userfiles.h"
#include "users/usertable.h"

namespace {
std::vector<AccessLevelRecord> levels;  // empty: no table

bool ValidLevel(int32_t level) { return level >= 0 && level < NumAccessLevels; }
bool ValidALDocNo(int32_t alDocNo) { return alDocNo >= 0 && alDocNo < NumALDocNos; }
}  // namespace

int HasAccessLevelTable() { return levels.empty() ? 0 : 1; }

int CreatePermissionsBuffer()
{
    if (levels.empty())
        levels.assign(NumAccessLevels, AccessLevelRecord{});
    return 0;
}

std::vector<AccessLevelRecord>& AccessLevelTable() { return levels; }

// Level 0 gets every flag and rights bit set, level 1 is in use with no rights, and levels 2 to 49
// stay unused with zeroed fields.
std::vector<AccessLevelRecord> DefaultAccessLevels()
{
    std::vector<AccessLevelRecord> table(NumAccessLevels);
    AccessLevelRecord& admin = table[0];
    admin.inUse = 1;
    admin.flags.fill(0xffffffffu);
    admin.docs.fill(RightsPair{0xffffffffu, 0xffffffffu});
    SetAccessLevelDescription(admin, "Administrator - full access to everything");
    AccessLevelRecord& guest = table[1];
    guest.inUse = 1;
    SetAccessLevelDescription(guest, "Guest - cannot do anything by default");
    return table;
}

void SetDefaultAccessLevels() { levels = DefaultAccessLevels(); }

// Unlike GetLevelFlags, this reads the flag even when the level is not in use.
int IsAdministratorLevel(int32_t level)
{
    if (levels.empty() || !ValidLevel(level))
        return 0;
    return (levels[level].flags[0] & AdministratorFlag) ? 1 : 0;
}

uint32_t GetAccessRights(int32_t level, int32_t alDocNo)
{
    if (levels.empty() || !ValidLevel(level) || !ValidALDocNo(alDocNo) || !levels[level].inUse)
        return 0;
    return levels[level].docs[alDocNo].rights;
}

uint32_t CheckAccessRights(int32_t level, int32_t alDocNo, uint32_t mask)
{
    return GetAccessRights(level, alDocNo) & mask;
}

int GrantFullAccessRights(int32_t level, int32_t alDocNo)
{
    if (levels.empty() || !ValidLevel(level) || !ValidALDocNo(alDocNo))
        return -1;
    // The bits are OR-ed in, so rights above the 0x3fff mask are kept; the memory change stays
    // even when the write fails.
    levels[level].docs[alDocNo].rights |= FullAccessRights;
    return WriteAccessLevelsToDisk(GetUsersHomeDirectory(), levels.data(), NumAccessLevels);
}

int ResetDocumentRights(int32_t alDocNo)
{
    if (levels.empty() || !ValidALDocNo(alDocNo))
        return -1;
    // The defaults give the slot's target value per level: all ones for level 0 and zero for every
    // other level.
    const std::vector<AccessLevelRecord> fresh = DefaultAccessLevels();
    std::vector<AccessLevelRecord> reset = levels;
    bool changed = false;
    for (int32_t level = 0; level < NumAccessLevels; ++level) {
        RightsPair& slot = reset[level].docs[alDocNo];
        const RightsPair& wanted = fresh[level].docs[alDocNo];
        if (slot.rights != wanted.rights || slot.reserved != wanted.reserved) {
            slot = wanted;
            changed = true;
        }
    }
    // When every level already holds the default, the file is not rewritten.
    if (!changed)
        return 0;
    if (WriteAccessLevelsToDisk(GetUsersHomeDirectory(), reset.data(), NumAccessLevels) != 0)
        return -1;
    // Memory changes only after a successful write, so on -1 the old rights remain.
    levels = std::move(reset);
    return 0;
}

int UpdateAccessLevels(const std::vector<AccessLevelRecord>& table)
{
    if (table.size() < static_cast<size_t>(NumAccessLevels) || levels.empty()) {
        LogMessage(0, "Passed NULL to update Access Levels");
        return -1;
    }
    if (CheckOutHolder(CheckedOutTable::AccessLevels) == 0) {
        LogMessage(0, "Tried to update access levels but access levels are not locked");
        return -1;
    }
    if (!table[0].inUse || !table[1].inUse) {
        LogMessage(0, "Tried to update access levels, but 1 or more default users had been set "
                      "to not in use");
        return -1;
    }
    if (!(table[0].flags[0] & AdministratorFlag)) {
        LogMessage(0, "Tried to update access levels, but default administrator had no "
                      "administrative privilidge");
        return -1;
    }
    // Entries past the first 50 are dropped.
    std::vector<AccessLevelRecord> replacement(table.begin(), table.begin() + NumAccessLevels);
    for (AccessLevelRecord& level : replacement)
        level.description.back() = '\0';
    // The file is written first: when that fails the table in memory stays as it was, so
    // the caller's failure leaves nothing half-changed.
    if (WriteAccessLevelsToDisk(GetUsersHomeDirectory(), replacement.data(), NumAccessLevels) != 0)
        return -1;
    levels = std::move(replacement);
    // The new table is already in place here, so users and sessions are moved against the levels
    // just stored.
    MoveUsersOffUnusedLevels();
    MoveSessionsOffUnusedLevels();
    return 0;
}

int32_t FindAccessLevelByName(const char* text)
{
    if (!text || levels.empty())
        return -1;
    // Compares without regard to case, so "guest - cannot do anything by default" matches level 1;
    // the first match wins.
    for (int32_t i = 0; i < NumAccessLevels; ++i)
        if (strcasecmp(levels[i].description.data(), text) == 0)
            return i;
    return -1;
}

int32_t FindFreeAccessLevel()
{
    // An empty table gives -1, as does a table with all levels in use.
    for (int32_t i = 0; i < static_cast<int32_t>(levels.size()); ++i)
        if (!levels[i].inUse)
            return i;
    return -1;
}

uint32_t GetLevelRights(int32_t level, int32_t alDocNo)
{
    return GetAccessRights(level, alDocNo);
}

uint32_t GetLevelFlags(int32_t level)
{
    if (levels.empty() || !ValidLevel(level) || !levels[level].inUse)
        return 0;
    return levels[level].flags[0];
}

int NormaliseALDocNos()
{
    DocumentList& list = GetDocumentList();
    if (!list.present || list.documents.empty() || levels.empty())
        return -1;
    std::vector<AccessLevelRecord> renumbered = levels;
    const int32_t count = static_cast<int32_t>(list.documents.size());
    // Documents past the last rights slot keep their number: there is no slot to move to.
    const int32_t numbered = std::min(count, NumALDocNos);
    for (int32_t i = 0; i < numbered; ++i) {
        DocumentDefinition& document = list.documents[static_cast<size_t>(i)];
        const int32_t old = document.alDocNo;
        if (old == i)
            continue;
        for (int32_t level = 0; level < NumAccessLevels; ++level) {
            if (!levels[level].inUse)
                continue;
            // Rights are read from levels, not from renumbered, so a swap works: with documents
            // numbered 3 then 0, slot 0 takes old slot 3 and slot 1 takes old slot 0, even if slot
            // 0 was overwritten first.
            renumbered[level].docs[i] = ValidALDocNo(old) ? levels[level].docs[old] : RightsPair{};
        }
        // The document gets its index as number even when it had no valid old slot and its rights
        // start at zero.
        document.alDocNo = i;
    }
    // The slots past the last document are the numbers new documents get: they start as a
    // new archive has them, never with the rights of a document that moved away.
    const std::vector<AccessLevelRecord> fresh = DefaultAccessLevels();
    for (int32_t level = 0; level < NumAccessLevels; ++level) {
        if (!levels[level].inUse)
            continue;
        for (int32_t slot = numbered; slot < NumALDocNos; ++slot)
            renumbered[level].docs[slot] = fresh[level].docs[slot];
    }
    levels = std::move(renumbered);
    return 0;
}

int CompactALDocNos(int32_t limit)
{
    const DocumentList& list = GetDocumentList();
    int32_t highest = 0;
    for (const DocumentDefinition& document : list.documents)
        highest = std::max(highest, document.alDocNo);
    // Compaction runs only when the highest number reaches limit and exceeds the document count:
    // with limit 150 and 10 documents, a highest of 170 compacts and a highest of 8 returns 0.
    if (highest < limit || highest <= static_cast<int32_t>(list.documents.size()))
        return 0;
    LogMessage(0, "Compacting AL Document numbers");
    return NormaliseAndStoreALDocNos();
}

int NormaliseAndStoreALDocNos()
{
    DocumentList& list = GetDocumentList();
    // The numbers and rights as they are on disk, to go back to when the new ones cannot
    // be written together.
    std::vector<int32_t> oldNumbers;
    for (const DocumentDefinition& document : list.documents)
        oldNumbers.push_back(document.alDocNo);
    // A full copy is kept because NormaliseALDocNos changes both the table and the document
    // numbers in place.
    const std::vector<AccessLevelRecord> oldLevels = levels;
    auto restore = [&] {
        for (size_t i = 0; i < oldNumbers.size() && i < list.documents.size(); ++i)
            list.documents[i].alDocNo = oldNumbers[i];
        levels = oldLevels;
    };
    if (NormaliseALDocNos() != 0)
        return -1;
    const int written = WriteDocumentFormatsToDisk(GetUsersHomeDirectory());
    if (!DefinitionsFileReplaced(written)) {
        restore();
        // When the definitions file was not replaced, the value from its write is returned after
        // memory goes back to the old numbers and rights.
        return written;
    }
    // _TABLES.DAT holds the new numbers (even when a follower of the write failed): the
    // rights must follow them into _PERMS.DAT.
    if (WriteAccessLevelsToDisk(GetUsersHomeDirectory(), levels.data(), NumAccessLevels) != 0) {
        LogMessage(0, "CompactALDocNos:Unable to write the moved rights, putting the old document "
                      "numbers back");
        restore();
        // The old numbers are written again, so that the old rights, still on disk in _PERMS.DAT,
        // match them again.
        if (!DefinitionsFileReplaced(WriteDocumentFormatsToDisk(GetUsersHomeDirectory())))
            LogMessage(0, "CompactALDocNos:The document numbers of _TABLES.DAT and the rights of "
                          "_PERMS.DAT no longer match");
        return -1;
    }
    return written;
}

void FreeAccessLevelTable()
{
    levels.clear();
    // shrink_to_fit releases the capacity as well, and the empty vector makes HasAccessLevelTable
    // report 0.
    levels.shrink_to_fit();
    ClearCheckOut(CheckedOutTable::AccessLevels);
    ForgetPermissionsModTime();
}

#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "users/accesslevelrecord.h"

// The process-wide access-level table: exactly 50 records, index = access level. Levels 0
// and 1 always stay in use.

// 1 when the table exists.
int HasAccessLevelTable();
// Makes the zeroed table when there is none (0, or -1 when it cannot be made).
int CreatePermissionsBuffer();
// The table itself (empty when there is none).
std::vector<AccessLevelRecord>& AccessLevelTable();

// Level 0 "Administrator - full access to everything", level 1 "Guest - cannot do anything
// by default", all others zero.
void SetDefaultAccessLevels();
// The same default table, apart from the live one.
std::vector<AccessLevelRecord> DefaultAccessLevels();

// 1 when the table exists, 0 <= level < 50 and the level's administrator bit is set.
int IsAdministratorLevel(int32_t level);
// Rights word AND mask / the whole rights word; 0 for a missing table, a level outside
// 0..49 or not in use, or alDocNo outside 0..199.
uint32_t CheckAccessRights(int32_t level, int32_t alDocNo, uint32_t mask);
uint32_t GetAccessRights(int32_t level, int32_t alDocNo);
// ORs the full rights into one pair and writes _PERMS.DAT.
int GrantFullAccessRights(int32_t level, int32_t alDocNo);
// Gives every level's slot for alDocNo what a new archive holds there (full rights for
// level 0, none for the others), so a new document that takes the number inherits
// nothing from a document that had it; writes _PERMS.DAT when a slot changed. 0 or -1
// (the table is then as it was).
int ResetDocumentRights(int32_t alDocNo);

// Replaces the whole table with records sent by an administrator while the table is
// checked out (users/checkouts.h); the users and sessions of levels no longer in use move
// to level 1. 0 or -1.
int UpdateAccessLevels(const std::vector<AccessLevelRecord>& table);
// Index of the first level whose description equals the text without regard to case
// (in use or not), -1 none.
int32_t FindAccessLevelByName(const char* text);
int32_t FindFreeAccessLevel();
uint32_t GetLevelRights(int32_t level, int32_t alDocNo);
uint32_t GetLevelFlags(int32_t level);

// Moves the rights so that every document's access-level number is its list position;
// the slots past the last document go back to what a new archive holds in them (full
// rights for level 0, none for the others), so a new document inherits nothing.
int NormaliseALDocNos();
// NormaliseALDocNos, then the definitions and _PERMS.DAT written. When the definitions file
// was replaced the rights are written whatever the write's followers said (their failure is
// returned); when either file cannot be written the old numbers and rights are put back, in
// memory and in _TABLES.DAT, and -1 (or the definitions write's result) is returned.
int NormaliseAndStoreALDocNos();
// Normalises and stores when the highest number has reached the limit and exceeds the
// document count.
int CompactALDocNos(int32_t limit);

// Drops the table (exit clean-up and tests).
void FreeAccessLevelTable();

#pragma once
#include <cstdint>

// The check-out of the access-level table and of the user table. An administrator's
// session fetches a table, edits it and sends it back, or releases it; while it holds the
// table no other session can fetch it. A check-out belongs to the session that took it:
// only that session sends the table back or releases it, and the check-out ends with the
// session (logoff, eviction, another session keeping only itself). A second fetch, by the
// holder too, gets nothing until the table is released. A holder that has made
// no request for the stale period has left its check-out stale, and another
// administrator's release breaks it.

enum class CheckedOutTable { AccessLevels = 0, Users = 1 };

// A holder idle for this long has left its check-out stale.
inline constexpr int64_t DefaultStaleCheckOutSeconds = 30 * 60;

// The logon id of the session holding the table, 0 when nobody does.
uint32_t CheckOutHolder(CheckedOutTable table);
bool HoldsCheckOut(CheckedOutTable table, uint32_t logonId);
// Whether a session may take the table: nobody holds it.
bool IsCheckedOut(CheckedOutTable table);
// The session takes the table: true, or false when a session (this one too) holds it
// already or there is no session.
bool TakeCheckOut(CheckedOutTable table, uint32_t logonId);

enum class CheckOutRelease {
    Released,       // the caller held the table, or nobody did
    BrokenStale,    // another session's stale check-out was broken (logged)
    HeldByAnother,  // another session holds it and is still active: nothing changed
};
// The release by a session (its level already checked as an administrator's).
CheckOutRelease ReleaseCheckOut(CheckedOutTable table, uint32_t logonId);

// Ends every check-out the session holds (the session has ended).
void EndSessionCheckOuts(uint32_t logonId);
// Ends the check-outs of every session but this one (the others were dropped).
void EndCheckOutsExcept(uint32_t logonId);
// Ends the table's check-out, whoever holds it (the table was freed).
void ClearCheckOut(CheckedOutTable table);

// The stale period (tests shorten it).
void SetStaleCheckOutSeconds(int64_t seconds);

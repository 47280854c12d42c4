/*
 * Tracks each table's holder as a logon id in a static two-slot array, 0 meaning free. A take
 * needs a free slot; another session's release clears the slot only once the holder has been idle
 * for the stale period, measured from its session's last activity.
 */
#include "users/checkouts.h"

#include <array>
#include <ctime>
#include <optional>
#include <string>

#include "foundation/log.h"
#include "users/sessions.h"

namespace {
// Indexed by the enum's values 0 and 1 through Holder.
std::array<uint32_t, 2> holders{};  // by CheckedOutTable; 0 nobody
int64_t staleSeconds = DefaultStaleCheckOutSeconds;

uint32_t& Holder(CheckedOutTable table) { return holders[static_cast<size_t>(table)]; }

const char* TableName(CheckedOutTable table)
{
    return table == CheckedOutTable::AccessLevels ? "access-level table" : "user table";
}

std::string SessionUserName(const std::optional<SessionRecord>& session)
{
    return session && !session->userName.empty() ? session->userName : std::string("(no user)");
}
}  // namespace

uint32_t CheckOutHolder(CheckedOutTable table) { return Holder(table); }

bool HoldsCheckOut(CheckedOutTable table, uint32_t logonId)
{
    // A logon id of 0 never counts as holding, though 0 also marks a free slot.
    return logonId != 0 && Holder(table) == logonId;
}

bool IsCheckedOut(CheckedOutTable table) { return Holder(table) != 0; }

bool TakeCheckOut(CheckedOutTable table, uint32_t logonId)
{
    if (logonId == 0 || IsCheckedOut(table))
        return false;
    Holder(table) = logonId;
    return true;
}

CheckOutRelease ReleaseCheckOut(CheckedOutTable table, uint32_t logonId)
{
    uint32_t& holder = Holder(table);
    if (holder == 0 || holder == logonId) {
        holder = 0;
        return CheckOutRelease::Released;
    }
    const std::optional<SessionRecord> held = FindSession(holder);
    // A holder without a session counts as idle for exactly the stale period, so its check-out
    // breaks; with 1800 seconds, 1799 idle keeps it and 1800 breaks it.
    const int64_t idle = held ? static_cast<int64_t>(time(nullptr)) - held->lastActivity : staleSeconds;
    if (idle < staleSeconds)
        return CheckOutRelease::HeldByAnother;
    LogMessage(0, "The %s checked out by %s, idle for %lld seconds, was released by %s", TableName(table),
               SessionUserName(held).c_str(), static_cast<long long>(idle),
               SessionUserName(FindSession(logonId)).c_str());
    holder = 0;
    return CheckOutRelease::BrokenStale;
}

void EndSessionCheckOuts(uint32_t logonId)
{
    for (uint32_t& holder : holders)
        if (logonId != 0 && holder == logonId)
            holder = 0;
}

void EndCheckOutsExcept(uint32_t logonId)
{
    // Passing 0 clears every slot.
    for (uint32_t& holder : holders)
        if (holder != logonId)
            holder = 0;
}

void ClearCheckOut(CheckedOutTable table) { Holder(table) = 0; }

void SetStaleCheckOutSeconds(int64_t seconds) { staleSeconds = seconds; }

// The scheduler's loop as the server runs it, for tests that run waits on fibers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <vector>

#include <poll.h>

#include "foundation/fibers.h"

namespace fibertest {

// One turn: the parked fibers' waits in one poll, then the ready ones resumed. A test's
// own entry, when given, is polled with them (its revents set), so that the test acts on
// its own event after the fibers that saw the same poll have run.
inline void RunOnce(pollfd* own = nullptr)
{
    std::vector<pollfd> entries;
    FiberClock::time_point wakeAt = FiberClock::time_point::max();
    FiberCollectWaits(entries, wakeAt);
    if (own != nullptr) entries.push_back(*own);
    int timeout = -1;
    if (wakeAt != FiberClock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(wakeAt - FiberClock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    ASSERT_GE(poll(entries.data(), entries.size(), timeout), 0);
    if (own != nullptr) own->revents = entries.back().revents;
    FiberResumeReady(entries);
}

// Turns until every fiber has ended.
inline void RunFibers()
{
    while (FibersInFlight() > 0) RunOnce();
}

}  // namespace fibertest

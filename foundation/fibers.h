// Requests in flight on stacks of their own, run one at a time on the server's one thread.
//
// A fiber runs until it waits: FiberPoll, called where the code would call poll(), parks
// the fiber with the descriptors it waits for and switches back to the scheduler, which
// polls every parked fiber's descriptors in its own poll set and resumes the fibers whose
// descriptors are ready or whose time has come. Code that runs on no fiber, and a fiber
// that may not park now, polls as poll() does: it holds the thread for its wait.
//
// Where a fiber may park is decided in two steps. The fiber itself says whether its code
// holds nothing another request may change under it (FiberAllowParking: the request path
// allows it while a request's start arrives and while its reply leaves, and in the
// handlers that read their input before they touch any shared table); and the park rule
// that the server registers (FiberSetParkRule) says whether the process is in a state
// that may be left half-way (no row-store transaction open). Both must
// agree, or the wait holds the thread as before.
//
// At every switch the per-request state of the process (the caller, its access level, the
// event log's request words, the last message) is saved for the fiber that leaves and
// restored for the one that resumes, through the hooks the server registers.
//
// Each fiber has a stack of FiberStackSize bytes below a guard page, so an overflow stops
// the process instead of writing into another fiber's stack. At most FiberLimit() fibers
// exist at once.
#pragma once

#include <any>
#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <poll.h>

using FiberClock = std::chrono::steady_clock;

// The stack of one fiber, as the main thread's stack would be for the same calls: the
// request path keeps its large buffers on the heap and its frames to a few KiB each. Only
// the pages a request touches take memory.
inline constexpr size_t FiberStackSize = 1u << 20;

// How many fibers may exist at once (default 256); the setting REQUESTSINFLIGHT.
size_t FiberLimit();
void FiberSetLimit(size_t limit);
size_t FibersInFlight();

// Starts body on a new fiber and runs it until it parks or ends. False, without running
// body, when FiberLimit() fibers exist or no stack could be had.
bool FiberStart(std::function<void()> body);

// Whether the code runs on a fiber.
bool OnFiber();

// The running fiber's own word on parking (see above); new fibers may park. Nothing on no
// fiber.
void FiberAllowParking(bool allowed);

// Whether a wait here would park: on a fiber that allows it, with the park rule agreeing.
bool FiberMayPark();

// The process's side of the park rule; none: always.
void FiberSetParkRule(std::function<bool()> rule);

// Saves the per-request state of the process into the slot of the fiber that leaves, and
// restores it from the slot of the fiber that resumes.
struct FiberSwitchHooks {
    std::function<void(std::any& slot)> save;
    std::function<void(const std::any& slot)> restore;
};
void FiberSetSwitchHooks(FiberSwitchHooks hooks);

// poll() that parks the fiber when FiberMayPark(), until one of the entries is ready or
// the time-out (milliseconds, -1 for ever) passes; otherwise plain poll(). The result and
// revents as poll() gives them.
int FiberPoll(pollfd* entries, nfds_t count, int timeoutMilliseconds);

// The scheduler's side, for the loop that polls: appends the parked fibers' entries to
// the poll set and moves wakeAt earlier to the first parked fiber's time-out.
void FiberCollectWaits(std::vector<pollfd>& entries, FiberClock::time_point& wakeAt);
// After that poll: resumes, one after the other, every fiber whose entries it held are
// ready or whose time has come.
void FiberResumeReady(const std::vector<pollfd>& entries);

// Requests in flight on stacks of their own, run one at a time on the server's one thread.
//
// A fiber runs until it waits: FiberPoll, called where the code would call poll(), parks
// the fiber with the descriptors it waits for and switches back to the scheduler, which
// polls every parked fiber's descriptors in its own poll set and resumes the fibers whose
// descriptors are ready or whose time has come. Code that runs on no fiber, and a fiber
// that may not park now, polls as poll() does: it holds the thread for its wait.
//
// Where a fiber parks is decided in plain sight, in three places that must all agree:
//  - the request tables say, row by row, whether a request's handler may wait aside at
//    all (FiberSetMayWaitAside, set from the row as its handler starts; the request
//    path's own start and the end of its reply may);
//  - only the waits made to wait aside open a FiberWaitScope around themselves: a served
//    request's read of its client's bytes (with the reply it flushes first), the end of
//    its reply, an outside program's run and a claim's wait. Every other wait (a peer
//    server's answer, a lock of the row store) holds the thread, within its own time-out;
//  - the park rule the server registers (FiberSetParkRule) says whether the process is
//    in a state that may be left half-way (no row-store transaction open).
// A handler that may wait aside holds, across each of its waits, nothing that another
// request may change or free: it looks its document (or search, or BLOB) up again after
// the wait and checks the caller's right again.
//
// A park the server's fault check refuses (FiberSetParkFault: a query's rows being read
// in a loop, which another request's statement would take over) is a fault in the code
// that waits: it is logged and the wait fails, and a build with assertions stops there.
//
// At every switch the per-request state of the process (the caller, its access level, the
// event log's request words, the last message) is saved for the fiber that leaves and
// restored for the one that resumes, through the hooks the server registers; after a
// fiber resumes, the server's resume check says whether its request may go on (its
// caller's session may have ended meanwhile): when it may not, the wait fails.
//
// A test build (CORVANE_TEST_BUILD) parks at every wait that may park when the
// environment variable CORVANE_PARK_EVERY_WAIT is 1, even when what it waits for is
// there already, so that other requests run in between at every such point.
//
// Each fiber has a stack of FiberStackSize bytes below a guard page (and the build probes
// every page of a large frame), so an overflow stops the process instead of writing into
// another fiber's stack. At most FiberLimit() fibers exist at once.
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

// Whether the running request may wait aside at all: set by the dispatcher from the
// request's table row before its handler runs, and back to true after it. New fibers
// may. Nothing on no fiber.
void FiberSetMayWaitAside(bool allowed);

// Held around a wait that is made to wait aside (see above); scopes nest.
class FiberWaitScope {
public:
    FiberWaitScope();
    ~FiberWaitScope();
    FiberWaitScope(const FiberWaitScope&) = delete;
    FiberWaitScope& operator=(const FiberWaitScope&) = delete;
};

// Whether a wait here would park: on a fiber whose request may wait aside, inside a
// wait scope, with the park rule agreeing.
bool FiberMayPark();
// Whether a wait scope opened here would park: FiberMayPark without the scope.
bool FiberMayParkInScope();

// The process's side of the park rule; none: always.
void FiberSetParkRule(std::function<bool()> rule);
// The server's fault check before a park: the fault's description, or nullptr when the
// park is sound; none: always sound.
void FiberSetParkFault(std::function<const char*()> fault);

// Saves the per-request state of the process into the slot of the fiber that leaves, and
// restores it from the slot of the fiber that resumes; after the restore, goOn says
// whether the resumed request may go on (it logs why not).
struct FiberSwitchHooks {
    std::function<void(std::any& slot)> save;
    std::function<void(const std::any& slot)> restore;
    std::function<bool()> goOn;
};
void FiberSetSwitchHooks(FiberSwitchHooks hooks);

// Whether every wait that may park parks (the test build's mode, see above).
bool FiberParksEveryWait();
// Parks the running fiber until the scheduler's next turn when FiberParksEveryWait and
// FiberMayPark: other ready requests run first. 0, or -1 (errno set) when the request
// may not go on.
int FiberYield();

// poll() that parks the fiber when FiberMayPark(), until one of the entries is ready or
// the time-out (milliseconds, -1 for ever) passes; otherwise plain poll(). The result and
// revents as poll() gives them; -1 with errno EDEADLK when the park would be a fault, and
// with ECONNABORTED when the request may not go on after it.
int FiberPoll(pollfd* entries, nfds_t count, int timeoutMilliseconds);

// The scheduler's side, for the loop that polls: appends the parked fibers' entries to
// the poll set and moves wakeAt earlier to the first parked fiber's time-out.
void FiberCollectWaits(std::vector<pollfd>& entries, FiberClock::time_point& wakeAt);
// After that poll: resumes, one after the other, every fiber whose entries it held are
// ready or whose time has come.
void FiberResumeReady(const std::vector<pollfd>& entries);

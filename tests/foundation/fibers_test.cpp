// Requests in flight on fibers: a wait parks its fiber and the loop resumes it once its
// descriptor is ready; the limit, the park rule, the request's table row and a wait not
// made to wait aside keep a wait on the thread; a request that may not go on sees its
// wait fail, and a faulty park stops the process; the per-request state follows each
// fiber across switches.
#include "foundation/fibers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include "tests/foundation/fiber_loop.h"

namespace {

using fibertest::RunFibers;
using fibertest::RunOnce;

// A pipe whose ends close with it.
struct Pipe {
    Pipe() { EXPECT_EQ(pipe(ends.data()), 0); }
    ~Pipe() { Close(); }
    void Close()
    {
        for (int& end : ends)
            if (end >= 0) close(std::exchange(end, -1));
    }
    void Write() { EXPECT_EQ(write(ends[1], "x", 1), 1); }
    std::array<int, 2> ends{-1, -1};
};

// Waits (parked when it may) until the read end of the pipe is readable or the time-out,
// as a wait made to wait aside does.
int WaitToRead(const Pipe& pipe, int timeoutMilliseconds)
{
    const FiberWaitScope aside;
    pollfd entry{pipe.ends[0], POLLIN, 0};
    return FiberPoll(&entry, 1, timeoutMilliseconds);
}

}  // namespace

TEST(Fibers, AWaitParksAndTheReadyFiberRunsFirst)
{
    Pipe first, second;
    std::vector<std::string> order;
    EXPECT_FALSE(OnFiber());
    for (auto [pipe, name] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
        ASSERT_TRUE(FiberStart([&order, pipe, name] {
            EXPECT_TRUE(OnFiber());
            order.push_back(std::string(name) + " waits");
            EXPECT_EQ(WaitToRead(*pipe, -1), 1);
            order.push_back(std::string(name) + " ran");
        }));
    }
    // Both parked: FiberStart came back before either could read.
    EXPECT_EQ(FibersInFlight(), 2u);
    second.Write();
    RunOnce();  // runs the second; the first waits on
    EXPECT_EQ(FibersInFlight(), 1u);
    first.Write();
    RunFibers();
    EXPECT_EQ(order, (std::vector<std::string>{"first waits", "second waits", "second ran", "first ran"}));

    // A parked wait with nothing to read ends at its time-out.
    int timedOut = -1;
    ASSERT_TRUE(FiberStart([&] { timedOut = WaitToRead(first, 20); }));
    EXPECT_EQ(timedOut, -1) << "parked";
    RunFibers();
    EXPECT_EQ(timedOut, 1) << "the byte written above is still there";
    ASSERT_TRUE(FiberStart([&] {
        char byte;
        EXPECT_EQ(read(first.ends[0], &byte, 1), 1);
        timedOut = WaitToRead(first, 20);
    }));
    RunFibers();
    EXPECT_EQ(timedOut, 0);
}

TEST(Fibers, AtMostTheLimitAreInFlight)
{
    FiberSetLimit(2);
    Pipe pipe;
    int ran = 0;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(FiberStart([&] {
            WaitToRead(pipe, -1);
            ++ran;
        }));
    }
    EXPECT_FALSE(FiberStart([&] { ran += 100; })) << "no third";
    pipe.Close();  // the waits end
    RunFibers();
    EXPECT_EQ(ran, 2);
    FiberSetLimit(256);
}

// A wait that the park rule or the request's table refuses, or that is not made to wait
// aside, stays on the thread: the fiber's body is over by the time FiberStart returns.
TEST(Fibers, AWaitThatMayNotParkHoldsTheThread)
{
    struct Case {
        const char* what;
        bool rule;
        bool requestMay;
        bool scoped;
        bool parks;
    };
    for (const Case& c : {Case{"all allow", true, true, true, true}, Case{"the rule refuses", false, true, true, false},
                          Case{"the request may not", true, false, true, false},
                          Case{"a wait not made to wait aside", true, true, false, false}}) {
        SCOPED_TRACE(c.what);
        FiberSetParkRule([&c] { return c.rule; });
        Pipe pipe;
        bool done = false;
        ASSERT_TRUE(FiberStart([&] {
            FiberSetMayWaitAside(c.requestMay);
            EXPECT_EQ(FiberMayParkInScope(), c.rule && c.requestMay);
            pollfd entry{pipe.ends[0], POLLIN, 0};
            if (c.scoped) {
                const FiberWaitScope aside;
                EXPECT_EQ(FiberMayPark(), c.parks);
                EXPECT_EQ(FiberPoll(&entry, 1, 30), 0);
            } else {
                EXPECT_FALSE(FiberMayPark());
                EXPECT_EQ(FiberPoll(&entry, 1, 30), 0);
            }
            done = true;
        }));
        EXPECT_EQ(done, !c.parks);
        RunFibers();
        EXPECT_TRUE(done);
    }
    FiberSetParkRule(nullptr);
    EXPECT_FALSE(FiberMayPark()) << "never on no fiber";
}

// A request whose caller may not go on after its wait sees the wait fail; one that would
// park where the server's fault check says it must not stops the process (a fault of the
// code, found by the tests' build).
TEST(Fibers, AWaitFailsWhenTheRequestMayNotGoOnAndAFaultyParkStops)
{
    bool goOn = false;
    FiberSetSwitchHooks({nullptr, nullptr, [&] { return goOn; }});
    Pipe pipe;
    int result = 0, error = 0;
    ASSERT_TRUE(FiberStart([&] {
        result = WaitToRead(pipe, -1);
        error = errno;
    }));
    pipe.Write();
    RunFibers();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, ECONNABORTED);
    FiberSetSwitchHooks({});

    FiberSetParkFault([] { return "it reads a query's rows"; });
    EXPECT_DEATH(
        {
            FiberStart([&] { WaitToRead(pipe, -1); });
            RunFibers();
        },
        "would wait aside while it reads a query's rows");
    FiberSetParkFault(nullptr);
}

TEST(Fibers, EachFiberFindsItsOwnStateAfterAnotherRan)
{
    int current = 0;  // the per-request state of this test's process
    FiberSetSwitchHooks({[&](std::any& slot) { slot = current; },
                         [&](const std::any& slot) { current = std::any_cast<int>(slot); }, nullptr});
    Pipe pipe;
    std::vector<int> seen;
    for (int mine : {1, 2, 3}) {
        ASSERT_TRUE(FiberStart([&, mine] {
            current = mine;
            WaitToRead(pipe, -1);
            seen.push_back(current);
        }));
    }
    pipe.Write();
    RunFibers();
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    FiberSetSwitchHooks({});
}

// Deep frames on a fiber's stack are fine well within its size, again and again on
// stacks that are reused.
TEST(Fibers, StacksAreReusedWhole)
{
    for (int round = 0; round < 40; ++round) {
        size_t sum = 0;
        ASSERT_TRUE(FiberStart([&] {
            char frame[FiberStackSize / 4];
            for (size_t i = 0; i < sizeof frame; i += 4096) frame[i] = static_cast<char>(i / 4096 + 1);
            for (size_t i = 0; i < sizeof frame; i += 4096) sum += static_cast<unsigned char>(frame[i]);
        }));
        EXPECT_GT(sum, 0u);
    }
    EXPECT_EQ(FibersInFlight(), 0u);
}

namespace {

// Fills a frame's buffer through a call the compiler cannot see into, so the buffer lives
// in memory (under the address sanitizer, on its own stack of frames).
[[gnu::noinline]] void FillFrame(unsigned char* frame, size_t size, unsigned char value)
{
    for (size_t i = 0; i < size; ++i) frame[i] = static_cast<unsigned char>(value + i);
}

}  // namespace

// What a parked fiber holds in its frames and its registers (integers and floating point
// alike) is as it left it, though others started, ran and ended meanwhile on stacks taken
// from and given back to the pool.
TEST(Fibers, AParkedFiberKeepsItsFramesAndRegistersWhileOthersComeAndGo)
{
    Pipe pipe;
    std::vector<int> intact;
    for (int mine = 1; mine <= 4; ++mine) {
        ASSERT_TRUE(FiberStart([&, mine] {
            unsigned char frame[512];
            FillFrame(frame, sizeof frame, static_cast<unsigned char>(mine));
            long a = mine * 3, b = mine * 5, c = mine * 7, d = mine * 11, e = mine * 13, f = mine * 17;
            double x = mine * 0.5, y = mine * 0.25;
            EXPECT_EQ(WaitToRead(pipe, -1), 1);
            bool same = a + b + c + d + e + f == mine * 56L && x + y == mine * 0.75;
            for (size_t i = 0; i < sizeof frame; ++i) same = same && frame[i] == static_cast<unsigned char>(mine + i);
            if (same) intact.push_back(mine);
        }));
        // Others that end at once, on the stacks the pool holds.
        for (int other = 0; other < 3; ++other) {
            ASSERT_TRUE(FiberStart([] {
                unsigned char frame[512];
                FillFrame(frame, sizeof frame, 0xEE);
            }));
        }
    }
    EXPECT_EQ(FibersInFlight(), 4u);
    pipe.Write();
    RunFibers();
    std::sort(intact.begin(), intact.end());
    EXPECT_EQ(intact, (std::vector<int>{1, 2, 3, 4}));
}

namespace {

// A frame many times the guard page below a fiber's stack, and no divisor of the stack's
// size: without its pages probed, the frame that reaches the guard would have its far end
// well below it rather than just inside.
constexpr size_t kLargeFrame = 72 * 1024;

// Recurses depth more times, each frame holding kLargeFrame bytes written at their far end
// (the lowest address, where the next frame begins), so that a frame without its pages
// touched in turn would land below the guard page instead of on it. Left to the address
// sanitizer, the frames would lie on its own stack of frames instead of the fiber's.
[[gnu::noinline, gnu::no_sanitize_address]] unsigned RecurseInLargeFrames(size_t depth)
{
    volatile unsigned char frame[kLargeFrame];
    frame[0] = static_cast<unsigned char>(depth);
    if (depth == 0) return frame[0];
    return RecurseInLargeFrames(depth - 1) + frame[0];
}

// Maps writable memory right below the guard page of the running fiber's stack, unless
// something lies there already, as another stack may: frames that jumped the guard would
// land there unharmed.
void MapBelowTheGuard()
{
    const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    std::ifstream maps("/proc/self/maps");
    std::string line;
    uintptr_t start = 0, end = 0;
    while (std::getline(maps, line))
        if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &start, &end) == 2 && start <= here && here < end)
            break;
    ASSERT_TRUE(start <= here && here < end) << "the stack's mapping";
    const uintptr_t guard = start - static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    mmap(reinterpret_cast<void*>(guard - FiberStackSize), FiberStackSize, PROT_READ | PROT_WRITE,
         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
}

}  // namespace

// Frames larger than the guard page are probed page by page (-fstack-clash-protection),
// so a fiber that overflows its stack with them stops the process at the guard rather
// than writing into whatever lies below it. Only a few frames more than the stack holds,
// with memory below the guard: frames that jumped the guard would come back unharmed.
TEST(Fibers, AStackOverflowInLargeFramesStopsTheProcess)
{
    unsigned sum = 0;
    ASSERT_TRUE(FiberStart([&sum] { sum = RecurseInLargeFrames(FiberStackSize / kLargeFrame / 2); }));
    EXPECT_GT(sum, 0u) << "half the stack's worth returns";
    // The kernel's fault at the guard ends the process, as it ends the server's: the
    // sanitizer's report of it would be a fault found by the run.
    EXPECT_DEATH(FiberStart([] {
                     std::signal(SIGSEGV, SIG_DFL);
                     std::signal(SIGBUS, SIG_DFL);
                     MapBelowTheGuard();
                     RecurseInLargeFrames(FiberStackSize / kLargeFrame + 2);
                 }),
                 "");
}

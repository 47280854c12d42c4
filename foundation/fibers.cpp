#include "foundation/fibers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

#include "foundation/log.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define CORVANE_FIBERS_ASAN 1
#endif

// The switch from one stack to another, with no system call: glibc's context switches
// set the signal mask at each one (a system call each way), which the requests' switches
// have no use for, since every fiber runs with the thread's one mask.
//
// FiberSwitchStacks(save, load) pushes the registers a call must keep (and, on x86-64,
// the floating-point control words) on the running stack, stores the stack pointer in
// *save, takes load as the stack pointer and pops the same from it: it returns into
// whatever code saved load, and returns here once another switch names *save.
// FiberEnterStack(save, top, entry) lays on the empty stack whose end is top the frame a
// switch would have saved, with FiberStackStart to return into (the control words are the
// caller's, the rest zero), and switches to it; FiberStackStart calls entry, which never
// returns, and marks the end of the frames an unwinder may walk.
extern "C" void FiberSwitchStacks(void** save, void* load);
extern "C" void FiberEnterStack(void** save, void* top, void (*entry)());

#if defined(__CET__) && (__CET__ & 2)
#error "the fiber switch keeps no shadow stack: build without -fcf-protection=return"
#endif

#if defined(__x86_64__)
// The saved frame, from the stack pointer up: the MXCSR and x87 control words (8 bytes),
// r15, r14, r13, r12, rbx, rbp, the return address.
asm(R"(
    .text
    .p2align 4
    .globl FiberSwitchStacks
    .hidden FiberSwitchStacks
    .type FiberSwitchStacks, @function
FiberSwitchStacks:
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .size FiberSwitchStacks, .-FiberSwitchStacks

    .p2align 4
    .globl FiberEnterStack
    .hidden FiberEnterStack
    .type FiberEnterStack, @function
FiberEnterStack:
    leaq -64(%rsi), %rsi
    stmxcsr (%rsi)
    fnstcw 4(%rsi)
    movq $0, 8(%rsi)
    movq $0, 16(%rsi)
    movq $0, 24(%rsi)
    movq %rdx, 32(%rsi)
    movq $0, 40(%rsi)
    movq $0, 48(%rsi)
    leaq FiberStackStart(%rip), %rax
    movq %rax, 56(%rsi)
    jmp FiberSwitchStacks
    .size FiberEnterStack, .-FiberEnterStack

    .p2align 4
    .type FiberStackStart, @function
FiberStackStart:
    .cfi_startproc
    .cfi_undefined %rip
    callq *%r12
    ud2
    .cfi_endproc
    .size FiberStackStart, .-FiberStackStart
)");
#elif defined(__aarch64__)
// The saved frame, from the stack pointer up: x19 to x30 in pairs, then d8 to d15.
asm(R"(
    .text
    .p2align 4
    .globl FiberSwitchStacks
    .hidden FiberSwitchStacks
    .type FiberSwitchStacks, %function
FiberSwitchStacks:
    sub sp, sp, #160
    stp x19, x20, [sp, #0]
    stp x21, x22, [sp, #16]
    stp x23, x24, [sp, #32]
    stp x25, x26, [sp, #48]
    stp x27, x28, [sp, #64]
    stp x29, x30, [sp, #80]
    stp d8, d9, [sp, #96]
    stp d10, d11, [sp, #112]
    stp d12, d13, [sp, #128]
    stp d14, d15, [sp, #144]
    mov x9, sp
    str x9, [x0]
    mov sp, x1
    ldp x19, x20, [sp, #0]
    ldp x21, x22, [sp, #16]
    ldp x23, x24, [sp, #32]
    ldp x25, x26, [sp, #48]
    ldp x27, x28, [sp, #64]
    ldp x29, x30, [sp, #80]
    ldp d8, d9, [sp, #96]
    ldp d10, d11, [sp, #112]
    ldp d12, d13, [sp, #128]
    ldp d14, d15, [sp, #144]
    add sp, sp, #160
    ret
    .size FiberSwitchStacks, .-FiberSwitchStacks

    .p2align 4
    .globl FiberEnterStack
    .hidden FiberEnterStack
    .type FiberEnterStack, %function
FiberEnterStack:
    sub x1, x1, #160
    stp x2, xzr, [x1, #0]
    stp xzr, xzr, [x1, #16]
    stp xzr, xzr, [x1, #32]
    stp xzr, xzr, [x1, #48]
    stp xzr, xzr, [x1, #64]
    adr x9, FiberStackStart
    stp xzr, x9, [x1, #80]
    stp xzr, xzr, [x1, #96]
    stp xzr, xzr, [x1, #112]
    stp xzr, xzr, [x1, #128]
    stp xzr, xzr, [x1, #144]
    b FiberSwitchStacks
    .size FiberEnterStack, .-FiberEnterStack

    .p2align 4
    .type FiberStackStart, %function
FiberStackStart:
    .cfi_startproc
    .cfi_undefined x30
    blr x19
    brk #1
    .cfi_endproc
    .size FiberStackStart, .-FiberStackStart
)");
#else
#error "no fiber switch for this processor"
#endif

namespace {

constexpr size_t kDefaultLimit = 256;
// Stacks kept for the next fibers instead of being given back, so that a request costs no
// mapping of its own.
constexpr size_t kPooledStacks = 16;

// A stack with a guard page below it.
struct Stack {
    void* base = nullptr;  // the guard page
    size_t mapped = 0;

    void* Bottom() const { return static_cast<char*>(base) + (mapped - FiberStackSize); }
    void* Top() const { return static_cast<char*>(base) + mapped; }

    Stack() = default;
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;
    Stack(Stack&& other) noexcept : base(other.base), mapped(other.mapped) { other.base = nullptr; }
    Stack& operator=(Stack&& other) noexcept
    {
        std::swap(base, other.base);
        std::swap(mapped, other.mapped);
        return *this;
    }
    ~Stack()
    {
        if (base != nullptr) munmap(base, mapped);
    }
};

bool MapStack(Stack& stack)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t mapped = FiberStackSize + page;
    void* base = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                      -1, 0);
    if (base == MAP_FAILED) return false;
    if (mprotect(base, page, PROT_NONE) != 0) {
        munmap(base, mapped);
        return false;
    }
    stack.base = base;
    stack.mapped = mapped;
    return true;
}

struct Fiber {
    // Where its registers lie on its stack while it is switched out; none before it ran.
    void* stackPointer = nullptr;
    Stack stack;
    std::function<void()> body;
    bool mayWaitAside = true;
    int waitScopes = 0;
    bool done = false;
    // While parked: what it waits for, and until when.
    bool parked = false;
    std::vector<pollfd> waits;
    // Where the scheduler's poll set holds its entries (FiberCollectWaits).
    bool collected = false;
    size_t collectedAt = 0;
    FiberClock::time_point wakeAt = FiberClock::time_point::max();
    // The per-request state of the process while it is parked.
    std::any state;
    // The sanitizer's own stack of the fiber's frames while it is switched out.
    void* fakeStack = nullptr;
};

struct Scheduler {
    size_t limit = kDefaultLimit;
    std::vector<std::unique_ptr<Fiber>> fibers;
    std::vector<Stack> pool;
    Fiber* running = nullptr;
    // Where the loop's registers lie on its stack while a fiber runs.
    void* loopStackPointer = nullptr;
    std::function<bool()> parkRule;
    std::function<const char*()> parkFault;
    FiberSwitchHooks hooks;
    // The loop's stack, for the sanitizer's bookkeeping of each switch back to it.
    void* loopFakeStack = nullptr;
    const void* loopStackBottom = nullptr;
    size_t loopStackSize = 0;
};

Scheduler& Fibers()
{
    static Scheduler scheduler;
    return scheduler;
}

// Sanitizer bookkeeping around a switch: the stack that is about to run, and the arrival
// on it. A fiber that ends passes no fake stack to keep, so its own is freed.
void LeaveFor([[maybe_unused]] void** fakeStackSave, [[maybe_unused]] const void* bottom,
              [[maybe_unused]] size_t size)
{
#ifdef CORVANE_FIBERS_ASAN
    __sanitizer_start_switch_fiber(fakeStackSave, bottom, size);
#endif
}

void Arrive([[maybe_unused]] void* fakeStack, [[maybe_unused]] const void** bottom = nullptr,
            [[maybe_unused]] size_t* size = nullptr)
{
#ifdef CORVANE_FIBERS_ASAN
    __sanitizer_finish_switch_fiber(fakeStack, bottom, size);
#endif
}

void ReleaseStack(Stack stack)
{
    Scheduler& scheduler = Fibers();
#ifdef CORVANE_FIBERS_ASAN
    // Frames that never returned leave their poisoned red zones behind.
    ASAN_UNPOISON_MEMORY_REGION(stack.Bottom(), FiberStackSize);
#endif
    if (scheduler.pool.size() < kPooledStacks) scheduler.pool.push_back(std::move(stack));
}

void FiberEntry()
{
    Scheduler& scheduler = Fibers();
    Fiber* fiber = scheduler.running;
    Arrive(nullptr, &scheduler.loopStackBottom, &scheduler.loopStackSize);
    fiber->body();
    fiber->body = nullptr;
    fiber->done = true;
    LeaveFor(nullptr, scheduler.loopStackBottom, scheduler.loopStackSize);
    // The stack is left for good: what this switch saves on it is never taken back.
    FiberSwitchStacks(&fiber->stackPointer, scheduler.loopStackPointer);
    std::abort();  // never switched back to
}

// Runs the fiber from where it stopped until it parks or ends; an ended fiber is freed.
void Resume(Fiber* fiber)
{
    Scheduler& scheduler = Fibers();
    if (fiber->parked && scheduler.hooks.restore) scheduler.hooks.restore(fiber->state);
    fiber->parked = false;
    scheduler.running = fiber;
    LeaveFor(&scheduler.loopFakeStack, fiber->stack.Bottom(), FiberStackSize);
    if (fiber->stackPointer == nullptr) FiberEnterStack(&scheduler.loopStackPointer, fiber->stack.Top(), FiberEntry);
    else FiberSwitchStacks(&scheduler.loopStackPointer, fiber->stackPointer);
    Arrive(scheduler.loopFakeStack);
    scheduler.running = nullptr;
    if (!fiber->done) return;
    auto owner = std::find_if(scheduler.fibers.begin(), scheduler.fibers.end(),
                              [fiber](const std::unique_ptr<Fiber>& f) { return f.get() == fiber; });
    ReleaseStack(std::move(fiber->stack));
    scheduler.fibers.erase(owner);
}

// Leaves the running fiber parked and goes back to the scheduler's loop; returns once the
// loop resumes it: 0, or -1 (errno set) when the park was refused as a fault or the
// request may not go on after it.
int Park(Fiber* fiber)
{
    Scheduler& scheduler = Fibers();
    if (const char* fault = scheduler.parkFault ? scheduler.parkFault() : nullptr) {
        LogMessage(1, "A request would wait aside while %s: its wait fails", fault);
#ifndef NDEBUG
        std::abort();
#endif
        errno = EDEADLK;
        return -1;
    }
    if (scheduler.hooks.save) scheduler.hooks.save(fiber->state);
    fiber->parked = true;
    LeaveFor(&fiber->fakeStack, scheduler.loopStackBottom, scheduler.loopStackSize);
    FiberSwitchStacks(&fiber->stackPointer, scheduler.loopStackPointer);
    Arrive(fiber->fakeStack);
    if (scheduler.hooks.goOn && !scheduler.hooks.goOn()) {
        errno = ECONNABORTED;
        return -1;
    }
    return 0;
}

bool ReadParksEveryWait()
{
#ifdef CORVANE_TEST_BUILD
    const char* mode = std::getenv("CORVANE_PARK_EVERY_WAIT");
    return mode != nullptr && std::string_view(mode) == "1";
#else
    return false;
#endif
}

}  // namespace

size_t FiberLimit() { return Fibers().limit; }

void FiberSetLimit(size_t limit) { Fibers().limit = std::max<size_t>(limit, 1); }

size_t FibersInFlight() { return Fibers().fibers.size(); }

bool FiberStart(std::function<void()> body)
{
    Scheduler& scheduler = Fibers();
    if (scheduler.fibers.size() >= scheduler.limit) return false;
    auto fiber = std::make_unique<Fiber>();
    if (!scheduler.pool.empty()) {
        fiber->stack = std::move(scheduler.pool.back());
        scheduler.pool.pop_back();
    } else if (!MapStack(fiber->stack)) {
        return false;
    }
    fiber->body = std::move(body);
    Fiber* started = fiber.get();
    scheduler.fibers.push_back(std::move(fiber));
    Resume(started);
    return true;
}

bool OnFiber() { return Fibers().running != nullptr; }

void FiberSetMayWaitAside(bool allowed)
{
    if (Fiber* fiber = Fibers().running) fiber->mayWaitAside = allowed;
}

FiberWaitScope::FiberWaitScope()
{
    if (Fiber* fiber = Fibers().running) ++fiber->waitScopes;
}

FiberWaitScope::~FiberWaitScope()
{
    if (Fiber* fiber = Fibers().running) --fiber->waitScopes;
}

bool FiberMayParkInScope()
{
    const Scheduler& scheduler = Fibers();
    return scheduler.running != nullptr && scheduler.running->mayWaitAside &&
           (!scheduler.parkRule || scheduler.parkRule());
}

bool FiberMayPark()
{
    const Scheduler& scheduler = Fibers();
    return scheduler.running != nullptr && scheduler.running->waitScopes > 0 && FiberMayParkInScope();
}

void FiberSetParkRule(std::function<bool()> rule) { Fibers().parkRule = std::move(rule); }

void FiberSetParkFault(std::function<const char*()> fault) { Fibers().parkFault = std::move(fault); }

void FiberSetSwitchHooks(FiberSwitchHooks hooks) { Fibers().hooks = std::move(hooks); }

bool FiberParksEveryWait()
{
    static const bool everyWait = ReadParksEveryWait();
    return everyWait;
}

int FiberYield()
{
    if (!FiberParksEveryWait() || !FiberMayPark()) return 0;
    Fiber* fiber = Fibers().running;
    fiber->collected = false;
    fiber->waits.clear();
    fiber->wakeAt = FiberClock::now();
    return Park(fiber);
}

int FiberPoll(pollfd* entries, nfds_t count, int timeoutMilliseconds)
{
    if (!FiberMayPark()) return poll(entries, count, timeoutMilliseconds);
    if (timeoutMilliseconds == 0) return poll(entries, count, 0);
    Fiber* fiber = Fibers().running;
    fiber->collected = false;
    fiber->waits.assign(entries, entries + count);
    fiber->wakeAt = timeoutMilliseconds < 0
                        ? FiberClock::time_point::max()
                        : FiberClock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    if (Park(fiber) != 0) {
        fiber->waits.clear();
        return -1;
    }
    int ready = 0;
    for (nfds_t i = 0; i < count; ++i) {
        entries[i].revents = fiber->waits[i].revents;
        if (entries[i].revents != 0) ++ready;
    }
    fiber->waits.clear();
    return ready;
}

void FiberCollectWaits(std::vector<pollfd>& entries, FiberClock::time_point& wakeAt)
{
    for (const std::unique_ptr<Fiber>& fiber : Fibers().fibers) {
        if (!fiber->parked) continue;
        fiber->collected = true;
        fiber->collectedAt = entries.size();
        for (pollfd entry : fiber->waits) {
            entry.revents = 0;
            entries.push_back(entry);
        }
        wakeAt = std::min(wakeAt, fiber->wakeAt);
    }
}

void FiberResumeReady(const std::vector<pollfd>& entries)
{
    // Which to resume is decided before any runs, since a fiber that runs may start, park
    // or end others' neighbours in the list; only fibers whose entries this poll held.
    std::vector<Fiber*> due;
    const FiberClock::time_point now = FiberClock::now();
    for (const std::unique_ptr<Fiber>& fiber : Fibers().fibers) {
        if (!fiber->parked || !fiber->collected) continue;
        fiber->collected = false;
        bool ready = false;
        for (size_t i = 0; i < fiber->waits.size(); ++i) {
            const size_t at = fiber->collectedAt + i;
            fiber->waits[i].revents = at < entries.size() ? entries[at].revents : 0;
            ready = ready || fiber->waits[i].revents != 0;
        }
        if (ready || now >= fiber->wakeAt) due.push_back(fiber.get());
    }
    for (Fiber* fiber : due) Resume(fiber);
}

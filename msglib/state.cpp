/*
 * Keeps the message library's settings and hooks in one record built on first use, with the run
 * flag and its eventfd wake descriptor held apart as globals. Each setter replaces one field. Each
 * hook getter answers a fixed default while no hook is registered: an empty name, false, an empty
 * first read, or no idle work. Clearing the run flag raises the eventfd and setting it drains the
 * counter, so the descriptor polls readable exactly while the flag is clear.
 */
#include "msglib/state.h"

#include "msglib/wire.h"

#include "foundation/files.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

constexpr int32_t kInitialHandshakeReplyId = 258;
constexpr std::chrono::milliseconds kDefaultClientTimeout = std::chrono::seconds(60);
constexpr std::chrono::milliseconds kDefaultStartTimeout = std::chrono::seconds(5);
constexpr uint32_t kDefaultMaxRequestSize = 256u * 1024u * 1024u;

struct ZorbLibraryState {
    int32_t handshakeReplyId = kInitialHandshakeReplyId;
    std::string programName;
    std::string clientIdFile;
    std::chrono::milliseconds clientTimeout = kDefaultClientTimeout;
    std::chrono::milliseconds startTimeout = kDefaultStartTimeout;
    uint32_t maxRequestSize = kDefaultMaxRequestSize;
    ZorbLogonUserLookup logonUserLookup;
    ZorbLogonAdminCheck logonAdminCheck;
    ZorbLogonSessionCheck logonSessionCheck;
    ZorbFirstReadLookup firstReadLookup;
    ZorbIdleWork idleWork;
};

// The run flag is apart from the rest: it alone is touched from other threads and from
// signal handlers.
std::atomic<bool> gRunning{true};
// Only a lock-free atomic may be stored from a signal handler, and the stop path relies on that.
static_assert(std::atomic<bool>::is_always_lock_free);

// Made before main runs, so that clearing the run flag from a signal handler or a control
// thread only writes to it. It stays readable while the flag is clear.
const int gStopWake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

void RaiseStopWake() {
    if (gStopWake < 0) return;
    int saved = errno;
    uint64_t one = 1;
    // Adds 1 to the eventfd counter. errno is saved because this can run inside a signal handler.
    ssize_t ignored = write(gStopWake, &one, sizeof one);  // a full counter is still readable
    (void)ignored;
    errno = saved;
}

void ClearStopWake() {
    if (gStopWake < 0) return;
    uint64_t count = 0;
    // Reading an eventfd resets its counter to zero, so it stops polling readable. Because the
    // descriptor is non-blocking, a counter already at zero returns at once.
    ssize_t ignored = read(gStopWake, &count, sizeof count);
    (void)ignored;
}

ZorbLibraryState& State() {
    static ZorbLibraryState state;
    return state;
}

}  // namespace

bool ZorbRunning() { return gRunning.load(); }

void ZorbSetRunning(bool running) {
    gRunning.store(running);
    if (running) {
        ClearStopWake();
    } else {
        RaiseStopWake();
    }
}

int ZorbStopWakeFd() { return gStopWake; }

int32_t ZorbHandshakeReplyId() { return State().handshakeReplyId; }
void ZorbSetHandshakeReplyId(int32_t replyId) { State().handshakeReplyId = replyId; }

const std::string& ZorbProgramName() { return State().programName; }
void ZorbSetProgramName(const std::string& name) { State().programName = name; }

void ZorbSetClientIdFile(const std::string& path) { State().clientIdFile = path; }

std::chrono::milliseconds ZorbClientTimeout() { return State().clientTimeout; }
void ZorbSetClientTimeout(std::chrono::milliseconds timeout) { State().clientTimeout = timeout; }

std::chrono::milliseconds ZorbStartTimeout() { return State().startTimeout; }
void ZorbSetStartTimeout(std::chrono::milliseconds timeout) { State().startTimeout = timeout; }

uint32_t ZorbMaxRequestSize() { return State().maxRequestSize; }
void ZorbSetMaxRequestSize(uint32_t bytes) { State().maxRequestSize = bytes; }

void ZorbSetLogonUserLookup(ZorbLogonUserLookup lookup) {
    State().logonUserLookup = std::move(lookup);
}

std::string ZorbLookupLogonUser(uint32_t logonId) {
    const auto& lookup = State().logonUserLookup;
    return lookup ? lookup(logonId) : std::string();
}

void ZorbSetLogonAdminCheck(ZorbLogonAdminCheck check) {
    State().logonAdminCheck = std::move(check);
}

bool ZorbIsAdminLogon(uint32_t logonId) {
    const auto& check = State().logonAdminCheck;
    return check && check(logonId);
}

void ZorbSetLogonSessionCheck(ZorbLogonSessionCheck check) {
    State().logonSessionCheck = std::move(check);
}

bool ZorbLogonHasSession(uint32_t logonId) {
    const auto& check = State().logonSessionCheck;
    return check && check(logonId);
}

void ZorbSetFirstReadLookup(ZorbFirstReadLookup lookup) {
    State().firstReadLookup = std::move(lookup);
}

ZorbFirstRead ZorbLookupFirstRead(uint32_t messageId, uint32_t logonId) {
    const auto& lookup = State().firstReadLookup;
    return lookup ? lookup(messageId, logonId) : ZorbFirstRead{};
}

void ZorbSetIdleWork(ZorbIdleWork work) {
    State().idleWork = std::move(work);
}

bool ZorbIdleWorkDue() {
    const ZorbIdleWork& work = State().idleWork;
    // Idle work is due only when a due hook is set and returns true.
    return work.due && work.due();
}

void ZorbRunIdleWork() {
    const ZorbIdleWork& work = State().idleWork;
    if (work.run) work.run();
}

int32_t ZorbNextClientId() {
    const std::string& path = State().clientIdFile;
    if (path.empty()) return 0;
    // "r+b" needs the file to exist already; a missing file yields 0 and nothing is created.
    UniqueFileStream file(std::fopen(path.c_str(), "r+b"));
    if (!file) return 0;
    uint8_t bytes[4];
    if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) return 0;
    // The counter is unsigned and wraps: a stored 41 returns 42, and a stored 0xFFFFFFFF wraps to
    // 0 and is stepped to 1.
    auto next = static_cast<int32_t>(ZorbGetU32(bytes) + 1u);
    if (next == 0) next = 1;  // 0 means "no client id"
    ZorbPutU32(bytes, static_cast<uint32_t>(next));
    // Rewinds so the new count overwrites the same 4 bytes in place.
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) return 0;
    if (std::fwrite(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) return 0;
    // Flushed before returning, so the next call, which opens the file afresh, reads the new
    // count.
    if (std::fflush(file.get()) != 0) return 0;
    return next;
}

void ZorbResetState() {
    // Assigning a fresh record drops every registered hook as well as the settings.
    State() = ZorbLibraryState{};
    // Goes through ZorbSetRunning so that the wake descriptor is drained as the flag is set.
    ZorbSetRunning(true);
}

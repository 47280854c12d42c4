/*
 * Keeps two independent per-address limits, one for guesses and one for stalls, each an
 * AddressLimit built on first use. CountOne adds an event to the address's fixed window, starting
 * a new window once the old one has passed. Reached reports whether the count in the open window
 * exceeds the limit, logging the refusal at most once per window. Wait gives the time left in that
 * window. Set replaces the limit and window and forgets every count.
 */
#include "msglib/addresslimits.h"

#include "msglib/report.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

constexpr uint32_t kDefaultCount = 20;
constexpr std::chrono::milliseconds kDefaultWindow = std::chrono::minutes(1);
// Addresses remembered at once. Past it, addresses whose window has passed are forgotten
// first, then the one counted longest ago.
constexpr size_t kMaxAddresses = 4096;

using Clock = std::chrono::steady_clock;

// An IPv6 address: IPv4 peers as IPv4-mapped addresses, IPv6 peers cut to their /64.
using AddressKey = std::array<uint8_t, 16>;

// Hashes the 16 key bytes as one string.
struct KeyHash {
    size_t operator()(const AddressKey& key) const {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    }
};

struct Count {
    Clock::time_point windowStart;
    uint32_t count = 0;
    // min() means no refusal has been logged yet.
    Clock::time_point loggedAt = Clock::time_point::min();
};

// True when the first 12 bytes are the IPv4-mapped prefix, so the last 4 hold an IPv4 address.
bool IsIPv4(const AddressKey& key) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(key.data(), kMapped, sizeof kMapped) == 0;
}

AddressKey KeyOf(const sockaddr_storage& address) {
    AddressKey key{};
    if (address.ss_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &address, sizeof v4);
        key[10] = key[11] = 0xFF;
        std::memcpy(key.data() + 12, &v4.sin_addr, 4);
    } else if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &address, sizeof v6);
        std::memcpy(key.data(), &v6.sin6_addr, key.size());
        // An IPv4-mapped IPv6 peer is kept whole so it shares a count with the same address
        // reached over IPv4. Any other IPv6 peer loses its low 8 bytes, so 2001:db8::1 and
        // 2001:db8::2 share one count.
        if (!IsIPv4(key)) std::memset(key.data() + 8, 0, 8);
    }
    return key;
}

std::string KeyText(const AddressKey& key) {
    char text[INET6_ADDRSTRLEN] = "";
    if (IsIPv4(key)) {
        inet_ntop(AF_INET, key.data() + 12, text, sizeof text);
        return text;
    }
    inet_ntop(AF_INET6, key.data(), text, sizeof text);
    return std::string(text) + "/64";
}

// One limit: counts per address in windows, and the refusal's log line (its format takes
// the address, the limit and the window's seconds).
class AddressLimit {
 public:
    explicit AddressLimit(const char* refusal) : refusal_(refusal) {}

    void Set(uint32_t limit, std::chrono::milliseconds window) {
        limit_ = limit;
        window_ = window;
        // Dropping the counts keeps old counts from being judged against the new limit or window.
        counts_.clear();
    }

    void CountOne(const sockaddr_storage& address) {
        const Clock::time_point now = Clock::now();
        const AddressKey key = KeyOf(address);
        auto found = counts_.find(key);
        if (found == counts_.end()) {
            if (counts_.size() >= kMaxAddresses) MakeRoom(now);
            found = counts_.emplace(key, Count{now, 0}).first;
        }
        Count& count = found->second;
        // With a 60 s window, a count at t=0 opens the window. A count at t=70 s finds it closed
        // and starts again at 1.
        if (!WindowOpen(count, now)) {
            count.windowStart = now;
            count.count = 0;
        }
        // Saturates rather than wrapping back to 0.
        if (count.count < UINT32_MAX) ++count.count;
    }

    bool Reached(const sockaddr_storage& address) {
        const Clock::time_point now = Clock::now();
        const AddressKey key = KeyOf(address);
        auto found = counts_.find(key);
        if (found == counts_.end()) return false;
        Count& count = found->second;
        // The limit is exceeded, not met: with a limit of 20, the 21st event in one window is the
        // first refused.
        if (!WindowOpen(count, now) || count.count <= limit_) return false;
        // The log line comes once per address per window, however many refusals follow.
        if (!LoggedInWindow(count, now)) {
            count.loggedAt = now;
            ZorbReportError(refusal_, KeyText(key).c_str(), limit_,
                            static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(window_).count()));
        }
        return true;
    }

    // Time left in the open window, rounded up. With a 60 s window opened 45.2 s ago, this gives
    // 14800 ms. It is 0 when the address is not refused, and calling Reached here can log the
    // refusal.
    std::chrono::milliseconds Wait(const sockaddr_storage& address) {
        if (!Reached(address)) return std::chrono::milliseconds(0);
        const Count& count = counts_.at(KeyOf(address));
        return std::chrono::ceil<std::chrono::milliseconds>(window_ - (Clock::now() - count.windowStart));
    }

 private:
    bool WindowOpen(const Count& count, Clock::time_point now) const { return now - count.windowStart < window_; }

    bool LoggedInWindow(const Count& count, Clock::time_point now) const {
        return count.loggedAt != Clock::time_point::min() && now - count.loggedAt < window_;
    }

    // Addresses whose window and last log have both lapsed go first. If the map is still full, the
    // one with the earliest window start is dropped, found by a full scan.
    void MakeRoom(Clock::time_point now) {
        std::erase_if(counts_, [&](const auto& entry) {
            // An address logged within the window is kept, so it is not logged again straight
            // after being forgotten.
            return !WindowOpen(entry.second, now) && !LoggedInWindow(entry.second, now);
        });
        if (counts_.size() < kMaxAddresses) return;
        auto oldest = counts_.begin();
        for (auto it = counts_.begin(); it != counts_.end(); ++it) {
            if (it->second.windowStart < oldest->second.windowStart) oldest = it;
        }
        counts_.erase(oldest);
    }

    const char* refusal_;
    uint32_t limit_ = kDefaultCount;
    std::chrono::milliseconds window_ = kDefaultWindow;
    std::unordered_map<AddressKey, Count, KeyHash> counts_;
};

// Built on first use and shared by every caller.
AddressLimit& Guesses() {
    static AddressLimit limit("Refusing unknown logon ids, pass phrases and logons from %s: more than %u "
                              "guesses in %lld seconds");
    return limit;
}

AddressLimit& Stalls() {
    static AddressLimit limit("Closing new connections from %s: more than %u stalled requests in %lld seconds");
    return limit;
}

}  // namespace

void ZorbCountGuess(const ZorbConnection& connection) { Guesses().CountOne(connection.address); }

bool ZorbGuessLimitReached(const ZorbConnection& connection) { return Guesses().Reached(connection.address); }

std::chrono::milliseconds ZorbGuessLimitWait(const ZorbConnection& connection) {
    return Guesses().Wait(connection.address);
}

// Also forgets all guess counts held so far.
void ZorbSetGuessLimit(uint32_t guesses, std::chrono::milliseconds window) { Guesses().Set(guesses, window); }

void ZorbResetGuessLimits() { ZorbSetGuessLimit(kDefaultCount, kDefaultWindow); }

void ZorbCountStall(const sockaddr_storage& address) { Stalls().CountOne(address); }

bool ZorbStallLimitReached(const sockaddr_storage& address) { return Stalls().Reached(address); }

// Also forgets all stall counts held so far.
void ZorbSetStallLimit(uint32_t stalls, std::chrono::milliseconds window) { Stalls().Set(stalls, window); }

void ZorbResetStallLimits() { ZorbSetStallLimit(kDefaultCount, kDefaultWindow); }

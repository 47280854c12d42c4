/*
 * Counts guesses per peer address in one process-wide table and decides when an address has
 * guessed too often. ZorbCountGuess adds to the address's tally, starting a fresh window once the
 * old one has passed. ZorbGuessLimitReached reads the tally without counting, answers true while
 * it exceeds the limit in the open window, and logs only the first refusal of each window. Each
 * address is reduced to a 16-byte key, and ZorbSetGuessLimit replaces the limit and empties the
 * table.
 */
#include "msglib/guesslimit.h"

#include "msglib/report.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

constexpr uint32_t kDefaultGuesses = 20;
constexpr std::chrono::milliseconds kDefaultWindow = std::chrono::minutes(1);
// Addresses remembered at once. Past it, addresses whose window has passed are forgotten
// first, then the one counted longest ago.
constexpr size_t kMaxAddresses = 4096;

using Clock = std::chrono::steady_clock;

// An IPv6 address: IPv4 peers as IPv4-mapped addresses, IPv6 peers cut to their /64.
using AddressKey = std::array<uint8_t, 16>;

// Hashes the 16 key bytes as one byte string, so keys that are equal byte for byte hash equally.
struct KeyHash {
    size_t operator()(const AddressKey& key) const {
        return std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
    }
};

// One key's tally: the guesses since windowStart, and when its refusal was last logged, where
// min() means never.
struct Count {
    Clock::time_point windowStart;
    uint32_t guesses = 0;
    Clock::time_point loggedAt = Clock::time_point::min();
};

struct Limits {
    uint32_t guesses = kDefaultGuesses;
    std::chrono::milliseconds window = kDefaultWindow;
    std::unordered_map<AddressKey, Count, KeyHash> counts;
};

Limits& State() {
    static Limits limits;
    return limits;
}

bool IsIPv4(const AddressKey& key) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::memcmp(key.data(), kMapped, sizeof kMapped) == 0;
}

AddressKey KeyOf(const sockaddr_storage& address) {
    AddressKey key{};
    if (address.ss_family == AF_INET) {
        sockaddr_in v4;
        std::memcpy(&v4, &address, sizeof v4);
        // An IPv4 peer a.b.c.d becomes ::ffff:a.b.c.d, the same key an IPv6 socket gives that peer
        // in mapped form.
        key[10] = key[11] = 0xFF;
        std::memcpy(key.data() + 12, &v4.sin_addr, 4);
    } else if (address.ss_family == AF_INET6) {
        sockaddr_in6 v6;
        std::memcpy(&v6, &address, sizeof v6);
        std::memcpy(key.data(), &v6.sin6_addr, key.size());
        // Mapped IPv4 addresses keep all 16 bytes; other IPv6 addresses lose their low 8 bytes, so
        // a whole /64 shares one key.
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

bool WindowOpen(const Limits& limits, const Count& count, Clock::time_point now) {
    return now - count.windowStart < limits.window;
}

bool LoggedInWindow(const Limits& limits, const Count& count, Clock::time_point now) {
    return count.loggedAt != Clock::time_point::min() && now - count.loggedAt < limits.window;
}

void MakeRoom(Limits& limits, Clock::time_point now) {
    // First drops tallies whose window has passed and whose last log is over a window old. A tally
    // still within a window of its log is kept, so a new burst from it is refused without a second
    // log line.
    std::erase_if(limits.counts, [&](const auto& entry) {
        return !WindowOpen(limits, entry.second, now) && !LoggedInWindow(limits, entry.second, now);
    });
    if (limits.counts.size() < kMaxAddresses) return;
    // If the table is still full, a linear scan drops the tally whose window began earliest,
    // freeing exactly one slot for the caller's new address.
    auto oldest = limits.counts.begin();
    for (auto it = limits.counts.begin(); it != limits.counts.end(); ++it) {
        if (it->second.windowStart < oldest->second.windowStart) oldest = it;
    }
    limits.counts.erase(oldest);
}

}  // namespace

void ZorbCountGuess(const ZorbConnection& connection) {
    Limits& limits = State();
    const Clock::time_point now = Clock::now();
    const AddressKey key = KeyOf(connection.address);
    auto found = limits.counts.find(key);
    if (found == limits.counts.end()) {
        // MakeRoom runs only when a new address must join a full table, so the table never grows
        // past kMaxAddresses.
        if (limits.counts.size() >= kMaxAddresses) MakeRoom(limits, now);
        found = limits.counts.emplace(key, Count{now, 0}).first;
    }
    Count& count = found->second;
    // With a 60-second window, a guess 61 seconds after windowStart restarts the window, and this
    // guess counts as its first.
    if (!WindowOpen(limits, count, now)) {
        count.windowStart = now;
        count.guesses = 0;
    }
    // Saturates rather than wrapping to 0, which would let the address guess again.
    if (count.guesses < UINT32_MAX) ++count.guesses;
}

bool ZorbGuessLimitReached(const ZorbConnection& connection) {
    Limits& limits = State();
    const Clock::time_point now = Clock::now();
    const AddressKey key = KeyOf(connection.address);
    auto found = limits.counts.find(key);
    if (found == limits.counts.end()) return false;
    Count& count = found->second;
    // Refusal starts only above the limit: with a limit of 20, a tally of 20 answers false and a
    // tally of 21 answers true.
    if (!WindowOpen(limits, count, now) || count.guesses <= limits.guesses) return false;
    if (!LoggedInWindow(limits, count, now)) {
        count.loggedAt = now;
        ZorbReportError("Refusing unknown logon ids, pass phrases and logons from %s: more than %u "
                        "guesses in %lld seconds",
                        KeyText(key).c_str(), limits.guesses,
                        static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                   limits.window).count()));
    }
    return true;
}

void ZorbSetGuessLimit(uint32_t guesses, std::chrono::milliseconds window) {
    Limits& limits = State();
    limits.guesses = guesses;
    limits.window = window;
    limits.counts.clear();
}

void ZorbResetGuessLimits() { ZorbSetGuessLimit(kDefaultGuesses, kDefaultWindow); }

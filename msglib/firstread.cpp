/*
 * Sums a row's header-scaled, fixed and counted bytes, capped, to tell when a request may be
 * served.
 */
#include "msglib/firstread.h"

#include <algorithm>

uint32_t ZorbFirstReadBytes(const ZorbFirstRead& read, const ZorbMsgHeader& header,
                            std::span<const uint8_t> arrived) {
    // With ZorbReadsText(8, 4) and length 5: leading 5, total 13; a count of 100 at bytes 9 to 12
    // gives 113.
    const uint64_t leading = static_cast<uint64_t>(header.length) * read.headerUnit;
    uint64_t total = leading + read.fixed;
    if (read.countAt >= 0 && static_cast<uint64_t>(read.countAt) + 4 <= read.fixed) {
        const uint64_t at = leading + static_cast<uint64_t>(read.countAt);
        if (at + 4 <= arrived.size()) {
            const auto count = static_cast<int32_t>(ZorbGetU32(arrived.data() + at));
            if (count >= 0) total += static_cast<uint64_t>(count) + read.after;
        }
    }
    return static_cast<uint32_t>(std::min<uint64_t>(total, ZorbFirstReadLimit));
}

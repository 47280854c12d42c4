/*
 * Checks UTF-8 by the rules SQL databases apply and converts between Latin-1 bytes and UTF-8.
 * DecodeAt decodes one sequence and is shared by IsWellFormedUTF8 and UTF8ToLatin1, so both refuse
 * exactly the same texts. Latin1ToUTF8 uses ASCIIPrefixLength to copy ASCII runs whole, and writes
 * each byte at or above 0x80 as two bytes.
 */
#include "foundation/utf8.h"

#include <cstdint>
#include <cstring>
#include <utility>

namespace {

// A continuation byte has the bit form 10xxxxxx.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The code point of the well-formed sequence at text[at], and its length; length 0
// when the bytes there are not one.
struct Decoded {
  uint32_t codePoint = 0;
  size_t length = 0;
};

// Callers keep at below text.size(). The lead byte sets the length, its payload bits and the
// smallest code point that length may carry.
Decoded DecodeAt(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {lead, 1};
  size_t length;
  uint32_t codePoint;
  uint32_t smallest;
  // Leads C0 and C1 can only start overlong forms of ASCII. F5 to FF and stray continuation bytes
  // fall through to the empty result.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
    smallest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    smallest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    smallest = 0x10000;
  } else {
    return {};
  }
  if (text.size() - at < length) return {};
  for (size_t i = 1; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[at + i]);
    if (!IsContinuation(c)) return {};
    codePoint = (codePoint << 6) | (c & 0x3F);
  }
  // Refuses overlong forms, values past U+10FFFF and surrogates. For example, E0 80 80 decodes to
  // 0, which is below 0x800, and F4 90 80 80 decodes to 0x110000.
  if (codePoint < smallest || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return {};
  return {codePoint, length};
}

} // namespace

bool IsWellFormedUTF8(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const Decoded decoded = DecodeAt(text, at);
    if (decoded.length == 0) return false;
    at += decoded.length;
  }
  return true;
}

size_t ASCIIPrefixLength(std::string_view text) {
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  size_t at = 0;
  // memcpy allows unaligned reads. A high bit anywhere in the eight bytes stops the word steps,
  // and the byte loop then finds the exact place.
  for (; at + 8 <= text.size(); at += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + at, 8);
    if (word & kHighBits) break;
  }
  while (at < text.size() && static_cast<unsigned char>(text[at]) < 0x80) ++at;
  return at;
}

std::string Latin1ToUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Runs of ASCII, most of any text, are copied whole.
  while (!text.empty()) {
    const size_t plain = ASCIIPrefixLength(text);
    out.append(text.substr(0, plain));
    if (plain == text.size()) break;
    const auto byte = static_cast<unsigned char>(text[plain]);
    // Latin-1 values stay below 0x100, so two bytes always suffice. For example, 0xE9 gives 0xC0|3
    // = C3 and 0x80|0x29 = A9.
    out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
    out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    text.remove_prefix(plain + 1);
  }
  return out;
}

bool UTF8ToLatin1(std::string_view text, std::string* out) {
  std::string latin1;
  latin1.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const Decoded decoded = DecodeAt(text, at);
    if (decoded.length == 0) return false;
    // The result is built in a local, so out is written only once the whole text has decoded.
    latin1.push_back(decoded.codePoint <= 0xFF ? static_cast<char>(decoded.codePoint) : '?');
    at += decoded.length;
  }
  *out = std::move(latin1);
  return true;
}

/*
 * Escapes text for the XML of audit records one character at a time. NextPiece decides how the
 * character at the front is written and how many bytes it takes, and EachPiece walks the text with
 * it, handing each written piece to a sink. The length, append and string functions all share that
 * walk, so a computed length equals what appending writes for the same markup in UTF-8 mode.
 * CutAtCharacter uses the same character test to trim text without splitting a character.
 */
#include "deposit/auditxml.h"

#include <cstdint>
#include <cstdio>

#include "foundation/utf8.h"

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 character at the start of text; 0 when the bytes
// there start none.
size_t CharacterLength(std::string_view text) {
  // Callers pass only non-empty text, since front() of an empty view is undefined: EachPiece stops
  // on empty text, and CutAtCharacter passes a suffix that starts before the end.
  const auto lead = static_cast<unsigned char>(text.front());
  // Leads 0xC0, 0xC1 and 0xF5 and up start no character, and neither does a lone continuation byte
  // (0x80 to 0xBF). A three-byte lead in a text of two bytes gives 0 through the size check.
  const size_t length = lead < 0x80                   ? 1
                        : lead >= 0xC2 && lead <= 0xDF ? 2
                        : lead >= 0xE0 && lead <= 0xEF ? 3
                        : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                       : 0;
  if (length == 0 || length > text.size()) return 0;
  return length == 1 || IsWellFormedUTF8(text.substr(0, length)) ? length : 0;
}

// U+FFFE and U+FFFF: well-formed UTF-8, but no XML character.
bool IsNonCharacter(std::string_view character) {
  return character.size() == 3 && character[0] == '\xEF' && character[1] == '\xBF' &&
         (character[2] == '\xBE' || character[2] == '\xBF');
}

// How the character at the start of text is written, and how many bytes of text it is.
struct Piece {
  std::string_view written;
  size_t taken;
};

// scratch backs the returned view for a stray byte, so each piece must be used before the next
// call, which EachPiece's sink does. Example: a byte 0xE9 not starting a well-formed character
// becomes "&#233;", seven bytes with its NUL.
Piece NextPiece(std::string_view text, AuditMarkup markup, AuditTextBytes bytes, char (&scratch)[8]) {
  const bool named = markup == AuditMarkup::Named;
  const auto c = static_cast<unsigned char>(text.front());
  switch (c) {
    case '&': return {named ? "&amp;" : "&#038;", 1};
    case '<': return {named ? "&lt;" : "&#060;", 1};
    case '>': return {named ? "&gt;" : "&#062;", 1};
    case '\r': return {named ? "&#13;" : "&#013;", 1};
    case '\t':
    case '\n': return {text.substr(0, 1), 1};
    default: break;
  }
  // After the switch, the only bytes below 0x20 left are control characters other than tab, LF and
  // CR. DEL (0x7F) passes as it is.
  if (c < 0x20) return {kReplacementCharacter, 1};
  const size_t length = bytes == AuditTextBytes::EightBit && c >= 0x80 ? 0 : CharacterLength(text);
  if (length == 0) {
    std::snprintf(scratch, sizeof scratch, "&#%03u;", static_cast<unsigned>(c));
    return {scratch, 1};
  }
  const std::string_view character = text.substr(0, length);
  if (IsNonCharacter(character)) return {kReplacementCharacter, length};
  return {character, length};
}

template <typename Sink>
void EachPiece(std::string_view text, AuditMarkup markup, AuditTextBytes bytes, Sink sink) {
  char scratch[8];
  while (!text.empty()) {
    const Piece piece = NextPiece(text, markup, bytes, scratch);
    sink(piece.written);
    text.remove_prefix(piece.taken);
  }
}

}  // namespace

size_t AuditXMLTextLength(std::string_view text, AuditMarkup markup) {
  size_t length = 0;
  EachPiece(text, markup, AuditTextBytes::UTF8, [&](std::string_view piece) { length += piece.size(); });
  return length;
}

void AppendAuditXMLText(std::string& out, std::string_view text, AuditMarkup markup, AuditTextBytes bytes) {
  EachPiece(text, markup, bytes, [&](std::string_view piece) { out += piece; });
}

std::string AuditXMLText(std::string_view text, AuditMarkup markup, AuditTextBytes bytes) {
  std::string out;
  AppendAuditXMLText(out, text, markup, bytes);
  return out;
}

void AppendAuditXMLElement(std::string& out, std::string_view name, std::string_view text, AuditMarkup markup) {
  out += '<';
  out += name;
  out += '>';
  AppendAuditXMLText(out, text, markup);
  out += "</";
  out += name;
  out += '>';
}

size_t AuditXMLElementLength(std::string_view name, std::string_view text, AuditMarkup markup) {
  // The five bytes are '<', '>', '</' and '>'. Example: name "ID", text "a&b" and Named give 4 + 5
  // + 7 = 16, the size of <ID>a&amp;b</ID>.
  return 2 * name.size() + 5 + AuditXMLTextLength(text, markup);
}

std::string_view CutAtCharacter(std::string_view text, size_t maxBytes) {
  size_t kept = 0;
  while (kept < text.size()) {
    const size_t length = CharacterLength(text.substr(kept));
    const size_t step = length == 0 ? 1 : length;
    // Example: "aé" (é as two bytes) with maxBytes 2 keeps only "a", since 1 + 2 exceeds 2. A
    // maxBytes of 0 gives an empty view.
    if (kept + step > maxBytes) break;
    kept += step;
  }
  return text.substr(0, kept);
}

/*
 * Gathers string helpers: formatting into std::string, bounded copies and joins on C buffers,
 * trimming, case folding, number checks, UTF-8 measuring and validation, token scanning and XML
 * escaping. Most C-string helpers work in place and return the pointer they were given, or nullptr
 * for nullptr. UTF8CharacterLength is the strict decoder XMLEscapeText uses to pass whole
 * characters, while UTF8SeqLength and IsValidUTF8 look only at lead ranges and continuation bits.
 */
#include "foundation/strings.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/log.h"

namespace {

// Only space and tab; IsBlankString uses isspace, which also takes newlines.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsAsciiLetter(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool IsAsciiDigit(unsigned char c) { return c >= '0' && c <= '9'; }

bool IsContinuationByte(unsigned char c) { return (c & 0xC0) == 0x80; }

bool IsTokenChar(unsigned char c) {
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '-' || c == '.' || c == '_';
}

// ScanToken yields nullopt once a token reaches 1024 bytes, XMLEscapeText once its output reaches
// 16370.
constexpr size_t kTokenLimit = 1024;
constexpr size_t kXmlEscapeLimit = 16370;

}  // namespace

std::string FormatStringV(const char* format, va_list arguments) {
  va_list measuring;
  // vsnprintf consumes the va_list it reads, so the measuring pass uses a copy and the writing
  // pass gets the original.
  va_copy(measuring, arguments);
  const int length = vsnprintf(nullptr, 0, format, measuring);
  va_end(measuring);
  if (length <= 0) return std::string();
  std::string text(static_cast<size_t>(length), '\0');
  // std::string keeps room for a terminator after its last character.
  vsnprintf(text.data(), text.size() + 1, format, arguments);
  return text;
}

void WipeSecret(void* data, size_t size)
{
    // explicit_bzero is not removed as a dead store the way a plain memset before freeing can be.
    if (data != nullptr)
        explicit_bzero(data, size);
}

std::string FormatString(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::string text = FormatStringV(format, arguments);
  va_end(arguments);
  return text;
}

std::optional<std::string> DupString(const char* text) {
  if (text == nullptr) return std::nullopt;
  try {
    return std::string(text);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    LogMessage(1, "Unable to allocate memory to copy string");
    return std::nullopt;
  }
}

char* UpperCaseString(char* text) {
  if (text == nullptr) return nullptr;
  // Only ASCII a to z change, regardless of locale, so bytes of UTF-8 characters pass unchanged.
  for (char* p = text; *p != '\0'; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

void UpperCaseString(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

char* TrimBlanks(char* text) {
  // Leading blanks are skipped by moving the pointer, trailing ones are overwritten with NULs: "
  // ab \t" returns a pointer to "ab" inside the caller's buffer.
  if (text == nullptr) return nullptr;
  while (IsBlank(*text)) ++text;
  size_t length = strlen(text);
  while (length > 0 && IsBlank(text[length - 1])) text[--length] = '\0';
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

int IsBlankString(const char* text) {
  if (text == nullptr) return -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (!isspace(static_cast<unsigned char>(*p))) return 0;
  }
  return 1;
}

std::string TextWithoutTrailingNULs(std::string_view bytes) {
  // Only trailing NULs go: "ab\0\0" gives "ab", NULs alone give an empty string, inner NULs stay.
  const size_t end = bytes.find_last_not_of('\0');
  return std::string(bytes.substr(0, end == std::string_view::npos ? 0 : end + 1));
}

int IsIntegerString(const char* text) {
  if (text == nullptr) return 0;
  std::string_view s = TrimBlanks(std::string_view(text));
  const bool negative = !s.empty() && s.front() == '-';
  if (negative) s.remove_prefix(1);
  // Ten digits at most, so the int64 sum cannot overflow; "-", "" and a '+' sign all give 0.
  if (s.empty() || s.size() > 10) return 0;
  int64_t value = 0;
  for (char c : s) {
    if (!IsAsciiDigit(static_cast<unsigned char>(c))) return 0;
    value = value * 10 + (c - '0');
  }
  // Ten digits reach past 32 bits; the value must fit a 32-bit field.
  return (negative ? -value >= INT32_MIN : value <= INT32_MAX) ? 1 : 0;
}

char* StripQuotes(char* text) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  // A lone '"' is not stripped; "\"\"" yields an empty text one past the opening quote.
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    text[length - 1] = '\0';
    return text + 1;
  }
  return text;
}

// No blanks or '+': any non-digit, "" or "-" gives 0, the same as "0"; "4294967297" wraps to 1.
int ParseDecimal(const char* text) {
  if (text == nullptr) return 0;
  bool negative = false;
  if (*text == '-') {
    negative = true;
    ++text;
  }
  uint32_t value = 0;  // unsigned, so an overlong number wraps instead of overflowing
  for (; *text != '\0'; ++text) {
    if (!IsAsciiDigit(static_cast<unsigned char>(*text))) return 0;
    value = value * 10 + static_cast<uint32_t>(*text - '0');
  }
  return static_cast<int>(negative ? 0u - value : value);
}

char* CopyStringBounded(char* target, const char* source, size_t size) {
  if (target == nullptr) return nullptr;
  if (size == 0) return target;
  if (source == nullptr) {
    target[0] = '\0';
    return target;
  }
  size_t length = strlen(source);
  // size counts the terminator: with size 4, "hello" becomes "hel" and the truncation is logged;
  // memmove allows overlap.
  size_t copied = length < size ? length : size - 1;
  memmove(target, source, copied);
  target[copied] = '\0';
  if (length >= size) {
    LogMessage(0, "%s exceeds %zu, truncating to >\n%s", source, size - 1, target);
  }
  return target;
}

char* JoinStringBounded(char* target, const char* source, size_t size) {
  if (target == nullptr || source == nullptr) return nullptr;
  size_t targetLength = strlen(target);
  size_t sourceLength = strlen(source);
  // Joins only when the whole result fits: "ab" and "cd" join with size 5, but with size 4 the
  // target stays unchanged and the attempt is logged.
  if (targetLength + sourceLength < size) {
    memmove(target + targetLength, source, sourceLength + 1);
  } else {
    LogMessage(0, "Tried to join %s and %s into a %lld size string", target, source,
               static_cast<long long>(size) - 1);
  }
  return target;
}

int IsNumberString(const char* text) {
  if (text == nullptr) return 0;
  char* end = nullptr;
  strtod(text, &end);
  // strtod must consume the whole text: "12abc" gives 0, while "1e3" and leading white space pass.
  return *end == '\0' ? 1 : 0;
}

// column is where the caller's line already stands; runs of spaces are skipped. With width 10 from
// column 0, "aaa bbb ccc" puts "aaa bbb" on one line (column 7) and wraps before "ccc", since 7 +
// 1 + 3 exceeds 10.
std::string WrapWords(std::string_view text, size_t indent, size_t column, size_t width) {
  std::string out;
  bool lineEmpty = true;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    at = end + 1;
    if (word.empty()) continue;
    // A line's first word never wraps, so a word longer than width overruns rather than being
    // split.
    if (!lineEmpty && column + 1 + word.size() > width) {
      out += '\n';
      out.append(indent, ' ');
      column = indent;
    } else if (!lineEmpty) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
    lineEmpty = false;
  }
  return out + "\n";
}

int IsValidTableName(const char* name) {
  if (name == nullptr || *name == '\0') return 0;
  // Built-in names pass in any case despite their leading '_'; others need a letter first, then
  // letters, digits or '_', with no length limit.
  static const char* const kBuiltIn[] = {"_LINKS", "_ANNOTATIONS", "_FAILED_ENTRIES", "_AUDIT"};
  for (const char* builtIn : kBuiltIn) {
    if (strcasecmp(name, builtIn) == 0) return 1;
  }
  if (!IsAsciiLetter(static_cast<unsigned char>(name[0]))) return 0;
  for (const char* p = name + 1; *p != '\0'; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '_') return 0;
  }
  return 1;
}

int UTF8SeqLength(const char* p) {
  if (p == nullptr || *p == '\0') return 0;
  unsigned char lead = static_cast<unsigned char>(*p);
  int length;
  // Only the lead's pattern is read; ASCII, stray continuations, bad leads and short sequences
  // count as one byte, so callers always advance.
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
  } else {
    return 1;
  }
  // The terminating NUL is not a continuation byte, so this never reads past it.
  for (int i = 1; i < length; ++i) {
    if (!IsContinuationByte(static_cast<unsigned char>(p[i]))) return 1;
  }
  return length;
}

size_t UTF8CharacterLength(std::string_view text) {
  if (text.empty()) return 0;
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80;   // range of the second byte, narrowed where the lead
  unsigned char high = 0xBF;  // alone would allow overlong forms, surrogates or > U+10FFFF
  // Leads C0 and C1 would only make overlong forms; E0 needs a second byte from A0, ED stops at 9F
  // to exclude surrogates, F4 stops at 8F to stay at U+10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  const auto second = static_cast<unsigned char>(text[1]);
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!IsContinuationByte(static_cast<unsigned char>(text[i]))) return 0;
  }
  return length;
}

int UTF8CharCount(const char* text) {
  if (text == nullptr) return 0;
  int count = 0;
  for (int step; (step = UTF8SeqLength(text)) != 0; text += step) ++count;
  return count;
}

// Leads C0, C1 and F5 to F7 pass here although UTF8CharacterLength refuses them; null counts as
// valid.
int IsValidUTF8(const char* text) {
  if (text == nullptr) return 1;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    unsigned char c = *p++;
    int continuations;
    if (c < 0x80) {
      continue;
    } else if (c >= 0xC0 && c <= 0xDF) {
      continuations = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      continuations = 2;
    } else if (c >= 0xF0 && c <= 0xF7) {
      continuations = 3;
    } else {
      return 0;
    }
    for (int i = 0; i < continuations; ++i) {
      // The terminating NUL is no continuation byte, so a truncated sequence returns 0 before
      // reading past the end.
      if (!IsContinuationByte(*p)) return 0;
      ++p;
    }
  }
  return 1;
}

// "a\nb\nc" becomes "b", "c" and an empty line, as NUL-terminated strings; without a line feed the
// text is unchanged.
char* DropFirstLine(char* text) {
  if (text == nullptr) return nullptr;
  char* lineFeed = strchr(text, '\n');
  if (lineFeed == nullptr) return text;
  size_t oldLength = strlen(text);
  size_t restLength = strlen(lineFeed + 1);
  memmove(text, lineFeed + 1, restLength + 1);
  // Clear what the move left behind, so the list always ends with an empty line.
  memset(text + restLength, 0, oldLength - restLength);
  for (char* p = text; p < text + restLength; ++p) {
    if (*p == '\n') *p = '\0';
  }
  return text;
}

char* ReadTextLine(FILE* file, char* buffer, size_t size) {
  if (file == nullptr || buffer == nullptr || size < 2) return nullptr;
  size_t length = 0;
  int c = EOF;
  // Carriage returns are dropped and use no room. A line of exactly size - 1 characters leaves its
  // line feed unread, so the next call returns an empty line.
  while (length < size - 1 && (c = fgetc(file)) != EOF && c != '\n') {
    if (c != '\r') buffer[length++] = static_cast<char>(c);
  }
  buffer[length] = '\0';
  if (c == EOF && length == 0) return nullptr;
  return buffer;
}

std::optional<std::string> ScanToken(const char* text, const char** next, bool keepQuotes) {
  if (text == nullptr) return std::nullopt;
  const char* p = text;
  while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') ++p;
  std::string token;
  if (*p == '"') {
    if (keepQuotes) token += '"';
    ++p;
    for (;;) {
      if (*p == '\0') return std::nullopt;
      if (*p == '"') break;
      // A backslash takes the next character literally, with no translation such as \n; an
      // unterminated quote gives nullopt.
      if (*p == '\\') {
        ++p;
        if (*p == '\0') return std::nullopt;
      }
      token += *p++;
      if (token.size() >= kTokenLimit) return std::nullopt;
    }
    ++p;
    if (keepQuotes) token += '"';
  } else {
    while (IsTokenChar(static_cast<unsigned char>(*p))) token += *p++;
  }
  // An unquoted token may be empty, as when the text starts with '='; next is set only on success.
  if (token.size() >= kTokenLimit) return std::nullopt;
  if (next != nullptr) *next = p;
  return token;
}

std::optional<std::string> XMLEscapeText(const char* text) {
  if (text == nullptr) return std::nullopt;
  // Whole-text validity decides single bytes: kept in valid UTF-8, otherwise numeric references
  // except letters and digits, so a space becomes "&#32;".
  const bool validUtf8 = IsValidUTF8(text) == 1;
  std::string escaped;
  for (std::string_view rest(text); !rest.empty();) {
    const auto c = static_cast<unsigned char>(rest.front());
    // Whole characters: a well-formed UTF-8 character passes as it is, even in a text
    // that is not UTF-8 throughout.
    size_t length = UTF8CharacterLength(rest);
    if (length > 1) {
      escaped.append(rest.substr(0, length));
      rest.remove_prefix(length);
    } else {
      switch (c) {
        case '&': escaped += "&amp;"; break;
        case '"': escaped += "&quot;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '\'': escaped += "&apos;"; break;
        default:
          if (!validUtf8 && !IsAsciiLetter(c) && !IsAsciiDigit(c)) {
            escaped += "&#" + std::to_string(c) + ";";
          } else {
            escaped += static_cast<char>(c);
          }
      }
      rest.remove_prefix(1);
    }
    // Checked after each character, so output reaching 16370 bytes gives nullopt.
    if (escaped.size() >= kXmlEscapeLimit) return std::nullopt;
  }
  return escaped;
}

#include "docstore/tag_list.h"

#include <algorithm>

#include "foundation/log.h"
#include "foundation/strings.h"

namespace {

// Long names are shown in the message only up to this length.
constexpr size_t kShownNameLimit = 964;
// The most of a name line GetTagListNameLine gives.
constexpr size_t kNameLineLimit = 1023;

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

bool IsBlankLine(std::string_view line) { return std::all_of(line.begin(), line.end(), IsWhite); }

std::string_view TrimWhite(std::string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  return text;
}

bool HasColon(std::string_view line) { return line.find(':') != std::string_view::npos; }

// The next line of the text and whether a line feed ended it; the text moves past it.
std::string_view NextLine(std::string_view& text, bool& ended) {
  const size_t end = text.find('\n');
  ended = end != std::string_view::npos;
  std::string_view line = text.substr(0, end);
  text = ended ? text.substr(end + 1) : std::string_view();
  return line;
}

}  // namespace

void StripCarriageReturns(std::string& text) { std::erase(text, '\r'); }

bool GetNextDocumentInTagList(std::string_view text, std::string& chunk, std::optional<std::string_view>& rest,
                              std::string& name, int& code, std::string& message) {
  chunk.clear();
  name.clear();
  rest.reset();
  bool ended = false;
  std::string_view line;
  bool found = false;
  while (!text.empty()) {
    line = NextLine(text, ended);
    if (!ended) break;  // only lines ended by a line feed can name a document
    if (IsBlankLine(line) || HasColon(line)) continue;
    found = true;
    break;
  }
  if (!found) {
    message = "Unable to find a document name";
    code = kSplitNoDocumentName;
    return false;
  }
  // A name holding a NUL byte would name the document before the NUL.
  if (line.find('\0') != std::string_view::npos) {
    message = FormatString("Document name (%.*s) holds a NUL byte in GetNextDocumentInTagList",
                           static_cast<int>(std::min(line.size(), kShownNameLimit)), line.data());
    LogMessage(0, "%s", message.c_str());
    code = kSplitNameTooLong;
    return false;
  }
  if (line.size() >= kTagListNameSize) {
    message = line.size() < kShownNameLimit
                  ? FormatString("Document name (%.*s) is too long in GetNextDocumentInTagList",
                                 static_cast<int>(line.size()), line.data())
                  : std::string("Document name was much too long in GetNextDocumentInTagList");
    LogMessage(0, "%s", message.c_str());
    code = kSplitNameTooLong;
    return false;
  }
  name.assign(line);
  chunk.reserve(text.size() + line.size() + 2);
  chunk.append(line).push_back('\n');
  while (!text.empty()) {
    const std::string_view at = text;
    line = NextLine(text, ended);
    if (IsBlankLine(line)) continue;
    if (ended && !HasColon(line)) {
      rest = at;  // the next document's name line
      break;
    }
    chunk.append(line).push_back('\n');
  }
  if (!rest && !chunk.empty() && chunk.back() == '\n') chunk.pop_back();
  code = kSplitDone;
  return true;
}

int GetFirstDocumentNameInTagList(std::string_view text, std::string& name) {
  name.clear();
  bool ended = false;
  while (!text.empty()) {
    const std::string_view line = TrimWhite(NextLine(text, ended));
    if (!ended) break;
    if (line.empty() || HasColon(line)) continue;
    if (line.size() >= kTagListNameSize || line.find('\0') != std::string_view::npos) return -1;
    name.assign(line);
    return 0;
  }
  return -1;
}

std::vector<std::string_view> GetTagListDocumentTexts(std::string_view text) {
  std::vector<std::string_view> documents;
  size_t begin = std::string_view::npos;
  for (size_t at = 0; at < text.size();) {
    std::string_view rest = text.substr(at);
    bool ended = false;
    const std::string_view line = NextLine(rest, ended);
    if (ended && !IsBlankLine(line) && !HasColon(line)) {
      if (begin != std::string_view::npos) documents.push_back(text.substr(begin, at - begin));
      begin = at;
    }
    at = text.size() - rest.size();
  }
  if (begin != std::string_view::npos) documents.push_back(text.substr(begin));
  return documents;
}

std::optional<std::string_view> GetTagListFirstLine(std::string_view text) {
  const size_t end = text.find_first_of("\r\n");
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(0, end);
}

std::optional<std::string> GetTagListNameLine(std::string_view text) {
  const std::optional<std::string_view> line = GetTagListFirstLine(text);
  if (!line || HasColon(*line)) return std::nullopt;
  return std::string(line->substr(0, kNameLineLimit));
}

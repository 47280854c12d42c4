#include "foundation/settingvalue.h"

#include <cstdint>

#include "foundation/log.h"

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int Base64Decode(std::string& text) {
  if (text.size() % 4 != 0) return 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    // Padding ends the text: only the last group has it, as "x x = =" or "x x x =".
    const bool last = i + 4 == text.size();
    size_t padding = 0;
    if (last && text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    uint32_t group = 0;
    for (size_t j = 0; j < 4; ++j) {
      int value = j < 4 - padding ? Base64Value(text[i + j]) : 0;
      if (value < 0) return 2;
      group = group << 6 | static_cast<uint32_t>(value);
    }
    // The bits after the last whole byte of a padded group are zero in any text an
    // encoder wrote; others would decode the same bytes from different texts.
    if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return 2;
    const char bytes[3] = {static_cast<char>(group >> 16), static_cast<char>(group >> 8), static_cast<char>(group)};
    out.append(bytes, 3 - padding);
  }
  text = out;
  return 0;
}

std::optional<std::string> DecodeSettingValue(const IniIndex& ini, const char* section, const char* key,
                                              int* outError) {
  if (outError != nullptr) *outError = 0;
  std::optional<std::string> value = GetIniString(ini, section, key);
  if (!value) return std::nullopt;
  if (value->compare(0, 6, "PLAIN:") == 0) return value->substr(6);
  if (value->compare(0, 4, "B64:") == 0) {
    std::string text = value->substr(4);
    if (Base64Decode(text) != 0) {
      LogMessage(0, "Error decoding password in setting, %s, %s", section, key);
      if (outError != nullptr) *outError = 1;
      return std::nullopt;
    }
    return text;
  }
  return value;
}

// Setting values in password form, read alike by the server and the outside programs
// that keep a secret in their own settings (the mail tool's relay password).
#pragma once

#include <optional>
#include <string>

#include "foundation/ini.h"

// A setting value in password form: "PLAIN:" followed by the text, "B64:" followed by
// its standard base64 form, or any other text as it stands. nullopt when the key is
// missing (error 0) or the base64 text is bad (error 1, logged).
std::optional<std::string> DecodeSettingValue(const IniIndex& ini, const char* section, const char* key, int* outError);

// Decodes standard base64 ('=' padding) in place: 0, 1 when the length is not a multiple
// of 4, 2 for malformed text: a character outside the alphabet, padding anywhere but at
// the end of the last group or more than two '=', or a last group whose unused bits are
// not zero (the text is then left as it was).
int Base64Decode(std::string& text);

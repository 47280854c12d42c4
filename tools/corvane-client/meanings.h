// What the numbers in the server's answers mean, in words for the client's user.
#pragma once

#include <string>

#include <cstdint>

// Reply codes of a header: 2 success, 3 not supported or refused, 4 failure, 6000
// permission denied.
const char* ReplyCodeMeaning(uint32_t reply);
// Logon codes sent before the logon header (the server sends 0 when it set none, which
// means "accepted" or "no reason given" by whether a logon id came).
std::string LogonCodeMeaning(int32_t code);
// Codes of the pass-phrase requests.
const char* PassPhraseCodeMeaning(int32_t code);
// Results and errors of the settings-store requests.
const char* RegistryErrorMeaning(int32_t code);

#pragma once
#include <sys/socket.h>

#include "server/requesttable.h"

// Handlers of the session and pass-phrase messages, rows of the request table. Each
// answers and closes the connection; -1 when the request could not be read.
int IPLogon(RequestCall& call);                      // 6003
int IPLogoff(RequestCall& call);                     // 6004
int IPResetAccessLevelsAndUsers(RequestCall& call);  // 6005, with the caller's level
int IPSIDLogon(RequestCall& call);                   // 6006, as SIDLogonAllowed says
int IPGetEnv(RequestCall& call);                     // 6007
// 8000: the pass-phrase code (1 opens the server's RC5 gate).
int IPRC5PassPhrase(RequestCall& call);
// 8001, with the state of the RC5 gate.
int IPRC5PassStatus(RequestCall& call);

// Whether a peer may log on by SID under the setting SIDLOGON (SIDLogonSetting): a SID
// names an account but proves nothing.
bool SIDLogonAllowed(int setting, const sockaddr_storage& peer);

// The first line of a pass-phrase file, at most 99 characters, in one buffer that the
// next call overwrites; null for a null path or a file that cannot be read.
const char* ReadPhraseFile(const char* path);
// 1 when RC5 is off or a phrase file verifies, else 0 (the server waits for 8000).
int LoadRC5PhrasesFromFiles();

#pragma once
#include <cstdint>

struct ZorbConnection;
struct ZorbMsgHeader;

// Handlers of the session and pass-phrase messages. Each answers and closes the
// connection; -1 when the request could not be read.
int IPLogon(ZorbConnection* connection, ZorbMsgHeader* header);        // 6003
int IPLogoff(ZorbConnection* connection, ZorbMsgHeader* header);       // 6004
int IPResetAccessLevelsAndUsers(ZorbConnection* connection, ZorbMsgHeader* header,
                                int32_t level);                         // 6005
int IPSIDLogon(ZorbConnection* connection, ZorbMsgHeader* header);     // 6006
int IPGetEnv(ZorbConnection* connection, ZorbMsgHeader* header);       // 6007
// 8000: the pass-phrase code (1 unlocks the server's RC5 gate).
int IPRC5PassPhrase(ZorbConnection* connection, ZorbMsgHeader* header);
// 8001
int IPRC5PassStatus(ZorbConnection* connection, ZorbMsgHeader* header, int unlocked);

// The first line of a pass-phrase file, at most 99 characters; empty on failure.
const char* ReadPhraseFile(const char* path);
// 1 when RC5 is off or a phrase file verifies, else 0 (the server waits for 8000).
int LoadRC5PhrasesFromFiles();

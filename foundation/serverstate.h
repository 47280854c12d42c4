// Server-wide values that many request handlers consult: the caller's access level, the
// read-only flag and the listener's port. Set by the server, read by every subsystem.
#pragma once

#include <cstdint>

// The access level of the request being served; -1 between requests and when the caller
// has none.
void SetCurrentAccessLevel(int32_t level);
int32_t GetCurrentAccessLevel();

// Non-zero when the archive must not be changed (service value "ReadOnly" or the server
// argument "readonly").
void SetReadOnly(int32_t flag);
int32_t IsReadOnly();

// The listener's TCP port, set at start-up: files that servers sharing one home directory
// each keep (the forms tool's run files, failed-entry lock details) carry it in their
// names. 0 before the start.
void SetServerPort(uint32_t port);
uint32_t GetServerPort();

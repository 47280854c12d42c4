// The connection to the remote BLOB-slot server (BLOBSERVERNAME, BLOBSERVERPORT): no
// message header, 4-byte little-endian words. u32 4014 is answered with a new handle;
// u32 4015 and a 32-byte BLOBEntry with the handle echoed. The server connects at start
// (and stops when it cannot); the slot server gives handles only to the older on-disk
// store's writer: BLOBs of the row store take theirs from the sequence BLOBVAL. Every
// connect, send and receive is bounded by the client time-out, and a lost connection is
// made again at the next use, so the server goes on when the slot server goes away and
// comes back.
#pragma once

#include <cstdint>

#include "rowstore/blobtable.h"

// Connects at start-up: 0 when no BLOB-slot server is configured (no connection), 1
// connected, -1 on failure (logged; the server then stops with result 16).
int ConnectToBLOBServer();
// Closes the connection when open.
void CloseBLOBServer();
// Whether a BLOB-slot server is configured.
bool BLOBServerConfigured();

// 4014: a new handle, 0 on failure (three attempts, each on a new connection after a
// failed exchange). A handle no BLOB can have (0, 0xFFFFFFFF, or one with bit 31 set,
// which marks a container type) is refused and logged: 0.
uint32_t RemoteGetBLOBSlot();
// 4015: the handle the server echoed, -1 on failure.
int64_t RemoteUpdateBLOBSlot(const BLOBEntry& entry);

inline constexpr uint32_t kBLOBSlotGet = 4014;
inline constexpr uint32_t kBLOBSlotUpdate = 4015;

// Server-wide values that many request handlers consult, and the clean-up that frees
// the long-lived state when the process exits.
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

// GetChildTableName and GetParentTableIndex, the two look-ups on definitions that belong
// with this state, live with the document list (docstore/document_list.h and
// docstore/definition_records.h) so that the row store below the server can use them.

// Frees the long-lived state that exists, in order: the row store's connection, the
// document list, the configured texts, the access-level, user and session tables. Safe to call when nothing was loaded, and more
// than once.
void ServerExitCleanup();

// Registers ServerExitCleanup with the exit list, once per process.
void RegisterServerExitCleanup();

// The clean-up that frees the long-lived state when the process exits. The server main
// owns the order: it is the one place that knows every subsystem.
#pragma once

// Frees the long-lived state that exists, in order: the searches, the row store's
// connection, the document list, the configured texts, the settings store's open store,
// the access-level, user and session tables. Safe to call when nothing was loaded, and
// more than once.
void ServerExitCleanup();

// Registers ServerExitCleanup with the exit list, once per process.
void RegisterServerExitCleanup();

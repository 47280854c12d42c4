/*
 * Keeps the server-wide access level, read-only flag and port in file-local variables behind
 * setters and getters, and frees the long-lived state at process exit. RegisterServerExitCleanup
 * hooks ServerExitCleanup into the exit list through a once_flag, so repeated calls never add a
 * second entry.
 */
#include "server/serverstate.h"

#include <cstdlib>
#include <mutex>

#include "docstore/document_list.h"
#include "docstore/searches.h"
#include "oracle/connection.h"
#include "server/settings.h"
#include "users/archivesetup.h"

namespace {

// Starts at -1, so a read before any request has set it sees no access level.
int32_t currentAccessLevel = -1;
int32_t readOnly = 0;
uint32_t serverPort = 0;

}  // namespace

void SetCurrentAccessLevel(int32_t level) { currentAccessLevel = level; }
int32_t GetCurrentAccessLevel() { return currentAccessLevel; }

void SetReadOnly(int32_t flag) { readOnly = flag; }
int32_t IsReadOnly() { return readOnly; }

void SetServerPort(uint32_t port) { serverPort = port; }
uint32_t GetServerPort() { return serverPort; }

void ServerExitCleanup()
{
    // Searches opened for update hold the main connection's update arrays.
    FreeAllSearches();
    OracleFreeHandles();
    ResetDocumentList();
    ServerSettings& settings = GetServerSettings();
    for (std::string* text :
         {&settings.faxDir, &settings.emailDir, &settings.emailCmd, &settings.faxCmd,
          &settings.hiveDir, &settings.muxley, &settings.phrase1File, &settings.phrase2File,
          &settings.oracleUserName, &settings.oraclePassword, &settings.oracleDbName,
          &settings.pastorelServerName, &settings.pastorelServerPort}) {
        // Each text is emptied and then asked to give up its buffer, and the database password is
        // among them.
        text->clear();
        text->shrink_to_fit();
    }
    FreeUserTables();
}

void RegisterServerExitCleanup()
{
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(ServerExitCleanup); });
}

/*
 * Frees the server's long-lived state at process exit, through one function that is put on the
 * exit list once.
 */
#include "server/exitcleanup.h"

#include <cstdlib>
#include <mutex>

#include "deposit/hive.h"
#include "docstore/document_list.h"
#include "docstore/searches.h"
#include "rowstore/connection.h"
#include "server/settings.h"
#include "settingsstore/registryrequests.h"
#include "users/archivesetup.h"

void ServerExitCleanup()
{
    // The hive is ended first, before the searches it was built from are freed.
    EndHive();
    // Searches opened for update hold the main connection's update arrays.
    FreeAllSearches();
    // The row store's handles go only after the searches have released their update arrays.
    OracleFreeHandles();
    ResetDocumentList();
    ServerSettings& settings = GetServerSettings();
    // Each configured text, the database password among them, is emptied and its capacity given
    // back with shrink_to_fit.
    for (std::string* text :
         {&settings.faxDir, &settings.emailDir, &settings.emailCmd, &settings.faxCmd,
          &settings.hiveDir, &settings.muxley, &settings.phrase1File, &settings.phrase2File,
          &settings.oracleUserName, &settings.oraclePassword, &settings.oracleDbName,
          &settings.pastorelServerName, &settings.pastorelServerPort}) {
        text->clear();
        text->shrink_to_fit();
    }
    CloseRegistryFile();
    FreeUserTables();
}

void RegisterServerExitCleanup()
{
    // call_once keeps repeated registration from putting ServerExitCleanup on the exit list more
    // than once.
    static std::once_flag registered;
    std::call_once(registered, [] { std::atexit(ServerExitCleanup); });
}

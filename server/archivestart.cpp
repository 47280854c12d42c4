#include "server/archivestart.h"

#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "blobs/blobstore.h"
#include "blobs/blobvalfile.h"
#include "blobs/masterblobdat.h"
#include "blobs/mimetypes.h"
#include "deposit/auditrecords.h"
#include "docstore/archive_lock.h"
#include "docstore/builtin_tables.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "docstore/row_hooks.h"
#include "docstore/searches.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serverstate.h"
#include "fulltext/depositqueue.h"
#include "platform/rowdb/rowdb.h"
#include "rowstore/blobtable.h"
#include "rowstore/connection.h"
#include "rowstore/schema.h"
#include "server/settings.h"
#include "users/accesslevels.h"
#include "users/archivesetup.h"
#include "users/sessions.h"

namespace {

constexpr int32_t kCompactALDocNoLimit = 190;
constexpr const char* kRunAgainLine = "Run server again with a -u 1 parameter to upgrade install to have this table";

}  // namespace

void RegisterAccessRightsHooks() {
  AccessRightsHooks hooks;
  hooks.isAdministratorLevel = IsAdministratorLevel;
  hooks.checkAccessRights = CheckAccessRights;
  hooks.grantFullAccessRights = GrantFullAccessRights;
  hooks.resetDocumentRights = ResetDocumentRights;
  hooks.currentAccessLevel = GetCurrentAccessLevel;
  hooks.currentUserName = [] { return GetCurrentUserName().c_str(); };
  SetAccessRightsHooks(hooks);
}

namespace {

// One built-in document that an archive must have: added under the archive lock when
// the upgrade bit is set, else the start is refused.
int UpgradeOne(const char* name, const char* what, int (*create)(int32_t, int), int upgradeFlags) {
  if (FindDocument(name) != nullptr) return 0;
  std::string lower = what;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if ((upgradeFlags & 1) == 0) {
    const bool audit = std::string(name) == kAuditDocument;
    LogMessage(0, "%s table not present, but %s", what, audit ? "ini file says wanted." : "now required.");
    LogMessage(0, "%s", kRunAgainLine);
    // Said on the console too, where the operator looks when the start ends.
    printf("%s%s lacks the %s document: run once with -u 1 to add the %s document.\n", audit ? "AUDIT=1 is set, but " : "",
           audit ? "this home" : "This home", name, lower.c_str());
    fflush(stdout);
    return kArchiveNeedsUpgrade;
  }
  LogMessage(0, "%s table not present, now upgrading.", what);
  int created;
  {
    ArchiveLockScope lock;
    created = create(0, 1);
  }
  if (created < 0) {
    LogMessage(0, "Unable to create %s table", lower.c_str());
    return -1;
  }
  return 0;
}

}  // namespace

int StartArchive(const std::string& tablesIniPath, const std::string& homeDirectory, int upgradeFlags) {
  ClearSearchSlots();

  const ServerSettings& settings = GetServerSettings();
  // On PostgreSQL the database text may name the user (and carry the password, or leave
  // it to the server's own rules); ORACLEUSERNAME and ORACLEPASSWORD then may be left
  // empty, and when given they win over the text's.
  const bool textNamesUser = !RowdbDescribeTarget(settings.oracleDbName, homeDirectory).user.empty();
  if (!textNamesUser && (settings.oracleUserName.empty() || settings.oraclePassword.empty())) {
    LogMessage(0, "Cannot use Oracle as username or password not set in ini file");
    return -1;
  }
  // The embedded database lies in the home directory, so the home comes first.
  SetArchiveHomeDir(homeDirectory);
  if (OracleInitHandles(settings.oracleUserName.c_str(), settings.oraclePassword.c_str(),
                        settings.oracleDbName.c_str()) != 0) {
    LogMessage(1, "Failed to initialise Oracle handles");
    return -1;
  }
  if (StartUsersAndSessions(GetArchiveHomeDir(), FileExists(tablesIniPath) != 0) != 0) return -1;

  if (LoadDocumentFormatsAtStart(tablesIniPath) != 0) return -1;
  const DocumentDefinition* first = GetDocumentByIndex(0);
  if (first != nullptr && strcasecmp(first->name, kLinksDocument) != 0) {
    LogMessage(0, "_LINKS is not first table. Corvane was not initialised properly.\n");
    LogMessage(0, "Contact Q9 to fix this.\n");
  }
  const int compacted = CompactALDocNos(kCompactALDocNoLimit);
  if (compacted != 0) return compacted;

  printf("Checking if BLOB.dat sorted\n");
  const int sorted = IsBLOBDatSorted();
  if (sorted > 0)
    printf("BLOB.dat is sorted\n");
  else
    printf("BLOB.dat not sorted (%d)\n", sorted);
  fflush(stdout);
  const int mime = LoadBLOBMimeFile();
  if (mime < 0) return mime;
  ConnectAuditServer();
  if (EnsureRowStoreSchemaAtStart(EnsureBLOBSQLTableExists) != 0) return -1;
  return UpgradeBuiltInTables(upgradeFlags);
}

void StopArchive() { StopAuditServer(); }

int UpgradeBuiltInTables(int upgradeFlags) {
  if (GetNumDocuments() == 0) return 0;
  int result = UpgradeOne(kAnnotationsDocument, "Annotations", CreateAnnotationsTable, upgradeFlags);
  if (result == 0) result = UpgradeOne(kFailedEntriesDocument, "Failed entries", CreateFailedEntriesTable, upgradeFlags);
  // A home whose definitions came with it (a copied home, a tables.ini naming
  // _FAILED_ENTRIES) may lack the directory its failed deposits are recorded in.
  if (result == 0) MakeFailedEntriesDirectory();
  if (result == 0 && GetServerSettings().audit)
    result = UpgradeOne(kAuditDocument, "Audit", CreateAuditTable, upgradeFlags);
  return result;
}

int InitialiseArchive(int32_t level, const std::string& homeDirectory) {
  const std::string cache = JoinPath(homeDirectory, "cache");
  if (mkdir(cache.c_str(), 0755) != 0 && errno != EEXIST) LogMessage(1, "Unable to create directory %s", cache.c_str());
  if (!IsAdministratorLevel(level)) return -2;
  if (!IsArchiveLocked()) {
    LogMessage(0, "InitialiseArchive:Archive is not locked");
    return -1;
  }
  // Only what is missing is made: an archive that has its built-in documents keeps
  // their rows, its links and its audit trail.
  int result = 0;
  if (FindDocument(kLinksDocument) == nullptr) result = CreateLinksTable(level);
  if (result >= 0 && FindDocument(kAnnotationsDocument) == nullptr) result = CreateAnnotationsTable(level, 1);
  if (result >= 0 && FindDocument(kFailedEntriesDocument) == nullptr) result = CreateFailedEntriesTable(level, 1);
  if (result >= 0 && EnsureBLOBSQLTableExists() != 0) result = -1;
  if (result >= 0 && CreateBLOBValFile() != 0) result = -1;
  if (result >= 0 && GetServerSettings().audit && FindDocument(kAuditDocument) == nullptr)
    result = CreateAuditTable(level, 1);
  if (result < 0) return result;
  return ResetAccessLevelsAndUsers(level);
}

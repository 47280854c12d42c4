/*
 * Records audit events as rows of a local SQLite database that an outside digester reads. Opening
 * builds the database path from the audit data folder (or the home directory), makes the private
 * folder, starts the digester and opens the database. Each record fills in the external user,
 * builds the event text into client.xml and inserts it; a failed insert closes the database,
 * pauses and opens it again. Every client shares the two timing globals, and both record and close
 * collect an ended digester.
 */
#include "deposit/auditclient.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

#include "deposit/auditxml.h"
#include "foundation/log.h"
#include "foundation/serversettings.h"
#include "foundation/strings.h"
#include "platform/process/outsideprogram.h"

namespace {

// AuditClientRecord refuses ids above this with -2 before it builds anything.
constexpr int32_t kHighestMessageId = 8;
constexpr int kInsertAttempts = 3;
// The folder comes straight after the data folder, with no separator added, so that folder must
// end with its own separator.
constexpr const char* kDatabaseFolder = "Q9";
constexpr const char* kDatabaseName = "Wendrel.SQLite";

// These are read at each open and each retry pause, and are changed only by SetAuditClientTimings.
int busyTimeoutMilliseconds = 10000;
int retryPauseMilliseconds = 1000;

// Opens the client's database: 0, or -10 with the client in its failed state.
int AuditClientOpenDatabase(AuditClient& client) {
  client.database = OpenAuditDatabase(client.databasePath, busyTimeoutMilliseconds, client.databaseError);
  // Errors are cleared before the check, so a success leaves lastError 0 and a failure then sets
  // -10 and state -1.
  AuditClientClearErrors(&client);
  if (client.database) {
    client.state = 0;
    return 0;
  }
  AuditClientSetError(&client, kAuditClientSQLError);
  return kAuditClientSQLError;
}

// Stores the event's row, trying three times; a failure is followed by SQLite's text on
// standard error and the database closed and, after a pause, opened again.
int AuditClientInsertRetry(AuditClient& client, const AuditEvent& event) {
  // With 3 attempts: attempt 1 fails, closes, pauses and reopens; attempt 2 does the same; attempt
  // 3 fails, closes and reopens with no pause, then returns -10.
  for (int attempt = 1;; ++attempt) {
    // This default reason covers a database left closed by a failed reopen, so the report still
    // prints a reason.
    std::string error = "the audit database is not open";
    if (client.database &&
        InsertAuditRow(*client.database, event.messageId, event.component, event.action, event.subaction, client.xml,
                       error)) {
      client.state = 0;
      AuditClientClearErrors(&client);
      return 0;
    }
    // The reason is stored before closing, so the standard-error report prints this attempt's
    // reason.
    client.databaseError = error;
    AuditClientErrorAndClose(&client, kAuditClientSQLError, true);
    if (attempt < kInsertAttempts) std::this_thread::sleep_for(std::chrono::milliseconds(retryPauseMilliseconds));
    // Open again, also after the last attempt, so the next event finds it open.
    if (AuditClientOpenDatabase(client) != 0) return kAuditClientSQLError;
    if (attempt == kInsertAttempts) {
      // The reopen cleared lastError and reset state, so the failure is set again and the
      // attempt's reason restored.
      AuditClientSetError(&client, kAuditClientSQLError);
      client.databaseError = error;
      return kAuditClientSQLError;
    }
  }
}

// The folder of the database, made private when it is made.
bool MakeDatabaseFolder(const std::string& folder) {
  std::error_code error;
  // Errors here are ignored; a missing parent shows up as the mkdir failure below.
  std::filesystem::create_directories(folder, error);
  const std::string path = folder + kDatabaseFolder;
  // Mode 0700 applies only to a folder made now; an existing folder keeps its mode.
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat info {};
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return true;
  // An existing non-directory gets ENOTDIR, so the caller's message names that reason.
  errno = ENOTDIR;
  return false;
}

// Starts the digester that takes the rows over, beside the server: it is never waited
// for, so a digester that keeps running never holds up the start, and it is collected
// once it ends.
void StartAuditDigester(const AuditClient& client) {
  const ServerSettings& settings = GetServerSettings();
  if (settings.auditDigester.empty()) return;
  OutsideProgram program;
  program.arguments = {settings.auditDigester, client.databasePath};
  program.workingDirectory = client.folder + kDatabaseFolder;
  const ProgramResult result = StartOutsideProgram(program, nullptr);
  // Only a start failure is logged; the program is not waited for.
  if (result.startError != 0)
    LogMessage(0, "AuditClientOpen:The audit digester did not start: %s", DescribeProgramResult(result, program).c_str());
}

// Appends the element when its text is not empty.
void AppendNonEmpty(std::string& out, const char* name, const std::string& text) {
  if (!text.empty()) AppendAuditXMLElement(out, name, text, AuditMarkup::Named);
}

// This must skip the same empty texts as AppendNonEmpty, or AuditRecordXMLSize would not match the
// built text.
size_t NonEmptyLength(const char* name, const std::string& text) {
  return text.empty() ? 0 : AuditXMLElementLength(name, text, AuditMarkup::Named);
}

}  // namespace

void SetAuditClientTimings(int busyTimeout, int retryPause) {
  busyTimeoutMilliseconds = busyTimeout;
  retryPauseMilliseconds = retryPause;
}

AuditClientPtr AuditClientOpen(const char* serverName, int32_t port) {
  // strnlen stops at max+1, so it reads no further than that; a name of exactly 256 characters is
  // accepted.
  if (serverName == nullptr || strnlen(serverName, kAuditServerNameMax + 1) > kAuditServerNameMax || port == 0)
    return nullptr;
  auto client = std::make_unique<AuditClient>();
  client->folder = GetServerSettings().auditDataDir;
  if (client->folder.empty()) client->folder = GetServerSettings().homeDir;
  client->databasePath = client->folder + kDatabaseFolder + "/" + kDatabaseName;
  const bool folderMade = MakeDatabaseFolder(client->folder);
  // The digester is started only once the folder exists, before the database is opened.
  if (folderMade) StartAuditDigester(*client);
  client->serverName = serverName;
  client->port = port;
  // The client is returned with no database and state -1; a later record still tries to open the
  // database through its retry loop.
  if (!folderMade) {
    client->state = -1;
    client->lastError = kAuditClientSQLError;
    client->databaseError = FormatString("cannot create the directory %s%s: %s", client->folder.c_str(),
                                         kDatabaseFolder, strerror(errno));
    return client;
  }
  // The result is ignored; any failure is left in the client's fields.
  AuditClientOpenDatabase(*client);
  return client;
}

int AuditClientClose(AuditClientPtr client) {
  AuditClientFree(std::move(client));
  // Reaping after the free collects a digester that has already ended.
  ReapStartedPrograms();
  return 0;
}

void AuditClientFree(AuditClientPtr client) {
  // Only the database is closed here; the client is freed when the parameter goes out of scope.
  if (client) client->database.reset();
}

void AuditClientClearErrors(AuditClient* client) {
  if (client == nullptr) return;
  client->lastError = 0;
  client->socketError = 0;
}

void AuditClientSetError(AuditClient* client, int32_t lastError) {
  if (client == nullptr) return;
  client->state = -1;
  client->lastError = lastError;
}

int32_t AuditClientErrorAndClose(AuditClient* client, int32_t code, bool report) {
  // Neither state nor lastError changes here; callers set those.
  if (client == nullptr) return code;
  if (report) {
    fprintf(stderr, "SQLError:%s\n", client->databaseError.c_str());
    fflush(stderr);
  }
  client->database.reset();
  return code;
}

size_t AuditRecordXMLSize(const AuditEvent& event) {
  const std::string action = std::to_string(event.action);
  // Each term matches a step of BuildAuditRecordXML; sizeof minus 1 drops the terminator, e.g.
  // "<audit>" gives 7, and action 42 gives "<a>42</a>", 9. The guid is always counted because it
  // is always appended.
  return sizeof "<audit>" - 1 + NonEmptyLength("c", event.component) + NonEmptyLength("iu", event.internalUser) +
         NonEmptyLength("eu", event.externalUser) + sizeof "<a></a>" - 1 + action.size() +
         NonEmptyLength("sa", event.subaction) + NonEmptyLength("ri", event.ri) +
         NonEmptyLength("env", event.environment) + NonEmptyLength("msg", event.message) +
         AuditXMLElementLength("guid", event.guid, AuditMarkup::Named) + sizeof "<xml></xml>" - 1 + event.xml.size() +
         sizeof "</audit>" - 1;
}

std::string BuildAuditRecordXML(const AuditEvent& event) {
  std::string out;
  out.reserve(AuditRecordXMLSize(event));
  out += "<audit>";
  AppendNonEmpty(out, "c", event.component);
  AppendNonEmpty(out, "iu", event.internalUser);
  AppendNonEmpty(out, "eu", event.externalUser);
  out += "<a>" + std::to_string(event.action) + "</a>";
  AppendNonEmpty(out, "sa", event.subaction);
  AppendNonEmpty(out, "ri", event.ri);
  AppendNonEmpty(out, "env", event.environment);
  AppendNonEmpty(out, "msg", event.message);
  // A DocGUID comes from a row, so it is text like any other; the xml text is the
  // event's details, built as XML with its own texts escaped.
  AppendAuditXMLElement(out, "guid", event.guid, AuditMarkup::Named);
  out += "<xml>";
  out += event.xml;
  out += "</xml></audit>";
  return out;
}

int AuditClientRecord(AuditClient* client, const AuditEvent& event) {
  // This runs even with no client, so an ended digester is collected at every record.
  ReapStartedPrograms();
  if (client == nullptr) return 0;
  if (event.messageId > kHighestMessageId) return -2;
  // The copy keeps the caller's event as given while the filled user goes into the text and the
  // row.
  AuditEvent filled = event;
  if (filled.externalUser.empty()) filled.externalUser = AuditServerAccountName();
  // The text is kept even when the insert fails, so AuditClientGetXML returns the last text built.
  client->xml = BuildAuditRecordXML(filled);
  return AuditClientInsertRetry(*client, filled);
}

std::optional<std::string> NewGUIDText() {
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop fills all 16; EINTR is retried, and a
  // return of 0 or another error gives none.
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  return FormatString("%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0], bytes[1],
                      bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                      bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
}

std::optional<std::string> AuditClientGetXML(const AuditClient* client) {
  if (client == nullptr) return std::nullopt;
  return client->xml;
}

int32_t AuditClientLastError(const AuditClient* client) { return client != nullptr ? client->lastError : -2; }

int32_t AuditClientSocketError(const AuditClient* client) { return client != nullptr ? client->socketError : -2; }

bool AuditClientDatabaseOpen(const AuditClient* client) { return client != nullptr && client->database != nullptr; }

std::string AuditServerAccountName() {
  char host[256] = "";
  // size-1 together with the zeroed buffer keeps a NUL at the end even when the name is cut short.
  if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
  std::string user;
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // When the account cannot be found, its number is used instead, e.g. "host\1001".
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr)
    user = found->pw_name;
  else
    user = std::to_string(geteuid());
  return std::string(host) + "\\" + user;
}

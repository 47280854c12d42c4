// The audit client: hands audit events to the outside audit product. It does not talk to
// the audit server: each event becomes one row of the table TEMPAUDIT in a local SQLite
// database, "<AUDITDATADIR>Q9/Wendrel.SQLite", which the audit digester (an outside
// program the client starts, setting AUDITDIGESTER) reads and forwards. The database is
// private to the server's account (directory 0700, file 0600) and shared with the
// digester, so a writer waits for the digester's lock up to the busy time-out.
//
// Each event is the text
//   <audit><c>..</c><iu>..</iu><eu>..</eu><a>N</a><sa>..</sa><ri>..</ri><env>..</env>
//   <msg>..</msg><guid>..</guid><xml>..</xml></audit>
// (without the line break): the elements from c to msg only when their texts are not
// empty, <a> always; every text escaped (deposit/auditxml.h, named entities), the xml
// text inserted as the XML it is. The text is built to its exact size.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>

// The local database behind one client (deposit/auditdatabase.cpp holds every SQLite
// call of the program outside the row store).
struct AuditDatabase;
struct AuditDatabaseClose {
  void operator()(AuditDatabase* database) const;
};
using AuditDatabasePtr = std::unique_ptr<AuditDatabase, AuditDatabaseClose>;

inline constexpr size_t kAuditServerNameMax = 256;
inline constexpr int32_t kAuditClientSQLError = -10;

struct AuditClient {
  std::string serverName;     // the audit server's host as found at start (kept, never used)
  int32_t port = 0;           // never 0
  int32_t state = -1;         // 0 while the database works, -1 after a database failure
  int32_t lastError = 0;      // 0, or kAuditClientSQLError
  int32_t socketError = 0;    // always 0: the client opens no socket
  std::string xml;            // the text of the last event built
  std::string folder;         // AUDITDATADIR
  std::string databasePath;   // folder + "Q9/Wendrel.SQLite"
  AuditDatabasePtr database;  // open, or none after a failure
  std::string databaseError;  // what SQLite said of the last failure
};
using AuditClientPtr = std::unique_ptr<AuditClient>;

// One event. The time is accepted and not recorded.
struct AuditEvent {
  int32_t messageId = 1;          // 0 to 8
  time_t time = 0;
  std::string component;
  std::string internalUser;
  std::string externalUser;       // empty: the account the server runs under, "host\user"
  int32_t action = 0;
  std::string subaction;
  std::string ri;
  std::string environment;
  std::string message;
  std::string guid;
  std::string xml;                // XML of the event's details, inserted as it is
};

// Opens a client for the audit server at serverName and port: starts the digester when
// AUDITDIGESTER names one (detached, never waited for: it keeps running beside the
// server, and is collected once it ends), and opens (creating when missing) the database
// with its table. None for a missing name, a name longer than 256 characters or port 0. A client
// whose database could not be opened is returned all the same, with lastError -10 and
// the reason in databaseError.
AuditClientPtr AuditClientOpen(const char* serverName, int32_t port);
// Closes the database and frees the client (AuditClientFree); 0.
int AuditClientClose(AuditClientPtr client);
// Closes the client's database and frees the client; nothing for no client.
void AuditClientFree(AuditClientPtr client);

// Records one event: 0; -2 for a message id above 8 (nothing stored); -10 when the row
// could not be stored after three attempts, each failure followed by SQLite's text on
// standard error, a pause and the database opened again (-10 at once when it cannot be
// opened again: the database is then closed). No client: 0, nothing recorded.
int AuditClientRecord(AuditClient* client, const AuditEvent& event);

// The event text of AuditClientRecord, and its exact size (the external user as given).
std::string BuildAuditRecordXML(const AuditEvent& event);
size_t AuditRecordXMLSize(const AuditEvent& event);

// A new GUID in its 36-character text form (lower-case hex, 8-4-4-4-12, version 4 from
// the system's random source); none when no random bytes could be had.
std::optional<std::string> NewGUIDText();

// The text of the last event built (none for no client), the last error and the socket
// error (-2 for no client), and whether the database is open.
std::optional<std::string> AuditClientGetXML(const AuditClient* client);
int32_t AuditClientLastError(const AuditClient* client);
int32_t AuditClientSocketError(const AuditClient* client);
bool AuditClientDatabaseOpen(const AuditClient* client);

// The client's error state. Clearing sets the last error and the socket error to 0;
// setting an error puts the client in its failed state (-1) with that last error. The
// error-and-close step writes "SQLError:<SQLite's message>" to standard error when asked
// to report, closes the database and returns the given code (the next record opens it
// again). Each does nothing for no client (the last returns the code).
void AuditClientClearErrors(AuditClient* client);
void AuditClientSetError(AuditClient* client, int32_t lastError);
int32_t AuditClientErrorAndClose(AuditClient* client, int32_t code, bool report);

// The account the server runs under as "host\user".
std::string AuditServerAccountName();

// How long a writer waits for the digester's lock (default 10000 ms) and the pause
// between attempts (default 1000 ms); tests shorten them.
void SetAuditClientTimings(int busyTimeoutMilliseconds, int retryPauseMilliseconds);

// The database's own operations (deposit/auditdatabase.cpp).
// Opens path (the file made with mode 0600 when missing, never through a symbolic link)
// with the busy time-out and the TEMPAUDIT table; none with SQLite's reason in error.
AuditDatabasePtr OpenAuditDatabase(const std::string& path, int busyTimeoutMilliseconds, std::string& error);
// Stores one TEMPAUDIT row (an empty subaction is stored as empty text); false with
// SQLite's reason.
bool InsertAuditRow(AuditDatabase& database, int32_t messageId, const std::string& component, int32_t action,
                    const std::string& subaction, const std::string& xml, std::string& error);

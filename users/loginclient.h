// Client of the outside login and user-directory server. The archive checks no passwords
// itself: it keeps one process-wide connection to the login server, logs on there with
// its own account, checks clients' passwords by logging them on, and asks for the users
// of the application, one user's entry, the user of a SID and the location of services.
//
// Every operation returns a status (0 success, the numbers below otherwise; the login
// server answers with the same numbers) and never throws. A communication failure closes
// the connection; the next request connects again and logs on with the stored
// credentials before it is repeated. Only the connect logs lines; passwords are never
// logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Status codes that the client produces itself or acts upon. ZorbGetErrorText gives the
// text of every code.
inline constexpr int LOGIN_OK = 0;
inline constexpr int LOGIN_NO_MEMORY = 1;
inline constexpr int LOGIN_INVALID_PARAMETER = 2;
inline constexpr int LOGIN_COMMS_ERROR = 4;
inline constexpr int LOGIN_USER_NOT_FOUND = 6;
inline constexpr int LOGIN_CANNOT_RESOLVE_HOST = 9;
inline constexpr int LOGIN_CANNOT_OPEN_SOCKET = 10;
inline constexpr int LOGIN_CANNOT_CONNECT = 11;
inline constexpr int LOGIN_NOT_CONNECTED = 12;
inline constexpr int LOGIN_BUFFER_TOO_SMALL = 13;
inline constexpr int LOGIN_RESEND_CREDENTIALS = 27;
inline constexpr int LOGIN_AUTH_MODE_NOT_SUPPORTED = 28;
inline constexpr int LOGIN_CLIENT_ID_NOT_SET = 35;

// Request ids of the login-server protocol used by the archive.
inline constexpr int32_t LOGIN_REQ_CREDENTIALS = 6003;
inline constexpr int32_t LOGIN_REQ_LOGOFF = 6004;
inline constexpr int32_t LOGIN_REQ_GREEN_VALUES = 6631;
inline constexpr int32_t LOGIN_REQ_USER_FOR_SID = 6636;
inline constexpr int32_t LOGIN_REQ_USER_XML = 6649;
inline constexpr int32_t LOGIN_REQ_APP_USERS_XML = 6660;
inline constexpr int32_t LOGIN_REQ_LOGOFF_UNIQUE = 6662;
inline constexpr int32_t LOGIN_REQ_SERVER_LOCATION = 6683;

// Bit of the client id that lets the server's own account be used (own-account mode).
inline constexpr uint32_t LOGIN_CLIENT_ID_OWN_ACCOUNT = 0x10000;

// The settings the client uses; the server main sets them from the ini file before its
// own logon. The defaults are the settings' defaults.
struct LoginClientSettings {
    uint32_t clientId = 0x10001;     // PASTORELCLIENTID; 0 means not set (logons give 35)
    std::string ownUser = "a";       // PASTORELUSER: the server's own account
    std::string ownPassword = "a";   // PASTORELPASSWORD
    // CLIENTTIMEOUT: the send and receive time-outs, and one budget shared by all the
    // rounds of a connect (at least a second).
    int timeoutSeconds = 60;
};
void SetLoginClientSettings(const LoginClientSettings& settings);

// Sockets need no start-up on Linux: returns 0, kept so the server main's sequence reads
// the same on every platform.
int ZorbStartup();
// Closes the connection and forgets the stored credentials.
void ZorbCleanup();

// Connects to the login server and remembers host and port for later reconnections.
// Non-zero when connected, 0 when not; the last status is then 2 (missing, empty or too
// long texts, or a port that does not begin with a digit), 9 (name not resolved), 10 (no
// socket could be made) or 11 (no connect succeeded).
int ZorbLoginConnect(const char* host, const char* port);
// Closes the connection; the next request connects again.
void ZorbLoginDisconnect();

// Logs a user on with auth type 1 (ZorbLogon) or 2 (ZorbLogonType2): 0 with the login
// token kept, or a status (2 for a missing or empty user, or a user or password longer
// than 255 characters; a missing password is sent as empty). Logging on with the server's
// own account while the client id allows it starts the own-account mode. After any other
// user's logon the stored credentials go back to the server's own account, so that a
// later reconnection logs on as the server; the kept token stays the user's.
int ZorbLogon(const char* user, const char* password);
int ZorbLogonType2(const char* user, const char* password);
// Ends the logon of this connection: 0 or a status. Never connects, reconnects or logs
// on only to log off: 12 when there is no connection; a connection that fails, or whose
// login server asks for credentials (27), is closed.
int ZorbLogoff();
// After a client's password was checked by logging the client on, the connection's logon
// is the client's: this logs the connection on again as the server's own account (the
// kept token becomes the server's new one) and ends the server's logon that the new one
// replaces. 0 (also when the connection's logon is already the server's), or a status
// with the connection closed, so that it never goes on speaking for the client.
int ZorbResumeOwnLogon();
// Ends the unique logon named by a token in hex text (2 for a missing or empty text).
int ZorbLogoffUniqueLogon(const char* tokenText);

// The users XML of an application in an environment, or none; *status gets 0 or a status
// (2 for missing arguments; 6 when no users are set up for the application).
std::optional<std::string> ZorbGetAppUsersXML(const char* environment, const char* application,
                                              int* status);
// The XML of one user, or none; *status as above (6 for an unknown user).
std::optional<std::string> ZorbGetUserXML(const char* name, int* status);
// Copies the user name of a Windows SID into out (size at least 16, else 2): 0, 13 when
// the name does not fit, or the login server's status. An empty reply gives "".
int ZorbGetUserForSID(const char* sid, char* out, size_t size);
// Host text and port of a service, or none with the status in the last status (2 for a
// missing port argument). A reply without host text gives "" and port 0.
std::optional<std::string> ZorbGetServerLocation(const char* environment, const char* application,
                                                 const char* instance, int* port);
// Updates the counters of an environment: 0 or a status.
int ZorbUpdateGreenValues(const char* environment, int kind, int count1, int count2);

// The kept token as upper-case hex, two digits per byte: 0; 2 when no token is kept or no
// buffer is given; 13 when size < 2 x length + 1.
int ZorbGetTokenHex(char* buffer, size_t size);
// Keeps the 4-byte token spelt by exactly 8 hex digits (either case): 0, or 2.
int ZorbSetTokenHex(const char* text);

// Copies the text of a status code: 0; 2 for a buffer under 3 bytes; 13 when the text
// does not fit.
int ZorbGetErrorText(int code, char* buffer, size_t size);

// The status of the most recent operation.
int ZorbGetLastStatus();

// Closes the connection and returns the client to its state at process start (tests).
void ResetLoginClient();

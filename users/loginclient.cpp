// The login-server client: one process-wide connection, the logons made on it and the
// requests of the user directory. Wire: every integer is an i32, 4 bytes little-endian;
// a string is an i32 length (with the NUL; 0 for none) and the bytes; there is no header
// beyond these words and one request is in flight at a time.
//
// A plain request is {id, 0, 0} answered by a status; its fields follow only when the
// status is 0. The credentials request is {6003, n, auth type, client id} and n bytes of
// "user NUL password NUL" scrambled with the login-credentials key, answered by a status,
// then the token {type, length, bytes} on 0 or, for a refused logon, a reason word.
#include "users/loginclient.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/strings.h"
#include "foundation/peersockets.h"
#include "foundation/scramblekeys.h"
#include "foundation/scrambler.h"
#include "foundation/sockets.h"

namespace {

constexpr size_t MaxCredentialText = 255;   // user name, password, host and port texts
constexpr int32_t MaxTokenLength = 1024;
constexpr size_t MaxReplyText = 64u << 20;  // largest counted buffer the login server may send
constexpr int ConnectRounds = 10;
constexpr int32_t AuthUserPassword = 1;
constexpr int32_t AuthUserPasswordMode2 = 2;

struct LoginClient {
    UniqueFd socket;
    std::string host;             // "" until a connect remembers one
    std::string port = "53076";
    std::string user;             // current credentials
    std::string password;
    int32_t authType = 0;
    bool ownAccountMode = false;  // once set, stays for the life of the process
    int32_t tokenType = 0;
    int32_t tokenLength = 0;      // 0 to 4: only the first 4 bytes are kept
    std::array<uint8_t, 4> token{};
    int lastStatus = LOGIN_OK;
    int32_t reasonWord = 0;
    // The login server sent a refusal of a logon and owes the reason word that follows it.
    bool reasonPending = false;
    // The connection's logon is a client's, whose password was checked on it, rather than
    // the server's own.
    bool clientLogonOnConnection = false;
    std::string ownToken;         // token of the server's own logon, as hex ("" unknown)
    LoginClientSettings settings;
};

LoginClient& Client()
{
    static LoginClient client;
    return client;
}

// The connect budget and the send and receive time-outs: the client time-out, at least a
// second.
std::chrono::milliseconds ClientTimeout()
{
    return std::chrono::seconds(std::max(Client().settings.timeoutSeconds, 1));
}

void Wipe(std::string& text)
{
    WipeSecret(text.data(), text.size());
    text.clear();
}

void CloseLoginSocket()
{
    LoginClient& c = Client();
    c.socket.Reset();
    c.reasonPending = false;
    c.clientLogonOnConnection = false;
}

// A communication failure: the stream can no longer be trusted, so the connection goes
// and the next request connects again.
int CommsFailure()
{
    CloseLoginSocket();
    return LOGIN_COMMS_ERROR;
}

int SetLast(int status)
{
    Client().lastStatus = status;
    return status;
}

void PutInt(std::vector<uint8_t>& out, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A counted string: length with the NUL and the bytes, or a lone 0 for none.
void PutString(std::vector<uint8_t>& out, const char* text)
{
    if (text == nullptr) {
        PutInt(out, 0);
        return;
    }
    size_t length = std::strlen(text) + 1;
    PutInt(out, static_cast<int32_t>(length));
    out.insert(out.end(), text, text + length);
}

// Sends a whole frame in one call, so a request never waits on a delayed acknowledgement
// between its words.
bool SendFrame(const std::vector<uint8_t>& frame)
{
    ssize_t sent = SendAll(Client().socket.Get(), frame.data(), frame.size(), 0);
    return sent == static_cast<ssize_t>(frame.size());
}

bool RecvInt(int32_t& value)
{
    return SockRecvInt(Client().socket.Get(), value) == 4;
}

bool TextTooLong(const char* text)
{
    return std::strlen(text) > MaxCredentialText;
}

// Time-outs so a stalled login server cannot hold the server's one thread, and no delay
// on small writes: requests are a few words each, answered before the next one.
void SetSocketOptions(int fd, std::chrono::milliseconds timeout)
{
    int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    SetSocketTimeouts(fd, timeout);
}

// Connects to the remembered host and port: 0 with the socket set, or 9, 10 or 11. The
// rounds over the address list share one budget, the client time-out: each connect gets
// its share of what is left of it, so a login server that does not answer costs one
// time-out in all, not one per address and round. Refused connects end at once, so the
// rounds still retry a server that is briefly away.
int Connect()
{
    LoginClient& c = Client();
    CloseLoginSocket();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    if (const char* only = std::getenv("KORMIT_IP")) {
        if (std::strcmp(only, "4") == 0)
            hints.ai_family = AF_INET;
        else if (std::strcmp(only, "6") == 0)
            hints.ai_family = AF_INET6;
    }
    addrinfo* list = nullptr;
    if (getaddrinfo(c.host.c_str(), c.port.c_str(), &hints, &list) != 0 || list == nullptr)
        return LOGIN_CANNOT_RESOLVE_HOST;

    const std::chrono::milliseconds timeout = ClientTimeout();
    const SocketDeadline deadline = DeadlineAfter(timeout);
    int addresses = 0;
    for (addrinfo* a = list; a != nullptr; a = a->ai_next)
        ++addresses;
    int status = LOGIN_CANNOT_OPEN_SOCKET;
    for (int round = 1; round <= ConnectRounds && !c.socket.Valid(); ++round) {
        int left = addresses;
        for (addrinfo* a = list; a != nullptr; a = a->ai_next, --left) {
            UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
            if (!fd.Valid()) {
                LogMessage(0, "Cannot open socket.  Errno=%d", errno);
                status = LOGIN_CANNOT_OPEN_SOCKET;
                continue;
            }
            const auto now = std::chrono::steady_clock::now();
            const SocketDeadline share = now + (deadline - now) / left;
            int error = ConnectBefore(fd.Get(), a->ai_addr, a->ai_addrlen, share);
            if (error == 0) {
                SetSocketOptions(fd.Get(), timeout);
                c.socket = std::move(fd);
                status = LOGIN_OK;
                break;
            }
            fd.Reset();
            if (round == ConnectRounds || DeadlinePassed(deadline)) {
                LogMessage(0, "Unable to connect to Pastorel server, socket error=%d", error);
                freeaddrinfo(list);
                return LOGIN_CANNOT_CONNECT;
            }
            LogMessage(0, "Trying to connect to Pastorel server again... (errno=%d)", error);
        }
    }
    freeaddrinfo(list);
    return status;
}

bool CredentialsAreOwnAccount()
{
    const LoginClient& c = Client();
    return c.authType == AuthUserPassword && c.user == c.settings.ownUser &&
           c.password == c.settings.ownPassword;
}

void UseOwnAccount()
{
    LoginClient& c = Client();
    c.user = c.settings.ownUser;
    Wipe(c.password);
    c.password = c.settings.ownPassword;
    c.authType = AuthUserPassword;
}

// Result of one exchange with the login server: the status, and whether the server sent
// it (a status the client made itself is never followed by anything on the wire).
struct Reply {
    int status;
    bool fromServer;
};

// Sends the credentials request for the current credentials and reads its status.
Reply ZorbSendCredentials()
{
    LoginClient& c = Client();
    if (c.authType != AuthUserPassword && c.authType != AuthUserPasswordMode2)
        return {LOGIN_AUTH_MODE_NOT_SUPPORTED, false};
    if (c.settings.clientId == 0)
        return {LOGIN_CLIENT_ID_NOT_SET, false};
    if (c.authType == AuthUserPassword && (c.settings.clientId & LOGIN_CLIENT_ID_OWN_ACCOUNT) != 0 &&
        !c.settings.ownUser.empty() && c.user == c.settings.ownUser &&
        c.password == c.settings.ownPassword)
        c.ownAccountMode = true;

    size_t n = c.user.size() + c.password.size() + 2;
    std::vector<uint8_t> frame;
    frame.reserve(16 + n);
    PutInt(frame, LOGIN_REQ_CREDENTIALS);
    PutInt(frame, static_cast<int32_t>(n));
    PutInt(frame, c.authType);
    PutInt(frame, static_cast<int32_t>(c.settings.clientId));
    frame.insert(frame.end(), c.user.begin(), c.user.end());
    frame.push_back(0);
    frame.insert(frame.end(), c.password.begin(), c.password.end());
    frame.push_back(0);
    SockScramble(frame.data() + 16, n, LoginCredentialsKey);
    bool sent = SendFrame(frame);
    explicit_bzero(frame.data(), frame.size());
    int32_t status = 0;
    if (!sent || !RecvInt(status))
        return {CommsFailure(), false};
    if (status == LOGIN_OK)
        c.clientLogonOnConnection = !CredentialsAreOwnAccount();
    return {status, true};
}

Reply SendPlainRequest(int32_t id)
{
    std::vector<uint8_t> frame;
    PutInt(frame, id);
    PutInt(frame, 0);
    PutInt(frame, 0);
    int32_t status = 0;
    if (!SendFrame(frame) || !RecvInt(status))
        return {CommsFailure(), false};
    return {status, true};
}

void NoteRefusal(int32_t id, const Reply& reply)
{
    Client().reasonPending = id == LOGIN_REQ_CREDENTIALS && reply.fromServer &&
                             reply.status != LOGIN_OK && reply.status != LOGIN_COMMS_ERROR;
}

// Sends one request on the open connection and reads its status. When the login server
// asks for the credentials again (27), they are sent once more and, for a request other
// than a logon, the request is repeated once. A 27 is never followed by a reason word.
int ZorbSendRequest(int32_t id, bool allowResend = true)
{
    LoginClient& c = Client();
    c.reasonPending = false;
    Reply reply = id == LOGIN_REQ_CREDENTIALS ? ZorbSendCredentials() : SendPlainRequest(id);
    if (reply.status != LOGIN_RESEND_CREDENTIALS || !reply.fromServer || !allowResend) {
        NoteRefusal(id, reply);
        return reply.status;
    }
    if (c.ownAccountMode && id != LOGIN_REQ_CREDENTIALS)
        UseOwnAccount();
    reply = ZorbSendCredentials();
    if (!reply.fromServer || reply.status == LOGIN_RESEND_CREDENTIALS) {
        // The login server is waiting for credentials that will not come (they cannot be
        // sent, or it asked for them once more and they are sent once only): the stream is
        // out of step, so the connection goes and the next request connects again.
        CloseLoginSocket();
        return reply.status;
    }
    if (reply.status != LOGIN_OK) {
        NoteRefusal(id, reply);
        return reply.status;
    }
    if (id == LOGIN_REQ_CREDENTIALS)
        return LOGIN_OK;
    return SendPlainRequest(id).status;
}

// Reads the reason word that follows a refused logon, when the login server owes one.
void ReadReasonWord()
{
    LoginClient& c = Client();
    if (!c.reasonPending)
        return;
    c.reasonPending = false;
    int32_t reason = 0;
    if (RecvInt(reason))
        c.reasonWord = reason;
    else
        CommsFailure();
}

// Reads the login token after an accepted logon: 0, 13 for a token above 1024 bytes
// (its bytes are skipped), or 4.
int ZorbReadToken()
{
    LoginClient& c = Client();
    int32_t type = 0;
    int32_t length = 0;
    if (!RecvInt(type) || !RecvInt(length) || length < 0)
        return CommsFailure();
    if (length > MaxTokenLength) {
        c.tokenType = 0;
        c.tokenLength = 0;
        if (SockSkip(c.socket.Get(), static_cast<size_t>(length)) != SOCK_OK)
            return CommsFailure();
        return LOGIN_BUFFER_TOO_SMALL;
    }
    std::array<uint8_t, MaxTokenLength> bytes{};
    if (length > 0 &&
        SockRecv(c.socket.Get(), bytes.data(), static_cast<size_t>(length), 0) != static_cast<ssize_t>(length))
        return CommsFailure();
    c.tokenType = type;
    c.tokenLength = length < 4 ? length : 4;
    c.token = {};
    std::memcpy(c.token.data(), bytes.data(), static_cast<size_t>(c.tokenLength));
    if (!c.clientLogonOnConnection) {
        char hex[2 * 4 + 1];
        c.ownToken = ZorbGetTokenHex(hex, sizeof hex) == LOGIN_OK ? hex : "";
    }
    return LOGIN_OK;
}

// Logs on with the current credentials over the open connection, reading the reason word
// of a refusal or the token of an acceptance.
int LogonOnConnection()
{
    int status = ZorbSendRequest(LOGIN_REQ_CREDENTIALS);
    ReadReasonWord();
    if (status != LOGIN_OK)
        return status;
    return ZorbReadToken();
}

// Sends a request, connecting first when there is no connection. After a communication
// failure, and when allowed, the client connects again, logs on (as its own account
// first in own-account mode) and repeats the request once.
int ZorbRequest(int32_t id, bool allowReconnect)
{
    LoginClient& c = Client();
    if (!c.socket.Valid()) {
        if (c.host.empty())
            return LOGIN_NOT_CONNECTED;
        int status = Connect();
        if (status != LOGIN_OK)
            return status;
    }
    int status = ZorbSendRequest(id);
    if (status != LOGIN_COMMS_ERROR)
        return status;
    CloseLoginSocket();
    if (!allowReconnect || c.host.empty())
        return LOGIN_COMMS_ERROR;
    status = Connect();
    if (status != LOGIN_OK)
        return status;
    if (c.ownAccountMode && !CredentialsAreOwnAccount()) {
        std::string user = std::move(c.user);
        std::string password = std::move(c.password);
        int32_t authType = c.authType;
        UseOwnAccount();
        status = LogonOnConnection();
        c.user = std::move(user);
        Wipe(c.password);
        c.password = std::move(password);
        c.authType = authType;
        if (status != LOGIN_OK)
            return status;
    }
    if (id == LOGIN_REQ_CREDENTIALS)
        return ZorbRequest(LOGIN_REQ_CREDENTIALS, false);
    status = LogonOnConnection();
    if (status != LOGIN_OK)
        return status;
    return ZorbRequest(id, false);
}

// The form every operation uses: a refused logon is followed by its reason word.
int ZorbRequestReconnect(int32_t id)
{
    int status = ZorbRequest(id, true);
    ReadReasonWord();
    return status;
}

// Sends the fields of a request whose status was 0 and reads the status that answers
// them.
int SendFieldsReadStatus(const std::vector<uint8_t>& fields)
{
    int32_t status = 0;
    if (!SendFrame(fields) || !RecvInt(status))
        return CommsFailure();
    return status;
}

// Reads a counted buffer: 0 with the text ("" for an empty buffer), 1 when memory was
// short (the bytes were skipped), or 4.
int RecvText(std::string& text)
{
    int status = SOCK_OK;
    std::optional<std::string> bytes = SockRecvBuffer(Client().socket.Get(), status, MaxReplyText);
    if (status == SOCK_FAILED)
        return CommsFailure();
    if (status == SOCK_NO_MEMORY)
        return LOGIN_NO_MEMORY;
    text = bytes ? bytes->c_str() : "";
    return LOGIN_OK;
}

// A request with fields and a text in the reply: the status, and the text on 0.
int RequestText(int32_t id, const std::vector<uint8_t>& fields, std::string& text)
{
    int status = ZorbRequestReconnect(id);
    if (status != LOGIN_OK)
        return status;
    status = SendFieldsReadStatus(fields);
    if (status != LOGIN_OK)
        return status;
    return RecvText(text);
}

int LogonWith(int32_t authType, const char* user, const char* password)
{
    LoginClient& c = Client();
    if (user == nullptr || *user == '\0' || TextTooLong(user) ||
        (password != nullptr && TextTooLong(password)))
        return SetLast(LOGIN_INVALID_PARAMETER);
    c.user = user;
    Wipe(c.password);
    c.password = password != nullptr ? password : "";
    c.authType = authType;
    int status = ZorbRequestReconnect(LOGIN_REQ_CREDENTIALS);
    if (status == LOGIN_OK)
        status = ZorbReadToken();
    // A client's password was checked: reconnections log on as the server again.
    if (!c.settings.ownUser.empty() && !CredentialsAreOwnAccount())
        UseOwnAccount();
    return SetLast(status);
}

int HexDigit(char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    return -1;
}

}  // namespace

void SetLoginClientSettings(const LoginClientSettings& settings)
{
    Client().settings = settings;
}

int ZorbStartup()
{
    return 0;
}

void ZorbCleanup()
{
    LoginClient& c = Client();
    CloseLoginSocket();
    Wipe(c.user);
    Wipe(c.password);
    c.authType = 0;
}

int ZorbLoginConnect(const char* host, const char* port)
{
    LoginClient& c = Client();
    CloseLoginSocket();
    if (host == nullptr || *host == '\0' || TextTooLong(host) || port == nullptr ||
        !std::isdigit(static_cast<unsigned char>(*port)) || TextTooLong(port)) {
        SetLast(LOGIN_INVALID_PARAMETER);
        return 0;
    }
    c.host = host;
    c.port = port;
    return SetLast(Connect()) == LOGIN_OK ? 1 : 0;
}

void ZorbLoginDisconnect()
{
    CloseLoginSocket();
}

int ZorbLogon(const char* user, const char* password)
{
    return LogonWith(AuthUserPassword, user, password);
}

int ZorbLogonType2(const char* user, const char* password)
{
    return LogonWith(AuthUserPasswordMode2, user, password);
}

int ZorbLogoff()
{
    // A logoff ends the logon of this connection, and a new connection has none: nothing
    // is connected or logged on only to be logged off (at shut-down that cost a connect
    // and a logon, or a whole connect budget when the login server was away).
    if (!Client().socket.Valid())
        return SetLast(LOGIN_NOT_CONNECTED);
    const int status = ZorbSendRequest(LOGIN_REQ_LOGOFF, false);
    // Asked for credentials, the connection has no logon to end, and the login server now
    // waits for credentials that will not come.
    if (status == LOGIN_RESEND_CREDENTIALS)
        CloseLoginSocket();
    return SetLast(status);
}

int ZorbResumeOwnLogon()
{
    LoginClient& c = Client();
    if (!c.clientLogonOnConnection)
        return SetLast(LOGIN_OK);
    const std::string replaced = c.ownToken;
    const int status = LogonWith(AuthUserPassword, c.settings.ownUser.c_str(), c.settings.ownPassword.c_str());
    if (status != LOGIN_OK) {
        // Whatever the login server made of it, the connection must not go on speaking for
        // the client: the next request connects again and logs on as the server.
        CloseLoginSocket();
        return SetLast(status);
    }
    // Each accepted logon is a unique logon of its own: the server's earlier one is ended,
    // so the account does not gather logons that nobody ends.
    if (!replaced.empty() && replaced != c.ownToken)
        ZorbLogoffUniqueLogon(replaced.c_str());
    return SetLast(LOGIN_OK);
}

int ZorbLogoffUniqueLogon(const char* tokenText)
{
    if (tokenText == nullptr || *tokenText == '\0')
        return SetLast(LOGIN_INVALID_PARAMETER);
    int status = ZorbRequestReconnect(LOGIN_REQ_LOGOFF_UNIQUE);
    if (status != LOGIN_OK)
        return SetLast(status);
    std::vector<uint8_t> fields;
    PutString(fields, tokenText);
    return SetLast(SendFrame(fields) ? LOGIN_OK : CommsFailure());
}

std::optional<std::string> ZorbGetAppUsersXML(const char* environment, const char* application,
                                              int* status)
{
    if (status == nullptr)
        return std::nullopt;
    if (environment == nullptr || application == nullptr) {
        *status = SetLast(LOGIN_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::vector<uint8_t> fields;
    PutString(fields, environment);
    PutString(fields, application);
    std::string xml;
    *status = SetLast(RequestText(LOGIN_REQ_APP_USERS_XML, fields, xml));
    if (*status != LOGIN_OK)
        return std::nullopt;
    return xml;
}

std::optional<std::string> ZorbGetUserXML(const char* name, int* status)
{
    if (status == nullptr)
        return std::nullopt;
    if (name == nullptr || *name == '\0') {
        *status = SetLast(LOGIN_INVALID_PARAMETER);
        return std::nullopt;
    }
    std::vector<uint8_t> fields;
    PutString(fields, name);
    std::string xml;
    *status = SetLast(RequestText(LOGIN_REQ_USER_XML, fields, xml));
    if (*status != LOGIN_OK)
        return std::nullopt;
    return xml;
}

int ZorbGetUserForSID(const char* sid, char* out, size_t size)
{
    if (sid == nullptr || out == nullptr || size < 16)
        return SetLast(LOGIN_INVALID_PARAMETER);
    std::vector<uint8_t> fields;
    PutString(fields, sid);
    std::string name;
    int status = RequestText(LOGIN_REQ_USER_FOR_SID, fields, name);
    if (status != LOGIN_OK)
        return SetLast(status);
    if (name.size() + 1 > size)
        return SetLast(LOGIN_BUFFER_TOO_SMALL);
    std::memcpy(out, name.c_str(), name.size() + 1);
    return SetLast(LOGIN_OK);
}

std::optional<std::string> ZorbGetServerLocation(const char* environment, const char* application,
                                                 const char* instance, int* port)
{
    if (port == nullptr) {
        SetLast(LOGIN_INVALID_PARAMETER);
        return std::nullopt;
    }
    int status = ZorbRequestReconnect(LOGIN_REQ_SERVER_LOCATION);
    if (status == LOGIN_OK) {
        std::vector<uint8_t> fields;
        PutString(fields, environment);
        PutString(fields, application);
        PutString(fields, instance);
        status = SendFieldsReadStatus(fields);
    }
    int32_t servicePort = 0;
    if (status == LOGIN_OK && !RecvInt(servicePort))
        status = CommsFailure();
    std::string host;
    if (status == LOGIN_OK)
        status = RecvText(host);
    if (SetLast(status) != LOGIN_OK)
        return std::nullopt;
    *port = host.empty() ? 0 : servicePort;
    return host;
}

int ZorbUpdateGreenValues(const char* environment, int kind, int count1, int count2)
{
    int status = ZorbRequestReconnect(LOGIN_REQ_GREEN_VALUES);
    if (status != LOGIN_OK)
        return SetLast(status);
    std::vector<uint8_t> fields;
    PutInt(fields, kind);
    PutInt(fields, count1);
    PutInt(fields, count2);
    PutString(fields, environment);
    return SetLast(SendFieldsReadStatus(fields));
}

int ZorbGetTokenHex(char* buffer, size_t size)
{
    const LoginClient& c = Client();
    if (buffer == nullptr || c.tokenLength <= 0)
        return LOGIN_INVALID_PARAMETER;
    if (size < 2 * static_cast<size_t>(c.tokenLength) + 1)
        return LOGIN_BUFFER_TOO_SMALL;
    static const char digits[] = "0123456789ABCDEF";
    for (int32_t i = 0; i < c.tokenLength; ++i) {
        buffer[2 * i] = digits[c.token[i] >> 4];
        buffer[2 * i + 1] = digits[c.token[i] & 0x0F];
    }
    buffer[2 * c.tokenLength] = '\0';
    return LOGIN_OK;
}

int ZorbSetTokenHex(const char* text)
{
    if (text == nullptr || std::strlen(text) != 8)
        return LOGIN_INVALID_PARAMETER;
    std::array<uint8_t, 4> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        int high = HexDigit(text[2 * i]);
        int low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return LOGIN_INVALID_PARAMETER;
        bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    LoginClient& c = Client();
    c.tokenType = 1;
    c.tokenLength = 4;
    c.token = bytes;
    return LOGIN_OK;
}

int ZorbGetLastStatus()
{
    return Client().lastStatus;
}

void ResetLoginClient()
{
    LoginClient& c = Client();
    Wipe(c.password);
    c = LoginClient{};
}

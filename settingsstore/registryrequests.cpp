/*
 * Serves the settings store's client messages through one shared open store. A route table maps
 * each message id to a handler, an administrator-only flag, a wait-aside flag and what the
 * transport reads first. ProcessRegistryMessage finds the route, refuses non-administrators on
 * administrator-only routes, sets whether the fiber may wait aside, and calls the handler. The
 * value handlers read a name and a kind, then build a path under SYSTEM, DOCUMENTS, USERS or the
 * caller's own USERS key. They check access before calling the store. Create, open and close
 * replace the shared store, and each closes the old one first.
 */
#include "settingsstore/registryrequests.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/fibers.h"
#include "foundation/log.h"
#include "foundation/replacefile.h"
#include "foundation/serversettings.h"
#include "foundation/serverstate.h"
#include "msglib/replies.h"
#include "msglib/transfer.h"
#include "users/accesslevels.h"
#include "users/sessions.h"

namespace {

// Null until CreateRegistryFile or OpenRegistryFile succeeds. While it is null, the store calls
// get no store and answer -1.
std::unique_ptr<RegistryStore> currentStore;

constexpr std::string_view UsersRoot = "USERS";
// Keys that CreateRegistryFile makes, in this order.
constexpr const char* RootKeys[] = {"SYSTEM", "DOCUMENTS", "USERS"};

// What the requests read first: the name or path of the header's length, then the kind,
// and for the sets the value (an i32, or an i32 n and n bytes).
constexpr ZorbFirstRead ReadsName = ZorbReadsText();
constexpr ZorbFirstRead ReadsNameAndKind = ZorbReadsText(4);
constexpr ZorbFirstRead ReadsCountedValue = ZorbReadsText(8, 4);

// The string and binary sets are the only routes allowed to wait aside. They also carry payloads
// of up to MaxRegistryValue bytes.
constexpr RegistryRoute Routes[] = {
    {RegCreateMessage, "IPRegCreate", IPRegCreate, RegistryAdministratorOnly},
    {RegOpenMessage, "IPRegOpen", IPRegOpen, RegistryAdministratorOnly},
    {RegCloseMessage, "IPRegClose", IPRegClose, RegistryAdministratorOnly},
    {RegNoOpMessage, "IPRegNoOp", IPRegNoOp, RegistryAdministratorOnly},
    {RegCreateKeyMessage, "IPRegCreateKey", IPRegCreateKey, RegistryAdministratorOnly, ReadsName},
    {RegNoOpStringMessage, "IPRegNoOpString", IPRegNoOpString, RegistryAdministratorOnly, ReadsName},
    {RegSetDWORDMessage, "IPRegSetDWORD", IPRegSetDWORD, 0, ZorbReadsText(8)},
    {RegGetDWORDMessage, "IPRegGetDWORD", IPRegGetDWORD, 0, ReadsNameAndKind},
    {RegSetStringMessage, "IPRegSetString", IPRegSetString, RegistryWaitsAside, ReadsCountedValue},
    {RegGetStringMessage, "IPRegGetString", IPRegGetString, 0, ReadsNameAndKind},
    {RegSetBinaryMessage, "IPRegSetBinary", IPRegSetBinary, RegistryWaitsAside, ReadsCountedValue},
    {RegGetBinaryMessage, "IPRegGetBinary", IPRegGetBinary, 0, ReadsNameAndKind},
    {RegEnumKeyMessage, "IPRegEnumKey", IPRegEnumKey, 0, ReadsName},
};
// Compilation fails if an entry is added out of id order.
static_assert(std::ranges::is_sorted(Routes, {}, &RegistryRoute::id));

// The name or path that is the request's body. nullopt when it cannot be read (the
// connection is closed without a reply).
std::optional<std::string> ReceiveRegistryText(RequestCall& call)
{
    // The read is bounded by MaxRegistryPath.
    return ZorbRecvString(call.connection, call.header, MaxRegistryPath);
}

// A client's path as the log shows it: bytes outside printable ASCII become '?', so a
// path cannot forge log lines.
std::string LoggedPath(std::string_view path)
{
    std::string shown(path);
    for (char& c : shown) {
        // If char is signed, bytes of 0x80 and above are negative and caught by c < ' '. If it is
        // unsigned, they are caught by c > '~'. Either way they become '?'.
        if (c < ' ' || c > '~')
            c = '?';
    }
    return shown;
}

// Answers {6000, 0} when the caller may not use the path. True when it may.
bool AdmitPath(RequestCall& call, const char* handler, std::string_view path)
{
    if (CanAccessRegistryKey(path, call.accessLevel, call.connection.logonId))
        return true;
    LogMessage(0, "%s:Permission denied to %s", handler, LoggedPath(path).c_str());
    ReplyDenied(call.connection);
    return false;
}

// The path of a value request's name and kind; answers {4, 0} when there is none and
// {6000, 0} when it is not the caller's. nullopt when answered.
std::optional<std::string> ValuePath(RequestCall& call, const char* handler, const std::string& name,
                                     int32_t kind)
{
    // No path comes back for an unknown kind, for a user kind without a named session user, or for
    // a path that is too long.
    std::optional<std::string> path = BuildRegistryKeyPath(kind, name, call.connection.logonId);
    if (!path) {
        ReplyFailure(call.connection);
        return std::nullopt;
    }
    if (!AdmitPath(call, handler, *path))
        return std::nullopt;
    return path;
}

// The value name and kind that open every value request; false when they cannot be read.
bool ReceiveNameAndKind(RequestCall& call, std::string& name, int32_t& kind)
{
    std::optional<std::string> text = ReceiveRegistryText(call);
    if (!text)
        return false;
    name = std::move(*text);
    // The kind follows the name on the wire. If it cannot be read, the connection is closed
    // without a reply.
    return ZorbRecvInt(call.connection, kind) == 0;
}

// The i32 length and the bytes of a set-string or set-binary request. A length outside
// 0..MaxRegistryValue, memory that cannot be had or bytes that do not come are answered
// {4, 0}; nullopt when answered or closed.
std::optional<std::vector<uint8_t>> ReceiveValueBytes(RequestCall& call, const char* handler)
{
    ZorbConnection& connection = call.connection;
    int32_t length = 0;
    if (ZorbRecvInt(connection, length) != 0)
        return std::nullopt;
    // The sign is tested before the cast, so -1 is refused rather than being read as 4294967295.
    if (length < 0 || static_cast<uint32_t>(length) > MaxRegistryValue) {
        LogMessage(0, "%s:Refused a value of %d bytes: the limit is %u bytes", handler, length,
                   MaxRegistryValue);
        ReplyFailure(connection);
        return std::nullopt;
    }
    // Read as every payload is: waiting for pieces that come apart, until the request's
    // deadline, into a buffer that grows with them.
    std::optional<std::vector<uint8_t>> bytes =
        ZorbRecvAllocBuffer(connection, static_cast<uint32_t>(length), ZorbShortfall::KeepOpen);
    if (!bytes) {
        LogMessage(1, "Unable to read value in %s", handler);
        ReplyFailure(connection);
        return std::nullopt;
    }
    return bytes;
}

// Common form of 7008 and 7010.
int SetBytesRequest(RequestCall& call, const char* handler, RegistryValueType type)
{
    std::string name;
    int32_t kind = 0;
    // The whole body, including the value bytes, is read before the path and permission check, so
    // a denied request has already consumed its value.
    if (!ReceiveNameAndKind(call, name, kind))
        return -1;
    std::optional<std::vector<uint8_t>> bytes = ReceiveValueBytes(call, handler);
    if (!bytes)
        return -1;
    std::optional<std::string> path = ValuePath(call, handler, name, kind);
    if (!path)
        return -1;
    // The length fits in 32 bits because it is at most MaxRegistryValue.
    const auto length = static_cast<uint32_t>(bytes->size());
    // RegSetString keeps only the bytes before the first NUL, so a value "ab\0cd" is stored as
    // "ab" plus its NUL.
    const int result =
        type == RegistryTypeString
            ? RegSetString(currentStore.get(), *path,
                           std::string_view(reinterpret_cast<const char*>(bytes->data()), length))
            : RegSetBinary(currentStore.get(), *path, bytes->data(), length);
    return ReplyResult(call.connection, result);
}

// Common form of 7009 and 7011: {2, n} and the n bytes, or {4, error}.
int GetBytesRequest(RequestCall& call, const char* handler, RegistryValueType type, uint32_t limit)
{
    std::string name;
    int32_t kind = 0;
    if (!ReceiveNameAndKind(call, name, kind))
        return -1;
    std::optional<std::string> path = ValuePath(call, handler, name, kind);
    if (!path)
        return -1;
    // On success, size becomes the value's length, and for a string that includes its NUL, which
    // is then sent. On -12 the needed size is written into size, but only the error code is
    // answered.
    std::vector<uint8_t> buffer(limit);
    uint32_t size = limit;
    const int result = type == RegistryTypeString
                           ? RegGetString(currentStore.get(), *path, reinterpret_cast<char*>(buffer.data()), &size)
                           : RegGetBinary(currentStore.get(), *path, buffer.data(), &size);
    if (result != RegistryOk)
        return ReplyFailure(call.connection, result);
    return ReplyData(call.connection, std::span<const uint8_t>(buffer.data(), size));
}

}  // namespace

std::span<const RegistryRoute> RegistryRoutes() { return Routes; }

const RegistryRoute* FindRegistryRoute(uint32_t messageId)
{
    // A linear scan over the table.
    for (const RegistryRoute& route : Routes) {
        if (route.id == messageId)
            return &route;
    }
    return nullptr;
}

ZorbFirstRead RegistryFirstRead(uint32_t messageId, int32_t accessLevel)
{
    const RegistryRoute* route = FindRegistryRoute(messageId);
    // An unknown id and an administrator-only route called by a non-administrator both get the
    // same empty first read.
    if (!route || ((route->flags & RegistryAdministratorOnly) != 0 && !IsAdministratorLevel(accessLevel)))
        return {};
    return route->firstRead;
}

int ProcessRegistryMessage(RequestCall& call)
{
    const uint32_t id = call.header.MessageID;
    const RegistryRoute* route = FindRegistryRoute(id);
    if (!route) {
        RefuseUnsupported(call.connection, id);
        return 0;
    }
    if ((route->flags & RegistryAdministratorOnly) != 0 && !IsAdministratorLevel(call.accessLevel)) {
        LogMessage(0, "%s:Permission denied, the caller is not an administrator", route->name);
        return ReplyDenied(call.connection);
    }
    // This is set on every message, so the setting of an earlier route never carries over.
    FiberSetMayWaitAside((route->flags & RegistryWaitsAside) != 0);
    return route->handler(call);
}

// Each '%' and '.' is escaped, so a user name stays one path component: "a.b" becomes "a%2Eb",
// while the user "a%2Eb" becomes "a%252Eb", and the two cannot collide.
std::string RegistryUserKeyName(std::string_view userName)
{
    std::string key;
    for (char c : userName) {
        if (c == '%')
            key += "%25";
        else if (c == '.')
            key += "%2E";
        else
            key += c;
    }
    return key;
}

std::optional<std::string> BuildRegistryKeyPath(int32_t kind, std::string_view valueName,
                                                uint32_t logonId)
{
    std::string path;
    switch (kind) {
        case RegistryKindSystem:
            path = "SYSTEM.";
            break;
        case RegistryKindDocuments:
            path = "DOCUMENTS.";
            break;
        case RegistryKindUsers:
            path = "USERS.";
            break;
        case RegistryKindUser: {
            std::optional<UserRecord> user = FindSessionUser(logonId);
            // A user path needs a session user with a non-empty name.
            if (!user || user->name[0] == '\0')
                return std::nullopt;
            path = "USERS." + RegistryUserKeyName(user->name.data()) + ".";
            break;
        }
        default:
            return std::nullopt;
    }
    path += valueName;
    // The limit counts the prefix too, so a long user name leaves less room for the value name.
    if (path.size() >= MaxRegistryPath)
        return std::nullopt;
    return path;
}

bool CanAccessRegistryKey(std::string_view path, int32_t accessLevel, uint32_t logonId)
{
    if (IsAdministratorLevel(accessLevel))
        return true;
    // With no dot, substr(0, npos) takes the whole path as the first component.
    const size_t dot = path.find('.');
    // Names compare as the store compares them, so no spelling reaches another key.
    if (CompareRegistryNames(path.substr(0, dot), UsersRoot) != 0)
        return true;
    if (dot == std::string_view::npos)
        return false;  // USERS itself lists every user
    const std::string_view rest = path.substr(dot + 1);
    // The second component is matched against the caller's escaped name with case folded. User
    // "Ann.Lee" has the key "Ann%2ELee", so "USERS.ann%2elee.Prefs" is admitted.
    const std::string_view userKey = rest.substr(0, rest.find('.'));
    std::optional<UserRecord> user = FindSessionUser(logonId);
    return user && user->name[0] != '\0' &&
           CompareRegistryNames(userKey, RegistryUserKeyName(user->name.data())) == 0;
}

std::string RegistryFilePath() { return JoinPath(GetServerSettings().homeDir, "corvane.reg"); }

RegistryStore* CurrentRegistryStore() { return currentStore.get(); }

int CreateRegistryFile()
{
    // Any open store is closed first, so after a failure below no store is open.
    CloseRegistryFile();
    const std::string path = RegistryFilePath();
    // With overwrite clear, an existing file gives -3, and by then the old store is already
    // closed.
    int result = RegCreateFile(path, false);
    if (result != RegistryOk) {
        LogMessage(0, "Error %d during creating registry file %s", result, path.c_str());
        return result;
    }
    // Seed 0 leaves records and data blocks unscrambled.
    std::unique_ptr<RegistryStore> store = RegOpenFile(path, 0, 0, &result);
    if (!store) {
        LogMessage(0, "Error %d during opening of registry file %s", result, path.c_str());
        return result;
    }
    for (const char* key : RootKeys) {
        result = RegCreateKey(store.get(), key);
        if (result != RegistryOk)
            return result;  // the store is closed again
    }
    currentStore = std::move(store);
    return RegistryOk;
}

int OpenRegistryFile()
{
    CloseRegistryFile();
    int result = RegistryOk;
    // On failure RegOpenFile returns null, so no store is left open.
    currentStore = RegOpenFile(RegistryFilePath(), 0, 0, &result);
    return result;
}

// Moving out leaves currentStore null. With no store open, the result is -1.
int CloseRegistryFile() { return RegCloseFile(std::move(currentStore)); }

int IPRegCreate(RequestCall& call) { return ReplyResult(call.connection, CreateRegistryFile()); }

int IPRegOpen(RequestCall& call) { return ReplyResult(call.connection, OpenRegistryFile()); }

int IPRegClose(RequestCall& call) { return ReplyResult(call.connection, CloseRegistryFile()); }

int IPRegNoOp(RequestCall& call) { return ReplyResult(call.connection, 0); }

int IPRegCreateKey(RequestCall& call)
{
    std::optional<std::string> path = ReceiveRegistryText(call);
    if (!path)
        return -1;
    // The path is taken as sent, with no kind prefix and no AdmitPath check; the route is
    // administrator-only.
    return ReplyResult(call.connection, RegCreateKey(currentStore.get(), *path));
}

int IPRegNoOpString(RequestCall& call)
{
    // Takes its text and answers nothing more than the first header.
    if (!ReceiveRegistryText(call))
        return -1;
    return ReplySilent(call.connection);
}

int IPRegSetDWORD(RequestCall& call)
{
    std::string name;
    int32_t kind = 0;
    int32_t value = 0;
    if (!ReceiveNameAndKind(call, name, kind) || ZorbRecvInt(call.connection, value) != 0)
        return -1;
    std::optional<std::string> path = ValuePath(call, "IPRegSetDWORD", name, kind);
    if (!path)
        return -1;
    // The signed value is kept bit for bit, so -1 is stored as 0xFFFFFFFF and comes back as -1
    // from IPRegGetDWORD.
    return ReplyResult(call.connection, RegSetDWORD(currentStore.get(), *path, static_cast<uint32_t>(value)));
}

int IPRegGetDWORD(RequestCall& call)
{
    std::string name;
    int32_t kind = 0;
    if (!ReceiveNameAndKind(call, name, kind))
        return -1;
    std::optional<std::string> path = ValuePath(call, "IPRegGetDWORD", name, kind);
    if (!path)
        return -1;
    uint32_t value = 0;
    const int result = RegGetDWORD(currentStore.get(), *path, &value);
    if (result != RegistryOk)
        return ReplyFailure(call.connection, result);
    return ReplyResult(call.connection, static_cast<int32_t>(value));
}

int IPRegSetString(RequestCall& call) { return SetBytesRequest(call, "IPRegSetString", RegistryTypeString); }

int IPRegGetString(RequestCall& call)
{
    return GetBytesRequest(call, "IPRegGetString", RegistryTypeString, MaxRegistryString);
}

int IPRegSetBinary(RequestCall& call) { return SetBytesRequest(call, "IPRegSetBinary", RegistryTypeBinary); }

int IPRegGetBinary(RequestCall& call)
{
    return GetBytesRequest(call, "IPRegGetBinary", RegistryTypeBinary, MaxRegistryBinary);
}

int IPRegEnumKey(RequestCall& call)
{
    std::optional<std::string> path = ReceiveRegistryText(call);
    // An empty path means the root, and a non-administrator is admitted there because "" is not
    // USERS. That caller then sees the root's children, such as SYSTEM, DOCUMENTS and USERS.
    if (!path || !AdmitPath(call, "IPRegEnumKey", *path))
        return -1;
    std::vector<uint8_t> block;
    int32_t count = 0;
    const int result = RegEnumKey(currentStore.get(), *path, &block, &count);
    if (result != RegistryOk)
        return ReplyFailure(call.connection, result);
    // {2, block size}, then the count word and the block.
    const auto size = static_cast<uint32_t>(block.size());
    uint8_t countWord[4];
    PutU32LE(countWord, static_cast<uint32_t>(count));
    // The size was taken before the count word was inserted, so the header gives the block's size
    // without the 4 count bytes. For two children it says 560 while 564 bytes follow.
    block.insert(block.begin(), countWord, countWord + sizeof countWord);
    return ReplyWithBytes(call.connection, ZorbReplySuccess, size, block);
}

// The settings-store requests 7000-7999: administrators create, open and close the store
// "corvane.reg" in the home directory and create keys; every caller with an access level
// reads and writes values under SYSTEM (the whole system), DOCUMENTS (per document) and
// USERS (per user), and enumerates keys. A caller other than an administrator reaches
// only its own key under USERS.
//
// The server main hands every request of the range to ProcessRegistryMessage after the
// first reply header {2, 1}; each handler writes the second header and closes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "msglib/requestcall.h"
#include "settingsstore/registryfile.h"

// The longest path, and the longest name or path a request may carry with its NUL.
inline constexpr size_t MaxRegistryPath = 1024;
// Largest string (with its NUL) and binary the get requests answer.
inline constexpr uint32_t MaxRegistryString = 1024;
inline constexpr uint32_t MaxRegistryBinary = 65536;
// Largest value a set request may send: a longer one could never be read back.
inline constexpr uint32_t MaxRegistryValue = MaxRegistryBinary;

// The requests of the series.
enum RegistryMessage : uint32_t {
    RegCreateMessage = 7000,
    RegOpenMessage = 7001,
    RegCloseMessage = 7002,
    RegNoOpMessage = 7003,
    RegCreateKeyMessage = 7004,
    RegNoOpStringMessage = 7005,
    RegSetDWORDMessage = 7006,
    RegGetDWORDMessage = 7007,
    RegSetStringMessage = 7008,
    RegGetStringMessage = 7009,
    RegSetBinaryMessage = 7010,
    RegGetBinaryMessage = 7011,
    RegEnumKeyMessage = 7012,
};

// The second field of a value request: where its value name lies.
enum RegistryKind : int32_t {
    RegistryKindSystem = 1,     // SYSTEM.<name>
    RegistryKindDocuments = 2,  // DOCUMENTS.<name>
    RegistryKindUsers = 3,      // USERS.<name>: a path under USERS, the user's key first
    RegistryKindUser = 4,       // USERS.<caller's user key>.<name>
};

enum RegistryRouteFlags : uint32_t {
    // Any other caller gets {6000, 0} and the refusal is logged.
    RegistryAdministratorOnly = 1,
    // The handler waits aside for the value past what it reads first: it reads its whole
    // request before it looks at the store (foundation/fibers.h).
    RegistryWaitsAside = 2,
};

struct RegistryRoute {
    uint32_t id;
    const char* name;
    RequestHandler handler;
    uint32_t flags;
    // What the handler reads before it first answers (msglib/firstread.h): the request is
    // served once these bytes are in. Default: nothing beyond the header.
    ZorbFirstRead firstRead{};
};

// Every request of the series, in id order.
std::span<const RegistryRoute> RegistryRoutes();
const RegistryRoute* FindRegistryRoute(uint32_t messageId);

// Serves one request of the range: unknown ids get {3, 0}.
int ProcessRegistryMessage(RequestCall& call);
// What the handler of an id reads first for a caller of that access level: its row's
// firstRead, or nothing for a caller the row refuses before the handler runs.
ZorbFirstRead RegistryFirstRead(uint32_t messageId, int32_t accessLevel);

// The key under USERS that holds a user's values: the user name with '%' written "%25"
// and '.' written "%2E", so that a name with a dot stays one path component.
std::string RegistryUserKeyName(std::string_view userName);

// The path of a value name of a kind for the caller (kind 4 needs the caller's user), or
// none: an unknown kind, a caller without a user, a path of 1024 characters or more.
std::optional<std::string> BuildRegistryKeyPath(int32_t kind, std::string_view valueName,
                                                uint32_t logonId);

// Whether the caller may read and write at the path: administrators everywhere, others
// everywhere but under USERS, where only their own user's key is theirs.
bool CanAccessRegistryKey(std::string_view path, int32_t accessLevel, uint32_t logonId);

// The store file of the home directory.
std::string RegistryFilePath();
// The current store, or nullptr.
RegistryStore* CurrentRegistryStore();
// Closes the current store, creates the store file, opens it and creates SYSTEM,
// DOCUMENTS and USERS; the new store stays current. 0 or a RegistryError.
int CreateRegistryFile();
// Closes the current store and opens the store file as the current store. 0 or a
// RegistryError.
int OpenRegistryFile();
// 0, or -1 when no store is open; no store is current afterwards.
int CloseRegistryFile();

// The handlers, rows of the table.
int IPRegCreate(RequestCall& call);      // 7000
int IPRegOpen(RequestCall& call);        // 7001
int IPRegClose(RequestCall& call);       // 7002
int IPRegNoOp(RequestCall& call);        // 7003
int IPRegCreateKey(RequestCall& call);   // 7004
int IPRegNoOpString(RequestCall& call);  // 7005
int IPRegSetDWORD(RequestCall& call);    // 7006
int IPRegGetDWORD(RequestCall& call);    // 7007
int IPRegSetString(RequestCall& call);   // 7008
int IPRegGetString(RequestCall& call);   // 7009
int IPRegSetBinary(RequestCall& call);   // 7010
int IPRegGetBinary(RequestCall& call);   // 7011
int IPRegEnumKey(RequestCall& call);     // 7012

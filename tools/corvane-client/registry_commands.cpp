// Commands for the settings store: create, open and close it (administrators), create
// keys, and set, get and list values by dotted path.
//
// A value's path starts with its root: SYSTEM, DOCUMENTS or USERS, or ME for the
// caller's own key under USERS. Types are dword, string and binary (written in hex).
#include "commands.h"

#include <charconv>
#include <cstring>
#include <cstdio>
#include <optional>
#include <span>
#include <strings.h>

#include "meanings.h"
#include "reports.h"
#include "settingsstore/registryblock.h"
#include "settingsstore/registryclient.h"
#include "settingsstore/registryrequests.h"

namespace {

// A value path split at its root: kind is the root's RegistryKind constant, and name is all that
// follows the first dot, which may hold more dots.
struct ValuePath {
    int32_t kind = 0;
    std::string name;
};

// Splits at the first dot and compares the text before it with each root, ignoring case. Requiring
// dot == strlen(root) makes the match exact, so "SYSTEMX.a" and "SYS.a" fail. For example,
// "me.Prefs.Colour" gives dot = 2, matches ME and yields the name "Prefs.Colour". A path with no
// dot, or ending in its first dot, gives nullopt.
std::optional<ValuePath> ParseValuePath(const std::string& path)
{
    const struct {
        const char* root;
        int32_t kind;
    } roots[] = {
        {"SYSTEM", RegistryKindSystem},
        {"DOCUMENTS", RegistryKindDocuments},
        {"USERS", RegistryKindUsers},
        {"ME", RegistryKindUser},
    };
    const size_t dot = path.find('.');
    if (dot == std::string::npos || dot + 1 == path.size())
        return std::nullopt;
    for (const auto& root : roots) {
        if (dot == strlen(root.root) && strncasecmp(path.c_str(), root.root, dot) == 0)
            return ValuePath{root.kind, path.substr(dot + 1)};
    }
    return std::nullopt;
}

// Case is ignored, so "DWORD" and "Dword" are both accepted.
std::optional<RegistryValueType> ParseType(const std::string& text)
{
    if (strcasecmp(text.c_str(), "dword") == 0)
        return RegistryTypeDWORD;
    if (strcasecmp(text.c_str(), "string") == 0)
        return RegistryTypeString;
    if (strcasecmp(text.c_str(), "binary") == 0)
        return RegistryTypeBinary;
    return std::nullopt;
}

// Decimal, or hexadecimal after "0x"; a negative number is taken as its 32-bit pattern.
std::optional<uint32_t> ParseDWORD(const std::string& text)
{
    // Exactly "0x" is not taken as hex; it is parsed in decimal, stops after the "0" and fails the
    // end test.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* first = text.data() + (hex ? 2 : 0);
    const char* last = text.data() + text.size();
    // The value is parsed into 64 bits so that both signed and unsigned 32-bit ranges can be
    // checked.
    int64_t value = 0;
    auto [end, error] = std::from_chars(first, last, value, hex ? 16 : 10);
    if (error != std::errc() || end != last || value < INT32_MIN || value > UINT32_MAX)
        return std::nullopt;
    // The cast keeps the low 32 bits, so "-1" becomes 4294967295 and "-2147483648" becomes
    // 2147483648.
    return static_cast<uint32_t>(value);
}

// Each byte comes from exactly two hex digits, in either case. An odd length or any pair that is
// not two hex digits (such as "0g") gives nullopt. An empty text gives an empty byte vector.
std::optional<std::vector<uint8_t>> ParseHex(const std::string& text)
{
    if (text.size() % 2 != 0)
        return std::nullopt;
    std::vector<uint8_t> bytes(text.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto [end, error] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, bytes[i], 16);
        if (error != std::errc() || end != text.data() + 2 * i + 2)
            return std::nullopt;
    }
    return bytes;
}

std::string Hex(std::span<const uint8_t> bytes)
{
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        // Two lowercase digits per byte; the three-byte buffer leaves room for the NUL.
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// Says what a refused or failed request got; true when both headers said success.
bool Report(const char* what, int sent, const RegistryReply& reply)
{
    // A nonzero send result means the exchange itself failed, and the library's last report gives
    // the reason.
    if (sent != 0) {
        ReportFailure(what);
        return false;
    }
    // The first header answers for the connection and the --logon id; only after it succeeds does
    // the second header answer for the store operation.
    if (reply.first.MessageID != ZorbReplySuccess) {
        PrintRefusal(what, reply.first,
                     reply.first.MessageID == ZorbReplyPermissionDenied ? "permission denied: the --logon id has no session"
                                                                         : nullptr);
        return false;
    }
    if (!reply.answered) {
        std::printf("%s: no answer after the first header\n", what);
        return false;
    }
    if (reply.second.MessageID == ZorbReplyPermissionDenied) {
        PrintRefusal(what, reply.second,
                     "permission denied: an administrator's request, or another user's key under USERS");
        return false;
    }
    if (reply.second.MessageID == ZorbReplyFailure) {
        // A failure's value is the store's error code, but 0 would read as "done", so it gets its
        // own text.
        std::printf("%s: reply %u (failure), error %d (%s)\n", what, reply.second.MessageID, reply.Value(),
                    reply.Value() == 0 ? "no such kind of path, or the value could not be read" : RegistryErrorMeaning(reply.Value()));
        return false;
    }
    if (reply.second.MessageID != ZorbReplySuccess) {
        PrintRefusal(what, reply.second);
        return false;
    }
    return true;
}

// Requests answered {2, result}: 0 is done, a negative result is the store's error.
int PrintResult(const char* what, int sent, const RegistryReply& reply)
{
    if (!Report(what, sent, reply))
        return ClientExitFailed;
    std::printf("%s: reply %u (success), result %d (%s)\n", what, reply.second.MessageID, reply.Value(),
                RegistryErrorMeaning(reply.Value()));
    // Only a result of exactly 0 counts as done; any other result exits as failed even after two
    // success headers.
    return reply.Value() == 0 ? ClientExitOk : ClientExitFailed;
}

// For the requests that carry no path or value: regcreate, regopen and regclose.
int StoreRequest(ZorbConnection& server, uint32_t id, const char* what)
{
    RegistryReply reply;
    return PrintResult(what, ClientRegRequest(server, id, reply), reply);
}

const char* TypeName(uint32_t type)
{
    switch (type) {
        case RegistryTypeKey:
            return "key";
        case RegistryTypeString:
            return "string";
        case RegistryTypeDWORD:
            return "dword";
        case RegistryTypeBinary:
            return "binary";
        default:
            return "unknown";
    }
}

// A value as the client prints it: a DWORD in decimal, a string up to its NUL, a binary
// in hex; nothing for a key.
std::string ValueText(uint32_t type, uint32_t dword, std::span<const uint8_t> data)
{
    // For a DWORD the number arrives in a header or record field, not in data, so data is ignored.
    // A string with no NUL keeps all its bytes, because find gives npos and substr then takes the
    // rest.
    switch (type) {
        case RegistryTypeDWORD:
            return std::to_string(dword);
        case RegistryTypeString: {
            std::string text(data.begin(), data.end());
            return text.substr(0, text.find('\0'));
        }
        case RegistryTypeBinary:
            return Hex(data);
        default:
            return "";
    }
}

}  // namespace

int RunRegCreate(ZorbConnection& server, const std::vector<std::string>&)
{
    return StoreRequest(server, RegCreateMessage, "regcreate");
}

int RunRegOpen(ZorbConnection& server, const std::vector<std::string>&)
{
    return StoreRequest(server, RegOpenMessage, "regopen");
}

int RunRegClose(ZorbConnection& server, const std::vector<std::string>&)
{
    return StoreRequest(server, RegCloseMessage, "regclose");
}

int RunRegKey(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    RegistryReply reply;
    return PrintResult("regkey", ClientRegPathRequest(server, RegCreateKeyMessage, arguments[0], reply), reply);
}

namespace {

// "" when no part of a dotted path is empty, else what is wrong.
std::string EmptyPartOf(const std::string& path)
{
    // Rejects an empty path and paths such as ".a", "a." and "a..b".
    if (path.empty() || path.front() == '.' || path.back() == '.' || path.find("..") != std::string::npos)
        return "a part of the path '" + path + "' is empty";
    return "";
}

}  // namespace

std::string CheckRegPathArguments(const std::vector<std::string>& arguments)
{
    // No argument is accepted: reglist then asks for the empty path.
    return arguments.empty() ? "" : EmptyPartOf(arguments[0]);
}

std::string CheckRegGetArguments(const std::vector<std::string>& arguments)
{
    if (std::string wrong = EmptyPartOf(arguments[0]); !wrong.empty())
        return wrong;
    // The empty-part test comes first, so a path like "SYSTEM..x" gets the more precise message.
    if (!ParseValuePath(arguments[0]))
        return "the path must start with SYSTEM., DOCUMENTS., USERS. or ME. and name a value, not '" +
               arguments[0] + "'";
    if (!ParseType(arguments[1]))
        return "the type must be dword, string or binary, not '" + arguments[1] + "'";
    return "";
}

std::string CheckRegSetArguments(const std::vector<std::string>& arguments)
{
    // The path and type are checked first, so the type can then be dereferenced. A string value is
    // accepted as written, with no further check.
    if (std::string wrong = CheckRegGetArguments(arguments); !wrong.empty())
        return wrong;
    const RegistryValueType type = *ParseType(arguments[1]);
    if (type == RegistryTypeDWORD && !ParseDWORD(arguments[2]))
        return "a dword is a number from -2147483648 to 4294967295 (or 0x and hex digits), not '" + arguments[2] + "'";
    if (type == RegistryTypeBinary && !ParseHex(arguments[2]))
        return "a binary value is written as pairs of hex digits, not '" + arguments[2] + "'";
    return "";
}

int RunRegSet(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    // Requires arguments that CheckRegSetArguments accepts, since each optional here is
    // dereferenced without a test.
    const ValuePath path = *ParseValuePath(arguments[0]);
    const RegistryValueType type = *ParseType(arguments[1]);
    RegistryReply reply;
    int sent = -1;
    if (type == RegistryTypeDWORD)
        sent = ClientRegSetDWORD(server, path.name, path.kind, *ParseDWORD(arguments[2]), reply);
    else if (type == RegistryTypeString)
        sent = ClientRegSetString(server, path.name, path.kind, arguments[2], reply);
    else
        sent = ClientRegSetBinary(server, path.name, path.kind, *ParseHex(arguments[2]), reply);
    return PrintResult("regset", sent, reply);
}

int RunRegGet(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    const ValuePath path = *ParseValuePath(arguments[0]);
    const RegistryValueType type = *ParseType(arguments[1]);
    // Each type has its own get request; binary is taken when the type is neither dword nor
    // string.
    const uint32_t id = type == RegistryTypeDWORD    ? RegGetDWORDMessage
                        : type == RegistryTypeString ? RegGetStringMessage
                                                     : RegGetBinaryMessage;
    RegistryReply reply;
    if (!Report("regget", ClientRegGetValue(server, id, path.name, path.kind, reply), reply))
        return ClientExitFailed;
    // The returned DWORD travels in the second header's length field, which ValueText reads as the
    // number.
    std::printf("%s\n", ValueText(type, reply.second.length, reply.data).c_str());
    return ClientExitOk;
}

int RunRegList(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    RegistryReply reply;
    // With no argument the empty path is sent.
    if (!Report("reglist", ClientRegEnumKey(server, arguments.empty() ? "" : arguments[0], reply), reply))
        return ClientExitFailed;
    // Entries are decoded one at a time from reply.data. The first one that cannot be decoded ends
    // the listing with a failure exit, and entries already printed stay printed.
    for (int32_t i = 0; i < reply.count; ++i) {
        std::span<const uint8_t> data;
        const std::optional<RegistryRecord> record = RegistryBlockRecord(reply.data, i, &data);
        if (!record) {
            std::printf("reglist: the answer is damaged at entry %d\n", i);
            return ClientExitFailed;
        }
        // A record's dataOffset is passed as the DWORD, because for that type the record holds the
        // number there.
        const std::string value = ValueText(record->type, record->dataOffset, data);
        // A key prints only its name and type, without the trailing space that comes before a
        // value.
        std::printf("%s %s%s%s\n", std::string(RegistryRecordName(*record)).c_str(), TypeName(record->type),
                    record->type == RegistryTypeKey ? "" : " ", value.c_str());
    }
    return ClientExitOk;
}

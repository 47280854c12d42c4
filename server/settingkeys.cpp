/*
 * Holds the ini keys in one constant table, built by small constexpr helpers that start from a
 * Text entry and change one field each. The table is served three ways: lookup by name, a listing
 * for a terminal and a Markdown table. An entry's key may hold several names joined by ", ";
 * ForEachName splits them, so lookup matches any of them and the Markdown shows each one. The
 * default and range texts come from the same two functions in both renderings, so the help and the
 * Markdown always agree.
 */
#include "server/settingkeys.h"

#include <array>
#include <limits>

#include "foundation/serversettings.h"
#include "foundation/strings.h"
#include "users/usertable.h"

namespace {

// Upper bound of the timeout keys; PAGECACHEAGE allows 365 of these, 31,536,000 seconds, well
// within an int.
constexpr int kSecondsInADay = 86400;
// Most memory, in MiB, the kept searches may be allowed: a terabyte.
constexpr int kMaxSearchMemory = 1 << 20;
// Upper end of the byte and pixel limits, so any positive int passes their range check.
constexpr int kLargestInt = std::numeric_limits<int32_t>::max();

// Every other builder starts from this entry: section SETTINGS, number, least and most all 0 (no
// range), not required, no worked text.
constexpr SettingKey Text(const char* key, const char* value, const char* meaning)
{
    return SettingKey{"SETTINGS", key, SettingType::Text, value, 0, 0, 0, false, nullptr, meaning};
}

// An empty default with required set; SettingDefaultText then gives "required", and the listing
// prints "(required)" in place of a default.
constexpr SettingKey Required(const char* key, const char* meaning)
{
    SettingKey entry = Text(key, "", meaning);
    entry.required = true;
    return entry;
}

// Same as Text except for the type, which makes the reader decode the value in password form.
constexpr SettingKey Secret(const char* key, const char* value, const char* meaning)
{
    SettingKey entry = Text(key, value, meaning);
    entry.type = SettingType::Secret;
    return entry;
}

// The text default stays empty; the number is what an absent or empty key means.
constexpr SettingKey Number(const char* key, int value, int least, int most, const char* meaning)
{
    return SettingKey{"SETTINGS", key, SettingType::Number, "", value, least, most, false, nullptr, meaning};
}

// With least and most both 0, SettingRangeText gives "" and the reader accepts any whole number.
constexpr SettingKey Number(const char* key, int value, const char* meaning)
{
    return Number(key, value, 0, 0, meaning);
}

// Takes the entry by value and returns the changed copy, so it wraps any builder; the worked text
// then replaces the default in the help and the Markdown.
constexpr SettingKey Worked(SettingKey entry, const char* worked)
{
    entry.worked = worked;
    return entry;
}

// Moves the entry to [RC5]; entries of one section must stay together, or the listing prints the
// section header again.
constexpr SettingKey InRC5(SettingKey entry)
{
    entry.section = "RC5";
    return entry;
}

// In the order the reader reads them.
constexpr std::array kKeys{
    Required("HOMEDIR", "the archive's home directory"),
    Worked(Text("LOGNAME", "", "the circular event log's path; the listener port is appended (LOGNAME.PORT)"),
           "HOMEDIR/archive.lg"),
    Number("LOGSLOTS", 512, 2, 1048576, "entries the event log holds"),
    Number("MAXUSERS", 100, BuiltInUserCount, 100000, "most users the user table holds"),
    Text("SVIEWDIR", "",
         "the page converter is bin/corvane-viewer under this directory (none: the corvane-viewer beside "
         "the corvane program)"),
    Number("FLATTENBLOBS", 0, "1: three directory levels instead of four in the older on-disk BLOB store"),
    Number("ENCRYPTBLOBS", 0, 0, 2,
           "how new BLOBs are stored: 0 plain, 1 scrambled, 2 RC5 (always 2 with [RC5] ENABLE=1)"),
    Worked(Number("BACKLOG", 0, 1, 65535, "listen backlog; a value here wins over the server argument"),
           "the server argument, else the system's maximum"),
    Worked(Text("FULLTEXTDEPOSITDIR", "", "where rows are queued for the full-text indexer (made at start)"),
           "HOMEDIR/fulltext/"),
    Text("FAXDIR", "",
         "directory of the fax tool: bin/quillo and bin/quillo.exe under it (none: the corvane-fax beside "
         "the corvane program)"),
    Text("EMAILDIR", "",
         "directory of the mail tool: bin/prawlwick under it (none: the corvane-mail beside the corvane "
         "program)"),
    Worked(Text("EMAILCMD", "", "the mail command (without EMAILDIR: the corvane-mail beside the corvane program)"),
           "EMAILDIR/bin/skelvane"),
    Worked(Text("FAXCMD", "", "the fax command (without FAXDIR: the corvane-fax beside the corvane program)"),
           "FAXDIR/bin/orrinpell"),
    Worked(Text("HIVEDIR", "", "default directory of hives"), "none (the hive directory in the home)"),
    Text("EMAILMSG", "", "message file mailed when a request gives no text"),
    Text("MUXLEY", "", "the forms tool's program: documents with a NAME.def file in the home go through it"),
    Secret("ORACLEUSERNAME", "",
           "the row store's user, in password form; required, except on PostgreSQL when "
           "ORACLEDBNAME names the user"),
    Secret("ORACLEPASSWORD", "",
           "the row store's password, in password form; required, except on PostgreSQL when "
           "ORACLEDBNAME names the user"),
    Worked(Text("ORACLEDBNAME", "",
                "the row store: a SQLite file (relative paths lie in the home directory), or a PostgreSQL "
                "postgresql:// URI or key=value connection string"),
           "corvane.sqlite"),
    Number("DEBUG", 0, "bit 0 keeps the forms tool's spool, result and log files; bit 1 logs row selects"),
    Number("UsePDFForMultipleEmail", 1, "several BLOBs mailed: each PCL BLOB as its own PDF (0: as a TIFF each)"),
    Number("FILLARCHIVEUPDATE", 0, "1: row updates and deletes also write an event row"),
    Required("PASTORELSERVERNAME", "the login server's host"),
    Text("PASTORELSERVERPORT", "32000", "the login server's port"),
    Text("PASTORELENVIRONMENT.PORT, PASTORELENVIRONMENT", "Live",
         "the login-server environment; the key with the listener port appended wins"),
    Worked(Text("CACHEDIR", "", "the BLOB cache directory"), "HOMEDIR/cache/"),
    Text("BLOBSERVERNAME", "", "the BLOB-slot server's host (none: no BLOB-slot server)"),
    Text("BLOBSERVERPORT", "53076", "the BLOB-slot server's port"),
    Text("TAGSERVERNAME", "", "the tag server's host (none: no tag server)"),
    Text("TAGSERVERPORT", "31451", "the tag server's port"),
    Text("SVPARAMS", "", "extra options of the page viewer's command"),
    Number("AUDIT", 0,
           "1: the archive keeps the built-in _AUDIT document (run once with -u 1 to add it to a home "
           "without it)"),
    Number("AUDITSERVER", 1, "audit-server events through the audit client (off for the run when it cannot be opened)"),
    Number("ORACLEHIVEMODE", 0, "how BLOBs are copied by hives into another database"),
    Number("AUDITVIEWS", 0, "with AUDIT=1: every BLOB fetched leaves a \"View Image\" row"),
    Number("FORCECOLOURPCL", 0, "1: PCL BLOBs are reported as colour PCL"),
    Number("FORCEMULTIPLEEMAIL", 0, "1: BLOBs are always mailed the several-BLOB way"),
    Number("CLIENTTIMEOUT", 60, 1, kSecondsInADay,
           "seconds a request or an outgoing peer may stall before it is dropped"),
    Number("STARTTIMEOUT", 5, 1, kSecondsInADay,
           "seconds a new connection has to send its logon id, header and first bytes"),
    Number("REQUESTSINFLIGHT", 256, 1, 4096,
           "requests served at once, each waiting for its client apart from the others"),
    Number("MAXREQUESTSIZE", 268435456, 1, kLargestInt, "largest payload a peer may announce, in bytes"),
    Number("SEARCHMEMORY", 256, 1, kMaxSearchMemory, "MiB the rows of all kept searches may take"),
    Number("SEARCHMEMORYPERSESSION", 64, 1, kMaxSearchMemory, "MiB the rows of one session's kept searches may take"),
    Number("TOOLTIMEOUT", 300, 1, kSecondsInADay, "seconds an outside program may run"),
    Number("PAGECACHEAGE", 3600, 1, 365 * kSecondsInADay,
           "seconds converted pages stay in the cache (older ones go at the next conversion)"),
    Number("MAXPAGES", 500, 1, 100000, "pages one conversion may make (more: the request fails and leaves nothing)"),
    Number("MAXPAGEBYTES", 268435456, 1, kLargestInt,
           "bytes the page files of one conversion may take (more: the request fails and "
           "leaves nothing)"),
    Number("MAXPAGEPIXELS", 50000000, 1, kLargestInt,
           "pixels one page may hold, as read and as converted (more: the request fails)"),
    Text("PASTORELCLIENTID", "0x10001", "the login client's id (bit 16: own-account mode)"),
    Secret("PASTORELUSER", "a", "the server's own account at the login server, in password form"),
    Secret("PASTORELPASSWORD", "a", "the password of the server's own account at the login server, in password form"),
    Secret("ADMINPASSWORD", "brackenfolder", "password of the built-in \"Administrator\" account, in password form"),
    Text("SUPPORTUSER", "tallowmere", "name of the second built-in account"),
    Secret("SUPPORTPASSWORD", "Gorse7ly", "password of the second built-in account, in password form"),
    Number("SIDLOGON", 0, SIDLogonNever, SIDLogonAnyPeer,
           "logons by Windows SID: 0 refused, 1 from loopback peers, 2 from any peer"),
    Worked(Text("AUDITDATADIR", "", "the audit client's data folder: its database is Q9/Wendrel.SQLite below it"),
           "HOMEDIR"),
    Text("AUDITDIGESTER", "", "the audit digester's program, started at start-up with the audit database's path"),
    Text("DEFAULTDOMAIN", "", "domain compared with the domain of DOMAIN\\user names"),
    InRC5(
        Number("ENABLE", 0, "1: RC5 mode: requests wait for the pass phrases, and new BLOBs are stored RC5-encrypted")),
    InRC5(Text("Phrase1File", "", "file holding pass phrase 1")),
    InRC5(Text("Phrase2File", "", "file holding pass phrase 2")),
    InRC5(Number("minPhraseLength", 0, "shortest pass phrase taken")),
    InRC5(Number("DualPhrase", 0, "1: two pass phrases are needed")),
};

// Column limit handed to WrapWords for the meaning lines.
constexpr size_t kWidth = 80;
// Spaces before every meaning line: prefixed to the first line here, and given to WrapWords for
// the rest.
constexpr size_t kMeaningIndent = 6;

// Calls out with each name of an entry ("A, B" holds two).
template <typename Visit>
void ForEachName(const SettingKey& entry, Visit visit)
{
    const std::string_view names = entry.key;
    // The loop runs while at <= size, so an empty key still visits one empty name, and the last
    // name is always visited.
    for (size_t at = 0; at <= names.size();) {
        size_t end = names.find(", ", at);
        // With no further separator, the last name runs to the end of the key.
        if (end == std::string_view::npos) end = names.size();
        visit(names.substr(at, end - at));
        // Skips ", ". After the last name, at becomes size + 2 and the loop ends. For example,
        // "PASTORELENVIRONMENT.PORT, PASTORELENVIRONMENT" visits the 24-character first name, then
        // restarts at 26 for the second.
        at = end + 2;
    }
}

}  // namespace

// A span over the static table, valid for the whole run.
std::span<const SettingKey> SettingKeys()
{
    return kKeys;
}

const SettingKey* FindSettingKey(std::string_view key)
{
    // Linear scan in table order; the first entry holding the name wins, so a name must not appear
    // in two entries.
    for (const SettingKey& entry : kKeys) {
        bool found = false;
        // found is ORed, so a later name of the same entry cannot clear an earlier match;
        // "PASTORELENVIRONMENT" matches through the second name.
        ForEachName(entry, [&](std::string_view name) { found = found || name == key; });
        if (found) return &entry;
    }
    return nullptr;
}

std::string SettingDefaultText(const SettingKey& key)
{
    // Checked in order: required first, then a worked default, then the typed default.
    if (key.required) return "required";
    if (key.worked != nullptr) return key.worked;
    // A Number entry shows its default even when it is 0, e.g. "0" for DEBUG; only Text and Secret
    // entries can show "none".
    if (key.type == SettingType::Number) return std::to_string(key.number);
    return key.text[0] == '\0' ? "none" : key.text;
}

std::string SettingRangeText(const SettingKey& key)
{
    // Equal bounds, including the unranged 0 and 0, mean no range; LOGSLOTS gives "2 to 1048576".
    if (key.least == key.most) return "";
    return std::to_string(key.least) + " to " + std::to_string(key.most);
}

std::string SettingKeysText()
{
    std::string text;
    std::string section;
    // section starts empty, so the first entry always opens "[SETTINGS]"; after that a header is
    // printed only when the section changes from the previous entry.
    for (const SettingKey& key : kKeys) {
        if (key.section != section) {
            section = key.section;
            text += "[" + section + "]\n";
        }
        // Computed for every entry, but a required entry prints neither value nor range.
        const std::string value = SettingDefaultText(key);
        const std::string range = SettingRangeText(key);
        // For LOGSLOTS this gives "  LOGSLOTS (default: 512; 2 to 1048576)" on one line and its
        // meaning on the next, indented by six spaces.
        text += "  " + std::string(key.key) +
                (key.required ? " (required)" : " (default: " + value + (range.empty() ? "" : "; " + range) + ")") +
                "\n" + std::string(kMeaningIndent, ' ') + WrapWords(key.meaning, kMeaningIndent, kMeaningIndent, kWidth);
    }
    return text;
}

std::string SettingKeysMarkdown()
{
    // The header and separator rows; each row below has the same five columns.
    std::string text = "| Section | Key | Default | Range | Meaning |\n|---|---|---|---|---|\n";
    for (const SettingKey& key : kKeys) {
        std::string names;
        // Each name is wrapped in backticks, with ", " between names, so a two-name entry shows
        // both.
        ForEachName(key,
                    [&](std::string_view name) { names += (names.empty() ? "`" : ", `") + std::string(name) + "`"; });
        // The section is written on every row, unlike the terminal listing, which prints it once
        // per group.
        text += "| " + std::string(key.section) + " | " + names + " | " + SettingDefaultText(key) + " | " +
                SettingRangeText(key) + " | " + key.meaning + " |\n";
    }
    return text;
}

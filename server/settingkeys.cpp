#include "server/settingkeys.h"

#include <array>

#include "foundation/strings.h"

namespace {

// In the order ReadSettings reads them. Password form: "PLAIN:text", "B64:base64", or the
// text as it stands.
constexpr std::array kKeys{
    SettingKey{"SETTINGS", "HOMEDIR", "required", "the archive's home directory"},
    SettingKey{"SETTINGS", "LOGNAME", "HOMEDIR/archive.lg",
               "the circular event log's path; the listener port is appended (LOGNAME.PORT)"},
    SettingKey{"SETTINGS", "LOGSLOTS", "512", "entries the event log holds, 2 to 1048576"},
    SettingKey{"SETTINGS", "MAXUSERS", "100", "most users the user table holds"},
    SettingKey{"SETTINGS", "SVIEWDIR", "none",
               "the page converter is bin/corvane-viewer under this directory (none: the corvane-viewer beside "
               "the corvane program)"},
    SettingKey{"SETTINGS", "FLATTENBLOBS", "0",
               "1: three directory levels instead of four in the older on-disk BLOB store"},
    SettingKey{"SETTINGS", "ENCRYPTBLOBS", "0",
               "how new BLOBs are stored: 0 plain, 1 scrambled, 2 RC5 (always 2 with [RC5] ENABLE=1)"},
    SettingKey{"SETTINGS", "BACKLOG", "the server argument, else the system's maximum",
               "listen backlog, 1 to 65535; a value here wins over the server argument"},
    SettingKey{"SETTINGS", "FULLTEXTDEPOSITDIR", "HOMEDIR/fulltext/",
               "where rows are queued for the full-text indexer (made at start)"},
    SettingKey{"SETTINGS", "FAXDIR", "none",
               "directory of the fax tool: bin/quillo and bin/quillo.exe under it (none: the corvane-fax beside "
               "the corvane program)"},
    SettingKey{"SETTINGS", "EMAILDIR", "none",
               "directory of the mail tool: bin/prawlwick under it (none: the corvane-mail beside the corvane "
               "program)"},
    SettingKey{"SETTINGS", "EMAILCMD", "EMAILDIR/bin/skelvane",
               "the mail command (without EMAILDIR: the corvane-mail beside the corvane program)"},
    SettingKey{"SETTINGS", "FAXCMD", "FAXDIR/bin/orrinpell",
               "the fax command (without FAXDIR: the corvane-fax beside the corvane program)"},
    SettingKey{"SETTINGS", "HIVEDIR", "none (the hive directory in the home)", "default directory of hives"},
    SettingKey{"SETTINGS", "EMAILMSG", "none", "message file mailed when a request gives no text"},
    SettingKey{"SETTINGS", "MUXLEY", "none",
               "the forms tool's program: documents with a NAME.def file in the home go through it"},
    SettingKey{"SETTINGS", "ORACLEUSERNAME", "none",
               "the row store's user, in password form; required, except on PostgreSQL when "
               "ORACLEDBNAME names the user"},
    SettingKey{"SETTINGS", "ORACLEPASSWORD", "none",
               "the row store's password, in password form; required, except on PostgreSQL when "
               "ORACLEDBNAME names the user"},
    SettingKey{"SETTINGS", "ORACLEDBNAME", "corvane.sqlite",
               "the row store: a SQLite file (relative paths lie in the home directory), or a PostgreSQL "
               "postgresql:// URI or key=value connection string"},
    SettingKey{"SETTINGS", "DEBUG", "0",
               "bit 0 keeps the forms tool's spool, result and log files; bit 1 logs row selects"},
    SettingKey{"SETTINGS", "UsePDFForMultipleEmail", "1",
               "several BLOBs mailed: each PCL BLOB as its own PDF (0: as a TIFF each)"},
    SettingKey{"SETTINGS", "FILLARCHIVEUPDATE", "0", "1: row updates and deletes also write an event row"},
    SettingKey{"SETTINGS", "PASTORELSERVERNAME", "required", "the login server's host"},
    SettingKey{"SETTINGS", "PASTORELSERVERPORT", "32000", "the login server's port"},
    SettingKey{"SETTINGS", "PASTORELENVIRONMENT.PORT, PASTORELENVIRONMENT", "Live",
               "the login-server environment; the key with the listener port appended wins"},
    SettingKey{"SETTINGS", "CACHEDIR", "HOMEDIR/cache/", "the BLOB cache directory"},
    SettingKey{"SETTINGS", "BLOBSERVERNAME", "none", "the BLOB-slot server's host (none: no BLOB-slot server)"},
    SettingKey{"SETTINGS", "BLOBSERVERPORT", "53076", "the BLOB-slot server's port"},
    SettingKey{"SETTINGS", "TAGSERVERNAME", "none", "the tag server's host (none: no tag server)"},
    SettingKey{"SETTINGS", "TAGSERVERPORT", "31451", "the tag server's port"},
    SettingKey{"SETTINGS", "SVPARAMS", "none", "extra options of the page viewer's command"},
    SettingKey{"SETTINGS", "AUDIT", "0",
               "1: the archive keeps the built-in _AUDIT document (run once with -u 1 to add it to a home "
               "without it)"},
    SettingKey{"SETTINGS", "AUDITSERVER", "1",
               "audit-server events through the audit client (off for the run when it cannot be opened)"},
    SettingKey{"SETTINGS", "ORACLEHIVEMODE", "0", "how BLOBs are copied by hives into another database"},
    SettingKey{"SETTINGS", "AUDITVIEWS", "0", "with AUDIT=1: every BLOB fetched leaves a \"View Image\" row"},
    SettingKey{"SETTINGS", "FORCECOLOURPCL", "0", "1: PCL BLOBs are reported as colour PCL"},
    SettingKey{"SETTINGS", "FORCEMULTIPLEEMAIL", "0", "1: BLOBs are always mailed the several-BLOB way"},
    SettingKey{"SETTINGS", "CLIENTTIMEOUT", "60",
               "seconds a request or an outgoing peer may stall before it is dropped, 1 to 86400"},
    SettingKey{"SETTINGS", "STARTTIMEOUT", "5",
               "seconds a new connection has to send its logon id, header and first bytes, 1 to 86400"},
    SettingKey{"SETTINGS", "REQUESTSINFLIGHT", "256",
               "requests served at once, each waiting for its client apart from the others, 1 to 4096"},
    SettingKey{"SETTINGS", "MAXREQUESTSIZE", "268435456", "largest payload a peer may announce, in bytes"},
    SettingKey{"SETTINGS", "SEARCHMEMORY", "256", "MiB the rows of all kept searches may take, 1 to 1048576"},
    SettingKey{"SETTINGS", "SEARCHMEMORYPERSESSION", "64",
               "MiB the rows of one session's kept searches may take, 1 to 1048576"},
    SettingKey{"SETTINGS", "TOOLTIMEOUT", "300", "seconds an outside program may run, 1 to 86400"},
    SettingKey{"SETTINGS", "PAGECACHEAGE", "3600",
               "seconds converted pages stay in the cache, 1 to 31536000 (older ones go at the next conversion)"},
    SettingKey{"SETTINGS", "MAXPAGES", "500",
               "pages one conversion may make, 1 to 100000 (more: the request fails and leaves nothing)"},
    SettingKey{"SETTINGS", "MAXPAGEBYTES", "268435456",
               "bytes the page files of one conversion may take, 1 to 2147483647 (more: the request fails and "
               "leaves nothing)"},
    SettingKey{"SETTINGS", "MAXPAGEPIXELS", "50000000",
               "pixels one page may hold, as read and as converted, 1 to 2147483647 (more: the request fails)"},
    SettingKey{"SETTINGS", "PASTORELCLIENTID", "0x10001", "the login client's id (bit 16: own-account mode)"},
    SettingKey{"SETTINGS", "PASTORELUSER, PASTORELPASSWORD", "a, a",
               "the server's own account at the login server, in password form"},
    SettingKey{"SETTINGS", "ADMINPASSWORD", "brackenfolder",
               "password of the built-in \"Administrator\" account, in password form"},
    SettingKey{"SETTINGS", "SUPPORTUSER", "tallowmere", "name of the second built-in account"},
    SettingKey{"SETTINGS", "SUPPORTPASSWORD", "Gorse7ly",
               "password of the second built-in account, in password form"},
    SettingKey{"SETTINGS", "SIDLOGON", "0", "logons by Windows SID: 0 refused, 1 from loopback peers, 2 from any peer"},
    SettingKey{"SETTINGS", "AUDITDATADIR", "HOMEDIR",
               "the audit client's data folder: its database is Q9/Wendrel.SQLite below it"},
    SettingKey{"SETTINGS", "AUDITDIGESTER", "none",
               "the audit digester's program, started at start-up with the audit database's path"},
    SettingKey{"SETTINGS", "DEFAULTDOMAIN", "none", "domain compared with the domain of DOMAIN\\user names"},
    SettingKey{"RC5", "ENABLE", "0",
               "1: RC5 mode: requests wait for the pass phrases, and new BLOBs are stored RC5-encrypted"},
    SettingKey{"RC5", "Phrase1File", "none", "file holding pass phrase 1"},
    SettingKey{"RC5", "Phrase2File", "none", "file holding pass phrase 2"},
    SettingKey{"RC5", "minPhraseLength", "0", "shortest pass phrase taken"},
    SettingKey{"RC5", "DualPhrase", "0", "1: two pass phrases are needed"},
};

constexpr size_t kWidth = 80;
constexpr size_t kMeaningIndent = 6;

}  // namespace

std::span<const SettingKey> SettingKeys() { return kKeys; }

std::string SettingKeysText()
{
    std::string text;
    std::string section;
    for (const SettingKey& key : kKeys) {
        if (key.section != section) {
            section = key.section;
            text += "[" + section + "]\n";
        }
        const std::string value = key.defaultValue;
        text += "  " + std::string(key.key) + (value == "required" ? " (required)" : " (default: " + value + ")") + "\n" +
                std::string(kMeaningIndent, ' ') + WrapWords(key.meaning, kMeaningIndent, kMeaningIndent, kWidth);
    }
    return text;
}

std::string SettingKeysMarkdown()
{
    std::string text = "| Section | Key | Default | Meaning |\n|---|---|---|---|\n";
    for (const SettingKey& key : kKeys) {
        std::string names;
        const std::string all = key.key;
        for (size_t at = 0; at <= all.size();) {
            size_t end = all.find(", ", at);
            if (end == std::string::npos) end = all.size();
            names += (names.empty() ? "`" : ", `") + all.substr(at, end - at) + "`";
            at = end + 2;
        }
        text += "| " + std::string(key.section) + " | " + names + " | " + key.defaultValue + " | " + key.meaning + " |\n";
    }
    return text;
}

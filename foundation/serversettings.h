// The server's settings record, read from the ini file once at start-up by the server
// and read by every subsystem. It sits at the bottom, beside the rest of the foundation,
// so no subsystem reaches up into the server to learn a setting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Directory settings end in '/'; texts are empty when the key is absent and has no
// default.
struct ServerSettings {
    std::string homeDir;              // HOMEDIR, required
    std::string logName;              // LOGNAME
    std::string eventLogPath;         // LOGNAME.<port>, or Home + "archive.lg.<port>"
    int logSlots = 512;               // LOGSLOTS, 2 to 1048576 (the header slot and entries)
    int maxUsers = 100;               // MAXUSERS, 2 (the built-in accounts) to 100000
    std::string sviewDir;             // SVIEWDIR ("": the viewer beside the server's program)
    int flattenBlobs = 0;             // FLATTENBLOBS
    int encryptBlobs = 0;             // ENCRYPTBLOBS, 0 to 2 (2 when [RC5] ENABLE is set)
    int backlog = 0;                  // BACKLOG, 1 to 65535: the listen backlog (unset: the system's
                                      // maximum); a value in the file wins
    std::string fullTextDepositDir;   // FULLTEXTDEPOSITDIR, default Home + "fulltext/"
    std::string faxDir;               // FAXDIR ("": the fax tool beside the server's program)
    std::string emailDir;             // EMAILDIR ("": the mail tool beside the server's program)
    std::string emailCmd;             // EMAILCMD, default EMAILDIR + "bin/skelvane" ("": the mail tool
                                      // beside the server's program)
    std::string faxCmd;               // FAXCMD, default FAXDIR + "bin/orrinpell" ("": the fax tool
                                      // beside the server's program)
    std::string hiveDir;              // HIVEDIR
    std::string emailMsg;             // EMAILMSG
    std::string muxley;               // MUXLEY: the forms tool
    std::string oracleUserName;       // ORACLEUSERNAME (password form)
    std::string oraclePassword;       // ORACLEPASSWORD (password form)
    std::string oracleDbName;         // ORACLEDBNAME
    int debug = 0;                    // DEBUG
    int usePDFForMultipleEmail = 1;   // UsePDFForMultipleEmail
    int fillArchiveUpdate = 0;        // FILLARCHIVEUPDATE
    std::string pastorelServerName;   // PASTORELSERVERNAME: the login server's host
    std::string pastorelServerPort;   // PASTORELSERVERPORT ("32000" applied by the server main)
    std::string environment = "Live"; // PASTORELENVIRONMENT.<port>, then PASTORELENVIRONMENT
    std::string cacheDir;             // CACHEDIR, default Home + "cache/"
    std::string blobServerName;       // BLOBSERVERNAME ("" none)
    std::string blobServerPort = "53076";  // BLOBSERVERPORT
    std::string tagServerName;        // TAGSERVERNAME ("" none)
    std::string tagServerPort = "31451";   // TAGSERVERPORT
    std::string svParams;             // SVPARAMS
    int audit = 0;                    // AUDIT
    int auditServer = 1;              // AUDITSERVER
    int oracleHiveMode = 0;           // ORACLEHIVEMODE
    int auditViews = 0;               // AUDITVIEWS, read only when AUDIT is set
    int forceColourPCL = 0;           // FORCECOLOURPCL
    int forceMultipleEmail = 0;       // FORCEMULTIPLEEMAIL
    std::string defaultDomain;        // DEFAULTDOMAIN
    std::string masterBlobFile;       // Home + "BLOB.dat"

    // Time-outs, limits and accounts.
    int clientTimeout = 60;                 // CLIENTTIMEOUT, seconds, 1 to 86400
    int startTimeout = 5;                   // STARTTIMEOUT, seconds, 1 to 86400
    int requestsInFlight = 256;             // REQUESTSINFLIGHT, 1 to 4096
    uint32_t maxRequestSize = 268435456;    // MAXREQUESTSIZE, bytes, 1 to 2147483647
    int searchMemory = 256;                 // SEARCHMEMORY, MiB all kept searches hold, 1 to 1048576
    int searchMemoryPerSession = 64;        // SEARCHMEMORYPERSESSION, MiB one session's hold, 1 to 1048576
    int toolTimeout = 300;                  // TOOLTIMEOUT, seconds, 1 to 86400
    int pageCacheAge = 3600;                // PAGECACHEAGE, seconds, 1 to 31536000: converted
                                            // pages older than this go at the next conversion
    int maxPages = 500;                     // MAXPAGES, 1 to 100000: pages one conversion may make
    int maxPageBytes = 268435456;           // MAXPAGEBYTES, 1 to 2147483647: bytes of the page files
                                            // one conversion may write
    int maxPagePixels = 50000000;           // MAXPAGEPIXELS, 1 to 2147483647: pixels of one page, as
                                            // read and as converted
    uint32_t pastorelClientId = 0x10001;    // PASTORELCLIENTID
    std::string pastorelUser = "a";         // PASTORELUSER (password form)
    std::string pastorelPassword = "a";     // PASTORELPASSWORD (password form)
    std::string adminPassword = "brackenfolder";  // ADMINPASSWORD (password form)
    std::string supportUser = "tallowmere";       // SUPPORTUSER
    std::string supportPassword = "Gorse7ly";     // SUPPORTPASSWORD (password form)
    int sidLogon = 0;                       // SIDLOGON: see SIDLogonSetting
    std::string auditDataDir;               // AUDITDATADIR, default Home: the audit client's database lies below it
    std::string auditDigester;              // AUDITDIGESTER: the audit digester's program ("" none)
    uint32_t listenerPort = 0;              // the listener port the settings were read for

    // [RC5]
    int rc5Enable = 0;                // ENABLE
    std::string phrase1File;          // Phrase1File
    std::string phrase2File;          // Phrase2File
    int minPhraseLength = 0;          // minPhraseLength
    int dualPhrase = 0;               // DualPhrase
};

// Which peers may log on by SID (setting SIDLOGON). A SID names an account but proves
// nothing, so SID logons are refused unless the setting allows them.
enum SIDLogonSetting : int {
    SIDLogonNever = 0,     // the default
    SIDLogonLoopback = 1,  // from loopback peers only
    SIDLogonAnyPeer = 2,
};

// The one process-wide settings record.
ServerSettings& GetServerSettings();
// Back to the defaults (the listen backlog included).
void ResetServerSettings();

// Fixed limits of the texts that the rest of the system keeps in fixed buffers.
inline constexpr size_t kSettingTextLength = 1023;  // any value in the ini file
inline constexpr size_t kSettingPathLength = 1023;
inline constexpr size_t kSettingHostLength = 255;

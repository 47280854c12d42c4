// The archive request series, one row per message id (3011 and 3067 have none): the
// handler's name, its handler, and what must hold before it runs (ArchiveRequestFlags,
// the document right, the denied value for a caller who is no administrator, the reply
// on a read-only archive), then what the handler reads before it first answers
// (msglib/firstread.h). A row whose handler is nullptr is answered "not supported"
// until its series is built: fill in its handler and flags here, and declare the
// handler in its series' header.
#include <algorithm>

#include "server/accessrequests.h"
#include "server/adddocumentrequests.h"
#include "server/archiverequests.h"
#include "server/archivestaterequests.h"
#include "server/definitionrequests.h"
#include "server/directoryhiverequests.h"
#include "server/failedentryrequests.h"
#include "server/importexportrequests.h"
#include "server/fulltextrequests.h"
#include "server/hiverequests.h"
#include "server/linkrequests.h"
#include "server/searchrequests.h"
#include "users/accesslevelrecord.h"

namespace {

constexpr uint32_t D = ArchiveReloadDefinitions;
constexpr uint32_t A = ArchiveReloadAccessLevels;
constexpr uint32_t Admin = ArchiveNeedsAdministrator;
constexpr uint32_t Changes = ArchiveChangesData;
constexpr uint32_t LinksAnnotations = ArchiveLinksAndAnnotationsOpen;
// Row changes: the row gates of the document store apply the right (and, for
// _ANNOTATIONS, its writer rule).
constexpr uint32_t Annotations = ArchiveAnnotationsOpen;
constexpr uint32_t CountFirst = ArchiveCountFirst;
// Waits aside: for its client's bytes past its first read, an outside program or a claim.
constexpr uint32_t Aside = ArchiveWaitsAside;
// Closes without a reply.
constexpr ArchiveRefusal kSilent{0, 0};
// The refusals' default, for rows that go on to say what they read first.
constexpr ArchiveRefusal kDenied{};
// What a handler reads first: a name (or text) of the header's length, then fixed bytes
// with perhaps a count among them; or fixed bytes alone.
constexpr ZorbFirstRead Name = ZorbReadsText();
constexpr ZorbFirstRead NameThen(uint32_t fixed, int32_t countAt = -1, uint32_t after = 0) {
  return ZorbReadsText(fixed, countAt, after);
}
constexpr ZorbFirstRead Bytes(uint32_t fixed, int32_t countAt = -1) { return ZorbReadsBytes(fixed, countAt); }
// A name, an i32 n and a condition list of n bytes.
constexpr ZorbFirstRead Search = NameThen(4, 0);
// An i32 scrambling key, an i32 n and n bytes of tags.
constexpr ZorbFirstRead Tags = Bytes(8, 4);

// {id, name, handler, flags, right, deniedValue, readOnlyReply, firstRead}
constexpr ArchiveRequest kArchiveRequests[] = {
    {3000, "IPGetDocumentCount", IPGetDocumentCount, D | A},
    {3001, "IPGetDocumentType", IPGetDocumentType, D | A, RightRead},
    {3002, "IPCreateSearch", IPCreateSearch, D | A | LinksAnnotations, RightRead, 0, kDenied, Search},
    {3003, "IPDeleteSearch", IPDeleteSearch},
    {3004, "IPGetSearchRowCount", IPGetSearchRowCount},
    {3005, "IPGetSearchRows", IPGetSearchRows, 0, 0, 0, kDenied, Bytes(8)},
    // Reads the whole request before it refuses a read-only archive, in its own words.
    // The rest follows the go-ahead {2, 1} it sends after the client key. The deposit
    // checks the add right, so the levels are read again when another server changed them.
    {3006, "IPAddDocument", IPAddDocument, D | A | Aside, 0, 0, kDenied, NameThen(4)},
    {3007, "IPFindTableNo", IPFindTableNo, D | A, RightRead, 0, kDenied, Name},
    // read-only: refused once read
    {3008, "IPUpdateAccessLevels", IPUpdateAccessLevels, Admin | Aside, 0, 0, kDenied,
     Bytes(static_cast<uint32_t>(NumAccessLevels * AccessLevelRecordSize))},
    {3009, "IPReleaseAccessLevels", IPReleaseAccessLevels, Admin},
    {3010, "IPGetAccessLevels", IPGetAccessLevels, A | Admin},
    // The table's size is the server's, not the header's: nothing is awaited.
    {3012, "IPUpdateUserTable", IPUpdateUserTable, Admin | Aside},
    {3013, "IPReleaseUserTable", IPReleaseUserTable, Admin},
    {3014, "IPGetUserTable", IPGetUserTable, A | Admin | CountFirst},
    {3015, "IPGetDocumentRights", IPGetDocumentRights, A},
    {3016, "IPKeepOnlySession", IPKeepOnlySession, A | Admin},
    {3017, "IPLockDocument", IPLockDocument, Admin, 0, 0, kDenied, Name},
    {3018, "IPUnlockDocument", IPUnlockDocument, Admin, 0, 0, kDenied, Name},
    {3019, "IPIsDocumentLocked", IPIsDocumentLocked, 0, 0, 0, kDenied, Name},
    {3020, "IPCreateDocument", IPCreateDocument, D | A | Admin | Changes, 0, 0, kDenied, Name},
    {3021, "IPEmptyDocument", IPEmptyDocument, A | Admin | Changes, 0, 0, kDenied, Name},
    {3022, "IPIsDocumentEmpty", IPIsDocumentEmpty, 0, 0, 0, kDenied, Name},
    {3023, "IPDeleteDocument", IPDeleteDocument, D | A | Admin | Changes, 0, 0, kDenied, Name},
    {3024, "IPSetDocumentDisplayName", IPSetDocumentDisplayName, D | Admin | Changes, 0, 0, kDenied, NameThen(4, 0)},
    {3025, "IPSetFieldDisplayName", IPSetFieldDisplayName, D | Admin | Changes, 0, 0, kDenied, NameThen(8, 4)},
    // Reads the definition after its go-ahead {2, 1}.
    {3026, "IPUpdateDocument", IPUpdateDocument, D | Admin | Changes | Aside},
    {3027, "IPLockArchive", IPLockArchive, A | Admin},
    {3028, "IPUnlockArchive", IPUnlockArchive, A | Admin},
    {3029, "IPInitialiseArchive", IPInitialiseArchive, Admin | Changes},
    {3030, "IPSetDocumentFlagsDirect", IPSetDocumentFlagsDirect, D | Admin | Changes, 0, 0, kDenied, NameThen(4)},
    {3031, "IPSetFieldFlagsDirect", IPSetFieldFlagsDirect, D | Admin | Changes, 0, 0, kDenied, NameThen(8)},
    // The source, its field and the counted destination; the rest is read as it comes.
    {3032, "IPCreateLink", IPCreateLink, Admin | Changes | Aside, 0, 0, kDenied, NameThen(8, 4)},
    {3033, "IPDeleteLink", IPDeleteLink, A | Admin | Changes},
    {3034, "IPGetLinkCount", IPGetLinkCount, Admin},
    {3035, "IPGetLink", IPGetLink, A | Admin},
    {3036, "IPTransformTagData", IPTransformTagData, D | Aside, 0, 0, kDenied, Tags},
    {3037, "IPDeleteRow", IPDeleteRow, D | A | Changes | Annotations, RightDelete, 0, {ZorbReplyPermissionDenied, -1},
     NameThen(4)},
    // The row's size is its document's: only the name is awaited.
    {3038, "IPUpdateRow", IPUpdateRow, D | A | Changes | Annotations | Aside, RightUpdate, 0, {ZorbReplyFailure, 0}, Name},
    {3039, "IPDeleteSearchRow", IPDeleteSearchRow, A | Changes | Annotations, RightDelete, 0, {ZorbReplyFailure, 0},
     Bytes(4)},
    // The document right is tested once the document is named: {6000, 1} without it.
    // Both read the document's name, an i32 n, a file name of n bytes and the header flag.
    {3040, "IPImportDocumentFromCSV", IPImportDocumentFromCSV, D | A | Changes, RightAdd, 0,
     {ZorbReplyPermissionDenied, 1}, NameThen(4, 0, 4)},
    {3041, "IPExportDocumentToCSV", IPExportDocumentToCSV, D | A, RightExport, 0, kDenied, NameThen(4, 0, 4)},
    // An i32 key and always a whole annotation row, whatever the header's value says.
    {3042, "IPAddAnnotation", IPAddAnnotation, Changes, 0, 0, {ZorbReplyFailure, 0},
     Bytes(4 + kAnnotationsRowSize)},
    {3043, "IPCreateAnnotationSearch", IPCreateAnnotationSearch},
    // The import/export directory and the server's log: administrators only. An upload
    // reads its file's name and an i32 client key, the rest after its go-ahead {2, 1}.
    {3044, "IPImportExportUpload", IPImportExportUpload, D | A | Admin | Aside, 0, 0, kDenied, NameThen(4)},
    {3045, "IPImportExportDownload", IPImportExportDownload, D | A | Admin, 0, 0, kDenied, Name},
    {3046, "DirectoryList", DirectoryList, Admin},
    {3047, "IPImportExportDelete", IPImportExportDelete, D | A | Admin, 0, 0, kDenied, Name},
    {3048, "IPGetServerLogFile", IPGetServerLogFile, Admin},
    {3049, "IPGetDocumentRowCounts", IPGetDocumentRowCounts, D | A | ArchiveLinksAndAnnotationsOpen, RightRead, 0, kDenied,
     Name},
    {3050, "IPGetDocumentExtensions", IPGetDocumentExtensions, A},
    // Reads the definition after its go-ahead {2, 1}.
    {3051, "IPUpdateDocumentEx", IPUpdateDocumentEx, D | A | Admin | Changes | Aside},
    {3052, "IPValidateTagData", IPValidateTagData, Aside, 0, 0, kDenied, Tags},
    {3053, "IPGetDocumentExtension", IPGetDocumentExtension, A, 0, 0, kDenied, Bytes(4)},
    {3054, "IPSetFieldComment", IPSetFieldComment, Admin | Changes, 0, 0, kDenied, NameThen(8, 4)},
    // The directory hive: every request is an administrator's; the ones that lock the
    // archive or move rows refuse a read-only archive. All but 3060 read nothing more.
    {3055, "IPCreateHive", IPCreateHive, D | A | Admin | Changes},
    {3056, "IPEndHive", IPEndHive, Admin},
    {3057, "IPAddSearchToHive", IPAddSearchToHive, D | A | Admin},
    {3058, "IPGetHiveStatus", IPGetHiveStatus, Admin},
    {3059, "IPPerformDefaultHive", IPPerformDefaultHive, D | A | Admin | Changes},
    // The directory, then the client's version, the hive mode and the keep flag.
    {3060, "IPPerformHive", IPPerformHive, Admin | Changes, 0, 0, kDenied, NameThen(12)},
    // Refuses a read-only archive once it has read its five numbers. The numbers and the
    // BLOB whose size is the fourth; the tags are read as they come.
    {3061, "IPFastAddDocument", IPFastAddDocument, D | A | Aside, 0, 0, kDenied, Bytes(20, 12)},
    // What follows the version word depends on it: the rest is read as it comes.
    {3062, "IPUniversalAddDocument", IPUniversalAddDocument, D | A | Changes | Aside, 0, 0, kSilent, Bytes(4)},
    // The document name and the words, as one text of the header's length.
    {3063, "IPCreateFTSSearch", IPCreateFTSSearch, D | A, RightRead, 0, kDenied, Name},
    {3064, "IPCreateSearch", IPCreateSearch, D | A | LinksAnnotations, RightRead, 0, kDenied, Search},
    {3065, "IPCreateSearchWithCount", IPCreateSearchWithCount, D | A | LinksAnnotations, RightRead, 0, kDenied, Search},
    {3066, "IPCreateCompactSearch", IPCreateCompactSearch, D | A | LinksAnnotations, RightRead, 0, kDenied, Search},
    // The document name, the row identifier and the counted file name.
    {3068, "IPUpdateFTS", IPUpdateFTS, A | Admin | Changes, 0, 0, {ZorbReplyPermissionDenied, 0}, NameThen(8, 4)},
    // The text of the document and the words, then the counted condition list.
    {3069, "IPCreateCompoundSearch", IPCreateCompoundSearch, D | A, RightRead, 0, kDenied, Search},
    // Administrators only, refused with a failure text by the handler.
    {3070, "IPFixUnindexedFTSEntries", IPFixUnindexedFTSEntries, A, 0, 0, kDenied, Name},
    {3071, "IPBuildMissingFTSEntries", IPBuildMissingFTSEntries, A, 0, 0, kDenied, Name},
    // The row's size is its document's: only the name is awaited.
    {3072, "IPGetFTSFileForRow", IPGetFTSFileForRow, D | A | Aside, RightRead, 0, kDenied, Name},
    {3073, "IPBuildFTSWCFile", IPBuildFTSWCFile, 0, 0, 0, kDenied, Name},
    {3074, "IPWriteFTSDefragList", IPWriteFTSDefragList},
    // The row position and the counted document name; the counted word is read as it comes.
    {3075, "IPAddFTSWord", IPAddFTSWord, A | Aside, 0, 0, kDenied, Bytes(8, 4)},
    {3076, "IPDeleteFTSWord", IPDeleteFTSWord, A | Aside, 0, 0, kDenied, Bytes(8, 4)},
    // The old and the new password, 20 bytes each.
    {3077, "IPUpdatePassword", IPUpdatePassword, 0, 0, 0, kDenied, Bytes(40)},
    // Failed entries and a client's audit message: server/failedentryrequests.h.
    {3078, "IPFELogMessage", IPFELogMessage, 0, 0, 0, kDenied, NameThen(4, 0)},
    {3079, "IPFEGetEntries", IPFEGetEntries, A, RightRead, 0, kDenied, Bytes(4)},
    {3080, "IPFEGetMessages", IPFEGetMessages, A, RightRead},
    // The mode, the document and sub-document numbers, an i32 n and n bytes of tags.
    {3081, "IPFEProcessEntry", IPFEProcessEntry, A | Aside, RightDelete, 0, kDenied, Bytes(16, 12)},
    {3082, "IPFEGetTagsForUID", IPFEGetTagsForUID, A, RightRead},
    {3083, "IPFELockEntry", IPFELockEntry, A, RightDelete},
    {3084, "IPFEUnlockEntry", IPFEUnlockEntry, A, 0, 0, kDenied, Bytes(4)},
    {3085, "IPFEDeleteEntry", IPFEDeleteEntry, A, RightDelete, 0, kDenied, Bytes(8)},
    // The header counts the bytes of the rows.
    {3086, "IPFEDeleteMessages", IPFEDeleteMessages, A, RightDelete, 0, kDenied, ZorbReadsRecords(1)},
    {3087, "IPFECompactionCheck", IPFECompactionCheck, A},
    {3088, "IPCompressFailedEntries", IPCompressFailedEntries, A | Admin, 0, -20},
    {3089, "IPDefFileExists", IPDefFileExists, 0, 0, 0, kDenied, Name},
    // The document name, the BLOB, the log-all flag and the counted notes; the counted
    // extended notes are read as they come.
    {3090, "IPLogAuditMessage", IPLogAuditMessage, A | Aside, 0, 0, kDenied, NameThen(12, 8)},
    {3091, "IPGetUserName", IPGetUserName},
    {3092, "IPReorderDocuments", IPReorderDocuments, A | D | Admin | Changes, 0, -20, kDenied, Name},
    // The name and the counted prefix; the two numbers after it are read as they come.
    {3093, "IPSetPCDirect", IPSetPCDirect, A | D | Admin | Changes | Aside, 0, -20, kDenied, NameThen(4, 0)},
    // The database hive. Every request is an administrator's, checked before anything is
    // read or changed; 3096, 3097 and 3100 answer other callers in their own forms.
    {3094, "IPCreateHiveSearch", IPCreateHiveSearch, A | Admin | LinksAnnotations | Aside, RightRead, 0, kDenied, Search},
    {3095, "IPClearHiveCandidateTables", IPClearHiveCandidateTables, A | Admin | Aside},
    {3096, "IPHiveRelated", IPHiveRelated, A | Aside, 0, 0, kDenied, Name},
    {3097, "IPExpandHCBLOBList", IPExpandHCBLOBList, A | Aside, 0, 0, kDenied, Name},
    // The target and the counted user name; the counted password is read as it comes.
    {3098, "IPHiveTestConnect", IPHiveTestConnect, Admin | Aside, 0, 0, kDenied, NameThen(4, 0)},
    // Mode 4 sends nothing after its header: the target, when one comes, is read as it
    // comes.
    {3099, "IPHiveToDB", IPHiveToDB, Admin | Changes | Aside},
    {3100, "IPRemoveHiveLock", IPRemoveHiveLock},
    {3101, "IPGetFilterList", IPGetFilterList, 0, 0, 0, kDenied, Name},
    {3102, "IPGetDocumentHighestRowId", IPGetDocumentHighestRowId, D | A | ArchiveLinksAndAnnotationsOpen, RightRead, 0,
     kDenied, Name},
};
static_assert(std::ranges::is_sorted(kArchiveRequests, {}, &ArchiveRequest::id));

// Handlers no message id reaches.
constexpr ArchiveRequest kUnroutedArchiveRequests[] = {
    {0, "IPUpdateSearchRow", IPUpdateSearchRow, A | Changes | Annotations, RightUpdate, 0, {ZorbReplyFailure, 0}},
    {0, "IPCreateSearchFirstRows", IPCreateSearchFirstRows, A | LinksAnnotations, RightRead},
};

}  // namespace

std::span<const ArchiveRequest> ArchiveRequests() { return kArchiveRequests; }
std::span<const ArchiveRequest> UnroutedArchiveRequests() { return kUnroutedArchiveRequests; }

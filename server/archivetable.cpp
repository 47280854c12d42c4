// The archive request series, one row per message id (3011 and 3067 have none): the
// handler's name, its handler, and what must hold before it runs (ArchiveRequestFlags,
// the document right, the denied value for a caller who is no administrator, the reply
// on a read-only archive). A row whose handler is nullptr is answered "not supported"
// until its series is built: fill in its handler and flags here, and declare the
// handler in its series' header.
#include <algorithm>

#include "server/accessrequests.h"
#include "server/adddocumentrequests.h"
#include "server/archiverequests.h"
#include "server/archivestaterequests.h"
#include "server/definitionrequests.h"
#include "server/failedentryrequests.h"
#include "server/importexportrequests.h"
#include "server/fulltextrequests.h"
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
// Closes without a reply.
constexpr ArchiveRefusal kSilent{0, 0};

// {id, name, handler, flags, right, deniedValue, readOnlyReply}
constexpr ArchiveRequest kArchiveRequests[] = {
    {3000, "IPGetDocumentCount", IPGetDocumentCount, D | A},
    {3001, "IPGetDocumentType", IPGetDocumentType, D | A, RightRead},
    {3002, "IPCreateSearch", IPCreateSearch, A | LinksAnnotations, RightRead},
    {3003, "IPDeleteSearch", IPDeleteSearch},
    {3004, "IPGetSearchRowCount", IPGetSearchRowCount},
    {3005, "IPGetSearchRows", IPGetSearchRows},
    // Reads the whole request before it refuses a read-only archive, in its own words.
    {3006, "IPAddDocument", IPAddDocument, D},
    {3007, "IPFindTableNo", IPFindTableNo, D | A, RightRead},
    {3008, "IPUpdateAccessLevels", IPUpdateAccessLevels, Admin},  // read-only: refused once read
    {3009, "IPReleaseAccessLevels", IPReleaseAccessLevels, Admin},
    {3010, "IPGetAccessLevels", IPGetAccessLevels, A | Admin},
    {3012, "IPUpdateUserTable", IPUpdateUserTable, Admin},
    {3013, "IPReleaseUserTable", IPReleaseUserTable, Admin},
    {3014, "IPGetUserTable", IPGetUserTable, A | Admin | CountFirst},
    {3015, "IPGetDocumentRights", IPGetDocumentRights},
    {3016, "IPKeepOnlySession", IPKeepOnlySession, A | Admin},
    {3017, "IPLockDocument", IPLockDocument, Admin},
    {3018, "IPUnlockDocument", IPUnlockDocument, Admin},
    {3019, "IPIsDocumentLocked", IPIsDocumentLocked},
    {3020, "IPCreateDocument", IPCreateDocument, D | A | Admin | Changes},
    {3021, "IPEmptyDocument", IPEmptyDocument, A | Admin | Changes},
    {3022, "IPIsDocumentEmpty", IPIsDocumentEmpty},
    {3023, "IPDeleteDocument", IPDeleteDocument, D | A | Admin | Changes},
    {3024, "IPSetDocumentDisplayName", IPSetDocumentDisplayName, D | Admin | Changes},
    {3025, "IPSetFieldDisplayName", IPSetFieldDisplayName, D | Admin | Changes},
    {3026, "IPUpdateDocument", IPUpdateDocument, D | Admin | Changes},
    {3027, "IPLockArchive", IPLockArchive, A | Admin},
    {3028, "IPUnlockArchive", IPUnlockArchive, A | Admin},
    {3029, "IPInitialiseArchive", IPInitialiseArchive, Admin | Changes},
    {3030, "IPSetDocumentFlagsDirect", IPSetDocumentFlagsDirect, D | Admin | Changes},
    {3031, "IPSetFieldFlagsDirect", IPSetFieldFlagsDirect, D | Admin | Changes},
    {3032, "IPCreateLink", IPCreateLink, Admin | Changes},
    {3033, "IPDeleteLink", IPDeleteLink, A | Admin | Changes},
    {3034, "IPGetLinkCount", IPGetLinkCount, Admin},
    {3035, "IPGetLink", IPGetLink, A | Admin},
    {3036, "IPTransformTagData", IPTransformTagData, D},
    {3037, "IPDeleteRow", IPDeleteRow, Changes | Annotations, RightDelete, 0, {ZorbReplyPermissionDenied, -1}},
    {3038, "IPUpdateRow", IPUpdateRow, A | Changes | Annotations, RightUpdate, 0, {ZorbReplyFailure, 0}},
    {3039, "IPDeleteSearchRow", IPDeleteSearchRow, A | Changes | Annotations, RightDelete, 0, {ZorbReplyFailure, 0}},
    // The document right is tested once the document is named: {6000, 1} without it.
    {3040, "IPImportDocumentFromCSV", IPImportDocumentFromCSV, D | A | Changes, RightAdd, 0, {ZorbReplyPermissionDenied, 1}},
    {3041, "IPExportDocumentToCSV", IPExportDocumentToCSV, D | A, RightExport},
    {3042, "IPAddAnnotation", IPAddAnnotation, Changes, 0, 0, {ZorbReplyFailure, 0}},
    {3043, "IPCreateAnnotationSearch", IPCreateAnnotationSearch},
    // The import/export directory and the server's log: administrators only.
    {3044, "IPImportExportUpload", IPImportExportUpload, D | A | Admin},
    {3045, "IPImportExportDownload", IPImportExportDownload, D | A | Admin},
    {3046, "DirectoryList", DirectoryList, Admin},
    {3047, "IPImportExportDelete", IPImportExportDelete, D | A | Admin},
    {3048, "IPGetServerLogFile", IPGetServerLogFile, Admin},
    {3049, "IPGetDocumentRowCounts", IPGetDocumentRowCounts, ArchiveLinksAndAnnotationsOpen, RightRead},
    {3050, "IPGetDocumentExtensions", IPGetDocumentExtensions},
    {3051, "IPUpdateDocumentEx", IPUpdateDocumentEx, D | A | Admin | Changes},
    {3052, "IPValidateTagData", IPValidateTagData},
    {3053, "IPGetDocumentExtension", IPGetDocumentExtension},
    {3054, "IPSetFieldComment", IPSetFieldComment, Admin | Changes},
    {3055, "IPCreateHive", nullptr},
    {3056, "IPEndHive", nullptr},
    {3057, "IPAddSearchToHive", nullptr},
    {3058, "IPGetHiveStatus", nullptr},
    {3059, "IPPerformDefaultHive", nullptr},
    {3060, "IPPerformHive", nullptr},
    // Refuses a read-only archive once it has read its five numbers.
    {3061, "IPFastAddDocument", IPFastAddDocument, D | A},
    {3062, "IPUniversalAddDocument", IPUniversalAddDocument, D | A | Changes, 0, 0, kSilent},
    {3063, "IPCreateFTSSearch", IPCreateFTSSearch, A, RightRead},
    {3064, "IPCreateSearch", IPCreateSearch, A | LinksAnnotations, RightRead},
    {3065, "IPCreateSearchWithCount", IPCreateSearchWithCount, A | LinksAnnotations, RightRead},
    {3066, "IPCreateCompactSearch", IPCreateCompactSearch, A | LinksAnnotations, RightRead},
    {3068, "IPUpdateFTS", IPUpdateFTS, A | Admin | Changes, 0, 0, {ZorbReplyPermissionDenied, 0}},
    {3069, "IPCreateCompoundSearch", IPCreateCompoundSearch, A, RightRead},
    // Administrators only, refused with a failure text by the handler.
    {3070, "IPFixUnindexedFTSEntries", IPFixUnindexedFTSEntries, A},
    {3071, "IPBuildMissingFTSEntries", IPBuildMissingFTSEntries, A},
    {3072, "IPGetFTSFileForRow", IPGetFTSFileForRow, 0, RightRead},
    {3073, "IPBuildFTSWCFile", IPBuildFTSWCFile},
    {3074, "IPWriteFTSDefragList", IPWriteFTSDefragList},
    {3075, "IPAddFTSWord", IPAddFTSWord, A},
    {3076, "IPDeleteFTSWord", IPDeleteFTSWord, A},
    {3077, "IPUpdatePassword", IPUpdatePassword},
    // Failed entries and a client's audit message: server/failedentryrequests.h.
    {3078, "IPFELogMessage", IPFELogMessage},
    {3079, "IPFEGetEntries", IPFEGetEntries, A, RightRead},
    {3080, "IPFEGetMessages", IPFEGetMessages, A, RightRead},
    {3081, "IPFEProcessEntry", IPFEProcessEntry, A, RightDelete},
    {3082, "IPFEGetTagsForUID", IPFEGetTagsForUID, 0, RightRead},
    {3083, "IPFELockEntry", IPFELockEntry, A, RightDelete},
    {3084, "IPFEUnlockEntry", IPFEUnlockEntry, A},
    {3085, "IPFEDeleteEntry", IPFEDeleteEntry, A, RightDelete},
    {3086, "IPFEDeleteMessages", IPFEDeleteMessages, A, RightDelete},
    {3087, "IPFECompactionCheck", IPFECompactionCheck, A},
    {3088, "IPCompressFailedEntries", IPCompressFailedEntries, A | Admin, 0, -20},
    {3089, "IPDefFileExists", IPDefFileExists},
    {3090, "IPLogAuditMessage", IPLogAuditMessage, A},
    {3091, "IPGetUserName", IPGetUserName},
    {3092, "IPReorderDocuments", IPReorderDocuments, A | D | Admin | Changes, 0, -20},
    {3093, "IPSetPCDirect", IPSetPCDirect, A | D | Admin | Changes, 0, -20},
    {3094, "IPCreateHiveSearch", nullptr},
    {3095, "IPClearHiveCandidateTables", nullptr},
    {3096, "IPHiveRelated", nullptr},
    {3097, "IPExpandHCBLOBList", nullptr},
    {3098, "IPHiveTestConnect", nullptr},
    {3099, "IPHiveToDB", nullptr},
    {3100, "IPRemoveHiveLock", nullptr},
    {3101, "IPGetFilterList", IPGetFilterList},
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

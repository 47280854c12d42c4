/*
 * Keeps one copy of each hook table at file scope, each starting with every hook unset. A table is
 * replaced whole by its Set call and read through its Get call. The wrappers below give the answer
 * for an unset hook: no administrator, no rights, no audit event sent, and -1 for a local audit
 * record.
 */
#include "docstore/row_hooks.h"

namespace {
RowStoreHooks rowStoreHooks;
AccessRightsHooks accessRightsHooks;
FullTextRowHooks fullTextRowHooks;
AuditRowHooks auditRowHooks;
TagServerRowHooks tagServerRowHooks;
}  // namespace

// Each getter returns a reference to the same object, so a reference taken before a later Set sees
// the new hooks.
void SetRowStoreHooks(const RowStoreHooks& hooks) { rowStoreHooks = hooks; }
const RowStoreHooks& GetRowStoreHooks() { return rowStoreHooks; }
void SetAccessRightsHooks(const AccessRightsHooks& hooks) { accessRightsHooks = hooks; }
const AccessRightsHooks& GetAccessRightsHooks() { return accessRightsHooks; }
void SetFullTextRowHooks(const FullTextRowHooks& hooks) { fullTextRowHooks = hooks; }
const FullTextRowHooks& GetFullTextRowHooks() { return fullTextRowHooks; }
void SetAuditRowHooks(const AuditRowHooks& hooks) { auditRowHooks = hooks; }
const AuditRowHooks& GetAuditRowHooks() { return auditRowHooks; }
void SetTagServerRowHooks(const TagServerRowHooks& hooks) { tagServerRowHooks = hooks; }
const TagServerRowHooks& GetTagServerRowHooks() { return tagServerRowHooks; }

int HookIsAdministratorLevel(int32_t level) {
  return accessRightsHooks.isAdministratorLevel ? accessRightsHooks.isAdministratorLevel(level) : 0;
}

uint32_t HookCheckAccessRights(int32_t level, int32_t alDocNo, uint32_t mask) {
  return accessRightsHooks.checkAccessRights ? accessRightsHooks.checkAccessRights(level, alDocNo, mask) : 0;
}

void HookSendAuditServerMessage(int action, const char* subAction, const char* message, const char* docGUID) {
  if (auditRowHooks.sendAuditServerMessage) auditRowHooks.sendAuditServerMessage(action, subAction, message, docGUID);
}

int HookLogAuditMessage(uint32_t blob, const char* documentName, int action, const char* notes, const char* details,
                        int wrap) {
  // -1 is the result the header promises when no audit records are in the server.
  if (auditRowHooks.logAuditMessage == nullptr) return -1;
  return auditRowHooks.logAuditMessage(blob, documentName, action, notes, details, wrap);
}

const char* GetAuditActionName(int code) {
  switch (code) {
    case kAuditActionViewImage: return "View Image";
    case kAuditActionAdd: return "Add Row";
    case kAuditActionDelete: return "Delete Row";
    case kAuditActionUpdate: return "Update Row";
    case kAuditActionMessage: return "Message";
    // Any other code, negative ones included, gives "Unknown".
    default: return "Unknown";
  }
}

#include "server/definitionrequests.h"

#include "docstore/document_list.h"
#include "msglib/replies.h"

int IPGetDocumentCount(ArchiveCall& call) { return ReplyResult(call.connection, GetNumDocuments()); }

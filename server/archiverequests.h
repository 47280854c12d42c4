// The archive request series (message ids 3000 to 3101): one table row per message id
// says what the request is (its handler's name, its handler, and what must hold before
// the handler runs), and ProcessArchiveRequest applies the row before calling the
// handler. A handler holds only its own work: it reads its arguments, does the work and
// ends in one reply form of msglib/replies.h.
//
// Adding a request: declare its handler in the header of its series (as
// server/definitionrequests.h does), and fill its row in server/archivetable.cpp with
// the handler, its flags and what it reads first. A row without a handler is answered
// "not supported".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/definition_records.h"
#include "msglib/connection.h"
#include "msglib/wire.h"
#include "server/requesttable.h"

struct ArchiveRequest;

// What a handler of the series gets.
struct ArchiveCall {
  ZorbConnection& connection;
  const ZorbMsgHeader& header;  // the request's header: its id and its first argument
  int32_t accessLevel;          // the caller's access level
  const ArchiveRequest& request;  // the request's row
  RequestCall& server;          // the main loop's call (the listener, the RC5 gate)
};

// Returns 0 after replying, -1 when the request could not be read (the connection is
// closed either way).
using ArchiveHandler = int (*)(ArchiveCall& call);

enum ArchiveRequestFlags : uint32_t {
  // Re-read the definitions (ReloadDocumentFormatsIfChanged) before the handler runs.
  ArchiveReloadDefinitions = 1,
  // Re-read the access levels (ReloadAccessLevelsIfChanged) before the handler runs.
  ArchiveReloadAccessLevels = 2,
  // The caller's level must be an administrator level; otherwise the denied reply with
  // the row's deniedValue.
  ArchiveNeedsAdministrator = 4,
  // The request changes data: on a read-only archive it is refused with the row's
  // readOnlyReply and the log line "<name>:Archive read only".
  ArchiveChangesData = 8,
  // The handler gets the access level 1 in place of the caller's (it needs none).
  ArchiveFixedLevel = 16,
  // The document right is not needed on _LINKS and _ANNOTATIONS (reading requests).
  ArchiveLinksAndAnnotationsOpen = 32,
  // The document right is not needed on _ANNOTATIONS (row changes).
  ArchiveAnnotationsOpen = 64,
  // Every reply of the request begins with a bare i32 count before its header, so the
  // table's refusals send a count of 0 first: a client always reads the same framing.
  ArchiveCountFirst = 128,
  // The handler may wait aside (foundation/fibers.h): for its client's bytes past what
  // it reads first, for an outside program or for a claim. Across each such wait it holds
  // nothing another request may change: it finds its document again by name after the
  // wait and checks the caller's right again.
  ArchiveWaitsAside = 256,
};

// A reply of the table's refusals: {code, value}; code 0 closes without a reply.
struct ArchiveRefusal {
  uint32_t code = ZorbReplyPermissionDenied;
  int32_t value = 0;
};

struct ArchiveRequest {
  uint32_t id;
  const char* name;        // the handler's name, as log lines give it
  ArchiveHandler handler;  // nullptr: not served ("not supported")
  uint32_t flags = 0;      // ArchiveRequestFlags
  uint32_t right = 0;      // the rights bit a document request needs (0: none)
  int32_t deniedValue = 0;      // value of the denied reply to a caller who is no administrator
  ArchiveRefusal readOnlyReply{};  // the reply on a read-only archive
  // What the handler reads before it first answers (msglib/firstread.h): the request is
  // served once these bytes are in. Default: nothing beyond the header.
  ZorbFirstRead firstRead{};
};

// Every row of the series, in ascending id order.
std::span<const ArchiveRequest> ArchiveRequests();
// The row of a message id, nullptr for an id without one (3011, 3067, outside 3000-3101).
const ArchiveRequest* FindArchiveRequest(uint32_t messageId);
// Handlers of the series that no message id reaches (id 0), with their checks as rows:
// a client cannot call them. The row of such a handler by its name, nullptr for none.
std::span<const ArchiveRequest> UnroutedArchiveRequests();
const ArchiveRequest* FindUnroutedArchiveRequest(std::string_view name);

// The archive series' entry from the server's request table: the row's checks, then its
// handler; an id without a handler gets {3, 0}. Always 0.
int ProcessArchiveRequest(RequestCall& call);
// Serves one request by a row: its checks, then its handler; the connection is closed
// at the end. Always 0.
int ServeArchiveRequest(RequestCall& call, const ArchiveRequest& row);
// What the handler of an id reads first for a caller of that access level: its row's
// firstRead, or nothing when the row's checks refuse the caller before the handler runs.
ZorbFirstRead ArchiveFirstRead(uint32_t messageId, int32_t accessLevel);

// Whether the caller may use a document for this request: the document must exist and
// not be locked, and the caller's level needs the row's right on it (unless the row
// opens the built-in documents).
enum class DocumentAccess { Usable, Unknown, Locked, NoRight };
DocumentAccess CheckRequestDocument(const ArchiveCall& call, const DocumentDefinition* definition);
// The rights test alone (no lock test): the row's right on the document.
bool CallerHasRight(const ArchiveCall& call, const DocumentDefinition& definition);

// Reading arguments. Each failure has closed the connection (the message library's
// contract); the handler then ends without a reply.

// The arguments of a search request (3002, 3064-3066, 3094): the document name as
// ReadDocumentName reads it and the condition list, an i32 byte count and its bytes,
// with its -1 end appended (so a client may leave it out). With range given
// (IPCreateSearchFirstRows), two more words, first and last, come between the list's
// length and the list. nullopt when refused ({4, 0}) or not read (closed).
struct SearchArguments {
  std::string document;
  std::vector<uint8_t> criteria;
};
std::optional<SearchArguments> ReadSearchArguments(ArchiveCall& call, int32_t (*range)[2] = nullptr);
bool ReadInt(ArchiveCall& call, int32_t& value);
// The document name whose length is the header's value (at most kMaxDocumentNameBytes);
// nullopt when it was refused as too long (answered {4, 0}) or could not be read
// (readFailure reported, closed).
inline constexpr uint32_t kMaxDocumentNameBytes = 1024;
std::optional<std::string> ReadDocumentName(ArchiveCall& call, const char* readFailure);
// An i32 byte count and that many bytes of text (with or without its NUL); the text
// ends at the first NUL. A count outside 0..limit is refused before anything is read.
std::optional<std::string> ReadCountedText(ArchiveCall& call, uint32_t limit);

// Commands for document definitions and the archive's state: list the documents with
// their fields, show one, create one from a definition file, add a field, show and set a
// document's flags, delete one, lock, unlock and initialise the archive.
#include "commands.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "definition_file.h"
#include "definition_requests.h"
#include "docstore/builtin_tables.h"
#include "docstore/definition_check.h"
#include "docstore/document_ops.h"
#include "docstore/tables_ini.h"
#include "reports.h"
#include "users/accesslevels.h"

namespace {

// Message ids of the requests these commands send.
enum : uint32_t {
    // Used by FindPosition, which takes the reply's result as the list position of a document this
    // logon may read.
    kFindTableNo = 3007,
    kCreateDocument = 3020,
    // HoldsRows reads this request's result inverted: 1 means the document is empty, 0 means it
    // holds rows.
    kIsDocumentEmpty = 3022,
    kDeleteDocument = 3023,
    kLockArchive = 3027,
    kUnlockArchive = 3028,
    kInitialiseArchive = 3029,
    kSetDocumentFlags = 3030,
    // Sent only by docflags when Parent is set or cleared or child=FIELD:PREFIX is given. Its
    // refusals come back as SetPC codes in the result, not as negative results.
    kSetParentChild = 3093,
};

// The one reason the administrators' definition requests give for a refusal they send as
// reply 6000.
constexpr const char* kAdministratorsOnly = "administrators only, and not on a read-only archive";

// Turns a reply code into the words PrintReply puts in brackets. Any code other than these four
// prints "unexpected reply", so a new server code shows up in output without being misnamed.
const char* Meaning(uint32_t code)
{
    switch (code) {
    case ZorbReplySuccess: return "done";
    case ZorbReplyRejected: return "not supported by this server";
    case ZorbReplyFailure: return "failed";
    case ZorbReplyPermissionDenied: return "permission denied";
    default: return "unexpected reply";
    }
}

// Prints one summary line, then one indented line per field with its index in the definition.
// withRights adds the caller's rights: RunDocuments passes true, and RunDocument passes false
// because FetchDocument only succeeds for a readable document.
void PrintDocument(const ClientDocument& document, bool withRights)
{
    const DocumentDefinition& d = document.definition;
    std::printf("%d %s: alDocNo %d, %d field(s), row of %d bytes, flags 0x%X (%s)", document.position, d.name,
                d.alDocNo, d.numFields, d.rowSize, d.flags, DocumentFlagsText(d.flags).c_str());
    if (withRights) {
        std::printf(", your rights 0x%X", document.rights);
        // The note appears only when the read right is missing. It explains why a document this
        // logon cannot read is still in its list.
        if ((document.rights & RightRead) == 0 && ShownToEveryLogon(document))
            std::printf(" (every logon may search it)");
    }
    if (d.locked) std::printf(", locked");
    std::printf("\n");
    for (size_t i = 0; i < d.fields.size(); ++i) {
        const FieldDefinition& f = d.fields[i];
        std::printf("    %3zu %-24s %-14s size %d", i, f.name, FieldTypeName(f.type), f.size);
        // A maximum length is printed only for text field types; other types show just their size.
        if (IsTextFieldType(f.type)) std::printf(", at most %d characters", f.maxLen);
        if (f.flags) std::printf(", flags 0x%X", f.flags);
        if (f.flags & FieldFlagChild) std::printf(" (names the child documents)");
        if (f.displayName[0]) std::printf(", shown as \"%s\"", f.displayName);
        std::printf("\n");
    }
}

// An administrator's request without arguments.
int SimpleRequest(ZorbConnection& server, uint32_t id, const char* what, const char* negative)
{
    // Sends the request with a zero length and an empty payload. A handler's permission refusal is
    // always explained as administrators only.
    ArchiveReply reply;
    return PrintReply(what, ClientArchiveRequest(server, id, 0, ArchivePayload(), reply), reply, negative,
                      kAdministratorsOnly);
}

// The list position of a document the caller may read, or -1 (printed).
int32_t FindPosition(ZorbConnection& server, const std::string& name)
{
    // Fails in two distinct ways. A failed exchange or a first header other than success is handed
    // to PrintReply. A refused lookup gets one message naming all three causes, since the reply
    // does not say which one applies.
    ArchiveReply reply;
    const int sent = ClientNameRequest(server, kFindTableNo, name, reply);
    if (sent != 0 || reply.first.MessageID != ZorbReplySuccess) {
        PrintReply("document " + name, sent, reply);
        return -1;
    }
    if (!reply.Succeeded()) {
        std::printf("document %s: no such document, or this logon may not read it (see rights), or it is locked\n",
                    name.c_str());
        return -1;
    }
    // On success the result itself is the document's list position, which is 0 or more.
    return reply.Value();
}

// Whether a document of the name is in the list the caller is shown (every document, for
// an administrator).
bool DocumentExists(ZorbConnection& server, const std::string& name)
{
    // Stays silent on failure: a failed or refused list request counts as "no such document". The
    // comparison ignores case and skips unlisted entries. So for a non-administrator, a document
    // hidden from this logon is reported absent.
    std::vector<ClientDocument> documents;
    ArchiveReply reply;
    if (ClientGetDocumentList(server, documents, reply) != 0 || !reply.Succeeded()) return false;
    for (const ClientDocument& document : documents)
        if (document.listed && strcasecmp(document.definition.name, name.c_str()) == 0) return true;
    return false;
}

// Whether the document holds rows: 1 yes, 0 no, -1 not known.
int HoldsRows(ZorbConnection& server, const std::string& name)
{
    // Maps the server's result to three states. 0 becomes 1 (holds rows), 1 becomes 0 (empty), and
    // any other value or any failed request becomes -1. For example, result 0 yields 1.
    ArchiveReply reply;
    if (ClientNameRequest(server, kIsDocumentEmpty, name, reply) != 0 || !reply.Succeeded()) return -1;
    return reply.Value() == 0 ? 1 : reply.Value() == 1 ? 0 : -1;
}

// The definition as the server checks it; false (said why) when it would refuse it.
bool CheckedDefinition(const DocumentDefinition& definition, const std::vector<FieldExtension>& extensions)
{
    // Runs the server's definition check and then the row-store fit check, stopping at the first
    // failure. The reason that check leaves is printed, so a bad definition ends with a usage exit
    // before any request is sent.
    DocumentExtension extension;
    extension.fields = extensions;
    std::string reason;
    // The row store the server has is not known here: SQLite holds every definition that
    // PostgreSQL holds, so what SQLite cannot hold no server takes.
    if (CheckDocumentDefinition(definition, &extension, reason) == 0 &&
        CheckDefinitionFitsRowStore(definition, RowStoreKind::SQLite, reason) == 0)
        return true;
    std::fprintf(stderr, "corvane-client: the server would refuse this definition: %s\n", reason.c_str());
    return false;
}

// Why a definition change the server answered -1 was refused, as far as the client can
// tell: the document's rows or the archive's lock.
const char* DefinitionRefusal(ZorbConnection& server, const std::string& name)
{
    // Guesses the cause of a -1 from a follow-up question. Rows mean the layout is frozen. An
    // empty document means the only cause left is the archive lock. If emptiness cannot be
    // learned, the server's log is named instead.
    switch (HoldsRows(server, name)) {
    case 1:
        return "the document has rows: fields are added only while a document has none (rows keep the layout they "
               "were added under)";
    case 0: return "the archive is not locked: lock it first (lock, which ends the other sessions)";
    default: return "the server's log says why";
    }
}

}  // namespace

bool ShownToEveryLogon(const ClientDocument& document)
{
    // A document counts as shown to every logon when it sits at list position 0 or when its name
    // matches kAnnotationsDocument, ignoring case.
    return document.position == 0 || strcasecmp(document.definition.name, kAnnotationsDocument) == 0;
}

// Checks in a fixed order: the sending, the first header, a missing second header, a handler's
// permission refusal, a negative result, then success. For example, a successful second header
// with result -1 prints "result -1 (failed: <negative>)" and returns ClientExitFailed.
int PrintReply(const std::string& what, int sent, const ArchiveReply& reply, const char* negative, const char* denied)
{
    if (sent != 0) return ReportFailure(what);
    // The first header answers for the session. A permission refusal here means the --logon id
    // named no session, not that the request's handler refused.
    if (reply.first.MessageID != ZorbReplySuccess) {
        std::printf("%s: reply %u (%s)\n", what.c_str(), reply.first.MessageID,
                    reply.first.MessageID == ZorbReplyPermissionDenied
                        ? "permission denied: the --logon id names no session (log on, or again)"
                        : Meaning(reply.first.MessageID));
        return ClientExitFailed;
    }
    // A zero message id in the second header means no answer arrived after the first.
    if (reply.second.MessageID == 0) {
        std::printf("%s: the server closed without a reply\n", what.c_str());
        return ClientExitFailed;
    }
    if (reply.second.MessageID == ZorbReplyPermissionDenied) {
        std::printf("%s: reply %u (permission denied%s%s)\n", what.c_str(), reply.second.MessageID,
                    denied != nullptr ? ": " : "", denied != nullptr ? denied : "");
        return ClientExitFailed;
    }
    // A negative result is a failure however the reply is coded.
    if (reply.Value() < 0) {
        // When the reply code itself succeeded, "answered" is printed in place of "done", because
        // the negative result already says it failed.
        std::printf("%s: reply %u (%s), result %d (failed%s%s)\n", what.c_str(), reply.second.MessageID,
                    reply.Succeeded() ? "answered" : Meaning(reply.second.MessageID), reply.Value(),
                    negative != nullptr ? ": " : "", negative != nullptr ? negative : "");
        return ClientExitFailed;
    }
    std::printf("%s: reply %u (%s), result %d\n", what.c_str(), reply.second.MessageID,
                Meaning(reply.second.MessageID), reply.Value());
    // A non-negative result with a second reply code other than success still fails; Meaning names
    // that code.
    return reply.Succeeded() ? ClientExitOk : ClientExitFailed;
}

// A document the caller may read, with its fields; false (printed) otherwise.
bool FetchDocument(ZorbConnection& server, const std::string& name, ClientDocument& document)
{
    // Takes two requests: the position by name, which prints its own refusals, then the definition
    // and fields at that position.
    const int32_t position = FindPosition(server, name);
    if (position < 0) return false;
    ArchiveReply reply;
    if (ClientGetDocumentType(server, position, document, reply) != 0) return false;
    // An entry the server marks as not listed is withheld from this logon. Its reply codes are
    // printed as if the exchange had gone through.
    if (!document.listed) {
        PrintReply("document " + name, 0, reply);
        return false;
    }
    return true;
}

// Counts three things. "shown" is the listed entries, the total is every entry returned including
// unlisted ones, and "readable" is the listed entries holding RightRead. For example: "3 of 5
// document(s) shown ..., 2 of them with the read right".
int RunDocuments(ZorbConnection& server, const std::vector<std::string>&)
{
    std::vector<ClientDocument> documents;
    ArchiveReply reply;
    // A failed exchange is reported with its reason; a refused list goes through PrintReply.
    if (ClientGetDocumentList(server, documents, reply) != 0) return ReportFailure("documents");
    if (!reply.Succeeded()) return PrintReply("documents", 0, reply);
    size_t shown = 0, readable = 0;
    for (const ClientDocument& document : documents) {
        if (!document.listed) continue;
        PrintDocument(document, true);
        ++shown;
        if (document.rights & RightRead) ++readable;
    }
    std::printf("%zu of %zu document(s) shown to this logon, %zu of them with the read right (the first document "
                "and _ANNOTATIONS are shown to every logon, which may search them)\n",
                shown, documents.size(), readable);
    return ClientExitOk;
}

int RunDocument(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    ClientDocument document;
    if (!FetchDocument(server, arguments[0], document)) return ClientExitFailed;
    PrintDocument(document, false);
    return ClientExitOk;
}

// Steps in order: read and parse the local file, resolve the parent by name, check the definition
// locally, create the named document, then store its fields and extensions. Local problems exit
// with ClientExitUsage before any create request; server refusals exit with ClientExitFailed.
int RunCreateDocument(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::string text;
    if (!ReadLocalFile(arguments[0], text)) return ClientExitUsage;
    DefinitionFile file;
    std::string error;
    if (!ParseDefinitionText(text, file, error)) {
        std::fprintf(stderr, "corvane-client: %s: %s\n", arguments[0].c_str(), error.c_str());
        return ClientExitUsage;
    }
    DocumentDefinition& definition = file.definition;
    if (!file.parent.empty()) {
        // The file names the parent, but the flags store its list position. So the parent must be
        // readable by this logon, or creation stops here with FindPosition's message.
        const int32_t parent = FindPosition(server, file.parent);
        if (parent < 0) return ClientExitFailed;
        definition.flags = WithParentTableIndex(definition.flags, parent);
    }
    if (!CheckedDefinition(definition, file.extensions)) return ClientExitUsage;
    const std::string name = definition.name;
    ArchiveReply reply;
    const int sent = ClientNameRequest(server, kCreateDocument, name, reply);
    // A negative create result is explained by asking the server for the document list: an
    // existing name means a duplicate, otherwise the lock or unnormalised access levels are named.
    if (sent == 0 && reply.Succeeded() && reply.Value() < 0) {
        return PrintReply("create " + name, sent, reply,
                          DocumentExists(server, name)
                              ? "a document of that name exists already"
                              : "the archive is not locked: documents are created while it is (lock, which ends the "
                                "other sessions), or its access levels need normalising (start the server with "
                                "normalise)");
    }
    // Even a good create goes through PrintReply, which prints its success line. A handler's
    // permission refusal is explained as administrators only.
    if (const int created = PrintReply("create " + name, sent, reply, nullptr, kAdministratorsOnly);
        created != ClientExitOk)
        return created;
    // Stores the whole definition with its extensions under the name just created. A negative
    // result is left to the server's log.
    const int updated = PrintReply("define " + name, ClientUpdateDocument(server, definition, &file.extensions, reply),
                                   reply, "the definitions could not be stored (the server's log says why)");
    if (updated != ClientExitOk) {
        // A document left without fields would only be in the way.
        PrintReply("remove " + name, ClientNameRequest(server, kDeleteDocument, name, reply), reply);
    }
    return updated;
}

// arguments[1] and arguments[2] (plus arguments[3] when given, else "") build the field before the
// server is contacted, so a malformed field exits with ClientExitUsage and sends nothing.
int RunAddField(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    FieldDefinition field;
    std::string error;
    if (!MakeFieldDefinition(arguments[1], arguments[2], arguments.size() > 3 ? arguments[3] : "", field, error)) {
        std::fprintf(stderr, "corvane-client: %s\n", error.c_str());
        return ClientExitUsage;
    }
    ClientDocument document;
    if (!FetchDocument(server, arguments[0], document)) return ClientExitFailed;
    // The field's neighbours keep their bounds and child prefixes.
    std::vector<FieldExtension> extensions;
    ArchiveReply reply;
    if (ClientGetDocumentExtension(server, document.position, extensions, reply) != 0)
        return ReportFailure("add field");
    // The new field's extension is matched to it by index. With the counts out of step, existing
    // fields would be sent back with the wrong bounds and prefixes.
    if (extensions.size() != document.definition.fields.size()) {
        std::printf("add field: the extensions of %s could not be read\n", arguments[0].c_str());
        return ClientExitFailed;
    }
    document.definition.fields.push_back(field);
    // The appended field gets a default extension, keeping the one-to-one pairing of fields and
    // extensions.
    extensions.emplace_back();
    // The layout is redone with the new field in place, so the check and the update see the row as
    // it would be stored.
    LayOutDefinition(document.definition);
    if (!CheckedDefinition(document.definition, extensions)) return ClientExitUsage;
    const int sent = ClientUpdateDocument(server, document.definition, &extensions, reply);
    // Only a succeeded reply with a negative result is a refusal worth explaining. Explaining it
    // costs one more request from DefinitionRefusal.
    const bool refused = sent == 0 && reply.Succeeded() && reply.Value() < 0;
    return PrintReply("add field " + arguments[1], sent, reply,
                      refused ? DefinitionRefusal(server, document.definition.name) : nullptr, kAdministratorsOnly);
}

namespace {

// What docflags was asked to change.
struct FlagChanges {
    // Bits of the document flags to turn on (set) and off (cleared). The new flags are computed as
    // (old | set) & ~cleared.
    uint32_t set = 0;
    uint32_t cleared = 0;
    std::string parent;       // parent=DOC: a Child document of DOC
    std::string childField;   // child=FIELD:PREFIX: a Parent document
    std::string childPrefix;
    // Decides which request docflags sends: kSetParentChild when true, kSetDocumentFlags
    // otherwise.
    bool parentChildChange = false;  // Parent set or cleared: request 3093
};

// The changes of the arguments after the document; "" when they will do.
std::string ReadFlagChanges(const std::vector<std::string>& arguments, FlagChanges& changes)
{
    // arguments[0] is the document and is skipped. Each later word is parent=DOC,
    // child=FIELD:PREFIX, +FLAG or -FLAG. For example, "child=Ref:INV" gives field "Ref" and
    // prefix "INV". "child=:X" is refused because its colon sits right after "child=", leaving no
    // field. A bare "parent=" is refused as not a flag.
    for (size_t i = 1; i < arguments.size(); ++i) {
        const std::string& word = arguments[i];
        if (word.starts_with("parent=") && word.size() > 7) {
            changes.parent = word.substr(7);
            // parent= turns Child on without marking a parent/child change, so it travels with the
            // plain flags request.
            changes.set |= DocFlagChild;
            continue;
        }
        if (word.starts_with("child=")) {
            const size_t colon = word.find(':');
            if (colon == std::string::npos || colon == 6) return "child= takes FIELD:PREFIX, not '" + word + "'";
            changes.childField = word.substr(6, colon - 6);
            changes.childPrefix = word.substr(colon + 1);
            if (changes.childPrefix.size() > kChildPrefixMax)
                return "the prefix '" + changes.childPrefix + "' is longer than " + std::to_string(kChildPrefixMax) +
                       " characters";
            changes.set |= DocFlagParent;
            changes.parentChildChange = true;
            continue;
        }
        // The size test makes a lone "+" or "-" give bit 0 and so the error below.
        const uint32_t bit = word.size() > 1 ? DocumentFlagOfName(word.substr(1)) : 0;
        if ((word[0] != '+' && word[0] != '-') || bit == 0)
            return "'" + word + "' is not +FLAG, -FLAG, parent=DOCUMENT or child=FIELD:PREFIX (flags: " +
                   DocumentFlagNames() + ", Parent, Child)";
        // Parent and Child may only be turned on in their word forms, which carry the field or
        // document they need. Turning them off with "-" is allowed.
        if (word[0] == '+' && bit == DocFlagParent) return "+Parent goes with the field naming the children: child=FIELD:PREFIX";
        if (word[0] == '+' && bit == DocFlagChild) return "+Child goes with the parent document: parent=DOCUMENT";
        (word[0] == '+' ? changes.set : changes.cleared) |= bit;
        if (bit == DocFlagParent) changes.parentChildChange = true;
    }
    // For example, "parent=A -Child" both sets and clears Child and is refused.
    if ((changes.set & changes.cleared) != 0) return "a flag cannot be both set and cleared";
    return "";
}

// The document's Parent and Child settings in words.
void PrintParentChild(const ClientDocument& document, const std::vector<FieldExtension>& extensions,
                      const std::vector<ClientDocument>& list)
{
    // The parent's list position comes from the flags. Its name is printed only when that position
    // is inside the list and listed; otherwise "the document" stands in with the number.
    const DocumentDefinition& d = document.definition;
    if (d.flags & DocFlagChild) {
        const int32_t parent = GetParentTableIndex(d.flags);
        const bool known = parent >= 0 && static_cast<size_t>(parent) < list.size() && list[static_cast<size_t>(parent)].listed;
        std::printf("  a child of %s (list position %d)\n", known ? list[static_cast<size_t>(parent)].definition.name : "the document",
                    parent);
    }
    // Every field carrying FieldFlagChild is printed, with the prefix from its extension at the
    // same index, or "" when there are fewer extensions than fields.
    if (d.flags & DocFlagParent) {
        for (size_t i = 0; i < d.fields.size(); ++i) {
            if ((d.fields[i].flags & FieldFlagChild) == 0) continue;
            std::printf("  a parent: field %s names the child documents, after the prefix \"%s\"\n", d.fields[i].name,
                        i < extensions.size() ? extensions[i].prefix : "");
        }
    }
}

}  // namespace

// Runs the same parse RunDocFlags runs, but on a discarded FlagChanges, so malformed words are
// caught before the server is contacted.
std::string CheckDocFlagsArguments(const std::vector<std::string>& arguments)
{
    FlagChanges changes;
    return ReadFlagChanges(arguments, changes);
}

int RunDocFlags(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    FlagChanges changes;
    // The parse's result is not looked at here; CheckDocFlagsArguments applies the same rules.
    ReadFlagChanges(arguments, changes);
    ClientDocument document;
    if (!FetchDocument(server, arguments[0], document)) return ClientExitFailed;
    DocumentDefinition& d = document.definition;
    const std::string name = d.name;
    ArchiveReply reply;
    std::vector<FieldExtension> extensions;
    // With only the document named, nothing is changed and the current flags are shown.
    if (arguments.size() > 1) {
        // For example, flags 0x5 with set 0x2 and cleared 0x4 give (0x5|0x2)&~0x4 = 0x3.
        uint32_t flags = (d.flags | changes.set) & ~changes.cleared;
        // Clearing Child also drops the parent's list position held in the flags.
        if (changes.cleared & DocFlagChild) flags &= ~DocFlagParentIDMask;
        if (!changes.parent.empty()) {
            const int32_t parent = FindPosition(server, changes.parent);
            if (parent < 0) return ClientExitFailed;
            flags = WithParentTableIndex(flags, parent);
        }
        int sent = 0;
        const char* negative = nullptr;
        // Finds the child field ignoring case, with the last match winning. When no field was
        // named (as with -Parent), -1 is sent as 0 through std::max.
        if (changes.parentChildChange) {
            int32_t field = -1;
            for (size_t i = 0; i < d.fields.size(); ++i)
                if (strcasecmp(d.fields[i].name, changes.childField.c_str()) == 0) field = static_cast<int32_t>(i);
            if (!changes.childField.empty() && field < 0)
                return ReportUsageError(name + " has no field '" + changes.childField + "'");
            sent = ClientArchiveRequest(server, kSetParentChild, static_cast<uint32_t>(name.size() + 1),
                                        ArchivePayload().Text(name).CountedText(changes.childPrefix)
                                            .Int(static_cast<int32_t>(flags)).Int(std::max(field, 0)),
                                        reply);
            // The parent/child settings answer with codes above 0 for their refusals.
            if (sent == 0 && reply.Succeeded() && reply.Value() != SetPCDone) {
                // Positive codes are the request's own refusals: an unknown document, an unknown
                // field, or a store that failed.
                std::printf("docflags %s: result %d (%s)\n", name.c_str(), reply.Value(),
                            reply.Value() == SetPCUnknownDocument ? "no such document"
                            : reply.Value() == SetPCBadField      ? "no such field"
                                                                  : "the definitions could not be stored (the server's log says why)");
                return ClientExitFailed;
            }
        } else {
            sent = ClientArchiveRequest(server, kSetDocumentFlags, static_cast<uint32_t>(name.size() + 1),
                                        ArchivePayload().Text(name).Int(static_cast<int32_t>(flags)), reply);
            negative = "the definitions could not be stored (the server's log says why)";
        }
        // Failed exchanges and refusals of either request end here. For the parent/child request,
        // a succeeded reply that gets this far already holds SetPCDone.
        if (sent != 0 || !reply.Succeeded() || reply.Value() < 0)
            return PrintReply("docflags " + name, sent, reply, negative, kAdministratorsOnly);
        // The document is fetched again, so the printed flags are the ones the server stored, not
        // the ones computed here.
        if (!FetchDocument(server, name, document)) return ClientExitFailed;
    }
    // The extensions supply each child field's prefix for PrintParentChild.
    if (ClientGetDocumentExtension(server, document.position, extensions, reply) != 0) return ReportFailure("docflags");
    std::vector<ClientDocument> list;
    // The list's result is not checked. A missing list only makes PrintParentChild print "the
    // document" for the parent.
    ClientGetDocumentList(server, list, reply);
    std::printf("%s: flags 0x%X: %s\n", d.name, d.flags, DocumentFlagsText(d.flags).c_str());
    PrintParentChild(document, extensions, list);
    return ClientExitOk;
}

// A negative result is explained by asking whether the document is empty. If it has rows, they are
// named; if it is empty, the lock or a child document is named; if emptiness cannot be learned,
// the name is taken as unknown.
int RunDeleteDocument(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    ArchiveReply reply;
    const int sent = ClientNameRequest(server, kDeleteDocument, arguments[0], reply);
    const char* negative = nullptr;
    if (sent == 0 && reply.Succeeded() && reply.Value() < 0) {
        // Refused: the rows, the lock, or the name the server did not find.
        const int rows = HoldsRows(server, arguments[0]);
        negative = rows == 1 ? "the document has rows: only an empty document is deleted"
                   : rows == 0 ? "the archive is not locked (lock, which ends the other sessions), or the document is "
                                 "the parent of a child document"
                               : "no such document";
    }
    return PrintReply("delete " + arguments[0], sent, reply, negative, kAdministratorsOnly);
}

int RunLockArchive(ZorbConnection& server, const std::vector<std::string>&)
{
    return SimpleRequest(server, kLockArchive, "lock archive", "the archive is locked already");
}

int RunUnlockArchive(ZorbConnection& server, const std::vector<std::string>&)
{
    return SimpleRequest(server, kUnlockArchive, "unlock archive", "the archive is not locked");
}

// No arguments, or "--again" as the first word, pass; any other first word is refused.
std::string CheckInitialiseArguments(const std::vector<std::string>& arguments)
{
    return arguments.empty() || arguments[0] == "--again" ? "" : "the only word initialise takes is --again";
}

int RunInitialiseArchive(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    // Initialising puts the access levels and users back to the defaults whatever the
    // archive holds: on an archive set up already (its built-in documents made) that is
    // done only when asked for again, after saying what it replaces.
    if (arguments.empty() && DocumentExists(server, kLinksDocument)) {
        // Receives the access levels and users that initialising would replace. A refusal of that
        // lookup has already been printed.
        std::string now;
        if (!DescribeAccessLevelsAndUsers(server, "initialise", now)) return ClientExitFailed;
        std::printf("initialise: refused: the archive is set up already (it has its built-in documents). "
                    "Initialising it again keeps its documents and rows but resets the access levels and users to "
                    "the defaults, replacing %s; give --again to do so\n",
                    now.c_str());
        return ClientExitFailed;
    }
    // Reached with --again, or when the links document is not in this logon's list, which is taken
    // to mean the archive is not set up yet.
    return SimpleRequest(server, kInitialiseArchive, "initialise archive",
                         "the archive is not locked (lock, which ends the other sessions), or the built-in documents "
                         "or the access levels could not be made (the server's log says why)");
}

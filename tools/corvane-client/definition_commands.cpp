// Commands for document definitions and the archive's state: list the documents with
// their fields, show one, create one from a definition file, add a field, delete one,
// lock, unlock and initialise the archive.
#include "commands.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "definition_file.h"
#include "definition_requests.h"
#include "docstore/tables_ini.h"

namespace {

// Message ids of the requests these commands send.
enum : uint32_t {
    kFindTableNo = 3007,
    kCreateDocument = 3020,
    kDeleteDocument = 3023,
    kLockArchive = 3027,
    kUnlockArchive = 3028,
    kInitialiseArchive = 3029,
};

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

void PrintDocument(const ClientDocument& document, bool withRights)
{
    const DocumentDefinition& d = document.definition;
    std::printf("%d %s: alDocNo %d, %d field(s), row of %d bytes, flags 0x%X", document.position, d.name, d.alDocNo,
                d.numFields, d.rowSize, d.flags);
    if (withRights) std::printf(", your rights 0x%X", document.rights);
    if (d.locked) std::printf(", locked");
    std::printf("\n");
    for (size_t i = 0; i < d.fields.size(); ++i) {
        const FieldDefinition& f = d.fields[i];
        std::printf("    %3zu %-24s %-14s size %d", i, f.name, FieldTypeName(f.type), f.size);
        if (IsTextFieldType(f.type)) std::printf(", at most %d characters", f.maxLen);
        if (f.flags) std::printf(", flags 0x%X", f.flags);
        if (f.displayName[0]) std::printf(", shown as \"%s\"", f.displayName);
        std::printf("\n");
    }
}

int SimpleRequest(ZorbConnection& server, uint32_t id, const char* what)
{
    ArchiveReply reply;
    return PrintReply(what, ClientArchiveRequest(server, id, 0, ArchivePayload(), reply), reply);
}

// The list position of a document the caller may read, or -1 (printed).
int32_t FindPosition(ZorbConnection& server, const std::string& name)
{
    ArchiveReply reply;
    if (ClientNameRequest(server, kFindTableNo, name, reply) != 0) return -1;
    if (!reply.Succeeded()) {
        std::printf("document %s: not found, or not readable with this logon\n", name.c_str());
        return -1;
    }
    return reply.Value();
}

}  // namespace

int PrintReply(const std::string& what, int sent, const ArchiveReply& reply, const char* negative)
{
    if (sent != 0) return ClientExitFailed;
    if (reply.first.MessageID != ZorbReplySuccess) {
        std::printf("%s: reply %u (%s)\n", what.c_str(), reply.first.MessageID, Meaning(reply.first.MessageID));
        return ClientExitFailed;
    }
    if (reply.second.MessageID == 0) {
        std::printf("%s: the server closed without a reply\n", what.c_str());
        return ClientExitFailed;
    }
    // A negative result is a failure however the reply is coded.
    if (reply.Value() < 0) {
        std::printf("%s: reply %u (%s), result %d (failed%s%s)\n", what.c_str(), reply.second.MessageID,
                    reply.Succeeded() ? "answered" : Meaning(reply.second.MessageID), reply.Value(),
                    negative != nullptr ? ": " : "", negative != nullptr ? negative : "");
        return ClientExitFailed;
    }
    std::printf("%s: reply %u (%s), result %d\n", what.c_str(), reply.second.MessageID,
                Meaning(reply.second.MessageID), reply.Value());
    return reply.Succeeded() ? ClientExitOk : ClientExitFailed;
}

// A document the caller may read, with its fields; false (printed) otherwise.
bool FetchDocument(ZorbConnection& server, const std::string& name, ClientDocument& document)
{
    const int32_t position = FindPosition(server, name);
    if (position < 0) return false;
    ArchiveReply reply;
    if (ClientGetDocumentType(server, position, document, reply) != 0) return false;
    if (!document.listed) {
        PrintReply("document " + name, 0, reply);
        return false;
    }
    return true;
}

int RunDocuments(ZorbConnection& server, const std::vector<std::string>&)
{
    std::vector<ClientDocument> documents;
    ArchiveReply reply;
    if (ClientGetDocumentList(server, documents, reply) != 0) return ClientExitFailed;
    if (!reply.Succeeded()) return PrintReply("documents", 0, reply);
    size_t shown = 0;
    for (const ClientDocument& document : documents) {
        if (!document.listed) continue;
        PrintDocument(document, true);
        ++shown;
    }
    std::printf("%zu of %zu document(s) readable with this logon\n", shown, documents.size());
    return ClientExitOk;
}

int RunDocument(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    ClientDocument document;
    if (!FetchDocument(server, arguments[0], document)) return ClientExitFailed;
    PrintDocument(document, false);
    return ClientExitOk;
}

int RunCreateDocument(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::ifstream in(arguments[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "corvane-client: cannot read %s\n", arguments[0].c_str());
        return ClientExitUsage;
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DocumentDefinition definition;
    std::string error;
    if (!ParseDefinitionText(text, definition, error)) {
        std::fprintf(stderr, "corvane-client: %s: %s\n", arguments[0].c_str(), error.c_str());
        return ClientExitUsage;
    }
    const std::string name = definition.name;
    ArchiveReply reply;
    const int created = PrintReply("create " + name, ClientNameRequest(server, kCreateDocument, name, reply), reply);
    if (created != ClientExitOk) {
        std::printf("(documents are created while the archive is locked: see the lock command)\n");
        return created;
    }
    const int updated = PrintReply("define " + name, ClientUpdateDocument(server, definition, nullptr, reply), reply);
    if (updated != ClientExitOk) {
        // A document left without fields would only be in the way.
        PrintReply("remove " + name, ClientNameRequest(server, kDeleteDocument, name, reply), reply);
    }
    return updated;
}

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
    if (ClientGetDocumentExtension(server, document.position, extensions, reply) != 0) return ClientExitFailed;
    if (extensions.size() != document.definition.fields.size()) {
        std::printf("add field: the extensions of %s could not be read\n", arguments[0].c_str());
        return ClientExitFailed;
    }
    document.definition.fields.push_back(field);
    extensions.emplace_back();
    LayOutDefinition(document.definition);
    return PrintReply("add field " + arguments[1],
                      ClientUpdateDocument(server, document.definition, &extensions, reply), reply);
}

int RunDeleteDocument(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    ArchiveReply reply;
    return PrintReply("delete " + arguments[0], ClientNameRequest(server, kDeleteDocument, arguments[0], reply), reply);
}

int RunLockArchive(ZorbConnection& server, const std::vector<std::string>&)
{
    return SimpleRequest(server, kLockArchive, "lock archive");
}

int RunUnlockArchive(ZorbConnection& server, const std::vector<std::string>&)
{
    return SimpleRequest(server, kUnlockArchive, "unlock archive");
}

int RunInitialiseArchive(ZorbConnection& server, const std::vector<std::string>&)
{
    return SimpleRequest(server, kInitialiseArchive, "initialise archive");
}

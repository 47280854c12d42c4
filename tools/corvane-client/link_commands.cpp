// Commands for links and annotations: an administrator links a field of one document to
// a field of another; anyone annotates a page of a row's BLOB.
#include "commands.h"

#include <cstdio>
#include <string>
#include <strings.h>
#include <vector>

#include "link_requests.h"
#include "meanings.h"
#include "reports.h"

namespace {

// A document the caller may read, with its fields; nullptr (printed) when none is named so.
const ClientDocument* FindDocument(const std::vector<ClientDocument>& documents, const std::string& name)
{
    for (const ClientDocument& document : documents)
        if (document.listed && strcasecmp(document.definition.name, name.c_str()) == 0) return &document;
    std::fprintf(stderr, "corvane-client: no readable document is named '%s'\n", name.c_str());
    return nullptr;
}

// A field by its number or its name; -1 (printed) when the document has none.
int32_t FindField(const ClientDocument& document, const std::string& text)
{
    const std::vector<FieldDefinition>& fields = document.definition.fields;
    int64_t number = 0;
    if (ParseWholeNumber(text, 0, static_cast<int64_t>(fields.size()) - 1, number)) return static_cast<int32_t>(number);
    for (size_t i = 0; i < fields.size(); ++i)
        if (strcasecmp(fields[i].name, text.c_str()) == 0) return static_cast<int32_t>(i);
    std::fprintf(stderr, "corvane-client: %s has no field numbered or named '%s'\n", document.definition.name,
                 text.c_str());
    return -1;
}

// Prints the answer of a request answered {2, result}: 0 or more is done.
int PrintDone(const char* what, int sent, const ArchiveReply& reply, const char* refused)
{
    if (sent != 0) return ReportFailure(what);
    if (reply.first.MessageID != ZorbReplySuccess) return PrintRefusal(what, reply.first);
    if (reply.second.MessageID == 0) {
        std::printf("%s: the server closed without a reply\n", what);
        return ClientExitFailed;
    }
    if (reply.second.MessageID != ZorbReplySuccess) {
        return PrintRefusal(what, reply.second,
                            reply.second.MessageID == ZorbReplyPermissionDenied
                                ? "permission denied: administrators only, and not on a read-only archive"
                                : nullptr);
    }
    std::printf("%s: result %d (%s)\n", what, reply.Value(), reply.Value() >= 0 ? "done" : refused);
    return reply.Value() >= 0 ? ClientExitOk : ClientExitFailed;
}

}  // namespace

int RunLinkAdd(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    std::vector<ClientDocument> documents;
    ArchiveReply listed;
    if (ClientGetDocumentList(server, documents, listed) != 0) return ReportFailure("link-add");
    const ClientDocument* source = FindDocument(documents, arguments[0]);
    const ClientDocument* destination = FindDocument(documents, arguments[2]);
    if (source == nullptr || destination == nullptr) return ClientExitUsage;
    ClientLink link;
    link.sourceDocument = source->definition.name;
    link.sourceField = FindField(*source, arguments[1]);
    link.destinationDocument = destination->definition.name;
    link.destinationField = FindField(*destination, arguments[3]);
    if (link.sourceField < 0 || link.destinationField < 0) return ClientExitUsage;
    link.description = arguments.size() > 4 ? arguments[4] : "";
    if (link.description.size() > 127) return ReportUsageError("a link's description has at most 127 characters");
    ArchiveReply reply;
    return PrintDone("link-add", ClientCreateLink(server, link, reply), reply,
                     "refused: the link could not be stored (see the server's log)");
}

int RunAnnotate(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    ClientAnnotation annotation;
    int64_t blob = 0, page = 0;
    if (!ParseWholeNumber(arguments[0], 0, UINT32_MAX, blob))
        return ReportUsageError("the BLOB handle must be a number (0x for hexadecimal), not '" + arguments[0] + "'");
    if (!ParseWholeNumber(arguments[1], 0, INT32_MAX, page))
        return ReportUsageError("the page must be a number, not '" + arguments[1] + "'");
    if (arguments[2].size() > 512) return ReportUsageError("an annotation's text has at most 512 characters");
    annotation.blob = static_cast<uint32_t>(blob);
    annotation.page = static_cast<int32_t>(page);
    annotation.value = arguments[2];
    int32_t* box[] = {&annotation.x, &annotation.y, &annotation.width, &annotation.height};
    for (size_t i = 3; i < arguments.size(); ++i) {
        int64_t value = 0;
        if (!ParseWholeNumber(arguments[i], INT32_MIN, INT32_MAX, value))
            return ReportUsageError("X, Y, WIDTH and HEIGHT are numbers, not '" + arguments[i] + "'");
        *box[i - 3] = static_cast<int32_t>(value);
    }
    ArchiveReply reply;
    return PrintDone("annotate", ClientAddAnnotation(server, annotation, 0, reply), reply,
                     "refused: the annotation could not be stored (see the server's log)");
}

// Commands for links and annotations: an administrator links a field of one document to
// a field of another, lists the links and deletes one; anyone annotates a page of a
// row's BLOB and lists the annotations of a BLOB.
#include "commands.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <strings.h>
#include <vector>

#include "link_requests.h"
#include "meanings.h"
#include "reports.h"
#include "search_requests.h"

namespace {

// A document the caller may read, with its fields; nullptr (printed) when none is named so.
const ClientDocument* FindDocument(const std::vector<ClientDocument>& documents, const std::string& name)
{
    // Only documents marked listed are searched, and names match without regard to case. The first
    // match wins.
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
    // Text that parses as a field number in range is taken as that number before any name is
    // tried, so a field named "2" is chosen by name only when 2 is not a valid number. Names also
    // match without regard to case.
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
    // The checks run in this order: the exchange failed, the first header was refused, no second
    // header came, the second header was refused (with the administrator and read-only explanation
    // for permission denied), and finally the result value.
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
    // For example, a result of 0 prints "result 0 (done)" and exits Ok, and a result of -1 prints
    // the caller's refused text and exits Failed.
    std::printf("%s: result %d (%s)\n", what, reply.Value(), reply.Value() >= 0 ? "done" : refused);
    return reply.Value() >= 0 ? ClientExitOk : ClientExitFailed;
}

// "DOC.FIELD (n)" when the document is readable and has field n, else "DOC field n".
std::string FieldLabel(const std::vector<ClientDocument>& documents, const std::string& document, int32_t field)
{
    // For example, a readable document "Invoices" whose field 2 is named "Total" gives
    // "Invoices.Total (2)". An unreadable document or an out-of-range field gives "Invoices field
    // 2". The link's own spelling of the document name is kept.
    for (const ClientDocument& candidate : documents) {
        const std::vector<FieldDefinition>& fields = candidate.definition.fields;
        if (candidate.listed && strcasecmp(candidate.definition.name, document.c_str()) == 0 && field >= 0 &&
            static_cast<size_t>(field) < fields.size())
            return document + "." + fields[static_cast<size_t>(field)].name + " (" + std::to_string(field) + ")";
    }
    return document + " field " + std::to_string(field);
}

// Message ids of the link requests the annotation list sends.
enum : uint32_t { kLinkCount = 3034, kDeleteLink = 3033 };

// Result rows fetched per request.
constexpr int32_t kAnnotationPage = 500;

// number is the annotation's position in the search, not its row identifier.
void PrintAnnotation(int32_t number, const ClientAnnotation& a)
{
    std::printf("%d: page %d, by %s on %s, at (%d,%d) %dx%d, type %d: %s\n", number, a.page, a.user.c_str(),
                DateText(a.date, true).c_str(), a.x, a.y, a.width, a.height, a.type, a.value.c_str());
}

}  // namespace

int RunLinks(ZorbConnection& server, const std::vector<std::string>&)
{
    ArchiveReply counted;
    // The count comes first because it bounds the loop below. A negative count is printed as a
    // refusal.
    if (ClientLinkRequest(server, kLinkCount, 0, counted) != 0) return ReportFailure("links");
    if (!counted.Succeeded() || counted.Value() < 0) return PrintDone("links", 0, counted, "the links cannot be counted");
    std::vector<ClientDocument> documents;
    ArchiveReply listed;
    // Only a failed exchange stops here. With no listed documents, the labels fall back to "DOC
    // field n".
    if (ClientGetDocumentList(server, documents, listed) != 0) return ReportFailure("links");
    std::printf("%d links\n", counted.Value());
    for (int32_t n = 0; n < counted.Value(); ++n) {
        ArchiveReply reply;
        ClientLink link;
        if (ClientGetLink(server, n, reply, link) != 0) return ReportFailure("link " + std::to_string(n));
        // Links deleted meanwhile leave fewer than were counted.
        if (reply.first.MessageID == ZorbReplySuccess && reply.second.MessageID == 0) break;
        // 0 is passed as sent because this exchange went; only the reply is at fault.
        if (!reply.Succeeded()) return PrintDone(("link " + std::to_string(n)).c_str(), 0, reply, "");
        std::printf("%d: %s -> %s: %s\n", n, FieldLabel(documents, link.sourceDocument, link.sourceField).c_str(),
                    FieldLabel(documents, link.destinationDocument, link.destinationField).c_str(),
                    link.description.c_str());
    }
    return ClientExitOk;
}

int RunLinkDelete(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int64_t n = 0;
    if (!ParseWholeNumber(arguments[0], 0, INT32_MAX, n))
        return ReportUsageError("the link number must be a number from 0, not '" + arguments[0] + "'");
    ArchiveReply reply;
    const int sent = ClientLinkRequest(server, kDeleteLink, static_cast<int32_t>(n), reply);
    // Only a negative result leads to a second request for the count. For example, with 3 links,
    // deleting link 5 prints "numbered 0 to 2". If the count request fails or n is in range, the
    // generic refusal is printed.
    if (sent == 0 && reply.Succeeded() && reply.Value() < 0) {
        // The count tells a number past the links from a delete the row store refused.
        ArchiveReply counted;
        if (ClientLinkRequest(server, kLinkCount, 0, counted) == 0 && counted.Succeeded() && n >= counted.Value()) {
            std::printf("link-delete: no link %lld: the links are numbered 0 to %d (see links)\n",
                        static_cast<long long>(n), counted.Value() - 1);
            return ClientExitFailed;
        }
    }
    return PrintDone("link-delete", sent, reply, "the link could not be deleted (the server's log says why)");
}

int RunAnnotations(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    int64_t blob = 0;
    if (!ParseWholeNumber(arguments[0], 0, UINT32_MAX, blob))
        return ReportUsageError("the BLOB handle must be a number (0x for hexadecimal), not '" + arguments[0] + "'");
    const bool keep = arguments.size() > 1;
    // The only accepted second argument is --keep. It leaves the search open and prints its handle
    // so later commands can use it.
    if (keep && arguments[1] != "--keep") return ReportUsageError("the one option of annotations is --keep");
    ArchiveReply made;
    if (ClientCreateAnnotationSearch(server, static_cast<uint32_t>(blob), made) != 0)
        return ReportFailure("annotations");
    // A successful reply with a value of 0 or less means the server made no search, as opposed to
    // refusing the request.
    if (!made.Succeeded() || made.Value() <= 0) {
        // The second header is shown when one came, otherwise the first, so the printed refusal is
        // the one that actually failed.
        if (!made.Succeeded()) return PrintRefusal("annotations", made.second.MessageID ? made.second : made.first);
        std::printf("annotations: no search made: this session keeps as many searches as it may (50), or their "
                    "rows fill the memory searches may take (endsearch or logoff frees them), or the row store failed "
                    "(the server's log says why)\n");
        return ClientExitFailed;
    }
    const int32_t handle = made.Value();
    SearchReply counted;
    if (ClientSearchRequest(server, kSearchRowCount, handle, counted) != 0) return ReportFailure("annotations");
    // If the count reply failed, the count is 0, so no rows are fetched, but the search is still
    // deleted below unless kept.
    const int32_t count = counted.Succeeded() ? counted.Value() : 0;
    if (keep)
        std::printf("search handle %d, %d annotations\n", handle, count);
    else
        std::printf("%d annotations\n", count);
    int result = ClientExitOk;
    // Rows are fetched 500 at a time, with last clipped to count - 1. For example, a count of 1200
    // fetches 0-499, 500-999 and 1000-1199.
    for (int32_t first = 0; first < count && result == ClientExitOk; first += kAnnotationPage) {
        SearchReply page;
        const int32_t last = std::min(count - 1, first + kAnnotationPage - 1);
        if (ClientGetSearchRows(server, handle, first, last, page) != 0 || !page.Succeeded()) {
            result = ReportFailure("annotations " + std::to_string(first) + " to " + std::to_string(last));
            break;
        }
        // Each 648-byte record is decoded in turn, and a trailing part shorter than a record is
        // ignored. The number shown is first plus the record's index within the page.
        for (size_t at = 0; at + kClientAnnotationBytes <= page.rows.size(); at += kClientAnnotationBytes)
            PrintAnnotation(first + static_cast<int32_t>(at / kClientAnnotationBytes),
                            DecodeClientAnnotation(page.rows.data() + at));
    }
    // The search is freed unless it was kept. The reply is ignored, so a failure here does not
    // change the result.
    if (!keep) {
        SearchReply ended;
        ClientSearchRequest(server, kDeleteSearch, handle, ended);
    }
    return result;
}

int RunLinkAdd(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    // The document list is fetched so that names and fields can be resolved against readable
    // definitions; the listed reply itself is not checked.
    std::vector<ClientDocument> documents;
    ArchiveReply listed;
    if (ClientGetDocumentList(server, documents, listed) != 0) return ReportFailure("link-add");
    // Both documents are looked up before either is checked, so every unknown name is printed.
    const ClientDocument* source = FindDocument(documents, arguments[0]);
    const ClientDocument* destination = FindDocument(documents, arguments[2]);
    if (source == nullptr || destination == nullptr) return ClientExitUsage;
    ClientLink link;
    // The definition's stored name is sent, not the argument's spelling.
    link.sourceDocument = source->definition.name;
    link.sourceField = FindField(*source, arguments[1]);
    link.destinationDocument = destination->definition.name;
    link.destinationField = FindField(*destination, arguments[3]);
    // Both fields are resolved before the check, so each bad field is printed.
    if (link.sourceField < 0 || link.destinationField < 0) return ClientExitUsage;
    link.description = arguments.size() > 4 ? arguments[4] : "";
    // The link record holds the description in 128 bytes including its terminating NUL.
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
    // The limit matches the annotation value's 512-character bound; the user and date are left
    // empty for the server to fill.
    if (arguments[2].size() > 512) return ReportUsageError("an annotation's text has at most 512 characters");
    annotation.blob = static_cast<uint32_t>(blob);
    annotation.page = static_cast<int32_t>(page);
    annotation.value = arguments[2];
    // arguments[3] onward fill x, y, width and height in that order; any that are omitted stay 0.
    int32_t* box[] = {&annotation.x, &annotation.y, &annotation.width, &annotation.height};
    for (size_t i = 3; i < arguments.size(); ++i) {
        int64_t value = 0;
        if (!ParseWholeNumber(arguments[i], INT32_MIN, INT32_MAX, value))
            return ReportUsageError("X, Y, WIDTH and HEIGHT are numbers, not '" + arguments[i] + "'");
        *box[i - 3] = static_cast<int32_t>(value);
    }
    ArchiveReply reply;
    // A key of 0 sends the annotation record without scrambling.
    return PrintDone("annotate", ClientAddAnnotation(server, annotation, 0, reply), reply,
                     "refused: the annotation could not be stored (see the server's log)");
}

// Commands for the BLOB requests: put a file as a BLOB, get a BLOB to a file, show a
// BLOB's type and size, list and add mime types, list and extract a container's entries,
// show which BLOBs the rows of a document name, fetch a BLOB as pages, and fax and
// e-mail BLOBs.
#include "commands.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>

#include "blobs/blobclient.h"
#include "blobs/blobtypes.h"
#include "foundation/byteorder.h"
#include "foundation/replacefile.h"
#include "pages/pagenames.h"
#include "reports.h"

namespace {

// Which BLOBs give pages, as the help and the README say it.
constexpr const char* kWhatGivesPages =
    "pages come from BLOBs of type 2 (TIFF), 3 (text), 4 (fax), 5 (PCX) and 11 (JPEG; JPEG pages only from JPEG "
    "BLOBs and containers), and from containers of types 255 (DL: any of these), 256 (FL: faxes), 257 (JL: JPEGs), "
    "fax and JPEG containers, whose first entry describes the container and gives no page";

// Accepts decimal, or hex after "0x"/"0X". The whole text must be consumed, so "12a" fails, and
// "0x" alone fails because it parses only "0". A sign or a value above 32 bits also fails. For
// example, "0x1F" gives 31.
bool ParseWord(const std::string& text, uint32_t& value)
{
    int base = 10;
    const char* begin = text.data();
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        begin += 2;
    }
    auto [end, error] = std::from_chars(begin, text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// The answer of a request that did not succeed; the exit code. Every failure is said.
int PrintFailure(const char* what, int sent, const BLOBClientReply& reply)
{
    // Checked in order: transport failure, the server's refusal, no answer at all, the server's
    // failure text, and finally the raw reply id and value. Every path ends in ClientExitFailed
    // except the first, whose code comes from ReportFailure.
    if (sent != 0) return ReportFailure(what);
    if (reply.first.MessageID != ZorbReplySuccess) {
        return PrintRefusal(what, reply.first,
                            reply.first.MessageID == ZorbReplyPermissionDenied ? "no session: log on first" : nullptr);
    } else if (!reply.answered) {
        std::printf("%s: the server closed the connection without an answer\n", what);
    } else if (!reply.text.empty()) {
        std::printf("%s failed: %s\n", what, reply.text.c_str());
    } else {
        std::printf("%s failed: reply %u, value %d\n", what, reply.second.MessageID, reply.Value());
    }
    return ClientExitFailed;
}

// After a request on a BLOB failed: says so when the archive has no such BLOB (the
// server's refusal does not tell).
void PrintWhenNoSuchBLOB(ZorbConnection& server, const BLOBClientReply& failed, uint32_t handle)
{
    // Runs only when the server accepted the request. It then asks for the BLOB's type, and the
    // unknown-type result means no such BLOB exists.
    if (failed.first.MessageID != ZorbReplySuccess) return;
    BLOBClientReply typeReply;
    if (ClientGetBLOBType(server, handle, typeReply) == 0 && typeReply.Succeeded() &&
        static_cast<uint32_t>(typeReply.Value()) == kBLOBTypeUnknownResult)
        std::printf("BLOB %u: no such BLOB in the archive\n", handle);
}

// PrintFailure, and whether the BLOB is there; the exit code.
int PrintBLOBFailure(ZorbConnection& server, const char* what, int sent, const BLOBClientReply& reply, uint32_t handle)
{
    const int code = PrintFailure(what, sent, reply);
    PrintWhenNoSuchBLOB(server, reply, handle);
    return code;
}

// The name of a BLOB type; the server tells the names of mime ids.
std::string TypeName(ZorbConnection& server, uint32_t type, std::string* extension = nullptr)
{
    // The local name is used for built-in types. For mime ids (container bit removed), the
    // server's mime list is fetched and its name replaces the local one, with the container prefix
    // added back. `extension`, when given, follows the same rule.
    std::string name = GetBLOBTypeName(type);
    const uint32_t contents = type & ~kBLOBContainerBit;
    if (contents >= kFirstMimeId) {
        std::vector<BLOBMimeRecord> records;
        BLOBClientReply mimeReply;
        if (ClientGetMimeArray(server, 2, records, mimeReply) == 0) {
            for (const BLOBMimeRecord& record : records) {
                if (record.id != contents) continue;
                name = (IsContainerType(type) ? "Container - " : "") + record.mimeType;
                if (extension != nullptr) *extension = record.extension;
            }
        }
    } else if (extension != nullptr) {
        static constexpr struct {
            uint32_t type;
            const char* extension;
        } kExtensions[] = {{BLOBTypePCL, "pcl"},  {BLOBTypeTIF, "tif"},  {BLOBTypeText, "txt"},
                           {BLOBTypeFax, "fax"},  {BLOBTypePDF, "pdf"},  {BLOBTypeHTML, "html"},
                           {BLOBTypeXML, "xml"},  {BLOBTypeJPG, "jpg"},  {BLOBTypeColourPCL, "pcl"},
                           {BLOBTypeAuditInformation, "xml"}};
        *extension = "bin";
        for (const auto& known : kExtensions)
            if (known.type == contents) *extension = known.extension;
    }
    return name;
}

// The entries of a container, in order; false (printed) when it is none or they could
// not be read.
bool ContainerEntries(ZorbConnection& server, uint32_t container, std::vector<uint32_t>& entries)
{
    BLOBClientReply counted;
    const int sent = ClientGetContainerEntryCount(server, container, counted);
    // When the count request succeeded as an exchange but the answer was not a success, the handle
    // is taken as not being a container.
    if (sent != 0 || !counted.Succeeded()) {
        if (sent == 0 && counted.first.MessageID == ZorbReplySuccess && counted.answered)
            std::printf("BLOB %u: not a container\n", container);
        else
            PrintFailure("entries", sent, counted);
        return false;
    }
    // A zero count is ambiguous: an empty container or a missing handle. The type request tells
    // the two apart.
    if (counted.Value() == 0) {
        // The server counts no entries for a handle it does not have.
        BLOBClientReply typeReply;
        if (ClientGetBLOBType(server, container, typeReply) == 0 && typeReply.Succeeded() &&
            static_cast<uint32_t>(typeReply.Value()) == kBLOBTypeUnknownResult) {
            std::printf("BLOB %u: no such BLOB in the archive\n", container);
            return false;
        }
    }
    entries.clear();
    // The server numbers a container's entries from 1.
    for (int32_t number = 1; number <= counted.Value(); ++number) {
        // One request per entry. The first failure prints and discards everything collected so
        // far.
        BLOBClientReply entry;
        const int got = ClientGetContainerEntryHandle(server, container, number, entry);
        if (got != 0 || !entry.Succeeded()) {
            PrintFailure("entry", got, entry);
            return false;
        }
        entries.push_back(static_cast<uint32_t>(entry.Value()));
    }
    return true;
}

// "type T (NAME)" of a BLOB, and its entries when it is a container.
std::string DescribeBLOB(ZorbConnection& server, uint32_t handle)
{
    // Returns text for the caller to print. Only ContainerEntries may print, when a container's
    // entries cannot be read, and the text then names just the type.
    BLOBClientReply typeReply;
    if (ClientGetBLOBType(server, handle, typeReply) != 0 || !typeReply.Succeeded()) return "its type could not be read";
    const uint32_t type = static_cast<uint32_t>(typeReply.Value());
    if (type == kBLOBTypeUnknownResult) return "no such BLOB";
    std::string text = "type " + std::to_string(type) + " (" + TypeName(server, type) + ")";
    std::vector<uint32_t> entries;
    if (IsContainerType(type) && ContainerEntries(server, handle, entries)) {
        text += ", entries";
        for (uint32_t entry : entries) text += " " + std::to_string(entry);
    }
    return text;
}

}  // namespace

// TYPE is optional. An empty string means the arguments are acceptable.
std::string CheckPutArguments(const std::vector<std::string>& arguments)
{
    uint32_t type = 0;
    if (arguments.size() > 1 && !ParseWord(arguments[1], type))
        return "TYPE must be a number, such as 2 or a mime id of 1000 and above";
    return "";
}

std::string CheckHandleArgument(const std::vector<std::string>& arguments)
{
    uint32_t handle = 0;
    // Handle 0 is refused here, so the Run functions can parse the handle again without checking
    // it.
    if (!ParseWord(arguments[0], handle) || handle == 0) return "HANDLE must be a BLOB handle, a number above 0";
    return "";
}

int RunPut(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    // Relies on CheckPutArguments: an absent TYPE leaves BLOBTypeUnknown.
    uint32_t type = BLOBTypeUnknown;
    if (arguments.size() > 1) ParseWord(arguments[1], type);
    BLOBClientReply reply;
    const int sent = ClientPutBLOB(server, arguments[0], type, 0, reply);
    // A successful reply carrying handle 0 is still treated as a failure.
    if (sent != 0 || !reply.Succeeded() || reply.Value() == 0) return PrintFailure("put", sent, reply);
    std::printf("handle %u (0x%08x)\n", static_cast<uint32_t>(reply.Value()), static_cast<uint32_t>(reply.Value()));
    return ClientExitOk;
}

int RunGet(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t handle = 0;
    ParseWord(arguments[0], handle);
    BLOBClientReply reply;
    const int sent = ClientGetBLOB(server, handle, arguments[1], reply);
    if (sent != 0 || !reply.Succeeded()) return PrintBLOBFailure(server, "get", sent, reply, handle);
    // The byte count is the length announced in the reply's second header.
    std::printf("BLOB %u: %u bytes written to %s\n", handle, reply.second.length, arguments[1].c_str());
    return ClientExitOk;
}

int RunBLOBInfo(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t handle = 0;
    ParseWord(arguments[0], handle);
    BLOBClientReply typeReply;
    // Two requests: the type first, then a fetch with an empty path whose header gives the size.
    int sent = ClientGetBLOBType(server, handle, typeReply);
    if (sent != 0 || !typeReply.Succeeded()) return PrintFailure("type", sent, typeReply);
    const uint32_t type = static_cast<uint32_t>(typeReply.Value());
    if (type == kBLOBTypeUnknownResult) {
        std::printf("BLOB %u: no such BLOB, or it cannot be read\n", handle);
        return ClientExitFailed;
    }
    // The size is the one the BLOB's own reply announces; its bytes are not kept.
    BLOBClientReply sizeReply;
    sent = ClientGetBLOB(server, handle, "", sizeReply);
    if (sent != 0 || !sizeReply.Succeeded()) return PrintFailure("size", sent, sizeReply);
    const std::string name = TypeName(server, type);
    std::printf("BLOB %u: type %u (%s), %u bytes\n", handle, type, name.c_str(), sizeReply.second.length);
    return ClientExitOk;
}

int RunMimeList(ZorbConnection& server, const std::vector<std::string>&)
{
    std::vector<BLOBMimeRecord> records;
    BLOBClientReply reply;
    // The count printed is the number of records received.
    const int sent = ClientGetMimeArray(server, 2, records, reply);
    if (sent != 0 || !reply.Succeeded()) return PrintFailure("mimelist", sent, reply);
    std::printf("%zu mime types\n", records.size());
    for (const BLOBMimeRecord& record : records)
        std::printf("%u\t%s\t%s%s\n", record.id, record.mimeType.c_str(), record.extension.c_str(),
                    record.hidden ? "\thidden" : "");
    return ClientExitOk;
}

int RunMimeAdd(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    BLOBClientReply reply;
    const int sent = ClientAddMimeType(server, 2, arguments[0], arguments[1], reply);
    if (sent != 0 || !reply.Succeeded()) return PrintFailure("mimeadd", sent, reply);
    // The reply value is printed as the new type's mime id.
    std::printf("mime id %d\n", reply.Value());
    return ClientExitOk;
}

int RunEntries(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t container = 0;
    ParseWord(arguments[0], container);
    std::vector<uint32_t> entries;
    if (!ContainerEntries(server, container, entries)) return ClientExitFailed;
    std::printf("container %u: %zu entries\n", container, entries.size());
    for (size_t number = 1; number <= entries.size(); ++number) {
        const uint32_t entry = entries[number - 1];
        BLOBClientReply typeReply;
        // When the type cannot be read, the line says "type unknown". The c_str() of the temporary
        // string lives until the printf call ends.
        const bool typed = ClientGetBLOBType(server, entry, typeReply) == 0 && typeReply.Succeeded();
        const uint32_t type = static_cast<uint32_t>(typeReply.Value());
        std::printf("%zu\thandle %u (0x%08x)\t%s\n", number, entry, entry,
                    typed ? ("type " + std::to_string(type) + " (" + TypeName(server, type) + ")").c_str()
                          : "type unknown");
    }
    return ClientExitOk;
}

namespace {

// Makes the directory files are written into (with its parents) when it is missing;
// false, with the reason printed, when it cannot be made.
bool MakeOutputDirectory(const std::string& directory)
{
    std::error_code error;
    // Existing directories are not an error, so rerunning into the same directory works.
    std::filesystem::create_directories(directory, error);
    if (!error) return true;
    std::fprintf(stderr, "corvane-client: cannot make the directory %s: %s\n", directory.c_str(),
                 error.message().c_str());
    return false;
}

}  // namespace

// The directory is made before any request. Files are named NUMBER-HANDLE.EXTENSION, so entry 2
// with handle 77 of text type becomes "2-77.txt". The first failure stops the loop and keeps the
// files already written.
int RunExtract(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t container = 0;
    ParseWord(arguments[0], container);
    const std::filesystem::path directory = arguments[1];
    if (!MakeOutputDirectory(arguments[1])) return ClientExitUsage;
    std::vector<uint32_t> entries;
    if (!ContainerEntries(server, container, entries)) return ClientExitFailed;
    for (size_t number = 1; number <= entries.size(); ++number) {
        const uint32_t entry = entries[number - 1];
        BLOBClientReply typeReply;
        std::string extension = "bin";
        if (ClientGetBLOBType(server, entry, typeReply) == 0 && typeReply.Succeeded())
            TypeName(server, static_cast<uint32_t>(typeReply.Value()), &extension);
        const std::string file =
            (directory / (std::to_string(number) + "-" + std::to_string(entry) + "." + extension)).string();
        BLOBClientReply reply;
        // The entry is fetched by container and position, not by its own handle. The handle only
        // names the file.
        const int sent = ClientGetContainerEntryBLOB(server, container, static_cast<int32_t>(number), file, reply);
        if (sent != 0 || !reply.Succeeded()) return PrintFailure("extract", sent, reply);
        std::printf("entry %zu: BLOB %u, %u bytes written to %s\n", number, entry, reply.second.length, file.c_str());
    }
    return ClientExitOk;
}

// FindRows takes the document from the first argument and conditions from the rest. Rows lie back
// to back, rowSize bytes each. The last 4 bytes hold the row number and each BLOB field holds a
// little-endian handle at its offset.
int RunRowBLOBs(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    FoundRows found;
    const std::vector<std::string> conditions(arguments.begin() + 1, arguments.end());
    if (const int code = FindRows(server, arguments[0], conditions, nullptr, found); code != ClientExitOk) return code;
    const DocumentDefinition& document = found.document.definition;
    const size_t rowSize = static_cast<size_t>(document.rowSize);
    std::printf("%d rows\n", found.count);
    // The rowSize check stops an endless loop on a zero size. A trailing partial row is ignored.
    // For example, rowSize 64 reads rows at offsets 0, 64, 128 and so on.
    for (size_t at = 0; rowSize > 0 && at + rowSize <= found.rows.size(); at += rowSize) {
        const uint8_t* row = found.rows.data() + at;
        std::printf("row %u:", GetU32LE(row + rowSize - 4));
        bool any = false;
        for (const FieldDefinition& field : document.fields) {
            const uint32_t handle = field.type == FieldTypeBLOB ? GetU32LE(row + field.offset) : 0;
            // Zero handles mean no BLOB, so only set fields are listed.
            if (handle == 0) continue;
            std::printf("\n  %s: BLOB %u (0x%08x), %s", field.name, handle, handle, DescribeBLOB(server, handle).c_str());
            any = true;
        }
        std::printf("%s\n", any ? "" : " no BLOB");
    }
    return ClientExitOk;
}

std::string CheckPagesArguments(const std::vector<std::string>& arguments)
{
  std::string handle = CheckHandleArgument(arguments);
  if (!handle.empty()) return handle;
  uint32_t type = 0;
  // The type must be one the page server serves. The handle was already checked by
  // CheckHandleArgument.
  if (!ParseWord(arguments[1], type) || !IsServedPageType(static_cast<int>(type)))
    return "TYPE must be 2 (Group 4 TIFF), 5 (PCX), 6 (fax TIFF), 7 (TIFF), 8 (PDF) or 11 (JPEG)";
  return "";
}

int RunPages(ZorbConnection& server, const std::vector<std::string>& arguments)
{
  uint32_t handle = 0, type = 0;
  ParseWord(arguments[0], handle);
  ParseWord(arguments[1], type);
  const std::string directory = arguments.size() > 2 ? arguments[2] : ".";
  if (!MakeOutputDirectory(directory)) return ClientExitUsage;
  BLOBClientReply reply;
  // Page 0 asks for the page count. A negative value is an error code explained by
  // PageResultMeaning.
  int sent = ClientGetBLOBPage(server, handle, static_cast<int32_t>(type), 0, reply);
  if (sent != 0 || !reply.Succeeded()) return PrintBLOBFailure(server, "pages", sent, reply, handle);
  const int pages = reply.Value();
  if (pages < 0) {
    std::printf("pages: BLOB %u cannot be converted to type %u: %s (result %d)\n", handle, type,
                PageResultMeaning(pages), pages);
    // For a wrong-type answer, the BLOB's actual type is shown next to the list of types that give
    // pages.
    if (pages == PagesWrongType)
      std::printf("pages: BLOB %u is of %s; %s\n", handle, DescribeBLOB(server, handle).c_str(), kWhatGivesPages);
    return ClientExitFailed;
  }
  // The one file of a PDF is fetched under any page number.
  for (int page = 1; page <= pages; ++page) {
    const std::string name = PageFileName("", handle, static_cast<int>(type), page);
    const std::string path = JoinPath(directory, name);
    BLOBClientReply fetched;
    sent = ClientGetConvertedBLOBPage(server, handle, page, static_cast<int32_t>(type), path, fetched);
    if (sent != 0 || !fetched.Succeeded()) return PrintFailure("page", sent, fetched);
    // A zero-length reply means the converted page is no longer on the server. The run stops
    // there.
    if (fetched.second.length == 0) {
      std::printf("pages: page %d of BLOB %u is gone from the server\n", page, handle);
      return ClientExitFailed;
    }
    std::printf("%s\t%u bytes\n", path.c_str(), fetched.second.length);
  }
  if (pages == 0) {
    // Nothing failed, yet nothing came: say what the BLOB holds that gives no page.
    std::vector<uint32_t> entries;
    BLOBClientReply typeReply;
    const bool container = ClientGetBLOBType(server, handle, typeReply) == 0 && typeReply.Succeeded() &&
                           IsContainerType(static_cast<uint32_t>(typeReply.Value())) &&
                           ContainerEntries(server, handle, entries);
    // A container with at most its descriptor entry gets a specific explanation. Anything else is
    // described by its type.
    std::printf("BLOB %u: 0 pages of type %u: %s\n", handle, type,
                container && entries.size() <= 1
                    ? "the container holds only its descriptor entry, which describes the container and gives no "
                      "page (see entries)"
                    : ("nothing in it gives a page; it is of " + DescribeBLOB(server, handle)).c_str());
    return ClientExitFailed;
  }
  std::printf("BLOB %u: %d page%s of type %u\n", handle, pages, pages == 1 ? "" : "s", type);
  return ClientExitOk;
}

namespace {

// The handles from the arguments (each checked by CheckHandleList).
std::vector<uint32_t> Handles(const std::vector<std::string>& arguments, size_t first) {
  // Relies on CheckHandleList having checked each argument from `first` on.
  std::vector<uint32_t> handles;
  for (size_t i = first; i < arguments.size(); ++i) {
    uint32_t handle = 0;
    ParseWord(arguments[i], handle);
    handles.push_back(handle);
  }
  return handles;
}

// What the server said about a fax or e-mail; the exit code.
int PrintSent(const char* what, int sent, const BLOBClientReply& reply, const char* done) {
  // A success prints only the fixed `done` text. The reply value is not shown.
  if (sent != 0 || !reply.Succeeded()) return PrintFailure(what, sent, reply);
  std::printf("%s\n", done);
  return ClientExitOk;
}

}  // namespace

// Every argument from `first` on must be a nonzero handle. With no arguments at that position the
// list passes empty.
std::string CheckHandleList(const std::vector<std::string>& arguments, size_t first) {
  for (size_t i = first; i < arguments.size(); ++i) {
    uint32_t handle = 0;
    if (!ParseWord(arguments[i], handle) || handle == 0) return "each HANDLE must be a BLOB handle, a number above 0";
  }
  return "";
}

std::string CheckFaxArguments(const std::vector<std::string>& arguments) {
  // The orientation is checked as exact lowercase text before the handle.
  if (arguments[1] != "portrait" && arguments[1] != "landscape") return "ORIENTATION must be portrait or landscape";
  return CheckHandleArgument(arguments);
}

std::string CheckEmailManyArguments(const std::vector<std::string>& arguments) {
  // The addresses come first for emailmany, and the handles start at the fourth argument.
  if (arguments[0].empty()) return "ADDRESSES is empty: give at least one e-mail address";
  return CheckHandleList(arguments, 3);
}

// The handles start at the sixth argument, after the address, name, company, subject and one
// argument passed on as is.
std::string CheckFaxManyArguments(const std::vector<std::string>& arguments) { return CheckHandleList(arguments, 5); }

int RunFaxCommand(ZorbConnection& server, const std::vector<std::string>& arguments) {
  uint32_t handle = 0;
  ParseWord(arguments[0], handle);
  BLOBClientReply reply;
  const int sent = ClientFaxBLOBByCommand(server, handle, arguments[2], arguments[1], arguments[3], reply);
  // The server sends no answer to this request, so success means the request was accepted and no
  // answer followed. An answer is treated as a failure.
  if (sent != 0 || reply.first.MessageID != ZorbReplySuccess || reply.answered) return PrintFailure("faxcmd", sent, reply);
  std::printf("handed to the server's fax command (the server reports nothing further)\n");
  return ClientExitOk;
}

int RunFax(ZorbConnection& server, const std::vector<std::string>& arguments) {
  uint32_t handle = 0;
  ParseWord(arguments[0], handle);
  BLOBClientReply reply;
  // Orientation becomes a flag, and the eighth argument is optional. The other arguments are
  // reordered to the positions ClientFaxBLOB takes.
  const int sent = ClientFaxBLOB(server, handle, arguments[3], arguments[2], arguments[4], arguments[5], arguments[6],
                                 arguments[1] == "landscape", arguments.size() > 7 ? arguments[7] : "", reply);
  const int code = PrintSent("fax", sent, reply, "the fax tool took the fax");
  // The existence check runs only when the exchange itself went through.
  if (code != ClientExitOk && sent == 0) PrintWhenNoSuchBLOB(server, reply, handle);
  return code;
}

std::string CheckEmailArguments(const std::vector<std::string>& arguments) {
  if (arguments[1].empty()) return "ADDRESSES is empty: give at least one e-mail address";
  return CheckHandleArgument(arguments);
}

int RunEmail(ZorbConnection& server, const std::vector<std::string>& arguments) {
  uint32_t handle = 0;
  ParseWord(arguments[0], handle);
  // The message text is optional and empty when not given.
  const std::string message = arguments.size() > 3 ? arguments[3] : "";
  BLOBClientReply reply;
  const int sent = ClientEmailBLOB(server, handle, arguments[1], arguments[2], message, reply);
  // The server says why a message cannot go (a missing text, the relay's refusal).
  const int code = PrintSent("email", sent, reply, "the mail tool sent the message");
  if (code != ClientExitOk && sent == 0) PrintWhenNoSuchBLOB(server, reply, handle);
  return code;
}

int RunEmailMany(ZorbConnection& server, const std::vector<std::string>& arguments) {
  BLOBClientReply reply;
  // Several handles at once, with no check for missing BLOBs after a failure.
  const int sent = ClientEmailMultipleBLOB(server, Handles(arguments, 3), arguments[0], arguments[1], arguments[2], reply);
  return PrintSent("emailmany", sent, reply, "the mail tool sent the message");
}

int RunFaxMany(ZorbConnection& server, const std::vector<std::string>& arguments) {
  // The cover details go as "KEY:value" lines, each ended by a newline. arguments[4] goes as its
  // own parameter.
  const std::string parameters = "NAME:" + arguments[1] + "\nADDRESS:" + arguments[0] + "\nCOMPANY:" + arguments[2] +
                                 "\nSUBJECT:" + arguments[3] + "\n";
  BLOBClientReply reply;
  const int sent = ClientFaxMultipleBLOB(server, Handles(arguments, 5), parameters, arguments[4], reply);
  return PrintSent("faxmany", sent, reply, "the fax tool took the fax");
}


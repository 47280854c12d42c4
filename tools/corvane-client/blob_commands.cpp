// Commands for the BLOB requests: put a file as a BLOB, get a BLOB to a file, show a
// BLOB's type and size, list and add mime types, fetch a BLOB as pages, and fax and
// e-mail BLOBs.
#include "commands.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>

#include "blobs/blobclient.h"
#include "blobs/blobtypes.h"
#include "blobs/pagecache.h"
#include "foundation/replacefile.h"

namespace {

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

// The answer of a request that did not succeed; the exit code.
int PrintFailure(const char* what, int sent, const BLOBClientReply& reply)
{
    if (sent != 0) return ClientExitFailed;
    if (reply.first.MessageID != ZorbReplySuccess) {
        return PrintRefusal(what, reply.first,
                            reply.first.MessageID == ZorbReplyPermissionDenied ? "no session: log on first" : nullptr);
    } else if (!reply.answered) {
        std::printf("%s: the server closed the connection without an answer\n", what);
    } else {
        std::printf("%s failed: reply %u, value %d%s%s\n", what, reply.second.MessageID, reply.Value(),
                    reply.text.empty() ? "" : ": ", reply.text.c_str());
    }
    return ClientExitFailed;
}

}  // namespace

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
    if (!ParseWord(arguments[0], handle) || handle == 0) return "HANDLE must be a BLOB handle, a number above 0";
    return "";
}

int RunPut(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t type = BLOBTypeUnknown;
    if (arguments.size() > 1) ParseWord(arguments[1], type);
    BLOBClientReply reply;
    const int sent = ClientPutBLOB(server, arguments[0], type, 0, reply);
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
    if (sent != 0 || !reply.Succeeded()) return PrintFailure("get", sent, reply);
    std::printf("BLOB %u: %u bytes written to %s\n", handle, reply.second.length, arguments[1].c_str());
    return ClientExitOk;
}

int RunBLOBInfo(ZorbConnection& server, const std::vector<std::string>& arguments)
{
    uint32_t handle = 0;
    ParseWord(arguments[0], handle);
    BLOBClientReply typeReply;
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
    // The name of a mime id is the server's to tell.
    std::string name = GetBLOBTypeName(type);
    if ((type & ~kBLOBContainerBit) >= kFirstMimeId) {
        std::vector<BLOBMimeRecord> records;
        BLOBClientReply mimeReply;
        if (ClientGetMimeArray(server, 2, records, mimeReply) == 0) {
            for (const BLOBMimeRecord& record : records)
                if (record.id == (type & ~kBLOBContainerBit))
                    name = (IsContainerType(type) ? "Container - " : "") + record.mimeType;
        }
    }
    std::printf("BLOB %u: type %u (%s), %u bytes\n", handle, type, name.c_str(), sizeReply.second.length);
    return ClientExitOk;
}

int RunMimeList(ZorbConnection& server, const std::vector<std::string>&)
{
    std::vector<BLOBMimeRecord> records;
    BLOBClientReply reply;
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
    std::printf("mime id %d\n", reply.Value());
    return ClientExitOk;
}

std::string CheckPagesArguments(const std::vector<std::string>& arguments)
{
  std::string handle = CheckHandleArgument(arguments);
  if (!handle.empty()) return handle;
  uint32_t type = 0;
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
  BLOBClientReply reply;
  int sent = ClientGetBLOBPage(server, handle, static_cast<int32_t>(type), 0, reply);
  if (sent != 0 || !reply.Succeeded()) return PrintFailure("pages", sent, reply);
  const int pages = reply.Value();
  if (pages < 0) {
    std::printf("pages: BLOB %u cannot be converted to type %u (result %d)\n", handle, type, pages);
    return ClientExitFailed;
  }
  // The one file of a PDF is fetched under any page number.
  for (int page = 1; page <= pages; ++page) {
    const std::string name = PageFileName("", handle, static_cast<int>(type), page);
    const std::string path = JoinPath(directory, name);
    BLOBClientReply fetched;
    sent = ClientGetConvertedBLOBPage(server, handle, page, static_cast<int32_t>(type), path, fetched);
    if (sent != 0 || !fetched.Succeeded()) return PrintFailure("page", sent, fetched);
    if (fetched.second.length == 0) {
      std::printf("pages: page %d of BLOB %u is gone from the server\n", page, handle);
      return ClientExitFailed;
    }
    std::printf("%s\t%u bytes\n", path.c_str(), fetched.second.length);
  }
  std::printf("BLOB %u: %d page%s of type %u\n", handle, pages, pages == 1 ? "" : "s", type);
  return ClientExitOk;
}

namespace {

// The handles from the arguments (each checked by CheckHandleList).
std::vector<uint32_t> Handles(const std::vector<std::string>& arguments, size_t first) {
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
  if (sent != 0 || !reply.Succeeded()) return PrintFailure(what, sent, reply);
  std::printf("%s\n", done);
  return ClientExitOk;
}

}  // namespace

std::string CheckHandleList(const std::vector<std::string>& arguments, size_t first) {
  for (size_t i = first; i < arguments.size(); ++i) {
    uint32_t handle = 0;
    if (!ParseWord(arguments[i], handle) || handle == 0) return "each HANDLE must be a BLOB handle, a number above 0";
  }
  return "";
}

std::string CheckFaxArguments(const std::vector<std::string>& arguments) {
  if (arguments[1] != "portrait" && arguments[1] != "landscape") return "ORIENTATION must be portrait or landscape";
  return CheckHandleArgument(arguments);
}

std::string CheckEmailManyArguments(const std::vector<std::string>& arguments) { return CheckHandleList(arguments, 3); }

std::string CheckFaxManyArguments(const std::vector<std::string>& arguments) { return CheckHandleList(arguments, 5); }

int RunFaxCommand(ZorbConnection& server, const std::vector<std::string>& arguments) {
  uint32_t handle = 0;
  ParseWord(arguments[0], handle);
  BLOBClientReply reply;
  const int sent = ClientFaxBLOBByCommand(server, handle, arguments[2], arguments[1], arguments[3], reply);
  if (sent != 0 || reply.first.MessageID != ZorbReplySuccess || reply.answered) return PrintFailure("faxcmd", sent, reply);
  std::printf("handed to the server's fax command (the server reports nothing further)\n");
  return ClientExitOk;
}

int RunFax(ZorbConnection& server, const std::vector<std::string>& arguments) {
  uint32_t handle = 0;
  ParseWord(arguments[0], handle);
  BLOBClientReply reply;
  const int sent = ClientFaxBLOB(server, handle, arguments[3], arguments[2], arguments[4], arguments[5], arguments[6],
                                 arguments[1] == "landscape", arguments.size() > 7 ? arguments[7] : "", reply);
  return PrintSent("fax", sent, reply, "the fax tool took the fax");
}

int RunEmail(ZorbConnection& server, const std::vector<std::string>& arguments) {
  uint32_t handle = 0;
  ParseWord(arguments[0], handle);
  BLOBClientReply reply;
  const int sent =
      ClientEmailBLOB(server, handle, arguments[1], arguments[2], arguments.size() > 3 ? arguments[3] : "", reply);
  return PrintSent("email", sent, reply, "the mail tool sent the message");
}

int RunEmailMany(ZorbConnection& server, const std::vector<std::string>& arguments) {
  BLOBClientReply reply;
  const int sent = ClientEmailMultipleBLOB(server, Handles(arguments, 3), arguments[0], arguments[1], arguments[2], reply);
  return PrintSent("emailmany", sent, reply, "the mail tool sent the message");
}

int RunFaxMany(ZorbConnection& server, const std::vector<std::string>& arguments) {
  const std::string parameters = "NAME:" + arguments[1] + "\nADDRESS:" + arguments[0] + "\nCOMPANY:" + arguments[2] +
                                 "\nSUBJECT:" + arguments[3] + "\n";
  BLOBClientReply reply;
  const int sent = ClientFaxMultipleBLOB(server, Handles(arguments, 5), parameters, arguments[4], reply);
  return PrintSent("faxmany", sent, reply, "the fax tool took the fax");
}


// Client side of the BLOB requests, for the command-line client, the tests and the
// benchmark. Each call sends one request on a new connection to the server the record
// names and reads the whole answer; files go up and come down in pieces. 0 when the
// exchange went through, whatever the server answered; -1 when it broke (reported,
// closed).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blobs/mimetypes.h"
#include "msglib/connection.h"
#include "msglib/wire.h"

struct BLOBClientReply {
  ZorbMsgHeader first;    // the server main's: {2, 1}, or {6000, 1} without a session
  bool answered = false;  // the handler's answer came
  ZorbMsgHeader second;   // the handler's last header: {code, value}
  std::string text;       // the text of a text reply {4, n}

  bool Succeeded() const {
    return first.MessageID == ZorbReplySuccess && answered && second.MessageID == ZorbReplySuccess;
  }
  int32_t Value() const { return static_cast<int32_t>(second.length); }
};

// 4000: the file as a new BLOB of the type, its bytes scrambled with the key (0: plain);
// the new handle is reply.Value() (0 when the add failed).
int ClientPutBLOB(ZorbConnection& server, const std::string& path, uint32_t type, uint32_t scrambleKey,
                  BLOBClientReply& reply);
// 4001: the BLOB into the file (created, or replaced whole once every byte came); an
// empty path reads the bytes and keeps none (the size is reply.second.length).
int ClientGetBLOB(ZorbConnection& server, uint32_t handle, const std::string& path, BLOBClientReply& reply);
// 4008: the type is reply.Value().
int ClientGetBLOBType(ZorbConnection& server, uint32_t handle, BLOBClientReply& reply);
// 4011: the number of entries of a container is reply.Value() (a failure when the handle
// is no container).
int ClientGetContainerEntryCount(ZorbConnection& server, uint32_t container, BLOBClientReply& reply);
// 4009: the handle of entry `number` (from 1) of a container is reply.Value() (0 when it
// has no such entry).
int ClientGetContainerEntryHandle(ZorbConnection& server, uint32_t container, int32_t number,
                                  BLOBClientReply& reply);
// 4010: entry `number` of a container into the file, as ClientGetBLOB writes a BLOB.
int ClientGetContainerEntryBLOB(ZorbConnection& server, uint32_t container, int32_t number, const std::string& path,
                                BLOBClientReply& reply);
// 5000: the BLOB converted to pages of the requested type (2 Group 4 TIFF, 5 PCX, 6 fax
// TIFF, 7 TIFF, 8 one PDF, 11 JPEG), turned a quarter when rotation is not 0; the page
// count (1 for a PDF) or a negative result is reply.Value().
int ClientGetBLOBPage(ZorbConnection& server, uint32_t handle, int32_t requested, int32_t rotation,
                      BLOBClientReply& reply);
// 5001: page number page (from 1) of a conversion into the file (created, or replaced whole
// once every byte came, without waiting for the disk); reply.second.length is its size, 0
// when there is no such page (and then no file is written).
int ClientGetConvertedBLOBPage(ZorbConnection& server, uint32_t handle, int32_t page, int32_t requested,
                               const std::string& path, BLOBClientReply& reply);
// 4018: the new mime id is reply.Value(); a refusal's text is reply.text.
int ClientAddMimeType(ZorbConnection& server, uint32_t version, const std::string& mimeType,
                      const std::string& extension, BLOBClientReply& reply);
// 4021: the records of the given version.
int ClientGetMimeArray(ZorbConnection& server, uint32_t version, std::vector<BLOBMimeRecord>& records,
                       BLOBClientReply& reply);

// The fax and e-mail requests. Texts go as counted strings with their NUL.
// 4004: faxes the BLOB with the fax command; the server answers nothing after its
// acknowledgement, so reply.answered stays false when it went through.
int ClientFaxBLOBByCommand(ZorbConnection& server, uint32_t handle, const std::string& name, const std::string& number,
                           const std::string& subject, BLOBClientReply& reply);
// 4013: {2} when the fax tool took the fax, else {4}. A user name ("" : none) is sent with
// the flag that says so.
int ClientFaxBLOB(ZorbConnection& server, uint32_t handle, const std::string& name, const std::string& number,
                  const std::string& company, const std::string& subject, const std::string& message, bool landscape,
                  const std::string& user, BLOBClientReply& reply);
// 4005: {2} when the mail tool took the message, else {4}.
int ClientEmailBLOB(ZorbConnection& server, uint32_t handle, const std::string& addresses, const std::string& subject,
                    const std::string& message, BLOBClientReply& reply);
// 4016 and 4017: {2, 0}, or a failure whose text is reply.text.
int ClientEmailMultipleBLOB(ZorbConnection& server, const std::vector<uint32_t>& handles, const std::string& addresses,
                            const std::string& subject, const std::string& message, BLOBClientReply& reply);
int ClientFaxMultipleBLOB(ZorbConnection& server, const std::vector<uint32_t>& handles, const std::string& parameters,
                          const std::string& message, BLOBClientReply& reply);


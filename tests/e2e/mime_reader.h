// A reader of the e-mails the mail tests receive: headers (unfolded, names in lower case),
// the parts of a multipart body with their bodies decoded (base64, quoted-printable or as
// sent), and the encoded words of a header.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct MimePart {
    std::map<std::string, std::string> headers;
    std::string body;      // decoded
    std::string filename;  // from Content-Disposition, "" when none
};

struct MimeMessage {
    std::map<std::string, std::string> headers;
    std::vector<MimePart> parts;  // a body that is not multipart is the one part
};

std::optional<MimeMessage> ParseMimeMessage(const std::string& raw);
// A header value with its RFC 2047 encoded words (B and Q) decoded.
std::string DecodeHeaderWords(const std::string& value);

}  // namespace e2e

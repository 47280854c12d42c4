/*
 * Parses raw mail text for the tests. The header block before the first CRLF CRLF goes through
 * ParseHeaders, and a boundary parameter of Content-Type splits the body into parts. Each part's
 * own headers decide whether its body is base64-decoded, quoted-printable-decoded or kept as sent.
 * A message without a boundary is parsed whole as its single part, so that part's headers repeat
 * the message's. DecodeHeaderWords reuses the same two decoders for encoded words in header
 * values.
 */
#include "mime_reader.h"

#include <cctype>

namespace e2e {

namespace {

// Works byte by byte, and the cast to unsigned char keeps bytes above 0x7F from reaching tolower
// as negative values. The length never changes, which Parameter relies on to reuse offsets.
std::string Lower(std::string text)
{
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Each alphabet character adds 6 bits to group, and a byte is emitted once 8 are pending. So
// "TWE=" gives 'M' after T and W (12 bits, 4 left over) and 'a' after E. Leftover bits of a short
// last group are dropped, and the unsigned shifts let the unmasked group lose its high bits
// harmlessly.
std::string Base64(const std::string& text)
{
    static const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const size_t value = digits.find(c);
        if (value == std::string::npos) continue;  // line ends, padding
        group = group << 6 | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>(group >> bits & 0xFF);
        }
    }
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// An '=' before CRLF or LF is a soft line break and vanishes. An '=' with two hex digits becomes
// that byte, and any other '=' is kept as it stands. With underscoreIsSpace, used for Q words,
// "a_b=3F" gives "a b?".
std::string QuotedPrintable(const std::string& text, bool underscoreIsSpace)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 2 < text.size() + 0 && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 2;
        } else if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
            i += 1;
        } else if (text[i] == '=' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 && HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += underscoreIsSpace && text[i] == '_' ? ' ' : text[i];
        }
    }
    return out;
}

// Headers (unfolded) from the text before the blank line.
std::map<std::string, std::string> ParseHeaders(const std::string& text)
{
    std::map<std::string, std::string> headers;
    std::string last;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 2;
        // A folded line is appended with its leading blank kept, so "Subject: a" followed by " b"
        // unfolds to "a b". A name that comes again overwrites its earlier value.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !last.empty()) {
            headers[last] += line;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        last = Lower(line.substr(0, colon));
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        headers[last] = line.substr(value);
    }
    return headers;
}

// The value of a parameter of a header ("boundary", "filename").
std::string Parameter(const std::string& header, const std::string& name)
{
    // The name is found in a lower-cased copy but the value is cut from the original, so the match
    // ignores case while the value keeps it; name must be given in lower case. For example,
    // "multipart/mixed; Boundary=\"Ab\"" with "boundary" gives Ab.
    const std::string lower = Lower(header);
    const size_t at = lower.find(name + "=");
    if (at == std::string::npos) return "";
    size_t start = at + name.size() + 1;
    if (start < header.size() && header[start] == '"') {
        const size_t end = header.find('"', start + 1);
        return header.substr(start + 1, end - start - 1);
    }
    size_t end = header.find_first_of("; \t", start);
    return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

MimePart ParsePart(const std::string& text)
{
    MimePart part;
    const size_t split = text.find("\r\n\r\n");
    part.headers = ParseHeaders(text.substr(0, split));
    std::string body = split == std::string::npos ? "" : text.substr(split + 4);
    // operator[] adds an empty entry when the header is absent. That case, and any encoding other
    // than the two below, keep the body as sent.
    const std::string encoding = Lower(part.headers["content-transfer-encoding"]);
    if (encoding == "base64")
        part.body = Base64(body);
    else if (encoding == "quoted-printable")
        part.body = QuotedPrintable(body, false);
    else
        part.body = body;
    part.filename = Parameter(part.headers["content-disposition"], "filename");
    return part;
}

}  // namespace

// Text before the first delimiter is skipped, and parts are not split further. nullopt comes back
// when there is no blank line, or when a delimiter line lacks its CRLF or its part is not followed
// by another delimiter.
std::optional<MimeMessage> ParseMimeMessage(const std::string& raw)
{
    const size_t split = raw.find("\r\n\r\n");
    if (split == std::string::npos) return std::nullopt;
    MimeMessage message;
    message.headers = ParseHeaders(raw.substr(0, split));
    const std::string body = raw.substr(split + 4);
    const std::string boundary = Parameter(message.headers["content-type"], "boundary");
    if (boundary.empty()) {
        message.parts.push_back(ParsePart(raw));
        return message;
    }
    const std::string delimiter = "--" + boundary;
    size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        size_t start = at + delimiter.size();
        if (body.compare(start, 2, "--") == 0) break;  // the closing delimiter
        start = body.find("\r\n", start);
        if (start == std::string::npos) return std::nullopt;
        start += 2;
        // Searching with the leading CRLF makes that CRLF belong to the next delimiter rather than
        // to the part. For "--b\r\nA\r\n--b--", the part is "A", and the next round sees "--"
        // after the delimiter and stops.
        const size_t next = body.find("\r\n" + delimiter, start);
        if (next == std::string::npos) return std::nullopt;
        message.parts.push_back(ParsePart(body.substr(start, next - start)));
        // Skips that CRLF so that at lands on the delimiter itself, as the loop's first step
        // expects.
        at = next + 2;
    }
    return message;
}

// Each "=?charset?X?text?=" is replaced by its decoded bytes, with the charset ignored; any X
// other than B, in either case, is decoded as Q. A word with no closing "?=" leaves the rest
// copied as is. For example, "=?UTF-8?Q?a_b?= =?UTF-8?B?Yw==?= d" gives "a bc d", where blanks
// before plain text stay.
std::string DecodeHeaderWords(const std::string& value)
{
    std::string out;
    size_t at = 0;
    while (at < value.size()) {
        const size_t start = value.find("=?", at);
        if (start == std::string::npos) {
            out += value.substr(at);
            break;
        }
        const size_t charsetEnd = value.find('?', start + 2);
        const size_t encodingEnd = charsetEnd == std::string::npos ? charsetEnd : value.find('?', charsetEnd + 1);
        const size_t end = encodingEnd == std::string::npos ? encodingEnd : value.find("?=", encodingEnd + 1);
        if (end == std::string::npos) {
            out += value.substr(at);
            break;
        }
        out += value.substr(at, start - at);
        const char encoding = static_cast<char>(std::toupper(static_cast<unsigned char>(value[charsetEnd + 1])));
        const std::string text = value.substr(encodingEnd + 1, end - encodingEnd - 1);
        out += encoding == 'B' ? Base64(text) : QuotedPrintable(text, true);
        at = end + 2;
        // Blanks between two encoded words are not part of the text.
        const size_t next = value.find_first_not_of(" \t", at);
        if (next != std::string::npos && value.compare(next, 2, "=?") == 0) at = next;
    }
    return out;
}

}  // namespace e2e

/*
 * Parses a users file into a Directory and renders parts of it as XML. LoadDirectory reads the
 * file line by line, strips a trailing CR and passes each line to ParseLine, which splits it with
 * SplitWords and fills users, access entries, sids and locations. Loading stops at the first bad
 * line, with the path and line number in the error. Access lines attach to users already read, so
 * each must come after its user line. AppUsersXML and UserXML both build their output through
 * AppendUserXML, which groups a user's access entries by environment.
 */
#include "directory.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Takes up to maxWords whitespace-separated words. rest gets what follows them, trimmed at both
// ends, or stays empty when the line runs out first. With maxWords 4, "access bob E A Read only"
// gives the words access, bob, E, A and the rest "Read only".
std::vector<std::string> SplitWords(const std::string& line, size_t maxWords, std::string& rest)
{
    std::vector<std::string> words;
    size_t pos = 0;
    rest.clear();
    while (words.size() < maxWords) {
        while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos])))
            ++pos;
        if (pos >= line.size())
            return words;
        size_t end = pos;
        while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end])))
            ++end;
        words.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    while (pos < line.size() && std::isspace(static_cast<unsigned char>(line[pos])))
        ++pos;
    rest = line.substr(pos);
    while (!rest.empty() && std::isspace(static_cast<unsigned char>(rest.back())))
        rest.pop_back();
    return words;
}

// Environments and applications become element names of the users XML.
bool IsElementName(const std::string& name)
{
    // The first character must be a letter or '_', and later ones letters, digits, '_', '-' or
    // '.'. Such names are written into the XML unescaped.
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_'))
        return false;
    for (char ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)) && ch != '_' && ch != '-' && ch != '.')
            return false;
    return true;
}

// Only &, < and > are replaced, since the output is used only as element content here.
std::string Escape(const std::string& text)
{
    std::string out;
    for (char ch : text) {
        switch (ch) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += ch;
        }
    }
    return out;
}

bool ParsePort(const std::string& text, int32_t& port)
{
    char* end = nullptr;
    long value = std::strtol(text.c_str(), &end, 10);
    // end points past the digits, so "8080x" fails on *end, "" fails on empty, and 0 or 70000 fail
    // the 1..65535 range.
    if (text.empty() || *end != '\0' || value <= 0 || value > 65535)
        return false;
    port = static_cast<int32_t>(value);
    return true;
}

bool ParseTypes(const std::string& text, DirectoryUser& user)
{
    // A TYPES word replaces both defaults of true, so only the listed types stay allowed. "2"
    // leaves type 1 refused, and any other item rejects the line.
    user.allowsType1 = false;
    user.allowsType2 = false;
    std::stringstream list(text);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item == "1")
            user.allowsType1 = true;
        else if (item == "2")
            user.allowsType2 = true;
        else
            return false;
    }
    return user.allowsType1 || user.allowsType2;
}

// One line into the directory; "" or what is wrong with it.
std::string ParseLine(const std::string& line, Directory& directory)
{
    std::string rest;
    std::vector<std::string> words = SplitWords(line, 1, rest);
    // SplitWords never returns an empty word, so words[0][0] exists. Blank lines and lines whose
    // first word starts with '#' are skipped.
    if (words.empty() || words[0][0] == '#')
        return "";
    const std::string& keyword = words[0];
    if (keyword == "user") {
        words = SplitWords(line, 4, rest);
        // With maxWords 4, a fifth word lands in rest and makes the line invalid.
        if (words.size() < 3 || !rest.empty())
            return "expected: user NAME PASSWORD [TYPES]";
        DirectoryUser user;
        user.name = words[1];
        user.password = words[2];
        if (words.size() == 4 && !ParseTypes(words[3], user))
            return "auth types must be 1, 2 or 1,2";
        if (FindDirectoryUser(directory, user.name) != nullptr)
            return "user " + user.name + " is listed twice";
        directory.users.push_back(std::move(user));
    } else if (keyword == "access") {
        words = SplitWords(line, 4, rest);
        // The level is the rest of the line and may contain spaces, but it must not be empty.
        if (words.size() < 4 || rest.empty())
            return "expected: access NAME ENVIRONMENT APPLICATION LEVEL";
        if (!IsElementName(words[2]) || !IsElementName(words[3]))
            return "environment and application must be XML element names";
        // Users are matched without regard to case, and only users from earlier lines are found.
        for (DirectoryUser& user : directory.users)
            if (SameText(user.name, words[1])) {
                user.access.push_back({words[2], words[3], rest});
                return "";
            }
        return "access for unknown user " + words[1];
    } else if (keyword == "sid") {
        words = SplitWords(line, 3, rest);
        if (words.size() < 3 || !rest.empty())
            return "expected: sid SID NAME";
        // Sid lines are not checked for duplicates or against the users.
        directory.sids.emplace_back(words[1], words[2]);
    } else if (keyword == "location") {
        words = SplitWords(line, 6, rest);
        DirectoryLocation location;
        if (words.size() < 6 || !rest.empty() || !ParsePort(words[5], location.port))
            return "expected: location ENVIRONMENT APPLICATION INSTANCE HOST PORT";
        location.environment = words[1];
        location.application = words[2];
        location.instance = words[3];
        location.host = words[4];
        directory.locations.push_back(std::move(location));
    } else {
        return "unknown keyword " + keyword;
    }
    return "";
}

void AppendUserXML(std::string& xml, const DirectoryUser& user)
{
    xml += "<USER><USERNAME>" + Escape(user.name) + "</USERNAME><USERDATA>";
    // One element per environment, holding one element per application.
    std::vector<std::string> environments;
    // Environments are kept in first-seen order and compared without regard to case. The element
    // name uses the spelling of the first occurrence, so "Prod" and "PROD" entries share one
    // element.
    for (const DirectoryAccess& a : user.access) {
        bool seen = false;
        for (const std::string& e : environments)
            seen = seen || SameText(e, a.environment);
        if (!seen)
            environments.push_back(a.environment);
    }
    for (const std::string& environment : environments) {
        xml += "<" + environment + ">";
        for (const DirectoryAccess& a : user.access)
            if (SameText(a.environment, environment))
                xml += "<" + a.application + "><AccessLevel>" + Escape(a.level) + "</AccessLevel></" +
                       a.application + ">";
        xml += "</" + environment + ">";
    }
    xml += "</USERDATA></USER>\r\n";
}

}  // namespace

// Compares byte by byte after tolower, so strings of different lengths never match.
bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const DirectoryUser* FindDirectoryUser(const Directory& directory, const std::string& name)
{
    for (const DirectoryUser& user : directory.users)
        if (SameText(user.name, name))
            return &user;
    return nullptr;
}

std::optional<Directory> LoadDirectory(const std::string& path, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = "cannot open users file " + path;
        return std::nullopt;
    }
    Directory directory;
    std::string line;
    // number counts from 1 for the error text, as in "users.txt:3: unknown keyword grant".
    for (int number = 1; std::getline(file, line); ++number) {
        // Removes the CR left by CR LF line ends so it does not end up in the last word or in
        // rest.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        std::string problem = ParseLine(line, directory);
        if (!problem.empty()) {
            error = path + ":" + std::to_string(number) + ": " + problem;
            return std::nullopt;
        }
    }
    return directory;
}

std::optional<std::string> AppUsersXML(const Directory& directory, const std::string& environment,
                                       const std::string& application)
{
    std::string xml = "<USERS>\r\n";
    bool any = false;
    for (const DirectoryUser& user : directory.users) {
        bool listed = false;
        for (const DirectoryAccess& a : user.access)
            listed = listed || ((environment.empty() || SameText(a.environment, environment)) &&
                                SameText(a.application, application));
        if (listed) {
            AppendUserXML(xml, user);
            any = true;
        }
    }
    // Returns nullopt rather than an empty USERS element when no user matched.
    if (!any)
        return std::nullopt;
    return xml + "</USERS>\r\n";
}

std::string UserXML(const DirectoryUser& user)
{
    std::string xml;
    AppendUserXML(xml, user);
    return xml;
}

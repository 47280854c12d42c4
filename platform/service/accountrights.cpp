/*
 * Keeps the account-rights policy as a text file of "<account> <right>" pairs in the service
 * database, and checks accounts against the system's user database. Each call rereads the whole
 * file through ReadRights, and AddAccountRight rewrites it whole with the new pair appended, so
 * the file order is the order in which rights were granted.
 */
#include "platform/service/accountrights.h"

#include <algorithm>
#include <cerrno>
#include <pwd.h>
#include <sstream>
#include <unistd.h>

#include "platform/service/serviceerrors.h"
#include "foundation/replacefile.h"
#include "platform/service/servicefiles.h"

namespace {

std::string RightsFilePath() { return ServiceDatabaseDirectory() + "accountrights"; }

// An account or right name must fit one field of a line.
bool IsValidRightsName(const std::string& name)
{
    // Every byte up to and including space is refused, so a name never holds the whitespace that
    // separates the two fields of a line.
    if (name.empty() || name.size() > 255) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c == 0x7f) return false;
    }
    return true;
}

// Every "<account> <right>" pair of the file; a missing file holds none.
std::optional<std::vector<std::pair<std::string, std::string>>> ReadRights()
{
    std::vector<std::pair<std::string, std::string>> pairs;
    std::optional<std::string> text = ReadServiceFile(RightsFilePath());
    if (!text) {
        // errno is the one left by the failed open; only a missing file means an empty policy, and
        // any other failure is passed up.
        if (errno == ENOENT) return pairs;
        return std::nullopt;
    }
    std::istringstream lines(*text);
    std::string account, right;
    while (lines >> account >> right) pairs.emplace_back(account, right);
    return pairs;
}

}  // namespace

int LookupServiceAccount(const std::string& account)
{
    if (IsValidRightsName(account)) {
        long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        // When sysconf reports no limit (-1), 16384 bytes are used for the entry's strings.
        std::string buffer(size > 0 ? static_cast<size_t>(size) : 16384, '\0');
        struct passwd entry;
        struct passwd* found = nullptr;
        // getpwnam_r returns 0 with found null when no such user exists, so both checks are
        // needed.
        if (getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr) {
            return 0;
        }
    }
    // A name that could not be stored in the file is reported as an unknown account, not as an
    // invalid name.
    errno = ServiceErrorNoneMapped;
    return -1;
}

std::optional<std::vector<std::string>> EnumerateAccountRights(const std::string& account)
{
    auto pairs = ReadRights();
    if (!pairs) return std::nullopt;
    std::vector<std::string> rights;
    for (const auto& [who, right] : *pairs) {
        if (who == account) rights.push_back(right);
    }
    return rights;
}

int AddAccountRight(const std::string& account, const std::string& right)
{
    if (!IsValidRightsName(account) || !IsValidRightsName(right)) {
        errno = ServiceErrorInvalidName;
        return -1;
    }
    auto pairs = ReadRights();
    if (!pairs) return -1;
    // Granting a right the account already holds succeeds without writing the file.
    if (std::find(pairs->begin(), pairs->end(), std::make_pair(account, right)) != pairs->end()) {
        return 0;
    }
    pairs->emplace_back(account, right);
    std::string text;
    for (const auto& [who, what] : *pairs) text += who + " " + what + "\n";
    if (MakeServiceDirectory(ServiceDatabaseDirectory()) != 0) return -1;
    return ReplaceFileContents(RightsFilePath(), text) ? 0 : -1;
}

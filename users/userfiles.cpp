#include "users/userfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/lockfile.h"
#include "foundation/replacefile.h"
#include "foundation/log.h"
#include "foundation/scramblekeys.h"
#include "foundation/scrambler.h"
#include "users/accesslevels.h"
#include "users/sessions.h"

namespace {
std::string homeDirectory;

// The version of _PERMS.DAT last read or written.
FileStamp permsStamp;

// The texts a file write logs on failure.
struct FileTexts {
    const char* open;
    const char* version;
    const char* body;
    const char* lock;
};

// Writes the version word and the scrambled body to a temporary file beside path, then
// renames it over path, all under path's lock file. A failure leaves the old file whole.
int WriteScrambledFile(const std::string& path, std::vector<uint8_t> body, const FileTexts& texts)
{
    const std::string lockPath = path + ".lck";
    if (CreateLockFile(lockPath) != 0) {
        LogMessage(1, texts.lock, path.c_str());
        return -1;
    }
    const char* failure = nullptr;
    {
        // Users and their rights are nobody else's business.
        ReplacementFile file(path, kPrivateFileMode);
        uint8_t version[4];
        PutU32LE(version, UserFilesVersion);
        LFSRScramble(body.data(), body.size(), UsersFileKey);
        if (!file.Create())
            failure = texts.open;
        else if (!file.Write(version, sizeof version))
            failure = texts.version;
        else if (!file.Write(body.data(), body.size()) || !file.Close() || !file.Commit())
            failure = texts.body;
    }
    if (failure)
        LogMessage(1, failure, path.c_str());
    unlink(lockPath.c_str());
    return failure ? -1 : 0;
}

const FileTexts permsTexts{
    "Unable to open permissions file %s for update",
    "Unable to write version number to permissions file %s",
    "Unable to write permissions to permissions file %s",
    "Unable to lock permissions file %s for update",
};

const FileTexts usersTexts{
    "Unable to create users file %s",
    "Unable to write version number to users file %s",
    "Unable to write user details to file %s",
    "Unable to lock users file %s for update",
};

// Reads the whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, bool& opened)
{
    opened = false;
    UniqueFd file = OpenRegularFile(path, O_RDONLY);
    if (!file.Valid())
        return false;
    opened = true;
    const int fd = file.Get();
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return false;
    // Anything larger than the largest valid file is refused before reading.
    constexpr off_t limit = 8 + static_cast<off_t>(NumAccessLevels) * AccessLevelRecordSize;
    data.assign(static_cast<size_t>(std::min<off_t>(st.st_size, limit)), 0);
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = read(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (st.st_size > limit)
        data.resize(static_cast<size_t>(limit));  // the size check below refuses it
    else if (done < data.size())
        return false;
    return true;
}
}  // namespace

void SetUsersHomeDirectory(const std::string& home)
{
    homeDirectory = home;
    if (!homeDirectory.empty() && homeDirectory.back() != '/')
        homeDirectory += '/';
}

const std::string& GetUsersHomeDirectory() { return homeDirectory; }
std::string PermissionsFilePath() { return JoinPath(homeDirectory, "_PERMS.DAT"); }
std::string UsersFilePath() { return JoinPath(homeDirectory, "_USERS.DAT"); }

void ForgetPermissionsModTime() { permsStamp = FileStamp{}; }

int ReadAccessLevelsFromDisk()
{
    CreatePermissionsBuffer();
    LogMessage(0, "ReadAccessLevelsFromDisk");
    std::vector<AccessLevelRecord>& table = AccessLevelTable();
    table.assign(NumAccessLevels, AccessLevelRecord{});

    const std::string path = PermissionsFilePath();
    const FileStamp stamp = FileStampOf(path);
    auto fail = [&](const char* text) {
        LogMessage(0, text, path.c_str());
        SetDefaultAccessLevels();
        return -1;
    };
    std::vector<uint8_t> data;
    bool opened = false;
    bool read = ReadWholeFile(path, data, opened);
    if (!opened && errno == ENOENT) {
        // A new home has none until an administrator sets it up: nothing is wrong.
        LogMessage(0, "No access levels saved in %s yet: the default levels serve until an administrator sets "
                      "the archive up", path.c_str());
        SetDefaultAccessLevels();
        return -1;
    }
    if (!opened)
        return fail("Unable to read access levels from disk");
    if (data.size() < 4 || GetU32LE(data.data()) != UserFilesVersion)
        return fail("Unable to read version number or version incorrect for permissions file %s");
    const size_t bodySize = data.size() - 4;
    if (bodySize < AccessLevelRecordSize)
        return fail("Permissions file (%s) does not seem to contain any valid permission "
                    "information");
    if (bodySize > NumAccessLevels * AccessLevelRecordSize)
        return fail("Permissions file (%s) is bigger than this server can handle");
    if (!read)
        return fail("Unable to read permissions from permissions file %s");

    // A body that is not a whole number of records leaves the rest of the last one zero.
    const size_t records = (bodySize + AccessLevelRecordSize - 1) / AccessLevelRecordSize;
    std::vector<uint8_t> body(records * AccessLevelRecordSize, 0);
    std::copy(data.begin() + 4, data.end(), body.begin());
    LFSRScramble(body.data(), bodySize, UsersFileKey);
    const std::vector<AccessLevelRecord> loaded = DecodeAccessLevelTable(body.data(), records);
    std::copy(loaded.begin(), loaded.end(), table.begin());
    permsStamp = stamp;
    // Another server of the home may have put a level out of use.
    MoveSessionsOffUnusedLevels();
    return 0;
}

int ReloadAccessLevelsIfChanged()
{
    if (HasAccessLevelTable() && SameFileStamp(permsStamp, FileStampOf(PermissionsFilePath())))
        return 0;
    return ReadAccessLevelsFromDisk();
}

int WriteAccessLevelsToDisk(const std::string& home, const AccessLevelRecord* table,
                            int32_t count)
{
    if (home.empty() || !table || count <= 0 || count > NumAccessLevels)
        return -1;
    std::vector<uint8_t> body = EncodeAccessLevelTable(table, static_cast<size_t>(count));
    const std::string path = JoinPath(home, "_PERMS.DAT");
    if (WriteScrambledFile(path, std::move(body), permsTexts) != 0)
        return -1;
    if (path == PermissionsFilePath())
        permsStamp = FileStampOf(path);
    return 0;
}

int WriteUsersToDisk(const std::string& home, const UserRecord* users, int32_t count)
{
    if (home.empty() || !users || count <= 0)
        return -1;
    return WriteScrambledFile(JoinPath(home, "_USERS.DAT"),
                              EncodeUserTable(users, static_cast<size_t>(count)), usersTexts);
}

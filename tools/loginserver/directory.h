// The stand-in login server's user directory, read from a small text file:
//
//   # comment
//   user NAME PASSWORD [TYPES]                  TYPES: auth types allowed, "1", "2" or "1,2"
//   access NAME ENVIRONMENT APPLICATION LEVEL   LEVEL is the rest of the line
//   sid SID NAME
//   location ENVIRONMENT APPLICATION INSTANCE HOST PORT
//
// User names, environments, applications and instances match without regard to case.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DirectoryAccess {
    std::string environment;
    std::string application;
    std::string level;   // the access level's name in the archive
};

struct DirectoryUser {
    std::string name;
    std::string password;
    bool allowsType1 = true;
    bool allowsType2 = true;
    std::vector<DirectoryAccess> access;
};

struct DirectoryLocation {
    std::string environment;
    std::string application;
    std::string instance;
    std::string host;
    int32_t port = 0;
};

struct Directory {
    std::vector<DirectoryUser> users;
    std::vector<std::pair<std::string, std::string>> sids;   // SID, user name
    std::vector<DirectoryLocation> locations;
};

// Reads a users file; on failure returns nullopt with a message naming the line.
std::optional<Directory> LoadDirectory(const std::string& path, std::string& error);

bool SameText(const std::string& a, const std::string& b);
const DirectoryUser* FindDirectoryUser(const Directory& directory, const std::string& name);

// The users XML of an application: root USERS with one USER per user that has an access
// level for the application in the environment (in any environment when it is empty).
// nullopt when there is none.
std::optional<std::string> AppUsersXML(const Directory& directory, const std::string& environment,
                                       const std::string& application);
// The XML of one user, its root the USER element.
std::string UserXML(const DirectoryUser& user);

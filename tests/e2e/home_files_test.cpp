// The files of the home directory against the server binary: what a killed server left
// behind (lock files, half-written files), the modes of the files that hold users and
// rights, and files that are not files.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/fileholder.h"
#include "harness.h"
#include "msglib/client.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using Clock = std::chrono::steady_clock;

// The id of a process of this host that has ended, as a kill -9 leaves it.
pid_t EndedProcessId()
{
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    int status = 0;
    waitpid(pid, &status, 0);
    return pid;
}

mode_t FileMode(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class HomeFiles : public e2e::ServerTest {
protected:
    // The first logon of a new home, then the reset that writes _PERMS.DAT and _USERS.DAT;
    // the reset's result.
    int32_t FirstLogonAndReset()
    {
        ClientLogonReply admin;
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        EXPECT_TRUE(connection);
        if (!connection || ClientLogon(*connection, "Administrator", "brackenfolder", admin) != 0 || admin.logonId == 0)
            return -100;
        connection = ZorbConnect("127.0.0.1", server.Port());
        if (!connection)
            return -100;
        connection->logonId = admin.logonId;
        ZorbMsgHeader reply;
        if (ClientResetAccessLevelsAndUsers(*connection, reply) != 0)
            return -100;
        return static_cast<int32_t>(reply.length);
    }

    std::string HomeFile(const std::string& name) const { return server.Home() + "/" + name; }
};

// kill -9 during a write left _PERMS.DAT.lck or _USERS.DAT.lck behind, and every later write
// froze the server for ten seconds and failed.
TEST_F(HomeFiles, WhatAKilledServerLeftIsClearedAway)
{
    const std::string host = FileHolderHostName();
    const std::string ended = std::to_string(EndedProcessId());
    const std::string halfWritten = ".cvn-new-" + ended + "-" + host + "~_PERMS.DAT.Ab12Cd";
    const std::string inUse = ".cvn-new-" + std::to_string(getpid()) + "-" + host + "~_PERMS.DAT.Ab12Cd";
    e2e::WriteFile(HomeFile(halfWritten), "half");
    e2e::WriteFile(HomeFile(inUse), "another server's, still writing");
    ASSERT_TRUE(StartAll());
    EXPECT_FALSE(std::filesystem::exists(HomeFile(halfWritten)));
    EXPECT_TRUE(std::filesystem::exists(HomeFile(inUse)));
    EXPECT_TRUE(Contains(server.ErrorOutput(), "Removed " + HomeFile(halfWritten) + ", left unfinished by process " + ended));

    const pid_t killed = EndedProcessId();
    for (const char* lock : {"_PERMS.DAT.lck", "_USERS.DAT.lck"})
        e2e::WriteFile(HomeFile(lock), FormatFileHolder({host, killed, 0}));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(FirstLogonAndReset(), 0);
    // A held lock waits 10 s, and both would 20 s.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    for (const char* lock : {"_PERMS.DAT.lck", "_USERS.DAT.lck"}) {
        EXPECT_FALSE(std::filesystem::exists(HomeFile(lock))) << lock;
        EXPECT_TRUE(Contains(server.ErrorOutput(), "Broke the lock file " + HomeFile(lock) + " left by process " +
                                                       std::to_string(killed) + ", which has ended"))
            << lock;
    }
    EXPECT_TRUE(std::filesystem::exists(HomeFile("_PERMS.DAT")));
    EXPECT_TRUE(std::filesystem::exists(HomeFile("_USERS.DAT")));
    EXPECT_EQ(server.Stop(), 0);
}

// _USERS.DAT held the built-in passwords in a file of mode 0644, set whatever the umask.
TEST_F(HomeFiles, FilesOfUsersAndRightsAreTheOwnersOnlyUnderUmask022)
{
    const mode_t old = umask(022);
    const bool started = StartAll();
    umask(old);
    ASSERT_TRUE(started);
    EXPECT_EQ(FirstLogonAndReset(), 0);
    for (const std::string& name : {std::string("_PERMS.DAT"), std::string("_USERS.DAT"),
                                    "archive.lg." + std::to_string(server.Port())})
        EXPECT_EQ(FileMode(HomeFile(name)), 0600u) << name;
    EXPECT_EQ(server.Stop(), 0);
}

// A FIFO in place of _PERMS.DAT or the event log blocked the start for ever.
TEST_F(HomeFiles, FilesThatAreNotFilesAreRefusedAtStart)
{
    ASSERT_TRUE(login.Start());
    const std::string port = std::to_string(server.Port());
    const struct {
        std::string name;
        std::string logged;  // besides the refusal
    } cases[] = {
        {"_PERMS.DAT", "Unable to read access levels from disk"},
        {"archive.lg." + port, "Unable to open the event log " + HomeFile("archive.lg." + port)},
    };
    for (const auto& c : cases) {
        const std::string path = HomeFile(c.name);
        std::filesystem::remove(path);  // the log of the run before
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0) << c.name;
        ASSERT_TRUE(server.Start(login.Port())) << c.name;
        EXPECT_TRUE(Contains(server.ErrorOutput(), "Refused " + path + ": it is not a regular file")) << c.name;
        EXPECT_TRUE(Contains(server.ErrorOutput(), c.logged)) << c.name;
        EXPECT_EQ(server.Stop(), 0) << c.name;
        std::filesystem::remove(path);
    }

    // A settings file that is not a file ends the start as a missing one does.
    const std::string fifoIni = dir.File("fifo.ini");
    ASSERT_EQ(mkfifo(fifoIni.c_str(), 0600), 0);
    EXPECT_EQ(server.RunToEnd(login.Port(), {port, fifoIni}), 15);
    EXPECT_TRUE(Contains(server.ErrorOutput(), "Refused " + fifoIni + ": it is not a regular file"));
}

}  // namespace

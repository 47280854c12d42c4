// The audit trail through the real server binary: with AUDITSERVER on and the login
// server naming the audit server, the start and stop events reach the local audit
// database and the digester is started; an audit database that cannot be made leaves the
// server serving, with one log line.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "harness.h"
#include "tests/deposit/tempaudit_reader.h"

namespace {

int CountLines(const std::string& text, const std::string& part)
{
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) count += line.find(part) != std::string::npos ? 1 : 0;
    return count;
}

class AuditTrail : public e2e::ServerTest {
protected:
    // The sample users with the audit server's location.
    std::string UsersWithAuditServer()
    {
        const std::string path = dir.File("users.txt");
        e2e::WriteFile(path, e2e::ReadFile(e2e::SourcePath("tools/loginserver/sample-users.txt")) +
                                 "\nlocation Live Wendrel Default 127.0.0.1 31500\n");
        return path;
    }
    std::string DataDir() const { return dir.File("auditdata"); }
    std::string Database() const { return DataDir() + "/Q9/Wendrel.SQLite"; }
};

TEST_F(AuditTrail, StartAndStopReachTheLocalAuditDatabaseAndTheDigesterIsStarted)
{
    const std::string digester = dir.File("digester.sh");
    e2e::WriteFile(digester, "#!/bin/sh\necho \"$1\" > \"" + dir.File("digested") + "\"\n");
    chmod(digester.c_str(), 0700);
    server.Setting("AUDITDATADIR", DataDir());
    server.Setting("AUDITDIGESTER", digester);
    ASSERT_TRUE(login.Start({}, UsersWithAuditServer()));
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    EXPECT_NE(login.Log().find("6683 location environment=Live application=Wendrel instance=Default status=0"),
              std::string::npos)
        << login.Log();
    EXPECT_EQ(e2e::ReadFile(dir.File("digested")), Database() + "\n");

    std::vector<TempAuditRow> rows = ReadTempAudit(Database());
    ASSERT_EQ(rows.size(), 1u);
    const std::string home = server.Home() + "/";
    const std::string port = std::to_string(server.Port());
    EXPECT_EQ(rows[0].action, 101);
    EXPECT_EQ(rows[0].component, "Archive Server");
    EXPECT_NE(rows[0].xml.find("<msg>Corvane server starting on port " + port + ", homeDir=" + home + "</msg>"),
              std::string::npos)
        << rows[0].xml;
    EXPECT_NE(rows[0].xml.find("<env>Live</env>"), std::string::npos);

    EXPECT_EQ(server.Stop(), 0);
    rows = ReadTempAudit(Database());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].action, 102);
    EXPECT_NE(rows[1].xml.find("<msg>Corvane server stopping on port " + port + ", homeDir=" + home + "</msg>"),
              std::string::npos)
        << rows[1].xml;
    EXPECT_EQ(CountLines(server.ErrorOutput(), "SQLError"), 0);
}

TEST_F(AuditTrail, WithoutALocationTheEventsAreOffWithoutAWord)
{
    server.Setting("AUDITDATADIR", DataDir());
    ASSERT_TRUE(StartAll()) << server.ErrorOutput();
    EXPECT_NE(login.Log().find("application=Wendrel"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(Database()));
    EXPECT_EQ(CountLines(server.ErrorOutput(), "audit"), 0) << server.ErrorOutput();
}

TEST_F(AuditTrail, AnAuditDatabaseThatCannotBeMadeLeavesTheServerServingWithOneLogLine)
{
    std::filesystem::create_directories(DataDir());
    if (geteuid() == 0) {
        // Root writes into read-only directories: the database's folder is taken by a file.
        e2e::WriteFile(DataDir() + "/Q9", "in the way");
    } else {
        chmod(DataDir().c_str(), 0500);
    }
    server.Setting("AUDITDATADIR", DataDir());
    ASSERT_TRUE(login.Start({}, UsersWithAuditServer()));
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    const auto handshake = e2e::Handshake(server.Port());
    ASSERT_TRUE(handshake);
    EXPECT_EQ(handshake->first, 290u);
    EXPECT_EQ(server.Stop(), 0);
    chmod(DataDir().c_str(), 0700);
    const std::string log = server.ErrorOutput();
    EXPECT_EQ(CountLines(log, "audit"), 1) << log;
    EXPECT_EQ(CountLines(log, "Unable to open the audit database"), 1) << log;
    EXPECT_EQ(CountLines(log, "disabling audit server auditing"), 1) << log;
}

}  // namespace

// corvane-client's access-level and user commands through the real server: an
// administrator fetches the access-level table into a file, names a level, gives it a
// right on a document and sends the table back; the level's user sees the right.
#include <string>
#include <vector>

#include "platform/process/outsideprogram.h"
#include "rights_home.h"

namespace {

class AccessClient : public e2e::RightsHome {
protected:
    ProgramResult Client(uint32_t logonId, const std::vector<std::string>& words, const std::string& input = "")
    {
        OutsideProgram program;
        program.arguments = {e2e::BinaryPath("corvane-client"), "--host", "127.0.0.1", "--port",
                             std::to_string(server.Port()), "--logon", std::to_string(logonId)};
        program.arguments.insert(program.arguments.end(), words.begin(), words.end());
        if (!input.empty()) {
            e2e::WriteFile(dir.File("client.in"), input);
            program.inputFile = dir.File("client.in");
        }
        program.timeout = std::chrono::seconds(30);
        return RunOutsideProgram(program);
    }
    static int Code(const ProgramResult& result) { return result.exited ? result.exitCode : -1; }
    static bool Says(const ProgramResult& result, const std::string& text)
    {
        return result.output.find(text) != std::string::npos;
    }
};

TEST_F(AccessClient, AnAdministratorGivesALevelARightOnADocument)
{
    StartArchive();
    const std::string file = dir.File("levels.bin");
    ProgramResult fetched = Client(admin, {"levels-fetch", file});
    ASSERT_EQ(Code(fetched), 0) << fetched.output << fetched.errorOutput;
    EXPECT_TRUE(Says(fetched, " 0 Administrator - full access to everything (administrator)")) << fetched.output;

    // Another administrator meanwhile is told the table is out.
    const uint32_t second = Logon("tallowmere", "Gorse7ly");
    ProgramResult busy = Client(second, {"levels"});
    EXPECT_EQ(Code(busy), 1);
    EXPECT_TRUE(Says(busy, "checked out already")) << busy.output;

    EXPECT_EQ(Code(Client(admin, {"levels-name", file, "2", "Clerks"})), 0);
    ProgramResult edited = Client(admin, {"levels-edit", file, "clerks", "INVOICES", "+read"});
    ASSERT_EQ(Code(edited), 0) << edited.output << edited.errorOutput;
    EXPECT_TRUE(Says(edited, "level 2 (Clerks), document number 3: read")) << edited.output;
    ProgramResult unknown = Client(admin, {"levels-edit", file, "7", "INVOICES", "+read"});
    EXPECT_EQ(Code(unknown), 2);
    EXPECT_NE(unknown.errorOutput.find("no access level in use is numbered or named '7'"), std::string::npos);
    EXPECT_EQ(Code(Client(admin, {"levels-edit", file, "2", "INVOICES", "+fly"})), 2);

    ProgramResult sent = Client(admin, {"levels-send", file});
    EXPECT_EQ(Code(sent), 0) << sent.output;
    EXPECT_TRUE(Says(sent, "result 0 (stored")) << sent.output;
    ProgramResult released = Client(admin, {"levels-release"});
    EXPECT_EQ(Code(released), 0) << released.output;

    const uint32_t clerk = Logon("clerk", "clerkpw");
    ASSERT_NE(clerk, 0u);
    ProgramResult own = Client(clerk, {"rights"});
    EXPECT_EQ(Code(own), 0);
    EXPECT_TRUE(Says(own, "INVOICES                 read")) << own.output;
    ProgramResult theirs = Client(second, {"rights", "clerk"});
    EXPECT_EQ(Code(theirs), 0) << theirs.output;
    EXPECT_TRUE(Says(theirs, "clerk: access level 2, Clerks")) << theirs.output;
    EXPECT_TRUE(Says(theirs, "3 INVOICES                 read")) << theirs.output;
    ProgramResult levels = Client(second, {"levels"});
    EXPECT_TRUE(Says(levels, " 2 Clerks\n")) << levels.output;
    ProgramResult users = Client(second, {"users"});
    EXPECT_TRUE(Says(users, "clerk")) << users.output;

    EXPECT_EQ(Client(clerk, {"whoami"}).output, "clerk\n");
    ProgramResult denied = Client(clerk, {"levels"});
    EXPECT_EQ(Code(denied), 1);
    EXPECT_TRUE(Says(denied, "permission denied")) << denied.output;
    ProgramResult password = Client(clerk, {"password"}, "clerkpw\nNewer-1\n");
    EXPECT_EQ(Code(password), 1);
    EXPECT_TRUE(Says(password, "result -9 (not changed: passwords are kept by the login server)")) << password.output;
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

// corvane-client's access-level, user, link and annotation commands through the real
// server: an administrator fetches the access-level table into a file, names a level,
// gives it a right on a document and sends the table back; the level's user sees the
// right and searches the document. Links are added, listed and deleted by an
// administrator; annotations added by one user are listed by another.
#include <regex>
#include <string>
#include <vector>

#include "platform/process/outsideprogram.h"
#include "rights_home.h"

namespace {

// Each call runs the corvane-client binary against the test server on the loopback address, logged
// on as the given logon id, with the command words appended. Non-empty input is written to
// client.in, overwriting any earlier one, and fed to the program. The 30-second timeout bounds a
// hung client.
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
    // -1 stands for a client that did not exit normally, such as one stopped by the timeout.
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
    // Fetching checks the table out to the file. Until levels-release, another administrator's
    // levels command fails with exit code 1.
    ProgramResult fetched = Client(admin, {"levels-fetch", file});
    ASSERT_EQ(Code(fetched), 0) << fetched.output << fetched.errorOutput;
    EXPECT_TRUE(Says(fetched, " 0 Administrator - full access to everything (administrator)")) << fetched.output;

    // Another administrator meanwhile is told the table is out.
    const uint32_t second = Logon("tallowmere", "Gorse7ly");
    ProgramResult busy = Client(second, {"levels"});
    EXPECT_EQ(Code(busy), 1);
    EXPECT_TRUE(Says(busy, "checked out already")) << busy.output;

    EXPECT_EQ(Code(Client(admin, {"levels-name", file, "2", "Clerks"})), 0);
    // The level is found by its new name in another case ("clerks"). The output shows INVOICES as
    // document number 3.
    ProgramResult edited = Client(admin, {"levels-edit", file, "clerks", "INVOICES", "+read"});
    ASSERT_EQ(Code(edited), 0) << edited.output << edited.errorOutput;
    EXPECT_TRUE(Says(edited, "level 2 (Clerks), document number 3: read")) << edited.output;
    // Bad arguments end with exit code 2, here an unknown level and the unknown right "+fly".
    // Refusals by the server end with 1.
    ProgramResult unknown = Client(admin, {"levels-edit", file, "7", "INVOICES", "+read"});
    EXPECT_EQ(Code(unknown), 2);
    EXPECT_NE(unknown.errorOutput.find("no access level in use is numbered or named '7'"), std::string::npos);
    EXPECT_EQ(Code(Client(admin, {"levels-edit", file, "2", "INVOICES", "+fly"})), 2);

    ProgramResult sent = Client(admin, {"levels-send", file});
    EXPECT_EQ(Code(sent), 0) << sent.output;
    EXPECT_TRUE(Says(sent, "result 0 (stored")) << sent.output;
    // Releasing frees the checkout, so the second administrator's levels command below succeeds.
    ProgramResult released = Client(admin, {"levels-release"});
    EXPECT_EQ(Code(released), 0) << released.output;

    // The clerk is known to the login server, and to the archive only once it has logged on.
    ProgramResult notYet = Client(second, {"rights", "clerk"});
    EXPECT_EQ(Code(notYet), 1);
    EXPECT_EQ(notYet.output, "rights: no user named clerk: a user is known to the archive once it has logged on "
                             "(users lists those it knows)\n");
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

    // The clerk's read right lets it search INVOICES, which has no rows. The guest has no such
    // right and gets exit code 1.
    ProgramResult search = Client(clerk, {"search", "INVOICES"});
    EXPECT_EQ(Code(search), 0) << search.output << search.errorOutput;
    EXPECT_TRUE(Says(search, "0 rows")) << search.output;
    const uint32_t guest = Logon("guest", "guest");
    ASSERT_NE(guest, 0u);
    ProgramResult refused = Client(guest, {"search", "INVOICES"});
    EXPECT_EQ(Code(refused), 1) << refused.output;

    EXPECT_EQ(Client(clerk, {"whoami"}).output, "clerk\n");
    ProgramResult denied = Client(clerk, {"levels"});
    EXPECT_EQ(Code(denied), 1);
    EXPECT_TRUE(Says(denied, "permission denied")) << denied.output;
    // The input file supplies the old and the new password. The server answers -9 and the client
    // exits with 1.
    ProgramResult password = Client(clerk, {"password"}, "clerkpw\nNewer-1\n");
    EXPECT_EQ(Code(password), 1);
    EXPECT_TRUE(Says(password, "result -9 (not changed: passwords are kept by the login server)")) << password.output;
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(AccessClient, LinksAreKeptByAdministratorsAndAnnotationsFoundByAnyone)
{
    StartArchive();
    // The arguments link INVOICES.PAGE to field 2 of _ANNOTATIONS, which the listing shows as BLOB
    // (2).
    ProgramResult added = Client(admin, {"link-add", "INVOICES", "PAGE", "_ANNOTATIONS", "2", "pages of an invoice"});
    EXPECT_EQ(Code(added), 0) << added.output << added.errorOutput;
    EXPECT_TRUE(Says(added, "link-add: result 0 (done)")) << added.output;
    ProgramResult listed = Client(admin, {"links"});
    EXPECT_EQ(Code(listed), 0) << listed.output << listed.errorOutput;
    EXPECT_EQ(listed.output, "1 links\n0: INVOICES.PAGE (1) -> _ANNOTATIONS.BLOB (2): pages of an invoice\n");

    const uint32_t guest = Logon("guest", "guest");
    ASSERT_NE(guest, 0u);
    ProgramResult denied = Client(guest, {"links"});
    EXPECT_EQ(Code(denied), 1);
    EXPECT_TRUE(Says(denied, "permission denied")) << denied.output;
    EXPECT_EQ(Code(Client(guest, {"link-delete", "0"})), 1);
    EXPECT_EQ(Code(Client(admin, {"link-delete", "first"})), 2);

    // The guest annotates; an administrator finds the annotation under the guest's name.
    ProgramResult annotated = Client(guest, {"annotate", "0x1234", "2", "see here", "1", "2", "30", "40"});
    EXPECT_EQ(Code(annotated), 0) << annotated.output << annotated.errorOutput;
    ProgramResult found = Client(admin, {"annotations", "0x1234"});
    EXPECT_EQ(Code(found), 0) << found.output << found.errorOutput;
    EXPECT_TRUE(Says(found, "1 annotations\n0: page 2, by guest on ")) << found.output;
    EXPECT_TRUE(Says(found, ", at (1,2) 30x40, type 0: see here\n")) << found.output;
    EXPECT_TRUE(std::regex_search(found.output, std::regex("by guest on [0-3][0-9]/[01][0-9]/20[0-9][0-9] "
                                                           "[0-2][0-9]:[0-5][0-9]:[0-5][0-9], at")))
        << "dates print as dd/mm/yyyy, as the client's help says: " << found.output;
    // 0x1234 is 4660 in decimal, so both forms must give the same listing.
    EXPECT_EQ(Client(admin, {"annotations", "4660"}).output, found.output) << "the same BLOB in decimal";
    EXPECT_EQ(Client(guest, {"annotations", "77"}).output, "0 annotations\n");

    // Kept, the search lets its writer delete the annotation.
    ProgramResult kept = Client(guest, {"annotations", "0x1234", "--keep"});
    ASSERT_EQ(Code(kept), 0) << kept.output;
    const size_t mark = kept.output.find("search handle ");
    ASSERT_NE(mark, std::string::npos) << kept.output;
    // 14 is the length of "search handle ". stoi reads the digits after it and stops at the first
    // non-digit.
    const std::string handle = std::to_string(std::stoi(kept.output.substr(mark + 14)));
    // Row 0 of the kept search is the guest's only annotation.
    ProgramResult deleted = Client(guest, {"deleterow", handle, "0"});
    EXPECT_EQ(Code(deleted), 0) << deleted.output << deleted.errorOutput;
    EXPECT_EQ(Client(admin, {"annotations", "0x1234"}).output, "0 annotations\n");

    ProgramResult gone = Client(admin, {"link-delete", "0"});
    EXPECT_EQ(Code(gone), 0) << gone.output;
    EXPECT_EQ(Client(admin, {"links"}).output, "0 links\n");
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

// The road a new user walks, through corvane-client against the real server: the
// README's own command blocks run word for word (only its placeholders filled in), a
// document's flags are set from its definition file and by docflags and its audited
// rows leave _AUDIT rows, and every refusal on the way says why.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The lines of the indented command blocks of a README section (from its "### " heading
// to the next one), in order.
std::vector<std::string> SectionCommands(const std::string& readme, const std::string& heading)
{
    std::vector<std::string> lines;
    std::istringstream in(readme);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("### ") || line.starts_with("## ")) inside = line == "### " + heading;
        if (inside && line.starts_with("    ") && line.find_first_not_of(' ') != std::string::npos)
            lines.push_back(line.substr(4));
    }
    return lines;
}

// Replaces every occurrence of a placeholder the README marks.
std::string Fill(std::string text, const std::string& placeholder, const std::string& value)
{
    for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
        text.replace(at, placeholder.size(), value);
    return text;
}

class UserRoad : public e2e::ServerTest {
protected:
    void SetUp() override
    {
        server.Setting("AUDIT", "1");
        ASSERT_TRUE(StartAll());
    }

    // Runs the lines with bash in the test's working directory, stopping at the first that
    // fails; its exit status, and the output in output.
    int Shell(const std::vector<std::string>& lines, std::string& output)
    {
        std::string script = "set -e\ntrap 'echo \"FAILED: $BASH_COMMAND\"' ERR\n";
        for (const std::string& line : lines) script += line + "\n";
        const std::string file = dir.File("walk" + std::to_string(++runs) + ".sh");
        e2e::WriteFile(file, script);
        e2e::ProcessOptions options;
        options.workingDirectory = Work();
        options.outputFile = file + ".out";
        const int status = e2e::RunProgram({"/bin/bash", file}, options);
        output = e2e::ReadFile(options.outputFile);
        return status;
    }

    // The directory the README's commands run in: its relative paths (the sample
    // definition file) reach the source tree's.
    std::string Work()
    {
        const std::string work = dir.File("work");
        if (!std::filesystem::exists(work)) {
            std::filesystem::create_directories(work);
            std::filesystem::create_directory_symlink(e2e::SourcePath("tools"), work + "/tools");
        }
        return work;
    }

    int Client(uint32_t logonId, const std::vector<std::string>& arguments, std::string& output)
    {
        return e2e::RunClient(server.Port(), logonId, arguments, dir.File("client" + std::to_string(++runs) + ".out"),
                              output);
    }

    // A new archive set up through the client as the README sets it up: the sample
    // document and the extra definitions given, unlocked. The administrator's logon id.
    uint32_t SetUpArchive(const std::vector<std::string>& definitionFiles = {})
    {
        const uint32_t admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
        std::string out;
        EXPECT_EQ(Client(admin, {"initialise"}, out), 0) << out;
        EXPECT_EQ(Client(admin, {"createdoc", e2e::SourcePath("tools/corvane-client/sample-document.txt")}, out), 0)
            << out;
        for (const std::string& file : definitionFiles) EXPECT_EQ(Client(admin, {"createdoc", file}, out), 0) << out;
        EXPECT_EQ(Client(admin, {"unlock"}, out), 0) << out;
        return admin;
    }

    std::string Definition(const std::string& name, const std::string& text)
    {
        e2e::WriteFile(dir.File(name), text);
        return dir.File(name);
    }

    long long Count(const std::string& sql) { return e2e::QueryHome(server.Home(), sql); }

    int runs = 0;
};

TEST_F(UserRoad, TheReadmesCommandBlocksRunWordForWord)
{
    const std::string readme = e2e::ReadFile(e2e::SourcePath("README.md"));
    std::vector<std::string> first = SectionCommands(readme, "A first document");
    const std::vector<std::string> failed = SectionCommands(readme, "Failed entries");
    const std::vector<std::string> audit = SectionCommands(readme, "Audit");
    ASSERT_GE(first.size(), 3u);
    ASSERT_FALSE(failed.empty());
    ASSERT_FALSE(audit.empty());
    // The README's placeholders: where the client is, the port, and the logon id the
    // logon line prints (N).
    for (std::string& line : first) {
        line = Fill(line, "build/bin/corvane-client", e2e::BinaryPath("corvane-client"));
        line = Fill(line, "31417", std::to_string(server.Port()));
    }
    std::string out;
    ASSERT_EQ(Shell({first[0], first[1]}, out), 0) << out;
    std::smatch logon;
    ASSERT_TRUE(std::regex_search(out, logon, std::regex(R"(logon id (\d+))"))) << out;
    const std::string id = logon[1].str();
    std::vector<std::string> rest{first[0]};
    for (size_t i = 2; i < first.size(); ++i) rest.push_back(Fill(first[i], "--logon N", "--logon " + id));
    rest.insert(rest.end(), failed.begin(), failed.end());
    rest.insert(rest.end(), audit.begin(), audit.end());
    ASSERT_EQ(Shell(rest, out), 0) << out << server.ErrorOutput();

    EXPECT_NE(out.find("VALID:1:No problems"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\nnew rows of INVOICES: \d+\n)"))) << out;
    // The failed entry is listed under the numbers feresubmit takes, its error on one
    // line, its tag files labelled by them.
    EXPECT_NE(out.find("| UID D S |"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n0 \| 1 0 1 +\| .*\| VALID:0:Tags invalid / NUMBER:Not an integer \|)")))
        << out;
    EXPECT_NE(out.find("--- document 0.1 (34 bytes): feresubmit 1 0 1 FILE\n"), std::string::npos) << out;
    EXPECT_NE(out.find("--- the deposit's whole tag list"), std::string::npos) << out;
    EXPECT_EQ(out.find("0.-2"), std::string::npos) << out;
    EXPECT_NE(out.find("feresubmit: done\n"), std::string::npos) << out;
    // The resubmitted row has no date: it prints empty.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\| 1 +\| Alder +\| +\| 0\.00)"))) << out;
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__FAILED_ENTRIES"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__AUDIT WHERE ACTION = 4 AND Notes = 'checked by hand'"), 1);
    EXPECT_NE(out.find("INVOICES: flags 0x70: AuditAdd AuditDelete AuditUpdate\n"), std::string::npos) << out;
    EXPECT_EQ(std::vector<std::string>{"fe.val"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(server.Home() + "/FailedEntries"))
            names.push_back(entry.path().filename().string());
        return names;
    }());
    EXPECT_EQ(server.Stop(), 0);
}

// Audit flags from the definition file and from docflags: a deposit, an update and a
// delete each leave their _AUDIT row while the flag is set, and none once it is cleared.
// Parent and child are set and shown the same ways.
TEST_F(UserRoad, ADocumentsFlagsComeFromItsDefinitionFileAndDocflags)
{
    const std::string ledger = Definition("ledger.txt", "document LEDGER\n"
                                                        "flags AuditAdd auditupdate AuditDelete\n"
                                                        "field NUMBER Int32\n"
                                                        "field MEMO String 40\n");
    const uint32_t admin = SetUpArchive({ledger});
    // The sample's "indexed NUMBER" line: the row store keeps an index of the field.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name = 'IX_QQQ_INVOICES_NUMBER'"), 1);
    std::string out;
    ASSERT_EQ(Client(admin, {"document", "LEDGER"}, out), 0) << out;
    EXPECT_NE(out.find("flags 0x70 (AuditAdd AuditDelete AuditUpdate)"), std::string::npos) << out;

    auto audits = [&](int action) {
        return Count("SELECT COUNT(*) FROM QQQ__AUDIT WHERE TableName = 'LEDGER' AND ACTION = " +
                     std::to_string(action));
    };
    e2e::WriteFile(dir.File("rows.txt"), "LEDGER\nNUMBER:1\nMEMO:first\nLEDGER\nNUMBER:2\nMEMO:second\n");
    ASSERT_EQ(Client(admin, {"deposit", dir.File("rows.txt")}, out), 0) << out;
    EXPECT_EQ(audits(1), 2);
    ASSERT_EQ(Client(admin, {"search", "LEDGER", "--update"}, out), 0) << out;
    std::smatch kept;
    ASSERT_TRUE(std::regex_search(out, kept, std::regex(R"(search handle (\d+))"))) << out;
    const std::string handle = kept[1].str();
    ASSERT_EQ(Client(admin, {"updaterow", "LEDGER", handle, "0", "MEMO=changed"}, out), 0) << out;
    ASSERT_EQ(Client(admin, {"deleterow", handle, "1"}, out), 0) << out;
    EXPECT_EQ(audits(3), 1);
    EXPECT_EQ(audits(2), 1);
    // Each names its BLOB of details; the audit rows print with their actions by name.
    EXPECT_EQ(Count("SELECT COUNT(*) FROM QQQ__AUDIT WHERE TableName = 'LEDGER' AND ExtendedInfo = 0"), 0);
    ASSERT_EQ(Client(admin, {"search", "_AUDIT", "TableName=LEDGER"}, out), 0) << out;
    for (const char* action : {"| Add Row ", "| Update Row ", "| Delete Row "})
        EXPECT_NE(out.find(action), std::string::npos) << action << "\n" << out;

    // Cleared, the add is no longer audited.
    ASSERT_EQ(Client(admin, {"docflags", "LEDGER", "-AuditAdd", "+Hidden"}, out), 0) << out;
    EXPECT_EQ(out, "LEDGER: flags 0x62: Hidden AuditDelete AuditUpdate\n");
    e2e::WriteFile(dir.File("third.txt"), "LEDGER\nNUMBER:3\n");
    ASSERT_EQ(Client(admin, {"deposit", dir.File("third.txt")}, out), 0) << out;
    EXPECT_EQ(audits(1), 2);

    // Parent and child: by docflags, and by a child's definition file.
    ASSERT_EQ(Client(admin, {"docflags", "INVOICES", "child=CUSTOMER:INV_", "+AutoCreateChild"}, out), 0) << out;
    EXPECT_EQ(out, "INVOICES: flags 0x280: Parent AutoCreateChild\n"
                   "  a parent: field CUSTOMER names the child documents, after the prefix \"INV_\"\n");
    ASSERT_EQ(Client(admin, {"lock"}, out), 0) << out;
    const std::string child = Definition("child.txt", "document INV_ALDER\nparent INVOICES\nfield NUMBER Int32\n");
    ASSERT_EQ(Client(admin, {"createdoc", child}, out), 0) << out;
    ASSERT_EQ(Client(admin, {"docflags", "INV_ALDER"}, out), 0) << out;
    EXPECT_NE(out.find("flags 0x" ), std::string::npos) << out;
    EXPECT_NE(out.find(": Child ParentID="), std::string::npos) << out;
    EXPECT_NE(out.find("  a child of INVOICES (list position "), std::string::npos) << out;
    ASSERT_EQ(Client(admin, {"docflags", "INVOICES", "-Parent", "-AutoCreateChild"}, out), 0) << out;
    EXPECT_EQ(out, "INVOICES: flags 0x0: none\n");

    // Words docflags and the definition file do not take are refused before the server
    // is asked.
    struct Case {
        std::vector<std::string> words;
        std::string error;
    } refused[] = {
        {{"docflags", "LEDGER", "+Parent"}, "+Parent goes with the field naming the children: child=FIELD:PREFIX"},
        {{"docflags", "LEDGER", "AuditAdd"}, "'AuditAdd' is not +FLAG, -FLAG, parent=DOCUMENT or child=FIELD:PREFIX"},
        {{"docflags", "LEDGER", "child=MEMO:" + std::string(16, 'P')}, "is longer than 15 characters"},
        {{"createdoc", Definition("bad.txt", "document BAD\nflags Audited\nfield A Int32\n")}, "unknown flag 'Audited'"},
        {{"createdoc", Definition("reserved.txt", "document BAD\nfield select Int32\n")},
         "the server would refuse this definition: "},
        {{"createdoc", Definition("indexed.txt", "document BAD\nfield A Int32\nindexed A B\n")},
         "the indexed line names B, which is no field of BAD"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.error);
        e2e::ProcessOptions options;
        options.errorFile = dir.File("client.err");
        std::vector<std::string> argv{e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                      "--logon", std::to_string(admin)};
        argv.insert(argv.end(), c.words.begin(), c.words.end());
        EXPECT_EQ(e2e::RunProgram(argv, options), 2);
        EXPECT_NE(e2e::ReadFile(dir.File("client.err")).find(c.error), std::string::npos)
            << e2e::ReadFile(dir.File("client.err"));
    }
    EXPECT_EQ(server.Stop(), 0);
}

// Each refusal a new user met names its cause in words they can act on; a row deposited
// without a date is found by date conditions as the README says.
// Initialising an archive set up already would put its access levels and users back to
// the defaults: the client refuses it, saying what would be reset, unless told --again.
TEST_F(UserRoad, InitialiseRefusesAnArchiveSetUpAlreadyUnlessToldAgain)
{
    const uint32_t admin = SetUpArchive();
    struct Case {
        std::vector<std::string> words;
        int code;
        std::vector<std::string> said;
    } cases[] = {
        {{"initialise"}, 1,
         {"initialise: refused: the archive is set up already (it has its built-in documents). Initialising it "
          "again keeps its documents and rows but resets the access levels and users to the defaults, replacing "
          "access levels 0 (",
          "users Administrator (level 0)", "guest (level 1)", "; give --again to do so\n"}},
        {{"initialise", "again"}, 2, {}},
        {{"users"}, 0, {"guest"}},
        {{"lock"}, 0, {}},
        {{"initialise", "--again"}, 0, {"initialise archive: reply 2"}},
    };
    std::string out;
    for (const Case& c : cases) {
        EXPECT_EQ(Client(admin, c.words, out), c.code) << c.words[0] << ": " << out;
        for (const std::string& text : c.said) EXPECT_NE(out.find(text), std::string::npos) << text << "\n" << out;
    }
}

TEST_F(UserRoad, RefusalsSayWhyAndUndatedRowsAreFoundAsTheReadmeSays)
{
    const std::string notes = Definition("notes.txt", "document NOTES\nfield MEMO String 40\nfield FTS BLOB\n");
    const uint32_t admin = SetUpArchive({notes});
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(guest, 0u);
    e2e::WriteFile(dir.File("tags.txt"), "INVOICES\nNUMBER:17\n");
    std::string out;
    ASSERT_EQ(Client(admin, {"deposit", dir.File("tags.txt")}, out), 0) << out;
    // The guest (level 1) may read INVOICES, and add rows to nothing.
    const std::string levels = dir.File("levels.bin");
    for (const std::vector<std::string>& words : {std::vector<std::string>{"levels-fetch", levels},
                                                  {"levels-edit", levels, "1", "INVOICES", "+read"},
                                                  {"levels-send", levels},
                                                  {"levels-release"}})
        ASSERT_EQ(Client(admin, words, out), 0) << out;
    struct Case {
        uint32_t logon;
        std::vector<std::string> words;
        int code;
        std::vector<std::string> said;
    } cases[] = {
        {admin, {"search", "INVOICES", "ISSUED<01/01/2020"}, 0, {"1 rows\n"}},
        {admin, {"search", "INVOICES", "ISSUED<01/01/2020", "ISSUED!="}, 0, {"0 rows\n"}},
        {admin, {"search", "INVOICES", "ISSUED="}, 0, {"1 rows\n"}},
        {guest, {"deposit", dir.File("tags.txt")}, 1,
         {"deposit: reply 4 (failure), value 0: the tags were not deposited\n"
          "deposit: this logon lacks the add right on document INVOICES (see rights"}},
        {guest, {"deposit", Definition("notes.tags", "NOTES\nMEMO:x\n")}, 1,
         {"deposit: NOTES is no document this logon may read: it does not exist, or the logon lacks the read and add "
          "rights on it"}},
        {guest, {"documents"}, 0,
         {"3 of 6 document(s) shown to this logon, 1 of them with the read right",
          "_ANNOTATIONS: alDocNo 1, 17 field(s), row of 648 bytes, flags 0x3 (Hidden System), your rights 0x0 (every "
          "logon may search it)"}},
        {guest, {"rights"}, 0,
         {"_LINKS                   none (every logon may search it)\n", "INVOICES                 read\n"}},
        {admin, {"ftsearch", "NOTES", "lazy"}, 1,
         {"ftsearch: no search made: NOTES has no full-text index yet (corvane-indexer makes it"}},
        {admin, {"ftsearch", "INVOICES", "lazy"}, 1, {"INVOICES has no full-text field"}},
        {admin, {"emailmany", "ann@example.org", "May", "", "1"}, 1,
         {"emailmany failed: Missing 1 or more parameters: The e-mail has no message: the request gave no text and "
          "EMAILMSG names no message file"}},
        {guest, {"docflags", "INVOICES", "+AuditAdd"}, 1,
         {"docflags INVOICES: reply 6000 (permission denied: administrators only"}},
        {guest, {"lock"}, 1, {"lock archive: reply 6000 (permission denied: administrators only"}},
        {admin, {"lock"}, 0, {}},
        // The lock ended the guest's session.
        {guest, {"documents"}, 1, {"documents: reply 6000 (permission denied: the --logon id names no session"}},
        {admin, {"addfield", "INVOICES", "PAID", "Date"}, 1,
         {"result -1 (failed: the document has rows: fields are added only while a document has none"}},
        {admin, {"addfield", "NOTES", "PAID", "Date"}, 0, {}},
        {admin, {"unlock"}, 0, {}},
        {admin, {"addfield", "NOTES", "DUE", "Date"}, 1, {"(failed: the archive is not locked: lock it first"}},
        {admin, {"regset", "SYSTEM.Copies", "dword", "2"}, 1,
         {"result -1 (no settings store is open: the server opens none at its start, so an administrator opens it "
          "with regopen"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words.front());
        EXPECT_EQ(Client(c.logon, c.words, out), c.code) << out;
        for (const std::string& said : c.said) EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
    }
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

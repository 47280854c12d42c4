// The road a new user walks, through corvane-client against the real server: every
// command block of the README runs word for word on a fresh home that scripts/run made
// (only its placeholders filled in), a
// document's flags are set from its definition file and by docflags and its audited
// rows leave _AUDIT rows, and every refusal on the way says why, the private PostgreSQL
// cluster's failed starts among them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "tests/pages/tiff_fixture.h"

namespace {

// An indented command block of the README: the heading of its section and its lines.
struct CommandBlock {
    std::string heading;
    std::vector<std::string> lines;
};

std::vector<CommandBlock> CommandBlocks(const std::string& readme)
{
    std::vector<CommandBlock> blocks;
    std::istringstream in(readme);
    std::string heading;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("#")) heading = line;
        const bool command = line.starts_with("    ") && line.find_first_not_of(' ') != std::string::npos;
        if (command && !inside) blocks.push_back({heading, {}});
        if (command) blocks.back().lines.push_back(line.substr(4));
        inside = command;
    }
    return blocks;
}

// Replaces every occurrence of a placeholder the README marks.
std::string Fill(std::string text, const std::string& placeholder, const std::string& value)
{
    for (size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size())
        text.replace(at, placeholder.size(), value);
    return text;
}

// The parts of a text the README quotes from what a command prints, each "..." in it
// standing for what is left out.
std::vector<std::string> QuotedParts(const std::string& quoted)
{
    std::vector<std::string> parts;
    std::string rest = quoted + "...";
    for (size_t at; (at = rest.find("...")) != std::string::npos; rest.erase(0, at + 3)) {
        std::string part = rest.substr(0, at);
        part.erase(0, part.find_first_not_of(' '));
        part.erase(part.find_last_not_of(' ') + 1);
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// The blocks and lines of the README that the walk does not run, each with its reason:
// a block by its first line, a line by its beginning. Each must still be in the README.
struct NotRun {
    const char* beginning;
    const char* reason;
    bool wholeBlock;
};
constexpr NotRun kNotRun[] = {
    {"scripts/run", "the walk runs it itself, beside the commands: it serves in the foreground until stopped", false},
    {"scripts/test", "the whole suite, this test among them", false},
    {"cmake --build build-asan", "rebuilds the tree this test runs from", false},
    {"ctest ", "runs the suite this test is part of", false},
    {"build-asan/bin/", "runs the suite this test is part of", false},
    {"scripts/fuzz", "builds a tree of its own with clang and fuzzes for minutes", false},
    {"ORACLEDBNAME=", "lines of corvane.ini, not commands", true},
    {"[MAIL]", "the text of corvane-mail.ini, not commands", true},
    {"$c dbhive INVOICES 'ISSUED<01/01/2020' 'ISSUED!=' --to postgresql://db/old",
     "names an example database server; the line before it hives into SQLite", false},
};

class UserRoad : public e2e::ServerTest {
protected:
    void StartServer()
    {
        server.Setting("AUDIT", "1");
        ASSERT_TRUE(StartAll());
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

// Every command block of the README, in order, as a new user runs them: scripts/run makes a
// fresh home and serves (with the SMTP sink, so that mail arrives), and each line runs with
// bash in one working directory, whose relative paths reach the source tree's tools/ and
// scripts/, beside the user's own files (a scan, a CSV ledger). Only what the README says
// to put in is filled in: the client's path, the ports, the run directory, the logon id N
// and search handle H printed before, and the paths of the scan directory, the private
// cluster and the hives. A line that fails fails the test with everything printed so far,
// unless its comment says it exits with that status and quotes what it prints.
TEST_F(UserRoad, TheReadmesCommandBlocksRunWordForWord)
{
    const std::vector<CommandBlock> blocks = CommandBlocks(e2e::ReadFile(e2e::SourcePath("README.md")));
    const std::string work = Work();
    std::filesystem::create_directory_symlink(e2e::SourcePath("scripts"), work + "/scripts");
    ASSERT_TRUE(tifftest::WriteTestTIFF(work + "/scan.tif", {"scan", false, 4, 320, 40, 40, 1, 1, 3}));
    e2e::WriteFile(work + "/ledger.csv", "NUMBER,CUSTOMER,ISSUED,AMOUNT,RATE,NOTES,BLOB\r\n"
                                         "21,\"Ann Smith\",03/02/2026,40.00,0,\"\",0\r\n"
                                         "22,\"Birch\",04/02/2026,9.75,0,\"\",0\r\n"
                                         "23,\"Ann Jones\",12/05/2019,120.00,0,\"\",0\r\n"
                                         "24,\"Cedar\",01/01/1970,5.00,0,\"\",0\r\n");
    const std::string run = dir.File("run");
    const uint16_t port = e2e::FreeLoopbackPort(4);
    ASSERT_NE(port, 0);
    const std::string pgDirectory = "/tmp/corvane-readme-pg-" + std::to_string(getpid());
    e2e::ProcessOptions options{work,
                                {{"CORVANE_PORT", std::to_string(port)},
                                 {"CORVANE_LOGIN_PORT", std::to_string(port + 1)},
                                 {"CORVANE_SMTP_SINK_PORT", std::to_string(port + 2)},
                                 {"CORVANE_RUN_DIR", run},
                                 {"CORVANE_BUILD_DIR", CORVANE_BINARY_DIR}},
                                dir.File("run.out"), dir.File("run.err"), ""};
    e2e::Process script({e2e::SourcePath("scripts/run")}, options);
    // Whatever fails, neither the servers nor the private cluster are left behind.
    struct Ender {
        e2e::Process& script;
        uint16_t port;
        std::string pgDirectory;
        ~Ender()
        {
            e2e::RunProgram({e2e::SourcePath("scripts/pgcluster"), "stop", pgDirectory});
            std::filesystem::remove_all(pgDirectory);
            if (!script.Running()) return;
            e2e::StopServerRequest(port);
            if (script.Wait(std::chrono::seconds(10))) return;
            script.Signal(SIGTERM);
            script.Wait(std::chrono::seconds(10));
        }
    } ender{script, port, pgDirectory};
    ASSERT_TRUE(e2e::WaitFor([&] { return !script.Running() || e2e::PortAccepts(port); }));
    ASSERT_TRUE(script.Running()) << e2e::ReadFile(dir.File("run.out")) << e2e::ReadFile(dir.File("run.err"));

    std::vector<bool> notRunUsed(std::size(kNotRun));
    auto notRun = [&](const std::string& line, bool wholeBlock) {
        for (size_t i = 0; i < std::size(kNotRun); ++i)
            if (line.starts_with(kNotRun[i].beginning) && kNotRun[i].wholeBlock == wholeBlock) {
                notRunUsed[i] = true;
                return true;
            }
        return false;
    };
    std::string transcript, prelude, logonId, handle, clusterURI;
    const std::regex assignment(R"(^(export )?[A-Za-z_][A-Za-z_0-9]*=)");
    int lines = 0;
    for (const CommandBlock& block : blocks) {
        if (notRun(block.lines.front(), true)) continue;
        for (const std::string& written : block.lines) {
            if (notRun(written, false)) continue;
            std::string line = Fill(written, "build/bin/corvane-client", e2e::BinaryPath("corvane-client"));
            line = Fill(line, "build/run/", run + "/");
            line = Fill(line, "31417", std::to_string(port));
            line = Fill(line, "/tmp/scan", dir.File("scan"));
            line = Fill(line, "/tmp/corvane-pg", pgDirectory);
            line = Fill(line, "15432", std::to_string(port + 3));
            line = Fill(line, "/archive/", dir.File("archive/"));
            line = Fill(line, "--logon N", "--logon " + logonId);
            line = Fill(line, "=postgresql://...", "=" + clusterURI);
            const size_t comment = line.find('#');
            line = std::regex_replace(line.substr(0, comment), std::regex(R"( H(?= |$))"), " " + handle) +
                   (comment == std::string::npos ? "" : line.substr(comment));
            const bool state = std::regex_search(line, assignment);
            // A line whose comment says it exits with another status is to end with that one,
            // printing the text the comment quotes.
            int expected = 0;
            std::vector<std::string> expectedParts;
            std::smatch exits;
            const std::string remark = line.substr(std::min(line.find('#'), line.size()));
            if (std::regex_search(remark, exits, std::regex(R"re(^# exits (\d+): "([^"]*)")re"))) {
                expected = std::stoi(exits[1].str());
                expectedParts = QuotedParts(exits[2].str());
            }
            // The indexer takes a deposited text within a second or two: a full-text search
            // waits for it.
            if (line.starts_with("$c ftsearch")) {
                ASSERT_TRUE(e2e::WaitFor([&] {
                    return e2e::RunProgram({"/bin/bash", "-c", prelude + line}, {work, {}, "", "", ""}) == 0;
                })) << transcript << "\nthe indexer's log:\n" << e2e::ReadFile(run + "/indexer.log");
            }
            const std::string file = dir.File("line" + std::to_string(++lines) + ".out");
            // A password the client asks for (the hive database's) comes on standard input.
            const int status = e2e::RunProgram({"/bin/bash", "-c", "set -eo pipefail\n" + prelude + line},
                                               {work, {}, file, file, "hive-secret\n"});
            const std::string out = e2e::ReadFile(file);
            transcript += "$ " + written + "\n" + out;
            ASSERT_EQ(status, expected) << block.heading << "\n" << transcript;
            for (const std::string& part : expectedParts)
                EXPECT_NE(out.find(part), std::string::npos) << part << "\n" << transcript;
            if (state) prelude += line + "\n";
            std::smatch found;
            if (std::regex_search(out, found, std::regex(R"(logon id (\d+))")) && logonId.empty())
                logonId = found[1].str();
            if (std::regex_search(out, found, std::regex(R"(search handle (\d+))"))) handle = found[1].str();
            if (std::regex_search(out, found, std::regex(R"((postgresql://\S+))"))) clusterURI = found[1].str();
        }
    }
    for (size_t i = 0; i < std::size(kNotRun); ++i)
        EXPECT_TRUE(notRunUsed[i]) << "no README line begins with " << kNotRun[i].beginning;

    const std::string& out = transcript;
    for (const char* said : {"VALID:1:No problems", "\nnew rows of INVOICES: 3\n",
                             // The failed entry is listed under the numbers feresubmit takes,
                             // its tag files labelled by them.
                             "| UID D S |", "--- document 0.1 (34 bytes): feresubmit 1 0 1 FILE\n",
                             "--- the deposit's whole tag list", "feresubmit: done\n",
                             "INVOICES: flags 0x70: AuditAdd AuditDelete AuditUpdate\n", "BLOB 9: 3 pages of type 2\n",
                             "/scan/00000009.PDF\t"})
        EXPECT_NE(out.find(said), std::string::npos) << said << "\n" << out;
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\n0 \| 1 0 1 +\| .*\| VALID:0:Tags invalid / NUMBER:Not an integer \|)")))
        << out;
    EXPECT_EQ(out.find("0.-2"), std::string::npos) << out;
    // The resubmitted row has no date: it prints empty.
    EXPECT_TRUE(std::regex_search(out, std::regex(R"(\| 1 +\| Alder +\| +\| 0\.00)"))) << out;
    EXPECT_EQ(std::vector<std::string>{"fe.val"}, [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(run + "/home/FailedEntries"))
            names.push_back(entry.path().filename().string());
        return names;
    }());
    // The e-mails arrived at the sink.
    EXPECT_TRUE(std::filesystem::exists(run + "/mail/sent/2.eml"));
    EXPECT_EQ(e2e::RunProgram({e2e::BinaryPath("corvane-client"), "--port", std::to_string(port), "stop"}), 0);
    EXPECT_EQ(script.Wait(std::chrono::seconds(30)), 0);
}

// The private cluster's start beyond what the README walks: a cluster that an older
// pgcluster started has no port file, and a start on it still prints its URI with its port;
// a start that fails exits 1 with the reason and what to do, for a file where the directory
// should be, a port another program listens on and a damaged data directory.
TEST_F(UserRoad, APrivateClustersStartFindsItsPortOrSaysWhyItFailed)
{
    // Run as root, the script runs the cluster as the postgres user, who must reach the
    // directory.
    std::filesystem::permissions(dir.Path(),
                                 std::filesystem::perms::group_exec | std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const std::string cluster = dir.File("cluster");
    // Whatever fails, the cluster is not left running.
    struct Stopper {
        std::string cluster;
        ~Stopper() { e2e::RunProgram({e2e::SourcePath("scripts/pgcluster"), "stop", cluster}); }
    } stopper{cluster};
    std::string out, err;
    // The C locale keeps PostgreSQL's log in the words looked for.
    auto pgcluster = [&](const std::vector<std::string>& words) {
        std::vector<std::string> argv{e2e::SourcePath("scripts/pgcluster")};
        argv.insert(argv.end(), words.begin(), words.end());
        const std::string file = dir.File("pgcluster" + std::to_string(++runs));
        const int status = e2e::RunProgram(argv, {"", {{"LC_ALL", "C"}}, file + ".out", file + ".err", ""});
        out = e2e::ReadFile(file + ".out");
        err = e2e::ReadFile(file + ".err");
        return status;
    };
    const uint16_t port = e2e::FreeLoopbackPort();
    ASSERT_NE(port, 0);
    const std::string uri = "postgresql://postgres@127.0.0.1:" + std::to_string(port) + "/postgres\n";
    ASSERT_EQ(pgcluster({"start", cluster, std::to_string(port)}), 0) << err;
    EXPECT_EQ(out, uri);
    std::filesystem::remove(cluster + "/port");
    EXPECT_EQ(pgcluster({"start", cluster}), 0) << err;
    EXPECT_EQ(out, uri) << err;
    EXPECT_NE(err.find("pgcluster: the cluster in " + cluster + " runs already"), std::string::npos) << err;
    EXPECT_EQ(e2e::ReadFile(cluster + "/port"), std::to_string(port) + "\n");
    ASSERT_EQ(pgcluster({"stop", cluster}), 0) << err;

    const std::string file = dir.File("file");
    e2e::WriteFile(file, "");
    e2e::LoopbackListener holder(e2e::FreeLoopbackPort());
    const std::string taken = std::to_string(holder.Port());
    const std::string notStarted = "pgcluster: PostgreSQL did not start in " + cluster + "; the end of its log (";
    const std::string stopOrRemove = "pgcluster: \"scripts/pgcluster stop " + cluster +
                                     "\" stops a cluster left running there; removing " + cluster +
                                     " starts it anew, without its data\n";
    struct Case {
        std::string what;
        std::vector<std::string> words;
        std::string damaged;  // a file of the cluster overwritten first
        std::vector<std::string> said;
    } cases[] = {
        {"a file for the directory",
         {"start", file},
         "",
         {"pgcluster: " + file + " is a file, not a directory; give a directory for the cluster (a new one is made), "
                                 "or remove " + file + "\n"}},
        {"a taken port",
         {"start", cluster, taken},
         "",
         {notStarted, "could not bind IPv4 address \"127.0.0.1\": Address already in use",
          "pgcluster: if port " + taken + " is taken, give another port or none (a free one is picked)\n",
          stopOrRemove}},
        {"a damaged data directory",
         {"start", cluster},
         cluster + "/data/PG_VERSION",
         {notStarted, "database files are incompatible with server", stopOrRemove}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.damaged.empty()) e2e::WriteFile(c.damaged, "7\n");
        EXPECT_EQ(pgcluster(c.words), 1) << err;
        EXPECT_EQ(out, "");
        for (const std::string& said : c.said) EXPECT_NE(err.find(said), std::string::npos) << said << "\n" << err;
    }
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
    StartServer();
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

// Initialising an archive set up already would put its access levels and users back to
// the defaults: the client refuses it, saying what would be reset, unless told --again.
TEST_F(UserRoad, InitialiseRefusesAnArchiveSetUpAlreadyUnlessToldAgain)
{
    StartServer();
    const uint32_t admin = SetUpArchive();
    // A user enters the user table at their first logon.
    ASSERT_NE(e2e::Logon(server.Port(), "guest", "guest"), 0u);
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

// Each refusal a new user met names its cause in words they can act on; a row deposited
// without a date is found by date conditions as the README says.
TEST_F(UserRoad, RefusalsSayWhyAndUndatedRowsAreFoundAsTheReadmeSays)
{
    const std::string notes = Definition("notes.txt", "document NOTES\nfield MEMO String 40\nfield FTS BLOB\n");
    StartServer();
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

// The hive requests on the wire, through the real server: what each answers to an
// administrator and to anyone else, the hive lock, a delete-only hive that finds
// nothing copied, and a table of hostile requests of both hives (cut short, oversized, counts that
// disagree with the bytes, hostile names and connection texts, a stalled client), each
// refused or closed while the server goes on serving and the archive stays as it was.
// The sanitizer build runs this table too.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/scramblekeys.h"
#include "harness.h"
#include "hive_home.h"
#include "msglib/scramble.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using e2e::Words;

std::string Z(const std::string& text) { return text + std::string(1, '\0'); }
std::string Text(const std::string& text) { return Words({static_cast<int64_t>(text.size() + 1)}) + Z(text); }
std::string Header(uint32_t code, int64_t value) { return Words({code, value}); }
// A reply with a text: {code, length + 1}, the text and its NUL.
std::string WithText(uint32_t code, const std::string& text) { return Header(code, text.size() + 1) + Z(text); }

// A password as 3098 and 3099 carry it: its count, then its bytes and NUL scrambled.
std::string Password(const std::string& password)
{
    std::string bytes = Z(password);
    ZorbScramble(bytes.data(), bytes.size(), HivePasswordKey);
    return Words({static_cast<int64_t>(bytes.size())}) + bytes;
}

// The search NUMBER = value on INVOICES, with its end.
std::string NumberIs(int32_t value) { return Words({0, 0, value, -1}); }

class HiveRequests : public e2e::ServerTest {
protected:
    void SetUp() override
    {
        e2e::StartHiveHome(login, server, admin);
        if (HasFatalFailure()) return;
        guest = e2e::Logon(server.Port(), "guest", "guest");
        ASSERT_NE(guest, 0u);
        e2e::DepositHiveGroup(server.Port(), admin, 1);
    }

    // Everything the server sends after the request (sent whole, then the sending side
    // shut), until it closes.
    std::string Answer(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload = "")
    {
        const int socket = e2e::ConnectFrom("127.0.0.1", server.Port());
        if (socket < 0) return "no connection";
        const std::string request = e2e::RequestBytes(logonId, id, length, payload);
        send(socket, request.data(), request.size(), MSG_NOSIGNAL);
        shutdown(socket, SHUT_WR);
        std::string answer;
        char buffer[4096];
        ssize_t got;
        while ((got = recv(socket, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<size_t>(got));
        close(socket);
        return answer;
    }
    // The answer after the server main's first header {2, 1}.
    std::string After(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload = "")
    {
        const std::string answer = Answer(logonId, id, length, payload);
        EXPECT_EQ(answer.substr(0, 8), Header(2, 1)) << id;
        return answer.size() >= 8 ? answer.substr(8) : answer;
    }

    bool Locked() const { return std::filesystem::exists(server.Home() + "/archhive.lck"); }
    long long Rows() { return e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_INVOICES"); }

    uint32_t admin = 0, guest = 0;
};

TEST_F(HiveRequests, EachAnswersAsItsProtocolSaysAndOnlyToAdministrators)
{
    const std::string search = Z("INVOICES") + Words({16}) + NumberIs(10);
    const std::string denied = Header(6000, 0);
    const std::string onlyAdministrators = "Only an administrator may use this function";

    // Nobody but an administrator starts, clears, tests or transfers a hive.
    EXPECT_EQ(After(guest, 3094, 9, search), denied);
    EXPECT_FALSE(Locked());
    EXPECT_EQ(After(guest, 3095, 0), denied);
    EXPECT_EQ(After(guest, 3098, 1, Z("") + Text("u") + Password("p")), denied);
    EXPECT_EQ(After(guest, 3099, 4), denied);
    EXPECT_EQ(After(guest, 3096, 9, Z("INVOICES")), Text(onlyAdministrators) + Words({-1, -1}));
    EXPECT_EQ(After(guest, 3097, 9, Z("INVOICES")), WithText(6000, onlyAdministrators));
    for (uint32_t id : {3055u, 3056u, 3057u, 3058u, 3059u}) EXPECT_EQ(After(guest, id, 1), denied) << id;
    EXPECT_EQ(After(guest, 3060, 5, Z("hive") + Words({1, 1, 0})), denied);

    // The first search takes the lock; a second is told a hive is in process.
    EXPECT_EQ(After(admin, 3094, 9, search), Header(2, 3));
    EXPECT_TRUE(Locked());
    EXPECT_EQ(After(admin, 3094, 9, search), Header(2, -9999) + Text("A hive is already in process"));
    EXPECT_TRUE(Locked());
    // Another's clearing is refused before it touches the candidates.
    EXPECT_EQ(After(guest, 3095, 0), denied);
    EXPECT_EQ(After(admin, 3096, 9, Z("INVOICES")),
              Text("About to look for related documents in _ANNOTATIONS") + Text("Done related documents for _ANNOTATIONS") +
                  Text("About to look for related documents in _FAILED_ENTRIES") +
                  Text("Done related documents for _FAILED_ENTRIES") + Text("About to look for related documents in LETTERS") +
                  Text("Done related documents for LETTERS") + Text("Total related documents found is 1") +
                  Words({-1, 0}));
    // The container, its two BLOBs, and the page of the third invoice.
    EXPECT_EQ(After(admin, 3097, 9, Z("INVOICES")), WithText(2, "Got 4 BLOBs taking up 0MB"));

    // The archive's own database is no target, however it is named.
    const std::string own = "You cannot hive to the database you are hiving from";
    EXPECT_EQ(After(admin, 3098, 1, Z("") + Text("u") + Password("p")), WithText(4, own));
    const std::string file = server.Home() + "/./corvane.sqlite";
    EXPECT_EQ(After(admin, 3098, static_cast<uint32_t>(file.size() + 1), Z(file) + Text("u") + Password("p")),
              WithText(4, own));
    const std::string target = dir.File("target.sqlite");
    EXPECT_EQ(After(admin, 3098, static_cast<uint32_t>(target.size() + 1), Z(target) + Text("u") + Password("p")),
              Header(2, 0));
    // The test made nothing: what the logon made is gone again, and a database that was
    // there before stays as it was.
    for (const char* made : {"", "-wal", "-shm", "-journal"})
        EXPECT_FALSE(std::filesystem::exists(target + made)) << made;
    std::filesystem::create_directories(dir.File("kept"));
    ASSERT_EQ(e2e::QueryHome(dir.File("kept"), "CREATE TABLE KEPT(A INTEGER)"), 0);
    const std::string kept = dir.File("kept/corvane.sqlite");
    EXPECT_EQ(After(admin, 3098, static_cast<uint32_t>(kept.size() + 1), Z(kept) + Text("u") + Password("p")),
              Header(2, 0));
    EXPECT_EQ(e2e::QueryHome(dir.File("kept"), "SELECT COUNT(*) FROM KEPT"), 0);

    // Deleting only: nothing was copied, so the delete says what to run and nothing
    // leaves; no target is read.
    const long long rows = Rows();
    EXPECT_EQ(After(admin, 3099, 4),
              Header(2, 1) + Text("About to delete hived tags from source archive") +
                  Text("Nothing to delete: no copy of the hive's candidates is recorded (hive-search and hive-clear "
                       "forget it). Run hive-todb copy, or move, first") +
                  Words({-1}) + Header(4, 0));
    EXPECT_EQ(Rows(), rows);
    const std::string unknown = "IPHiveToDB:Unknown hive mode 3";
    EXPECT_EQ(After(admin, 3099, 3), WithText(4, unknown));

    // 3100 answers nobody; only an administrator's removes the lock.
    EXPECT_EQ(After(guest, 3100, 0), "");
    EXPECT_TRUE(Locked());
    EXPECT_EQ(After(admin, 3100, 0), "");
    EXPECT_FALSE(Locked());

    // A search without candidates, or that fails, leaves no lock behind.
    EXPECT_EQ(After(admin, 3094, 9, Z("INVOICES") + Words({16}) + NumberIs(99)), Header(2, 0));
    EXPECT_FALSE(Locked());
    EXPECT_EQ(After(admin, 3094, 7, Z("_LINKS") + Words({4, -1})),
              Header(2, -1) + Text("CreateHiveSearchOracle:_LINKS does not have a valid BLOB field"));
    EXPECT_FALSE(Locked());
    // Once the candidates are cleared no hive search is in process: its related rows and
    // its BLOB list are refused in words.
    EXPECT_EQ(After(admin, 3095, 0), Header(2, 0));
    const std::string noSearch = "No hive search is in process: run hive-search (and hive-related) first";
    EXPECT_EQ(After(admin, 3096, 9, Z("INVOICES")), Text(noSearch) + Words({-1, -1}));
    EXPECT_EQ(After(admin, 3097, 9, Z("INVOICES")), WithText(4, noSearch));
    EXPECT_EQ(server.Stop(), 0);
}

struct Case {
    const char* what;
    uint32_t id;
    uint32_t length;
    std::string payload;
    std::string answer;  // after the first header {2, 1}
};

// The hostile table's trickling clients are dropped at a short time-out, which only its
// server has: the honest requests of the other tests keep the default.
class HostileHiveRequests : public HiveRequests {
protected:
    void SetUp() override
    {
        server.Setting("CLIENTTIMEOUT", "2");
        HiveRequests::SetUp();
    }
};

TEST_F(HostileHiveRequests, HostileRequestsAreRefusedOrClosedAndTheArchiveStaysAsItWas)
{
    const long long rows = Rows();
    const std::string closed;
    const std::string failed = Header(4, 0);
    const std::string noConnection = "Failed to connect to database: ";
    // 3098 for a target, its length the header's value.
    auto test = [](const char* what, const std::string& database, const std::string& answer) {
        return Case{what, 3098, static_cast<uint32_t>(database.size() + 1),
                    Z(database) + Text("postgres") + Password("secret"), answer};
    };
    // 3099 copying to a target, its length counted.
    auto copy = [](const char* what, const std::string& database, const std::string& answer) {
        return Case{what, 3099, 1, Text(database) + Text("postgres") + Password("secret"), answer};
    };
    // 3094 for a document name, with an empty condition list.
    auto named = [](const char* what, const std::string& name, const std::string& answer) {
        return Case{what, 3094, static_cast<uint32_t>(name.size() + 1), Z(name) + Words({4, -1}), answer};
    };
    // 3060 into a directory, then the numbers after it.
    auto perform = [](const char* what, const std::string& directory, const std::string& numbers,
                      const std::string& answer) {
        return Case{what, 3060, static_cast<uint32_t>(directory.size() + 1), Z(directory) + numbers, answer};
    };
    const std::string ini = e2e::ReadFile(server.Home() + "/tables.ini");
    const std::vector<Case> cases = {
        {"a name longer than any document's", 3094, 5000, Z("INVOICES"), failed},
        {"a name cut short", 3094, 20, "INVO", closed},
        {"a negative condition count", 3094, 9, Z("INVOICES") + Words({-1}), failed},
        {"a condition count past the limit", 3094, 9, Z("INVOICES") + Words({0x40000000}), failed},
        {"conditions cut short", 3094, 9, Z("INVOICES") + Words({100}) + Words({0, 0}), closed},
        {"a condition on no field", 3094, 9, Z("INVOICES") + Words({16, 99, 0, 1, -1}),
         Header(2, -1) + Text("CreateHiveSearchOracle:condition 1 names field 99, but INVOICES has 4 fields")},
        {"a text that runs past its field", 3094, 9, Z("INVOICES") + Words({34, 1, 0}) + std::string(22, 'A') + Words({-1}),
         Header(2, -1) +
             Text("CreateHiveSearchOracle:the text of condition 1 (field CUSTOMER) does not end within the field")},
        named("SQL as a document name", "INVOICES; DROP TABLE QQQ_INVOICES", Header(6000, 0)),
        named("a path as a document name", "../etc/x", Header(6000, 0)),
        {"a source name too long", 3096, 129, Z(std::string(128, 'A')), closed},
        {"a source name cut short", 3096, 40, "INV", closed},
        {"an unknown source", 3097, 7, Z("NOBODY"),
         WithText(4, "ExpandHCBLOBListOracle:NOBODY does not have a valid BLOB field")},
        {"a BLOB list source too long", 3097, 200, Z("A"), closed},
        {"a target too long", 3098, 1025, std::string(1025, 'x'), closed},
        {"a negative user length", 3098, 2, Z("x") + Words({-1}), closed},
        {"a password too long", 3098, 2, Z("x") + Text("u") + Words({2000}), closed},
        {"a password cut short", 3098, 2, Z("x") + Text("u") + Words({20}) + "abc", closed},
        {"a transfer's target too long", 3099, 1, Words({5000}) + "x", closed},
        {"a transfer cut short", 3099, 2, Text("target"), closed},
        // A file of that name beside the archive, as a target may be; never SQL.
        test("SQL as a target", "x'; DROP TABLE QQQ_INVOICES;--", Header(2, 0)),
        // The directory hive without a hive, and with directories it refuses.
        {"a hive from no search", 3055, 999, "", failed},
        {"a search added to no hive", 3057, 999, "", failed},
        {"no hive to report", 3058, 0, "", Words({0, 0, 0, 0, 0})},
        {"no hive to perform", 3059, 2, "", Header(2, -3)},
        {"no hive to end", 3056, 0, "", Header(2, 0)},
        perform("no hive in a directory", dir.File("hive"), Words({1, 1, 0}), Header(2, -3)),
        perform("the home directory", server.Home(), Words({1, 1, 0}), closed),
        perform("the home directory by another path", server.Home() + "/x/../", Words({1, 1, 0}), closed),
        perform("the home directory relative to itself", ".", Words({1, 1, 0}), closed),
        perform("a control character", "hi\nve", Words({1, 1, 0}), failed),
        perform("a client version past 1", dir.File("hive"), Words({2, 1, 0}), failed),
        perform("numbers cut short", dir.File("hive"), Words({1}), closed),
        {"a hive directory too long", 3060, 2000, std::string(2000, 'x'), closed},
        {"a hive directory cut short", 3060, 50, "abc", closed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(After(admin, c.id, c.length, c.payload), c.answer) << c.what << "\n" << server.ErrorOutput();
        ASSERT_EQ(e2e::Request(server.Port(), admin, 3000, 0).headers, (e2e::Headers{{2, 1}, {2, 6}})) << c.what;
    }
    // A target that cannot be reached is refused with the database's own reason after
    // the failure text, and never with the password.
    const std::vector<Case> unreachable = {
        test("a server that is not there", "host=127.0.0.1 port=1 dbname=x connect_timeout=2", "Connection refused"),
        copy("a malformed URI", "postgresql://[::1", "IPv6 host address"),
        copy("a file in no directory", "/nonexistent/dir/hive.sqlite", "unable to open database file"),
        test("a file that is no database", server.Home() + "/tables.ini", "not a database"),
        test("a password in the target's text", "postgresql://u:secret@127.0.0.1:1/x?connect_timeout=2",
             "Connection refused"),
    };
    for (const Case& c : unreachable) {
        const std::string answer = After(admin, c.id, c.length, c.payload);
        ASSERT_GE(answer.size(), 8u) << c.what;
        EXPECT_EQ(answer.substr(0, 4), Header(4, 0).substr(0, 4)) << c.what;
        const std::string text = answer.substr(8);
        EXPECT_EQ(text.rfind(noConnection, 0), 0u) << c.what << ": " << text;
        EXPECT_NE(text.find(c.answer), std::string::npos) << c.what << ": " << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << c.what << ": " << text;
    }
    EXPECT_EQ(e2e::ReadFile(server.Home() + "/tables.ini"), ini);
    EXPECT_FALSE(Locked());
    // A client that trickles its target text is dropped; the next is served.
    e2e::ExpectATrickleDropped(server.Port(), e2e::RequestBytes(admin, 3098, 1000, "x"));
    e2e::ExpectATrickleDropped(server.Port(), e2e::RequestBytes(admin, 3060, 1000, "x"));
    EXPECT_FALSE(std::filesystem::exists(dir.File("hive"))) << "no refused hive made its directory";
    EXPECT_FALSE(std::filesystem::exists(server.Home() + "/x'; DROP TABLE QQQ_INVOICES;--")) << "a test makes no file";
    EXPECT_EQ(Rows(), rows);
    // Through corvane-client: dbhive says why its target cannot be reached, and how its
    // password is given when standard input holds none.
    struct ClientCase {
        const char* what;
        std::string input;
        int status;
        std::string output;
        std::string errors;
    } clientCases[] = {
        {"no password on standard input", "", 2, "",
         "corvane-client: no password given: standard input ended before it (type it, or give it as the first line "
         "of standard input)\n"},
        {"a target in no directory", "secret\n", 1,
         "hive-todb: Failed to connect to database: unable to open database file", ""},
    };
    for (const ClientCase& c : clientCases) {
        e2e::ProcessOptions options;
        options.outputFile = dir.File(std::string(c.what) + ".out");
        options.errorFile = dir.File(std::string(c.what) + ".err");
        options.inputText = c.input;
        EXPECT_EQ(e2e::RunProgram({e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                   "--logon", std::to_string(admin), "dbhive", "INVOICES", "--to",
                                   "/nonexistent/dir/hive.sqlite", "--user", "postgres"},
                                  options),
                  c.status)
            << c.what;
        EXPECT_NE(e2e::ReadFile(options.outputFile).find(c.output), std::string::npos)
            << c.what << ": " << e2e::ReadFile(options.outputFile);
        EXPECT_EQ(e2e::ReadFile(options.errorFile), c.errors) << c.what;
    }
    // The targets' password is never logged.
    EXPECT_EQ(server.ErrorOutput().find("secret"), std::string::npos);
    EXPECT_EQ(server.EventLog().find("secret"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

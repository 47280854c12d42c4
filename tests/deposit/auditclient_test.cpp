// The audit client: events as rows of the local audit database, built to their size with
// every text escaped, the database shared with a digester that holds its lock, and the
// digester started through the outside-program runner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>
#include <string>

#include "deposit/auditclient.h"
#include "foundation/log.h"
#include "foundation/xml.h"
#include "platform/process/outsideprogram.h"
#include "server/settings.h"
#include "tests/deposit/tempaudit_reader.h"

namespace {

// Each test gets a fresh temporary directory as auditDataDir, so the database at DatabasePath
// starts out absent. TearDown resets the settings and log state and removes the directory.
class AuditClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the six X's in place, so pattern must be a writable array. The trailing
    // slash lets paths be built by plain concatenation.
    char pattern[] = "/tmp/corvane-audit-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = std::string(pattern) + "/";
    GetServerSettings().auditDataDir = dir_;
    // A 50 ms lock wait and a 100 ms pause between attempts. The lock test's lower time bound is
    // built from these two values.
    SetAuditClientTimings(50, 100);
  }
  void TearDown() override {
    // Puts back the long timings before the settings themselves are reset.
    SetAuditClientTimings(10000, 1000);
    ResetServerSettings();
    ResetLogState();
    std::filesystem::remove_all(dir_);
  }
  std::string DatabasePath() const { return dir_ + "Q9/Wendrel.SQLite"; }

  // A complete event in which only the message and action vary. subaction, guid and xml are left
  // empty.
  static AuditEvent Event(const std::string& message, int action = 3) {
    AuditEvent event;
    event.component = "Archive Server";
    event.internalUser = "ann";
    event.externalUser = "host\\svc";
    event.action = action;
    event.environment = "Live";
    event.message = message;
    return event;
  }

  std::string dir_;
};

// A null host, a 257-character host and port 0 are each refused; 256 characters is the longest
// host accepted.
TEST_F(AuditClientTest, OpensOnlyForANamedServerAndAPort) {
  EXPECT_EQ(AuditClientOpen(nullptr, 4000), nullptr);
  EXPECT_EQ(AuditClientOpen(std::string(257, 'h').c_str(), 4000), nullptr);
  EXPECT_EQ(AuditClientOpen("audit.example", 0), nullptr);
  // None of the refused opens may have created the database file.
  EXPECT_FALSE(std::filesystem::exists(DatabasePath()));

  AuditClientPtr client = AuditClientOpen(std::string(256, 'h').c_str(), 4000);
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(client->port, 4000);
  EXPECT_EQ(AuditClientLastError(client.get()), 0);
  // A successful open also opens the client's database at once, at the path under auditDataDir.
  EXPECT_TRUE(AuditClientDatabaseOpen(client.get()));
  EXPECT_EQ(client->databasePath, DatabasePath());
  // Audit records are the server's own: nobody else reads the folder or the file.
  struct stat info {};
  // Permission bits are masked out of st_mode: 0700 for the folder and 0600 for the file.
  ASSERT_EQ(stat((dir_ + "Q9").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(DatabasePath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(AuditClientClose(std::move(client)), 0);

  // With a null client, both error getters return -2, GetXML returns nothing and Record returns 0
  // without storing anything.
  EXPECT_EQ(AuditClientLastError(nullptr), -2);
  EXPECT_EQ(AuditClientSocketError(nullptr), -2);
  EXPECT_FALSE(AuditClientGetXML(nullptr));
  EXPECT_EQ(AuditClientRecord(nullptr, Event("nothing")), 0);
}

TEST_F(AuditClientTest, TheRecordIsBuiltToItsExactSizeWithEveryTextEscaped) {
  AuditEvent event;
  event.component = "Archive Server";
  event.internalUser = "ann & <bob>";
  event.externalUser = "HOST\\svc";
  event.action = 7;
  event.subaction = "ModifyTags";
  event.environment = "Live";
  event.message = "a<b&c>d \"q\" \r\n caf\xC3\xA9";
  event.guid = "</guid><forged/>";
  event.xml = "<ADDROW>\n<TABLE>T</TABLE>\n</ADDROW>";
  // Elements come in a fixed order. & < > are escaped but quotes are not. A carriage return
  // becomes &#13; while a newline stays, and UTF-8 bytes pass unchanged. The guid is escaped so it
  // cannot close its element, but xml is inserted as raw markup.
  const std::string expected =
      "<audit><c>Archive Server</c><iu>ann &amp; &lt;bob&gt;</iu><eu>HOST\\svc</eu><a>7</a><sa>ModifyTags</sa>"
      "<env>Live</env><msg>a&lt;b&amp;c&gt;d \"q\" &#13;\n caf\xC3\xA9</msg><guid>&lt;/guid&gt;&lt;forged/&gt;</guid>"
      "<xml><ADDROW>\n<TABLE>T</TABLE>\n</ADDROW></xml></audit>";
  const std::string built = BuildAuditRecordXML(event);
  EXPECT_EQ(built, expected);
  // AuditRecordXMLSize must predict the built length exactly, escapes included.
  EXPECT_EQ(AuditRecordXMLSize(event), expected.size());
  // Capacity equal to size shows the string was reserved once to the predicted size and never
  // grew.
  EXPECT_EQ(built.capacity(), built.size()) << "one allocation of exactly the size";

  int status = -1;
  // Parsing shows the escaped guid forged no element: the children are exactly the nine expected
  // names.
  std::unique_ptr<XMLNode> root = ParseXMLString(built.c_str(), status);
  ASSERT_EQ(status, XML_OK);
  std::set<std::string> names;
  for (const XMLNode* child = root->firstChild.get(); child != nullptr; child = child->nextSibling.get())
    names.insert(child->name);
  EXPECT_EQ(names, (std::set<std::string>{"c", "iu", "eu", "a", "sa", "env", "msg", "guid", "xml"}));
}

TEST_F(AuditClientTest, EmptyTextsAreLeftOutButTheActionIsAlwaysThere) {
  AuditEvent event;
  event.externalUser = "h\\u";
  // Empty texts are omitted. The a, guid and xml elements are written even when empty, and action
  // defaults to 0.
  EXPECT_EQ(BuildAuditRecordXML(event), "<audit><eu>h\\u</eu><a>0</a><guid></guid><xml></xml></audit>");
  EXPECT_EQ(AuditRecordXMLSize(event), BuildAuditRecordXML(event).size());
}

TEST_F(AuditClientTest, EventsBecomeRowsOfTheLocalDatabase) {
  AuditClientPtr client = AuditClientOpen("audit.example", 4000);
  ASSERT_TRUE(AuditClientDatabaseOpen(client.get()));
  AuditEvent event = Event("Smith & Sons <ltd>", 8);
  event.subaction = "UpdateTable";
  // An empty external user is stored as AuditServerAccountName in the record's XML.
  event.externalUser.clear();  // the server's own account
  ASSERT_EQ(AuditClientRecord(client.get(), event), 0);
  AuditEvent start = Event("Corvane server starting", 101);
  ASSERT_EQ(AuditClientRecord(client.get(), start), 0);

  // A messageId of 9 is refused with -2 and nothing is stored, so only two rows are read back. The
  // default messageId is stored as 1.
  AuditEvent tooHigh = Event("never stored");
  tooHigh.messageId = 9;
  EXPECT_EQ(AuditClientRecord(client.get(), tooHigh), -2);

  const std::vector<TempAuditRow> rows = ReadTempAudit(DatabasePath());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].messageId, 1);
  EXPECT_EQ(rows[0].component, "Archive Server");
  EXPECT_EQ(rows[0].action, 8);
  EXPECT_EQ(rows[0].subaction, "UpdateTable");
  EXPECT_NE(rows[0].xml.find("<msg>Smith &amp; Sons &lt;ltd&gt;</msg>"), std::string::npos) << rows[0].xml;
  EXPECT_NE(rows[0].xml.find("<eu>" + AuditServerAccountName() + "</eu>"), std::string::npos) << rows[0].xml;
  EXPECT_EQ(rows[1].action, 101);
  EXPECT_FALSE(rows[1].subactionNull) << "no subaction is empty text, not NULL";
  EXPECT_EQ(rows[1].subaction, "");
  // GetXML returns the XML of the most recent record, which is the second row.
  EXPECT_EQ(*AuditClientGetXML(client.get()), rows[1].xml);
  for (const TempAuditRow& row : rows) {
    int status = -1;
    // Each stored XML text must parse on its own.
    EXPECT_NE(ParseXMLString(row.xml.c_str(), status), nullptr) << row.xml;
  }
}

TEST_F(AuditClientTest, ALockedDatabaseIsTriedThreeTimesAPauseApartAndThenWorksAgain) {
  AuditClientPtr client = AuditClientOpen("audit.example", 4000);
  ASSERT_TRUE(AuditClientDatabaseOpen(client.get()));
  {
    // TempAuditLock holds the database lock while it is in scope, as a running digester would.
    TempAuditLock digester(DatabasePath());
    ASSERT_TRUE(digester.Locked());
    const auto started = std::chrono::steady_clock::now();
    // Record gives up with kAuditClientSQLError once its attempts are used. The socket error is
    // left at 0.
    EXPECT_EQ(AuditClientRecord(client.get(), Event("while locked")), kAuditClientSQLError);
    const auto took = std::chrono::steady_clock::now() - started;
    // Three waits of 50 ms for the lock and two pauses of 100 ms between the attempts.
    EXPECT_GE(took, std::chrono::milliseconds(350));
    EXPECT_EQ(AuditClientLastError(client.get()), kAuditClientSQLError);
    EXPECT_EQ(AuditClientSocketError(client.get()), 0);
    // databaseError keeps the database's own message, which names the lock.
    EXPECT_NE(client->databaseError.find("locked"), std::string::npos) << client->databaseError;
  }
  // Once the scope ends the lock is released. The same client records again and its last error is
  // cleared. The event that failed was not kept.
  EXPECT_EQ(AuditClientRecord(client.get(), Event("after the lock")), 0);
  EXPECT_EQ(AuditClientLastError(client.get()), 0);
  const std::vector<TempAuditRow> rows = ReadTempAudit(DatabasePath());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].xml.find("after the lock"), std::string::npos);
}

TEST_F(AuditClientTest, ADatabaseThatCannotBeMadeLeavesAClientThatSaysSo) {
  // Q9 is taken by a file, so neither the folder nor the database can be made (a
  // read-only directory would do the same, except to root).
  std::ofstream(dir_ + "Q9") << "not a directory";
  // The client is still made; only the database open fails, and it sets kAuditClientSQLError.
  AuditClientPtr client = AuditClientOpen("audit.example", 4000);
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(AuditClientDatabaseOpen(client.get()));
  EXPECT_EQ(AuditClientLastError(client.get()), kAuditClientSQLError);
  EXPECT_FALSE(client->databaseError.empty());

  std::filesystem::remove(dir_ + "Q9");
  std::filesystem::create_directory(dir_ + "Q9");
  std::filesystem::create_directory(DatabasePath());  // the database's name is a directory
  client = AuditClientOpen("audit.example", 4000);
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(AuditClientDatabaseOpen(client.get()));
  // A client whose database is not open fails each record with kAuditClientSQLError.
  EXPECT_EQ(AuditClientRecord(client.get(), Event("nowhere")), kAuditClientSQLError);

  // A FIFO in the database's place would hold the server in its first read; it is refused.
  std::filesystem::remove(DatabasePath());
  // The FIFO fails the regular-file check with an exact message before anything reads from it.
  ASSERT_EQ(mkfifo(DatabasePath().c_str(), 0600), 0);
  client = AuditClientOpen("audit.example", 4000);
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(AuditClientDatabaseOpen(client.get()));
  EXPECT_EQ(client->databaseError, DatabasePath() + " is not a regular file");
  EXPECT_EQ(AuditClientRecord(client.get(), Event("nowhere")), kAuditClientSQLError);
}

// Waits (within a generous ceiling) until the file holds a line that ends in a newline.
std::vector<std::string> WaitForLines(const std::string& path, size_t count) {
  // Rereads the whole file every 10 ms until it has count lines or 30 seconds pass, then returns
  // what it read, so the caller's size check reports a timeout. The digester writes started.new
  // and renames it, so a partly written file is never seen.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(AuditClientTest, TheDigesterIsStartedWithTheDatabaseThroughTheRunner) {
  // A digester that keeps running, as a real one does: the client neither waits for it
  // nor leaves it a zombie once it ends.
  const std::string digester = dir_ + "digester.sh";
  // The script writes its working directory, its first argument and its pid, then renames the file
  // so all three lines appear at once. exec keeps that pid for sleep.
  std::ofstream(digester) << "#!/bin/sh\npwd > \"" << dir_ << "started.new\"\necho \"$1\" >> \"" << dir_
                          << "started.new\"\necho $$ >> \"" << dir_ << "started.new\"\nmv \"" << dir_
                          << "started.new\" \"" << dir_ << "started\"\nexec sleep 600\n";
  std::filesystem::permissions(digester, std::filesystem::perms::owner_all);
  GetServerSettings().auditDigester = digester;
  // A one-second tool timeout, which the digester must outlive.
  GetServerSettings().toolTimeout = 1;
  const auto opening = std::chrono::steady_clock::now();
  AuditClientPtr client = AuditClientOpen("audit.example", 4000);
  ASSERT_NE(client, nullptr);
  // Open returns far inside the ceiling while the digester sleeps for 600 seconds, which shows it
  // was not waited on.
  EXPECT_LT(std::chrono::steady_clock::now() - opening, std::chrono::seconds(30)) << "never waited for";
  const std::vector<std::string> started = WaitForLines(dir_ + "started", 3);
  ASSERT_EQ(started.size(), 3u);
  // The digester runs in the Q9 folder and receives the database path as its first argument.
  EXPECT_EQ(started[0] + "/", dir_ + "Q9/");
  EXPECT_EQ(started[1], DatabasePath());
  // The shell's pid, which exec handed on to sleep.
  const pid_t pid = std::stoi(started[2]);
  EXPECT_EQ(AuditClientRecord(client.get(), Event("while the digester runs")), 0);
  // Past TOOLTIMEOUT it still runs: it is no tool run to its end.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // Signal 0 only checks that the process exists; it sends nothing.
  ASSERT_EQ(kill(pid, 0), 0) << "still running";
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  // Collected once it has ended: no zombie is left in the process table.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // An ended child stays a zombie until ReapStartedPrograms collects it, and kill(pid, 0) still
  // succeeds on a zombie. So this loop ends only once the child has been reaped or the deadline
  // passes.
  while (kill(pid, 0) == 0 && std::chrono::steady_clock::now() < deadline) {
    ReapStartedPrograms();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_NE(kill(pid, 0), 0) << "ended and collected";

  // A digester that cannot be started is one log line; the client works all the same.
  GetServerSettings().auditDigester = dir_ + "missing-digester";
  // The missing digester is logged when the client opens. The client is still returned and its
  // database opens.
  client = AuditClientOpen("audit.example", 4000);
  ASSERT_NE(client, nullptr);
  EXPECT_NE(GetLastMessage().find("The audit digester did not start"), std::string::npos) << GetLastMessage();
  EXPECT_TRUE(AuditClientDatabaseOpen(client.get()));
}

TEST_F(AuditClientTest, TheErrorStateIsClearedSetAndClosedOnRequest) {
  AuditClientPtr client = AuditClientOpen("audit.example", 4000);
  ASSERT_TRUE(AuditClientDatabaseOpen(client.get()));
  // SetError sets the state to -1 and the last error to the given code.
  AuditClientSetError(client.get(), -7);
  EXPECT_EQ(client->state, -1);
  EXPECT_EQ(AuditClientLastError(client.get()), -7);
  client->socketError = 3;
  // ClearErrors zeroes both the last error and the socket error.
  AuditClientClearErrors(client.get());
  EXPECT_EQ(AuditClientLastError(client.get()), 0);
  EXPECT_EQ(AuditClientSocketError(client.get()), 0);

  client->databaseError = "database is locked";
  testing::internal::CaptureStderr();
  // With true, ErrorAndClose writes SQLError: and the database error to stderr, closes the
  // database and returns the code. With false it writes nothing to stderr.
  EXPECT_EQ(AuditClientErrorAndClose(client.get(), -10, true), -10);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "SQLError:database is locked\n");
  EXPECT_FALSE(AuditClientDatabaseOpen(client.get()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(AuditClientErrorAndClose(client.get(), -4, false), -4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // Closed, the next record opens the database again.
  EXPECT_EQ(AuditClientRecord(client.get(), Event("after a close")), 0);
  EXPECT_TRUE(AuditClientDatabaseOpen(client.get()));
  EXPECT_EQ(ReadTempAudit(DatabasePath()).size(), 1u);

  // No client: nothing happens, and the code comes back.
  AuditClientClearErrors(nullptr);
  AuditClientSetError(nullptr, -1);
  EXPECT_EQ(AuditClientErrorAndClose(nullptr, -10, true), -10);
  AuditClientFree(nullptr);
  // Free takes ownership, so the moved-from pointer is null afterwards.
  AuditClientFree(std::move(client));
  EXPECT_EQ(client, nullptr);
}

TEST_F(AuditClientTest, GUIDsAreNewEachTimeInTheirStandardForm) {
  // Lowercase hex in groups of 8, 4, 4, 4 and 12, with version digit 4 and a variant digit of 8,
  // 9, a or b.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    const std::optional<std::string> guid = NewGUIDText();
    ASSERT_TRUE(guid);
    EXPECT_TRUE(std::regex_match(*guid, form)) << *guid;
    seen.insert(*guid);
  }
  // Any repeat among the 100 calls would make the set smaller than 100.
  EXPECT_EQ(seen.size(), 100u);
}

}  // namespace

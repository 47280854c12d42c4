// The row requests served in this process as the server serves them, on both drivers:
// deletions by position (3037) and through a search (3039) on a document whose filter
// hides rows from the caller, the audit records of rows deleted and updated through the
// requests (3038, 3039), and the two handlers no message id reaches, through their rows
// of the request table (IPUpdateSearchRow, IPCreateSearchFirstRows).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "docstore/search_criteria.h"
#include "docstore/searches.h"
#include "foundation/byteorder.h"
#include "msglib/requestcall.h"
#include "server/archiverequests.h"
#include "server/archivestart.h"
#include "tests/deposit/audit_fixture.h"
#include "tests/rowstore/rowstore_fixture.h"
#include "users/accesslevels.h"

namespace {

// The filter map's user of the request being served.
std::string currentUser;

struct Answer {
  std::vector<std::pair<uint32_t, int32_t>> headers;  // the first header, then any after the data
  std::string data;                                   // every byte after the first header
};

class RowRequests : public AuditRecordsTest {
 protected:
  void SetUp() override {
    AuditRecordsTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(CreatePermissionsBuffer(), 0);
    SetDefaultAccessLevels();
    RegisterAccessRightsHooks();
    AccessRightsHooks hooks = GetAccessRightsHooks();
    hooks.currentUserName = [] { return currentUser.c_str(); };
    SetAccessRightsHooks(hooks);
    currentUser = "ann";
    const char* old = std::getenv("TMPDIR");
    oldTmp_ = old ? old : "";
    tmp_ = db_->Home() + "tmp";
    std::filesystem::create_directories(tmp_);
    setenv("TMPDIR", tmp_.c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_.empty()) {
      unsetenv("TMPDIR");
    } else {
      setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    FreeAllSearches();
    SetAccessRightsHooks({});
    FreeAccessLevelTable();
    AuditRecordsTest::TearDown();
  }

  // Serves one request from a client at the other end of a socket pair: the request's
  // bytes are sent whole first. By its row of the table when one is given, else by its
  // message id.
  Answer Serve(uint32_t id, uint32_t value, const std::string& payload, int32_t level = kAdministrator,
               uint32_t logonId = 7, const ArchiveRequest* row = nullptr) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    EXPECT_EQ(write(ends[1], payload.data(), payload.size()), static_cast<ssize_t>(payload.size()));
    shutdown(ends[1], SHUT_WR);
    ZorbConnection connection;
    connection.socket = ends[0];
    connection.logonId = logonId;
    ZorbMsgHeader header{id, value};
    RequestCall call{connection, connection, header, level, 1};
    if (row != nullptr) {
      ServeArchiveRequest(call, *row);
    } else {
      ProcessArchiveRequest(call);
    }
    std::string bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(ends[1], buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<size_t>(n));
    close(ends[1]);
    Answer answer;
    if (bytes.size() >= 8) {
      answer.headers.emplace_back(GetU32LE(reinterpret_cast<const uint8_t*>(bytes.data())),
                                  static_cast<int32_t>(GetU32LE(reinterpret_cast<const uint8_t*>(bytes.data() + 4))));
      answer.data = bytes.substr(8);
    }
    return answer;
  }
  using Reply = std::pair<uint32_t, int32_t>;
  Reply Header(const Answer& answer) { return answer.headers.empty() ? Reply{0, 0} : answer.headers[0]; }

  static std::string Word(int32_t value) {
    std::string bytes(4, '\0');
    PutU32LE(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(value));
    return bytes;
  }
  static std::string Name(const char* document) { return std::string(document) + '\0'; }
  static std::string Bytes(const std::vector<uint8_t>& row) { return std::string(row.begin(), row.end()); }

  // A search of every row of the document (3002, or 3064 for update): its handle.
  int32_t SearchAll(const char* document, uint32_t id, uint32_t logonId = 7) {
    const Answer answer = Serve(id, static_cast<uint32_t>(std::strlen(document) + 1), Name(document) + Word(0),
                                kAdministrator, logonId);
    EXPECT_EQ(Header(answer).first, 2u);
    return Header(answer).second;
  }

  uint32_t Add(const char* document, std::initializer_list<std::pair<const char*, std::string>> values) {
    std::vector<uint8_t> row = Row(document, values);
    uint32_t rowId = 0;
    EXPECT_EQ(AddRow(document, row.data(), &rowId), 0) << GetLastMessage();
    return rowId;
  }

  long long Count(const std::string& table, const std::string& where = "") {
    return Scalar("SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where));
  }

  // The audit records of one action.
  std::vector<AuditRow> AuditsOf(int action) {
    std::vector<AuditRow> found;
    for (const AuditRow& row : AuditRows())
      if (row.action == action) found.push_back(row);
    return found;
  }

  size_t TemporaryFiles() const {
    size_t count = 0;
    for (const auto& item : std::filesystem::directory_iterator(tmp_)) count += item.is_regular_file() ? 1 : 0;
    return count;
  }

  std::string tmp_, oldTmp_;
};

// A document whose filter field hides rows: the user's filter lists "east" only. A row
// the user's searches do not show can neither be deleted by its position (3037) nor
// through a search (3039, here an administrator's use of another session's search).
TEST_P(RowRequests, AFilterHidesRowsFromDeletionAsFromSearches) {
  Start({MakeDocument("LEDGER", {{"NUMBER", FieldTypeInt32}, {"CVN_FILTER_FIELD", FieldTypeString, 20}}),
         MakeDocument("PLAIN", {{"NUMBER", FieldTypeInt32}})});
  ASSERT_EQ(Run("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('ANN', 'east')"), ROWDB_SUCCESS);
  ASSERT_EQ(Run("INSERT INTO QQQ__FILTER_MAP(UNAME, KEYVALUE) VALUES('bob', 'west')"), ROWDB_SUCCESS);
  const uint32_t east = Add("LEDGER", {{"NUMBER", "1"}, {"CVN_FILTER_FIELD", "east"}});
  const uint32_t west = Add("LEDGER", {{"NUMBER", "2"}, {"CVN_FILTER_FIELD", "west"}});
  const uint32_t none = Add("LEDGER", {{"NUMBER", "3"}, {"CVN_FILTER_FIELD", ""}});
  const uint32_t plain = Add("PLAIN", {{"NUMBER", "4"}});
  const uint32_t secondEast = Add("LEDGER", {{"NUMBER", "5"}, {"CVN_FILTER_FIELD", "east"}});

  const auto deleteAt = [&](const char* document, uint32_t position) {
    return Header(Serve(3037, static_cast<uint32_t>(std::strlen(document) + 1),
                        Name(document) + Word(static_cast<int32_t>(position))));
  };
  EXPECT_EQ(deleteAt("LEDGER", west), (Reply{6000, 0})) << "another user's row";
  EXPECT_EQ(deleteAt("LEDGER", none), (Reply{6000, 0})) << "a row in no user's filter";
  EXPECT_EQ(Count("QQQ_LEDGER"), 4);
  EXPECT_EQ(deleteAt("LEDGER", east), (Reply{2, 0})) << "the user's own row";
  EXPECT_EQ(deleteAt("PLAIN", plain), (Reply{2, 0})) << "a document without a filter";
  EXPECT_EQ(Count("QQQ_LEDGER"), 3);
  EXPECT_EQ(Count("QQQ_PLAIN"), 0);

  // Bob's search for update shows west; ann (an administrator) may use it, but the row is
  // hidden from her.
  currentUser = "bob";
  const int32_t bobs = SearchAll("LEDGER", 3064, 8);
  ASSERT_GT(bobs, 0);
  EXPECT_EQ(GetSearchFromHandle(bobs)->rowCount, 1);
  currentUser = "ann";
  EXPECT_EQ(Header(Serve(3039, static_cast<uint32_t>(bobs), Word(0))), (Reply{6000, 0}));
  EXPECT_EQ(Count("QQQ_LEDGER", "CVN_ROWID = " + std::to_string(west)), 1);
  const int32_t anns = SearchAll("LEDGER", 3064);
  EXPECT_EQ(GetSearchFromHandle(anns)->rowCount, 1);
  EXPECT_EQ(Header(Serve(3039, static_cast<uint32_t>(anns), Word(0))), (Reply{2, 0}));
  EXPECT_EQ(Count("QQQ_LEDGER", "CVN_ROWID = " + std::to_string(secondEast)), 0);
  currentUser = "bob";
  EXPECT_EQ(Header(Serve(3039, static_cast<uint32_t>(bobs), Word(0), kAdministrator, 8)), (Reply{2, 0}));
  EXPECT_EQ(Count("QQQ_LEDGER"), 1) << "only the row in no filter is left";
}

// Any of a document's three audit flags asks for the record of a deletion; an update
// is recorded when the document audits updates. Each record's details hold the row
// before (and after) the change, and no temporary file is left on any path.
TEST_P(RowRequests, RowsDeletedAndUpdatedThroughTheRequestsLeaveTheirAuditRecords) {
  Start({WithFlags(MakeDocument("ORDERS", {{"NUMBER", FieldTypeInt32}, {"NOTE", FieldTypeString, 30},
                                            {"BLOB", FieldTypeBLOB}}),
                   DocFlagAuditAdd),
         MakeDocument("QUIET", {{"NUMBER", FieldTypeInt32}})});
  Add("ORDERS", {{"NUMBER", "1"}, {"NOTE", "first"}, {"BLOB", "17"}});
  Add("ORDERS", {{"NUMBER", "2"}, {"NOTE", "second"}, {"BLOB", "18"}});
  Add("QUIET", {{"NUMBER", "3"}});
  ASSERT_EQ(AuditsOf(kAuditActionAdd).size(), 2u);

  const int32_t orders = SearchAll("ORDERS", 3064);
  EXPECT_EQ(Header(Serve(3039, static_cast<uint32_t>(orders), Word(2))), (Reply{4, 0})) << "no result row 2";
  EXPECT_EQ(Header(Serve(3039, static_cast<uint32_t>(orders), Word(0))), (Reply{2, 0}));
  std::vector<AuditRow> deleted = AuditsOf(kAuditActionDelete);
  ASSERT_EQ(deleted.size(), 1u) << "AuditAdd alone is enough for a deletion's record";
  EXPECT_EQ(deleted[0].tableName, "ORDERS");
  EXPECT_EQ(deleted[0].blob, 17u);
  std::unique_ptr<XMLNode> details = ParsedDetails(deleted[0].extendedInfo);
  EXPECT_EQ(Child(details.get(), "ACTION")->text, "Delete Row");
  EXPECT_EQ(Child(Child(details.get(), "OLD"), "NOTE")->text, "first");
  EXPECT_EQ(Child(details.get(), "NEW"), nullptr);

  // An update of a document that does not audit updates leaves no record; one that does,
  // a record with both rows.
  std::vector<uint8_t> row(static_cast<size_t>(FindDocument("ORDERS")->rowSize));
  ASSERT_TRUE(GetSearchRow(GetSearchFromHandle(orders), 1, row.data()));
  const auto update = [&](const std::string& note) {
    SetFieldFromString(FindDocument("ORDERS"), "NOTE", row.data(), note.c_str());
    return Header(Serve(3038, 7, Name("ORDERS") + Bytes(row)));
  };
  EXPECT_EQ(update("changed once"), (Reply{2, 0}));
  EXPECT_TRUE(AuditsOf(kAuditActionUpdate).empty());
  FindDocument("ORDERS")->flags |= DocFlagAuditUpdate;
  EXPECT_EQ(update("changed twice"), (Reply{2, 0}));
  std::vector<AuditRow> updated = AuditsOf(kAuditActionUpdate);
  ASSERT_EQ(updated.size(), 1u);
  details = ParsedDetails(updated[0].extendedInfo);
  EXPECT_EQ(Child(details.get(), "ACTION")->text, "Update Row");
  EXPECT_EQ(Child(Child(details.get(), "OLD"), "NOTE")->text, "changed once");
  EXPECT_EQ(Child(Child(details.get(), "NEW"), "NOTE")->text, "changed twice");

  // A document without audit flags leaves nothing.
  const int32_t quiet = SearchAll("QUIET", 3064);
  EXPECT_EQ(Header(Serve(3039, static_cast<uint32_t>(quiet), Word(0))), (Reply{2, 0}));
  EXPECT_EQ(AuditsOf(kAuditActionDelete).size(), 1u);
  EXPECT_EQ(TemporaryFiles(), 0u);
}

// The handlers no message id reaches, served through their rows of the table.
TEST_P(RowRequests, UpdateSearchRowChangesOnlyARowOfAnUpdateSearch) {
  Start({WithFlags(MakeDocument("ORDERS", {{"NUMBER", FieldTypeInt32}, {"NOTE", FieldTypeString, 30}}),
                   DocFlagAuditUpdate)});
  for (int n = 1; n <= 3; ++n) Add("ORDERS", {{"NUMBER", std::to_string(n)}, {"NOTE", "note"}});
  const ArchiveRequest* handler = FindUnroutedArchiveRequest("IPUpdateSearchRow");
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(FindArchiveRequest(0), nullptr) << "no message id reaches it";
  const int32_t forUpdate = SearchAll("ORDERS", 3064), plain = SearchAll("ORDERS", 3002);
  std::vector<uint8_t> row(static_cast<size_t>(FindDocument("ORDERS")->rowSize));
  ASSERT_TRUE(GetSearchRow(GetSearchFromHandle(forUpdate), 2, row.data()));
  SetFieldFromString(FindDocument("ORDERS"), "NOTE", row.data(), "updated");
  const auto serve = [&](int32_t handle, const std::vector<uint8_t>& image, int32_t level = kAdministrator,
                         uint32_t logonId = 7) {
    return Header(Serve(0, static_cast<uint32_t>(handle), Bytes(image), level, logonId, handler));
  };
  EXPECT_EQ(serve(4242, row), (Reply{4, 0})) << "no such search";
  EXPECT_EQ(serve(forUpdate, row, kGuest, 9), (Reply{4, 0})) << "another session's search";
  EXPECT_EQ(serve(plain, row), (Reply{4, 0})) << "a search not made for update";
  std::vector<uint8_t> stranger = row;
  SetRowId(*FindDocument("ORDERS"), stranger.data(), GetRowId(*FindDocument("ORDERS"), row.data()) + 1000);
  EXPECT_EQ(serve(forUpdate, stranger), (Reply{4, 0})) << "a row the search does not hold";
  EXPECT_EQ(Count("QQQ_ORDERS", "NOTE = 'updated'"), 0);
  EXPECT_EQ(serve(forUpdate, row), (Reply{2, 0}));
  EXPECT_EQ(Count("QQQ_ORDERS", "NOTE = 'updated' AND NUMBER = 3"), 1);
  ASSERT_EQ(AuditsOf(kAuditActionUpdate).size(), 1u);
  // The guest has no update right; a read-only archive is refused by the row too.
  const int32_t guests = SearchAll("ORDERS", 3064, 9);
  EXPECT_EQ(serve(guests, row, kGuest, 9), (Reply{6000, 0}));
  EXPECT_EQ(serve(forUpdate, std::vector<uint8_t>(row.begin(), row.end() - 1)), (Reply{0, 0})) << "cut short: closed";
}

TEST_P(RowRequests, CreateSearchFirstRowsAnswersARangeAndFreesTheSearch) {
  Start({MakeDocument("ORDERS", {{"NUMBER", FieldTypeInt32}})});
  for (int n = 0; n < 10; ++n) Add("ORDERS", {{"NUMBER", std::to_string(n)}});
  const ArchiveRequest* handler = FindUnroutedArchiveRequest("IPCreateSearchFirstRows");
  ASSERT_NE(handler, nullptr);
  const int32_t rowSize = FindDocument("ORDERS")->rowSize;
  const auto serve = [&](int32_t first, int32_t last, int32_t level = kAdministrator) {
    return Serve(0, 7, Name("ORDERS") + Word(0) + Word(first) + Word(last), level, 7, handler);
  };
  const auto numbers = [&](const Answer& answer) {
    std::vector<int32_t> found;
    for (size_t at = 8; at + static_cast<size_t>(rowSize) <= answer.data.size(); at += static_cast<size_t>(rowSize))
      found.push_back(static_cast<int32_t>(GetU32LE(reinterpret_cast<const uint8_t*>(answer.data.data() + at))));
    return found;
  };
  const struct {
    int32_t first, last;
    std::vector<int32_t> rows;
  } cases[] = {
      {2, 4, {2, 3, 4}},
      {4, 2, {2, 3, 4}},              // swapped
      {-3, 1, {0, 1}},                // negatives made 0
      {8, 1000, {8, 9}},              // the last clamped
      {-5, -1, {0}},                  // both 0
  };
  for (const auto& c : cases) {
    const Answer answer = serve(c.first, c.last);
    EXPECT_EQ(Header(answer), (Reply{2, 0})) << c.first << " " << c.last;
    ASSERT_GE(answer.data.size(), 8u);
    EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(answer.data.data())), 10u) << "the row count";
    EXPECT_EQ(GetU32LE(reinterpret_cast<const uint8_t*>(answer.data.data() + 4)), c.rows.size());
    EXPECT_EQ(numbers(answer), c.rows) << c.first << " " << c.last;
  }
  const Answer beyond = serve(10, 12);
  EXPECT_EQ(Header(beyond), (Reply{2, 0}));
  EXPECT_EQ(beyond.data, Word(0)) << "a first beyond the rows: only 0";
  EXPECT_EQ(Header(serve(0, 1, kGuest)), (Reply{6000, 0})) << "the read right, as 3002";
  EXPECT_EQ(GetRegisteredSearchCount(), 0) << "every search freed";
}

ORACLE_BOTH_DRIVERS(RowRequests);

}  // namespace

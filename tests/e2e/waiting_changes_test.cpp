// Requests that wait aside while an administrator's client changes what they work on,
// through the real binary. One table: its rows are the kinds of wait (the forms tool
// validating or transforming a deposit, the rest of a row image, the forms tool
// validating tags alone, a full-text word, a BLOB's bytes, the viewer converting a
// BLOB's pages, the fax tool faxing one), its columns the changes made meanwhile (an
// earlier document deleted, the documents reordered, a document created, what the
// request works on deleted, its BLOB deleted by a deposit that takes it back, its caller
// logged off, its caller's session kept alone, its caller's session moved to another
// level, its caller's right taken, the server stopped). Each cell says whether the
// request's change lands where its client named it, is refused with a reason, or ends
// with the stop; every cell checks that nothing of the request went anywhere else and
// runs on a server of its own. The outside programs are scripts that leave a file when
// they start and go on (to the real tool) only once the test leaves another.
//
// A lock, and a session kept alone, end every session but the administrator's and free
// every search, so where a change locks the archive or keeps a session alone the waiting
// request is that administrator's own, sent by a client of its own; elsewhere it is
// another session's: a clerk's, or for a word, which only administrators may queue, the
// supervisor's (of a level of administrators of its own, which can be put out of use or
// lose its administrator's right).
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "blobs/blobclient.h"
#include "builtin_documents_ini.h"
#include "faxmail_tools.h"
#include "foundation/byteorder.h"
#include "foundation/scramblekeys.h"
#include "fulltext/ftsrecords.h"
#include "harness.h"
#include "msglib/scramble.h"
#include "pages/pagecache.h"
#include "rights_home.h"
#include "tests/pages/tiff_fixture.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/search_requests.h"
#include "users/accesslevelrecord.h"

namespace waiting_changes {

using e2e::Headers;
using e2e::Words;

enum Change : size_t {
    kDeleteEarlier,
    kReorder,
    kCreate,
    kDeleteTarget,
    kDeleteBLOB,
    kLogOff,
    kKeepOnly,
    kMoveLevel,
    kTakeRight,
    kStop,
    kChanges
};

enum class Outcome { Lands, Refused, Stopped, NotApplicable };

// What a cell expects: for a refusal the reason the server's log gives (none: the reply
// refuses the caller, {6000, 0}), for a cell that does not apply why not.
struct Cell {
    Outcome outcome;
    const char* why = nullptr;
};

constexpr Cell L{Outcome::Lands};
constexpr Cell S{Outcome::Stopped};
constexpr Cell Denied{Outcome::Refused};
constexpr Cell R(const char* why) { return {Outcome::Refused, why}; }
constexpr Cell NA(const char* why) { return {Outcome::NotApplicable, why}; }

// The address the waiting request comes from, and the log's lines for a request dropped
// as its session ended, moved to another level or lost the administrator's rights while
// it waited.
constexpr const char* kCallerAddress = "127.0.9.1";
constexpr const char* kSessionEnded = "127.0.9.1: its session ended while it waited";
constexpr const char* kSessionMoved = "127.0.9.1: its session changed its access level while it waited";
constexpr const char* kAdministratorLost = "127.0.9.1: its session lost the administrator's rights while it waited";
// The other reasons.
constexpr const char* kGoneWhileValidated =
    "Unable to add document INVOICES: it was removed while its tags were validated";
constexpr const char* kRightLostWhileValidated =
    "Unable to add document INVOICES: the user lost the permission while its tags were validated";
constexpr const char* kNoDocument = "Unable to find document INVOICES in Add Document";
constexpr const char* kNoRight = "Unable to add document INVOICES as user doesnt have permission";
constexpr const char* kGoneWhileReported = "The table INVOICES was removed while its tags were validated";
constexpr const char* kSearchFreed = "is in no search of this session";
constexpr const char* kRowGone = "is not a row of INVOICES";
constexpr const char* kBLOBGone = "went while its pages of type 5 were made; they are not kept";
constexpr const char* kNothingToDelete = "a BLOB still arriving has nothing another client could delete";
constexpr const char* kNoBLOB = "it works on no BLOB";

// How long a stopped server may take to end: a second is the rule, and the rest is room
// for a loaded machine under the sanitizers.
constexpr std::chrono::seconds kStopCeiling{10};

struct Wait {
    // The other session is the supervisor's (the request is administrators' alone).
    bool administratorsOnly;
    // Deleting what the request works on deletes a document, under the archive's lock.
    bool deletionLocks;
    std::array<Cell, kChanges> cells;
};

enum WaitKind : size_t { kValidation, kTransform, kRowImage, kTagReport, kWord, kUpload, kPages, kFax, kWaitKinds };

// L lands, R refused (its reason), S stopped, NA does not apply. A lock, and a session
// kept alone, free the search that showed 3038 its row, and a row no search of the
// session holds is not changed. 3052 reports on tags and asks for no right on their
// document. A session whose level is put out of use moves to level 1, and a request that
// waited in it does not go on; nor does one whose caller's level is no longer an
// administrator's, and only administrators queue words. The BLOB series asks for a
// session, not for a right on a document. A BLOB is deleted (not hived) when a deposit
// that stored it fails: column e. 4004 answers its client and takes the BLOB into the
// fax's own file before the tool starts: the tool's run is the fax being sent, which
// neither a hive, a deletion nor a change of its caller's session meanwhile takes back.
const Wait kWaits[kWaitKinds] = {
    //                  a earlier  b reorder  c create  d its target (a BLOB: hived away)
    //                  e its BLOB deleted     f logged off   g kept alone
    //                  h moved to another level            i right taken          j stop
    /* forms tool validating */ {false, true, {L, L, L, R(kGoneWhileValidated), NA(kNoBLOB), R(kSessionEnded), L,
                                               R(kSessionMoved), R(kRightLostWhileValidated), S}},
    /* forms tool transforming */ {false, true, {L, L, L, R(kNoDocument), NA(kNoBLOB), R(kSessionEnded), L,
                                                 R(kSessionMoved), R(kNoRight), S}},
    /* 3038's row image */ {false, false, {R(kSearchFreed), R(kSearchFreed), R(kSearchFreed), R(kRowGone),
                                           NA(kNoBLOB), R(kSessionEnded), R(kSearchFreed), R(kSessionMoved),
                                           Denied, S}},
    /* 3052's tags */ {false, true, {L, L, L, R(kGoneWhileReported), NA(kNoBLOB), R(kSessionEnded), L,
                                     R(kSessionMoved), L, S}},
    /* 3075's word */ {true, false, {L, L, L, R(kRowGone), NA(kNoBLOB), R(kSessionEnded), L, R(kSessionMoved),
                                     R(kAdministratorLost), S}},
    /* 4000's bytes */ {false, false, {L, L, L, NA(kNothingToDelete), NA(kNothingToDelete), R(kSessionEnded), L,
                                       R(kSessionMoved), L, S}},
    /* 5000's viewer */ {false, false, {L, L, L, R(kBLOBGone), R(kBLOBGone), R(kSessionEnded), L,
                                        R(kSessionMoved), L, S}},
    /* 4004's fax tool */ {false, false, {L, L, L, L, L, L, L, L, L, S}},
};

// The level of administrators the supervisor logs on in (the clerks' and the others' are
// the rights home's).
constexpr int32_t kSupervisorsLevel = 4;
const std::string kUsers = std::string(e2e::kRightsUsers) + "user supervisor supervisorpw\n"
                                                             "access supervisor Live Corvane Supervisors\n";

// AAA, INVOICES and ZZZ, of the same fields, one after the other in the list.
std::string TablesIni(const std::string& invoicesFlags, bool fullText)
{
    std::string ini = std::string("[TABLES]\nNumTables=6\n") + kBuiltInDocumentsIni;
    int table = 4;
    for (const char* name : {"AAA", "INVOICES", "ZZZ"}) {
        ini += "\n[TABLE" + std::to_string(table) + "]\nName=\"" + name + "\"\nalDocNo=" + std::to_string(table - 1) +
               "\n" + (std::string(name) == "INVOICES" ? invoicesFlags : "") + "NumFields=" + (fullText ? "4" : "3") +
               "\nField1Name=\"NUMBER\"\nField1Type=\"Int32\"\nField1Size=4\n"
               "Field2Name=\"CUSTOMER\"\nField2Type=\"String\"\nField2Size=22\nField2MaxLen=20\n"
               "Field3Name=\"BLOB\"\nField3Type=\"BLOB\"\nField3Size=4\n" +
               (fullText ? "Field4Name=\"FTS\"\nField4Type=\"BLOB\"\nField4Size=4\n" : "");
        ++table;
    }
    return ini;
}
constexpr size_t kCustomerOffset = 4;
constexpr size_t kCustomerSize = 22;

// A script that stands for an outside program: it leaves the started file holding its
// process id, waits until the release file is there (ten minutes at most, far longer than
// a stop may take to end it) and then becomes the command, with its own arguments after
// it.
void WriteWaitingProgram(const std::string& path, const std::string& started, const std::string& release,
                         const std::string& command)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    e2e::WriteFile(path, "#!/bin/sh\necho $$ > '" + started + ".new' && mv '" + started + ".new' '" + started +
                             "'\nfor i in $(seq 12000); do\n  [ -e '" + release + "' ] && exec " + command +
                             " \"$@\"\n  sleep 0.05\ndone\nexit 1\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// What the server sent on a connection until it closed it.
struct Answer {
    std::string bytes;
    bool closed = false;  // false: the receive timed out or failed
};

// A request's connection: the waiting request's, from its own address, unless another
// is given.
class Client {
public:
    explicit Client(uint16_t port, const char* address = kCallerAddress) : fd_(e2e::ConnectFrom(address, port))
    {
        const timeval wait{120, 0};
        if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~Client()
    {
        if (fd_ >= 0) close(fd_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Send(const std::string& bytes) const { return fd_ >= 0 && e2e::SendAll(fd_, bytes); }
    // Exactly n bytes ("" when the connection ends first).
    std::string Receive(size_t n) const { return e2e::RecvExactly(fd_, n); }
    Answer Rest() const
    {
        Answer answer;
        char buffer[4096];
        for (;;) {
            const ssize_t r = recv(fd_, buffer, sizeof buffer, 0);
            if (r > 0) {
                answer.bytes.append(buffer, static_cast<size_t>(r));
                continue;
            }
            answer.closed = r == 0 || errno == ECONNRESET;
            return answer;
        }
    }

private:
    int fd_;
};

std::string Printable(const std::string& bytes)
{
    std::string text;
    for (unsigned char c : bytes) {
        char hex[8];
        std::snprintf(hex, sizeof hex, c >= 32 && c < 127 ? "%c" : "\\x%02x", c);
        text += hex;
    }
    return text;
}

class WaitingChanges : public e2e::RightsHome, public ::testing::WithParamInterface<Change> {
protected:
    // The cell of the row under test for the test's change; the row is kept for what
    // follows.
    const Cell& CellOf(WaitKind kind)
    {
        wait_ = &kWaits[kind];
        return wait_->cells[GetParam()];
    }
    const Cell& TheCell() const { return wait_->cells[GetParam()]; }

    // Starts the home with its three documents and its users: the clerks may read, add
    // and update INVOICES, the supervisors hold what the administrators hold; the clerk
    // and the supervisor are logged on.
    void StartHome(const std::string& invoicesFlags = "", bool fullText = false)
    {
        std::filesystem::create_directories(server.Home());
        e2e::WriteFile(server.Home() + "/tables.ini", TablesIni(invoicesFlags, fullText));
        e2e::WriteFile(dir.File("users.txt"), kUsers);
        ASSERT_TRUE(login.Start({}, dir.File("users.txt")));
        // The waits are the test's own: no request's deadline or program's time-out comes
        // first.
        server.Setting("CLIENTTIMEOUT", "300");
        server.Setting("TOOLTIMEOUT", "3600");
        ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
        admin = e2e::ReadyNewHome(server.Port());
        ASSERT_NE(admin, 0u) << server.ErrorOutput();
        ASSERT_NO_FATAL_FAILURE(NameLevels(RightRead | RightAdd | RightUpdate));
        ASSERT_NO_FATAL_FAILURE(ChangeLevels([](std::vector<AccessLevelRecord>& table) {
            table[kSupervisorsLevel] = table[0];
            SetAccessLevelDescription(table[kSupervisorsLevel], "Supervisors");
        }));
        invoices = InvoicesNumber();
        clerk = Logon("clerk", "clerkpw");
        supervisor = Logon("supervisor", "supervisorpw");
        ASSERT_NE(clerk, 0u);
        ASSERT_NE(supervisor, 0u);
    }

    // Fetches the access levels, changes them and sends them back.
    void ChangeLevels(const std::function<void(std::vector<AccessLevelRecord>&)>& change)
    {
        std::vector<AccessLevelRecord> table = FetchLevels(admin);
        ASSERT_EQ(table.size(), static_cast<size_t>(NumAccessLevels));
        change(table);
        const ArchiveReply sent = SendLevels(admin, table);
        EXPECT_TRUE(sent.Succeeded() && sent.Value() == 0) << server.ErrorOutput();
        EXPECT_TRUE(ResultRequest(admin, 3009).Succeeded());
    }

    // The session the request waits in (see the top of the file), and its level.
    uint32_t Caller() const
    {
        const Change change = GetParam();
        if (change == kDeleteEarlier || change == kReorder || change == kCreate || change == kKeepOnly ||
            (change == kDeleteTarget && wait_->deletionLocks))
            return admin;
        return wait_->administratorsOnly ? supervisor : clerk;
    }
    int32_t CallersLevel() const { return wait_->administratorsOnly ? kSupervisorsLevel : e2e::kClerksLevel; }

    // Outside programs that wait: started and release are the test's files.
    std::string Started() const { return dir.File("started"); }
    std::string Release() const { return dir.File("release"); }
    void AwaitProgram()
    {
        ASSERT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(Started()); })) << server.ErrorOutput();
    }
    void ReleaseProgram() { e2e::WriteFile(Release(), ""); }

    // A deposit (3006) of the tags as the caller, sent whole.
    void SendDeposit(Client& client, const std::string& tags)
    {
        ASSERT_TRUE(client.Send(e2e::RequestBytes(Caller(), 3006, 0, Words({0}))));
        ASSERT_EQ(client.Receive(16), Words({2, 1, 2, 1})) << server.ErrorOutput();
        ASSERT_TRUE(client.Send(Words({0, static_cast<int64_t>(tags.size())}) + tags));
    }
    // The same, as the administrator, answered before it returns.
    void Deposit(const std::string& tags, const std::string& handle = "")
    {
        ClientArchiveReply answer;
        ASSERT_EQ(ClientAddDocument(*Connect(admin), handle, tags, 0, answer), 0);
        ASSERT_EQ(answer.reply.MessageID, ZorbReplySuccess) << server.ErrorOutput();
    }
    // A file as a new BLOB of the type, stored by the administrator; its handle.
    uint32_t Store(const std::string& path, uint32_t type)
    {
        BLOBClientReply reply;
        EXPECT_EQ(ClientPutBLOB(*Connect(admin), path, type, 0, reply), 0);
        EXPECT_TRUE(reply.Succeeded()) << server.ErrorOutput();
        return static_cast<uint32_t>(reply.Value());
    }

    // An archive request of the administrator that answers {2, 0}.
    void Done(uint32_t id, const std::string& payload)
    {
        EXPECT_EQ(Raw(admin, id, static_cast<uint32_t>(payload.size()), payload), (Headers{{2, 1}, {2, 0}}))
            << id << " " << server.ErrorOutput();
    }
    void Locked(const std::function<void()>& change)
    {
        Done(3027, "");
        change();
        Done(3028, "");
    }
    void DeleteInvoices()
    {
        Locked([&] { Done(3023, e2e::WithNul("INVOICES")); });
    }
    void DeleteRow(uint32_t rowId)
    {
        SearchReply reply;
        ASSERT_EQ(ClientDeleteRow(*Connect(admin), "INVOICES", static_cast<int32_t>(rowId), reply), 0);
        EXPECT_TRUE(reply.Succeeded()) << server.ErrorOutput();
    }
    // Moves the INVOICES rows of the number, with their BLOBs, into a hive database.
    void HiveInvoice(int number)
    {
        e2e::ProcessOptions options;
        options.outputFile = dir.File("hive.out");
        options.inputText = "unused\n";
        EXPECT_EQ(e2e::RunProgram({e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                   "--logon", std::to_string(admin), "dbhive", "INVOICES",
                                   "NUMBER=" + std::to_string(number), "--to", dir.File("hive.sqlite"), "--user",
                                   "postgres", "--related", "--move"},
                                  options),
                  0)
            << e2e::ReadFile(options.outputFile) << server.ErrorOutput();
    }

    // Makes the cell's change while the request waits and then lets the request go on,
    // unless the change stopped the server.
    void Interleave(const std::function<void()>& deleteTarget, const std::function<void()>& goOn)
    {
        switch (GetParam()) {
            case kDeleteEarlier:
                Locked([&] { Done(3023, e2e::WithNul("AAA")); });
                break;
            case kReorder:
                // INVOICES's place goes to ZZZ.
                Locked([&] { Done(3092, "AAA\nZZZ\nINVOICES"); });
                break;
            case kCreate:
                Locked([&] {
                    Done(3020, e2e::WithNul("NEWDOC"));
                    DefineDocument("NEWDOC", {{"NUMBER", FieldTypeInt32}});
                });
                break;
            case kDeleteTarget:
                deleteTarget();
                break;
            case kDeleteBLOB:
                ASSERT_NO_FATAL_FAILURE(TakeBackDeposit());
                break;
            case kLogOff: {
                ZorbMsgHeader reply{};
                ASSERT_EQ(ClientLogoff(*Connect(admin), Caller(), reply), 0);
                EXPECT_EQ(reply.MessageID, ZorbReplySuccess);
                EXPECT_EQ(reply.length, 0u);
                break;
            }
            case kKeepOnly:
                // The caller's own: every other session ends.
                Done(3016, "");
                break;
            case kMoveLevel:
                // Its users, and its sessions, go to level 1.
                ASSERT_NO_FATAL_FAILURE(
                    ChangeLevels([&](std::vector<AccessLevelRecord>& table) { table[CallersLevel()].inUse = 0; }));
                break;
            case kTakeRight:
                // The right on INVOICES, or the right of an administrator, which queues words.
                ASSERT_NO_FATAL_FAILURE(ChangeLevels([&](std::vector<AccessLevelRecord>& table) {
                    if (wait_->administratorsOnly)
                        table[CallersLevel()].flags[0] &= ~AdministratorFlag;
                    else
                        table[CallersLevel()].docs[invoices].rights = 0;
                }));
                break;
            case kStop: {
                ASSERT_TRUE(e2e::StopServerRequest(server.Port()));
                // The stop reaches the wait at once, an outside program's too: the server
                // ends long before the program would have, within a ceiling that leaves a
                // loaded machine under the sanitizers its room.
                const auto answered = std::chrono::steady_clock::now();
                EXPECT_EQ(server.WaitForExit(std::chrono::seconds(120)), 0) << server.ErrorOutput();
                EXPECT_LT(std::chrono::steady_clock::now() - answered, kStopCeiling)
                    << "the server ended late after the stop\n" << server.ErrorOutput();
                // The outside program it waited for was ended with it, and collected.
                if (std::filesystem::exists(Started())) {
                    const pid_t program = static_cast<pid_t>(std::stol(e2e::ReadFile(Started())));
                    EXPECT_NE(kill(program, 0), 0) << "program " << program << " outlived the server";
                }
                return;
            }
            case kChanges:
                break;
        }
        goOn();
    }

    // What the server wrote to its two streams.
    std::string Log() const { return server.ErrorOutput() + server.Output(); }

    // The cell's verdict. landedReply: the client was told its change is done; landed: it
    // is where the client named it; stray: what went anywhere else or was left half-made
    // ("" nothing); leftovers: the request's own work files still there, which go as it
    // ends (after its reply: they are waited for).
    void ExpectCell(const Answer& answer, bool landedReply, bool landed, const std::string& stray,
                    const std::function<std::string()>& leftovers = [] { return std::string(); })
    {
        const Cell& cell = TheCell();
        SCOPED_TRACE("the answer: " + Printable(answer.bytes));
        if (cell.outcome == Outcome::Lands) {
            EXPECT_TRUE(landedReply) << Log();
            EXPECT_TRUE(landed) << Log();
        } else {
            EXPECT_FALSE(landedReply) << Log();
            EXPECT_FALSE(landed) << Log();
        }
        if (cell.outcome == Outcome::Refused && cell.why != nullptr) {
            EXPECT_NE(Log().find(cell.why), std::string::npos) << "the log names why: " << cell.why << "\n" << Log();
        } else if (cell.outcome == Outcome::Refused) {
            EXPECT_EQ(answer.bytes, Words({6000, 0})) << "the reply refuses the caller";
        }
        EXPECT_TRUE(answer.closed) << "the request's connection ends";
        EXPECT_EQ(stray, "") << Log();
        if (cell.outcome != Outcome::Stopped) {
            EXPECT_EQ(e2e::Handshake(server.Port()), (std::pair<uint32_t, uint32_t>{290, 0})) << "the server lives";
            EXPECT_TRUE(e2e::WaitFor([&] { return leftovers().empty(); })) << leftovers();
            EXPECT_EQ(server.Stop(), 0) << server.ErrorOutput();
        }
        EXPECT_EQ(leftovers(), "");
    }

    // The rows of a document (none for one that is gone).
    long long Rows(const std::string& document, const std::string& where = "1 = 1") const
    {
        return std::max(0LL, e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_" + document + " WHERE " + where));
    }
    // The documents other than INVOICES that hold a row.
    std::string RowsElsewhere() const
    {
        std::string stray;
        for (const char* document : {"AAA", "ZZZ", "NEWDOC"})
            if (Rows(document) > 0) stray += std::string("rows in ") + document + "; ";
        return stray;
    }
    // The files of the forms tool's runs left in the home.
    std::string RunFilesLeft() const
    {
        std::string stray;
        for (const auto& entry : std::filesystem::directory_iterator(server.Home())) {
            const std::string name = entry.path().filename();
            const bool run = name.ends_with(".spl") || name.ends_with(".tag") || name.ends_with(".log");
            if (name.starts_with("INVOICES.") && run) stray += "run file " + name + "; ";
        }
        return stray;
    }
    // What requests leave in the cache while they work (conversion and job directories,
    // BLOBs on their way in): nothing once they ended.
    std::string WorkLeftInCache(uint32_t keep = 0) const
    {
        std::string stray;
        char kept[16];
        std::snprintf(kept, sizeof kept, "%08x", keep);
        const std::string cache = server.Home() + "/cache";
        if (!std::filesystem::exists(cache)) return stray;
        for (const auto& entry : std::filesystem::directory_iterator(cache)) {
            const std::string name = entry.path().filename();
            // The cache's lock file stays while the server runs.
            if (name.starts_with(".")) continue;
            if (keep == 0 || !name.starts_with(kept)) stray += "cache entry " + name + "; ";
        }
        return stray;
    }
    // The BLOBs the archive holds, and the files the embedded store keeps them in.
    long long BLOBs() const { return e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ__BLOBS"); }
    int BLOBFiles() const { return e2e::EmbeddedBLOBFiles(server.Home()); }

    // A request the caller sends (send) on tags whose document INVOICES (with its flags)
    // the forms tool works on with its definition file, while the cell's change is made;
    // what the server answered.
    void ThroughTheFormsTool(const std::string& definitionFile, const std::string& definition,
                             const std::string& invoicesFlags, const std::function<void(Client&)>& send,
                             Answer& answer)
    {
        WriteWaitingProgram(dir.File("formstool"), Started(), Release(), Quoted(e2e::BinaryPath("corvane-formstool")));
        server.Setting("MUXLEY", dir.File("formstool"));
        std::filesystem::create_directories(server.Home());
        e2e::WriteFile(server.Home() + "/" + definitionFile, definition);
        ASSERT_NO_FATAL_FAILURE(StartHome(invoicesFlags));
        Client client(server.Port());
        ASSERT_NO_FATAL_FAILURE(send(client));
        ASSERT_NO_FATAL_FAILURE(AwaitProgram());
        ASSERT_NO_FATAL_FAILURE(Interleave([&] { DeleteInvoices(); }, [&] { ReleaseProgram(); }));
        answer = client.Rest();
    }
    // A deposit of the tags through the forms tool. Its verdict: INVOICES holds the one
    // row the tags made (the row condition), and nothing else holds one.
    void DepositThroughTheFormsTool(const std::string& definitionFile, const std::string& definition,
                                    const std::string& invoicesFlags, const std::string& tags, const std::string& row)
    {
        Answer answer;
        ASSERT_NO_FATAL_FAILURE(ThroughTheFormsTool(definitionFile, definition, invoicesFlags,
                                                    [&](Client& client) { SendDeposit(client, tags); }, answer));
        const bool landed = Rows("INVOICES") == 1 && Rows("INVOICES", row) == 1;
        ExpectCell(answer, answer.bytes == Words({2, 0}), landed, RowsElsewhere(), [&] { return RunFilesLeft(); });
    }

    // Starts the home for a request on the BLOB of StoreInvoicePage. Where its BLOB is
    // deleted (column e), the forms tool waits on files of its own, and then refuses every
    // deposit of INVOICES.
    void StartBLOBHome()
    {
        if (GetParam() == kDeleteBLOB) {
            WriteWaitingProgram(dir.File("formstool"), dir.File("deposit-started"), dir.File("deposit-release"),
                                Quoted(e2e::BinaryPath("corvane-formstool")));
            server.Setting("MUXLEY", dir.File("formstool"));
            std::filesystem::create_directories(server.Home());
            e2e::WriteFile(server.Home() + "/INVOICES.def", "refuse no invoices today\n");
        }
        ASSERT_NO_FATAL_FAILURE(StartHome());
    }

    // A three-page TIFF stored by the administrator, with an INVOICES row (NUMBER 60)
    // that names it; its handle, and its bytes in tiff. Where its BLOB is deleted (column
    // e) it is the BLOB of a deposit (3061) that waits for the forms tool instead, which
    // TakeBackDeposit lets go on to fail.
    uint32_t StoreInvoicePage(std::string& tiff)
    {
        EXPECT_TRUE(tifftest::WriteTestTIFF(dir.File("page.tif"), {"page", false, 4, 320, 40, 40, 1, 1, 3}));
        tiff = e2e::ReadFile(dir.File("page.tif"));
        const std::string tags = "INVOICES\nNUMBER:60\n";
        if (GetParam() != kDeleteBLOB) {
            const uint32_t handle = Store(dir.File("page.tif"), 2);
            Deposit(tags, std::to_string(handle));
            return handle;
        }
        deposit_ = std::make_unique<Client>(server.Port(), "127.0.0.1");
        EXPECT_TRUE(deposit_->Send(e2e::RequestBytes(
            admin, 3061, 0,
            Words({0, 0, 2, static_cast<int64_t>(tiff.size()), static_cast<int64_t>(tags.size())}) + tiff + tags)));
        // The BLOB is stored before the forms tool starts.
        EXPECT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(dir.File("deposit-started")); }))
            << server.ErrorOutput();
        return static_cast<uint32_t>(e2e::QueryHome(server.Home(), "SELECT MAX(BLOBHandle) FROM QQQ__BLOBS"));
    }
    // The deposit of StoreInvoicePage goes on: the forms tool refuses its tags, and the
    // failed deposit deletes the BLOB it stored, which no row names.
    void TakeBackDeposit()
    {
        ASSERT_TRUE(deposit_);
        e2e::WriteFile(dir.File("deposit-release"), "");
        EXPECT_EQ(deposit_->Rest().bytes, Words({2, 1, 4, -6})) << server.ErrorOutput();
        EXPECT_EQ(BLOBs(), 0) << server.ErrorOutput();
    }

    uint32_t clerk = 0;
    uint32_t supervisor = 0;
    int32_t invoices = 0;

private:
    const Wait* wait_ = nullptr;
    std::unique_ptr<Client> deposit_;
};

TEST_P(WaitingChanges, FormsToolValidatingADeposit)
{
    if (const Cell& cell = CellOf(kValidation); cell.outcome == Outcome::NotApplicable) GTEST_SKIP() << cell.why;
    DepositThroughTheFormsTool("INVOICES.validate.def", "require NUMBER\n", "VerifyWithDef=1\n",
                               "INVOICES\nNUMBER:71\nCUSTOMER:Alder\n", "NUMBER = 71 AND CUSTOMER = 'Alder'");
}

TEST_P(WaitingChanges, FormsToolTransformingADeposit)
{
    if (const Cell& cell = CellOf(kTransform); cell.outcome == Outcome::NotApplicable) GTEST_SKIP() << cell.why;
    DepositThroughTheFormsTool("INVOICES.def", "rename CLIENT CUSTOMER\n", "", "INVOICES\nNUMBER:72\nCLIENT:Birch\n",
                               "NUMBER = 72 AND CUSTOMER = 'Birch'");
}

TEST_P(WaitingChanges, RowImageArriving)
{
    if (const Cell& cell = CellOf(kRowImage); cell.outcome == Outcome::NotApplicable) GTEST_SKIP() << cell.why;
    ASSERT_NO_FATAL_FAILURE(StartHome());
    ASSERT_NO_FATAL_FAILURE(Deposit("INVOICES\nNUMBER:73\nCUSTOMER:Before\n"));
    // The caller finds the row, and changes its customer.
    SearchReply search, rows;
    ASSERT_EQ(ClientCreateSearch(*Connect(Caller()), 3002, "INVOICES", {0xFF, 0xFF, 0xFF, 0xFF}, 0, search), 0);
    ASSERT_TRUE(search.Succeeded() && search.Value() > 0) << server.ErrorOutput();
    ASSERT_EQ(ClientGetSearchRows(*Connect(Caller()), search.Value(), 0, 0, rows), 0);
    ASSERT_EQ(rows.rows.size(), 4 + kCustomerSize + 4 + 4) << server.ErrorOutput();
    std::string image(rows.rows.begin(), rows.rows.end());
    image.replace(kCustomerOffset, kCustomerSize, std::string("After") + std::string(kCustomerSize - 5, '\0'));
    const uint32_t rowId = GetU32LE(rows.rows.data() + rows.rows.size() - 4);

    // Its update stops half-way through the row.
    Client client(server.Port());
    const std::string name = e2e::WithNul("INVOICES");
    ASSERT_TRUE(client.Send(e2e::RequestBytes(Caller(), 3038, static_cast<uint32_t>(name.size()),
                                              name + image.substr(0, image.size() / 2))));
    ASSERT_EQ(client.Receive(8), Words({2, 1})) << server.ErrorOutput();
    ASSERT_NO_FATAL_FAILURE(
        Interleave([&] { DeleteRow(rowId); }, [&] { ASSERT_TRUE(client.Send(image.substr(image.size() / 2))); }));
    const Answer answer = client.Rest();
    const bool landed = Rows("INVOICES") == 1 && Rows("INVOICES", "NUMBER = 73 AND CUSTOMER = 'After'") == 1;
    // Nothing but the row changed: it is as it was, or changed, or gone as column d
    // deleted it.
    const bool asBefore = Rows("INVOICES", "NUMBER = 73 AND CUSTOMER = 'Before'") == 1;
    const bool deleted = GetParam() == kDeleteTarget && Rows("INVOICES") == 0;
    ExpectCell(answer, answer.bytes == Words({2, 0}), landed,
               RowsElsewhere() + (landed || asBefore || deleted ? "" : "the row is neither as it was nor as sent"));
}

TEST_P(WaitingChanges, FormsToolValidatingTags)
{
    if (const Cell& cell = CellOf(kTagReport); cell.outcome == Outcome::NotApplicable) GTEST_SKIP() << cell.why;
    // The caller asks for the report on tags (3052), as the client's validate does.
    const std::string tags = "INVOICES\nNUMBER:76\nCUSTOMER:Cedar\n";
    Answer answer;
    ASSERT_NO_FATAL_FAILURE(ThroughTheFormsTool(
        "INVOICES.validate.def", "require NUMBER\n", "VerifyWithDef=1\n",
        [&](Client& client) {
            ASSERT_TRUE(client.Send(e2e::RequestBytes(Caller(), 3052, 0,
                                                      Words({0, static_cast<int64_t>(tags.size())}) + tags)));
        },
        answer));
    // {2, 1}, then {2, n} and the report, scrambled with the client data key.
    const bool reported = answer.bytes.size() >= 16 &&
                          answer.bytes.starts_with(Words({2, 1, 2, static_cast<int64_t>(answer.bytes.size() - 16)}));
    std::string report = reported ? answer.bytes.substr(16) : "";
    ZorbScramble(report.data(), report.size(), ClientDataKey);
    // The report is the forms tool's on the tags, and validation adds no row anywhere.
    const bool landed = reported && report.starts_with("VALID:1");
    ExpectCell(answer, landed, landed, RowsElsewhere() + (Rows("INVOICES") > 0 ? "rows in INVOICES" : ""),
               [&] { return RunFilesLeft(); });
}

TEST_P(WaitingChanges, FullTextWordArriving)
{
    if (const Cell& cell = CellOf(kWord); cell.outcome == Outcome::NotApplicable) GTEST_SKIP() << cell.why;
    ASSERT_NO_FATAL_FAILURE(StartHome("", true));
    e2e::WriteFile(dir.File("text.txt"), "a full text\n");
    const uint32_t text = Store(dir.File("text.txt"), 3);
    ASSERT_NO_FATAL_FAILURE(Deposit("INVOICES\nNUMBER:74\n", std::to_string(text)));
    const uint32_t rowId =
        static_cast<uint32_t>(e2e::QueryHome(server.Home(), "SELECT CVN_ROWID FROM QQQ_INVOICES WHERE NUMBER = 74"));
    ASSERT_GT(rowId, 0u);
    const std::string queue = server.Home() + "/fulltext";
    auto words = [&] {
        std::vector<std::string> names;
        if (std::filesystem::exists(queue))
            for (const auto& entry : std::filesystem::directory_iterator(queue))
                if (entry.path().extension() == ".adw") names.push_back(entry.path().filename());
        return names;
    };
    ASSERT_TRUE(words().empty());

    // The word for the row is announced and does not come yet.
    Client client(server.Port());
    const std::string name = e2e::WithNul("INVOICES");
    ASSERT_TRUE(
        client.Send(e2e::RequestBytes(Caller(), 3075, 0, Words({rowId, static_cast<int64_t>(name.size())}) + name)));
    ASSERT_EQ(client.Receive(8), Words({2, 1})) << server.ErrorOutput();
    ASSERT_NO_FATAL_FAILURE(Interleave([&] { DeleteRow(rowId); },
                                       [&] { ASSERT_TRUE(client.Send(Words({8}) + e2e::WithNul("lantern"))); }));
    const Answer answer = client.Rest();
    // The queue holds the one word, for the row of INVOICES, and nothing for another
    // document.
    bool landed = false;
    std::string stray;
    for (const std::string& entry : words()) {
        FTSWordEntry word;
        const std::string bytes = e2e::ReadFile(queue + "/" + entry);
        const bool read = bytes.size() == kFTSWordEntrySize &&
                          DecodeFTSWordEntry(reinterpret_cast<const uint8_t*>(bytes.data()), word);
        if (entry.starts_with("INVOICES.") && read && word.document == "INVOICES" && word.word == "lantern" &&
            word.rowPosition == rowId && word.kind == kFTSAddWord && !landed)
            landed = true;
        else
            stray += "queued " + entry + "; ";
    }
    ExpectCell(answer, answer.bytes == Words({2, 0}), landed, stray);
}

TEST_P(WaitingChanges, BLOBBytesArriving)
{
    if (const Cell& cell = CellOf(kUpload); cell.outcome == Outcome::NotApplicable) GTEST_SKIP() << cell.why;
    ASSERT_NO_FATAL_FAILURE(StartHome());
    const long long before = BLOBs();
    // Large enough for a file of its own, sent up to a point below the first 64 KiB (past
    // them, a request whose bytes stop while others wait is dropped).
    const std::string bytes = e2e::BLOBBytes(300 * 1024, 9);
    const size_t first = 32 * 1024;
    Client client(server.Port());
    ASSERT_TRUE(client.Send(e2e::RequestBytes(Caller(), 4000, 5, e2e::WithNul("scan") + Words({0}))));
    ASSERT_EQ(client.Receive(16), Words({2, 1, 2, 1})) << server.ErrorOutput();
    ASSERT_TRUE(client.Send(Words({0, 3, static_cast<int64_t>(bytes.size())}) + bytes.substr(0, first)));
    // The BLOB's file is made once its size is in.
    ASSERT_TRUE(e2e::WaitFor([&] { return BLOBFiles() == 1; })) << server.ErrorOutput();
    ASSERT_NO_FATAL_FAILURE(Interleave({}, [&] { ASSERT_TRUE(client.Send(bytes.substr(first))); }));
    const Answer answer = client.Rest();
    const uint32_t handle =
        answer.bytes.size() == 16 ? GetU32LE(reinterpret_cast<const uint8_t*>(answer.bytes.data()) + 12) : 0;
    const bool landedReply = handle != 0 && answer.bytes == Words({2, 1, 2, handle});
    bool landed = false;
    if (landedReply && GetParam() != kStop) {
        BLOBClientReply got;
        ASSERT_EQ(ClientGetBLOB(*Connect(admin), handle, dir.File("got.bin"), got), 0);
        landed = got.Succeeded() && e2e::ReadFile(dir.File("got.bin")) == bytes && BLOBs() == before + 1;
    }
    // A BLOB that did not come whole leaves neither its row nor its file.
    const int files = landed ? 1 : 0;
    ExpectCell(answer, landedReply, landed, BLOBs() == before + files ? "" : "a BLOB's row", [&] {
        return WorkLeftInCache() + (BLOBFiles() != files ? "a BLOB's file; " : "");
    });
}

TEST_P(WaitingChanges, ViewerConvertingPages)
{
    CellOf(kPages);
    WriteWaitingProgram(dir.File("viewer/bin/corvane-viewer"), Started(), Release(),
                        Quoted(e2e::BinaryPath("corvane-viewer")));
    server.Setting("SVIEWDIR", dir.File("viewer"));
    ASSERT_NO_FATAL_FAILURE(StartBLOBHome());
    std::string tiff;
    const uint32_t handle = StoreInvoicePage(tiff);
    ASSERT_NE(handle, 0u);
    char pages[32];
    std::snprintf(pages, sizeof pages, "/cache/%08x.pages.5", handle);
    const std::string kept = server.Home() + pages;

    // PCX pages of it, which the viewer makes.
    Client client(server.Port());
    ASSERT_TRUE(client.Send(e2e::RequestBytes(Caller(), 5000, 4, Words({handle}))));
    ASSERT_EQ(client.Receive(16), Words({2, 1, 2, 1})) << server.ErrorOutput();
    ASSERT_TRUE(client.Send(Words({5, 0})));
    ASSERT_NO_FATAL_FAILURE(AwaitProgram());
    ASSERT_NO_FATAL_FAILURE(Interleave([&] { HiveInvoice(60); }, [&] { ReleaseProgram(); }));
    const Answer answer = client.Rest();
    const bool landed = std::filesystem::exists(PageFileName(kept, handle, 5, 3)) &&
                        !std::filesystem::exists(PageFileName(kept, handle, 5, 4));
    ExpectCell(answer, answer.bytes == Words({2, 3}), landed,
               landed || !std::filesystem::exists(kept) ? "" : "pages kept in " + kept,
               [&] { return WorkLeftInCache(landed ? handle : 0); });
}

TEST_P(WaitingChanges, FaxToolSending)
{
    CellOf(kFax);
    const std::string spool = dir.File("spool");
    e2e::WriteFile(dir.File("fax.ini"), "[FAX]\nSPOOLDIR=" + spool + "\n");
    WriteWaitingProgram(dir.File("fax"), Started(), Release(),
                        Quoted(e2e::BinaryPath("corvane-fax")) + " --settings " + Quoted(dir.File("fax.ini")));
    server.Setting("FAXCMD", dir.File("fax"));
    ASSERT_NO_FATAL_FAILURE(StartBLOBHome());
    std::string tiff;
    const uint32_t handle = StoreInvoicePage(tiff);
    ASSERT_NE(handle, 0u);

    // A fax of it by the fax command, which answers nothing after its go-ahead.
    Client client(server.Port());
    ASSERT_TRUE(client.Send(e2e::RequestBytes(Caller(), 4004, 4, Words({handle}))));
    ASSERT_EQ(client.Receive(16), Words({2, 1, 2, 1})) << server.ErrorOutput();
    ASSERT_TRUE(client.Send(Words({4}) + e2e::WithNul("Ann") + Words({4}) + e2e::WithNul("555") + Words({4}) +
                            e2e::WithNul("Hi!")));
    const Answer answer = client.Rest();
    ASSERT_NO_FATAL_FAILURE(AwaitProgram());
    ASSERT_NO_FATAL_FAILURE(Interleave([&] { HiveInvoice(60); }, [&] { ReleaseProgram(); }));
    // The fax is sent once the tool put its job in the spool, and its run ends.
    const auto jobs = [&] { return e2e::SpoolJobs(spool); };
    if (TheCell().outcome == Outcome::Lands) {
        EXPECT_TRUE(e2e::WaitFor([&] { return jobs().size() == 1; })) << server.ErrorOutput();
    }
    const std::vector<e2e::FaxJob> sent = jobs();
    const bool landed = sent.size() == 1 && sent[0].document == tiff && sent[0].Value("number") == "555";
    // The fax in the spool is its only answer.
    EXPECT_EQ(answer.bytes, "");
    ExpectCell(answer, landed, landed, sent.size() > 1 ? "more than one fax" : "", [&] { return WorkLeftInCache(); });
}

std::string ChangeName(const ::testing::TestParamInfo<Change>& info)
{
    static constexpr const char* kNames[kChanges] = {"AnEarlierDocumentDeleted",
                                                     "DocumentsReordered",
                                                     "DocumentCreated",
                                                     "WhatItWorksOnDeleted",
                                                     "ItsBLOBDeletedByAFailedDeposit",
                                                     "CallerLoggedOff",
                                                     "CallersSessionKeptAlone",
                                                     "CallersSessionMovedToAnotherLevel",
                                                     "CallersRightTaken",
                                                     "ServerStopped"};
    return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(EveryChange, WaitingChanges,
                         ::testing::Values(kDeleteEarlier, kReorder, kCreate, kDeleteTarget, kDeleteBLOB, kLogOff,
                                           kKeepOnly, kMoveLevel, kTakeRight, kStop),
                         ChangeName);

}  // namespace waiting_changes

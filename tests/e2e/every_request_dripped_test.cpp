// Every request the server serves, as a real client sends it on a prepared home, stopped
// at each boundary between the fields of its payload and dripped a byte at a time, each
// from a loopback address of its own, through the real binary: beside each, another
// client's handshakes are answered at once, the stalled request is not dropped for
// holding the others up, and the server goes on (the tests' build stops at a read of a
// client's bytes by a request that may not wait aside).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "blobs/blobclient.h"
#include "builtin_documents_ini.h"
#include "docstore/builtin_tables.h"
#include "docstore/definition_records.h"
#include "docstore/document_descriptor.h"
#include "foundation/byteorder.h"
#include "foundation/scramblekeys.h"
#include "harness.h"
#include "hive_home.h"
#include "msglib/scramble.h"
#include "msglib/wire.h"
#include "pages/pagerequests.h"
#include "server/archiverequests.h"
#include "server/blobrequests.h"
#include "server/requesttable.h"
#include "settingsstore/registryrequests.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/importexport_requests.h"
#include "users/accesslevelrecord.h"

namespace every_request_dripped {

using e2e::RecvExactly;
using e2e::SendAll;
using e2e::Words;
using Clock = std::chrono::steady_clock;

// The slowest a handshake may be answered beside a stalled or dripping request (the
// fastest of three in a row, so that one hiccup of a loaded machine is not taken for a
// held thread): a request that holds the thread holds it for a second.
constexpr double kHandshakeBound = 0.2;
constexpr int kHandshakesInARow = 3;
// The pause between the bytes of a drip; a long field is dripped for this many bytes at
// its start and at its end, and its middle goes in one piece.
constexpr auto kDripPause = std::chrono::milliseconds(2);
constexpr size_t kDrippedEnds = 16;
// What a client that waits for a go-ahead reads first: the server main's {2, 1}, which
// leaves with the handler's first bytes, and the handler's {2, 1}.
const std::string kGoAhead = Words({2, 1, 2, 1});

// One field of a payload: a text, an i32, a record, counted bytes ...
struct Field {
    std::string bytes;
    bool afterGoAhead = false;  // the client reads the go-ahead before it sends it
};

// A request as a real client sends it, field by field.
struct Request {
    uint32_t id = 0;
    uint32_t logon = 0;
    uint32_t length = 0;  // the header's value
    std::vector<Field> fields;
    bool stopsServer = false;  // the server ends once it is served
    bool goAheadDue = false;

    Request& Bytes(const std::string& bytes)
    {
        if (!bytes.empty()) fields.push_back({bytes, std::exchange(goAheadDue, false)});
        return *this;
    }
    Request& I32(int64_t value) { return Bytes(Words({value})); }
    Request& Text(const std::string& text) { return Bytes(text + std::string(1, '\0')); }
    // An i32 byte count and the bytes: two fields.
    Request& Counted(const std::string& bytes) { return I32(static_cast<int64_t>(bytes.size())).Bytes(bytes); }
    Request& CountedText(const std::string& text) { return Counted(text + std::string(1, '\0')); }
    // What follows is sent once the go-ahead is in.
    Request& GoAhead()
    {
        goAheadDue = true;
        return *this;
    }
    Request& StopsServer()
    {
        stopsServer = true;
        return *this;
    }
};

Request Ask(uint32_t id, uint32_t logon, uint32_t length = 0)
{
    Request request;
    request.id = id;
    request.logon = logon;
    request.length = length;
    return request;
}

// A request whose header carries the length of the name it begins with.
Request Named(uint32_t id, uint32_t logon, const std::string& name)
{
    return Ask(id, logon, static_cast<uint32_t>(name.size() + 1)).Text(name);
}

std::string Scrambled(std::string bytes, uint32_t key)
{
    ZorbScramble(bytes.data(), bytes.size(), key);
    return bytes;
}

// What the requests work on: sessions, documents and their rows, searches, a BLOB and a
// container, a failed entry, the checked-out tables. The defaults stand in for a home
// when only the ids matter.
struct Home {
    uint32_t admin = 1;
    uint32_t spare = 2;  // a second session of the administrator, which 6004 ends
    int32_t blob = 1;
    int32_t container = 2;
    uint32_t mimeType = 1000;  // one the home added
    int32_t invoicesAt = 3;
    int32_t notesAt = 5;
    int32_t search = 1;     // INVOICES NUMBER = 10
    int32_t doomed = 2;     // a search 3003 deletes
    int32_t updatable = 3;  // LETTERS, made for updating
    int32_t notes = 4;      // NOTES, which takes no part in hives
    std::string invoiceRow = "r";
    std::string notesDescriptor = "d";
    std::vector<std::string> notesFields = {"f"};
    uint32_t failedEntry = 1;
    std::string failedEntryRow = "e";
    std::string levels = "l";
    int32_t users = 1;
    std::string userTable = "u";
    std::string hiveTarget = "/nowhere/target";
};

const std::string kTags = "INVOICES\nNUMBER:77\nCUSTOMER:Dripped\n";
// NUMBER = 10 on INVOICES, and the end of the conditions.
const std::string kNumberIsTen = Words({0, 0, 10, -1});
const std::string kNoConditions = Words({-1});

// Every request the tables serve, with 1, 7 and 8 of the message library, each as a real
// client sends it on the home, in the order they are sent: a request that changes what
// a later one needs comes after it.
std::vector<Request> Requests(const Home& h)
{
    const uint32_t a = h.admin;
    const std::string logon = e2e::LogonRequestBytes("Administrator", "brackenfolder").substr(4 + ZorbHeaderSize);
    Request update = Ask(3026, a, static_cast<uint32_t>(h.notesFields.size())).GoAhead().Bytes(h.notesDescriptor);
    for (const std::string& field : h.notesFields) update.Bytes(field);
    Request updateEx = update;
    updateEx.id = 3051;
    updateEx.I32(1);
    for (size_t i = 0; i < h.notesFields.size(); ++i) updateEx.Bytes(std::string(kFieldExtensionSize, '\0'));
    const std::string annotation(kAnnotationsRowSize, '\0');
    const std::string password = Scrambled(std::string("secret") + '\0', HivePasswordKey);
    const std::string oldPassword = Scrambled(std::string("brackenfolder").append(7, '\0'), PasswordsKey);
    const std::string newPassword = Scrambled(std::string("hazelfolder").append(9, '\0'), PasswordsKey);
    const std::string phrase = Scrambled("a dripped phrase", PassPhraseKey);
    const std::string blobBytes = e2e::BLOBBytes(3000, 11);
    const int64_t container = 0x80000002;
    return {
        // The message library's own.
        Ask(1, 0),
        Named(7, 0, "*.csv"),
        Ask(8, 0).I32(0).StopsServer(),
        // Documents and their definitions.
        Ask(3000, a),
        Ask(3001, a, static_cast<uint32_t>(h.invoicesAt)),
        Named(3002, a, "INVOICES").Counted(kNumberIsTen),
        Ask(3003, a, static_cast<uint32_t>(h.doomed)),
        Ask(3004, a, static_cast<uint32_t>(h.search)),
        Ask(3005, a, static_cast<uint32_t>(h.search)).I32(0).I32(0),
        Ask(3006, a).I32(0).GoAhead().I32(0).Counted(kTags),
        Named(3007, a, "INVOICES"),
        Ask(3008, a).Bytes(h.levels),
        Ask(3009, a),
        Ask(3010, a),
        Ask(3012, a, static_cast<uint32_t>(h.users)).Bytes(h.userTable),
        Ask(3013, a),
        Ask(3014, a),
        Ask(3015, a, static_cast<uint32_t>(h.invoicesAt)),
        Ask(3016, a),
        Named(3017, a, "NOTES"),
        Named(3018, a, "NOTES"),
        Named(3019, a, "NOTES"),
        Named(3020, a, "SCRATCH"),
        Named(3021, a, "NOTES"),
        Named(3022, a, "INVOICES"),
        Named(3023, a, "SCRATCH"),
        Named(3024, a, "INVOICES").CountedText("Invoices"),
        Named(3025, a, "INVOICES").I32(1).CountedText("Customer"),
        update,
        Ask(3027, a),
        Ask(3028, a),
        Named(3030, a, "NOTES").I32(0),
        Named(3031, a, "NOTES").I32(0).I32(0),
        Named(3032, a, "INVOICES").I32(0).CountedText("LETTERS").I32(0).CountedText("a dripped link"),
        Ask(3033, a, 99),
        Ask(3034, a),
        Ask(3035, a),
        // Set up again only while the archive is locked: refused now, as it is for a
        // client that sends it to a home in use.
        Ask(3029, a),
        // Rows, files and searches.
        Ask(3036, a).I32(0).Counted(kTags),
        Named(3037, a, "NOTES").I32(1),
        Named(3038, a, "INVOICES").Bytes(h.invoiceRow),
        Ask(3039, a, static_cast<uint32_t>(h.updatable)).I32(0),
        Named(3040, a, "INVOICES").CountedText("rows.csv").I32(1),
        Named(3041, a, "INVOICES").CountedText("out.csv").I32(1),
        Ask(3042, a, kAnnotationsRowSize).I32(0).Bytes(annotation),
        Ask(3043, a, static_cast<uint32_t>(h.blob)),
        Named(3044, a, "dripped.txt").I32(0).GoAhead().I32(0).Counted("a dripped file\n"),
        Named(3045, a, "rows.csv"),
        Ask(3046, a),
        Named(3047, a, "dripped.txt"),
        Ask(3048, a),
        Named(3049, a, "INVOICES"),
        Ask(3050, a, 1),
        updateEx,
        Ask(3052, a).I32(0).Counted(kTags),
        Ask(3053, a, 1).I32(h.invoicesAt),
        Named(3054, a, "INVOICES").I32(1).CountedText("who pays"),
        Ask(3055, a, static_cast<uint32_t>(h.notes)),
        Ask(3056, a),
        Ask(3057, a, static_cast<uint32_t>(h.notes)),
        Ask(3058, a),
        Ask(3059, a),
        Named(3060, a, "hive").I32(1).I32(0).I32(1),
        Ask(3061, a).I32(0).I32(0).I32(3).I32(static_cast<int64_t>(blobBytes.size())).I32(static_cast<int64_t>(kTags.size()))
            .Bytes(blobBytes).Bytes(kTags),
        Ask(3062, a).I32(1).I32(1 | 4).I32(0).I32(h.blob).Counted(kTags),
        Named(3063, a, "INVOICES dripped"),
        Named(3064, a, "INVOICES").Counted(kNumberIsTen),
        Named(3065, a, "INVOICES").Counted(kNumberIsTen),
        Named(3066, a, "INVOICES").Counted(kNumberIsTen),
        Named(3068, a, "INVOICES").I32(1).Counted("fts.txt"),
        Named(3069, a, "INVOICES dripped").Counted(kNumberIsTen),
        // Full text, failed entries, audit and hives.
        Named(3070, a, "INVOICES"),
        Named(3071, a, "INVOICES"),
        Named(3072, a, "INVOICES").Bytes(h.invoiceRow),
        Named(3073, a, "INVOICES"),
        Ask(3074, a),
        Ask(3075, a).I32(1).Counted(std::string("INVOICES", 9)).Counted("dripped"),
        Ask(3076, a).I32(1).Counted(std::string("INVOICES", 9)).Counted("dripped"),
        Ask(3077, a).Bytes(oldPassword).Bytes(newPassword),
        Named(3078, a, "scanner").CountedText("a dripped error"),
        Ask(3079, a).I32(10),
        Ask(3080, a),
        Ask(3081, a, h.failedEntry).I32(0).I32(0).I32(1).Counted("INVOICES\nNUMBER:1\nCUSTOMER:Fixed\n"),
        Ask(3082, a, h.failedEntry),
        Ask(3083, a, h.failedEntry),
        Ask(3084, a, h.failedEntry).I32(1),
        Ask(3085, a, h.failedEntry).I32(0).I32(1),
        Ask(3086, a, static_cast<uint32_t>(h.failedEntryRow.size())).Bytes(h.failedEntryRow),
        Ask(3087, a),
        Ask(3088, a),
        Named(3089, a, "INVOICES"),
        Named(3090, a, "INVOICES").I32(h.blob).I32(0).Counted(Scrambled(std::string("notes") + '\0', AuditNotesKey))
            .Counted(Scrambled(std::string("more notes") + '\0', AuditNotesKey)),
        Ask(3091, a),
        Named(3092, a, "LETTERS,INVOICES,NOTES"),
        Named(3093, a, "NOTES").CountedText("N").I32(0).I32(0),
        Named(3094, a, "INVOICES").Counted(kNumberIsTen),
        Ask(3095, a),
        Named(3096, a, "INVOICES"),
        Named(3097, a, "INVOICES"),
        Named(3098, a, h.hiveTarget).CountedText("postgres").Counted(password),
        Ask(3099, a, 1).CountedText(h.hiveTarget).CountedText("postgres").Counted(password),
        Ask(3100, a),
        Named(3101, a, "Administrator"),
        Named(3102, a, "INVOICES"),
        // BLOBs and their pages.
        Named(4000, a, "dripped.bin").I32(0).GoAhead().I32(0).I32(3).Counted(blobBytes),
        Ask(4001, a, 4).I32(h.blob),
        Ask(4004, a, 4).I32(h.blob).GoAhead().CountedText("Ann").CountedText("123").CountedText("Hello"),
        Ask(4005, a, 4).I32(h.blob).GoAhead().CountedText("ann@localhost").CountedText("A BLOB").CountedText("Here"),
        Ask(4006, a, 2).I32(container).I32(h.blob).I32(h.blob),
        Ask(4007, a, static_cast<uint32_t>(h.container)),
        Ask(4008, a, 4).I32(h.blob),
        Ask(4009, a, 4).I32(h.container).GoAhead().I32(1),
        Ask(4010, a, 4).I32(h.container).GoAhead().I32(1),
        Ask(4011, a, 4).I32(h.container),
        Ask(4013, a, 4).I32(h.blob).GoAhead().CountedText("Ann").CountedText("123").CountedText("Alder")
            .CountedText("A BLOB").CountedText("Here").I32(0),
        Ask(4016, a).I32(1).I32(h.blob).CountedText("ann@localhost").CountedText("A BLOB").CountedText("Here"),
        Ask(4017, a).I32(1).I32(h.blob).CountedText("ADDRESS:123\nNAME:Ann").CountedText("Here"),
        Ask(4018, a, 2).CountedText("application/x-dripped").CountedText("drp"),
        Ask(4019, a, h.mimeType).I32(0),
        Named(4020, a, "text/plain"),
        Ask(4021, a, 2),
        Ask(4022, a, 2).I32(h.mimeType).CountedText("application/x-dripped").CountedText("dr2"),
        Ask(4023, a).I32(10).I32(0),
        Ask(5000, a, 4).I32(h.blob).GoAhead().I32(5).I32(0),
        Ask(5001, a, 4).I32(h.blob).GoAhead().I32(1).I32(5),
        // Sessions; the spare session ends last.
        Ask(6003, 0, 14).Bytes(logon.substr(0, 14)).Bytes(logon.substr(14)),
        Named(6006, 0, "S-1-5-21-7"),
        Ask(6007, 0),
        Ask(6005, a),
        Ask(6004, h.spare, h.spare),
        // The settings store, made and opened by the home; closed last.
        Ask(7000, a),
        Ask(7001, a),
        Ask(7003, a),
        Named(7004, a, "SYSTEM.Dripped"),
        Named(7005, a, "SYSTEM.Dripped"),
        Named(7006, a, "Dripped.Number").I32(RegistryKindSystem).I32(7),
        Named(7007, a, "Dripped.Number").I32(RegistryKindSystem),
        Named(7008, a, "Dripped.Text").I32(RegistryKindSystem).CountedText("dripped"),
        Named(7009, a, "Dripped.Text").I32(RegistryKindSystem),
        Named(7010, a, "Dripped.Bytes").I32(RegistryKindSystem).Counted(blobBytes.substr(0, 100)),
        Named(7011, a, "Dripped.Bytes").I32(RegistryKindSystem),
        Named(7012, a, "SYSTEM"),
        Ask(7002, a),
        // The pass phrases of a server that waits for them.
        Ask(8000, 0, static_cast<uint32_t>(phrase.size())).Bytes(phrase).I32(1),
        Ask(8001, 0, 1),
    };
}

// Every message id the request tables serve, and those the message library answers.
std::set<uint32_t> ServedIds()
{
    std::set<uint32_t> ids = {ZorbMsgHandshake, ZorbMsgDirectoryList, ZorbMsgStopServer};
    for (const ArchiveRequest& row : ArchiveRequests())
        if (row.handler != nullptr) ids.insert(row.id);
    for (const BLOBRequest& row : BLOBRequests()) ids.insert(row.id);
    for (const PageRequest& row : PageRequests()) ids.insert(row.id);
    for (const RegistryRoute& route : RegistryRoutes()) ids.insert(route.id);
    // The ranges are the series' tables above; single ids are requests of their own.
    for (const RequestRoute& route : RequestRoutes())
        if (route.firstId == route.lastId && route.handler != nullptr) ids.insert(route.firstId);
    return ids;
}

// What a series' server needs before its requests are sent.
enum class Preparation {
    Bare,         // nothing: the message library's own requests
    Home,         // documents with rows, searches, BLOBs, a failed entry, the tables checked out
    PassPhrases,  // a server that waits for its pass phrases
};

// The requests of one server: the ids from first to last.
struct Series {
    const char* name;
    uint32_t first;
    uint32_t last;
    Preparation setup;
};

const Series kSeries[] = {
    {"LibraryMessages", 1, 999, Preparation::Bare},
    {"Documents", 3000, 3035, Preparation::Home},
    {"RowsFilesAndSearches", 3036, 3069, Preparation::Home},
    {"FullTextEntriesAndHives", 3070, 3999, Preparation::Home},
    {"BLOBsAndPages", 4000, 5999, Preparation::Home},
    {"Sessions", 6000, 6999, Preparation::Home},
    {"SettingsStore", 7000, 7999, Preparation::Home},
    {"PassPhrases", 8000, 8999, Preparation::PassPhrases},
};

void PrintTo(const Series& series, std::ostream* out) { *out << series.name; }

TEST(EveryRequestDrippedCases, EveryServedIdHasARequestInOneSeries)
{
    std::set<uint32_t> asked;
    for (const Request& request : Requests(Home{})) {
        EXPECT_TRUE(asked.insert(request.id).second) << request.id << " twice";
        const auto series = std::ranges::count_if(
            kSeries, [&](const Series& s) { return request.id >= s.first && request.id <= s.last; });
        EXPECT_EQ(series, 1) << request.id;
    }
    EXPECT_EQ(asked, ServedIds());
}

// The hive home's documents after _LINKS; the server's start with -u 1 adds the other
// built-in documents whole.
std::string HomeTablesIni()
{
    const std::string builtIn = kBuiltInDocumentsIni;
    std::string documents = e2e::kHiveTablesIni.substr(e2e::kHiveTablesIni.find("[TABLE4]"));
    for (const auto& [from, to] : {std::pair{"[TABLE4]", "[TABLE2]"}, {"[TABLE5]", "[TABLE3]"}, {"[TABLE6]", "[TABLE4]"}})
        documents.replace(documents.find(from), std::string(from).size(), to);
    return "[TABLES]\nNumTables=4\n" + builtIn.substr(0, builtIn.find("[TABLE2]")) + documents;
}

// Whether the server still holds the connection open for the rest of the request (what
// it has sent so far, such as the held first header, is read and dropped).
bool AwaitsTheRest(int fd)
{
    char bytes[4096];
    for (;;) {
        const ssize_t r = recv(fd, bytes, sizeof bytes, MSG_DONTWAIT);
        if (r > 0) continue;
        return r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

// Reads until the server closes (or the socket's receive time-out passes).
void DrainUntilClosed(int fd)
{
    char bytes[65536];
    while (recv(fd, bytes, sizeof bytes, 0) > 0) {
    }
}

// A request's bytes as a dripping client sends them: the logon id and the header a byte
// at a time, then each field (after its go-ahead) a byte at a time, a long field's middle
// in one piece.
struct DripStep {
    std::string bytes;
    bool afterGoAhead = false;
};

std::vector<DripStep> DripSteps(const Request& request)
{
    std::vector<DripStep> steps;
    for (char byte : e2e::RequestBytes(request.logon, request.id, request.length)) steps.push_back({std::string(1, byte)});
    for (const Field& field : request.fields) {
        const std::string& bytes = field.bytes;
        const size_t middle = bytes.size() > 2 * kDrippedEnds ? bytes.size() - 2 * kDrippedEnds : 0;
        const size_t head = middle > 0 ? kDrippedEnds : bytes.size();
        const size_t first = steps.size();
        for (size_t i = 0; i < head; ++i) steps.push_back({bytes.substr(i, 1)});
        if (middle > 0) {
            steps.push_back({bytes.substr(head, middle)});
            for (size_t i = head + middle; i < bytes.size(); ++i) steps.push_back({bytes.substr(i, 1)});
        }
        steps[first].afterGoAhead = field.afterGoAhead;
    }
    return steps;
}

void ExpectGoAhead(int fd, const std::string& what) { EXPECT_EQ(RecvExactly(fd, kGoAhead.size()), kGoAhead) << what; }

std::string Described(const Request& request, const std::string& how)
{
    return "request " + std::to_string(request.id) + " " + how;
}

class EveryRequestDripped : public e2e::ServerTest, public ::testing::WithParamInterface<Series> {
protected:
    void Start()
    {
        const Preparation setup = GetParam().setup;
        if (setup == Preparation::PassPhrases) server.RC5Setting("ENABLE", "1");
        if (setup == Preparation::Home) {
            std::filesystem::create_directories(server.Home());
            e2e::WriteFile(server.Home() + "/tables.ini", HomeTablesIni());
        }
        const std::vector<std::string> leading = setup == Preparation::Home ? std::vector<std::string>{"-u", "1"}
                                                                            : std::vector<std::string>{};
        ASSERT_TRUE(login.Start() && server.Start(login.Port(), {}, leading)) << server.ErrorOutput();
        if (setup == Preparation::Home) PrepareHome();
    }

    // Everything the server answers to a request sent whole by the administrator.
    std::string Answer(uint32_t id, uint32_t length, const std::string& payload = "", uint32_t logon = 0)
    {
        return e2e::ExchangeBytesFrom("127.0.0.1", server.Port(),
                                      e2e::RequestBytes(logon != 0 ? logon : home.admin, id, length, payload));
    }
    static int32_t WordAt(const std::string& bytes, size_t at)
    {
        return bytes.size() >= at + 4 ? static_cast<int32_t>(GetU32LE(reinterpret_cast<const uint8_t*>(bytes.data()) + at))
                                      : -1;
    }
    // The value of an archive request's reply: {2, 1} {2, value}.
    int32_t Value(uint32_t id, uint32_t length, const std::string& payload = "")
    {
        const std::string answer = Answer(id, length, payload);
        EXPECT_EQ(answer.substr(0, 12), Words({2, 1, 2})) << id << " " << server.ErrorOutput();
        return WordAt(answer, 12);
    }
    // What follows the second header of an archive request's reply {2, 1} {2, n} (its n
    // bytes and any after them), with `before` bytes between the two headers.
    std::string Data(uint32_t id, uint32_t length, const std::string& payload = "", size_t before = 0)
    {
        const std::string answer = Answer(id, length, payload);
        const int32_t n = WordAt(answer, 12 + before);
        EXPECT_GE(answer.size(), 16 + before + static_cast<size_t>(std::max(n, 0))) << id << " " << server.ErrorOutput();
        return answer.substr(std::min(answer.size(), 16 + before));
    }
    int32_t Search(const std::string& document, const std::string& conditions, uint32_t id = 3002)
    {
        return Value(id, static_cast<uint32_t>(document.size() + 1),
                     document + std::string(1, '\0') + Words({static_cast<int64_t>(conditions.size())}) + conditions);
    }

    void PrepareHome()
    {
        const uint16_t port = server.Port();
        // The first logon of a new home keeps it locked: it sets the archive up (the
        // built-in documents in full), then readies the access levels and users.
        home.admin = e2e::Logon(port, "Administrator", "brackenfolder");
        ASSERT_NE(home.admin, 0u);
        ASSERT_EQ(Value(3029, 0), 0);
        ASSERT_EQ(Answer(6005, 0), Words({2, 0}));
        ASSERT_EQ(Answer(6004, home.admin), Words({2, 0}));
        home.admin = e2e::Logon(port, "Administrator", "brackenfolder");
        home.spare = e2e::Logon(port, "Administrator", "brackenfolder");
        ASSERT_NE(home.admin, 0u);
        ASSERT_NE(home.spare, 0u);
        e2e::DepositHiveGroup(port, home.admin, 1);
        ASSERT_FALSE(HasFatalFailure());

        e2e::WriteFile(dir.File("note.txt"), "a note\n");
        BLOBClientReply stored;
        ASSERT_EQ(ClientPutBLOB(*e2e::ConnectAs(port, home.admin), dir.File("note.txt"), 3, 0, stored), 0);
        ASSERT_TRUE(stored.Succeeded());
        home.blob = stored.Value();
        home.container = static_cast<int32_t>(
            e2e::QueryHome(server.Home(), "SELECT BLOBHandle FROM QQQ__BLOBS WHERE BLOBType >= 2147483648"));
        ASSERT_GT(home.container, 0);

        home.invoicesAt = Value(3007, 9, std::string("INVOICES", 9));
        home.notesAt = Value(3007, 6, std::string("NOTES", 6));
        home.search = Search("INVOICES", kNumberIsTen);
        home.doomed = Search("INVOICES", kNumberIsTen);
        home.updatable = Search("LETTERS", kNoConditions, 3064);
        home.notes = Search("NOTES", kNoConditions);
        ASSERT_GT(std::min({home.search, home.doomed, home.updatable, home.notes}), 0);
        home.invoiceRow = Data(3005, static_cast<uint32_t>(home.search), Words({0, 0}));
        ASSERT_FALSE(home.invoiceRow.empty());
        // NOTES's own definition, to send back as an update.
        const std::string definition = Data(3001, static_cast<uint32_t>(home.notesAt));
        ASSERT_GE(definition.size(), kDocumentDescriptorSize + 4);
        home.notesDescriptor = definition.substr(0, kDocumentDescriptorSize);
        home.notesFields.clear();
        for (size_t at = kDocumentDescriptorSize + 4; at + kFieldDefinitionSize <= definition.size(); at += kFieldDefinitionSize)
            home.notesFields.push_back(definition.substr(at, kFieldDefinitionSize));
        ASSERT_FALSE(home.notesFields.empty());

        // A deposit whose failure is kept as a failed entry, and its row.
        ClientUniversalDeposit failing;
        failing.version = 2 | 8;
        failing.source = "scanner";
        failing.tags = "INVOICES\nNUMBER:one\nCUSTOMER:Bad\n";
        ClientArchiveReply deposited;
        ASSERT_EQ(ClientUniversalAddDocument(*e2e::ConnectAs(port, home.admin), failing, 0, deposited), 0);
        home.failedEntry =
            static_cast<uint32_t>(e2e::QueryHome(server.Home(), "SELECT MAX(FEUID) FROM QQQ__FAILED_ENTRIES"));
        ASSERT_GT(home.failedEntry, 0u) << server.ErrorOutput();
        home.failedEntryRow = Data(3079, 0, Words({1}));
        ASSERT_EQ(home.failedEntryRow.size(), static_cast<size_t>(kFailedEntriesRowSize));

        // A file to import, and the two tables checked out, as sent.
        const std::string csv = "NUMBER,CUSTOMER\n88,Imported\n";
        ArchiveReply uploaded;
        ASSERT_EQ(ClientUploadFile(*e2e::ConnectAs(port, home.admin), "rows.csv",
                                   std::vector<uint8_t>(csv.begin(), csv.end()), 0, uploaded),
                  0);
        home.levels = Data(3010, 0);
        ASSERT_EQ(home.levels.size(), static_cast<size_t>(NumAccessLevels) * AccessLevelRecordSize);
        // The user count comes before the reply header of the records.
        const std::string users = Answer(3014, 0);
        home.users = WordAt(users, 8);
        home.userTable = users.substr(std::min<size_t>(users.size(), 20));
        ASSERT_EQ(home.userTable.size(), static_cast<size_t>(std::max(WordAt(users, 16), 0))) << server.ErrorOutput();
        home.hiveTarget = dir.File("nowhere/target.db");
        // A mime type of the home's own.
        const std::string mime = "application/x-home";
        home.mimeType = static_cast<uint32_t>(
            Value(4018, 2, Words({static_cast<int64_t>(mime.size() + 1)}) + mime + '\0' + Words({4}) + "hom" + '\0'));
        ASSERT_GT(home.mimeType, 0u);
        // The settings store, made and opened.
        ASSERT_EQ(Value(7000, 0), 0);
        ASSERT_EQ(Value(7001, 0), 0);
    }

    std::string NextAddress()
    {
        ++addresses;
        return "127.0." + std::to_string(1 + addresses / 250) + "." + std::to_string(1 + addresses % 250);
    }

    // The fastest of a few handshakes in a row from another address, in seconds; a large
    // number when one is not answered.
    double FastestHandshake()
    {
        double fastest = 1e9;
        for (int i = 0; i < kHandshakesInARow; ++i) {
            const std::string from = "127.0.250." + std::to_string(1 + handshakes++ % 250);
            const Clock::time_point asked = Clock::now();
            const e2e::Headers reply = e2e::ExchangeFrom(from, server.Port(), e2e::RequestBytes(0, ZorbMsgHandshake, 0));
            if (reply.empty() || reply.front().first != 290) return 1e9;
            fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - asked).count());
        }
        return fastest;
    }

    // After a request that stops the server: it ended of itself, and it is started again.
    void ExpectStoppedAndStartAgain(const std::string& what)
    {
        EXPECT_EQ(server.WaitForExit(), 0) << what;
        ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    }

    // Sends the header and the fields before the cut (each after its go-ahead), and stops.
    void StopAt(const Request& request, size_t cut)
    {
        const std::string what = Described(request, "stopped before field " + std::to_string(cut));
        const std::string from = NextAddress();
        stalled.push_back(from);
        const int fd = e2e::ConnectFrom(from, server.Port());
        ASSERT_GE(fd, 0) << what;
        bool sent = SendAll(fd, e2e::RequestBytes(request.logon, request.id, request.length));
        for (size_t i = 0; sent && i < cut; ++i) {
            if (request.fields[i].afterGoAhead) ExpectGoAhead(fd, what);
            sent = SendAll(fd, request.fields[i].bytes);
        }
        EXPECT_TRUE(sent) << what;
        EXPECT_LT(FastestHandshake(), kHandshakeBound) << what;
        EXPECT_TRUE(AwaitsTheRest(fd)) << what << ": the server ended the request before it was whole";
        close(fd);
        if (request.stopsServer) {
            ExpectStoppedAndStartAgain(what);
        } else {
            EXPECT_LT(FastestHandshake(), kHandshakeBound) << what << ", then closed";
        }
    }

    // Drips the whole request while handshakes are timed beside it, up to its last byte.
    void Drip(const Request& request)
    {
        const std::string what = Described(request, "dripped");
        const std::string from = NextAddress();
        stalled.push_back(from);
        const int fd = e2e::ConnectFrom(from, server.Port());
        ASSERT_GE(fd, 0) << what;
        std::atomic<bool> dripping{true};
        std::atomic<int> timed{0};
        double slowest = 0;
        std::thread beside([&] {
            while (dripping || timed == 0) {
                slowest = std::max(slowest, FastestHandshake());
                ++timed;
            }
        });
        const std::vector<DripStep> steps = DripSteps(request);
        bool sent = true;
        for (size_t i = 0; sent && i < steps.size(); ++i) {
            if (steps[i].afterGoAhead) ExpectGoAhead(fd, what);
            // The last byte makes the request whole: what it does then is its own work.
            if (i + 1 == steps.size()) {
                dripping = false;
                beside.join();
            }
            sent = SendAll(fd, steps[i].bytes);
            std::this_thread::sleep_for(kDripPause);
        }
        if (beside.joinable()) {
            dripping = false;
            beside.join();
        }
        EXPECT_TRUE(sent) << what;
        EXPECT_LT(slowest, kHandshakeBound) << what;
        DrainUntilClosed(fd);
        close(fd);
        if (request.stopsServer) ExpectStoppedAndStartAgain(what);
    }

    // The ends of the server's output and of its log lines, for a failure's message.
    std::string OutputTails() const
    {
        auto tail = [](const std::string& text) { return text.substr(text.size() - std::min<size_t>(text.size(), 3000)); };
        return "\n--- output:\n" + tail(server.Output()) + "\n--- log:\n" + tail(server.ErrorOutput());
    }

    // No request from the addresses was dropped for holding the others up, and the server
    // serves on.
    void ExpectNoneDropped(const Request& request)
    {
        const std::string log = server.Output() + server.ErrorOutput();
        for (const std::string& from : stalled) {
            for (const char* after : {":", " "}) {
                EXPECT_EQ(log.find("Dropped the request from " + from + after), std::string::npos)
                    << Described(request, "from " + from) << OutputTails();
            }
        }
        stalled.clear();
        const std::optional<int> ended = server.WaitForExit(std::chrono::milliseconds(0));
        ASSERT_FALSE(ended.has_value()) << Described(request, "ended the server: " + std::to_string(ended.value_or(0)))
                                        << OutputTails();
    }

    Home home;
    int addresses = 0;
    int handshakes = 0;
    std::vector<std::string> stalled;
};

TEST_P(EveryRequestDripped, NoRequestStoppedOrDrippedHoldsOthersUp)
{
    Start();
    ASSERT_FALSE(HasFatalFailure());
    const Series& series = GetParam();
    int asked = 0;
    for (const Request& request : Requests(home)) {
        if (request.id < series.first || request.id > series.last) continue;
        ++asked;
        for (size_t cut = 0; cut < request.fields.size(); ++cut) StopAt(request, cut);
        Drip(request);
        ExpectNoneDropped(request);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(asked, 0);
    EXPECT_EQ(server.Stop(), 0) << server.ErrorOutput();
}

INSTANTIATE_TEST_SUITE_P(Series, EveryRequestDripped, ::testing::ValuesIn(kSeries),
                         [](const ::testing::TestParamInfo<Series>& info) { return std::string(info.param.name); });

}  // namespace every_request_dripped

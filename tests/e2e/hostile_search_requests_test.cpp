// Hostile search and row requests through the real server: requests cut short, lengths
// that disagree with the bytes, huge lengths, malformed condition lists, hostile names and
// handles, and a client that stalls. Each is refused or dropped, and the server goes on
// serving (the sanitizer build runs this table against a server built with them).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "search_home.h"

namespace {

using e2e::Headers;

class HostileSearchRequests : public e2e::SearchServerTest {};

// Bytes of a request's payload, built word by word.
class Payload {
public:
    Payload& Word(int32_t value)
    {
        char bytes[4];
        PutU32LE(reinterpret_cast<uint8_t*>(bytes), static_cast<uint32_t>(value));
        text_.append(bytes, 4);
        return *this;
    }
    Payload& Raw(const std::string& bytes)
    {
        text_ += bytes;
        return *this;
    }
    Payload& Name(const std::string& name) { return Raw(name + '\0'); }
    // A condition list: its byte count, then the bytes.
    Payload& List(const std::string& bytes) { return Word(static_cast<int32_t>(bytes.size())).Raw(bytes); }
    const std::string& Get() const { return text_; }

private:
    std::string text_;
};

using e2e::Words;

TEST_F(HostileSearchRequests, MalformedRequestsAreRefusedAndTheServerKeepsServing)
{
    ASSERT_TRUE(StartSetUp()) << server.ErrorOutput();
    AddInvoices(0, 60);
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    const int32_t handle = Search(admin, 3064, NumberAtLeast(0)).Value();
    ASSERT_GT(handle, 0);
    const uint32_t name = 9;  // "INVOICES" with its NUL
    const std::string text40(40, 'x');
    const Headers refused{{2, 1}, {4, 0}};
    const Headers closed{{2, 1}};
    const Headers noSearch{{2, 1}, {2, 0}};
    const Headers denied{{2, 1}, {6000, 0}};
    const struct {
        const char* what;
        uint32_t id;
        uint32_t length;
        std::string payload;
        Headers expected;
    } cases[] = {
        // The name.
        {"a huge name length", 3002, 100000, "INVOICES", refused},
        {"a name length past every request", 3002, 0xFFFFFFFFu, "", refused},
        {"a name cut short", 3002, 20, "INVO", closed},
        {"an empty name", 3002, 0, Payload().List(Words({-1})).Get(), denied},
        {"a name without its NUL", 3002, 8, Payload().Raw("INVOICES").List(Words({6, 0, 1, -1})).Get(), noSearch},
        {"a path for a name", 3002, 17, Payload().Name("../../etc/passwd").List(Words({-1})).Get(), denied},
        {"SQL for a name", 3002, 23, Payload().Name("INVOICES; DROP TABLE x").List(Words({-1})).Get(), denied},
        {"a name of 1024 bytes", 3065, 1024, Payload().Raw(std::string(1024, 'A')).List(Words({-1})).Get(), denied},
        // The list's byte count.
        {"a negative list length", 3002, name, Payload().Name("INVOICES").Word(-1).Get(), refused},
        {"a huge list length", 3064, name, Payload().Name("INVOICES").Word(0x7FFFFFFF).Get(), refused},
        {"a list length past the bytes", 3002, name, Payload().Name("INVOICES").Word(100).Raw(Words({0, 0})).Get(),
         closed},
        {"no list length at all", 3066, name, Payload().Name("INVOICES").Get(), closed},
        // The list itself.
        // Field 5 of the five is the row identifier; 6 lies past the document.
        {"a field past the document", 3002, name, Payload().Name("INVOICES").List(Words({6, 0, 1, -1})).Get(),
         noSearch},
        {"the row identifier by a text operator", 3002, name,
         Payload().Name("INVOICES").List(Words({5, 6, 1, -1})).Get(), noSearch},
        {"the row identifier cut short", 3064, name, Payload().Name("INVOICES").List(Words({5, 4}) + "\x01\x02").Get(),
         noSearch},
        {"a huge field number", 3064, name, Payload().Name("INVOICES").List(Words({0x7FFFFFFF, 0, 1, -1})).Get(),
         noSearch},
        {"an unknown operator", 3002, name, Payload().Name("INVOICES").List(Words({0, 99, 1, -1})).Get(), noSearch},
        {"a value cut short", 3002, name, Payload().Name("INVOICES").List(Words({0, 0}) + "\x01\x02").Get(), noSearch},
        {"an entry with no value", 3002, name, Payload().Name("INVOICES").List(Words({0, 0})).Get(), noSearch},
        {"a text without its end", 3002, name,
         Payload().Name("INVOICES").List(Words({1, 0}) + std::string(42, 'y') + Words({-1})).Get(), noSearch},
        {"a UTF8 text that is not UTF-8", 3002, name,
         Payload().Name("INVOICES").List(Words({4, 0}) + "\xff\xfe" + std::string(40, '\0') + Words({-1})).Get(),
         noSearch},
        {"a range no SQL can hold", 3002, name, Payload().Name("INVOICES").List(Words({0, 10, 1, -1})).Get(), noSearch},
        // Handles and row numbers.
        {"rows of no search", 3005, 0, Words({0, 5}), refused},
        {"rows of a negative handle", 3005, 0xFFFFFFFFu, Words({0, 5}), refused},
        {"rows of a handle past the slots", 3005, 10001, Words({0, 5}), refused},
        {"rows without their range", 3005, static_cast<uint32_t>(handle), Words({0}), closed},
        {"rows from the last to the first int", 3005, static_cast<uint32_t>(handle),
         Words({0x7FFFFFFF, static_cast<int32_t>(0x80000000)}), {{2, 1}, {2, 0}}},
        {"a count of no search", 3004, 7777, "", refused},
        {"a delete of no search", 3003, 0x80000000u, "", {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"a search row without its index", 3039, static_cast<uint32_t>(handle), "", closed},
        {"a search row at a negative index", 3039, static_cast<uint32_t>(handle), Words({-1}), refused},
        {"a search row past the rows", 3039, static_cast<uint32_t>(handle), Words({60}), refused},
        // Rows.
        {"an update of no document", 3038, 7, Payload().Name("NOSUCH").Raw(std::string(80, 'r')).Get(), refused},
        {"an update row cut short", 3038, name, Payload().Name("INVOICES").Raw(std::string(10, 'r')).Get(), closed},
        {"an update of a row no search holds", 3038, name,
         Payload().Name("INVOICES").Raw(std::string(96, '\0') + Words({123456})).Get(),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"a delete without its position", 3037, name, Payload().Name("INVOICES").Get(), closed},
        {"a delete at a negative position", 3037, name, Payload().Name("INVOICES").Word(-7).Get(),
         {{2, 1}, {2, static_cast<uint32_t>(-1)}}},
        {"a delete in a huge name", 3037, 0x10000000u, "INVOICES", refused},
    };
    ASSERT_EQ(Invoices().rowSize, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(admin, c.id, c.length, c.payload)),
                  c.expected);
        // Whatever came before, the server answers the next request.
        EXPECT_EQ(OnHandle(admin, 3004, handle).second, (ZorbMsgHeader{2, 60}));
    }
    EXPECT_NE(server.ErrorOutput().find("CreateSearch:Conditions for INVOICES refused: condition 1 names field 6, but "
                                        "INVOICES has 5 fields"),
              std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("CreateSearch:Conditions for INVOICES refused: condition 1 compares the row "
                                        "identifier by BEGINS, which it does not take"),
              std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("CreateSQLSearch:Cannot search INVOICES: operator INRANGE on field NUMBER has "
                                        "no SQL form"),
              std::string::npos);

    // A client that stops in the middle of its request holds up nobody: its request waits
    // for its first bytes beside the others.
    const int stalled = e2e::ConnectFrom("127.0.0.1", server.Port());
    ASSERT_GE(stalled, 0);
    const std::string start = e2e::RequestBytes(admin, 3002, name, "INVO");
    ASSERT_EQ(send(stalled, start.data(), start.size(), MSG_NOSIGNAL), static_cast<ssize_t>(start.size()));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(OnHandle(admin, 3004, handle).second, (ZorbMsgHeader{2, 60}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(20));
    close(stalled);

    // A list may leave out its end: the server adds it.
    std::vector<uint8_t> unended = NumberAtLeast(7);
    unended.resize(unended.size() - 4);
    EXPECT_EQ(Search(admin, 3065, unended).count, 53);

    // Every table through, no row was lost and the search still pages.
    EXPECT_EQ(Search(admin, 3065, NumberAtLeast(0)).count, 60);
    EXPECT_EQ(Rows(admin, handle, 58, 70).rows.size(), 2u * 100);
    EXPECT_EQ(server.ErrorOutput().find("Sanitizer"), std::string::npos);
    EXPECT_EQ(server.ErrorOutput().find("runtime error"), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

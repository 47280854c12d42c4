// Requests whose bytes come apart: every request series through the real server, each
// request sent whole and then one byte at a time, gets the same answer; and settings-store
// values of 64 KiB sent in pieces are stored whole.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "invoices_home.h"

namespace {

using e2e::Words;

// A text with its NUL, and its length as a request counts it.
std::string Text(const std::string& text) { return text + '\0'; }
uint32_t Length(const std::string& text) { return static_cast<uint32_t>(text.size() + 1); }
int64_t Count(const std::string& bytes) { return static_cast<int64_t>(bytes.size()); }

// Sends the bytes in pieces of the size, pause apart, and returns everything the server
// sends before it closes.
std::string SendInPieces(uint16_t port, const std::string& bytes, size_t piece,
                         std::chrono::microseconds pause = std::chrono::microseconds(0))
{
    const int fd = e2e::ConnectFrom("127.0.0.1", port);
    if (fd < 0) return "no connection";
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::thread reader;
    std::string reply;
    // The reply is read while the request is sent, as a client reads a go-ahead.
    reader = std::thread([&] {
        char buffer[4096];
        for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;)
            reply.append(buffer, static_cast<size_t>(got));
    });
    for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        if (send(fd, bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) break;
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
    }
    reader.join();
    close(fd);
    return reply;
}

// The reply with the word at a byte offset blanked: a handle or logon id that differs from
// one request to the next (and must not be 0).
std::string Blanked(std::string reply, size_t at)
{
    if (reply.size() < at + 4) return reply;
    EXPECT_NE(reply.substr(at, 4), std::string(4, '\0')) << "the value is given";
    reply.replace(at, 4, "????");
    return reply;
}

class SplitPackets : public e2e::InvoicesServerTest {
protected:
    void SetUp() override { StartSetUp(); }

    std::string Request(uint32_t id, uint32_t length, const std::string& payload = "")
    {
        return e2e::RequestBytes(admin, id, length, payload);
    }
};

TEST_F(SplitPackets, EveryRequestSeriesGivesTheSameAnswerOneByteAtATime)
{
    const std::string tags = "INVOICES\nNUMBER:17\nCUSTOMER:Alder\n";
    const std::string blobBytes = "the bytes of a BLOB";
    // A BLOB to fetch: its handle is the last word of the answer to 4000.
    const std::string added = SendInPieces(
        server.Port(), Request(4000, Length("a.txt"), Text("a.txt") + Words({0, 0, 3, Count(blobBytes)}) + blobBytes),
        1 << 20);
    ASSERT_EQ(added.size(), 32u) << "{2, 1}, the go-ahead {2, 1}, then {2, 1} {2, handle}";
    const int64_t handle = ZorbGetU32(reinterpret_cast<const uint8_t*>(added.data()) + 28);
    ASSERT_EQ(SendInPieces(server.Port(), Request(7000, 0), 1 << 20), Words({2, 1, 2, 0}))
        << "the settings store made";
    const std::string value(64 * 1024, 'v');

    struct Case {
        const char* name;
        std::string request;
        size_t blank;  // offset of a word that differs from one answer to the next (0: none)
    };
    const Case cases[] = {
        {"3000 document count", Request(3000, 0), 0},
        {"3001 one document", Request(3001, 3), 0},
        {"3007 a document's position", Request(3007, Length("INVOICES"), Text("INVOICES")), 0},
        {"3019 is a document locked", Request(3019, Length("INVOICES"), Text("INVOICES")), 0},
        {"3024 a display name",
         Request(3024, Length("INVOICES"), Text("INVOICES") + Words({Length("Invoices")}) + Text("Invoices")), 0},
        {"3025 a field's display name",
         Request(3025, Length("INVOICES"), Text("INVOICES") + Words({1, Length("Who")}) + Text("Who")), 0},
        {"3006 a deposit after its go-ahead", Request(3006, 0, Words({0, 0, Count(tags)}) + tags), 0},
        {"3049 row counts", Request(3049, Length("INVOICES"), Text("INVOICES")), 0},
        {"3041 an export",
         Request(3041, Length("INVOICES"), Text("INVOICES") + Words({Length("out.csv")}) + Text("out.csv") + Words({1})),
         0},
        {"3042 an annotation", Request(3042, 648, Words({0}) + std::string(648, '\0')), 0},
        {"3044 an upload after its go-ahead",
         Request(3044, Length("up.txt"), Text("up.txt") + Words({0, 0, Count(blobBytes)}) + blobBytes), 0},
        {"3045 a download", Request(3045, Length("up.txt"), Text("up.txt")), 0},
        {"3066 a search with its rows", Request(3066, Length("INVOICES"), Text("INVOICES") + Words({0})), 0},
        {"3052 validation", Request(3052, 0, Words({0, Count(tags)}) + tags), 0},
        {"3077 a password change", Request(3077, 0, std::string(40, 'p')), 0},
        {"3078 a failed-entry message", Request(3078, Length("split"), Text("split") + Words({4}) + Text("bad")), 0},
        {"3101 a filter list", Request(3101, Length("Administrator"), Text("Administrator")), 0},
        {"4000 a BLOB after its go-ahead",
         Request(4000, Length("b.txt"), Text("b.txt") + Words({0, 0, 3, Count(blobBytes)}) + blobBytes), 28},
        {"4001 a BLOB's bytes", Request(4001, 0, Words({handle})), 0},
        {"4008 a BLOB's type", Request(4008, 0, Words({handle})), 0},
        {"4020 a mime type", Request(4020, Length(".pdf"), Text(".pdf")), 0},
        {"4021 the mime list", Request(4021, 2), 0},
        {"5001 a page not made yet", Request(5001, 0, Words({handle, 1, 7})), 0},
        {"6003 a logon", e2e::LogonRequestBytes("Administrator", "brackenfolder"), 8},
        {"6007 the environment", Request(6007, 0), 0},
        {"7006 a number", Request(7006, Length("Copies"), Text("Copies") + Words({1, 2})), 0},
        {"7007 the number", Request(7007, Length("Copies"), Text("Copies") + Words({1})), 0},
        {"7008 a string", Request(7008, Length("Colour"), Text("Colour") + Words({1, Length("blue")}) + Text("blue")),
         0},
        {"7009 the string", Request(7009, Length("Colour"), Text("Colour") + Words({1})), 0},
        {"7010 64 KiB of binary", Request(7010, Length("Block"), Text("Block") + Words({1, Count(value)}) + value), 0},
        {"7011 the binary", Request(7011, Length("Block"), Text("Block") + Words({1})), 0},
        {"7012 the keys", Request(7012, Length("SYSTEM"), Text("SYSTEM")), 0},
        {"8000 a pass phrase without RC5", Request(8000, 3, "abc" + Words({1})), 0},
        {"8001 the pass-phrase status without RC5", Request(8001, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string whole = SendInPieces(server.Port(), c.request, c.request.size());
        ASSERT_GE(whole.size(), 8u) << "answered";
        const std::string dripped = SendInPieces(server.Port(), c.request, 1);
        // Compared whole, shown by their first bytes: some answers are 64 KiB long.
        const bool same = c.blank == 0 ? dripped == whole : Blanked(dripped, c.blank) == Blanked(whole, c.blank);
        EXPECT_TRUE(same) << "whole: " << whole.size() << " bytes beginning "
                          << testing::PrintToString(whole.substr(0, 24)) << ", byte by byte: " << dripped.size()
                          << " bytes beginning " << testing::PrintToString(dripped.substr(0, 24));
    }
    EXPECT_EQ(server.Stop(), 0);
}

// A value of 64 KiB that comes in pieces of 4 KiB with pauses between them is stored
// whole, as a string and as binary.
TEST_F(SplitPackets, SettingsStoreValuesInPiecesAreStoredWhole)
{
    ASSERT_EQ(SendInPieces(server.Port(), Request(7000, 0), 1 << 20), Words({2, 1, 2, 0}));
    std::string text(64 * 1024 - 1, 's');
    text += '\0';
    const std::string binary(64 * 1024, 'b');
    struct Case {
        const char* name;
        uint32_t set;
        uint32_t get;
        std::string key;
        std::string value;
    };
    const Case cases[] = {{"7008 and 7009", 7008, 7009, "BigText", text},
                          {"7010 and 7011", 7010, 7011, "BigBlock", binary}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string set = Request(c.set, Length(c.key), Text(c.key) + Words({1, Count(c.value)}) + c.value);
        EXPECT_EQ(SendInPieces(server.Port(), set, 4096, std::chrono::milliseconds(20)), Words({2, 1, 2, 0}));
        const std::string got =
            SendInPieces(server.Port(), Request(c.get, Length(c.key), Text(c.key) + Words({1})), 1 << 20);
        if (c.get == 7009) {
            // A string is answered up to 1024 bytes; a longer one is refused as too long.
            EXPECT_EQ(got, Words({2, 1, 4, -12}));
        } else {
            EXPECT_EQ(got.size(), 16 + c.value.size());
            EXPECT_TRUE(got == Words({2, 1, 2, Count(c.value)}) + c.value) << "the value whole";
        }
    }
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

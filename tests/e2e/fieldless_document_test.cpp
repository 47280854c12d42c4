// A document created but not yet given fields has no row image (its row size is 0): every
// request that reads a row image of a document, or makes one, answers as for a row that
// does not exist, through the raw wire and through corvane-client alike, and the server
// goes on serving. The sanitizer build runs this too.
#include <string>
#include <vector>

#include "harness.h"

namespace fieldless_document {

using e2e::Headers;
using e2e::Words;

std::string Z(const std::string& text) { return text + std::string(1, '\0'); }

class FieldlessDocument : public e2e::ServerTest {
protected:
    Headers Raw(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload)
    {
        return e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(logonId, id, length, payload));
    }
};

TEST_F(FieldlessDocument, RequestsThatReadItsRowsAnswerAsForNoRow)
{
    ASSERT_TRUE(StartAll());
    const uint32_t admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    ASSERT_EQ(Raw(admin, 3029, 0, ""), (Headers{{2, 1}, {2, 0}}));
    ASSERT_EQ(Raw(admin, 3020, 6, Z("EMPTY")), (Headers{{2, 1}, {2, 0}}));

    const uint32_t minusOne = static_cast<uint32_t>(-1);
    const struct {
        const char* what;
        uint32_t id;
        uint32_t length;
        std::string payload;
        Headers expected;
    } cases[] = {
        // The row image of EMPTY is 0 bytes: the name alone is the whole request.
        {"3072 the full-text file of its row", 3072, 6, Z("EMPTY"), {{2, 1}, {4, minusOne}}},
        {"3072 with a row identifier after the name", 3072, 6, Z("EMPTY") + Words({7}), {{2, 1}, {4, minusOne}}},
        {"3038 an update of its row", 3038, 6, Z("EMPTY"), {{2, 1}, {4, 0}}},
        {"3002 a search", 3002, 6, Z("EMPTY") + Words({0}), {{2, 1}, {2, 0}}},
        {"3064 a search for updating", 3064, 6, Z("EMPTY") + Words({0}), {{2, 1}, {2, 0}}},
        {"3066 a search with its rows inline", 3066, 6, Z("EMPTY") + Words({0}), {{2, 1}, {2, 0}}},
        {"3005 rows of no search", 3005, 1, Words({0, 5}), {{2, 1}, {4, 0}}},
        {"3039 the row behind no search", 3039, 1, Words({0}), {{2, 1}, {4, 0}}},
        {"3063 a full-text search", 3063, 11, Z("EMPTY word"), {{2, 1}, {2, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Raw(admin, c.id, c.length, c.payload), c.expected);
    }

    e2e::WriteFile(dir.File("tags.txt"), "EMPTY\nA:1\n");
    e2e::WriteFile(dir.File("page.bin"), e2e::BLOBBytes(300, 1));
    e2e::WriteFile(server.Home() + "/ImportExport/in.csv", "1\n2\n");
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;  // the start of what it prints
    } roads[] = {
        {{"fttext", "EMPTY", "5"}, 1, "fttext: no text: EMPTY has no row 5"},
        {{"deposit", dir.File("tags.txt")}, 1, "deposit: reply 4 (failure), value 0"},
        {{"deposit", dir.File("tags.txt"), dir.File("page.bin")}, 1, "deposit: reply 4 (failure), value -6"},
        {{"transform", "1", dir.File("tags.txt")}, 0, "EMPTY"},
        {{"search", "EMPTY"}, 1, "search: no search made"},
        {{"ftsearch", "EMPTY", "word"}, 1, "ftsearch: no search made"},
        {{"export", "EMPTY", "out.csv"}, 1, "export: reply 2 (answered), result -1"},
        {{"import", "EMPTY", "in.csv"}, 1, "import: no row went in: "},
        {{"removerow", "EMPTY", "8"}, 1, "removerow: reply 2 (answered), result -1"},
        {{"ftattach", "EMPTY", "1", "in.csv"}, 1, "ftattach: nothing stored"},
        {{"hive-search", "EMPTY"}, 1, "hive-search: reply 2 (answered), result -1"},
    };
    int run = 0;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.arguments[0]);
        std::string output;
        const std::string outputFile = dir.File("client" + std::to_string(++run) + ".out");
        EXPECT_EQ(e2e::RunClient(server.Port(), admin, road.arguments, outputFile, output), road.exitCode);
        EXPECT_EQ(output.rfind(road.output, 0), 0u) << output;
    }
    EXPECT_TRUE(e2e::Handshake(server.Port()).has_value());
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace fieldless_document

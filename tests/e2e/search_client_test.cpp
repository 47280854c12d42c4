// corvane-client's search commands against the real server: conditions written as text,
// the count and rows as a table and as CSV, paging through a kept search, and deleting
// and updating rows through it.
#include <sstream>
#include <string>
#include <vector>

#include "search_home.h"

namespace {

class SearchClient : public e2e::SearchServerTest {
protected:
    struct Run {
        int exitCode = -1;
        std::string output;  // standard output: what the command printed
        std::string errors;  // standard error: the reasons of a refusal
    };
    // corvane-client with the logon id and the arguments; its exit code and output.
    Run Client(uint32_t logonId, const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{e2e::BinaryPath("corvane-client"), "--host", "127.0.0.1", "--port",
                                      std::to_string(server.Port()), "--logon", std::to_string(logonId)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        e2e::ProcessOptions options;
        const std::string run_ = std::to_string(++runs_);
        options.outputFile = dir.File("client" + run_ + ".out");
        options.errorFile = dir.File("client" + run_ + ".err");
        Run run;
        run.exitCode = e2e::RunProgram(argv, options, std::chrono::seconds(30));
        run.output = e2e::ReadFile(options.outputFile);
        run.errors = e2e::ReadFile(options.errorFile);
        return run;
    }

    int runs_ = 0;
};

TEST_F(SearchClient, SearchesPagesUpdatesAndDeletesRowsFromTheCommandLine)
{
    ASSERT_TRUE(StartSetUp()) << server.ErrorOutput();
    AddInvoices(1, 12);
    std::vector<uint8_t> row = InvoiceRow(20, "Ann \"The Clerk\" Smith", 1234);
    PutU32LE(row.data() + Invoices().fields[3].offset, 1700006400);  // 15/11/2023
    const std::string note = "caf\xc3\xa9 \xe6\x97\xa5";             // café 日
    note.copy(reinterpret_cast<char*>(row.data() + Invoices().fields[4].offset), 40);
    uint32_t ann = 0;
    ASSERT_EQ(AddRowToOracle(&Invoices(), row.data(), &ann), 0);
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);

    Run table = Client(admin, {"search", "INVOICES", "NUMBER>=10", "NUMBER <= 11"});
    EXPECT_EQ(table.exitCode, 0) << table.output;
    EXPECT_NE(table.output.find("2 rows\n"), std::string::npos) << table.output;
    EXPECT_NE(table.output.find("# | ROWID | NUMBER | CUSTOMER    | AMOUNT | MADE | NOTE"), std::string::npos)
        << table.output;
    // A row without a date prints none.
    EXPECT_NE(table.output.find("| 10     | Customer 10 | 10.00  |      |"), std::string::npos) << table.output;

    Run csv = Client(admin, {"search", "invoices", "CUSTOMER BEGINS ann", "--csv"});
    EXPECT_EQ(csv.exitCode, 0) << csv.output;
    EXPECT_EQ(csv.output, "\"ROWID\",\"NUMBER\",\"CUSTOMER\",\"AMOUNT\",\"MADE\",\"NOTE\"\n" + std::to_string(ann) +
                              ",20,\"Ann \"\"The Clerk\"\" Smith\",12.34,15/11/2023,\"" + note + "\"\n");
    // The table pads each column to its widest cell, counted in characters.
    const std::string rowid = std::to_string(ann);
    const auto pad = [width = std::max<size_t>(rowid.size(), 5)](const std::string& text) {
        return text + std::string(width - text.size(), ' ');
    };
    Run annTable = Client(admin, {"search", "invoices", "CUSTOMER BEGINS ann"});
    EXPECT_NE(annTable.output.find("# | " + pad("ROWID") + " | NUMBER | CUSTOMER              | AMOUNT | MADE       | NOTE\n" +
                                   "0 | " + pad(rowid) + " | 20     | Ann \"The Clerk\" Smith | 12.34  | 15/11/2023 | " +
                                   note + "\n"),
              std::string::npos)
        << annTable.output;
    EXPECT_EQ(Client(admin, {"search", "INVOICES", "NOTE CONTAINS \xc3\xa9 \xe6\x97\xa5", "--csv"}).output, csv.output)
        << "UTF-8 conditions";
    EXPECT_EQ(Client(admin, {"search", "INVOICES", "MADE>=15/11/2023", "--csv"}).output, csv.output) << "dates";
    EXPECT_EQ(Client(admin, {"search", "INVOICES", "AMOUNT=12.34", "--csv"}).output, csv.output) << "amounts";
    EXPECT_EQ(Client(admin, {"search", "INVOICES", "CVN_ROWID=" + std::to_string(ann), "--csv"}).output, csv.output)
        << "a row by its identifier";
    EXPECT_EQ(Client(admin, {"search", "INVOICES", "cvn_rowid >" + std::to_string(ann - 1), "--csv"}).output,
              csv.output)
        << "the rows above an identifier";

    // A kept search: page through it, update a field of a row, delete a row.
    Run kept = Client(admin, {"search", "INVOICES", "NUMBER<100", "--update", "--range", "0:1"});
    EXPECT_EQ(kept.exitCode, 0) << kept.output;
    const size_t mark = kept.output.find("search handle ");
    ASSERT_NE(mark, std::string::npos) << kept.output;
    const std::string handle = std::to_string(std::stoi(kept.output.substr(mark + 14)));
    EXPECT_NE(kept.output.find(", 13 rows\n"), std::string::npos);
    EXPECT_EQ(kept.output.find("Customer 3"), std::string::npos) << "only rows 0 and 1";

    Run page = Client(admin, {"rows", "INVOICES", handle, "11", "20", "--csv"});
    EXPECT_EQ(page.exitCode, 0) << page.output;
    EXPECT_NE(page.output.find(",12,\"Customer 12\",12.00,,\"\"\n"), std::string::npos) << page.output;
    EXPECT_NE(page.output.find(",20,\"Ann"), std::string::npos) << page.output;

    Run updated = Client(admin, {"updaterow", "INVOICES", handle, "0", "CUSTOMER=Zo\xc3\xab", "AMOUNT=-2.50"});
    EXPECT_EQ(updated.exitCode, 0) << updated.output;
    EXPECT_NE(updated.output.find("updaterow: reply 2 (done), result 0"), std::string::npos) << updated.output;
    Run zoe = Client(admin, {"search", "INVOICES", "CUSTOMER=zo\xc3\xab", "--csv"});
    EXPECT_NE(zoe.output.find(",1,\"Zo\xc3\xab\",-2.50,"), std::string::npos) << zoe.output;

    Run deleted = Client(admin, {"deleterow", handle, "1"});
    EXPECT_NE(deleted.output.find("deleterow: reply 2 (done), result 0"), std::string::npos) << deleted.output;
    EXPECT_NE(Client(admin, {"search", "INVOICES"}).output.find("12 rows\n"), std::string::npos);
    EXPECT_NE(Client(admin, {"count", handle}).output.find("count: reply 2 (done), result 13"), std::string::npos);
    // A number that does not read is refused, naming the field, before anything is sent.
    Run notANumber = Client(admin, {"updaterow", "INVOICES", handle, "0", "NUMBER=12a"});
    EXPECT_EQ(notANumber.exitCode, 2);
    EXPECT_EQ(notANumber.errors, "corvane-client: NUMBER takes a whole number, not '12a'\n");
    EXPECT_NE(Client(admin, {"search", "INVOICES", "NUMBER=1"}).output.find("1 rows\n"), std::string::npos);
    Run past = Client(admin, {"updaterow", "INVOICES", handle, "13", "NUMBER=1"});
    EXPECT_EQ(past.exitCode, 1);
    EXPECT_EQ(past.output, "row 13: search " + handle + " has rows 0 to 12\n");
    // A page past the end (or the wrong way round) prints no row, and says which the search has.
    for (const auto& [first, last] : {std::pair{"100", "199"}, {"13", "13"}, {"5", "4"}}) {
        Run beyond = Client(admin, {"rows", "INVOICES", handle, first, last});
        EXPECT_EQ(beyond.exitCode, 1);
        EXPECT_EQ(beyond.output, std::string("rows ") + first + " to " + last + ": search " + handle +
                                     " has rows 0 to 12\n");
    }
    EXPECT_EQ(Client(admin, {"endsearch", handle}).exitCode, 0);
    EXPECT_EQ(Client(admin, {"count", handle}).exitCode, 1);
    // A negative result is a failure, never "done".
    Run ended = Client(admin, {"endsearch", handle});
    EXPECT_EQ(ended.exitCode, 1);
    EXPECT_EQ(ended.output, "endsearch: reply 2 (answered), result -1 (failed: no such search of this logon)\n");

    Run removed = Client(admin, {"removerow", "INVOICES", std::to_string(ann)});
    EXPECT_NE(removed.output.find("removerow: reply 2 (done), result 0"), std::string::npos) << removed.output;
    EXPECT_NE(Client(admin, {"search", "INVOICES"}).output.find("11 rows\n"), std::string::npos);

    // Conditions the client cannot read are refused before the search is asked for.
    const struct {
        std::vector<std::string> arguments;
        int exitCode;
        const char* said;  // on standard error
    } refused[] = {
        {{"search", "INVOICES", "NOPE=1"}, 2, "INVOICES has no field 'NOPE'"},
        {{"search", "INVOICES", "NUMBER~1"}, 2, "no operator in 'NUMBER~1'"},
        {{"search", "INVOICES", "MADE=31/02/2023"}, 2, "'31/02/2023' is no value for MADE"},
        {{"search", "INVOICES", "NUMBER>x"}, 2, "NUMBER takes a whole number, not 'x'"},
        {{"search", "INVOICES", "NUMBER<99999999999"}, 2, "NUMBER takes a whole number, not '99999999999'"},
        {{"search", "INVOICES", "AMOUNT<1,5"}, 2, "AMOUNT takes a number, not '1,5'"},
        {{"search", "INVOICES", "AMOUNT="}, 2, "AMOUNT takes a number, not ''"},
        {{"search", "INVOICES", "CVN_ROWID BEGINS 1"}, 2, "CVN_ROWID takes = != < <= > >= and a number"},
        {{"search", "INVOICES", "CVN_ROWID=-1"}, 2, "CVN_ROWID takes = != < <= > >= and a number"},
        {{"search", "INVOICES", "--range", "1"}, 2, "--range takes FIRST:LAST"},
        {{"rows", "INVOICES", "0", "1", "2"}, 2, "the search handle must be a number above 0"},
    };
    for (const auto& r : refused) {
        Run run = Client(admin, r.arguments);
        EXPECT_EQ(run.exitCode, r.exitCode) << r.said;
        EXPECT_NE(run.errors.find(r.said), std::string::npos) << run.errors;
        EXPECT_EQ(run.output, "");
    }
    // Numbers in every form a person writes them still read.
    for (const std::vector<std::string>& conditions :
         {std::vector<std::string>{"NUMBER>-1", "NUMBER <= 12 "}, {"AMOUNT >= -1e1"}, {"AMOUNT<  99.5 "}}) {
        std::vector<std::string> arguments{"search", "INVOICES"};
        arguments.insert(arguments.end(), conditions.begin(), conditions.end());
        Run run = Client(admin, arguments);
        EXPECT_EQ(run.exitCode, 0) << conditions.front() << run.errors;
        EXPECT_NE(run.output.find("11 rows\n"), std::string::npos) << conditions.front() << run.output;
    }
    // A text of many lines prints on one line of the table.
    std::vector<uint8_t> lines = InvoiceRow(30, "Tab\there", 100);
    std::string("\r\nfirst\r\n\nsecond\tpart\n").copy(reinterpret_cast<char*>(lines.data() + Invoices().fields[4].offset), 40);
    uint32_t linesId = 0;
    ASSERT_EQ(AddRowToOracle(&Invoices(), lines.data(), &linesId), 0);
    Run broken = Client(admin, {"search", "INVOICES", "NUMBER=30"});
    EXPECT_NE(broken.output.find("| 30     | Tab here | 1.00   |      | first / second part\n"), std::string::npos)
        << broken.output;
    Run unknown = Client(admin, {"search", "NOSUCH"});
    EXPECT_EQ(unknown.exitCode, 1);
    EXPECT_EQ(unknown.output,
              "document NOSUCH: no such document, or this logon may not read it (see rights), or it is locked\n");
    EXPECT_EQ(server.Stop(), 0);
}

// A range of a search's rows over more than one page of the fetch, and over many of the
// runs the client prints at a time, prints every row once, in order, under one header.
TEST_F(SearchClient, PrintsRowsOfManyPagesAsCSVEachOnceInOrder)
{
    ASSERT_TRUE(StartSetUp()) << server.ErrorOutput();
    // Rows of 100 bytes: more than a page of 4 MiB, in runs of 1 MiB that end inside pages;
    // put in with one statement, which takes a fraction of the time of row after row.
    constexpr int32_t kRows = 42500;
    Invoices();
    ASSERT_EQ(PrepareOn("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                            std::to_string(kRows - 1) +
                            ") INSERT INTO QQQ_INVOICES(NUMBER, CUSTOMER, AMOUNT, CVN_ROWID) "
                            "SELECT i, 'Customer ' || i, i * 100, 1000 + i FROM n",
                        kMain),
              ROWDB_SUCCESS);
    ASSERT_EQ(ExecuteOn(1, ROWDB_COMMIT_ON_SUCCESS, kMain), ROWDB_SUCCESS);
    const uint32_t admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    // From inside the first page to inside the second.
    constexpr int32_t kFirst = 7, kLast = 42010;
    const Run run = Client(admin, {"search", "INVOICES", "--csv", "--range", "7:42010"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    std::istringstream lines(run.output);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line, "\"ROWID\",\"NUMBER\",\"CUSTOMER\",\"AMOUNT\",\"MADE\",\"NOTE\"");
    int32_t n = kFirst;
    unsigned long previous = 0;
    for (; std::getline(lines, line); ++n) {
        const std::string number = std::to_string(n);
        ASSERT_TRUE(line.ends_with("," + number + ",\"Customer " + number + "\"," + number + ".00,,\"\""))
            << "row " << n << ": " << line;
        const unsigned long rowId = std::stoul(line);
        ASSERT_GT(rowId, previous) << "row " << n;
        previous = rowId;
    }
    EXPECT_EQ(n, kLast + 1);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

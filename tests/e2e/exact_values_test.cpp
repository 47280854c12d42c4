// Values a field cannot keep exactly, on every road a user walks with corvane-client:
// validation reports each with its field, and a deposit, a resubmitted failed entry, a CSV
// import and an updated row refuse them and store nothing of them; values at the exact
// limits of each field go in and come back as they were given.
#include <string>
#include <vector>

#include "builtin_documents_ini.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "tools/corvane-client/search_requests.h"

namespace {

// _LINKS, _ANNOTATIONS and INVOICES; the start adds the failed-entry document (-u 1).
const std::string kExactValuesIni =
    "[TABLES]\nNumTables=3\n" + std::string(kBuiltInDocumentsIni).substr(0, std::string(kBuiltInDocumentsIni).find("[TABLE3]")) + R"(
[TABLE3]
Name="INVOICES"
alDocNo=2
NumFields=5
Field1Name="NUMBER"
Field1Type="Int32"
Field1Size=4
Field2Name="CUSTOMER"
Field2Type="String"
Field2Size=64
Field2MaxLen=63
Field3Name="AMOUNT"
Field3Type="Currency"
Field3Size=4
Field4Name="RATE"
Field4Type="Floating_Point"
Field4Size=8
Field5Name="MEMO"
Field5Type="String"
Field5Size=16
)";

struct ClientRun {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

class ExactValues : public e2e::ServerTest {
protected:
    void StartSetUp()
    {
        e2e::WriteFile(server.Home() + "/tables.ini", kExactValuesIni);
        ASSERT_TRUE(login.Start());
        ASSERT_TRUE(server.Start(login.Port(), {}, {"-u", "1"})) << server.ErrorOutput();
        admin = e2e::ReadyNewHome(server.Port());
        ASSERT_NE(admin, 0u);
    }
    ClientRun Client(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv{e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()),
                                      "--logon", std::to_string(admin)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        e2e::ProcessOptions options;
        options.outputFile = dir.File("client" + std::to_string(++runs) + ".out");
        options.errorFile = dir.File("client" + std::to_string(runs) + ".err");
        ClientRun run;
        run.exitCode = e2e::RunProgram(argv, options);
        run.output = e2e::ReadFile(options.outputFile);
        run.errors = e2e::ReadFile(options.errorFile);
        return run;
    }
    // A file of the test's directory holding the text; its path.
    std::string File(const std::string& name, const std::string& text)
    {
        e2e::WriteFile(dir.File(name), text);
        return dir.File(name);
    }
    long long Rows(const std::string& condition = "1 = 1")
    {
        return e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_INVOICES WHERE " + condition);
    }

    uint32_t admin = 0;
    int runs = 0;
};

TEST_F(ExactValues, EveryRoadRefusesWhatAFieldCannotKeepAndTakesItsLimits)
{
    StartSetUp();
    const std::string fits(63, 'a');
    const std::string over(64, 'o');
    const std::string limits = File("limits.txt", "INVOICES\nNUMBER:-2147483648\nCUSTOMER:" + fits +
                                                      "\nAMOUNT:21474836.47\nRATE:1.7976931348623157e308\n");
    const std::string past = File("past.txt", std::string("INVOICES\nMEMO:12\0" "34\n", 20) + "NUMBER:2147483648\nCUSTOMER:" +
                                                  over + "\nAMOUNT:21474836.48\nRATE:inf\n");

    // Validation names every value its field cannot keep.
    ClientRun run = Client({"validate", past});
    EXPECT_EQ(run.exitCode, 1) << run.output;
    for (const char* line : {"MEMO:Value holds a NUL byte", "NUMBER:Not an integer from -2147483648 to 2147483647",
                             "CUSTOMER:Value is longer than maximum length",
                             "AMOUNT:Not a number from -21474836.48 to 21474836.47",
                             "RATE:Not a number from -1.7976931348623157e+308 to 1.7976931348623157e+308"})
        EXPECT_NE(run.output.find(line), std::string::npos) << line << "\n" << run.output;
    run = Client({"validate", limits});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "VALID:1:No problems\n");

    // A deposit refuses them whole; values at the limits go in as given.
    EXPECT_EQ(Client({"deposit", "--no-transform", past}).exitCode, 1);
    EXPECT_EQ(Rows(), 0);
    run = Client({"deposit", "--no-transform", limits});
    ASSERT_EQ(run.exitCode, 0) << run.output << server.ErrorOutput();
    EXPECT_EQ(Rows("NUMBER = -2147483648 AND CUSTOMER = '" + fits +
                   "' AND AMOUNT = 2147483647 AND RATE = 1.7976931348623157e308"),
              1);

    // A failed entry is resubmitted only once what it holds can be kept.
    run = Client({"deposit", "--source", "scanner", "--no-transform", past});
    ASSERT_EQ(run.exitCode, 0) << run.output << server.ErrorOutput();
    run = Client({"failedentries"});
    EXPECT_NE(run.output.find("MEMO:Value holds a NUL byte"), std::string::npos) << run.output;
    ASSERT_EQ(Client({"felock", "1"}).exitCode, 0);
    run = Client({"feresubmit", "1", "0", "1", past});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.output.find("CUSTOMER:Value is longer than maximum length"), std::string::npos) << run.output;
    EXPECT_EQ(Rows(), 1);
    run = Client({"feresubmit", "1", "0", "1", File("fixed.txt", "INVOICES\nNUMBER:1234\nMEMO:1234\n")});
    EXPECT_EQ(run.output, "feresubmit: done\n");
    EXPECT_EQ(Rows("NUMBER = 1234"), 1);

    // A CSV import takes no record with a value its document cannot keep.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"extra.csv", "5,\"c\",1.00,2.5,\"m\",\"lost\"\r\n"},
        {"long.csv", "6,\"" + over + "\",1.00,2.5,\"m\"\r\n"},
        {"nul.csv", std::string("7,\"c\",1.0\0" "5,2.5,\"m\"\r\n", 21)},
    };
    for (const auto& [name, text] : refused) {
        ASSERT_EQ(Client({"upload", File(name, "1,\"first\",1.00,1,\"m\"\r\n" + text)}).exitCode, 0);
        EXPECT_EQ(Client({"import", "INVOICES", name}).exitCode, 1) << name;
    }
    EXPECT_NE(server.ErrorOutput().find("Line 2 of csv file " + server.Home() +
                                        "/ImportExport/extra.csv holds 6 values, but document INVOICES has 5 fields"),
              std::string::npos)
        << server.ErrorOutput();
    EXPECT_NE(server.ErrorOutput().find("at line 2 of csv file " + server.Home() + "/ImportExport/long.csv"),
              std::string::npos);
    EXPECT_EQ(Rows(), 2) << "no row of a refused import";
    ASSERT_EQ(Client({"upload", File("limits.csv", "2147483647,\"" + fits +
                                                        "\",-21474836.48,-1.7976931348623157e308\r\n")})
                  .exitCode,
              0);
    run = Client({"import", "INVOICES", "limits.csv"});
    EXPECT_EQ(run.exitCode, 0) << run.output << server.ErrorOutput();
    EXPECT_EQ(Rows("NUMBER = 2147483647 AND AMOUNT = -2147483648 AND RATE = -1.7976931348623157e308"), 1);

    // An updated row: the client refuses a value its field cannot keep before anything is
    // sent, and the server refuses a row image whose text does not end inside its field.
    run = Client({"search", "INVOICES", "NUMBER=2147483647", "--update"});
    const size_t mark = run.output.find("search handle ");
    ASSERT_NE(mark, std::string::npos) << run.output;
    const std::string handle = std::to_string(std::stoi(run.output.substr(mark + 14)));
    for (const std::string& value : {"CUSTOMER=" + over, std::string("AMOUNT=21474836.48"), std::string("RATE=1e999")}) {
        run = Client({"updaterow", "INVOICES", handle, "0", value});
        EXPECT_EQ(run.exitCode, 2) << value;
        EXPECT_NE(run.errors.find(value.substr(0, value.find('='))), std::string::npos) << run.errors;
    }
    EXPECT_EQ(Rows("NUMBER = 2147483647 AND CUSTOMER = '" + fits + "' AND AMOUNT = -2147483648"), 1);
    run = Client({"updaterow", "INVOICES", handle, "0", "CUSTOMER=" + std::string(63, 'b'), "AMOUNT=21474836.47"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(Rows("CUSTOMER = '" + std::string(63, 'b') + "' AND AMOUNT = 2147483647"), 1);

    SearchReply fetched;
    ASSERT_EQ(ClientGetSearchRows(*e2e::ConnectAs(server.Port(), admin), std::stoi(handle), 0, 0, fetched), 0);
    ASSERT_EQ(fetched.rows.size(), 100u);
    std::fill_n(fetched.rows.begin() + 4, 64, 'z');
    SearchReply updated;
    ASSERT_EQ(ClientUpdateRow(*e2e::ConnectAs(server.Port(), admin), "INVOICES", fetched.rows, updated), 0);
    EXPECT_EQ(updated.second, (ZorbMsgHeader{2, static_cast<uint32_t>(-1)}));
    EXPECT_NE(server.ErrorOutput().find("not updated: the text of field CUSTOMER is longer than it holds"),
              std::string::npos);
    EXPECT_EQ(Rows("CUSTOMER = '" + std::string(63, 'b') + "'"), 1);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

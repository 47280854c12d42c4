// The archive's start through the real server binary: a new home, a home set up from
// tables.ini, the built-in documents an archive must have, a damaged definitions file,
// and the start-up words normalise and -u 16.
#include <filesystem>
#include <string>
#include <vector>

#include "blobs/blobdirectories.h"
#include "blobs/blobvalfile.h"
#include "blobs/storedblobs.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"
#include "foundation/serversettings.h"
#include "harness.h"

namespace {

// One field of a tables.ini table; a maxLen of 0 means TablesIni writes no MaxLen line for it, as
// for the Int32, Integer and BLOB fields below.
struct IniField {
    const char* name;
    const char* type;
    int size;
    int maxLen;
};

struct IniTable {
    const char* name;
    std::vector<IniField> fields;
    int alDocNo;
};

// The four tables carry alDocNo 0 to 3 in list order; the tests expect INVOICES at 3 both when it
// is read from the ini and after normalise renumbers it.
const IniTable kLinks{"_LINKS",
                      {{"SRC_TABLE", "String", 128, 127},
                       {"SRC_FIELD", "Integer", 4, 3},
                       {"DEST_TABLE", "String", 128, 127},
                       {"DEST_FIELD", "Integer", 4, 3},
                       {"LINK_DESC", "String", 128, 127}},
                      0};
// _ANNOTATIONS and _FAILED_ENTRIES share one field layout; leaving them out of a tables.ini is how
// the upgrade tests build a home that lacks them.
const IniTable kAnnotations{"_ANNOTATIONS", {{"ARCH_USER", "String", 36, 32}, {"BLOB", "BLOB", 4, 0}}, 1};
const IniTable kFailedEntries{"_FAILED_ENTRIES", {{"ARCH_USER", "String", 36, 32}, {"BLOB", "BLOB", 4, 0}}, 2};
const IniTable kInvoices{"INVOICES", {{"NUMBER", "Int32", 4, 0}, {"CUSTOMER", "String", 42, 40}}, 3};

// Builds tables.ini text: a [TABLES] section with NumTables, then sections numbered from 1 with
// Name, alDocNo and NumFields, and per field FieldNName, FieldNType, FieldNSize and, if set,
// FieldNMaxLen. For example kAnnotations as the second table gives [TABLE2], Name="_ANNOTATIONS",
// alDocNo=1, NumFields=2, then Field1Name="ARCH_USER", Field1Type="String", Field1Size=36 and
// Field1MaxLen=32, and for the BLOB field only Field2Name, Field2Type and Field2Size=4.
std::string TablesIni(const std::vector<IniTable>& tables)
{
    std::string text = "[TABLES]\nNumTables=" + std::to_string(tables.size()) + "\n";
    for (size_t t = 0; t < tables.size(); ++t) {
        const IniTable& table = tables[t];
        text += "\n[TABLE" + std::to_string(t + 1) + "]\nName=\"" + table.name + "\"\nalDocNo=" +
                std::to_string(table.alDocNo) + "\nNumFields=" + std::to_string(table.fields.size()) + "\n";
        for (size_t f = 0; f < table.fields.size(); ++f) {
            const std::string n = "Field" + std::to_string(f + 1);
            text += n + "Name=\"" + table.fields[f].name + "\"\n" + n + "Type=\"" + table.fields[f].type + "\"\n" + n +
                    "Size=" + std::to_string(table.fields[f].size) + "\n";
            if (table.fields[f].maxLen) text += n + "MaxLen=" + std::to_string(table.fields[f].maxLen) + "\n";
        }
    }
    return text;
}

class ArchiveStart : public e2e::ServerTest {
protected:
    std::string HomeFile(const std::string& name) const { return server.Home() + "/" + name; }
    // The port as the positional argument that RunToEnd passes after any flags.
    std::string ServerArgs() const { return std::to_string(server.Port()); }

    uint32_t AdministratorLogon() { return e2e::Logon(server.Port(), "Administrator", "brackenfolder"); }

    // A statement on the home's embedded database; the first column of its first row.
    long long Query(const std::string& sql) { return e2e::QueryHome(server.Home(), sql); }

    // The definitions file as the server left it.
    int ReadDefinitions()
    {
        // The home is set first so the reader loads this home's _TABLES.DAT; GetNumDocuments,
        // GetDocumentAlDocNo and FindDocument then answer from what it loaded.
        SetArchiveHomeDir(server.Home());
        return ReadDocumentFormatsFromDisk();
    }
};

TEST_F(ArchiveStart, ANewHomeStartsTheAdministratorLogsOnAndASecondStartFindsIt)
{
    ASSERT_TRUE(StartAll());
    EXPECT_NE(AdministratorLogon(), 0u) << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
    // The database file is polled for rather than checked once, so the check waits until the file
    // is there after the stop.
    EXPECT_TRUE(e2e::WaitFor([&] { return std::filesystem::exists(HomeFile("corvane.sqlite")); }));
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ__RETENTION_DEFAULT_RULE"), 0);

    // The second start reuses the running login service and must find the home the first start
    // made.
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    EXPECT_NE(AdministratorLogon(), 0u);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ArchiveStart, TablesIniWithoutDefinitionsFileStartsFromTheIniAndWritesIt)
{
    std::filesystem::create_directories(server.Home());
    e2e::WriteFile(HomeFile("tables.ini"), TablesIni({kLinks, kAnnotations, kFailedEntries, kInvoices}));
    ASSERT_TRUE(StartAll()) << server.ErrorOutput();
    EXPECT_NE(AdministratorLogon(), 0u);
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_TRUE(std::filesystem::exists(HomeFile("_TABLES.DAT")));
    EXPECT_TRUE(std::filesystem::exists(HomeFile("_tables.ini")));
    // Failed deposits have their directory although tables.ini brought _FAILED_ENTRIES.
    EXPECT_TRUE(std::filesystem::is_directory(HomeFile("FailedEntries")));
    // Only after the server has written _TABLES.DAT can its four documents be read back from disk.
    ASSERT_EQ(ReadDefinitions(), 0);
    EXPECT_EQ(GetNumDocuments(), 4);
    EXPECT_EQ(GetDocumentAlDocNo("INVOICES"), 3);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ_INVOICES"), 0);
    // An insert yields no row, so Query gives 0; the row lets the restart below show the INVOICES
    // data survives.
    ASSERT_EQ(Query("INSERT INTO QQQ_INVOICES(NUMBER, CUSTOMER, CVN_ROWID) VALUES(7, 'Ann', 1)"), 0);

    // From now on _TABLES.DAT is the archive's: a changed tables.ini is not read again.
    const std::string definitions = e2e::ReadFile(HomeFile("_TABLES.DAT"));
    // INVOICES is dropped from the ini: if the server read it again, the definitions file would
    // change and the row would be lost.
    e2e::WriteFile(HomeFile("tables.ini"), TablesIni({kLinks, kAnnotations, kFailedEntries}));
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
    EXPECT_EQ(e2e::ReadFile(HomeFile("_TABLES.DAT")), definitions);
    EXPECT_EQ(Query("SELECT NUMBER FROM QQQ_INVOICES WHERE CUSTOMER = 'Ann'"), 7);
}

TEST_F(ArchiveStart, AHomeWithoutAnnotationsNeedsTheUpgradeFlag)
{
    std::filesystem::create_directories(server.Home());
    e2e::WriteFile(HomeFile("tables.ini"), TablesIni({kLinks, kInvoices}));
    ASSERT_TRUE(login.Start());
    // Exit code 2 is the refused start; the server is given the port and an ini file pointing at
    // the login service.
    EXPECT_EQ(server.RunToEnd(login.Port(), {ServerArgs(), server.WriteIni(login.Port())}), 2);
    EXPECT_NE(server.ErrorOutput().find("Annotations table not present, but now required."), std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("Run server again with a -u 1 parameter"), std::string::npos);
    // The console names the remedy, not a parse failure.
    EXPECT_NE(server.Output().find("This home lacks the _ANNOTATIONS document: run once with -u 1 to add the "
                                   "annotations document.\n"),
              std::string::npos)
        << server.Output();
    // The missing document must not be reported as a parse failure.
    EXPECT_EQ(server.Output().find("Couldnt parse"), std::string::npos) << server.Output();

    // One run with -u 1 adds both missing documents, _ANNOTATIONS and _FAILED_ENTRIES, as the two
    // log lines show.
    ASSERT_TRUE(server.Start(login.Port(), {}, {"-u", "1"})) << server.ErrorOutput();
    EXPECT_NE(server.ErrorOutput().find("Annotations table not present, now upgrading."), std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("Failed entries table not present, now upgrading."), std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_EQ(ReadDefinitions(), 0);
    ASSERT_NE(FindDocument("_ANNOTATIONS"), nullptr);
    EXPECT_EQ(FindDocument("_ANNOTATIONS")->rowSize, 648);
    EXPECT_EQ(FindDocument("_FAILED_ENTRIES")->rowSize, 584);
    EXPECT_EQ(Query("SELECT COUNT(*) FROM QQQ__ANNOTATIONS"), 0);
    EXPECT_TRUE(std::filesystem::is_directory(HomeFile("FailedEntries")));

    // The upgraded home then starts without the flag.
    ASSERT_TRUE(server.Start(login.Port())) << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ArchiveStart, AuditOnAHomeWithoutItsDocumentSaysToRunOnceWithTheUpgradeFlag)
{
    std::filesystem::create_directories(server.Home());
    e2e::WriteFile(HomeFile("tables.ini"), TablesIni({kLinks, kAnnotations, kFailedEntries, kInvoices}));
    // The AUDIT setting is what makes the _AUDIT document required; the ini gives no _AUDIT table.
    server.Setting("AUDIT", "1");
    ASSERT_TRUE(login.Start());
    EXPECT_EQ(server.RunToEnd(login.Port(), {ServerArgs(), server.WriteIni(login.Port())}), 2);
    EXPECT_NE(server.Output().find("AUDIT=1 is set, but this home lacks the _AUDIT document: run once with -u 1 to "
                                   "add the audit document.\n"),
              std::string::npos)
        << server.Output();
    EXPECT_EQ(server.Output().find("Couldnt parse"), std::string::npos) << server.Output();
    ASSERT_TRUE(server.Start(login.Port(), {}, {"-u", "1"})) << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_EQ(ReadDefinitions(), 0);
    EXPECT_NE(FindDocument("_AUDIT"), nullptr);
}

TEST_F(ArchiveStart, ADamagedDefinitionsFileRefusesTheStartAndStaysAsItWas)
{
    std::filesystem::create_directories(server.Home());
    e2e::WriteFile(HomeFile("tables.ini"), TablesIni({kLinks, kAnnotations, kFailedEntries, kInvoices}));
    // A short file that is not a valid definitions file; the test asserts the refused start leaves
    // it byte for byte.
    const std::string damaged("\x03\x00\x00\x00\x09\x00\x00\x00garbage", 15);
    e2e::WriteFile(HomeFile("_TABLES.DAT"), damaged);
    ASSERT_TRUE(login.Start());
    EXPECT_EQ(server.RunToEnd(login.Port(), {ServerArgs(), server.WriteIni(login.Port())}), 2);
    EXPECT_NE(server.Output().find("Couldnt parse " + server.Home() + "/tables.ini successfully"), std::string::npos);
    EXPECT_EQ(e2e::ReadFile(HomeFile("_TABLES.DAT")), damaged);
    // No _tables.ini appears when the start is refused.
    EXPECT_FALSE(std::filesystem::exists(HomeFile("_tables.ini")));
}

TEST_F(ArchiveStart, NormaliseNumbersTheDocumentsByPosition)
{
    std::filesystem::create_directories(server.Home());
    // alDocNo 9 differs from the table's position so that normalise has something to change:
    // INVOICES is fourth and must come out as 3.
    IniTable invoices = kInvoices;
    invoices.alDocNo = 9;
    e2e::WriteFile(HomeFile("tables.ini"), TablesIni({kLinks, kAnnotations, kFailedEntries, invoices}));
    ASSERT_TRUE(login.Start());
    ASSERT_TRUE(server.Start(login.Port(), {}, {"normalise"})) << server.ErrorOutput();
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_EQ(ReadDefinitions(), 0);
    EXPECT_EQ(GetDocumentAlDocNo("INVOICES"), 3);
}

TEST_F(ArchiveStart, MinusU16DeletesTheListedBLOBsAndEnds)
{
    // An older store in the server's home, built with the store's writers.
    std::filesystem::create_directories(server.Home());
    // The store's writers read the shared settings, so homeDir, with its trailing slash, points
    // them at the server's home; ResetServerSettings afterwards keeps the change out of later
    // code.
    ServerSettings& settings = GetServerSettings();
    settings.homeDir = server.Home() + "/";
    ASSERT_EQ(CreateBLOBValFile(), 0);
    std::vector<BLOBHandle> handles;
    for (const char* text : {"first", "second"}) {
        e2e::WriteFile(dir.File("in.bin"), text);
        // Both texts pass through the same in.bin file, each stored as its own BLOB; a handle of 0
        // fails the asserts below.
        handles.push_back(AddV2BLOBEntry(dir.File("in.bin").c_str(), 0, 1, 3, 1, 1, 77));
    }
    ResetServerSettings();
    ASSERT_NE(handles[0], 0u);
    ASSERT_NE(handles[1], 0u);
    // Only the first handle is listed, so the second BLOB must survive the run.
    e2e::WriteFile(HomeFile("BLOBToDeleteList.txt"), std::to_string(handles[0]) + "\n");

    ASSERT_TRUE(login.Start());
    // With -u 16 the run deletes and exits with 0 instead of serving, so the port never accepts.
    EXPECT_EQ(server.RunToEnd(login.Port(), {"-u", "16", ServerArgs(), server.WriteIni(login.Port())}), 0)
        << server.ErrorOutput();
    EXPECT_FALSE(e2e::PortAccepts(server.Port()));
    // homeDir is set again so HomeBLOBDataPath resolves into the server's home.
    settings.homeDir = server.Home() + "/";
    EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(handles[0])));
    EXPECT_TRUE(std::filesystem::exists(HomeBLOBDataPath(handles[1])));
    ResetServerSettings();
    // The server records each deletion and the end of the run in DeletedBLOBList.txt.
    const std::string record = e2e::ReadFile(HomeFile("DeletedBLOBList.txt"));
    EXPECT_NE(record.find("Deleted BLOB " + std::to_string(handles[0])), std::string::npos) << record;
    EXPECT_NE(record.find("Finished deleting BLOBs from"), std::string::npos) << record;

    // A list that cannot be read ends the run with a failure.
    std::filesystem::remove(HomeFile("BLOBToDeleteList.txt"));
    // A directory under the list's name makes the list unreadable; the run then exits with 3.
    std::filesystem::create_directories(HomeFile("BLOBToDeleteList.txt"));
    EXPECT_EQ(server.RunToEnd(login.Port(), {"-u", "16", ServerArgs(), server.WriteIni(login.Port())}), 3);
}

}  // namespace

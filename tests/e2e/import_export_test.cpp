// The import/export directory and the server's files through the real server: an
// administrator uploads, lists, downloads and deletes files, imports a CSV file into a
// document and exports it again byte for byte, and reads the event log, all with
// corvane-client; row counts take in an older archive's data file; and malformed or
// unpermitted requests (cut short, oversized, hostile names, a slow client, a user who is
// no administrator) are refused or closed while the server goes on serving and nothing
// lands outside the directory.
#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "builtin_documents_ini.h"
#include "docstore/table_data_file.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "msglib/client.h"
#include "msglib/scramble.h"
#include "tools/corvane-client/importexport_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using e2e::Headers;
using e2e::Words;

const char* const kTablesIni = R"(
[TABLE4]
Name="INVOICES"
alDocNo=3
NumFields=5
Field1Name="INVOICE_NO"
Field1Type="Int32"
Field1Size=4
Field2Name="CUSTOMER"
Field2Type="String"
Field2Size=22
Field2MaxLen=20
Field3Name="AMOUNT"
Field3Type="Currency"
Field3Size=4
Field4Name="DUE"
Field4Type="Date"
Field4Size=4
Field5Name="NOTE"
Field5Type="String"
Field5Size=62
Field5MaxLen=60
)";

// A CSV file in the form the export writes: hostile texts (quotes, commas, line breaks,
// 8-bit bytes, empty) and every other field bare.
const std::string kInvoices =
    "\"INVOICE_NO\",\"CUSTOMER\",\"AMOUNT\",\"DUE\",\"NOTE\"\r\n"
    "1,\"Alder, \"\"the\"\" firm\",12.50,01/02/2021,\"two\r\nlines\"\r\n"
    "2,\"Caf\xe9 \xff\",-0.01,31/12/1999,\"\"\r\n"
    "3,\"\",21474836.47,01/01/1970,\"a,b,c\"\r\n";

class ImportExportThroughTheServer : public e2e::ServerTest {
 protected:
  void StartAll(const std::vector<std::string>& settings = {}) {
    for (size_t i = 0; i + 1 < settings.size(); i += 2) server.Setting(settings[i], settings[i + 1]);
    std::filesystem::create_directories(server.Home());
    e2e::WriteFile(server.Home() + "/tables.ini",
                   std::string("[TABLES]\nNumTables=4\n") + kBuiltInDocumentsIni + kTablesIni);
    ASSERT_TRUE(login.Start());
    ASSERT_TRUE(server.Start(login.Port(), {}, {"-u", "1"})) << server.ErrorOutput();
    admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);
    ZorbMsgHeader reply{};
    ASSERT_EQ(ClientResetAccessLevelsAndUsers(*Connect(admin), reply), 0);
    ASSERT_EQ(ClientLogoff(*Connect(admin), admin, reply), 0);
    admin = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
    guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(admin, 0u);
    ASSERT_NE(guest, 0u);
  }
  std::unique_ptr<ZorbConnection> Connect(uint32_t logonId) { return e2e::ConnectAs(server.Port(), logonId); }
  int Client(uint32_t logonId, const std::vector<std::string>& arguments, std::string& output) {
    return e2e::RunClient(server.Port(), logonId, arguments, dir.File("client" + std::to_string(++runs) + ".out"), output);
  }
  std::string ImportExportDir() const { return server.Home() + "/ImportExport/"; }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(ImportExportDir()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Sends the request, closes the sending side so a short payload ends at once, and
  // reads every header until the server closes.
  Headers Raw(uint32_t logonId, uint32_t id, uint32_t length, const std::string& payload) {
    return e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(logonId, id, length, payload));
  }
  uint32_t admin = 0;
  uint32_t guest = 0;
  int runs = 0;
};

TEST_F(ImportExportThroughTheServer, AnAdministratorMovesFilesAndDocumentsThroughTheDirectory) {
  StartAll();
  std::string out;
  ASSERT_EQ(Client(admin, {"files"}, out), 0) << out;
  EXPECT_EQ(out, "0 files\n");

  // A CSV file goes in, into the document, and out again the same.
  e2e::WriteFile(dir.File("invoices.csv"), kInvoices);
  ASSERT_EQ(Client(admin, {"upload", dir.File("invoices.csv")}, out), 0) << out;
  EXPECT_EQ(out, "upload: invoices.csv stored\n");
  ASSERT_EQ(Client(admin, {"import", "INVOICES", "invoices.csv", "--header"}, out), 0) << out << server.ErrorOutput();
  EXPECT_EQ(out, "import: every row went into INVOICES from invoices.csv\n");
  ASSERT_EQ(Client(admin, {"export", "INVOICES", "again.csv", "--header"}, out), 0) << out << server.ErrorOutput();
  ASSERT_EQ(Client(admin, {"download", "again.csv", dir.File("again.csv")}, out), 0) << out;
  EXPECT_EQ(e2e::ReadFile(dir.File("again.csv")), kInvoices);

  // A failed import leaves the document as it was.
  e2e::WriteFile(dir.File("bad.csv"), "4,\"Elm\",1.00,01/01/2000,\"\"\r\nfive,\"Fir\",1.00,01/01/2000,\"\"\r\n");
  ASSERT_EQ(Client(admin, {"upload", dir.File("bad.csv")}, out), 0) << out;
  ASSERT_EQ(Client(admin, {"import", "INVOICES", "bad.csv"}, out), 1) << out;
  EXPECT_EQ(out, "import: no row went in: line 2: Unable to set field INVOICE_NO to value five: Not an integer\n");
  EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_INVOICES"), 3);

  // Any bytes, more than one piece of a transfer.
  std::string bytes((1 << 20) + 4321, '\0');
  std::mt19937 random(7);
  for (char& c : bytes) c = static_cast<char>(random());
  e2e::WriteFile(dir.File("scan.bin"), bytes);
  ASSERT_EQ(Client(admin, {"upload", dir.File("scan.bin"), "page 1.bin"}, out), 0) << out;
  ASSERT_EQ(Client(admin, {"download", "page 1.bin", dir.File("back.bin")}, out), 0) << out;
  EXPECT_TRUE(e2e::ReadFile(dir.File("back.bin")) == bytes);

  ASSERT_EQ(Client(admin, {"files"}, out), 0) << out;
  EXPECT_EQ(out.substr(0, out.find('\n')), "4 files");
  EXPECT_NE(out.find("\npage 1.bin,1052897,"), std::string::npos) << out;
  EXPECT_NE(out.find("\ninvoices.csv," + std::to_string(kInvoices.size()) + ","), std::string::npos) << out;
  ASSERT_EQ(Client(admin, {"deletefile", "page 1.bin"}, out), 0) << out;
  ASSERT_EQ(Client(admin, {"deletefile", "page 1.bin"}, out), 1) << "already gone";
  EXPECT_NE(out.find("reply 4"), std::string::npos) << out;
  EXPECT_EQ(Files(), (std::vector<std::string>{"again.csv", "bad.csv", "invoices.csv"}));

  // The event log as text.
  ASSERT_EQ(Client(admin, {"eventlog"}, out), 0) << out;
  EXPECT_NE(out.find("   Logged into login server\n"), std::string::npos) << out;

  // Another user is refused (the hostile table tries every request).
  EXPECT_EQ(Client(guest, {"files"}, out), 1);
  EXPECT_EQ(out, "files: reply 6000 (permission denied: administrators only)\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"again.csv", "bad.csv", "invoices.csv"}));

  // Row counts take in an older archive's data file.
  ArchiveReply reply;
  const auto counts = [&] {
    const e2e::Reply answer = e2e::Request(server.Port(), admin, 3049, 9, std::string("INVOICES") + '\0');
    uint32_t deleted = 0xFFFFFFFF;
    if (answer.trailing.size() == 4) deleted = GetU32LE(reinterpret_cast<const uint8_t*>(answer.trailing.data()));
    return std::make_pair(answer.headers, deleted);
  };
  EXPECT_EQ(counts(), std::make_pair(Headers{{2, 1}, {2, 3}}, 0u));

  // An older archive's data file of three rows, one of them deleted.
  std::vector<ClientDocument> documents;
  ASSERT_EQ(ClientGetDocumentList(*Connect(admin), documents, reply), 0);
  const auto invoices = std::find_if(documents.begin(), documents.end(),
                                     [](const ClientDocument& d) { return std::string(d.definition.name) == "INVOICES"; });
  ASSERT_NE(invoices, documents.end());
  DocumentDefinition d = invoices->definition;
  const std::string dataFile = server.Home() + "/INVOICES.dat";
  ASSERT_EQ(CreateTableDataFile(&d, dataFile.c_str()), 0);
  TableDataFile file;
  ASSERT_EQ(OpenTableDataFile(&d, dataFile.c_str(), TableDataMode::Append, file), 0);
  std::vector<uint8_t> row(static_cast<size_t>(d.rowSize), 0);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(AppendRowToFile(file, row.data()), 0);
  ASSERT_EQ(OpenTableDataFile(&d, dataFile.c_str(), TableDataMode::Update, file), 0);
  ASSERT_EQ(DeleteNextRowInFile(file, d), 0);
  EXPECT_EQ(counts(), std::make_pair(Headers{{2, 1}, {2, 5}}, 1u));
  EXPECT_EQ(server.Stop(), 0);
}

// The importer, who cannot read the server's log, is told which line failed and why, or
// why the file was not read; the document stays as it was.
TEST_F(ImportExportThroughTheServer, AFailedImportTellsTheImporterTheLineAndTheReason) {
  StartAll();
  const std::string good = "1,\"Alder\",1.00,01/02/2021,\"\"\r\n";
  struct Case {
    const char* what;
    std::string contents;  // none: no file is uploaded
    std::vector<std::string> arguments;
    std::string printed;
  } cases[] = {
      {"a missing file", "", {"import", "INVOICES", "none.csv"},
       "import: no row went in: no file none.csv in the import/export directory\n"},
      {"more values than fields", good + good + "3,\"c\",1.00,01/02/2021,\"\",\"lost\"\r\n",
       {"import", "INVOICES", "c1.csv"}, "import: no row went in: line 3: 6 values, but document INVOICES has 5 fields\n"},
      {"a date that is no date, after the header", "\"INVOICE_NO\"\r\n" + good + "2,\"b\",1.00,notadate,\"\"\r\n",
       {"import", "INVOICES", "c2.csv", "--header"},
       "import: no row went in: line 3: Unable to set field DUE to value notadate: Invalid date (dd/mm/yyyy)\n"},
      {"a text too long for its field", "1,\"" + std::string(21, 'x') + "\"\r\n", {"import", "INVOICES", "c3.csv"},
       "import: no row went in: line 1: Unable to set field CUSTOMER to value " + std::string(21, 'x') +
           ": Value is longer than maximum length\n"},
      {"a quote never closed", good + "2,\"open\r\n", {"import", "INVOICES", "c4.csv"},
       "import: no row went in: line 2: a quote opened there is never closed\n"},
  };
  std::string out;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.contents.empty()) {
      e2e::WriteFile(dir.File(c.arguments[2]), c.contents);
      ASSERT_EQ(Client(admin, {"upload", dir.File(c.arguments[2])}, out), 0) << out;
    }
    EXPECT_EQ(Client(admin, c.arguments, out), 1);
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(e2e::QueryHome(server.Home(), "SELECT COUNT(*) FROM QQQ_INVOICES"), 0);
  }
  // A local file that cannot be read is named with the system's reason.
  e2e::ProcessOptions options;
  options.outputFile = dir.File("upload.out");
  options.errorFile = dir.File("upload.err");
  EXPECT_EQ(e2e::RunProgram({e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()), "--logon",
                             std::to_string(admin), "upload", dir.File("ledger.csv")},
                            options),
            2);
  EXPECT_EQ(e2e::ReadFile(options.errorFile),
            "corvane-client: cannot read " + dir.File("ledger.csv") + ": No such file or directory\n");
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ImportExportThroughTheServer, MalformedRequestsAreRefusedAndNothingLandsOutsideTheDirectory) {
  StartAll({"CLIENTTIMEOUT", "2"});
  e2e::WriteFile(ImportExportDir() + "kept.txt", "kept");
  const std::string z(1, '\0');
  const std::string longName(4096, 'n');
  const std::string name300(300, 'n');
  const Headers closed{{2, 1}};
  const Headers goAheadThenClosed{{2, 1}, {2, 1}};
  const Headers failure{{2, 1}, {4, 0}};
  const Headers denied{{2, 1}, {6000, 0}};
  struct Case {
    const char* what;
    uint32_t logonId;
    uint32_t id;
    uint32_t length;
    std::string payload;
    Headers expected;
  };
  const auto csv = [&](const std::string& name, int32_t length, int32_t header = 1) {
    return std::string("INVOICES") + z + Words({length}) + name + Words({header});
  };
  const std::vector<Case> cases = {
      // Uploads.
      {"upload name with a slash", admin, 3044, 10, "../up.txt" + z + Words({0}), closed},
      {"upload name with a backslash", admin, 3044, 9, "a\\up.txt" + z + Words({0}), closed},
      {"upload name ..", admin, 3044, 3, ".." + z + Words({0}), closed},
      {"upload name .", admin, 3044, 2, "." + z + Words({0}), closed},
      {"upload empty name", admin, 3044, 1, z + Words({0}), closed},
      {"upload name with a NUL inside", admin, 3044, 9, "a" + z + "/up.txt" + z + Words({0}), closed},
      {"upload name with a control character", admin, 3044, 6, "a\x01.txt" + z + Words({0}), closed},
      {"upload name of 300 bytes", admin, 3044, 301, name300 + z + Words({0}), closed},
      {"upload name of 4096 bytes", admin, 3044, 4097, longName + z + Words({0}), closed},
      // The names of files being written are the server's own.
      {"upload the name of a file being written", admin, 3044, 29, ".cvn-new-1-host~a.csv.abcdef" + z + Words({0}),
       closed},
      {"import a file being written", admin, 3040, 9, csv(".cvn-new-1-host~a.csv.abcdef" + z, 29), closed},
      {"upload name cut short", admin, 3044, 20, "up.t", closed},
      {"upload a negative size", admin, 3044, 7, "up.txt" + z + Words({0, 0, -1}), goAheadThenClosed},
      {"upload a size past the largest request", admin, 3044, 7, "up.txt" + z + Words({0, 0, 0x7FFFFFFF}),
       goAheadThenClosed},
      {"upload bytes cut short", admin, 3044, 7, "up.txt" + z + Words({0, 0, 10}) + "abc", goAheadThenClosed},
      {"upload by a guest", guest, 3044, 7, "up.txt" + z + Words({0, 0, 1}) + "x", denied},
      // Downloads and deletes.
      {"download outside", admin, 3045, 15, "../corvane.ini" + z, closed},
      {"download a missing file", admin, 3045, 8, "missing" + z, failure},
      {"download a long name", admin, 3045, 4097, longName + z, closed},
      {"delete outside", admin, 3047, 15, "../corvane.ini" + z, closed},
      {"delete a missing file", admin, 3047, 8, "missing" + z, failure},
      {"delete with a NUL inside", admin, 3047, 10, "kept.txt" + z + "x", closed},
      {"delete by a guest", guest, 3047, 9, "kept.txt" + z, denied},
      {"listing by a guest", guest, 3046, 0, "", denied},
      {"log by a guest", guest, 3048, 0, "", denied},
      // Imports and exports.
      {"export name length 0", admin, 3041, 9, csv("", 0), closed},
      {"export name length negative", admin, 3041, 9, csv("", -1), closed},
      {"export name length past any name", admin, 3041, 9, csv("", 5000), closed},
      {"export name with a slash", admin, 3041, 9, csv("../x.csv" + z, 9), closed},
      {"export name with a NUL inside", admin, 3041, 9, csv("x" + z + "/y" + z, 4), closed},
      {"export name cut short", admin, 3041, 9, std::string("INVOICES") + z + Words({20}) + "x.c", closed},
      {"export of an unknown document", admin, 3041, 5, std::string("NONE") + z + Words({6}) + "x.csv" + z + Words({1}),
       failure},
      {"export by a guest", guest, 3041, 9, csv("g.csv" + z, 6), {{2, 1}, {6000, 1}}},
      {"import by a guest", guest, 3040, 9, csv("kept.txt" + z, 9), {{2, 1}, {6000, 1}}},
      // Row counts.
      {"row counts of an unknown document", admin, 3049, 5, std::string("NONE") + z, {{2, 1}, {6000, 0}}},
      {"row counts cut short", admin, 3049, 9, "INV", closed},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Raw(c.logonId, c.id, c.length, c.payload), c.expected) << c.what;
  }
  // A client that trickles its upload is dropped at its deadline.
  e2e::ExpectATrickleDropped(server.Port(), e2e::RequestBytes(admin, 3044, 7, "up.txt" + z + Words({0, 0, 1000})));
  EXPECT_TRUE(e2e::Handshake(server.Port()));
  // Nothing was written, in the directory or beside it.
  EXPECT_EQ(Files(), std::vector<std::string>{"kept.txt"});
  EXPECT_FALSE(std::filesystem::exists(server.Home() + "/up.txt"));
  EXPECT_FALSE(std::filesystem::exists(server.Home() + "/x.csv"));
  EXPECT_EQ(e2e::ReadFile(ImportExportDir() + "kept.txt"), "kept");

  // An upload scrambled with the client's key arrives as it was meant.
  std::string scrambled = "plain text";
  ZorbScramble(scrambled.data(), scrambled.size(), 4242);
  EXPECT_EQ(Raw(admin, 3044, 7, "up.txt" + z + Words({0, 4242, 10}) + scrambled), (Headers{{2, 1}, {2, 1}, {2, 1}}));
  EXPECT_EQ(e2e::ReadFile(ImportExportDir() + "up.txt"), "plain text");
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

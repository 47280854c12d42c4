// Tags through the forms tool, with the stand-in tool as the outside program: the spool
// and command line it is given, what comes back, the definition file a run uses, names
// that cannot name a run, a tool that fails, hangs or writes nothing, and the run's files,
// which go in every outcome unless DEBUG bit 0 keeps them.
#include "deposit/forms_tool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "docstore/document_list.h"
#include "e2e/harness.h"
#include "foundation/log.h"
#include "foundation/serverstate.h"
#include "server/settings.h"
#include "tests/rowstore/rowstore_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs that end by themselves get a time-out a loaded machine under the sanitizers never
// reaches; a tool told to hang gets one second.
constexpr int kToolTimeout = 30;
// Only the exact text "hang\n" gets the one-second limit. A null definition, as in the
// verification cases with no file, and every other text get kToolTimeout, so ordinary runs are
// never cut short.
void UseToolTimeoutFor(const char* definition) {
  GetServerSettings().toolTimeout =
      definition != nullptr && std::string_view(definition) == "hang\n" ? 1 : kToolTimeout;
}

class FormsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServerSettings();
    ResetLogState();
    // The trailing slash matters because every path below is built by plain concatenation, as
    // home_ + name.
    home_ = dir_.Path() + "/";
    SetArchiveHomeDir(home_);
    // The port shows up in each run file's name; the debug test expects the prefix
    // "INVOICES.31499.".
    SetServerPort(31499);
    GetServerSettings().muxley = e2e::BinaryPath("corvane-formstool");
    GetServerSettings().toolTimeout = kToolTimeout;
    DocumentDefinition invoices = MakeDocument("INVOICES", {{"NUMBER", FieldTypeInt32},
                                                            {"CUSTOMER", FieldTypeString, 20}});
    invoices.flags = DocFlagVerifyWithDef;
    InstallDocuments({invoices});
  }
  void TearDown() override {
    ResetDocumentList();
    ResetServerSettings();
    SetServerPort(0);
    SetArchiveHomeDir("");
  }

  // Writes the file straight into the home directory, so the name must carry its own suffix, such
  // as ".def" or ".validate.def".
  void Definition(const std::string& name, const std::string& text) { e2e::WriteFile(home_ + name, text); }

  // The files a run left in the home directory, by suffix.
  std::vector<std::string> RunFiles() const {
    // Only the .spl, .tag and .log suffixes count, so the .def files the tests write never show
    // up. An empty result means the run removed everything it made. Directory order is
    // unspecified, so callers match files by suffix, not by position.
    std::vector<std::string> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(home_)) {
      const std::string ext = entry.path().extension();
      if (ext == ".spl" || ext == ".tag" || ext == ".log") files.push_back(entry.path().filename());
    }
    return files;
  }

  e2e::TempDir dir_{"corvane-formstool"};
  std::string home_;
};

TEST_F(FormsTool, ATransformationRenamesAndSplitsAndLeavesNoFilesBehind) {
  // "split NOTES MEMO" puts a line NOTES before the MEMO line, so "MEMO:paid" comes back as
  // "NOTES\nMEMO:paid". Meanwhile CUSTOMER is renamed to CLIENT.
  Definition("INVOICES.def", "# invoices\nrename CUSTOMER CLIENT\nsplit NOTES MEMO\n");
  std::optional<std::string> result = TransformTagData(
      "INVOICES", "INVOICES\nNUMBER:7\nCUSTOMER:Alder\nMEMO:paid\n", TransformAddDocument, 12);
  ASSERT_TRUE(result) << GetLastMessage();
  EXPECT_EQ(*result, "INVOICES\nNUMBER:7\nCLIENT:Alder\nNOTES\nMEMO:paid\n");
  EXPECT_TRUE(RunFiles().empty());
}

TEST_F(FormsTool, DebugBitZeroKeepsTheSpoolResultAndLogOfARun) {
  // Sets bit 0, the bit that keeps a run's files.
  GetServerSettings().debug = 1;
  Definition("INVOICES.def", "rename CUSTOMER CLIENT\n");
  // The caller's spelling finds the definition's own files.
  ASSERT_TRUE(TransformTagData("invoices", "invoices\nCUSTOMER:Alder\n", TransformLookup, 4321));
  std::vector<std::string> files = RunFiles();
  // One run leaves exactly three files: the spool, the result and the log.
  ASSERT_EQ(files.size(), 3u);
  std::string spool, result, log;
  for (const std::string& name : files) {
    EXPECT_TRUE(name.starts_with("INVOICES.31499.")) << name;
    const std::string text = e2e::ReadFile(home_ + name);
    if (name.ends_with(".spl")) spool = text;
    // The full path is kept because the spool's TAG line names the result file by its full path.
    if (name.ends_with(".tag")) result = home_ + name;
    if (name.ends_with(".log")) log = text;
  }
  // The spool has header lines for table, result path, transform name and blob, then a form feed,
  // the caller's tags as given, another form feed and "The end".
  EXPECT_EQ(spool, "TABLE:INVOICES\nTAG:" + result + "\nTRANSFORM:Lookup\nBLOB:4321\n\finvoices\nCUSTOMER:Alder\n\fThe end\n");
  EXPECT_EQ(e2e::ReadFile(result), "INVOICES\nCLIENT:Alder\n");
  EXPECT_NE(log.find("run Lookup table=INVOICES blob=4321 tags=1 transform"), std::string::npos) << log;
}

TEST_F(FormsTool, WhichDefinitionFileARunUses) {
  Definition("INVOICES.def", "document FROM_OWN\n");
  Definition("ALL.fax.def", "document FROM_ALL\n");
  auto run = [](int32_t kind) {
    std::optional<std::string> result = TransformTagData("INVOICES", "INVOICES\nNUMBER:1\n", kind, 0);
    return result ? result->substr(0, result->find('\n')) : std::string("none");
  };
  EXPECT_EQ(run(TransformFax), "FROM_ALL");
  EXPECT_EQ(run(TransformEmail), "FROM_OWN");
  EXPECT_EQ(run(TransformPrint), "FROM_OWN");
  // A multi print needs ALL.print.def and never falls back to the document's own file. Kinds 10
  // and -1 give no result at all.
  EXPECT_EQ(run(TransformMultiPrint), "none");
  EXPECT_EQ(GetLastMessage(), "Asked to do a multi print but the required def file (" + home_ +
                                  "ALL.print.def) does not exist");
  Definition("ALL.print.def", "document FROM_ALL_PRINT\n");
  EXPECT_EQ(run(TransformMultiPrint), "FROM_ALL_PRINT");
  EXPECT_EQ(run(10), "none");
  EXPECT_EQ(run(-1), "none");
}

TEST_F(FormsTool, DepositsGoUnchangedWhereNoTransformationApplies) {
  const std::string tags = "INVOICES\nNUMBER:1\n";
  // No definition file.
  EXPECT_EQ(TransformTagData("INVOICES", tags, TransformAddDocument, 0), tags);
  EXPECT_EQ(TransformTagData("INVOICES", tags, TransformLookup, 0), std::nullopt);
  EXPECT_EQ(GetLastMessage(), "Cannot transform tags as cannot find definition file " + home_ + "INVOICES.def");
  // No tool configured.
  Definition("INVOICES.def", "document OTHER\n");
  GetServerSettings().muxley.clear();
  EXPECT_EQ(TransformTagData("INVOICES", tags, TransformFEAddDocument, 0), tags);
  EXPECT_EQ(TransformTagData("INVOICES", tags, TransformFax, 0), std::nullopt);
  EXPECT_EQ(GetLastMessage(), "Cannot transform tags as muxley location not configured");
}

TEST_F(FormsTool, NamesFromAClientNeverNameAFileOutsideTheHome) {
  Definition("INVOICES.def", "document OTHER\n");
  fs::create_directories(home_ + "sub");
  e2e::WriteFile(home_ + "sub/x.def", "document ESCAPED\n");
  // These cover a parent path, a subdirectory, a space, a semicolon, empty, a lone dash and 128
  // characters. Each is handled as if no definition existed, even though sub/x.def and
  // INVOICES.def are present.
  const std::vector<std::string> names = {"../INVOICES", "sub/x", "a b", "INV;rm", "", "-", std::string(128, 'A')};
  for (const std::string& name : names) {
    const std::string tags = name + "\nNUMBER:1\n";
    EXPECT_EQ(TransformTagData(name.c_str(), tags, TransformAddDocument, 0), tags) << name;
    EXPECT_EQ(TransformTagData(name.c_str(), tags, TransformLookup, 0), std::nullopt) << name;
  }
  EXPECT_TRUE(RunFiles().empty());
  // A dot is refused, while letters, digits, an underscore and a hyphen pass.
  EXPECT_FALSE(IsValidRunName("a.b"));
  EXPECT_TRUE(IsValidRunName("Invoices_2024-a"));
}

TEST_F(FormsTool, AToolThatFailsHangsOrWritesNothingGivesNothingAndLeavesNoFiles) {
  const std::string tags = "INVOICES\nNUMBER:1\n";
  struct Case {
    const char* definition;
    std::optional<std::string> result;
    const char* logged;
  } cases[] = {
      {"exit 3\n", std::nullopt, "exit code 3"},
      {"refuse not today\n", std::nullopt, "refused: not today"},
      {"hang\n", std::nullopt, "time-out"},
      {"empty\n", "", ""},
      {"no such directive\n", std::nullopt, "exit code 4"},
  };
  for (const Case& c : cases) {
    Definition("INVOICES.def", c.definition);
    UseToolTimeoutFor(c.definition);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(TransformTagData("INVOICES", tags, TransformAddDocument, 0), c.result) << c.definition;
    // The ten-second bound shows the hang case really used the one-second limit set above.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.definition;
    // An empty logged text means nothing is logged. The "empty" case gives an empty string, not
    // nullopt.
    if (c.logged[0]) {
      EXPECT_NE(GetLastMessage().find("TransformTagData:The forms tool for INVOICES failed"), std::string::npos)
          << GetLastMessage();
      EXPECT_NE(GetLastMessage().find(c.logged), std::string::npos) << GetLastMessage();
    }
    EXPECT_TRUE(RunFiles().empty()) << c.definition;
  }
}

TEST_F(FormsTool, VerificationThroughTheToolForDocumentsThatAskForIt) {
  const DocumentDefinition* invoices = FindDocument("INVOICES");
  std::string report;
  struct Case {
    const char* definition;  // nullptr: no definition file
    int result;
    std::string report;
  } cases[] = {
      {nullptr, 0, "VALID:0:Muxley required to verify, but def file not present"},
      {"require CUSTOMER\n", 0, "VALID:0:CUSTOMER is required"},
      {"", 1, "VALID:1:Tags accepted by the forms tool"},
      {"answer valid:1:lower case counts\n", 1, "valid:1:lower case counts"},
      {"answer VALID:10\n", 1, "VALID:10"},
      {"answer VALID 1\n", 0, "VALID 1"},
      {"exit 1\n", 0, "VALID:0:Muxley required to verify, but error running Muxley"},
      {"hang\n", 0, "VALID:0:Muxley required to verify, but error running Muxley"},
      {"empty\n", 0, "VALID:0:Muxley required to verify, but could not read it's output"},
      // The tool's whole report, up to 9998 bytes.
      {nullptr, 0, ""},
  };
  const std::string longReport(12000, 'r');
  // The last case needs a runtime string, so it is filled here. The tool refuses with 12000 bytes,
  // and the report keeps "VALID:0:" plus 9990 of them, 9998 bytes in all.
  cases[std::size(cases) - 1] = {nullptr, 0, "VALID:0:" + longReport.substr(0, 9990)};
  const std::string longDefinition = "refuse " + longReport + "\n";
  for (const Case& c : cases) {
    // This clears the previous case's file so a null definition really means no file.
    std::filesystem::remove(home_ + "INVOICES.validate.def");
    if (c.definition) Definition("INVOICES.validate.def", c.definition);
    // The address comparison picks out the last case. Its null definition still gives the normal
    // time-out.
    if (&c == &cases[std::size(cases) - 1]) Definition("INVOICES.validate.def", longDefinition);
    UseToolTimeoutFor(c.definition);
    EXPECT_EQ(VerifyTagData(invoices, "INVOICES\nNUMBER:1\n", report), c.result) << c.report;
    EXPECT_EQ(report, c.report);
    EXPECT_TRUE(RunFiles().empty());
  }
  // Tags that fail validation never reach the tool.
  Definition("INVOICES.validate.def", "exit 1\n");
  // "x" fails the INT32 field check before the tool runs, so the "exit 1" definition is never
  // reached. The report lists each bad field on a CRLF line.
  EXPECT_EQ(VerifyTagData(invoices, "INVOICES\nNUMBER:x\n", report), 0);
  EXPECT_EQ(report, "VALID:0:Tags invalid\r\nNUMBER:Not an integer\r\n");
  GetServerSettings().muxley.clear();
  EXPECT_EQ(VerifyTagData(invoices, "INVOICES\nNUMBER:1\n", report), 0);
  EXPECT_EQ(report, "VALID:0:Muxley required to verify, but Muxley location unknown");
  // A null document gives -1 rather than 0.
  EXPECT_EQ(VerifyTagData(nullptr, "", report), -1);
}

}  // namespace

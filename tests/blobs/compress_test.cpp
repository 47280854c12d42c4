// Uncompression through the outside tool: only a tool that ended well and left a result
// changes the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "blobs/blobcompress.h"
#include "foundation/serversettings.h"
#include "tests/users/testhome.h"

namespace {

class Uncompression : public ::testing::Test {
 protected:
  void TearDown() override { SetBLOBCompressionTools("compress", "uncompress"); }
  // A stand-in tool: a shell script given the input file's path after "-f".
  std::string Tool(const std::string& name, const std::string& body) {
    home.WriteText(name, "#!/bin/sh\nin=\"$2\"\nout=\"${in%.Z}\"\n" + body + "\n");
    chmod(home.File(name).c_str(), 0700);
    return home.File(name);
  }
  TestHome home;
};

TEST_F(Uncompression, OnlyAWholeResultReplacesTheFile) {
  home.WriteText("blob", "compressed");
  struct Case {
    const char* body;
    int result;
    const char* after;
  } cases[] = {
      {"tr a-z A-Z < \"$in\" > \"$out\" && rm \"$in\"", 0, "COMPRESSED"},
      // The tool refused the bytes: they will never uncompress.
      {"echo partial > \"$out\"; exit 1", kUncompressRefused, "compressed"},
      {": > \"$out\"; rm \"$in\"", kUncompressRefused, "compressed"},
      {"rm \"$in\"", kUncompressRefused, "compressed"},
      // The tool did not finish its work: another time it may.
      {"kill -9 $$", -1, "compressed"},
      {"sleep 30", -1, "compressed"},
  };
  GetServerSettings().toolTimeout = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    home.WriteText("blob", "compressed");
    SetBLOBCompressionTools("compress", Tool("tool", c.body));
    EXPECT_EQ(UncompressBLOBFile(home.File("blob").c_str(), 1), c.result);
    const std::vector<uint8_t> bytes = home.Read("blob");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.after);
  }
  EXPECT_EQ(UncompressBLOBFile(home.File("blob").c_str(), 0), 0);
  EXPECT_EQ(UncompressBLOBFile(nullptr, 1), 0);
  EXPECT_EQ(UncompressBLOBFile(home.File("blob").c_str(), 2), kUncompressRefused);
  ResetServerSettings();
  // Nothing of the work is left beside the file.
  EXPECT_EQ(home.Entries().size(), 2u);
}

TEST_F(Uncompression, CompressTurnsTheFileIntoItsZForm) {
  home.WriteText("blob", "plain");
  SetBLOBCompressionTools(Tool("tool", "tr a-z A-Z < \"$2\" > \"$2.Z\" && rm \"$2\""), "uncompress");
  EXPECT_EQ(CompressBLOBFile(home.File("blob").c_str(), 1), 0);
  const std::vector<uint8_t> bytes = home.Read("blob");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "PLAIN");
}

}  // namespace

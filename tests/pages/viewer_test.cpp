// The page converter corvane-viewer run on its own (each format from TIFF, JPEG, PNG and
// text sources, read back with libtiff and Magick++; rotation; numbered sources; sources
// it does not read), and the wrapper that runs it: its command, its results, and page
// files of an earlier run that are never counted.
#include <Magick++.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "foundation/files.h"
#include "foundation/serversettings.h"
#include "pages/pagenames.h"
#include "pages/viewer.h"
#include "platform/process/outsideprogram.h"
#include "tests/pages/tiff_fixture.h"

namespace {

using tifftest::Layout;

// The same layout ViewerProgramPath gives for a viewer directory, so once SetUp points that
// directory at the build tree, the test runs the binary the wrapper runs.
const std::string kViewer = std::string(CORVANE_BINARY_DIR) + "/bin/corvane-viewer";

class Viewer : public tifftest::TIFFTest {
 protected:
  // Runs once per suite, before any Magick::Image is drawn by WriteImage or read by ping.
  static void SetUpTestSuite() { Magick::InitializeMagick(nullptr); }
  void SetUp() override {
    TIFFTest::SetUp();
    ASSERT_EQ(SetViewerDir(CORVANE_BINARY_DIR), 0);
    ASSERT_EQ(SetViewerParams(""), 0);
  }
  // Undoes the viewer settings a test changes, as the wrapper test does with
  // SetViewerDir("/opt/viewer"), so they do not reach the next test.
  void TearDown() override { ResetServerSettings(); }

  // Runs the viewer with the script: its exit code, its standard error in error.
  int Run(const std::string& script, std::string* error = nullptr) {
    OutsideProgram program;
    // The whole script is one argument after -c, the same shape BuildGlimmetCommand returns in its
    // second and third elements.
    program.arguments = {kViewer, "-c", script};
    // Relative names in scripts, such as "doc" or "out.xx", resolve in the test's own directory.
    program.workingDirectory = dir_.Path();
    const ProgramResult result = RunOutsideProgram(program);
    if (error) *error = result.errorOutput;
    // A run that was killed or never started gives -1, which matches none of the expected statuses
    // 0, 1 and 2.
    return result.exited ? result.exitCode : -1;
  }
  // A source image of the size drawn by Magick++: white with a black block at the top
  // left corner.
  void WriteImage(const std::string& name, const std::string& coder, unsigned width = 80, unsigned height = 60) {
    Magick::Image image(Magick::Geometry(width, height), Magick::Color("white"));
    image.fillColor("black");
    // For the default 80 by 60 image the block spans 0..20 by 0..15; the rotation test looks for
    // it after the turn.
    image.draw(Magick::DrawableRectangle(0, 0, width / 4, height / 4));
    // The coder prefix chooses the format, because names such as "doc.002" carry a page number and
    // no format extension.
    image.write(coder + ":" + File(name));
  }
  void WriteText(const std::string& name, int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i) text += "Line " + std::to_string(i) + " of the document\n";
    WriteBufferToFile(File(name), text.data(), text.size());
  }
  std::string Read(const std::string& name) {
    std::optional<std::vector<uint8_t>> bytes = ReadFileToBuffer(File(name));
    return bytes ? std::string(bytes->begin(), bytes->end()) : "";
  }
};

TEST_F(Viewer, WritesEveryFormatFromEverySource) {
  // One document of every kind of source, one numbered file each; text is drawn at 50 dpi.
  ASSERT_TRUE(tifftest::WriteTestTIFF(File("doc.001"), {"grey", true, COMPRESSION_LZW, 64, 40, 8, 1, 8, 2}));
  WriteImage("doc.002", "JPEG");
  WriteImage("doc.003", "PNG", 70, 50);
  WriteImage("doc.004", "PCX", 90, 30);
  WriteText("doc.005", 12);
  struct Size {
    unsigned width, height;
  };
  // Six pages from five files: the TIFF holds two 64 by 40 pages, and the text becomes an 8.5 by
  // 11 inch page at 50 dpi, 425 by 550.
  const std::vector<Size> sizes = {{64, 40}, {64, 40}, {80, 60}, {70, 50}, {90, 30}, {425, 550}};
  // LDOC "doc" reads doc.001 to doc.005 in number order; DPI 50 sets how large the text is drawn.
  const std::string load = "LDOC \"doc\" | DPI 50 |SAVE ";
  std::string error;

  // With ALL, each page is written to its own numbered file derived from the name, which the loop
  // reads as out.001 onward.
  ASSERT_EQ(Run(load + "TF_G4 ALL \"out.xx\"", &error), 0) << error;
  for (size_t page = 1; page <= sizes.size(); ++page) {
    const std::optional<std::vector<tifftest::Page>> read = tifftest::ReadPages(NumberedFileName(File("out"), page));
    ASSERT_TRUE(read && read->size() == 1u) << page;
    EXPECT_EQ(read->at(0).compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(read->at(0).width, sizes[page - 1].width) << page;
    EXPECT_EQ(read->at(0).height, sizes[page - 1].height) << page;
  }
  // No seventh file, so exactly six pages were written.
  EXPECT_FALSE(std::filesystem::exists(NumberedFileName(File("out"), sizes.size() + 1)));
  const tifftest::Page text = tifftest::ReadPages(NumberedFileName(File("out"), 6))->at(0);
  // Rows are min-is-white, so any non-zero byte is a black pixel of drawn text.
  EXPECT_TRUE(std::ranges::any_of(text.rows, [](const std::string& row) { return row.find_first_not_of('\0') != std::string::npos; }))
      << "the text is drawn";

  // Fax output has a fixed width of 1728 and a resolution of 204 by 196, whatever the source size.
  ASSERT_EQ(Run(load + "TF3_192 ALL \"fax.xx\"", &error), 0) << error;
  for (size_t page = 1; page <= sizes.size(); ++page) {
    const tifftest::Page fax = tifftest::ReadPages(NumberedFileName(File("fax"), page))->at(0);
    EXPECT_EQ(fax.compression, COMPRESSION_CCITTFAX3);
    EXPECT_EQ(fax.width, 1728u);
    EXPECT_FLOAT_EQ(fax.xResolution, 204);
    EXPECT_FLOAT_EQ(fax.yResolution, 196);
  }

  ASSERT_EQ(Run(load + "PCX ALL \"pcx.xx\"", &error), 0) << error;
  for (size_t page = 1; page <= sizes.size(); ++page) {
    Magick::Image pcx;
    // ping reads only the header, which is enough to check the format and width.
    pcx.ping(NumberedFileName(File("pcx"), page));
    EXPECT_EQ(pcx.magick(), "PCX");
    EXPECT_EQ(pcx.columns(), sizes[page - 1].width);
  }

  // ALL1 puts every page into one file: a six-page TIFF here, and a PDF whose page tree counts 6.
  ASSERT_EQ(Run(load + "TF_G4 ALL1 \"one.TIF\"", &error), 0) << error;
  EXPECT_EQ(tifftest::ReadPages(File("one.TIF"))->size(), sizes.size());
  ASSERT_EQ(Run(load + "PDF ALL1 \"one.PDF\"", &error), 0) << error;
  const std::string pdf = Read("one.PDF");
  EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
  EXPECT_NE(pdf.find("/Count 6"), std::string::npos);

  // Text stays text; an image has none.
  ASSERT_EQ(Run("LDOC \"doc.005\" |SAVE TEXT ALL1 \"txt.xx\"", &error), 0) << error;
  EXPECT_EQ(Read("txt.xx"), Read("doc.005"));
  // A TIFF source has no text to save, so the viewer exits with 1.
  EXPECT_EQ(Run("LDOC \"doc.001\" |SAVE TEXT ALL1 \"tif.xx\"", &error), 1);
  // Files are the server's user's only.
  struct stat info {};
  ASSERT_EQ(stat(File("out.001").c_str(), &info), 0);
  // Only the owner may read and write: 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Viewer, RotatesPagesAndReadsNumberedSources) {
  WriteImage("src.001", "PNG", 80, 60);
  WriteImage("src.002", "JPEG", 30, 20);
  std::string error;
  ASSERT_EQ(Run("LDOC \"src\" | ROTATE NEXT  |SAVE TF_G4 ALL \"src.xx\"", &error), 0) << error;
  const tifftest::Page page = tifftest::ReadPages(NumberedFileName(File("src"), 1))->at(0);
  EXPECT_EQ(page.width, 60u);
  EXPECT_EQ(page.height, 80u);
  // The black block of the top left corner is now at the top right: min-is-white rows have
  // one bits where it is black.
  EXPECT_EQ(static_cast<uint8_t>(page.rows[0].front()) & 0x80, 0) << "top left is white";
  // Column 59 is in byte 59 / 8 = 7 under mask 0x80 >> 3 = 0x10; a clockwise quarter turn moves
  // the top left block there.
  EXPECT_NE(static_cast<uint8_t>(page.rows[0][(60 - 1) / 8]) & (0x80 >> ((60 - 1) % 8)), 0) << "top right is black";
  const tifftest::Page second = tifftest::ReadPages(NumberedFileName(File("src"), 2))->at(0);
  // The source is 30 by 20, so a width of 20 also shows that this page was turned too.
  EXPECT_EQ(second.width, 20u) << "the second numbered file is page 2";
}

TEST_F(Viewer, RefusesSourcesItCannotReadAndScriptsItCannotUnderstand) {
  // The literal is split so that the E is not read as a third hex digit of the escape.
  WriteBufferToFile(File("pcl"), "\x1B" "E\x1B&l0O text", 11);
  // The explicit length keeps the embedded NUL bytes, where the C-string constructor would stop at
  // the first one.
  const std::string broken("II*\0\x00\x10\x00\x00garbage", 16);
  WriteBufferToFile(File("broken"), broken.data(), broken.size());
  WriteBufferToFile(File("noise"), "\x01\x02\x03\x00\x04", 5);
  struct Case {
    const char* script;
    int status;
    const char* said;
  };
  // Sources the viewer cannot read exit with 1; scripts it cannot parse exit with 2.
  const std::vector<Case> cases = {
      {"LDOC \"pcl\" |SAVE TF_G4 ALL \"pcl.xx\"", 1, "PCL"},
      {"LDOC \"broken\" |SAVE TF_G4 ALL \"broken.xx\"", 1, "cannot read"},
      {"LDOC \"noise\" |SAVE PDF ALL1 \"noise.PDF\"", 1, "not TIFF, JPEG, PNG, PCX or text"},
      {"LDOC \"missing\" |SAVE PCX ALL \"missing.xx\"", 1, "no such file"},
      {"LDOC \"pcl\" | SHOUT |SAVE TF_G4 ALL \"pcl.xx\"", 2, "unknown option"},
      {"LDOC \"pcl\" |SAVE GIF ALL \"pcl.xx\"", 2, "unknown format"},
      {"LDOC \"pcl |SAVE TF_G4 ALL pcl.xx", 2, "closing quote"},
      {"LDOC \"pcl\" |SAVE PDF ALL \"pcl.xx\"", 2, "ALL1"},
      {"SAVE", 2, "LDOC"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Run(c.script, &error), c.status) << c.script;
    EXPECT_NE(error.find(c.said), std::string::npos) << c.script << ": " << error;
    // Each failure is reported on exactly one line of standard error.
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << "one line: " << error;
  }
  // A refused source leaves no page file behind.
  EXPECT_FALSE(std::filesystem::exists(NumberedFileName(File("pcl"), 1)));
}

TEST_F(Viewer, TheWrapperBuildsItsCommandAndCountsOnlyThePagesOfItsRun) {
  EXPECT_EQ(SetViewerDir("/opt/viewer"), 0);
  EXPECT_EQ(ViewerProgramPath(), "/opt/viewer/bin/corvane-viewer");
  EXPECT_EQ(SetViewerDir(""), GlimmetNoViewerDir);
  EXPECT_EQ(SetViewerParams(std::string(256, 'p')), GlimmetBadParams);
  std::optional<std::vector<std::string>> plain = BuildGlimmetCommand("/c/\"q\"", "/c/b", 2, 0);
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->at(1), "-c");
  // Quotes in a name are doubled, so /c/"q" becomes "/c/""q""", and the base name gains .xx; type
  // 2 saves TF_G4.
  EXPECT_EQ(plain->at(2), "LDOC \"/c/\"\"q\"\"\"   |SAVE TF_G4 ALL \"/c/b.xx\"");
  EXPECT_NE(BuildGlimmetCommand("s", "b", 10, 1)->at(2).find("| ROTATE NEXT"), std::string::npos);
  // Type 11 has no command, the same type that Glimmet rejects below as unknown.
  EXPECT_FALSE(BuildGlimmetCommand("s", "b", 11, 0));
  // A dot in a directory name is not an extension; only a dot in the last component, after the
  // last '/', is.
  EXPECT_EQ(StripFileExtension("/cache/convert.x1/0000002a"), "/cache/convert.x1/0000002a");
  EXPECT_EQ(StripFileExtension("/cache/0000002a.001.TIF"), "/cache/0000002a.001");
  EXPECT_EQ(StripFileExtension("dir\\name.ext"), "dir\\name") << "only '/' separates directories";

  ASSERT_EQ(SetViewerDir(CORVANE_BINARY_DIR), 0);
  EXPECT_EQ(Glimmet("any", dir_.Path(), 11, 0), GlimmetUnknownViewerType);
  // A missing source is reported before any viewer run.
  EXPECT_EQ(Glimmet("missing", dir_.Path(), 2, 0), GlimmetCannotReadSource);

  // Three pages to PCX, over the pages of an earlier run of four: the fourth is gone.
  ASSERT_TRUE(tifftest::WriteTestTIFF(File("0000002a"), {"three", false, COMPRESSION_NONE, 20, 10, 10, 1, 8, 3}));
  const std::string base = File("0000002a");
  // Page files left by an earlier four-page run: PCX pages 1 to 4 and a plain page 4.
  for (int page = 1; page <= 4; ++page) WriteBufferToFile(NumberedFileName(base, page, "PCX"), "old", 3);
  WriteBufferToFile(NumberedFileName(base, 4), "old", 3);
  // The id 0x2a names the source 0000002a, eight hex digits. Type 3 saves PCX, and the result is
  // the count of pages written.
  EXPECT_EQ(GlimmetBLOB(0x2a, dir_.Path(), 3, 0), 3);
  for (int page = 1; page <= 3; ++page) EXPECT_NE(Read(NumberedFileName("0000002a", page, "PCX")), "old");
  EXPECT_FALSE(std::filesystem::exists(NumberedFileName(base, 4, "PCX")));
  // Both leftovers of page 4 are removed, so they can never be counted as pages of this run.
  EXPECT_FALSE(std::filesystem::exists(NumberedFileName(base, 4)));

  // A source present only as its numbered files is given under the plain name.
  WriteImage("0000002b.001", "PNG");
  WriteImage("0000002b.002", "PNG");
  // Type 10 gives one PDF, so the count is 1 even for two source pages.
  EXPECT_EQ(GlimmetBLOB(0x2b, dir_.Path(), 10, 0), 1);
  EXPECT_EQ(Read("0000002b.PDF").substr(0, 5), "%PDF-");
  // Type 9 writes one TIFF that holds both pages.
  EXPECT_EQ(GlimmetBLOB(0x2b, dir_.Path(), 9, 0), 1);
  EXPECT_EQ(tifftest::ReadPages(File("0000002b.TIF"))->size(), 2u);
  WriteText("0000002c", 3);
  // Type 7 copies a text source to a .txt file.
  EXPECT_EQ(GlimmetBLOB(0x2c, dir_.Path(), 7, 0), 1);
  EXPECT_EQ(Read("0000002c.txt"), Read("0000002c"));

  // A source the viewer does not read.
  WriteBufferToFile(File("0000002d"), "\x1B" "E", 2);
  // Unlike a missing source, this one exists, so the viewer runs and its failure is returned.
  EXPECT_EQ(GlimmetBLOB(0x2d, dir_.Path(), 10, 0), GlimmetViewerFailed);
}

}  // namespace

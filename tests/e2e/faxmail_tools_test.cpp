// The real mail and fax tools on their own: corvane-mail sends to the loopback SMTP sink
// (recipients, subject, text and attachments arrive byte for byte after MIME decoding;
// hostile text stays text; a refusing or absent relay is a failure), and corvane-fax
// puts whole jobs into its spool or nothing.
#include <filesystem>
#include <string>
#include <vector>

#include "faxmail_tools.h"
#include "harness.h"
#include "mime_reader.h"

namespace {

// Byte i is (i*7 + i/256) & 0xFF. Because 7 is odd, every value from 0 to 255 appears once in each
// full 256-byte block, and the block number shifts each block. For example, i=1 gives 7 and i=256
// gives 1, so a block sent out of place would not compare equal.
std::string EveryByte(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return bytes;
}

class MailTool : public ::testing::Test {
protected:
    // The sink must be running before Run asks it for a port to write into the tool's settings.
    void SetUp() override { ASSERT_TRUE(sink.Start()); }
    // Runs the tool as the server's list road names it; its exit status.
    int Run(const std::vector<std::string>& arguments, const std::string& tool = "prawlwick")
    {
        // The tool directory is built on the first Run and cached in maildir. A second build would
        // fail, because create_symlink throws when the link already exists, and the sink's port
        // does not change between runs.
        const std::string root = maildir.empty() ? (maildir = e2e::MakeMailToolDirectory(dir, sink.Port())) : maildir;
        std::vector<std::string> argv{root + "bin/" + tool};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        // The fourth option names the file that the tests read for the tool's error text, so a
        // failed ASSERT can print it.
        return e2e::RunProgram(argv, {"", {}, "", dir.File("mail.err"), ""});
    }

    e2e::TempDir dir;
    e2e::SMTPSink sink{dir};
    std::string maildir;
};

TEST_F(MailTool, TheMessageArrivesWithItsRecipientsSubjectTextAndAttachments)
{
    // The 70000-byte PDF spans many blocks. The text holds multibyte UTF-8 and an '=', so the
    // decoded body must match byte for byte.
    const std::string pdf = EveryByte(70000), tif = EveryByte(5000), text = "Dear reader,\n\nThe pages = 3.\nCaf\xc3\xa9 \xe2\x82\xac\n";
    e2e::WriteFile(dir.File("0000002a.pdf"), pdf);
    e2e::WriteFile(dir.File("0000002b.TIF"), tif);
    // The list mixes an LF line end with a CRLF one. Both names must come through without a
    // trailing CR, or the second attachment's file name would not match.
    e2e::WriteFile(dir.File("list"), dir.File("0000002a.pdf") + "\n" + dir.File("0000002b.TIF") + "\r\n");
    e2e::WriteFile(dir.File("message"), text);
    ASSERT_EQ(Run({"-t", "first@example.test, second@example.test", "-s", "Invoices of May", "-A", dir.File("list"),
                   dir.File("message")}),
              0)
        << e2e::ReadFile(dir.File("mail.err"));

    const std::string log = sink.Log();
    EXPECT_NE(log.find("mail from=<archive@corvane.test>"), std::string::npos) << log;
    EXPECT_NE(log.find("rcpt to=<first@example.test>"), std::string::npos) << log;
    EXPECT_NE(log.find("rcpt to=<second@example.test>"), std::string::npos) << log;
    // Messages are numbered from 1 in the order the sink received them.
    const std::optional<e2e::MimeMessage> message = e2e::ParseMimeMessage(sink.Message(1));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->headers.at("to"), "first@example.test, second@example.test");
    EXPECT_EQ(message->headers.at("from"), "archive@corvane.test");
    EXPECT_EQ(e2e::DecodeHeaderWords(message->headers.at("subject")), "Invoices of May");
    ASSERT_EQ(message->parts.size(), 3u);
    std::string lines = text;
    // This inserts CR before each LF, and at+=2 steps past the pair just made. For example, "a\nb"
    // finds LF at 1, becomes "a\r\nb", and the next search starts at 3.
    for (size_t at = 0; (at = lines.find('\n', at)) != std::string::npos; at += 2) lines.insert(at, "\r");
    EXPECT_EQ(message->parts[0].body, lines) << "text lines end in CR LF";
    EXPECT_NE(message->parts[0].headers.at("content-type").find("charset=utf-8"), std::string::npos);
    EXPECT_EQ(message->parts[1].filename, "0000002a.pdf");
    EXPECT_NE(message->parts[1].headers.at("content-type").find("application/pdf"), std::string::npos);
    EXPECT_EQ(message->parts[1].body, pdf);
    // The upper-case .TIF name is kept as given, yet it still maps to image/tiff.
    EXPECT_EQ(message->parts[2].filename, "0000002b.TIF");
    EXPECT_NE(message->parts[2].headers.at("content-type").find("image/tiff"), std::string::npos);
    EXPECT_EQ(message->parts[2].body, tif);
}

// Each tool prints its whole usage when asked.
TEST(FaxMailToolHelp, EachToolPrintsItsWholeUsage)
{
    e2e::TempDir dir;
    struct Case {
        const char* program;
        std::vector<std::string> said;
    };
    const Case cases[] = {
        {"corvane-mail", {"usage: corvane-mail", "-A LISTFILE", "RELAYHOST", "STARTTLS", "image/tiff", "Exit status"}},
        {"corvane-fax", {"usage: corvane-fax", "-n NUMBER", "SPOOLDIR", "ID.job", "Exit status"}},
        {"corvane-smtpsink", {"usage: corvane-smtpsink", "--dir DIRECTORY", "--refuse"}},
    };
    for (const Case& c : cases) {
        const std::string out = dir.File(std::string(c.program) + ".out");
        // Standard output and standard error go to one file, so the usage is found whichever
        // stream the tool writes it to.
        EXPECT_EQ(e2e::RunProgram({e2e::BinaryPath(c.program), "--help"}, {"", {}, out, out, ""}), 0) << c.program;
        const std::string text = e2e::ReadFile(out);
        for (const std::string& said : c.said) EXPECT_NE(text.find(said), std::string::npos) << c.program << ": " << text;
    }
}

TEST_F(MailTool, HostileTextStaysText)
{
    e2e::WriteFile(dir.File("0000002a"), "plain bytes");
    e2e::WriteFile(dir.File("message"), "text");
    // The subjects are a shell quote break, a command substitution that would create "owned", a
    // CRLF that tries to add a Bcc header, and a lone Latin-1 byte 0xE9 that is not valid UTF-8.
    const std::vector<std::string> subjects = {"\"; rm -rf /", "$(touch " + dir.File("owned") + ")",
                                               "Line\r\nBcc: thief@example.test", "Caf\xe9 \xe0 la carte"};
    int n = 0;
    for (const std::string& subject : subjects) {
        // The single-BLOB road: the document first.
        ASSERT_EQ(Run({dir.File("0000002a"), "-t", "to@example.test", "-s", subject, dir.File("message")}, "skelvane"), 0)
            << e2e::ReadFile(dir.File("mail.err"));
        // Every run adds one message to the same sink, so the n-th subject is message n.
        const std::optional<e2e::MimeMessage> message = e2e::ParseMimeMessage(sink.Message(++n));
        ASSERT_TRUE(message.has_value());
        std::string expected = subject;
        // The subject line breaks are expected back as spaces, which keeps the injected Bcc inside
        // the subject.
        for (char& c : expected)
            if (c == '\r' || c == '\n') c = ' ';
        std::string got = e2e::DecodeHeaderWords(message->headers.at("subject"));
        // A subject that is not UTF-8 must be sent as an iso-8859-1 encoded word.
        if (subject.find('\xe9') != std::string::npos) {
            EXPECT_NE(message->headers.at("subject").find("iso-8859-1"), std::string::npos);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(message->headers.count("bcc"), 0u);
        // The two parts are the message text and the single document.
        EXPECT_EQ(message->parts.size(), 2u);
        EXPECT_EQ(message->parts[1].body, "plain bytes");
    }
    EXPECT_EQ(sink.Log().find("thief"), std::string::npos) << "no recipient came from the subject";
    EXPECT_FALSE(std::filesystem::exists(dir.File("owned")));
}

TEST_F(MailTool, ARefusingOrAbsentRelayAndBadInputAreFailures)
{
    e2e::WriteFile(dir.File("message"), "text");
    const std::vector<std::string> good{"-t", "to@example.test", "-s", "s", dir.File("message")};
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    const std::vector<Case> cases = {
        {"no subject", {"-t", "to@example.test", dir.File("message")}, 2},
        {"no message file", {"-t", "to@example.test", "-s", "s", dir.File("none")}, 2},
        {"an attachment that is not there", {dir.File("none"), "-t", "to@example.test", "-s", "s", dir.File("message")}, 2},
        {"not an address", {"-t", "to@example.test, <evil>", "-s", "s", dir.File("message")}, 2},
        {"no address", {"-t", " ; ", "-s", "s", dir.File("message")}, 2},
        {"settings that are not there", {"--settings", dir.File("none.ini"), "-t", "a@b", "-s", "s", dir.File("message")}, 2},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.arguments), c.status) << c.name;
    EXPECT_EQ(sink.Messages(), 0);

    // A sink that refuses at RCPT or at DATA must give status 1 and the "did not take the message"
    // error.
    for (const char* refuse : {"rcpt", "data"}) {
        e2e::TempDir other;
        e2e::SMTPSink refusing{other};
        ASSERT_TRUE(refusing.Start({"--refuse", refuse}));
        // --settings points the tool at this file instead of the corvane-mail.ini beside the tool.
        e2e::WriteFile(dir.File("refusing.ini"), "[MAIL]\nRELAYHOST=127.0.0.1\nRELAYPORT=" +
                                                     std::to_string(refusing.Port()) + "\n");
        std::vector<std::string> arguments{"--settings", dir.File("refusing.ini")};
        arguments.insert(arguments.end(), good.begin(), good.end());
        EXPECT_EQ(Run(arguments), 1) << refuse;
        EXPECT_NE(e2e::ReadFile(dir.File("mail.err")).find("did not take the message"), std::string::npos);
    }
    // No sink was started on this port, so the connection fails and the tool must exit with status
    // 1.
    const uint16_t closed = e2e::FreeLoopbackPort();
    e2e::WriteFile(dir.File("closed.ini"), "[MAIL]\nRELAYHOST=127.0.0.1\nRELAYPORT=" + std::to_string(closed) + "\n");
    std::vector<std::string> arguments{"--settings", dir.File("closed.ini")};
    arguments.insert(arguments.end(), good.begin(), good.end());
    EXPECT_EQ(Run(arguments), 1);
}

// Members initialise in the order they are declared. dir therefore exists before faxdir's
// initialiser builds the tool directory inside it.
class FaxTool : public ::testing::Test {
protected:
    int Run(const std::vector<std::string>& arguments, const std::string& tool = "quillo")
    {
        std::vector<std::string> argv{faxdir + "bin/" + tool};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return e2e::RunProgram(argv, {"", {}, "", dir.File("fax.err"), ""});
    }
    std::string Spool() const { return faxdir + "spool"; }

    e2e::TempDir dir;
    std::string faxdir = e2e::MakeFaxToolDirectory(dir);
};

TEST_F(FaxTool, AJobLandsWholeWithItsParameters)
{
    // The string takes an explicit length of 4 so that the NUL in the TIFF little-endian signature
    // is kept.
    const std::string tiff = std::string("II*\0", 4) + EveryByte(3000);
    e2e::WriteFile(dir.File("0000002a.TIF"), tiff);
    e2e::WriteFile(dir.File("message"), "Please call back.\n");
    // "-r fine" is one argument and lands in the job's "extra" key. "-e" is joined to its path.
    // The newline in the subject and the backslash in the company are escaped in the job file;
    // SpoolJobs undoes that escaping.
    ASSERT_EQ(Run({"land", "-s", "-c", "Ann \"Quote\" O'Neil", "-a", "Line one\nBcc: two", "-n", "+44 20 7946 0000", "-U",
                   "clerk", "-r fine", "-b", "Acme\\Ltd", "-e" + dir.File("message"), dir.File("0000002a.TIF")}),
              0)
        << e2e::ReadFile(dir.File("fax.err"));
    const std::vector<e2e::FaxJob> jobs = e2e::SpoolJobs(Spool());
    ASSERT_EQ(jobs.size(), 1u);
    const e2e::FaxJob& job = jobs[0];
    // The spooled document is named after the job id with a lower-case .tif, whatever the source
    // file was called.
    EXPECT_EQ(job.Value("document"), job.id + ".tif");
    EXPECT_EQ(job.document, tiff);
    EXPECT_EQ(job.message, "Please call back.\n");
    EXPECT_EQ(job.Value("contact"), "Ann \"Quote\" O'Neil");
    EXPECT_EQ(job.Value("subject"), "Line one\nBcc: two");
    EXPECT_EQ(job.Value("number"), "+44 20 7946 0000");
    EXPECT_EQ(job.Value("user"), "clerk");
    EXPECT_EQ(job.Value("company"), "Acme\\Ltd");
    EXPECT_EQ(job.Value("orientation"), "landscape");
    EXPECT_EQ(job.Value("send"), "1");
    EXPECT_EQ(job.values.at("extra"), std::vector<std::string>{"-r fine"});
    // The three entries are the .job file, the document and the message.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Spool()), {}), 3) << "no file but the job's";

    // The single-BLOB road without -s, -b or -e: a document that is not a TIFF keeps its bytes.
    e2e::WriteFile(dir.File("0000002b"), "%PDF-1.4 body");
    // There is no -s, -b or -e here, so the job has no message key and is expected to be portrait.
    ASSERT_EQ(Run({"-c", "B", "-a", "S", "-n", "123", dir.File("0000002b")}, "orrinpell"), 0);
    std::vector<e2e::FaxJob> both = e2e::SpoolJobs(Spool());
    ASSERT_EQ(both.size(), 2u);
    // The new job is whichever of the two is not the first job. The sort by id does not say which
    // comes first.
    const e2e::FaxJob& pdf = both[0].id == job.id ? both[1] : both[0];
    EXPECT_EQ(pdf.Value("orientation"), "portrait");
    EXPECT_EQ(pdf.Value("document"), pdf.id + ".pdf");
    EXPECT_EQ(pdf.document, "%PDF-1.4 body");
    EXPECT_EQ(pdf.Value("message"), "");
}

TEST_F(FaxTool, AJobThatCannotLandLeavesNothing)
{
    // The document is only the three signature bytes, which is enough for the tool to open it.
    e2e::WriteFile(dir.File("doc"), "II*");
    EXPECT_EQ(Run({"-c", "A", "-a", "S", dir.File("doc")}), 2) << "no number";
    EXPECT_EQ(Run({"-c", "A", "-n", "1", dir.File("none")}), 2) << "no document";
    EXPECT_EQ(Run({"-c", "A", "-n", "1", "-e" + dir.File("none"), dir.File("doc")}), 2) << "no message file";
    // "-n" at the end has no number after it.
    EXPECT_EQ(Run({"-c", "A", "-n"}), 2);
    EXPECT_TRUE(e2e::SpoolJobs(Spool()).empty());
    // A spool that cannot be written.
    e2e::WriteFile(faxdir + "corvane-fax.ini", "[FAX]\nSPOOLDIR=" + dir.File("doc") + "/spool\n");
    EXPECT_EQ(Run({"-n", "1", dir.File("doc")}), 2);
    EXPECT_NE(e2e::ReadFile(dir.File("fax.err")).find("spool directory"), std::string::npos);
}

}  // namespace

// Fax and e-mail of BLOBs through the real server binary, the real mail and fax tools and
// the loopback SMTP sink, driven by the requests themselves and by corvane-client: what
// arrives (recipients, subject, text and attachments byte for byte after MIME decoding;
// fax jobs with their documents and parameters), what is refused, that a job leaves no
// files in the cache, and a table of hostile requests after which the server goes on.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "blobs/blobclient.h"
#include "blobs/blobtypes.h"
#include "faxmail_tools.h"
#include "harness.h"
#include "mime_reader.h"
#include "msglib/client.h"
#include "tests/pages/tiff_fixture.h"
#include "tools/corvane-client/session_requests.h"

#include <Magick++.h>

namespace {

using e2e::Headers;

// One server, login server, relay and set of tools for the whole suite.
struct World {
    // Declared first so it is built before the login server, the archive server and the sink that
    // take it. Members are destroyed in reverse order, so it also outlives them.
    e2e::TempDir dir;
    e2e::LoginServer login{dir};
    e2e::ArchiveServer server{dir};
    e2e::SMTPSink sink{dir};
    // Filled by Start. The relay and fax tests join file names such as corvane-mail.ini,
    // corvane-fax.ini and spool straight onto them.
    std::string maildir, faxdir;
    uint32_t logonId = 0;
    // NextMail raises it before reading, so sink messages are numbered from 1. Comparing it with
    // sink.Messages() at the end of a test shows that no request sent unexpected mail.
    int mails = 0;  // messages the sink kept so far, as the tests expect them

    // The order matters. The sink starts first because the mail tool directory needs its port. The
    // settings are made before the server starts, and the login server must be up before the
    // archive server is given its port. Any failure returns false.
    bool Start()
    {
        if (!sink.Start()) return false;
        maildir = e2e::MakeMailToolDirectory(dir, sink.Port());
        faxdir = e2e::MakeFaxToolDirectory(dir);
        server.Setting("EMAILDIR", maildir);
        server.Setting("FAXDIR", faxdir);
        // A request ceiling of 1048576 bytes, raised for this suite so that the several-BLOB
        // requests and their payloads fit.
        server.Setting("MAXREQUESTSIZE", "1048576");
        if (!login.Start() || !server.Start(login.Port())) return false;
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", server.Port());
        ClientLogonReply reply;
        // A missing connection or a failed logon both end in false. A zero logon id is also
        // treated as failure on the next lines.
        if (!connection || ClientLogon(*connection, "Administrator", "brackenfolder", reply) != 0) return false;
        logonId = reply.logonId;
        return logonId != 0;
    }
};

// All tests of a suite share one static world, so the sink's messages and the spool's jobs pile up
// across tests. Tests therefore count what was there before and look only at what follows.
class FaxMailRequests : public ::testing::Test {
protected:
    static void SetUpTestSuite() { StartWorld(""); }
    // The world, its server with the client time-out in seconds ("": the default).
    static void StartWorld(const std::string& clientTimeout)
    {
        // Magick++ must be initialised before any image is made. A null libtiff warning handler
        // keeps libtiff's warnings off the test output.
        Magick::InitializeMagick(nullptr);
        TIFFSetWarningHandler(nullptr);
        // The outcome is kept rather than asserted here, so SetUp can fail each test with the
        // server's error output instead of running it on a world that did not start.
        world = new World;
        world->server.Setting("CLIENTTIMEOUT", clientTimeout);
        started = world->Start();
    }
    static void TearDownTestSuite()
    {
        // Resetting the pointer matters because HostileFaxMailRequests inherits the same static
        // world and builds its own after this suite's world is freed.
        delete world;
        world = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(started) << world->server.ErrorOutput(); }

    // Each request gets a fresh connection carrying the suite's single logon id. If connecting
    // fails, the result is null.
    std::unique_ptr<ZorbConnection> Connect()
    {
        std::unique_ptr<ZorbConnection> connection = ZorbConnect("127.0.0.1", world->server.Port());
        if (connection) connection->logonId = world->logonId;
        return connection;
    }
    // Every call overwrites put.bin. The result is the new BLOB's handle, or 0 when connecting,
    // sending or the reply fails, which is why the tests assert the handles are nonzero.
    uint32_t Put(const std::string& bytes, uint32_t type)
    {
        e2e::WriteFile(world->dir.File("put.bin"), bytes);
        std::unique_ptr<ZorbConnection> connection = Connect();
        BLOBClientReply reply;
        if (!connection || ClientPutBLOB(*connection, world->dir.File("put.bin"), type, 0, reply) != 0) return 0;
        return reply.Succeeded() ? static_cast<uint32_t>(reply.Value()) : 0;
    }
    // Yields nullopt when message number mails cannot be parsed as MIME.
    std::optional<e2e::MimeMessage> NextMail() { return e2e::ParseMimeMessage(world->sink.Message(++world->mails)); }
    // faxdir is joined to "spool" with no separator added.
    std::string Spool() const { return world->faxdir + "spool"; }
    // The jobs that landed after the first `before`.
    std::vector<e2e::FaxJob> JobsAfter(size_t before)
    {
        std::vector<e2e::FaxJob> jobs;
        // Polls the spool for up to 30 seconds. After a time-out it returns the last list, which
        // is no longer than before, so the callers' size checks fail visibly instead of hanging.
        e2e::WaitFor([&] { return (jobs = e2e::SpoolJobs(Spool())).size() > before; }, std::chrono::seconds(30));
        return jobs;
    }
    // No job directory, conversion or page file of a fax or e-mail is left in the cache.
    // The names of the work files a fax or mail job has in the cache.
    std::vector<std::string> JobFiles()
    {
        std::vector<std::string> names;
        const std::string cache = world->server.Home() + "/cache";
        // A cache directory that was never made counts as holding no work files.
        if (!std::filesystem::exists(cache)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(cache)) {
            const std::string name = entry.path().filename().string();
            // These three name patterns are the work files counted: job directories, conversions
            // and page files.
            if (name.starts_with("job.") || name.starts_with("convert.") || name.find(".pages.") != std::string::npos)
                names.push_back(name);
        }
        return names;
    }
    // A job the client no longer waits for (the fax command answers before the tool runs)
    // removes its work files when it ends: they are waited for, within a ceiling.
    void ExpectNoJobFiles()
    {
        // Waits up to two minutes, checking every 10 ms. Whatever is still present at the deadline
        // is printed by the expectation that follows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        std::vector<std::string> left = JobFiles();
        while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            left = JobFiles();
        }
        EXPECT_EQ(left, std::vector<std::string>{});
    }
    // Sends request 4006. The header value is the entry count, and the payload is the content type
    // followed by one word per entry. For example, {text, scan, single} gives a value of 3 and a
    // payload of four words.
    uint32_t PutContainer(uint32_t contentType, const std::vector<uint32_t>& entries)
    {
        std::string payload = e2e::Words({contentType});
        for (uint32_t entry : entries) payload += e2e::Words({entry});
        const Headers headers = e2e::Request(world->server.Port(), world->logonId, 4006,
                                             static_cast<uint32_t>(entries.size()), payload)
                                    .headers;
        // The new container's handle is the value of the second header. Any other number of
        // headers gives 0.
        return headers.size() == 2 ? headers[1].second : 0;
    }
    uint32_t PutJPEG(unsigned width, unsigned height)
    {
        // A white image with a black rectangle from (2, 2) to half its width and height. It is
        // encoded as JPEG in memory and stored with type 11, the type the kinds table pairs with
        // .jpg.
        Magick::Image image(Magick::Geometry(width, height), Magick::Color("white"));
        image.fillColor("black");
        image.draw(Magick::DrawableRectangle(2, 2, width / 2, height / 2));
        Magick::Blob blob;
        image.write(&blob, "JPEG");
        return Put(std::string(static_cast<const char*>(blob.data()), blob.length()), 11);
    }
    // A fax BLOB of that many pages.
    uint32_t PutFax(int pages)
    {
        // The fax holds one kWhiteLine, then one kBlackLine and a 0xAA byte per page. The tests
        // rely on these counts, for example PutFax(56) plus PutFax(3) making 59 pages.
        std::string fax(kWhiteLine);
        for (int i = 0; i < pages; ++i) fax += kBlackLine + "\xAA";
        return Put(fax, 4);
    }
    // The pages of a TIFF held in bytes, as libtiff reads them.
    std::optional<std::vector<tifftest::Page>> TIFFPages(const std::string& bytes)
    {
        // Overwrites read.tif each time. Yields nullopt when libtiff cannot read the bytes as a
        // TIFF.
        e2e::WriteFile(world->dir.File("read.tif"), bytes);
        return tifftest::ReadPages(world->dir.File("read.tif"));
    }
    // Sends a 4017 and gives the reply's headers and text.
    Headers FaxMany(const std::vector<uint32_t>& handles, const std::string& parameters, const std::string& message,
                    std::string* text)
    {
        // The payload is the count, then each handle, then the parameter text and the message,
        // each preceded by its length. For example, {scan, fax, dl} gives words 3, scan, fax, dl
        // and then the two texts.
        std::string payload = e2e::Words({static_cast<int64_t>(handles.size())});
        for (uint32_t handle : handles) payload += e2e::Words({handle});
        for (const std::string& t : {parameters, message}) payload += e2e::Words({static_cast<int64_t>(t.size())}) + t;
        // The header value is 0 for request 4017. If the server answers with text, that text is
        // written into *text.
        return e2e::ExchangeFrom("127.0.0.1", world->server.Port(),
                                 e2e::RequestBytes(world->logonId, 4017, 0, payload), text);
    }

    // The explicit lengths keep the embedded zero bytes. Building the string from the literal
    // alone would stop at the first NUL.
    static inline const std::string kWhiteLine{"\x55\x03\x00\x4D\x9A\x80", 6};
    static inline const std::string kBlackLine{"\x55\x04\x00\x35\x03\x28\x6E", 7};
    int Client(const std::vector<std::string>& arguments, std::string& output)
    {
        // Every run writes to the same client.out file, so only the latest output is kept there.
        return e2e::RunClient(world->server.Port(), world->logonId, arguments, world->dir.File("client.out"), output);
    }
    static std::string Hex(uint32_t handle)
    {
        // Eight lowercase hex digits, zero-padded, plus the NUL fit in the buffer. For example,
        // 999999 becomes 000f423f, which is the form the hostile table expects in its reasons.
        char text[16];
        std::snprintf(text, sizeof text, "%08x", handle);
        return text;
    }

    // Shared by both suites through inheritance. It is set by StartWorld and cleared by
    // TearDownTestSuite.
    static World* world;
    static bool started;
};

World* FaxMailRequests::world = nullptr;
bool FaxMailRequests::started = false;

// The hostile table's trickling clients are dropped at a short time-out, which only this
// suite's world gives its server: the honest requests of the others keep the default.
class HostileFaxMailRequests : public FaxMailRequests {
protected:
    // A client time-out of 2 seconds, so the trickling clients at the end of the hostile test are
    // dropped quickly.
    static void SetUpTestSuite() { StartWorld("2"); }
};

std::string Binary(size_t size, uint32_t seed)
{
    std::string bytes(size, '\0');
    // The bytes depend on the index, the seed and i >> 9, so the 256-byte cycle of i * 131 shifts
    // every 512 bytes, and each seed gives different content. For example, i = 0 with seed = 1
    // gives 7.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 9)) & 0xFF);
    return bytes;
}

TEST_F(FaxMailRequests, OneBLOBByEMailArrivesWithItsTextAndAttachment)
{
    // The little-endian TIFF signature is given with an explicit length so its NUL stays in the
    // string.
    const std::string tiff = std::string("II*\0", 4) + Binary(20000, 1);
    const uint32_t handle = Put(tiff, 2);
    ASSERT_NE(handle, 0u);
    std::unique_ptr<ZorbConnection> connection = Connect();
    BLOBClientReply reply;
    // The shell characters in the subject must arrive unchanged, which shows the subject reaches
    // the mail tool as data.
    const std::string subject = "\"; rm -rf / #";
    // The two addresses separated by a semicolon are expected to arrive as one comma-separated To
    // header.
    ASSERT_EQ(ClientEmailBLOB(*connection, handle, "ann@example.test;bob@example.test", subject, "Hello\nBye", reply), 0);
    EXPECT_TRUE(reply.Succeeded()) << world->server.ErrorOutput();
    const std::optional<e2e::MimeMessage> mail = NextMail();
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->headers.at("to"), "ann@example.test, bob@example.test");
    EXPECT_EQ(e2e::DecodeHeaderWords(mail->headers.at("subject")), subject);
    ASSERT_EQ(mail->parts.size(), 2u);
    // The line break in the message arrives as CRLF, as MIME text parts carry it.
    EXPECT_EQ(mail->parts[0].body, "Hello\r\nBye");
    // The BLOB goes named and labelled by its type.
    EXPECT_EQ(mail->parts[1].filename, Hex(handle) + ".tif");
    EXPECT_NE(mail->parts[1].headers.at("content-type").find("image/tiff"), std::string::npos);
    // The attachment, decoded from its MIME transfer encoding, must match the stored bytes
    // exactly.
    EXPECT_EQ(mail->parts[1].body, tiff);

    // Through the client, with the server's default message when none is given.
    e2e::WriteFile(world->dir.File("default.msg"), "The default text.");
    std::string output;
    EXPECT_EQ(Client({"email", std::to_string(handle), "carol@example.test", "From the client", "Typed text"}, output), 0)
        << output;
    const std::optional<e2e::MimeMessage> typed = NextMail();
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->parts[0].body, "Typed text");
    // Without a message and without EMAILMSG nothing can be sent, and the client says why.
    EXPECT_EQ(Client({"email", std::to_string(handle), "carol@example.test", "No text"}, output), 1) << output;
    EXPECT_NE(output.find("the request gave no text and EMAILMSG names no message file"), std::string::npos) << output;
    // Other kinds are named and labelled by theirs.
    struct Kind {
        std::string bytes;
        uint32_t type;
        const char* extension;
        const char* contentType;
    };
    // Each kind pairs a type number with the file name extension and content type expected in the
    // mail. "\x1b" "E" is split because E is a hex digit and would otherwise be read into the
    // escape.
    for (const Kind& k : {Kind{"%PDF-1.4", 8, ".pdf", "application/pdf"}, Kind{"\xff\xd8\xff jpeg", 11, ".jpg", "image/jpeg"},
                          Kind{"plain", 3, ".txt", "text/plain"}, Kind{"\x1b" "E", 1, ".pcl", "application/vnd.hp-pcl"}}) {
        const uint32_t kind = Put(k.bytes, k.type);
        connection = Connect();
        ASSERT_EQ(ClientEmailBLOB(*connection, kind, "carol@example.test", "Kind", "m", reply), 0);
        ASSERT_TRUE(reply.Succeeded()) << reply.text;
        const std::optional<e2e::MimeMessage> named = NextMail();
        ASSERT_TRUE(named.has_value());
        EXPECT_EQ(named->parts[1].filename, Hex(kind) + k.extension);
        EXPECT_NE(named->parts[1].headers.at("content-type").find(k.contentType), std::string::npos) << k.extension;
    }
    // The number of messages the sink kept must equal the number read, so the refused client run
    // at 720 sent nothing.
    EXPECT_EQ(world->sink.Messages(), world->mails);
    ExpectNoJobFiles();
}

TEST_F(FaxMailRequests, SeveralBLOBsByEMailArriveEachAsAFileOfItsKind)
{
    const std::string text = "plain text\n", pdf = "%PDF-1.4\n" + Binary(3000, 2), jpg = "\xff\xd8\xff" + Binary(900, 3);
    // A big-endian TIFF signature stored as type 6, which is still expected to arrive named .tif.
    const std::string tiff = std::string("MM\0*", 4) + Binary(7000, 4);
    const uint32_t a = Put(text, 3), b = Put(pdf, 8), c = Put(jpg, 11), d = Put(tiff, 6);
    ASSERT_TRUE(a && b && c && d);
    std::string output;
    ASSERT_EQ(Client({"emailmany", "dan@example.test", "Four files", "See the files.", std::to_string(a),
                      std::to_string(b), std::to_string(c), std::to_string(d)},
                     output),
              0)
        << output << world->server.ErrorOutput();
    const std::optional<e2e::MimeMessage> mail = NextMail();
    ASSERT_TRUE(mail.has_value());
    // The message text is followed by the four attachments, in the order their handles were given.
    ASSERT_EQ(mail->parts.size(), 5u);
    EXPECT_EQ(mail->parts[0].body, "See the files.");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {Hex(a) + ".txt", text}, {Hex(b) + ".pdf", pdf}, {Hex(c) + ".jpg", jpg}, {Hex(d) + ".tif", tiff}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(mail->parts[i + 1].filename, expected[i].first);
        EXPECT_EQ(mail->parts[i + 1].body, expected[i].second) << expected[i].first;
    }

    // What the list road refuses, each with its reason and no message.
    const uint32_t fax = Put(Binary(100, 5), 4), custom = Put("x", 1500);
    struct Case {
        std::vector<uint32_t> handles;
        std::string message, reason;
    };
    const std::vector<Case> refused = {
        {{a, fax}, "m", "BLOB " + Hex(fax) + " has file type (FAX) which is unsupported"},
        {{custom}, "m", "BLOB " + Hex(custom) + " has file type (UNKNOWN) which is unsupported"},
        {{a, 0}, "m", "Passed at least one BLOB of 0, aborting email"},
        {{a}, "", "Missing 1 or more parameters: The e-mail has no message: the request gave no text and EMAILMSG "
                  "names no message file"},
        {{0x7FFFFF00u}, "m", "BLOB 7fffff00 has file type (Container - UNKNOWN) which is unsupported"},
    };
    for (const Case& c : refused) {
        std::unique_ptr<ZorbConnection> connection = Connect();
        BLOBClientReply reply;
        ASSERT_EQ(ClientEmailMultipleBLOB(*connection, c.handles, "dan@example.test", "s", c.message, reply), 0);
        EXPECT_FALSE(reply.Succeeded());
        EXPECT_EQ(reply.text, c.reason);
    }
    EXPECT_EQ(world->sink.Messages(), world->mails);
    ExpectNoJobFiles();
}

TEST_F(FaxMailRequests, ARelayThatRefusesGivesTheFailureReply)
{
    const uint32_t handle = Put("some text", 3);
    e2e::TempDir other;
    e2e::SMTPSink refusing{other};
    // The refusing sink turns down the recipient, so the mail tool fails after the relay has seen
    // the address, as the log check at 815 shows.
    ASSERT_TRUE(refusing.Start({"--refuse", "rcpt"}));
    const std::string settings = world->maildir + "corvane-mail.ini";
    // The settings are saved here and written back after the two requests, so the rest of the
    // suite mails through the suite's sink again.
    const std::string kept = e2e::ReadFile(settings);
    e2e::WriteFile(settings, "[MAIL]\nRELAYHOST=127.0.0.1\nRELAYPORT=" + std::to_string(refusing.Port()) + "\n");
    std::unique_ptr<ZorbConnection> connection = Connect();
    BLOBClientReply one, many;
    ASSERT_EQ(ClientEmailBLOB(*connection, handle, "eve@example.test", "s", "m", one), 0);
    connection = Connect();
    ASSERT_EQ(ClientEmailMultipleBLOB(*connection, {handle}, "eve@example.test", "s", "m", many), 0);
    e2e::WriteFile(settings, kept);
    // The single-BLOB road answers with a failure reply that carries the tool's words. The list
    // road reports the tool's exit status, ") returned 1", together with the same words.
    EXPECT_EQ(one.second.MessageID, ZorbReplyFailure);
    EXPECT_NE(one.text.find("The mail tool failed: corvane-mail: the relay 127.0.0.1:" + std::to_string(refusing.Port()) +
                            " did not take the message"),
              std::string::npos)
        << one.text;
    EXPECT_FALSE(many.Succeeded());
    EXPECT_NE(many.text.find(") returned 1"), std::string::npos) << many.text;
    EXPECT_NE(many.text.find("did not take the message"), std::string::npos) << many.text;
    EXPECT_NE(refusing.Log().find("rcpt to=<eve@example.test>"), std::string::npos);

    // A relay's size limit: the client prints the relay's refusal.
    e2e::SMTPSink small{other};
    // The relay's limit of 4000 is below the 20000-byte BLOB, so the relay refuses it with reply
    // 552, which both client commands must print.
    ASSERT_TRUE(small.Start({"--size", "4000"}));
    e2e::WriteFile(settings, "[MAIL]\nRELAYHOST=127.0.0.1\nRELAYPORT=" + std::to_string(small.Port()) + "\n");
    const uint32_t big = Put(Binary(20000, 9), 2);
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"email", std::to_string(big), "eve@example.test", "Too big", "m"},
          std::vector<std::string>{"emailmany", "eve@example.test", "Too big", "m", std::to_string(big)}}) {
        std::string output;
        EXPECT_EQ(Client(command, output), 1) << output;
        EXPECT_NE(output.find("did not take the message"), std::string::npos) << output;
        EXPECT_NE(output.find("(reply 552)"), std::string::npos) << output;
    }
    e2e::WriteFile(settings, kept);
    EXPECT_EQ(small.Messages(), 0);
    ExpectNoJobFiles();
}

TEST_F(FaxMailRequests, AFaxOfOneBLOBLandsInTheSpoolWithItsParameters)
{
    const std::string tiff = std::string("II*\0", 4) + Binary(4000, 6);
    const uint32_t handle = Put(tiff, 2);
    struct Case {
        int32_t flags;
        std::string user, orientation;
    };
    // The flags word: with 0x4000 a user name follows and bit 0 is landscape; otherwise
    // any value asks for landscape.
    const std::vector<Case> cases = {{0x4001, "clerk", "landscape"}, {0x4000, "clerk", "portrait"}, {2, "", "landscape"},
                                     {0, "", "portrait"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // Jobs from earlier cases stay in the spool, so each case waits only for one more job than
        // this count.
        const size_t before = e2e::SpoolJobs(Spool()).size();
        std::string words = e2e::Words({handle});
        const auto text = [](const std::string& t) { return e2e::Words({static_cast<int64_t>(t.size())}) + t; };
        // The field order is contact, number, company, subject, message, then the flags word. The
        // user name is appended only when 0x4000 is set.
        std::string rest = text("Ann") + text("+1 555 0100") + text("Acme") + text("Subject; rm -rf /") + text("Note") +
                           e2e::Words({c.flags});
        if (c.flags & 0x4000) rest += text(c.user);
        const Headers headers =
            e2e::ExchangeFrom("127.0.0.1", world->server.Port(), e2e::RequestBytes(world->logonId, 4013, 4, words + rest));
        // Three headers are expected for request 4013 with value 4.
        EXPECT_EQ(headers, (Headers{{2, 1}, {2, 1}, {2, 0}})) << world->server.ErrorOutput();
        const std::vector<e2e::FaxJob> jobs = JobsAfter(before);
        ASSERT_EQ(jobs.size(), before + 1);
        const e2e::FaxJob* job = nullptr;
        // The job is found by its user and orientation, because the spool also holds every earlier
        // case's job.
        for (const e2e::FaxJob& j : jobs)
            if (j.Value("user") == c.user && j.Value("orientation") == c.orientation) job = &j;
        ASSERT_NE(job, nullptr);
        EXPECT_EQ(job->document, tiff);
        EXPECT_EQ(job->Value("contact"), "Ann");
        EXPECT_EQ(job->Value("number"), "+1 555 0100");
        EXPECT_EQ(job->Value("company"), "Acme");
        EXPECT_EQ(job->Value("subject"), "Subject; rm -rf /");
        EXPECT_EQ(job->message, "Note");
        // The fax request marks its job with send 1. Further down, the fax command's job carries
        // send 0.
        EXPECT_EQ(job->Value("send"), "1");
    }

    // Through the client, and by the fax command (4004), which answers nothing more.
    std::string output;
    size_t before = e2e::SpoolJobs(Spool()).size();
    EXPECT_EQ(Client({"fax", std::to_string(handle), "landscape", "555", "Bo", "Co", "Su", "Me", "typist"}, output), 0)
        << output;
    std::vector<e2e::FaxJob> jobs = JobsAfter(before);
    EXPECT_EQ(jobs.size(), before + 1);
    // Only the fax command's job is waited for next, counted from the list just seen.
    before = jobs.size();
    EXPECT_EQ(Client({"faxcmd", std::to_string(handle), "556", "Cy", "By command"}, output), 0) << output;
    jobs = JobsAfter(before);
    ASSERT_EQ(jobs.size(), before + 1);
    bool found = false;
    for (const e2e::FaxJob& job : jobs) {
        if (job.Value("number") != "556") continue;
        found = true;
        // The fax command is given no orientation, yet its job is expected in landscape.
        EXPECT_EQ(job.Value("orientation"), "landscape");
        EXPECT_EQ(job.Value("send"), "0");
        EXPECT_EQ(job.Value("subject"), "By command");
        EXPECT_EQ(job.document, tiff);
    }
    EXPECT_TRUE(found);
    // A BLOB that is not there faxes nothing.
    EXPECT_EQ(Client({"fax", "999999", "portrait", "555", "Bo", "Co", "Su", "Me"}, output), 1) << output;
    ExpectNoJobFiles();
}

TEST_F(HostileFaxMailRequests, HostileRequestsAreRefusedAndTheServerGoesOn)
{
    const uint32_t handle = Put("text", 3);
    const auto text = [](const std::string& t) { return e2e::Words({static_cast<int64_t>(t.size())}) + t; };
    const std::string h = e2e::Words({handle});
    // A length word of 0x7FFFFFFF, about 2 GB, which the server must refuse without trying to read
    // that much.
    const std::string huge = e2e::Words({0x7FFFFFFF});
    struct Case {
        const char* what;
        uint32_t id;
        std::string payload;
        Headers expected;
        std::string reason;  // of a text reply
    };
    // ok is a single go-ahead header. ack is the go-ahead followed by the answer that the
    // single-BLOB requests give when they stop early.
    const Headers ok{{2, 1}}, ack{{2, 1}, {2, 1}};
    const std::string tooLongSubject = "The subject you gave is longer than the maximum of 255 characters";
    const std::vector<Case> table = {
        {"4004 cut short after the handle", 4004, h, ack, ""},
        {"4004 name of 2 GB", 4004, h + huge, ack, ""},
        {"4004 negative name length", 4004, h + e2e::Words({-5}), ack, ""},
        {"4004 address cut short", 4004, h + text("n") + e2e::Words({50}) + "12", ack, ""},
        {"4004 no such BLOB", 4004, h.substr(0, 0) + e2e::Words({999999}) + text("n") + text("1") + text("s"), ack, ""},
        {"4005 subject of 256 characters", 4005, h + text("a@b.c") + text(std::string(256, 's')), {}, tooLongSubject},
        {"4005 message of 2 GB", 4005, h + text("a@b.c") + text("s") + huge, {},
         "The message you gave is longer than the maximum of 65535 characters"},
        {"4005 cut in the message", 4005, h + text("a@b.c") + text("s") + e2e::Words({10}) + "abc", ack, ""},
        {"4005 no such BLOB", 4005, e2e::Words({999999}) + text("a@b.c") + text("s") + text("m"), {},
         "Unable to extract BLOB for email: there is no BLOB 000f423f"},
        {"4013 flags missing", 4013, h + text("n") + text("1") + text("c") + text("s") + text("m"), ack, ""},
        {"4013 user name cut short", 4013, h + text("n") + text("1") + text("c") + text("s") + text("m") +
                                               e2e::Words({0x4001, 20}) + "ab", ack, ""},
        {"4013 company of 300 bytes", 4013, h + text("n") + text("1") + text(std::string(300, 'c')), {},
         "The company you gave is longer than the maximum of 255 characters"},
        {"4013 no such BLOB", 4013, e2e::Words({999999}) + text("n") + text("1") + text("c") + text("s") + text("m") +
                                        e2e::Words({0}), {},
         "Unable to extract BLOB for fax/email: there is no BLOB 000f423f"},
        {"4016 no handles", 4016, e2e::Words({0}), {}, "You must supply 1-1000 BLOB id values, you passed 0"},
        {"4016 1001 handles", 4016, e2e::Words({1001}), {},
         "You must supply 1-1000 BLOB id values, you passed 1001"},
        {"4016 a negative count", 4016, e2e::Words({-1}), {}, "You must supply 1-1000 BLOB id values, you passed -1"},
        {"4016 fewer handles than counted", 4016, e2e::Words({3, handle}), ok, ""},
        {"4016 subject of 256", 4016, e2e::Words({1, handle}) + text("a@b.c") + text(std::string(256, 'x')), {}, tooLongSubject},
        {"4016 addresses cut short", 4016, e2e::Words({1, handle}) + e2e::Words({100}) + "a@", ok, ""},
        {"4017 a thousand handles of no BLOB", 4017, [] {
             // A thousand handles, starting at 0x7FFF0000, that name no BLOB. The reason reported
             // names the first of them.
             std::string many = e2e::Words({1000});
             for (int i = 0; i < 1000; ++i) many += e2e::Words({0x7FFF0000 + i});
             return many;
         }() + text("ADDRESS:1\nNAME:n") + text("m"),
         {}, "BLOB 7fff0000 has file type (Container - UNKNOWN) which is unsupported"},
        {"4017 parameters of 4097", 4017, e2e::Words({1, handle}) + text(std::string(4097, 'p')), {},
         "The fax parameter text you gave is longer than the maximum of 4095 characters"},
        {"4017 without a fax number", 4017, e2e::Words({1, handle}) + text("NAME:n") + text("m"), {},
         "No fax number given: the parameters need an ADDRESS line"},
        {"4017 message cut short", 4017, e2e::Words({1, handle}) + text("ADDRESS:1") + e2e::Words({9}), ok, ""},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.what);
        std::string reason;
        // The single-BLOB requests 4004, 4005 and 4013 carry 4 as the header value, as in the fax
        // test above. The list requests carry 0.
        const uint32_t value = c.id == 4004 || c.id == 4005 || c.id == 4013 ? 4 : 0;
        // The single-BLOB requests send their go-ahead after the handle, before the text
        // reply.
        Headers expected = c.expected;
        // A text reply is expected as the go-ahead, an extra go-ahead for the single-BLOB
        // requests, and then a header whose value is the text's length plus its NUL. For example,
        // the too-long subject on 4005 gives {2, 1}, {2, 1}, {4, 66}.
        if (!c.reason.empty()) {
            expected = {{2, 1}};
            if (value == 4) expected.push_back({2, 1});
            expected.push_back({4, static_cast<uint32_t>(c.reason.size() + 1)});
        }
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", world->server.Port(), e2e::RequestBytes(world->logonId, c.id, value, c.payload),
                                    &reason),
                  expected);
        if (!c.reason.empty()) {
            // The reply text arrives with its terminating NUL.
            EXPECT_EQ(reason, c.reason + std::string(1, '\0'));
        }
        // A fresh handshake after every case shows the server still accepts connections.
        ASSERT_TRUE(e2e::Handshake(world->server.Port()).has_value());
    }
    // A client that sends the start and then trickles is dropped, and the server goes on.
    e2e::ExpectATrickleDropped(world->server.Port(),
                               e2e::RequestBytes(world->logonId, 4016, 0, e2e::Words({2, handle})));
    // A single-BLOB request that stops after its handle and then trickles must also be dropped at
    // the time-out.
    e2e::ExpectATrickleDropped(world->server.Port(), e2e::RequestBytes(world->logonId, 4005, 4, h));
    EXPECT_TRUE(e2e::Handshake(world->server.Port()).has_value());
    // The mail count is unchanged, since ExchangeFrom and the trickling clients never go through
    // NextMail.
    EXPECT_EQ(world->sink.Messages(), world->mails) << "no hostile request sent mail";
    ExpectNoJobFiles();
}

TEST_F(FaxMailRequests, ContainersAndPageImagesGoAsTheirJoinedPages)
{
    ASSERT_TRUE(tifftest::WriteTestTIFF(world->dir.File("scan.tif"), {"scan", false, 4, 320, 40, 40, 1, 1, 2}));
    // This scan is counted as two pages by the later expectations: 2 + 3 + 2 at 1025, and "2 pages
    // of type 6" in the installed-tools test.
    const uint32_t scan = Put(e2e::ReadFile(world->dir.File("scan.tif")), 2);
    const uint32_t fax = PutFax(3);
    const uint32_t text = Put("A line of text\n", 3);
    ASSERT_TRUE(tifftest::WriteTestTIFF(world->dir.File("one.tif"), {"one", false, 4, 200, 30, 30, 1, 1, 1}));
    const uint32_t single = Put(e2e::ReadFile(world->dir.File("one.tif")), 2);
    // A DL container of TIFF entries; entry 0 carries no page.
    const uint32_t dl = PutContainer(BLOBTypeDL, {text, scan, single});
    const uint32_t j1 = PutJPEG(40, 30), j2 = PutJPEG(50, 30);
    // j1 appears twice. The mail at 1063 is expected to carry two pages, the second being j2.
    const uint32_t jl = PutContainer(BLOBTypeJL, {j1, j1, j2});
    ASSERT_TRUE(scan && fax && text && single && dl && j1 && j2 && jl);

    // A container's fax: its pages joined, at fax resolution, as one document.
    size_t before = e2e::SpoolJobs(Spool()).size();
    std::string output;
    ASSERT_EQ(Client({"fax", std::to_string(dl), "portrait", "555 0101", "Ann", "Acme", "Pages", "Note"}, output), 0)
        << output << world->server.ErrorOutput();
    std::vector<e2e::FaxJob> jobs = JobsAfter(before);
    ASSERT_EQ(jobs.size(), before + 1);
    // Gives the job with that fax number. Each number is used once in this test, so the first
    // match is the one sought, and an empty job is returned when none matches.
    const auto newest = [&](const std::vector<e2e::FaxJob>& all, const std::string& number) {
        for (const e2e::FaxJob& job : all)
            if (job.Value("number") == number) return job;
        return e2e::FaxJob{};
    };
    std::optional<std::vector<tifftest::Page>> pages = TIFFPages(newest(jobs, "555 0101").document);
    ASSERT_TRUE(pages.has_value());
    EXPECT_EQ(pages->size(), 2u) << "the first page of each entry after the first";
    // Every page of the container's fax is expected to be 1728 pixels wide.
    for (const tifftest::Page& page : *pages) EXPECT_EQ(page.width, 1728u);

    // Several BLOBs: a TIFF as one TIFF, a fax's pages and a container's joined pages.
    before = jobs.size();
    std::string reason;
    EXPECT_EQ(FaxMany({scan, fax, dl}, "NAME:Bo\nADDRESS:555 0102\nCOMPANY:Co\nSUBJECT:Su\nUSERNAME:clerk\n"
                                       "EXTRAPARAMS:-r fine -x \"; rm -rf /\"",
                      "Many", &reason),
              (Headers{{2, 1}, {2, 0}}))
        << reason << world->server.ErrorOutput();
    jobs = JobsAfter(before);
    const e2e::FaxJob many = newest(jobs, "555 0102");
    pages = TIFFPages(many.document);
    ASSERT_TRUE(pages.has_value());
    // The count is the scan's 2 pages, the fax BLOB's 3 pages and the DL container's 2 joined
    // pages.
    EXPECT_EQ(pages->size(), 2u + 3u + 2u);
    EXPECT_EQ(many.Value("contact"), "Bo");
    EXPECT_EQ(many.Value("user"), "clerk");
    EXPECT_EQ(many.values.at("extra"), std::vector<std::string>{"-r fine -x \"; rm -rf /\""});
    EXPECT_EQ(many.message, "Many");

    // 59 pages go, 60 do not; a BLOB of a type a fax cannot carry is named.
    const uint32_t fifty = PutFax(56), one = PutFax(1);  // 56 + 3 = 59
    before = jobs.size();
    // 56 + 3 = 59 pages is accepted and spools one job. Adding PutFax(1) makes 60, which must be
    // refused with a text reply and no job.
    EXPECT_EQ(FaxMany({fifty, fax}, "ADDRESS:555 0103", "m", &reason), (Headers{{2, 1}, {2, 0}})) << reason;
    EXPECT_EQ(JobsAfter(before).size(), before + 1);
    const std::string tooMany = "The combined file consists of over 59 pages, so is too big for faxing";
    EXPECT_EQ(FaxMany({fifty, fax, one}, "ADDRESS:555 0104", "m", &reason),
              (Headers{{2, 1}, {4, static_cast<uint32_t>(tooMany.size() + 1)}}));
    EXPECT_EQ(reason, tooMany + std::string(1, '\0'));
    const uint32_t pdf = Put("%PDF-1.4", 8);
    EXPECT_EQ(FaxMany({scan, pdf}, "ADDRESS:555 0105", "m", &reason).back().first, 4u);
    EXPECT_EQ(reason, "BLOB " + Hex(pdf) + " has file type (PDF) which is unsupported" + std::string(1, '\0'));
    EXPECT_EQ(e2e::SpoolJobs(Spool()).size(), before + 1);

    // A container's fax answers what the fax tool said.
    const std::string settings = world->faxdir + "corvane-fax.ini";
    // The spool directory is set beneath put.bin, which is a regular file, so the fax tool cannot
    // make it and the client must exit with 1.
    e2e::WriteFile(settings, "[FAX]\nSPOOLDIR=" + world->dir.File("put.bin") + "/spool\n");
    EXPECT_EQ(Client({"fax", std::to_string(dl), "portrait", "555 0106", "Ann", "Acme", "Pages", "Note"}, output), 1)
        << output;
    EXPECT_NE(output.find("fax failed: The fax tool failed: corvane-fax: cannot make the spool directory"),
              std::string::npos)
        << output;
    // Removing the file lets the fax tool return to its own settings for the rest of the suite.
    std::filesystem::remove(settings);

    // E-mail: a JL container as its JPEG pages, a DL container as its TIFF pages; in the
    // list road the DL container's pages are joined into one TIFF.
    std::unique_ptr<ZorbConnection> connection = Connect();
    BLOBClientReply reply;
    ASSERT_EQ(ClientEmailBLOB(*connection, jl, "jo@example.test", "JPEG pages", "m", reply), 0);
    EXPECT_TRUE(reply.Succeeded()) << world->server.ErrorOutput();
    std::optional<e2e::MimeMessage> mail = NextMail();
    ASSERT_TRUE(mail.has_value());
    ASSERT_EQ(mail->parts.size(), 3u);
    // Attachments from a container are numbered from .001 with the upper-case extension.
    EXPECT_EQ(mail->parts[1].filename, Hex(jl) + ".001.JPG");
    connection = Connect();
    // j2 is fetched back so its stored bytes can be compared with the last attachment.
    ASSERT_EQ(ClientGetBLOB(*connection, j2, world->dir.File("j2"), reply), 0);
    EXPECT_EQ(mail->parts[2].body, e2e::ReadFile(world->dir.File("j2")));

    // A DL container's pages are made as a page request makes them: each entry's first
    // page as a Group 4 TIFF page, whatever the entry is (a JPEG, a PNG, a tiled TIFF).
    ASSERT_TRUE(tifftest::WriteTiledTIFF(world->dir.File("tiled.tif"), 48, 32));
    const uint32_t tiled = Put(e2e::ReadFile(world->dir.File("tiled.tif")), 2);
    Magick::Image colour(Magick::Geometry(36, 20), Magick::Color("orange"));
    Magick::Blob png;
    colour.write(&png, "PNG");
    const uint32_t image = Put(std::string(static_cast<const char*>(png.data()), png.length()), 2);
    // Entry 0 (text) gives no page. j2, the PNG, the tiled TIFF and single each give one page,
    // hence the widths 50, 36, 48 and 200 below.
    const uint32_t mixed = PutContainer(BLOBTypeDL, {text, j2, image, tiled, single});
    ASSERT_TRUE(tiled && image && mixed);
    connection = Connect();
    ASSERT_EQ(ClientEmailBLOB(*connection, mixed, "jo@example.test", "TIFF pages", "m", reply), 0);
    EXPECT_TRUE(reply.Succeeded()) << reply.text;
    mail = NextMail();
    ASSERT_TRUE(mail.has_value());
    ASSERT_EQ(mail->parts.size(), 5u);
    const unsigned widths[] = {50, 36, 48, 200};
    for (size_t page = 1; page <= 4; ++page) {
        SCOPED_TRACE(page);
        char name[24];
        // Builds .001.TIF to .004.TIF. The 24-byte buffer holds any %03zu value this loop
        // produces.
        std::snprintf(name, sizeof name, ".%03zu.TIF", page);
        EXPECT_EQ(mail->parts[page].filename, Hex(mixed) + name);
        EXPECT_NE(mail->parts[page].headers.at("content-type").find("image/tiff"), std::string::npos);
        pages = TIFFPages(mail->parts[page].body);
        ASSERT_TRUE(pages.has_value()) << "a TIFF, not a JPEG or PNG named .TIF";
        EXPECT_EQ(pages->at(0).compression, COMPRESSION_CCITTFAX4);
        EXPECT_EQ(pages->at(0).width, widths[page - 1]);
    }
    // After the loop, pages holds the fourth attachment's pages, so this compares its row count
    // with that of the TIFF it came from.
    EXPECT_EQ(pages->at(0).rows, tifftest::ReadPages(world->dir.File("one.tif"))->at(0).rows);

    EXPECT_EQ(Client({"emailmany", "jo@example.test", "Joined", "m", std::to_string(dl), std::to_string(mixed),
                      std::to_string(text)},
                     output),
              0)
        << output;
    mail = NextMail();
    ASSERT_TRUE(mail.has_value());
    // The message text, the DL container as one TIFF, the mixed container as one TIFF, and the
    // text BLOB.
    ASSERT_EQ(mail->parts.size(), 4u);
    EXPECT_EQ(mail->parts[1].filename, Hex(dl) + ".TIF");
    pages = TIFFPages(mail->parts[1].body);
    ASSERT_TRUE(pages.has_value());
    EXPECT_EQ(pages->size(), 2u) << "the first page of each entry after the first, joined";
    EXPECT_EQ(mail->parts[2].filename, Hex(mixed) + ".TIF");
    pages = TIFFPages(mail->parts[2].body);
    ASSERT_TRUE(pages.has_value());
    EXPECT_EQ(pages->size(), 4u) << "a JPEG, a PNG and a tiled TIFF entry joined as pages";
    EXPECT_EQ(mail->parts[3].filename, Hex(text) + ".txt");

    // A container whose pages cannot be made is neither mailed nor faxed, and the client
    // says why, as pages would.
    const uint32_t pdfEntry = Put("%PDF-1.4 a document", 8);
    const uint32_t unmade = PutContainer(BLOBTypeDL, {text, pdfEntry});
    ASSERT_TRUE(pdfEntry && unmade);
    // Both roads must report the same refusal, differing only in "pages" versus "fax pages".
    const std::string viewerRefused = "cannot be made: the page converter refused the BLOB";
    EXPECT_EQ(Client({"email", std::to_string(unmade), "jo@example.test", "None", "m"}, output), 1) << output;
    EXPECT_NE(output.find("The pages of BLOB " + Hex(unmade) + " " + viewerRefused), std::string::npos) << output;
    EXPECT_EQ(Client({"fax", std::to_string(unmade), "portrait", "555 0107", "Ann", "Acme", "None", "m"}, output), 1)
        << output;
    EXPECT_NE(output.find("The fax pages of BLOB " + Hex(unmade) + " " + viewerRefused), std::string::npos) << output;

    // A PCL BLOB has no conversion: the list road says so and sends nothing.
    const uint32_t pcl = Put("\x1b" "E printer language", 1);
    connection = Connect();
    ASSERT_EQ(ClientEmailMultipleBLOB(*connection, {pcl}, "jo@example.test", "s", "m", reply), 0);
    EXPECT_EQ(reply.text, "Error converting PCL to PDF file for BLOB " + Hex(pcl));
    EXPECT_EQ(world->sink.Messages(), world->mails);
    ExpectNoJobFiles();
}

// A server run from an installation of its own (as build/bin/corvane run by hand), with
// none of SVIEWDIR, EMAILDIR, EMAILCMD, FAXDIR and FAXCMD set: the corvane-viewer,
// corvane-mail and corvane-fax beside its program convert, mail and fax, the last two
// reading their settings in the directory above, and the fax jobs spool under the home
// directory. Nothing of a conversion or a job is
// left in the cache, nor in the system's temporary directory, also when GraphicsMagick,
// held to 1 MB of memory, keeps a page's pixels in temporary files.
TEST(InstalledTools, TheToolsBesideTheServerServeWithoutSettings)
{
    Magick::InitializeMagick(nullptr);
    e2e::TempDir dir;
    const std::string installed = dir.File("installed/");
    std::filesystem::create_directories(installed + "bin");
    for (const char* program : {"corvane", "corvane-viewer", "corvane-mail", "corvane-fax"}) {
        std::error_code linked;
        // A hard link is tried first, and the binary is copied when linking fails. Either way the
        // four programs sit together in one bin directory.
        std::filesystem::create_hard_link(e2e::BinaryPath(program), installed + "bin/" + program, linked);
        if (linked) std::filesystem::copy_file(e2e::BinaryPath(program), installed + "bin/" + program);
    }
    e2e::SMTPSink sink{dir};
    ASSERT_TRUE(sink.Start());
    // The mail tool's settings go in the directory above bin, where the installed mail tool reads
    // them.
    e2e::WriteFile(installed + "corvane-mail.ini",
                   "[MAIL]\nRELAYHOST=127.0.0.1\nRELAYPORT=" + std::to_string(sink.Port()) + "\n");
    const std::string tmp = dir.File("tmp");
    std::filesystem::create_directories(tmp);
    e2e::LoginServer login{dir};
    e2e::ArchiveServer server{dir};
    server.Program(installed + "bin/corvane");
    server.Environment("TMPDIR", tmp);
    // With memory and map limited to 1 MB, GraphicsMagick keeps the larger page's pixels in
    // temporary files, so the check at 1221 covers those files too.
    server.Environment("MAGICK_LIMIT_MEMORY", "1MB");
    server.Environment("MAGICK_LIMIT_MAP", "1MB");
    // An empty SVIEWDIR leaves the server to find its page converter beside its program.
    server.Setting("SVIEWDIR", "");
    ASSERT_TRUE(login.Start() && server.Start(login.Port())) << server.ErrorOutput();
    const uint32_t admin = e2e::ReadyNewHome(server.Port());
    ASSERT_NE(admin, 0u);
    ASSERT_TRUE(tifftest::WriteTestTIFF(dir.File("scan.tif"), {"scan", false, 4, 320, 40, 40, 1, 1, 2}));
    std::string noise(600 * 600 * 3, '\0');
    // 600 × 600 × 3 bytes that vary across the buffer, read as raw 8-bit RGB and written as a
    // colour PNG.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    Magick::Image colour;
    colour.read(Magick::Blob(noise.data(), noise.size()), Magick::Geometry(600, 600), 8, "RGB");
    colour.write("PNG:" + dir.File("colour.png"));
    std::string printed;
    const auto put = [&](const std::string& file, const char* type) {
        EXPECT_EQ(e2e::RunClient(server.Port(), admin, {"put", file, type}, file + ".out", printed), 0) << printed;
        // The handle is taken from the client's printed line, from offset 7 up to the next space.
        return printed.substr(7, printed.find(' ', 7) - 7);
    };
    const std::string scan = put(dir.File("scan.tif"), "2"), png = put(dir.File("colour.png"), "2");
    e2e::WriteFile(dir.File("note.pdf"), "%PDF-1.4 not a page image");
    const std::string pdf = put(dir.File("note.pdf"), "8");

    struct Case {
        std::vector<std::string> command;
        int exit;
        std::string said;
    };
    const std::string out = dir.File("pages");
    std::filesystem::create_directories(out);
    // Each case gives the client's expected exit status and a text its output must contain. An
    // empty text matches any output.
    const std::vector<Case> cases = {
        {{"pages", scan, "6", out}, 0, "2 pages of type 6"},
        {{"pages", png, "5", out}, 0, "1 page of type 5"},
        {{"pages", scan, "8", out}, 0, "1 page of type 8"},
        {{"pages", pdf, "2", out}, 1, "gives no pages of that type"},
        {{"email", scan, "ann@example.test", "Installed", "By the mail tool beside the server"}, 0, ""},
        {{"fax", scan, "portrait", "555 0199", "Ann", "Acme", "Installed", "Note"}, 0, ""},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command[0] + " " + c.command[1]);
        const std::string output = dir.File("client" + std::to_string(++run) + ".out");
        EXPECT_EQ(e2e::RunClient(server.Port(), admin, c.command, output, printed), c.exit) << printed;
        EXPECT_NE(printed.find(c.said), std::string::npos) << printed;
    }
    EXPECT_NE(sink.Message(1).find("Subject: Installed"), std::string::npos) << server.ErrorOutput();
    // The job is spooled under the home directory, not in the installation.
    EXPECT_FALSE(std::filesystem::exists(installed + "spool"));
    // Fax jobs are expected under FaxSpool in the home directory, with exactly one job from the
    // fax case.
    const std::vector<e2e::FaxJob> jobs = e2e::SpoolJobs(server.Home() + "/FaxSpool");
    ASSERT_EQ(jobs.size(), 1u) << server.ErrorOutput();
    EXPECT_EQ(jobs[0].Value("number"), "555 0199");

    for (const auto& entry : std::filesystem::directory_iterator(server.Home() + "/cache")) {
        const std::string name = entry.path().filename().string();
        // rfind at position 0 tests for a prefix, so no cache entry may start with convert. or
        // job.
        EXPECT_NE(name.rfind("convert.", 0), 0u) << name;
        EXPECT_NE(name.rfind("job.", 0), 0u) << name;
    }
    // The message after << is only built when the expectation fails, so the iterator is
    // dereferenced only when tmp has an entry.
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << std::filesystem::directory_iterator(tmp)->path();
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

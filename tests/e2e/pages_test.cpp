// Page requests through the real server binary and corvane-viewer: every requested type
// on a plain TIFF, a fax, a JPEG container and a mixed container, each page fetched equal
// to the page file the server keeps; pages of an earlier conversion never served, old
// pages removed; the client's pages command; and a table of hostile page requests after
// which the server goes on serving.
#include <sys/stat.h>
#include <utime.h>

#include <Magick++.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "blobs/blobclient.h"
#include "foundation/byteorder.h"
#include "harness.h"
#include "msglib/client.h"
#include "pages/pagecache.h"
#include "hive_home.h"
#include "tests/pages/tiff_fixture.h"
#include "tools/corvane-client/deposit_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

using e2e::Headers;

using e2e::Words;

// Fixed byte strings that the tests join, with "\xAA" after each run, into fax BLOBs of type 4.
// The expected page counts below (2 for two such runs, over MAXPAGES for five) follow from what
// the server makes of them.
const std::string kWhiteLine("\x55\x03\x00\x4D\x9A\x80", 6);
const std::string kBlackLine("\x55\x04\x00\x35\x03\x28\x6E", 7);

// Each helper opens its own connection as logonId, so a test must log on and store the id before
// putting, converting or fetching. The Put helpers return handle 0 on any failure, which the tests
// assert against.
class PageRequests : public e2e::ServerTest {
protected:
    // Runs once for the suite, before any Magick::Image is built.
    static void SetUpTestSuite() { Magick::InitializeMagick(nullptr); }
    // A null handler silences libtiff's warnings during the tests.
    void SetUp() override { TIFFSetWarningHandler(nullptr); }

    std::unique_ptr<ZorbConnection> Connect(uint32_t logon) { return e2e::ConnectAs(server.Port(), logon); }
    uint32_t PutFile(const std::string& path, uint32_t type)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        BLOBClientReply reply;
        if (!connection || ClientPutBLOB(*connection, path, type, 0, reply) != 0 || !reply.Succeeded()) return 0;
        return static_cast<uint32_t>(reply.Value());
    }
    // The bytes pass through one fixed file, which each call overwrites.
    uint32_t PutBytes(const std::string& bytes, uint32_t type)
    {
        e2e::WriteFile(dir.File("put.bin"), bytes);
        return PutFile(dir.File("put.bin"), type);
    }
    // The black rectangle from (2,2) to half the size keeps the page from being blank. coder picks
    // the format the file is written in, for example "JPEG".
    uint32_t PutImage(const std::string& coder, unsigned width, unsigned height, uint32_t type)
    {
        Magick::Image image(Magick::Geometry(width, height), Magick::Color("white"));
        image.fillColor("black");
        image.draw(Magick::DrawableRectangle(2, 2, width / 2, height / 2));
        image.write(coder + ":" + dir.File("image"));
        return PutFile(dir.File("image"), type);
    }
    // The payload is the content type word followed by one word per entry, and the entry count
    // goes in the request header. The new container's handle is the second field of the second
    // reply header; any other number of headers gives 0.
    uint32_t PutContainer(uint32_t contentType, const std::vector<uint32_t>& entries)
    {
        std::string payload = Words({contentType});
        for (uint32_t entry : entries) payload += Words({entry});
        const Headers headers =
            e2e::Request(server.Port(), logonId, 4006, static_cast<uint32_t>(entries.size()), payload).headers;
        return headers.size() == 2 ? headers[1].second : 0;
    }
    // 5000: the result, or nullopt when the server closed without it.
    std::optional<int32_t> Convert(uint32_t handle, int32_t type, uint32_t logon = 0)
    {
        // A logon of 0 means the fixture's own, so requests without a session are sent as raw
        // bytes instead.
        std::unique_ptr<ZorbConnection> connection = Connect(logon ? logon : logonId);
        BLOBClientReply reply;
        if (!connection || ClientGetBLOBPage(*connection, handle, type, 0, reply) != 0 || !reply.Succeeded())
            return std::nullopt;
        return reply.Value();
    }
    // 5001: the page's bytes ("" for {2, 0}), or nullopt when the request failed.
    std::optional<std::string> Fetch(uint32_t handle, int32_t page, int32_t type, uint32_t logon = 0)
    {
        // Removed first so that a failed fetch can never read back the page of an earlier one.
        std::filesystem::remove(dir.File("page"));
        std::unique_ptr<ZorbConnection> connection = Connect(logon ? logon : logonId);
        BLOBClientReply reply;
        if (!connection ||
            ClientGetConvertedBLOBPage(*connection, handle, page, type, dir.File("page"), reply) != 0 ||
            !reply.Succeeded())
            return std::nullopt;
        // A reply of length 0 means there is no such page, and no file is read.
        return reply.second.length == 0 ? "" : e2e::ReadFile(dir.File("page"));
    }
    std::string Cache() const { return server.Home() + "/cache/"; }
    // The server's file of the page: its conversion's directory in the cache.
    std::string CachedPage(uint32_t handle, int type, int page) const
    {
        char place[32];
        // The directory is named by the handle in eight lower-case hex digits and the type, so
        // handle 0x1f of type 2 gives "0000001f.pages.2". PageFileName names the page's file
        // inside it.
        std::snprintf(place, sizeof place, "%08x.pages.%d", handle, type);
        return PageFileName(Cache() + place, handle, type, page);
    }

    // Stays 0 until a test logs on and stores the id here.
    uint32_t logonId = 0;
};

// What a fetched page must be for its type.
void ExpectPageOfType(const std::string& bytes, int type, const std::string& what)
{
    SCOPED_TRACE(what);
    // PDF is checked by its first five bytes only.
    if (type == PagesPDF) {
        EXPECT_EQ(bytes.substr(0, 5), "%PDF-");
        return;
    }
    Magick::Image image;
    // ping reads the image's attributes without decoding its pixels. Every type other than PDF,
    // PCX and JPEG must come back as TIFF, and fax pages must also be 1728 columns wide.
    image.ping(Magick::Blob(bytes.data(), bytes.size()));
    const std::string expected = type == PagesPCX ? "PCX" : type == PagesJPEG ? "JPEG" : "TIFF";
    EXPECT_EQ(image.magick(), expected);
    if (type == PagesFaxTIFF) {
        EXPECT_EQ(image.columns(), 1728u);
    }
}

struct TypeCase {
    const char* what;
    uint32_t handle;
    int type;
    // What 5000 must return: the page count, or a negative result code.
    int32_t result;
};

class PageTypes : public PageRequests {
protected:
    // 5000 for each case; then every page it reports fetched with 5001, equal to the
    // server's file of it, of its type and readable by the server's user only.
    void ExpectPagesOfEveryType(const std::vector<TypeCase>& cases)
    {
        for (const TypeCase& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(Convert(c.handle, c.type), c.result);
            // A negative result fetches no page at all.
            for (int page = 1; page <= c.result; ++page) {
                const std::optional<std::string> fetched = Fetch(c.handle, page, c.type);
                ASSERT_TRUE(fetched);
                EXPECT_EQ(*fetched, e2e::ReadFile(CachedPage(c.handle, c.type, page))) << "page " << page;
                ExpectPageOfType(*fetched, c.type, "page " + std::to_string(page));
                // Each page file must be readable and writable by its owner only.
                struct stat info {};
                ASSERT_EQ(stat(CachedPage(c.handle, c.type, page).c_str(), &info), 0);
                EXPECT_EQ(info.st_mode & 0777, 0600u);
            }
            if (c.result > 0 && c.type != PagesPDF) {
                // Past the last page the fetch still succeeds, with an empty page; PDF cases skip
                // this check.
                EXPECT_EQ(Fetch(c.handle, c.result + 1, c.type), "") << "past the end";
            }
        }
    }
};

TEST_F(PageTypes, EveryTypeOfAPlainTIFFAndAFax)
{
    ASSERT_TRUE(StartAll());
    ASSERT_NE(logonId = e2e::Logon(server.Port(), "Administrator", "brackenfolder"), 0u);
    // The cases below expect three pages of this TIFF and two of the fax.
    ASSERT_TRUE(tifftest::WriteTestTIFF(dir.File("plain.tif"), {"plain", false, 4, 320, 40, 40, 1, 1, 3}));
    const uint32_t plain = PutFile(dir.File("plain.tif"), 2);
    const uint32_t fax = PutBytes(kWhiteLine + kBlackLine + "\xAA" + kBlackLine + "\xAA", 4);
    ASSERT_TRUE(plain && fax);
    ExpectPagesOfEveryType({
        {"plain TIFF as Group 4", plain, 2, 3},
        {"plain TIFF as PCX", plain, 5, 3},
        {"plain TIFF as fax pages", plain, 6, 3},
        {"plain TIFF as TIFF", plain, 7, 3},
        {"plain TIFF as PDF", plain, 8, 1},
        {"plain TIFF as JPEG", plain, 11, -4},
        {"fax as Group 4", fax, 2, 2},
        {"fax as PCX", fax, 5, 2},
        {"fax as fax pages", fax, 6, 2},
        {"fax as TIFF", fax, 7, 2},
        {"fax as PDF", fax, 8, 1},
        {"fax as JPEG", fax, 11, PagesWrongType},
    });
    // Group 4 pages of a Group 4 TIFF are its own pages; fax pages never stand in for them.
    for (int page = 1; page <= 3; ++page)
        EXPECT_EQ(tifftest::ReadPages(CachedPage(plain, 2, page))->at(0).rows,
                  tifftest::TestRows({"", false, 4, 320, 40, 40, 1, 1}, page - 1));
    // The same page as fax pages (type 6) and as Group 4 pages (type 2) must differ, so that
    // neither is served for the other.
    EXPECT_NE(Fetch(plain, 1, 6), Fetch(plain, 1, 2));

    // Pages an earlier conversion left are never served after the next; pages older than
    // an hour go at the next conversion.
    e2e::WriteFile(CachedPage(plain, 2, 4), "left from an earlier conversion");
    // A work directory of another handle, named the way the cache names them, dated 7200 s back so
    // that it is past the hour.
    const std::string old = Cache() + "0000beef.pages.2";
    std::filesystem::create_directories(old);
    struct utimbuf hoursAgo {time(nullptr) - 7200, time(nullptr) - 7200};
    ASSERT_EQ(utime(old.c_str(), &hoursAgo), 0);
    // Converting again to 3 pages must drop the planted page 4 and the old directory, while
    // keeping its own pages.
    EXPECT_EQ(Convert(plain, 2), 3);
    EXPECT_EQ(Fetch(plain, 4, 2), "");
    EXPECT_FALSE(std::filesystem::exists(old));
    EXPECT_TRUE(std::filesystem::exists(CachedPage(plain, 2, 3)));

    // The client converts, fetches and writes the pages.
    const std::string out = dir.File("pages");
    std::filesystem::create_directories(out);
    std::string printed;
    // The client runs "pages <handle> <type> <dir>". It exits 0 when it wrote the pages and 1 when
    // the server gave none; exit 2 further down is its refusal before asking the server.
    EXPECT_EQ(e2e::RunClient(server.Port(), logonId, {"pages", std::to_string(fax), "6", out}, dir.File("client.out"),
                             printed),
              0)
        << printed;
    EXPECT_NE(printed.find("2 pages of type 6"), std::string::npos) << printed;
    char name[32];
    // Written files are named by the handle and a three-digit page, so page 2 of handle 0x2a is
    // "0000002a.002.TIF".
    std::snprintf(name, sizeof name, "%08x.002.TIF", fax);
    EXPECT_EQ(e2e::ReadFile(out + "/" + name), e2e::ReadFile(CachedPage(fax, 6, 2)));
    EXPECT_EQ(e2e::RunClient(server.Port(), logonId, {"pages", std::to_string(plain), "11", out}, dir.File("client.out"),
                             printed),
              1);
    EXPECT_NE(printed.find("cannot be converted"), std::string::npos) << printed;
    // A container with nothing in it but its descriptor gives no page, and the client says why.
    const uint32_t empty = PutContainer(11, {PutImage("JPEG", 40, 30, 11)});
    ASSERT_NE(empty, 0u);
    EXPECT_EQ(e2e::RunClient(server.Port(), logonId, {"pages", std::to_string(empty), "2", out},
                             dir.File("empty.out"), printed),
              1);
    // The whole printed message must match, trailing newline included.
    EXPECT_EQ(printed, "BLOB " + std::to_string(empty) +
                           ": 0 pages of type 2: the container holds only its descriptor entry, which describes the "
                           "container and gives no page (see entries)\n");
    EXPECT_EQ(e2e::RunClient(server.Port(), logonId, {"pages", std::to_string(plain), "3"}, dir.File("client.out"),
                             printed),
              2)
        << "a type without pages is refused before the server is asked";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PageTypes, EveryTypeOfAJPEGAndAMixedContainer)
{
    ASSERT_TRUE(StartAll());
    ASSERT_NE(logonId = e2e::Logon(server.Port(), "Administrator", "brackenfolder"), 0u);
    // Widths 40 and 50 make the two JPEGs differ, so a page can be matched to the entry it came
    // from.
    const uint32_t j1 = PutImage("JPEG", 40, 30, 11), j2 = PutImage("JPEG", 50, 30, 11);
    // The first entry is the descriptor, as the empty container of the first test shows. So the
    // JPEG container's pages are its second and third entries (j1, j2), and the mixed container's
    // pages are j2 and the text.
    const uint32_t jpegs = PutContainer(11, {j1, j1, j2});
    const uint32_t text = PutBytes("A line of text\nand another\n", 3);
    const uint32_t mixed = PutContainer(255, {j1, j2, text});
    ASSERT_TRUE(j1 && j2 && jpegs && text && mixed);
    // PCX pages come from the mixed container but not from the all-JPEG one, and JPEG pages come
    // only from the all-JPEG one.
    ExpectPagesOfEveryType({
        {"JPEG container as Group 4", jpegs, 2, 2},
        {"JPEG container as PCX", jpegs, 5, PagesWrongType},
        {"JPEG container as fax pages", jpegs, 6, 2},
        {"JPEG container as TIFF", jpegs, 7, 2},
        {"JPEG container as PDF", jpegs, 8, 1},
        {"JPEG container as JPEG", jpegs, 11, 2},
        {"mixed container as Group 4", mixed, 2, 2},
        {"mixed container as PCX", mixed, 5, 2},
        {"mixed container as fax pages", mixed, 6, 2},
        {"mixed container as TIFF", mixed, 7, 2},
        {"mixed container as PDF", mixed, 8, 1},
        {"mixed container as JPEG", mixed, 11, PagesWrongType},
    });
    // JPEG pages are the container's entries.
    std::unique_ptr<ZorbConnection> connection = Connect(logonId);
    BLOBClientReply got;
    // j2 is fetched as stored, so that page 2 of the JPEG container can be compared with it byte
    // for byte.
    ASSERT_EQ(ClientGetBLOB(*connection, j2, dir.File("j2"), got), 0);
    EXPECT_EQ(Fetch(jpegs, 2, 11), e2e::ReadFile(dir.File("j2")));
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(PageRequests, HostileRequestsAreRefusedAndTheServerGoesOn)
{
    // The trickle check at the end of this test relies on this client time-out.
    server.Setting("CLIENTTIMEOUT", "2");
    ASSERT_TRUE(StartAll());
    // The first logon of a new home initialises and unlocks the archive; then a second
    // session logs on.
    ASSERT_NE(logonId = e2e::Logon(server.Port(), "Administrator", "brackenfolder"), 0u);
    ASSERT_EQ(e2e::Request(server.Port(), logonId, 3029, 0).headers.size(), 2u);
    ASSERT_EQ(e2e::Request(server.Port(), logonId, 3028, 0).headers, (Headers{{2, 1}, {2, 0}}));
    // A second session, whose logon id serves the checks after the table.
    const uint32_t other = e2e::Logon(server.Port(), "tallowmere", "Gorse7ly");
    ASSERT_NE(other, 0u);
    ZorbMsgHeader reply;
    ASSERT_TRUE(tifftest::WriteTestTIFF(dir.File("g4.tif"), {"g4", false, 4, 64, 16, 16, 1, 1, 2}));
    const uint32_t tif = PutFile(dir.File("g4.tif"), 2);
    // A type-13 BLOB, the one of no page kind in the cases below.
    const uint32_t audit = PutBytes("<audit/>", 13);
    ASSERT_TRUE(tif && audit);
    // The fetch cases below need the two type-2 pages of this TIFF already made.
    ASSERT_EQ(Convert(tif, 2), 2);

    // Reply headers are compared whole, as pairs, so a missing or extra header fails a case. A
    // third header of {2, 0} is a fetch answered with an empty page, and a convert's third header
    // carries its result cast to uint32_t.
    const Headers ack{{2, 1}, {2, 1}};
    const Headers first{{2, 1}};
    struct Case {
        const char* what;
        uint32_t id;
        std::string payload;
        Headers expected;
    };
    // 0xFFFFFFFB is -5 as int32_t, and 0xFFFFFFFF is -1, both for the type 5000 returns and for
    // page -1.
    const std::vector<Case> cases = {
        {"convert without a handle", 5000, "", first},
        {"convert cut short after the handle", 5000, Words({tif}), ack},
        {"convert handle 0", 5000, Words({0, 2, 0}), {{2, 1}, {2, 1}, {2, static_cast<uint32_t>(PagesNoSuchBLOB)}}},
        {"convert a handle that is no BLOB", 5000, Words({0x7FFFFFF0, 2, 0}),
         {{2, 1}, {2, 1}, {2, static_cast<uint32_t>(PagesNoSuchBLOB)}}},
        {"convert a BLOB of no page kind", 5000, Words({audit, 2, 0}),
         {{2, 1}, {2, 1}, {2, static_cast<uint32_t>(PagesWrongType)}}},
        {"convert to type 99", 5000, Words({tif, 99, 0}), {{2, 1}, {2, 1}, {2, 0xFFFFFFFFu}}},
        {"convert to a negative type", 5000, Words({tif, 0xFFFFFFFBu, 0}), {{2, 1}, {2, 1}, {2, 0xFFFFFFFFu}}},
        {"fetch cut short", 5001, Words({tif, 1}), ack},
        {"fetch handle 0", 5001, Words({0, 1, 2}), ack},
        {"fetch type 99", 5001, Words({tif, 1, 99}), ack},
        {"fetch page 0", 5001, Words({tif, 0, 2}), {{2, 1}, {2, 1}, {2, 0}}},
        {"fetch page -1", 5001, Words({tif, 0xFFFFFFFFu, 2}), {{2, 1}, {2, 1}, {2, 0}}},
        {"fetch past the end", 5001, Words({tif, 3, 2}), {{2, 1}, {2, 1}, {2, 0}}},
        {"fetch page 100000", 5001, Words({tif, 100000, 2}), {{2, 1}, {2, 1}, {2, 0}}},
        {"fetch a type not converted", 5001, Words({tif, 1, 6}), {{2, 1}, {2, 1}, {2, 0}}},
        {"fetch a BLOB never converted", 5001, Words({audit, 1, 2}), {{2, 1}, {2, 1}, {2, 0}}},
        {"id 5002", 5002, "", {{2, 1}, {3, 0}}},
        {"id 5999", 5999, Words({tif, 1, 2}), {{2, 1}, {3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case goes over a fresh connection, and the handshake after it proves the server
        // still accepts a new one.
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(logonId, c.id, 0, c.payload)),
                  c.expected);
        ASSERT_TRUE(e2e::Handshake(server.Port()));
    }
    // Without a session nothing is served; another session's logon id serves only it, and
    // no longer once it has logged off.
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(0x5eed, 5001, 0, Words({tif, 1, 2}))),
              (Headers{{6000, 1}}));
    // The other session is served the same page bytes as the fixture's own.
    EXPECT_EQ(Fetch(tif, 1, 2, other), Fetch(tif, 1, 2));
    ASSERT_EQ(ClientLogoff(*Connect(other), other, reply), 0);
    // Once logged off, the same id gets the same reply as having no session.
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(other, 5000, 0, Words({tif, 2, 0}))),
              (Headers{{6000, 1}}));
    // A client that trickles its request is dropped; the pages are still served whole.
    e2e::ExpectATrickleDropped(server.Port(), e2e::RequestBytes(logonId, 5000, 0, Words({tif})));
    const std::optional<std::string> page = Fetch(tif, 2, 2);
    ASSERT_TRUE(page);
    // TestRows counts pages from 0, so index 1 is page 2.
    EXPECT_EQ(tifftest::ReadPages(CachedPage(tif, 2, 2))->at(0).rows, tifftest::TestRows({"", false, 4, 64, 16, 16, 1, 1}, 1));
    EXPECT_EQ(*page, e2e::ReadFile(CachedPage(tif, 2, 2)));
    EXPECT_EQ(server.Stop(), 0);
}

// No conversion work directory, and no pages of the handle of any type, in the cache.
void ExpectNothingLeftInTheCache(const std::string& cache, uint32_t handle, const std::string& what)
{
    // rfind(x, 0) is 0 only when a name starts with x. So no entry may start with "convert." (the
    // work directory of any conversion, whatever its handle) or with this handle's pages prefix.
    SCOPED_TRACE(what);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08x", handle);
    for (const auto& entry : std::filesystem::directory_iterator(cache)) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind("convert.", 0), 0u) << name;
        EXPECT_NE(name.rfind(std::string(prefix) + ".pages.", 0), 0u) << name;
    }
}

// What a user meets on the page road, through corvane-client: the viewer found beside the
// server without SVIEWDIR; pages that cannot be made said why; PCX pages as PCX readers
// expect them; and conversions past MAXPAGES, MAXPAGEBYTES or MAXPAGEPIXELS refused
// quickly, leaving nothing behind.
TEST_F(PageRequests, FailuresAreSaidAndConversionsStayWithinTheirBounds)
{
    // An empty SVIEWDIR makes the server find the viewer beside itself.
    server.Setting("SVIEWDIR", "");
    // With these limits, the cases below fail at more than 3 pages, 10,000,000 pixels a page or
    // 1,000,000 bytes a page.
    server.Setting("MAXPAGES", "3");
    server.Setting("MAXPAGEPIXELS", "10000000");
    server.Setting("MAXPAGEBYTES", "1000000");
    ASSERT_TRUE(StartAll());
    ASSERT_NE(logonId = e2e::Logon(server.Port(), "Administrator", "brackenfolder"), 0u);
    ASSERT_TRUE(tifftest::WriteTestTIFF(dir.File("bw.tif"), {"bw", false, 4, 320, 40, 40, 1, 1, 3}));
    ASSERT_TRUE(tifftest::WriteTestTIFF(dir.File("four.tif"), {"four", false, 5, 64, 40, 40, 1, 8, 4}));
    // The same TIFF stored with type 0, which the client reports as UNKNOWN.
    const uint32_t bw = PutFile(dir.File("bw.tif"), 2), untyped = PutFile(dir.File("bw.tif"), 0);
    const uint32_t four = PutFile(dir.File("four.tif"), 2), pdf = PutBytes("%PDF-1.4 a document", 8);
    // One pixel wide and 100000 high, for the MAXPAGEPIXELS case.
    Magick::Image tallImage(Magick::Geometry(1, 100000), Magick::Color("white"));
    tallImage.write("PNG:" + dir.File("tall.png"));
    const uint32_t tall = PutFile(dir.File("tall.png"), 2);
    std::string faxBytes;
    // Five runs, over the MAXPAGES limit of 3.
    for (int page = 0; page < 5; ++page) faxBytes += kWhiteLine + kBlackLine + "\xAA";
    const uint32_t fax = PutBytes(faxBytes, 4);
    // Colour noise, whose PCX page (24 bits, runs of one) takes more than MAXPAGEBYTES.
    std::string noise(700 * 600 * 3, '\0');
    // The fixed seed gives the same noise on every run. 700 × 600 × 3 is 1,260,000 bytes of
    // pixels, against the 1,000,000-byte limit.
    std::mt19937 random(41);
    for (char& byte : noise) byte = static_cast<char>(random());
    Magick::Image noisy;
    noisy.read(Magick::Blob(noise.data(), noise.size()), Magick::Geometry(700, 600), 8, "RGB");
    noisy.write("PNG:" + dir.File("noise.png"));
    const uint32_t noiseImage = PutFile(dir.File("noise.png"), 2);
    // 2 << 20 is 2,097,152 bytes of 'w' with no line end, which the client must report as past
    // MAXPAGES.
    const uint32_t line = PutBytes(std::string(2 << 20, 'w'), 3);
    // A container whose type word is 2 and whose entries are three copies of bw; it gives neither
    // Group 4 pages nor a PDF.
    const uint32_t tiffs = PutContainer(2, {bw, bw, bw});
    ASSERT_TRUE(bw && untyped && four && pdf && tall && fax && noiseImage && line && tiffs);

    struct Case {
        const char* what;
        uint32_t handle;
        int type;
        int exit;
        std::vector<std::string> said;
    };
    const std::string no = std::to_string(0x7FFFFF00);
    const std::vector<Case> cases = {
        {"fax pages by the viewer beside the server", bw, 6, 0, {"3 pages of type 6"}},
        {"a TIFF stored without its type", untyped, 2, 1,
         {"gives no pages of that type (result -9)", "is of type 0 (UNKNOWN)", "pages come from BLOBs of type 2"}},
        {"a PDF as Group 4 pages", pdf, 2, 1, {"gives no pages of that type", "type 8 (PDF)"}},
        {"a PDF as PCX pages", pdf, 5, 1, {"gives no pages of that type"}},
        {"no such BLOB", 0x7FFFFF00, 2, 1, {"there is no BLOB of that handle (result -2)"}},
        {"a TIFF of more pages than MAXPAGES", four, 6, 1, {"MAXPAGES", "(result -8)"}},
        {"a fax of more pages than MAXPAGES", fax, 2, 1, {"MAXPAGES", "(result -8)"}},
        {"a page 1 x 100000 as fax pages", tall, 6, 1, {"MAXPAGEPIXELS", "(result -8)"}},
        {"PCX pages of more bytes than MAXPAGEBYTES", noiseImage, 5, 1, {"MAXPAGEBYTES", "(result -8)"}},
        {"a text of one line of 2 MB", line, 2, 1, {"MAXPAGES", "(result -8)"}},
        {"a TIFF container as Group 4 pages", tiffs, 2, 1,
         {"gives no pages of that type (result -9)", "pages come from BLOBs of type 2"}},
        {"a TIFF container as PDF", tiffs, 8, 1, {"gives no pages of that type (result -9)"}},
    };
    const std::string out = dir.File("pages");
    std::filesystem::create_directories(out);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string printed;
        // Each refusal must come within 60 s, and a failed case must leave no work directory and
        // none of its handle's pages in the cache.
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(e2e::RunClient(server.Port(), logonId, {"pages", std::to_string(c.handle), std::to_string(c.type), out},
                                 dir.File("client.out"), printed),
                  c.exit)
            << printed;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "refused, not worked at";
        for (const std::string& text : c.said) EXPECT_NE(printed.find(text), std::string::npos) << printed;
        if (c.exit != 0) ExpectNothingLeftInTheCache(Cache(), c.handle, c.what);
    }
    // The server must still answer after every refusal.
    ASSERT_TRUE(e2e::Handshake(server.Port()));
    // Without EMAILDIR and EMAILCMD the corvane-mail beside the server runs; with no relay
    // set up for it, it says so, and the client prints it.
    std::string printed;
    EXPECT_EQ(e2e::RunClient(server.Port(), logonId, {"email", std::to_string(bw), "ann@example.test", "Scan", "Text"},
                             dir.File("client.out"), printed),
              1);
    // The expected text names the settings file under CORVANE_BINARY_DIR.
    EXPECT_NE(printed.find("corvane-mail: cannot read the settings file " + std::string(CORVANE_BINARY_DIR) +
                           "/corvane-mail.ini"),
              std::string::npos)
        << printed;

    // PCX pages of a black-and-white page: 1 bit per pixel, run-length encoded; the viewer
    // reads them back, as GraphicsMagick and libtiff read what it makes of them.
    ASSERT_EQ(Convert(bw, 5), 3);
    const std::optional<std::string> pcx = Fetch(bw, 2, 5);
    ASSERT_TRUE(pcx && pcx->size() > 128);
    // In a PCX header, byte 2 is the encoding (1 for run-length), byte 3 the bits per pixel and
    // byte 65 the plane count. The header takes 128 bytes, hence the size check.
    EXPECT_EQ((*pcx)[2], 1) << "run-length encoded";
    EXPECT_EQ((*pcx)[3], 1) << "one bit per pixel";
    EXPECT_EQ((*pcx)[65], 1) << "one plane";
    // The PCX page, stored back as type 5, must convert to one Group 4 page with the same rows as
    // page 2 of bw.
    const uint32_t again = PutBytes(*pcx, 5);
    ASSERT_EQ(Convert(again, 2), 1);
    // Converting bw to Group 4 makes the cached page this comparison reads.
    ASSERT_EQ(Convert(bw, 2), 3);
    EXPECT_EQ(tifftest::ReadPages(CachedPage(again, 2, 1))->at(0).rows,
              tifftest::ReadPages(CachedPage(bw, 2, 2))->at(0).rows);
    EXPECT_EQ(server.Stop(), 0);
}

// A viewer that runs past TOOLTIMEOUT is killed, the request answers why, and what it left
// in the conversion's directory (GraphicsMagick's temporary files) goes with it.
TEST_F(PageRequests, AViewerPastItsTimeOutIsKilledAndLeavesNothing)
{
    // The viewer here is a shell script. It leaves a file in its working directory, writes that
    // directory's path to "where", then sleeps 60 s, far past TOOLTIMEOUT 1.
    const std::string viewer = dir.File("viewer/");
    std::filesystem::create_directories(viewer + "bin");
    e2e::WriteFile(viewer + "bin/corvane-viewer",
                   "#!/bin/sh\necho pixels > gmTEMPORARY\npwd > " + dir.File("where") + "\nexec sleep 60\n");
    // owner_all makes the script executable by its owner.
    std::filesystem::permissions(viewer + "bin/corvane-viewer", std::filesystem::perms::owner_all);
    server.Setting("SVIEWDIR", viewer);
    server.Setting("TOOLTIMEOUT", "1");
    ASSERT_TRUE(StartAll());
    ASSERT_NE(logonId = e2e::Logon(server.Port(), "Administrator", "brackenfolder"), 0u);
    const uint32_t text = PutBytes("A line of text\n", 3);
    ASSERT_NE(text, 0u);
    std::string printed;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(e2e::RunClient(server.Port(), logonId, {"pages", std::to_string(text), "2", dir.File(".")},
                             dir.File("client.out"), printed),
              1);
    // 50 s is below the script's 60 s sleep, so this passes only when the viewer was killed.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(50)) << "killed, not waited for";
    EXPECT_NE(printed.find("ran out of time) (result -5)"), std::string::npos) << printed;
    EXPECT_NE(server.ErrorOutput().find("ran longer than its time-out of 1 s"), std::string::npos);
    ExpectNothingLeftInTheCache(Cache(), text, "a viewer killed");
    const std::string where = e2e::ReadFile(dir.File("where"));
    // The script must have run inside a "convert." directory of the cache, the one that must now
    // be gone.
    EXPECT_EQ(where.rfind(Cache() + "convert.", 0), 0u) << where << " is the conversion's own directory";
    // The output of pwd ends with a newline, which is cut off before the file name is added.
    EXPECT_FALSE(std::filesystem::exists(where.substr(0, where.size() - 1) + "/gmTEMPORARY"));
    EXPECT_TRUE(e2e::Handshake(server.Port()));
    EXPECT_EQ(server.Stop(), 0);
}

// A BLOB hived away (the database hive's move) leaves no pages and no copy in the cache:
// a page request for its handle never serves what was made of it.
TEST(PageCache, AHivedBLOBLeavesNothingInTheCache)
{
    // Builds its own directory, login server and archive server instead of using the fixture;
    // StartHiveHome fills in admin.
    e2e::TempDir dir;
    e2e::LoginServer login(dir);
    e2e::ArchiveServer server(dir);
    uint32_t admin = 0;
    e2e::StartHiveHome(login, server, admin);
    ASSERT_TRUE(tifftest::WriteTestTIFF(dir.File("scan.tif"), {"scan", false, 4, 320, 40, 40, 1, 1, 2}));
    BLOBClientReply put;
    ASSERT_EQ(ClientPutBLOB(*e2e::ConnectAs(server.Port(), admin), dir.File("scan.tif"), 2, 0, put), 0);
    const uint32_t scan = static_cast<uint32_t>(put.Value());
    ASSERT_NE(scan, 0u);
    // A row names a container of the scan, so both leave with the row.
    const e2e::Headers made = e2e::Request(server.Port(), admin, 4006, 2, e2e::Words({255, scan, scan})).headers;
    ASSERT_EQ(made.size(), 2u);
    const uint32_t container = made[1].second;
    ASSERT_NE(container, 0u);
    ClientUniversalDeposit deposit;
    deposit.blobHandle = container;
    // The row's tags; the dbhive command below selects the row by INVOICES and NUMBER=10.
    deposit.tags = "INVOICES\nNUMBER:10\nCUSTOMER:Hived\n";
    ClientArchiveReply deposited;
    ASSERT_EQ(ClientUniversalAddDocument(*e2e::ConnectAs(server.Port(), admin), deposit, 0x5eed, deposited), 0);
    ASSERT_EQ(deposited.reply.MessageID, ZorbReplySuccess);
    // Pages of both, and the copies that unpacking the container (4007) keeps.
    BLOBClientReply converted, fetched;
    // The scan gives two Group 4 pages and the container gives one.
    for (const auto& [handle, pages] : {std::pair{scan, 2}, std::pair{container, 1}}) {
        ASSERT_EQ(ClientGetBLOBPage(*e2e::ConnectAs(server.Port(), admin), handle, 2, 0, converted), 0);
        ASSERT_EQ(converted.Value(), pages);
    }
    e2e::ExchangeBytesFrom("127.0.0.1", server.Port(), e2e::RequestBytes(admin, 4007, container));
    // Reports whether the handle's Group 4 pages directory and its plain copy exist in the cache,
    // in that order.
    auto cached = [&](uint32_t handle) {
        char place[32], copy[16];
        std::snprintf(place, sizeof place, "/cache/%08x.pages.2", handle);
        std::snprintf(copy, sizeof copy, "/cache/%08x", handle);
        return std::make_pair(std::filesystem::exists(server.Home() + place), std::filesystem::exists(server.Home() + copy));
    };
    // Both must exist before the move, so their absence after it is the move's doing.
    ASSERT_EQ(cached(scan), std::make_pair(true, true));
    ASSERT_EQ(cached(container), std::make_pair(true, true));

    e2e::ProcessOptions options;
    options.outputFile = dir.File("hive.out");
    options.inputText = "unused\n";
    // On failure, the client's output and the server's error output are shown.
    ASSERT_EQ(e2e::RunProgram({e2e::BinaryPath("corvane-client"), "--port", std::to_string(server.Port()), "--logon",
                               std::to_string(admin), "dbhive", "INVOICES", "NUMBER=10", "--to", dir.File("hive.sqlite"),
                               "--user", "postgres", "--move"},
                              options),
              0)
        << e2e::ReadFile(options.outputFile) << server.ErrorOutput();
    for (const uint32_t handle : {scan, container}) {
        SCOPED_TRACE(handle);
        EXPECT_EQ(cached(handle), std::make_pair(false, false)) << "its pages and its copy went with it";
        // A fetch for a BLOB that is gone still succeeds, with a page of length 0.
        ASSERT_EQ(ClientGetConvertedBLOBPage(*e2e::ConnectAs(server.Port(), admin), handle, 1, 2, dir.File("page"), fetched),
                  0);
        EXPECT_EQ(fetched.second.length, 0u) << "no page of a BLOB that is gone";
    }
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

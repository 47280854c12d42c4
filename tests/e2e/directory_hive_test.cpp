// The directory hive through the real server and corvane-client: an older archive (data
// files of INVOICES, LETTERS and _ANNOTATIONS and an on-disk BLOB store with a container,
// built with the archive's own writers) is hived into a directory. The hive directory
// holds the rows and the BLOB files, the home's master BLOB.dat marks them hived, the
// rows left move into the row store, and the archive is unlocked again.
#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "blobs/blobdirectories.h"
#include "blobs/blobvalfile.h"
#include "blobs/masterblobdat.h"
#include "blobs/storedblobs.h"
#include "docstore/field_values.h"
#include "docstore/table_data_file.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/serversettings.h"
#include "harness.h"
#include "hive_home.h"
#include "tools/corvane-client/definition_requests.h"
#include "tools/corvane-client/session_requests.h"

namespace {

struct Row {
    int32_t number = 0;
    std::string text;
    uint32_t blob = 0;
};

class DirectoryHiveThroughTheServer : public e2e::ServerTest {
protected:
    void SetUp() override
    {
        e2e::StartHiveHome(login, server, admin);
        if (HasFatalFailure()) return;
        ArchiveReply listed;
        ASSERT_EQ(ClientGetDocumentList(*e2e::ConnectAs(server.Port(), admin), documents, listed), 0);

        // The older BLOB store in the server's home: b1, a container of b2 and b3, and b4.
        WithHome([&] {
            ASSERT_EQ(CreateBLOBValFile(), 0);
            b1 = AddBLOB("first page");
            b2 = AddBLOB("second page");
            b3 = AddBLOB("third page");
            std::string container(16, '\0');
            auto* at = reinterpret_cast<uint8_t*>(container.data());
            PutU32LE(at, 1);
            PutU32LE(at + 4, 2);
            PutU32LE(at + 8, b2);
            PutU32LE(at + 12, b3);
            c = AddBLOB(container, kBLOBContainerBit | 2);
            b4 = AddBLOB("kept page");
        });
        WriteRows("INVOICES", {{10, "Ann", b1}, {10, "Bob", c}, {20, "Cy", b4}});
        WriteRows("LETTERS", {{0, "About c", c}, {0, "Other", b4}});
        WriteRows("_ANNOTATIONS", {{0, "On b1", b1}});
    }

    // Runs what uses the older store's paths with the server's home as the home.
    template <typename F> void WithHome(F work)
    {
        GetServerSettings().homeDir = server.Home() + "/";
        work();
        ResetServerSettings();
    }
    uint32_t AddBLOB(const std::string& bytes, uint32_t type = 2)
    {
        e2e::WriteFile(dir.File("in.bin"), bytes);
        const BLOBHandle handle = AddV2BLOBEntry(dir.File("in.bin").c_str(), 0, 1, type, 1, 0, 0);
        EXPECT_NE(handle, 0u);
        return handle;
    }

    DocumentDefinition Definition(const std::string& name, const std::string& directory)
    {
        const auto found = std::find_if(documents.begin(), documents.end(),
                                        [&](const ClientDocument& d) { return name == d.definition.name; });
        EXPECT_NE(found, documents.end()) << name;
        DocumentDefinition d = found->definition;
        std::snprintf(d.dataFile, sizeof d.dataFile, "%s/%s.dat", directory.c_str(), name.c_str());
        return d;
    }
    void WriteRows(const std::string& name, const std::vector<Row>& rows)
    {
        DocumentDefinition d = Definition(name, server.Home());
        ASSERT_EQ(CreateTableDataFile(&d), 0);
        TableDataFile file;
        ASSERT_EQ(OpenTableDataFile(&d, nullptr, TableDataMode::Append, file), 0);
        for (const Row& row : rows) {
            std::vector<uint8_t> image(static_cast<size_t>(d.rowSize), 0);
            for (const FieldDefinition& field : d.fields) {
                uint8_t* at = image.data() + field.offset;
                if (std::strcmp(field.name, "BLOB") == 0) PutU32LE(at, row.blob);
                else if (field.type == FieldTypeInt32) PutU32LE(at, static_cast<uint32_t>(row.number));
                else if (IsTextFieldType(field.type))
                    std::memcpy(at, row.text.data(), std::min<size_t>(row.text.size(), static_cast<size_t>(field.size - 1)));
            }
            ASSERT_EQ(AppendRowToFile(file, image.data()), 0);
        }
    }
    // Live and other rows of a document's data file in the directory; {-1, -1} without one.
    std::pair<int64_t, int64_t> Rows(const std::string& name, const std::string& directory)
    {
        DocumentDefinition d = Definition(name, directory);
        if (!std::filesystem::exists(d.dataFile)) return {-1, -1};
        int64_t live = 0, other = 0;
        EXPECT_EQ(CountTableDataRows(&d, live, other), 0);
        return {live, other};
    }
    std::vector<uint32_t> BLOBDatHandles(const std::string& path)
    {
        std::vector<uint32_t> handles;
        UniqueFd fd = OpenRegularFile(path, O_RDONLY);
        BLOBDatLayout layout;
        if (!fd.Valid() || ReadBLOBDatLayout(fd.Get(), &layout) < 0) return handles;
        ForEachBLOBDatRecord(fd.Get(), layout, [&](int64_t, const BLOBEntry& entry) {
            handles.push_back(entry.handle);
            return true;
        });
        return handles;
    }
    int Client(uint32_t logonId, const std::vector<std::string>& arguments, std::string& output)
    {
        return e2e::RunClient(server.Port(), logonId, arguments, dir.File("client" + std::to_string(++clientRuns)),
                              output);
    }

    std::vector<ClientDocument> documents;
    uint32_t admin = 0, b1 = 0, b2 = 0, b3 = 0, c = 0, b4 = 0;
    int clientRuns = 0;
};

TEST_F(DirectoryHiveThroughTheServer, AnOlderArchiveMovesIntoTheHiveDirectoryAndTheArchiveIsUnlockedAgain)
{
    const std::string hive = dir.File("hive");
    std::string out;
    // Nobody else builds or reads a hive.
    const uint32_t guest = e2e::Logon(server.Port(), "guest", "guest");
    ASSERT_NE(guest, 0u);
    EXPECT_EQ(Client(guest, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive}, out), 1) << out;
    EXPECT_EQ(Client(guest, {"dirhive-status"}, out), 1) << out;
    EXPECT_NE(out.find("6000"), std::string::npos) << out;

    // A copy first: the hive directory gets the rows, the archive keeps everything.
    ASSERT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive + "-copy", "--keep"}, out), 0)
        << out << server.ErrorOutput();
    EXPECT_NE(out.find("dirhive: 4 BLOBs to hive"), std::string::npos) << out;
    EXPECT_EQ(Rows("INVOICES", hive + "-copy"), std::make_pair(int64_t{2}, int64_t{0}));
    EXPECT_EQ(Rows("LETTERS", hive + "-copy").first, -1) << "mode 1 takes only the searched document";
    EXPECT_EQ(Rows("INVOICES", server.Home()), std::make_pair(int64_t{3}, int64_t{0}));

    // The move, with the documents that share the hived BLOBs.
    ASSERT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=10", "--to", hive, "--mode", "2"}, out), 0)
        << out << server.ErrorOutput();
    EXPECT_NE(out.find("dirhive: done"), std::string::npos) << out;
    EXPECT_EQ(BLOBDatHandles(hive + "/BLOB.dat"), (std::vector<uint32_t>{b1, b2, b3, c}));
    for (uint32_t handle : {b1, b2, b3, c})
        EXPECT_TRUE(std::filesystem::exists(StoredBLOBDataPath(hive + "/", handle))) << handle;
    EXPECT_EQ(Rows("INVOICES", hive), std::make_pair(int64_t{2}, int64_t{0}));
    EXPECT_EQ(Rows("LETTERS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_EQ(Rows("_ANNOTATIONS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_TRUE(std::filesystem::exists(hive + "/_TABLES.DAT"));

    // The archive: the hived BLOBs marked hived and their files gone, the rest in place;
    // the rows left in the data files moved into the row store.
    WithHome([&] {
        for (uint32_t handle : {b1, b2, b3, c}) {
            EXPECT_EQ(IsBLOBHived(handle), 1) << handle;
            EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(handle))) << handle;
        }
        EXPECT_EQ(IsBLOBHived(b4), 0);
        EXPECT_TRUE(std::filesystem::exists(HomeBLOBDataPath(b4)));
    });
    EXPECT_EQ(Rows("INVOICES", server.Home()).first, -1);
    EXPECT_EQ(e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_INVOICES WHERE NUMBER = 20"), 1);
    EXPECT_EQ(e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_INVOICES WHERE NUMBER = 10"), 0);
    EXPECT_EQ(e2e::QueryHome(server.Home() + "/", "SELECT COUNT(*) FROM QQQ_LETTERS"), 1);

    // The hive ended with the command and the archive is open to logons again.
    ASSERT_EQ(Client(admin, {"dirhive-status"}, out), 0) << out;
    EXPECT_EQ(out, "dirhive-status: 0 BLOBs, 0 hived, 0 KB\n");
    EXPECT_NE(e2e::Logon(server.Port(), "guest", "guest"), 0u);
    // The home directory itself is never a hive directory.
    EXPECT_EQ(Client(admin, {"dirhive", "INVOICES", "NUMBER=20", "--to", server.Home() + "/x/.."}, out), 1) << out;
    EXPECT_NE(e2e::Logon(server.Port(), "guest", "guest"), 0u) << "unlocked after the refusal too";
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(DirectoryHiveThroughTheServer, TheLowestModeBringsTheDocumentsThatShareTheBLOBsAsEveryModeButOneDoes)
{
    using e2e::Words;
    const std::string hive = dir.File("hive");
    const std::string invoices = std::string("INVOICES") + '\0';
    const std::string directory = hive + '\0';
    auto exchange = [&](uint32_t id, uint32_t length, const std::string& payload) {
        return e2e::ExchangeFrom("127.0.0.1", server.Port(), e2e::RequestBytes(admin, id, length, payload));
    };
    // A search of NUMBER = 10, kept: its handle is the reply's value.
    const e2e::Headers searched = exchange(3002, 9, invoices + Words({16, 0, 0, 10, -1}));
    ASSERT_EQ(searched.size(), 2u);
    const uint32_t handle = searched[1].second;
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(exchange(3055, handle, ""), (e2e::Headers{{2, 1}, {2, 4}}));
    EXPECT_EQ(exchange(3060, static_cast<uint32_t>(directory.size()), directory + Words({1, INT32_MIN, 0})),
              (e2e::Headers{{2, 1}, {2, 0}}))
        << server.ErrorOutput();
    EXPECT_EQ(exchange(3056, 0, ""), (e2e::Headers{{2, 1}, {2, 0}}));
    EXPECT_EQ(Rows("INVOICES", hive), std::make_pair(int64_t{2}, int64_t{0}));
    EXPECT_EQ(Rows("LETTERS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_EQ(Rows("_ANNOTATIONS", hive), std::make_pair(int64_t{1}, int64_t{0}));
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

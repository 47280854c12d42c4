// The link and annotation requests through the real server: administrators create and
// count links; every caller adds annotations, which always name their real author; a
// read-only archive refuses both.
#include <ctime>
#include <string>

#include "platform/rowdb/rowdb.h"
#include "rights_home.h"
#include "tools/corvane-client/link_requests.h"

namespace {

using e2e::Headers;

class LinkRequests : public e2e::RightsHome {
protected:
    ArchiveReply CreateLink(uint32_t logonId, const ClientLink& link)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ArchiveReply reply;
        EXPECT_EQ(ClientCreateLink(*connection, link, reply), 0);
        return reply;
    }
    ArchiveReply AddAnnotation(uint32_t logonId, const ClientAnnotation& annotation, uint32_t key = 0)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ArchiveReply reply;
        EXPECT_EQ(ClientAddAnnotation(*connection, annotation, key, reply), 0);
        return reply;
    }
    // One text of the home's embedded row store.
    std::string QueryText(const std::string& sql)
    {
        RowdbConnectionPtr db = RowdbCreateConnection();
        if (RowdbLogon(db.get(), "", "", "", server.Home() + "/") != ROWDB_SUCCESS) return "(no database)";
        char text[256] = {};
        int16_t indicator = 0;
        if (RowdbPrepare(db.get(), sql) != ROWDB_SUCCESS ||
            RowdbDefineByPos(db.get(), 1, text, sizeof text, SQLT_STR, &indicator, nullptr) != ROWDB_SUCCESS ||
            RowdbExecute(db.get(), 1, ROWDB_DEFAULT) != ROWDB_SUCCESS)
            return "(no row)";
        return indicator == ROWDB_NULL_INDICATOR ? "(null)" : text;
    }
};

const ClientLink kInvoicePages{"INVOICES", 1, "_ANNOTATIONS", 2, "pages of an invoice"};

TEST_F(LinkRequests, AdministratorsCreateAndCountLinks)
{
    StartArchive();
    NameLevels(RightRead);
    const uint32_t clerk = Logon("clerk", "clerkpw");
    ASSERT_NE(clerk, 0u);
    EXPECT_EQ(ResultRequest(admin, 3034).Value(), 0);
    const ArchiveReply created = CreateLink(admin, kInvoicePages);
    EXPECT_TRUE(created.Succeeded() && created.Value() == 0) << server.ErrorOutput();
    EXPECT_EQ(ResultRequest(admin, 3034).Value(), 1);
    EXPECT_EQ(QueryText("SELECT LINK_DESC FROM QQQ__LINKS"), "pages of an invoice");

    ClientLink negative = kInvoicePages;
    negative.sourceField = -1;
    EXPECT_EQ(CreateLink(admin, negative).Value(), -1);
    ClientLink tooLong = kInvoicePages;
    tooLong.description = std::string(127, 'd');
    EXPECT_EQ(CreateLink(admin, tooLong).Value(), 0) << "127 characters fit";

    EXPECT_EQ(CreateLink(clerk, kInvoicePages).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_EQ(ResultRequest(clerk, 3034).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_EQ(ResultRequest(admin, 3034).Value(), 2);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LinkRequests, AnAnnotationNamesItsRealAuthor)
{
    StartArchive();
    const uint32_t guest = Logon("guest", "guest");  // no rights at all
    ASSERT_NE(guest, 0u);
    ClientAnnotation forged;
    forged.user = "Administrator";
    forged.date = 1;
    forged.blob = 0x1234;
    forged.value = "approved";
    forged.page = 2;
    forged.rowId = 77;
    const time_t before = time(nullptr);
    const ArchiveReply added = AddAnnotation(guest, forged, 4242);
    EXPECT_TRUE(added.Succeeded() && added.Value() == 0) << server.ErrorOutput();
    EXPECT_EQ(QueryText("SELECT ARCH_USER FROM QQQ__ANNOTATIONS"), "guest");
    EXPECT_EQ(QueryText("SELECT VALUE FROM QQQ__ANNOTATIONS"), "approved");
    const long long date = std::stoll(QueryText("SELECT ARCH_DATE FROM QQQ__ANNOTATIONS"));
    EXPECT_GE(date, before);
    EXPECT_LE(date, time(nullptr));
    EXPECT_NE(QueryText("SELECT CVN_ROWID FROM QQQ__ANNOTATIONS"), "77");

    // A shorter annotation is read at the length it gives; the rest of the row is zero.
    const std::string bytes = std::string(40, '\0') + e2e::Int32Bytes(0x99);
    EXPECT_EQ(Raw(guest, 3042, static_cast<uint32_t>(bytes.size()), e2e::Int32Bytes(0) + bytes),
              (Headers{{2, 1}, {2, 0}}));
    EXPECT_EQ(QueryText("SELECT ARCH_USER FROM QQQ__ANNOTATIONS WHERE BLOB = 153"), "guest");
    EXPECT_EQ(QueryText("SELECT VALUE FROM QQQ__ANNOTATIONS WHERE BLOB = 153"), "(null)");
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LinkRequests, AReadOnlyArchiveRefusesLinksAndAnnotations)
{
    StartArchive({"readonly"});
    EXPECT_EQ(CreateLink(admin, kInvoicePages).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_NE(server.ErrorOutput().find("IPCreateLink:Archive read only"), std::string::npos);
    ClientAnnotation annotation;
    annotation.blob = 7;
    EXPECT_EQ(AddAnnotation(admin, annotation).second.MessageID, ZorbReplyFailure);
    EXPECT_NE(server.ErrorOutput().find("IPAddAnnotation:Archive read only"), std::string::npos);
    EXPECT_EQ(ResultRequest(admin, 3034).Value(), 0);
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM QQQ__ANNOTATIONS"), "0");
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

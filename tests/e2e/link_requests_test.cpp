// The link and annotation requests through the real server: administrators create,
// count, fetch and delete links; every caller adds annotations, which always name their
// real author, and finds those of a BLOB; links and annotations are found by other users
// with read rights; a read-only archive refuses every change.
#include <ctime>
#include <string>

#include "docstore/search_criteria.h"
#include "platform/rowdb/rowdb.h"
#include "rights_home.h"
#include "tools/corvane-client/link_requests.h"
#include "tools/corvane-client/search_requests.h"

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
    ArchiveReply GetLink(uint32_t logonId, int32_t n, ClientLink& link)
    {
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ArchiveReply reply;
        EXPECT_EQ(ClientGetLink(*connection, n, reply, link), 0);
        return reply;
    }
    // The annotations of a BLOB as the caller finds them: the search's handle (0 when none
    // was made) and its rows.
    int32_t FindAnnotations(uint32_t logonId, uint32_t blob, std::vector<ClientAnnotation>& found)
    {
        found.clear();
        std::unique_ptr<ZorbConnection> connection = Connect(logonId);
        ArchiveReply made;
        EXPECT_EQ(ClientCreateAnnotationSearch(*connection, blob, made), 0);
        if (!made.Succeeded() || made.Value() <= 0) return 0;
        SearchReply rows;
        EXPECT_EQ(ClientGetSearchRows(*connection, made.Value(), 0, 1000, rows), 0);
        for (size_t at = 0; at + kClientAnnotationBytes <= rows.rows.size(); at += kClientAnnotationBytes)
            found.push_back(DecodeClientAnnotation(rows.rows.data() + at));
        return made.Value();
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

TEST_F(LinkRequests, AdministratorsCreateCountFetchAndDeleteLinks)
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
    ClientLink longest = kInvoicePages;
    longest.description = std::string(127, 'd');
    EXPECT_EQ(CreateLink(admin, longest).Value(), 0) << "127 characters fit";

    EXPECT_EQ(CreateLink(clerk, kInvoicePages).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_EQ(ResultRequest(clerk, 3034).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_EQ(ResultRequest(admin, 3034).Value(), 2);

    // Fetched by number, in the order they were made: the record as it was sent.
    ClientLink link;
    ArchiveReply fetched = GetLink(admin, 0, link);
    ASSERT_TRUE(fetched.Succeeded());
    EXPECT_EQ(fetched.second.length, 392u);
    EXPECT_EQ(link.sourceDocument, "INVOICES");
    EXPECT_EQ(link.sourceField, 1);
    EXPECT_EQ(link.destinationDocument, "_ANNOTATIONS");
    EXPECT_EQ(link.destinationField, 2);
    EXPECT_EQ(link.description, "pages of an invoice");
    ASSERT_TRUE(GetLink(admin, 1, link).Succeeded());
    EXPECT_EQ(link.description, longest.description);
    // A number past the last link, or below 0, is closed without a reply.
    EXPECT_EQ(Raw(admin, 3035, 2, ""), (Headers{{2, 1}}));
    EXPECT_EQ(Raw(admin, 3035, static_cast<uint32_t>(-1), ""), (Headers{{2, 1}}));
    EXPECT_EQ(GetLink(clerk, 0, link).second.MessageID, ZorbReplyPermissionDenied);

    // Deleting one renumbers those after it.
    EXPECT_EQ(ResultRequest(clerk, 3033, 0).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_EQ(ResultRequest(admin, 3033, 2).Value(), -1);
    EXPECT_EQ(ResultRequest(admin, 3033, 0).Value(), 0) << server.ErrorOutput();
    EXPECT_EQ(ResultRequest(admin, 3034).Value(), 1);
    ASSERT_TRUE(GetLink(admin, 0, link).Succeeded());
    EXPECT_EQ(link.description, longest.description);
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LinkRequests, LinksAndAnnotationsAreFoundByOthersWithReadRights)
{
    StartArchive();
    NameLevels(RightRead);
    const uint32_t clerk = Logon("clerk", "clerkpw");
    const uint32_t other = Logon("other", "otherpw");
    const uint32_t guest = Logon("guest", "guest");
    ASSERT_NE(clerk, 0u);
    ASSERT_NE(other, 0u);
    ASSERT_NE(guest, 0u);
    ASSERT_EQ(CreateLink(admin, kInvoicePages).Value(), 0);

    // The links are open to every reader: the clerk finds the administrator's link.
    {
        std::unique_ptr<ZorbConnection> connection = Connect(clerk);
        SearchReply found;
        ASSERT_EQ(ClientCreateSearch(*connection, 3065, "_LINKS", {0xFF, 0xFF, 0xFF, 0xFF}, 396, found), 0);
        ASSERT_TRUE(found.Succeeded()) << server.ErrorOutput();
        EXPECT_GT(found.Value(), 0);
        EXPECT_EQ(found.count, 1);
        SearchReply rows;
        ASSERT_EQ(ClientGetSearchRows(*connection, found.Value(), 0, 0, rows), 0);
        ASSERT_EQ(rows.rows.size(), 396u);
        EXPECT_EQ(DecodeClientLink(rows.rows.data()).description, "pages of an invoice");
    }

    // The guest, without any right, annotates a page; the clerk finds it, signed by the
    // guest whatever the guest wrote there.
    ClientAnnotation note;
    note.user = "Administrator";
    note.blob = 0x1234;
    note.value = "approved";
    note.page = 3;
    note.x = 10;
    note.width = 40;
    ASSERT_EQ(AddAnnotation(guest, note, 977).Value(), 0) << server.ErrorOutput();
    ClientAnnotation elsewhere = note;
    elsewhere.blob = 0x9999;
    ASSERT_EQ(AddAnnotation(clerk, elsewhere).Value(), 0);

    std::vector<ClientAnnotation> found;
    const int32_t handle = FindAnnotations(clerk, 0x1234, found);
    EXPECT_GT(handle, 0);
    ASSERT_EQ(found.size(), 1u) << server.ErrorOutput();
    EXPECT_EQ(found[0].user, "guest");
    EXPECT_EQ(found[0].value, "approved");
    EXPECT_EQ(found[0].page, 3);
    EXPECT_EQ(found[0].x, 10);
    EXPECT_EQ(found[0].width, 40);
    EXPECT_GT(found[0].date, 1u);

    // A BLOB without annotations: a search all the same, of no rows.
    const int32_t none = FindAnnotations(other, 0x4321, found);
    EXPECT_GT(none, 0);
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(ResultRequest(other, 3004, static_cast<uint32_t>(none)).Value(), 0);

    // The search is the clerk's: another user's use of its handle is refused.
    EXPECT_NE(ResultRequest(other, 3004, static_cast<uint32_t>(handle)).second.MessageID, ZorbReplySuccess);
    EXPECT_EQ(ResultRequest(clerk, 3004, static_cast<uint32_t>(handle)).Value(), 1);

    // Only its writer (or an administrator) deletes an annotation through the search.
    {
        std::unique_ptr<ZorbConnection> connection = Connect(clerk);
        SearchReply deleted;
        ASSERT_EQ(ClientDeleteSearchRow(*connection, handle, 0, deleted), 0);
        EXPECT_FALSE(deleted.Succeeded());
    }
    const int32_t own = FindAnnotations(guest, 0x1234, found);
    ASSERT_EQ(found.size(), 1u);
    {
        std::unique_ptr<ZorbConnection> connection = Connect(guest);
        SearchReply deleted;
        ASSERT_EQ(ClientDeleteSearchRow(*connection, own, 0, deleted), 0);
        EXPECT_TRUE(deleted.Succeeded()) << server.ErrorOutput();
    }
    FindAnnotations(clerk, 0x1234, found);
    EXPECT_TRUE(found.empty());
    FindAnnotations(guest, 0x9999, found);
    EXPECT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].user, "clerk");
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

    // Whatever length the header gives (at most 648), the whole annotation is read: one
    // that comes short is not stored, and the bytes after the length are kept.
    std::string whole(648, '\0');
    whole.replace(40, 4, e2e::Int32Bytes(0x99));
    whole.replace(48, 4, "late");  // VALUE, past the 44 bytes the header names
    EXPECT_EQ(Raw(guest, 3042, 44, e2e::Int32Bytes(0) + whole.substr(0, 44)), (Headers{{2, 1}}));
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM QQQ__ANNOTATIONS WHERE BLOB = 153"), "0");
    for (uint32_t length : {44u, 0u}) {
        whole.replace(40, 4, e2e::Int32Bytes(static_cast<int32_t>(0x99 + length)));
        EXPECT_EQ(Raw(guest, 3042, length, e2e::Int32Bytes(0) + whole), (Headers{{2, 1}, {2, 0}})) << length;
        const std::string blob = std::to_string(0x99 + length);
        EXPECT_EQ(QueryText("SELECT ARCH_USER FROM QQQ__ANNOTATIONS WHERE BLOB = " + blob), "guest");
        EXPECT_EQ(QueryText("SELECT VALUE FROM QQQ__ANNOTATIONS WHERE BLOB = " + blob), "late") << length;
    }
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(LinkRequests, AReadOnlyArchiveRefusesLinksAndAnnotations)
{
    StartArchive();
    ASSERT_EQ(CreateLink(admin, kInvoicePages).Value(), 0);
    ASSERT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start(login.Port(), {"readonly"})) << server.ErrorOutput();
    admin = Logon("Administrator", "brackenfolder");
    ASSERT_NE(admin, 0u);

    EXPECT_EQ(CreateLink(admin, kInvoicePages).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_NE(server.ErrorOutput().find("IPCreateLink:Archive read only"), std::string::npos);
    EXPECT_EQ(ResultRequest(admin, 3033, 0).second.MessageID, ZorbReplyPermissionDenied);
    EXPECT_NE(server.ErrorOutput().find("IPDeleteLink:Archive read only"), std::string::npos);
    ClientAnnotation annotation;
    annotation.blob = 7;
    EXPECT_EQ(AddAnnotation(admin, annotation).second.MessageID, ZorbReplyFailure);
    EXPECT_NE(server.ErrorOutput().find("IPAddAnnotation:Archive read only"), std::string::npos);
    EXPECT_EQ(QueryText("SELECT COUNT(*) FROM QQQ__ANNOTATIONS"), "0");

    // Reading goes on.
    EXPECT_EQ(ResultRequest(admin, 3034).Value(), 1);
    ClientLink link;
    EXPECT_TRUE(GetLink(admin, 0, link).Succeeded());
    std::vector<ClientAnnotation> found;
    EXPECT_GT(FindAnnotations(admin, 7, found), 0);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

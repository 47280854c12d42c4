/*
 * Tests the table of 50 access levels: the default administrator and guest rows, bounded rights
 * lookups, and changes that must reach _PERMS.DAT or else leave memory as it was. The AccessLevels
 * fixture clears the user tables, points them at a fresh test home and installs the defaults
 * before each test. RightsRenumbering adds rights in high slots of level 2 and installs made-up
 * document lists. This lets NormaliseALDocNos and CompactALDocNos be checked for moving rights
 * with their documents and for keeping _TABLES.DAT and the rights in step when a write fails.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "docstore/definition_records.h"
#include "docstore/definitions_file.h"
#include "docstore/document_list.h"

#include "foundation/lockfile.h"
#include "foundation/scramblekeys.h"
#include "foundation/scrambler.h"
#include "testhome.h"
#include "users/accesslevels.h"
#include "users/archivesetup.h"
#include "users/checkouts.h"
#include "users/userfiles.h"
#include "users/usertable.h"

namespace {

class AccessLevels : public ::testing::Test {
 protected:
    void SetUp() override
    {
        FreeUserTables();
        SetUsersHomeDirectory(home.Path());
        SetDefaultAccessLevels();
    }
    void TearDown() override { FreeUserTables(); }

    TestHome home;
};

TEST_F(AccessLevels, DefaultLevels)
{
    const auto& table = AccessLevelTable();
    // Level 0 is the administrator, with every flag bit set and rights up to the last slot, 199.
    // Level 1 is the guest with nothing, and level 2 starts unused.
    ASSERT_EQ(table.size(), 50u);
    EXPECT_EQ(table[0].inUse, 1);
    EXPECT_EQ(table[0].flags[3], 0xffffffffu);
    EXPECT_EQ(table[0].docs[199].reserved, 0xffffffffu);
    EXPECT_STREQ(table[0].description.data(), "Administrator - full access to everything");
    EXPECT_EQ(table[1].inUse, 1);
    EXPECT_EQ(table[1].flags[0], 0u);
    EXPECT_STREQ(table[1].description.data(), "Guest - cannot do anything by default");
    EXPECT_EQ(table[2].inUse, 0);
}

TEST_F(AccessLevels, RightsChecksStayInsideTheTable)
{
    auto& table = AccessLevelTable();
    table[3].inUse = 1;
    table[3].docs[5].rights = RightRead | RightUpdate;
    table[4].docs[5].rights = RightRead;  // level 4 not in use

    // CheckAccessRights returns the slot's rights masked by mask, e.g. (Read|Update) & Read gives
    // Read. It returns 0 for a level not in use, a level outside 0..49 or a slot outside 0..199.
    struct Case {
        int32_t level, alDocNo;
        uint32_t mask, expected;
    } cases[] = {
        {3, 5, RightRead, RightRead},
        {3, 5, RightDelete, 0},
        {3, 5, 0xffffffff, RightRead | RightUpdate},
        {4, 5, RightRead, 0},
        {0, 199, RightExport, RightExport},
        {0, 200, RightRead, 0},
        {0, -1, RightRead, 0},
        {50, 0, RightRead, 0},
        {-1, 0, RightRead, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CheckAccessRights(c.level, c.alDocNo, c.mask), c.expected)
            << c.level << "/" << c.alDocNo;
    }
    EXPECT_EQ(GetAccessRights(3, 5), RightRead | RightUpdate);
    EXPECT_EQ(GetAccessRights(50, 5), 0u);

    EXPECT_EQ(IsAdministratorLevel(0), 1);
    EXPECT_EQ(IsAdministratorLevel(1), 0);
    EXPECT_EQ(IsAdministratorLevel(50), 0);
    EXPECT_EQ(IsAdministratorLevel(-1), 0);
    // With the table freed there is no administrator, and every lookup gives 0.
    FreeAccessLevelTable();
    EXPECT_EQ(IsAdministratorLevel(0), 0);
    EXPECT_EQ(GetAccessRights(0, 0), 0u);
}

TEST_F(AccessLevels, GrantFullAccessKeepsOtherBitsAndWritesTheFile)
{
    AccessLevelTable()[1].docs[7].rights = 0x10000;
    // Granting ORs in the low 14 rights bits, 0x3fff, so 0x10000 becomes 0x13fff. Reading the file
    // back shows the change was written.
    ASSERT_EQ(GrantFullAccessRights(1, 7), 0);
    EXPECT_EQ(GetAccessRights(1, 7), 0x13fffu);
    FreeAccessLevelTable();
    ASSERT_EQ(ReadAccessLevelsFromDisk(), 0);
    EXPECT_EQ(GetAccessRights(1, 7), 0x13fffu);
}

TEST_F(AccessLevels, ResetDocumentRightsGivesASlotANewArchivesRights)
{
    auto& table = AccessLevelTable();
    table[2].inUse = 1;
    table[2].docs[9].rights = RightRead | RightDelete;  // left by a deleted document
    table[1].docs[9].rights = RightRead;
    table[0].docs[9].rights = 0;
    table[2].docs[8].rights = RightRead;
    // Slot 9 goes back to a new archive's rights at each level in use: nothing for levels 1 and 2,
    // everything for level 0.
    ASSERT_EQ(ResetDocumentRights(9), 0);
    FreeAccessLevelTable();
    ASSERT_EQ(ReadAccessLevelsFromDisk(), 0);
    EXPECT_EQ(GetAccessRights(2, 9), 0u);
    EXPECT_EQ(GetAccessRights(1, 9), 0u);
    EXPECT_EQ(GetAccessRights(0, 9), 0xffffffffu);
    EXPECT_EQ(GetAccessRights(2, 8), RightRead) << "other slots stay";

    // A slot that cannot be stored stays as it was.
    AccessLevelTable()[2].docs[9].rights = RightRead;
    // Two tries one millisecond apart against a held lock file make the write fail quickly. The
    // usual retry settings are put back before the checks.
    SetLockFileRetries(2, 1);
    home.WriteText("_PERMS.DAT.lck", "");
    EXPECT_EQ(ResetDocumentRights(9), -1);
    SetLockFileRetries(kLockFileTries, kLockFileIntervalMs);
    EXPECT_EQ(GetAccessRights(2, 9), RightRead);
    // Slot 200 lies past the last slot.
    EXPECT_EQ(ResetDocumentRights(200), -1);
}

TEST_F(AccessLevels, FindByNameIgnoresCase)
{
    // Names compare without regard to case, and the first unused level is 2.
    EXPECT_EQ(FindAccessLevelByName("GUEST - cannot do anything by default"), 1);
    EXPECT_EQ(FindAccessLevelByName("Nobody"), -1);
    EXPECT_EQ(FindFreeAccessLevel(), 2);
}

TEST_F(AccessLevels, UpdateRefusesBrokenTablesAndChangesNothing)
{
    std::vector<AccessLevelRecord> table = AccessLevelTable();
    table[2].inUse = 1;
    SetAccessLevelDescription(table[2], "Clerks");

    // An update needs the access-level table checked out, here by holder 1.
    EXPECT_EQ(UpdateAccessLevels(table), -1) << "not fetched";
    TakeCheckOut(CheckedOutTable::AccessLevels, 1);

    std::vector<AccessLevelRecord> guestGone = table;
    guestGone[1].inUse = 0;
    // A table that drops the guest level, or takes any flag bit from the administrator, is refused
    // whole, so the Clerks level does not appear either.
    EXPECT_EQ(UpdateAccessLevels(guestGone), -1);
    std::vector<AccessLevelRecord> noAdmin = table;
    noAdmin[0].flags[0] = 0xfffffffe;
    EXPECT_EQ(UpdateAccessLevels(noAdmin), -1);
    EXPECT_EQ(FindAccessLevelByName("Clerks"), -1);

    EXPECT_EQ(UpdateAccessLevels(table), 0);
    EXPECT_EQ(FindAccessLevelByName("Clerks"), 2);
    EXPECT_EQ(CheckOutHolder(CheckedOutTable::AccessLevels), 1u) << "the check-out stays";
}

TEST_F(AccessLevels, UpdateMovesUsersOfRemovedLevelsToGuest)
{
    std::vector<AccessLevelRecord> table = AccessLevelTable();
    table[2].inUse = 1;
    TakeCheckOut(CheckedOutTable::AccessLevels, 1);
    ASSERT_EQ(UpdateAccessLevels(table), 0);
    SetBuiltInUsers();
    ASSERT_EQ(AddUser("clerk", 2), 0);

    // Removing level 2 moves its user back to guest level 1, while the administrator keeps level
    // 0.
    table[2].inUse = 0;
    ASSERT_EQ(UpdateAccessLevels(table), 0);
    EXPECT_EQ(GetUserAccessLevel("clerk"), 1);
    EXPECT_EQ(GetUserAccessLevel("Administrator"), 0);
}

}  // namespace

namespace {

// Builds a one-field document with an int32 NUMBER key, a data file named after the document, and
// the given access-level number.
DocumentDefinition NumberedDocument(const std::string& name, int32_t alDocNo)
{
    DocumentDefinition document;
    std::snprintf(document.name, sizeof document.name, "%s", name.c_str());
    std::snprintf(document.dataFile, sizeof document.dataFile, "%s.dat", name.c_str());
    FieldDefinition field;
    std::snprintf(field.name, sizeof field.name, "NUMBER");
    field.type = FieldTypeInt32;
    field.size = 4;
    field.indexKeyLen = 4;
    document.fields.push_back(field);
    document.numFields = 1;
    document.rowSize = 8;
    document.alDocNo = alDocNo;
    return document;
}

// Replaces the document list with one document per number, in order, each with a one-field
// extension beside it.
void InstallDocuments(const std::vector<int32_t>& alDocNos)
{
    DocumentList list;
    list.present = true;
    for (size_t i = 0; i < alDocNos.size(); ++i) {
        list.documents.push_back(NumberedDocument("DOC" + std::to_string(i), alDocNos[i]));
        DocumentExtension extension;
        extension.fields.resize(1);
        list.extensions.push_back(extension);
    }
    InstallDocumentList(std::move(list));
}

class RightsRenumbering : public AccessLevels {
 protected:
    void SetUp() override
    {
        AccessLevels::SetUp();
        SetArchiveHomeDir(home.Path());
        auto& table = AccessLevelTable();
        table[2].inUse = 1;
        // Level 2 holds distinct rights in slots 190, 5 and 195, tagged in reserved as 11, 12 and
        // 13, so a test can tell which old slot a new slot came from.
        table[2].docs[190] = {RightRead, 11};
        table[2].docs[5] = {RightAdd, 12};
        table[2].docs[195] = {RightDelete, 13};
        table[3].docs[190] = {RightExport, 14};  // not in use: left alone
    }
    void TearDown() override
    {
        ResetDocumentList();
        AccessLevels::TearDown();
    }
};

TEST_F(RightsRenumbering, NormaliseMovesRightsWithTheirDocuments)
{
    InstallDocuments({190, 1, 195});
    // The documents are numbered 0, 1, 2 by position, and level 2's rights move with them: slot
    // 190 (Read, tag 11) goes to slot 0 and slot 195 (Delete) goes to slot 2.
    ASSERT_EQ(NormaliseALDocNos(), 0);
    EXPECT_EQ(GetDocumentByIndex(0)->alDocNo, 0);
    EXPECT_EQ(GetDocumentByIndex(2)->alDocNo, 2);
    const auto& table = AccessLevelTable();
    EXPECT_EQ(table[2].docs[0].rights, RightRead);
    EXPECT_EQ(table[2].docs[0].reserved, 11u);
    EXPECT_EQ(table[2].docs[2].rights, RightDelete);
    EXPECT_EQ(table[3].docs[0].rights, 0u);
    EXPECT_EQ(table[0].docs[0].rights, 0xffffffffu);
    // The slots past the last document hold what a new archive holds there, so a new
    // document (numbered 3, then 4...) inherits no moved document's rights.
    for (int32_t slot : {3, 5, 190, 195, 199}) {
        EXPECT_EQ(table[2].docs[slot].rights, 0u) << slot;
        EXPECT_EQ(table[2].docs[slot].reserved, 0u) << slot;
        EXPECT_EQ(table[0].docs[slot].rights, 0xffffffffu) << slot;
    }
    EXPECT_EQ(table[3].docs[190].rights, RightExport) << "a level not in use is left alone";
}

TEST_F(RightsRenumbering, NormaliseStaysInsideTheRightsSlots)
{
    // 205 documents are numbered by position, except document 3, numbered 5, and document 203,
    // numbered 7.
    std::vector<int32_t> numbers(205);
    for (size_t i = 0; i < numbers.size(); ++i)
        numbers[i] = static_cast<int32_t>(i);
    numbers[3] = 5;
    numbers[203] = 7;
    InstallDocuments(numbers);
    ASSERT_EQ(NormaliseALDocNos(), 0);
    // Document 3 takes slot 3 with the rights of its old slot 5. Document 203 has no slot to move
    // to and keeps 7.
    EXPECT_EQ(AccessLevelTable()[2].docs[3].rights, RightAdd);
    EXPECT_EQ(GetDocumentByIndex(203)->alDocNo, 7) << "no slot beyond the last one";
}

// Used as the schema-match hook; it reports failure on every call.
int FailingFollower() { return -1; }

// The access-level number of every document in _TABLES.DAT on disk.
std::vector<int32_t> NumbersOnDisk()
{
    std::vector<int32_t> numbers;
    // An empty list means the definitions could not be read.
    if (ReadDocumentFormatsFromDisk() != 0)
        return numbers;
    for (int i = 0; i < GetNumDocuments(); ++i)
        numbers.push_back(GetDocumentByIndex(i)->alDocNo);
    return numbers;
}

TEST_F(RightsRenumbering, CompactKeepsRightsInStepWithTheDefinitionsOnDisk)
{
    // Written, but the write's schema match failed: the rights still follow the numbers.
    InstallDocuments({190, 1, 195});
    SetSchemaMatchHook(FailingFollower);
    // The definitions were written before the hook failed, so the distinct code comes back and the
    // rights on disk already carry the moved slots.
    EXPECT_EQ(CompactALDocNos(190), kDefinitionsWrittenFollowerFailed);
    SetSchemaMatchHook(nullptr);
    EXPECT_EQ(NumbersOnDisk(), (std::vector<int32_t>{0, 1, 2}));
    FreeAccessLevelTable();
    ASSERT_EQ(ReadAccessLevelsFromDisk(), 0);
    EXPECT_EQ(GetAccessRights(2, 0), RightRead);
    EXPECT_EQ(GetAccessRights(2, 2), RightDelete);
}

TEST_F(RightsRenumbering, CompactThatCannotWriteBothFilesChangesNothing)
{
    const std::vector<AccessLevelRecord> before = AccessLevelTable();

    // The definitions cannot be written: memory keeps the numbers and rights of the disk.
    InstallDocuments({190, 1, 195});
    // A field name containing a space makes writing the definitions fail, so no file appears and
    // nothing in memory moves.
    std::snprintf(GetDocumentByIndex(1)->fields[0].name, sizeof(FieldDefinition::name), "a b");
    EXPECT_EQ(CompactALDocNos(190), -1);
    EXPECT_EQ(GetDocumentByIndex(0)->alDocNo, 190);
    EXPECT_EQ(GetDocumentByIndex(2)->alDocNo, 195);
    EXPECT_EQ(GetAccessRights(2, 190), RightRead);
    EXPECT_EQ(GetAccessRights(2, 0), 0u);
    EXPECT_FALSE(home.Exists("_TABLES.DAT"));

    // The rights cannot be written: the old numbers go back into _TABLES.DAT too.
    InstallDocuments({190, 1, 195});
    SetLockFileRetries(2, 1);
    home.WriteText("_PERMS.DAT.lck", "");  // another server is writing
    // Here the rights write fails, so the old numbers are written back to _TABLES.DAT, and every
    // rights slot matches the snapshot taken first.
    EXPECT_EQ(CompactALDocNos(190), -1);
    SetLockFileRetries(kLockFileTries, kLockFileIntervalMs);
    EXPECT_EQ(GetAccessRights(2, 190), RightRead);
    EXPECT_EQ(GetAccessRights(2, 2), 0u);
    EXPECT_EQ(NumbersOnDisk(), (std::vector<int32_t>{190, 1, 195}));
    for (int32_t level = 0; level < NumAccessLevels; ++level)
        for (int32_t slot = 0; slot < NumALDocNos; ++slot)
            ASSERT_EQ(AccessLevelTable()[level].docs[slot].rights, before[level].docs[slot].rights);
}

TEST_F(RightsRenumbering, CompactOnlyWhenTheNumbersHaveRunAway)
{
    InstallDocuments({5, 1, 100});
    // Numbers 5, 1 and 100 all lie below the limit of 190, so nothing is renumbered and no file is
    // written.
    EXPECT_EQ(CompactALDocNos(190), 0);
    EXPECT_EQ(GetDocumentByIndex(0)->alDocNo, 5);
    EXPECT_FALSE(home.Exists("_TABLES.DAT"));

    // With a number at 190, the documents are compacted to 0, 1, 2 and both files are written.
    InstallDocuments({190, 1, 195});
    ASSERT_EQ(CompactALDocNos(190), 0);
    EXPECT_EQ(GetDocumentByIndex(2)->alDocNo, 2);
    EXPECT_TRUE(home.Exists("_TABLES.DAT"));
    FreeAccessLevelTable();
    ASSERT_EQ(ReadAccessLevelsFromDisk(), 0);
    EXPECT_EQ(GetAccessRights(2, 2), RightDelete);
}

}  // namespace

namespace {

TEST_F(AccessLevels, UpdateThatCannotBeWrittenChangesNothing)
{
    std::vector<AccessLevelRecord> table = AccessLevelTable();
    table[2].inUse = 1;
    SetAccessLevelDescription(table[2], "Clerks");
    TakeCheckOut(CheckedOutTable::AccessLevels, 1);
    SetLockFileRetries(2, 1);
    home.WriteText("_PERMS.DAT.lck", "");  // another server is writing
    // With the lock held, the update fails and the Clerks level never reaches memory.
    EXPECT_EQ(UpdateAccessLevels(table), -1);
    SetLockFileRetries(kLockFileTries, kLockFileIntervalMs);
    EXPECT_EQ(FindAccessLevelByName("Clerks"), -1);
}

}  // namespace

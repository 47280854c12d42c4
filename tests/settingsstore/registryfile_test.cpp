// The settings store file: creating and opening it, values of every type by dotted path,
// the order of keys, and writes that never leave the file torn.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "foundation/replacefile.h"
#include "settingsstore/registryblock.h"
#include "settingsstore/registryfile.h"
#include "users/testhome.h"

namespace {

// Tests the settings store file through its Reg* calls: RegCreateFile makes a file, RegOpenFile
// hands back a RegistryStore, and the other calls read, write and list values by dotted path, each
// returning a Registry* result code. The RegistryFile fixture makes a new store file in a TestHome
// before each test and clears the global write hook after, with helpers to open the file, list a
// key's children and read a string or an error text. RegistryWrites adds twenty DWORD values and
// keeps a byte copy of the file, then drives the write hook through CountingHook's global counters
// to fail or end the process at each write step of one change, checking the store then reads
// wholly before or wholly after it. RegistryCaps repeats this under size and count caps and resets
// them afterwards.
class RegistryFile : public ::testing::Test {
 protected:
    // Every test starts from a newly made store holding only the empty root; false refuses to
    // replace a file already there.
    void SetUp() override { ASSERT_EQ(RegCreateFile(path, false), RegistryOk); }
    // The write hook is global, so it is cleared after every test, also one that failed while the
    // hook was set.
    void TearDown() override { SetRegistryWriteHook(nullptr); }

    std::unique_ptr<RegistryStore> Open(uint32_t seed = 0)
    {
        // Starts at 99 rather than a success code, so the check below only passes if RegOpenFile
        // writes the error.
        int error = 99;
        std::unique_ptr<RegistryStore> store = RegOpenFile(path, seed, 0, &error);
        EXPECT_EQ(error, RegistryOk);
        return store;
    }

    // Names of a key's children in list order.
    static std::vector<std::string> Children(RegistryStore* store, const std::string& key)
    {
        std::vector<uint8_t> block;
        // Starts at -1 so the loop runs zero times if the listing fails without setting the count.
        int32_t count = -1;
        EXPECT_EQ(RegEnumKey(store, key, &block, &count), RegistryOk) << key;
        std::vector<std::string> names;
        for (int32_t i = 0; i < count; ++i) {
            // Records are taken by index from the block RegEnumKey filled; a missing one is
            // reported and skipped, so the list comes out short instead of the test crashing.
            auto record = RegistryBlockRecord(block, i);
            EXPECT_TRUE(record) << i;
            if (record)
                names.emplace_back(RegistryRecordName(*record));
        }
        return names;
    }

    static std::string GetString(RegistryStore* store, const std::string& path)
    {
        char buffer[4096];
        // Goes in as the buffer's room and comes back as the length written, the terminating NUL
        // included, which is why the expected strings below end in a NUL.
        uint32_t size = sizeof buffer;
        const int result = RegGetString(store, path, buffer, &size);
        // A failure becomes the text "error " followed by the code number, which Read in
        // RegistryWrites matches against RegistryNotFound.
        return result == RegistryOk ? std::string(buffer, size) : "error " + std::to_string(result);
    }

    TestHome home;
    const std::string path = home.File("corvane.reg");
};

TEST_F(RegistryFile, ANewFileHoldsTheVersionAndAnEmptyRootKey)
{
    // A new file is four version bytes reading 1, then one record, the root, all zero except its
    // type at offset 128, which marks it as a key.
    std::vector<uint8_t> expected(4 + RegistryRecordSize, 0);
    expected[0] = 1;
    expected[4 + 128] = RegistryTypeKey;
    EXPECT_EQ(home.Read("corvane.reg"), expected);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the store holds users' data";

    // Replacing is opt-in: false refuses an existing file, true makes it anew.
    EXPECT_EQ(RegCreateFile(path, false), RegistryFileExists);
    EXPECT_EQ(RegCreateFile(path, true), RegistryOk);
    EXPECT_EQ(RegCreateFile("", true), RegistryBadArgument);
    // A missing directory is not made, and no failed create leaves anything behind, as the listing
    // of the home that follows shows.
    EXPECT_EQ(RegCreateFile(home.File("missing/corvane.reg"), true), RegistryCannotOpen);
    EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"});
}

TEST_F(RegistryFile, OpenRefusesFilesThatAreNotStores)
{
    // A valid store file with only its first byte changed to 2, so the version alone is what is
    // refused.
    std::vector<uint8_t> version2 = home.Read("corvane.reg");
    version2[0] = 2;
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int error;
    } cases[] = {
        {"short version", {1, 0, 0}, RegistryReadFailed},
        {"version 2", version2, RegistryBadVersion},
        {"no whole root", {1, 0, 0, 0, 1, 0}, RegistryReadFailed},
    };
    // Every bad file goes under the same name, so each case overwrites the one before.
    for (const auto& c : cases) {
        home.Write("bad.reg", c.bytes);
        int error = 0;
        EXPECT_EQ(RegOpenFile(home.File("bad.reg"), 0, 0, &error), nullptr) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    int error = 0;
    // A file that does not exist is CannotOpen, not a read failure.
    EXPECT_EQ(RegOpenFile(home.File("none.reg"), 0, 0, &error), nullptr);
    EXPECT_EQ(error, RegistryCannotOpen);
    // Not files: refused at once, a FIFO never waited on.
    ASSERT_EQ(mkfifo(home.File("fifo.reg").c_str(), 0600), 0);
    ASSERT_EQ(mkdir(home.File("dir.reg").c_str(), 0700), 0);
    for (const char* name : {"fifo.reg", "dir.reg"}) {
        error = 0;
        EXPECT_EQ(RegOpenFile(home.File(name), 0, 0, &error), nullptr) << name;
        EXPECT_EQ(error, RegistryCannotOpen) << name;
    }
    EXPECT_EQ(RegOpenFile("", 0, 0, &error), nullptr);
    EXPECT_EQ(error, RegistryBadArgument);
    // Closing takes the store by unique_ptr; null is refused rather than ignored.
    EXPECT_EQ(RegCloseFile(nullptr), RegistryBadArgument);
    EXPECT_EQ(RegCloseFile(Open()), RegistryOk);
}

TEST_F(RegistryFile, EveryValueTypeRoundTripsAndSurvivesARestart)
{
    // 64 KiB of data, read back below through a 70000-byte buffer so one call holds all of it.
    std::vector<uint8_t> binary(65536);
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<uint8_t>(i * 7);  // zeros included
    const std::string longText(2000, 'w');
    // Boundary numbers: 0, the largest 32-bit value, and a value three keys deep whose keys P and
    // Q are made on the way.
    const std::map<std::string, uint32_t> numbers{{"SYSTEM.Zero", 0}, {"SYSTEM.Max", 0xFFFFFFFF}, {"SYSTEM.P.Q.R", 31417}};
    // The empty string still reads back as a single NUL.
    const std::map<std::string, std::string> texts{{"DOCUMENTS.Empty", ""}, {"DOCUMENTS.Inv.Title", "Invoices"}, {"DOCUMENTS.Long", longText}};
    // The empty binary value must read back with a size of 0.
    const std::map<std::string, std::vector<uint8_t>> binaries{{"USERS.a.Nothing", {}}, {"USERS.a.Blob", binary}, {"USERS.a.Three", {0, 1, 0}}};

    // Run on the open store and again after a close and reopen, so the second run sees only what
    // the file kept.
    auto check = [&](RegistryStore* store) {
        for (const auto& [key, value] : numbers) {
            // Starts at 1 so a stored 0 is only seen if the read wrote it.
            uint32_t got = 1;
            EXPECT_EQ(RegGetDWORD(store, key, &got), RegistryOk) << key;
            EXPECT_EQ(got, value) << key;
        }
        for (const auto& [key, value] : texts)
            EXPECT_EQ(GetString(store, key), value + '\0') << key;
        for (const auto& [key, value] : binaries) {
            std::vector<uint8_t> buffer(70000);
            uint32_t size = static_cast<uint32_t>(buffer.size());
            EXPECT_EQ(RegGetBinary(store, key, buffer.data(), &size), RegistryOk) << key;
            // The returned size trims the buffer to the stored length before comparing.
            buffer.resize(size);
            EXPECT_EQ(buffer, value) << key;
        }
    };

    auto store = Open();
    for (const auto& [key, value] : numbers)
        ASSERT_EQ(RegSetDWORD(store.get(), key, value), RegistryOk) << key;
    for (const auto& [key, value] : texts)
        ASSERT_EQ(RegSetString(store.get(), key, value), RegistryOk) << key;
    for (const auto& [key, value] : binaries)
        ASSERT_EQ(RegSetBinary(store.get(), key, value.data(), static_cast<uint32_t>(value.size())), RegistryOk);
    check(store.get());
    EXPECT_EQ(RegCloseFile(std::move(store)), RegistryOk);

    store = Open();
    ASSERT_TRUE(store);
    check(store.get());
    EXPECT_EQ(Children(store.get(), ""), (std::vector<std::string>{"DOCUMENTS", "SYSTEM", "USERS"}));
    // P appears though no value was set on it directly; it was made as a key on the way to
    // SYSTEM.P.Q.R.
    EXPECT_EQ(Children(store.get(), "SYSTEM"), (std::vector<std::string>{"Max", "P", "Zero"}));

    // A string is kept up to its first NUL.
    ASSERT_EQ(RegSetString(store.get(), "SYSTEM.Cut", std::string("ab\0cd", 5)), RegistryOk);
    EXPECT_EQ(GetString(store.get(), "SYSTEM.Cut"), std::string("ab\0", 3));
}

TEST_F(RegistryFile, TheRootListsItsKeysInOrderOfName)
{
    auto store = Open();
    // Created out of alphabetical order, so the listing below must come from sorting, not creation
    // order.
    for (const char* key : {"SYSTEM", "DOCUMENTS", "USERS"})
        ASSERT_EQ(RegCreateKey(store.get(), key), RegistryOk);
    std::vector<uint8_t> block;
    int32_t count = 0;
    ASSERT_EQ(RegEnumKey(store.get(), "", &block, &count), RegistryOk);
    EXPECT_EQ(count, 3);
    // 840 bytes for three children is 280 bytes per record in the block.
    EXPECT_EQ(block.size(), 840u);
    EXPECT_EQ(Children(store.get(), ""), (std::vector<std::string>{"DOCUMENTS", "SYSTEM", "USERS"}));
    EXPECT_EQ(Children(store.get(), "USERS"), std::vector<std::string>{});
    ASSERT_EQ(RegEnumKey(store.get(), "USERS", &block, &count), RegistryOk);
    EXPECT_EQ(count, 0);
    // A key without children gives a count of 0 and an emptied block, even though the earlier call
    // had filled it with three records.
    EXPECT_TRUE(block.empty());
}

// The root is read from the file on every walk, so a key added in front of the first
// child after a reopen never cuts the others off.
TEST_F(RegistryFile, KeysWrittenAfterAReopenAreNeverOrphaned)
{
    auto store = Open();
    // M is made and the file closed, so the reopened store starts with M as the root's first
    // child.
    ASSERT_EQ(RegCreateKey(store.get(), "M"), RegistryOk);
    ASSERT_EQ(RegCloseFile(std::move(store)), RegistryOk);

    store = Open();
    // A and B sort before M, so they are linked in front of the root's first child; A.Z, A.A and
    // A.M do the same inside A.
    for (const char* key : {"Z", "A", "B", "N", "A.Z", "A.A", "A.M"})
        ASSERT_EQ(RegCreateKey(store.get(), key), RegistryOk) << key;
    EXPECT_EQ(Children(store.get(), ""), (std::vector<std::string>{"A", "B", "M", "N", "Z"}));
    EXPECT_EQ(Children(store.get(), "A"), (std::vector<std::string>{"A", "M", "Z"}));
    ASSERT_EQ(RegCloseFile(std::move(store)), RegistryOk);
    // Reopening again shows the links were written to the file, not only seen through the open
    // store.
    store = Open();
    EXPECT_EQ(Children(store.get(), ""), (std::vector<std::string>{"A", "B", "M", "N", "Z"}));
    EXPECT_EQ(Children(store.get(), "A"), (std::vector<std::string>{"A", "M", "Z"}));
}

// Each walk has its own records: values set on nested paths in any order keep every
// record they touched.
TEST_F(RegistryFile, NestedWritesKeepEveryRecord)
{
    auto store = Open();
    // Set out of order and at several depths, so new keys go in before, between and after existing
    // siblings, and L.A.A.A makes three keys in one call.
    const std::vector<std::pair<std::string, uint32_t>> values{
        {"K.B.B", 1}, {"K.A", 2}, {"K.B.A", 3}, {"K.C", 4}, {"J", 5}, {"K.B.C", 6}, {"L.A.A.A", 7}};
    for (const auto& [key, value] : values)
        ASSERT_EQ(RegSetDWORD(store.get(), key, value), RegistryOk) << key;
    // A second store opened while the first is still open must read everything from the file.
    auto reopened = Open();
    for (const auto& [key, value] : values) {
        uint32_t got = 0;
        EXPECT_EQ(RegGetDWORD(reopened.get(), key, &got), RegistryOk) << key;
        EXPECT_EQ(got, value) << key;
    }
    EXPECT_EQ(Children(reopened.get(), "K.B"), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(RegistryFile, PathsAndTypesAreChecked)
{
    auto store = Open();
    // a is a string value at the root; the last refused path tries to use it as a key.
    ASSERT_EQ(RegSetString(store.get(), "a", "text"), RegistryOk);
    // A name is read as a NUL-terminated string at the start of a record and the type sits at
    // offset 128, so 127 characters and the NUL fill that space; 128 is refused whether it is the
    // last or the first name in the path.
    const std::string name127(127, 'n');
    const std::string name128(128, 'n');
    const struct {
        std::string path;
        int result;
    } sets[] = {
        {"", RegistryBadArgument},
        {"A..B", RegistryBadArgument},
        {".A", RegistryBadArgument},
        {"A.", RegistryBadArgument},
        {".", RegistryBadArgument},
        {"K." + name127, RegistryOk},
        {"K." + name128, RegistryNameTooLong},
        {name128 + ".K", RegistryNameTooLong},
        {"a.b", RegistryTypeMismatch},  // a is a string, not a key
    };
    // Each path is tried with the same value; the failure message names the path.
    for (const auto& c : sets)
        EXPECT_EQ(RegSetDWORD(store.get(), c.path, 1), c.result) << c.path;
    // Nothing of a refused path was made.
    EXPECT_EQ(Children(store.get(), ""), (std::vector<std::string>{"a", "K"}));

    EXPECT_EQ(RegSetString(store.get(), "K.a", "x"), RegistryOk);
    // Case is ignored in lookups, so k.A.b reaches the string K.a and fails as a mismatch instead
    // of making new keys.
    EXPECT_EQ(RegSetString(store.get(), "k.A.b", "x"), RegistryTypeMismatch);
    EXPECT_EQ(RegSetDWORD(store.get(), "a", 1), RegistryTypeMismatch);
    uint32_t value = 0;
    // A type mismatch on a read is reported with the same code as on a write.
    EXPECT_EQ(RegGetDWORD(store.get(), "a", &value), RegistryTypeMismatch);
    EXPECT_EQ(RegGetDWORD(store.get(), "missing", &value), RegistryNotFound);
    // A missing key inside a path is NotFound, while passing through a value, as in K.a.x, is a
    // mismatch.
    EXPECT_EQ(RegGetDWORD(store.get(), "K.missing.x", &value), RegistryNotFound);
    EXPECT_EQ(RegGetDWORD(store.get(), "K.a.x", &value), RegistryTypeMismatch);
    EXPECT_EQ(RegGetDWORD(nullptr, "a", &value), RegistryBadArgument);
    EXPECT_EQ(RegGetDWORD(store.get(), "a", nullptr), RegistryBadArgument);
    std::vector<uint8_t> block;
    int32_t count = 0;
    // Only keys can be listed: a value is a mismatch, an unknown name NotFound.
    EXPECT_EQ(RegEnumKey(store.get(), "a", &block, &count), RegistryTypeMismatch);
    EXPECT_EQ(RegEnumKey(store.get(), "none", &block, &count), RegistryNotFound);
    EXPECT_EQ(RegEnumKey(nullptr, "", &block, &count), RegistryBadArgument);
    EXPECT_EQ(RegCreateKey(nullptr, "a"), RegistryBadArgument);
}

TEST_F(RegistryFile, NamesDifferingInCaseAreOneRecord)
{
    auto store = Open();
    // Both paths name one record, so the second write replaces the first value, and the listing
    // shows the name kept in its first spelling, Printer.
    ASSERT_EQ(RegSetString(store.get(), "System.Printer", "first"), RegistryOk);
    ASSERT_EQ(RegSetString(store.get(), "SYSTEM.PRINTER", "second"), RegistryOk);
    EXPECT_EQ(GetString(store.get(), "system.printer"), std::string("second\0", 7));
    EXPECT_EQ(Children(store.get(), "sYSTEm"), std::vector<std::string>{"Printer"});
    // Letters sort without regard to case, before the characters that lie between the
    // upper- and lower-case letters.
    for (const char* key : {"b", "_", "A", "C"})
        ASSERT_EQ(RegCreateKey(store.get(), std::string("O.") + key), RegistryOk);
    EXPECT_EQ(Children(store.get(), "O"), (std::vector<std::string>{"_", "A", "b", "C"}));
}

TEST_F(RegistryFile, ValuesAreCopiedOnlyIntoBuffersLargeEnough)
{
    auto store = Open();
    // 2000 characters need 2001 bytes with the NUL, more than the 1024 offered.
    ASSERT_EQ(RegSetString(store.get(), "S", std::string(2000, 's')), RegistryOk);
    std::vector<char> buffer(1024);
    uint32_t size = 1024;
    EXPECT_EQ(RegGetString(store.get(), "S", buffer.data(), &size), RegistryBufferTooSmall);
    // On BufferTooSmall the size is set to the room needed, so the caller can retry with a buffer
    // of that size.
    EXPECT_EQ(size, 2001u);
    // A zero size or a null buffer is a bad argument, not a too-small buffer.
    size = 0;
    EXPECT_EQ(RegGetString(store.get(), "S", buffer.data(), &size), RegistryBadArgument);
    size = 10;
    EXPECT_EQ(RegGetString(store.get(), "S", nullptr, &size), RegistryBadArgument);

    const uint8_t bytes[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(RegSetBinary(store.get(), "B", bytes, 5), RegistryOk);
    // Binary values have no terminator, so 5 bytes of room is enough and 4 is not.
    size = 4;
    EXPECT_EQ(RegGetBinary(store.get(), "B", buffer.data(), &size), RegistryBufferTooSmall);
    EXPECT_EQ(size, 5u);
    size = 5;
    EXPECT_EQ(RegGetBinary(store.get(), "B", buffer.data(), &size), RegistryOk);
    EXPECT_EQ(RegSetBinary(store.get(), "B", nullptr, 5), RegistryBadArgument);
}

TEST_F(RegistryFile, AShorterValueKeepsItsBlockALongerOneGetsANewBlock)
{
    auto store = Open();
    ASSERT_EQ(RegSetString(store.get(), "SYSTEM.Name", "a long first value"), RegistryOk);
    // The file's size once the first value's data block exists.
    const auto size = home.Read("corvane.reg").size();
    // "short" fits in the 19-byte block of "a long first value" (18 characters and a NUL), so the
    // file does not grow.
    ASSERT_EQ(RegSetString(store.get(), "SYSTEM.Name", "short"), RegistryOk);
    EXPECT_EQ(home.Read("corvane.reg").size(), size);
    ASSERT_EQ(RegSetString(store.get(), "SYSTEM.Name", "a value longer than the first one"), RegistryOk);
    // The 33 characters and their NUL need 34 bytes, more than the old block, so the file grows by
    // exactly one new block of that size.
    EXPECT_EQ(home.Read("corvane.reg").size(), size + 34);
    EXPECT_EQ(GetString(store.get(), "SYSTEM.Name"), std::string("a value longer than the first one\0", 34));
    // Going back to 19 bytes fits in the 34-byte block now in use, and the value reads back whole.
    ASSERT_EQ(RegSetString(store.get(), "SYSTEM.Name", "a long first value"), RegistryOk);
    EXPECT_EQ(GetString(store.get(), "SYSTEM.Name"), std::string("a long first value\0", 19));
}

// The store is opened with seed 0, for which the scrambler leaves records and data as
// they are.
TEST_F(RegistryFile, SeedZeroLeavesTheFilePlain)
{
    auto store = Open(0);
    ASSERT_EQ(RegSetString(store.get(), "SYSTEM.Words", "plain words"), RegistryOk);
    const std::vector<uint8_t> bytes = home.Read("corvane.reg");
    // Four version bytes, three records (root, SYSTEM and Words) and the 12 bytes of "plain words"
    // with its NUL.
    ASSERT_EQ(bytes.size(), 4 + 3 * RegistryRecordSize + 12);
    // SYSTEM is the first record after the root, and its name reads as plain text from the
    // record's start.
    const size_t system = 4 + RegistryRecordSize;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + system)), "SYSTEM");
    // Offset 168 of a key record holds the offset of its first child, here Words, placed right
    // after SYSTEM.
    EXPECT_EQ(GetU32LE(bytes.data() + system + 168), system + RegistryRecordSize);
    // The data block is last in the file and reads as it was written.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + bytes.size() - 12)), "plain words");
}

TEST_F(RegistryFile, AStoreSeesWhatAnotherProcessWrote)
{
    // Two stores on one file: each call reads the file anew, so a write through one is seen by the
    // other without reopening.
    auto first = Open();
    auto second = Open();
    ASSERT_EQ(RegSetDWORD(first.get(), "SYSTEM.Count", 1), RegistryOk);
    uint32_t value = 0;
    EXPECT_EQ(RegGetDWORD(second.get(), "SYSTEM.Count", &value), RegistryOk);
    EXPECT_EQ(value, 1u);
    ASSERT_EQ(RegSetDWORD(second.get(), "SYSTEM.Other", 2), RegistryOk);
    EXPECT_EQ(Children(first.get(), "SYSTEM"), (std::vector<std::string>{"Count", "Other"}));

    // A file replaced by something that is not a store is reported, not written over.
    home.Write("corvane.reg", {9, 0, 0, 0});
    // The file no longer reads as a store of a known version, so the write is refused and nothing
    // is written.
    EXPECT_EQ(RegSetDWORD(first.get(), "SYSTEM.Count", 3), RegistryBadVersion);
    EXPECT_EQ(home.Read("corvane.reg"), (std::vector<uint8_t>{9, 0, 0, 0}));
    unlink(path.c_str());
    // With the file gone the open store reports CannotOpen, so each call opens the path anew.
    EXPECT_EQ(RegGetDWORD(first.get(), "SYSTEM.Count", &value), RegistryCannotOpen);
}

// A damaged file gives a read failure, never a loop or a read outside the file.
TEST_F(RegistryFile, DamagedListsAreReadFailures)
{
    auto store = Open();
    ASSERT_EQ(RegCreateKey(store.get(), "A"), RegistryOk);
    ASSERT_EQ(RegCreateKey(store.get(), "B"), RegistryOk);
    std::vector<uint8_t> bytes = home.Read("corvane.reg");
    // Root, A and B only: key records carry no data blocks.
    ASSERT_EQ(bytes.size(), 4 + 3 * RegistryRecordSize);
    const size_t a = 4 + RegistryRecordSize;  // the first child, A
    ASSERT_EQ(GetU32LE(bytes.data() + 4 + 168), a);

    std::vector<uint8_t> loop = bytes;
    // Looking up C walks the root's children past A, so this self-link would repeat forever unless
    // the walk is bounded.
    PutU32LE(loop.data() + a + 184, static_cast<uint32_t>(a));  // A is its own next sibling
    home.Write("corvane.reg", loop);
    store = Open();
    uint32_t value = 0;
    EXPECT_EQ(RegGetDWORD(store.get(), "C", &value), RegistryReadFailed);
    EXPECT_EQ(RegSetDWORD(store.get(), "C", 1), RegistryReadFailed);
    std::vector<uint8_t> block;
    int32_t count = 0;
    EXPECT_EQ(RegEnumKey(store.get(), "", &block, &count), RegistryReadFailed);

    std::vector<uint8_t> outside = bytes;
    // An offset far past the end of this small file.
    PutU32LE(outside.data() + a + 184, 1u << 30);
    home.Write("corvane.reg", outside);
    store = Open();
    EXPECT_EQ(RegGetDWORD(store.get(), "C", &value), RegistryReadFailed);

    std::vector<uint8_t> data = bytes;
    PutU32LE(data.data() + a + 128, RegistryTypeString);
    PutU32LE(data.data() + a + 132, 50);
    PutU32LE(data.data() + a + 152, static_cast<uint32_t>(bytes.size() - 10));
    home.Write("corvane.reg", data);
    store = Open();
    char text[100];
    uint32_t size = sizeof text;
    EXPECT_EQ(RegGetString(store.get(), "A", text, &size), RegistryReadFailed);
}

// Counts the write steps of one change, or fails or ends the process at one of them.
int stepsSeen = 0;
// -1 never matches a step, so the hook allows every step until a test sets it.
int failAtStep = -1;
bool exitAtStep = false;

// A plain function reading global counters, so it can be passed as the write hook; returning false
// makes that step fail.
bool CountingHook(RegistryWriteStep)
{
    // Steps are numbered from 0 in the order the hook is called.
    const int step = stepsSeen++;
    if (step != failAtStep)
        return true;
    if (exitAtStep)
        _exit(0);
    return false;
}

class RegistryWrites : public RegistryFile {
 protected:
    // The store before the change: a few values, enough for several write pieces.
    void SetUp() override
    {
        // The base makes the empty store first.
        RegistryFile::SetUp();
        auto store = Open();
        for (int i = 0; i < 20; ++i)
            ASSERT_EQ(RegSetDWORD(store.get(), "SYSTEM.Before" + std::to_string(i), i), RegistryOk);
        // A byte copy of the store before the change, written back before each trial.
        before = home.Read("corvane.reg");
        // The hook counters are reset so nothing from an earlier test carries into this one.
        stepsSeen = 0;
        failAtStep = -1;
        exitAtStep = false;
    }

    // The change: a key linked in front of the others, a value under it with its data
    // block, and the records around them rewritten.
    static int Change(RegistryStore* store) { return RegSetString(store, "SYSTEM.Added.Text", "after"); }

    // Whether the store reads as it was before the change or as it is after, and which.
    enum class State { Before, After, Torn };
    State Read(RegistryStore* store)
    {
        // Any of the twenty earlier values missing or wrong means the store was damaged, whatever
        // the new value shows.
        for (int i = 0; i < 20; ++i) {
            uint32_t value = 0;
            if (RegGetDWORD(store, "SYSTEM.Before" + std::to_string(i), &value) != RegistryOk ||
                value != static_cast<uint32_t>(i))
                return State::Torn;
        }
        const std::string text = GetString(store, "SYSTEM.Added.Text");
        // NotFound, seen through GetString's error text, means the change never landed.
        if (text == "error " + std::to_string(RegistryNotFound))
            return State::Before;
        if (text == std::string("after\0", 6))
            return State::After;
        return State::Torn;
    }

    std::vector<uint8_t> before;
};

TEST_F(RegistryWrites, AFailedWriteAtEveryStepLeavesTheStoreAsItWas)
{
    // One change with every step allowed, to count the steps.
    {
        auto store = Open();
        SetRegistryWriteHook(CountingHook);
        ASSERT_EQ(Change(store.get()), RegistryOk);
        SetRegistryWriteHook(nullptr);
        ASSERT_EQ(Read(store.get()), State::After);
    }
    // The number of steps the change took with none failed.
    const int steps = stepsSeen;
    ASSERT_EQ(steps, 4) << "the journal's creation, its one piece, its flush, and the change written in";

    // For each step: write the old bytes back, fail exactly that step, and check nothing changed
    // on disk, in the open store or in a freshly opened one.
    for (int step = 0; step < steps; ++step) {
        home.Write("corvane.reg", before);
        auto store = Open();
        ASSERT_EQ(Read(store.get()), State::Before);
        stepsSeen = 0;
        failAtStep = step;
        SetRegistryWriteHook(CountingHook);
        EXPECT_EQ(Change(store.get()), RegistryWriteFailed) << step;
        SetRegistryWriteHook(nullptr);
        EXPECT_EQ(home.Read("corvane.reg"), before) << step;
        EXPECT_EQ(Read(store.get()), State::Before) << step;
        EXPECT_EQ(Read(Open().get()), State::Before) << step;
        EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"}) << step << ": no temporary file left";
        // The store goes on working.
        EXPECT_EQ(Change(store.get()), RegistryOk) << step;
        EXPECT_EQ(Read(store.get()), State::After) << step;
    }
}

TEST_F(RegistryWrites, AJournalThatIsNotWholeIsDroppedAndAWholeOneWrittenIn)
{
    std::vector<uint8_t> journal;
    {
        // The change cannot be written in: it is undone, and its journal with it.
        auto store = Open();
        // Only the apply step, the change written into the store, is failed.
        SetRegistryWriteHook([](RegistryWriteStep step) {
            if (step == RegistryWriteApply)
                return false;
            return true;
        });
        EXPECT_EQ(Change(store.get()), RegistryWriteFailed);
        SetRegistryWriteHook(nullptr);
        EXPECT_EQ(Read(store.get()), State::Before);
        // The failed apply leaves the file byte for byte as before and its journal removed.
        EXPECT_EQ(home.Read("corvane.reg"), before);
        EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"});
    }
    {
        auto store = Open();
        ASSERT_EQ(Change(store.get()), RegistryOk);
    }
    // The store after one whole change, to compare with what a replayed journal produces.
    const std::vector<uint8_t> after = home.Read("corvane.reg");
    // Rebuild that journal from the store before and after: the only way to get one
    // without a process ending in the middle.
    home.Write("corvane.reg", before);
    {
        // The child ends itself as the apply step begins, so the journal is complete and the store
        // still untouched.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = RegOpenFile(path, 0, 0, nullptr);
            SetRegistryWriteHook([](RegistryWriteStep step) {
                if (step == RegistryWriteApply)
                    _exit(0);
                return true;
            });
            Change(store.get());
            // Exit code 1 means the hook was never reached, which the parent's check rejects.
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    journal = home.Read("corvane.reg-journal");
    ASSERT_FALSE(journal.empty());
    EXPECT_EQ(home.Read("corvane.reg"), before) << "not yet written in";

    // Cut short or damaged anywhere, it is dropped and the store is as it was.
    for (size_t cut : {size_t{0}, size_t{4}, size_t{12}, journal.size() / 2, journal.size() - 1}) {
        home.Write("corvane.reg", before);
        home.Write("corvane.reg-journal", std::vector<uint8_t>(journal.begin(), journal.begin() + static_cast<long>(cut)));
        EXPECT_EQ(Read(Open().get()), State::Before) << cut;
        EXPECT_EQ(home.Read("corvane.reg"), before) << cut;
        EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"}) << cut;
    }
    for (size_t flip : {size_t{0}, size_t{9}, size_t{20}, journal.size() - 2}) {
        std::vector<uint8_t> damaged = journal;
        // XOR with 0x40 changes one bit, at the start, inside and near the end of the journal.
        damaged[flip] ^= 0x40;
        home.Write("corvane.reg", before);
        home.Write("corvane.reg-journal", damaged);
        EXPECT_EQ(Read(Open().get()), State::Before) << flip;
        EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"}) << flip;
    }
    // Whole, it is written in, also over a store it was already partly written into.
    for (bool partly : {false, true}) {
        std::vector<uint8_t> start = before;
        // The first half of the file already holds the after bytes, as if an earlier replay
        // stopped part way; replaying again must still give exactly the after file.
        if (partly)
            std::copy(after.begin(), after.begin() + static_cast<long>(before.size() / 2), start.begin());
        home.Write("corvane.reg", start);
        home.Write("corvane.reg-journal", journal);
        auto store = Open();
        EXPECT_EQ(Read(store.get()), State::After) << partly;
        EXPECT_EQ(home.Read("corvane.reg"), after) << partly;
        EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"}) << partly;
    }
    // A new store made over the old one never takes the old one's journal.
    home.Write("corvane.reg-journal", journal);
    ASSERT_EQ(RegCreateFile(path, true), RegistryOk);
    EXPECT_EQ(Children(Open().get(), ""), std::vector<std::string>{});
}

TEST_F(RegistryWrites, ACreateThatFailsLeavesNoFile)
{
    const std::string fresh = home.File("fresh.reg");
    // Failing the first step, creating the file, reports CannotOpen; failing any later step
    // reports WriteFailed.
    const int expected[] = {RegistryCannotOpen, RegistryWriteFailed, RegistryWriteFailed, RegistryWriteFailed};
    for (int step = 0; step < 4; ++step) {
        stepsSeen = 0;
        failAtStep = step;
        SetRegistryWriteHook(CountingHook);
        EXPECT_EQ(RegCreateFile(fresh, false), expected[step]) << step;
        SetRegistryWriteHook(nullptr);
        // The hook is called once for each step up to the failing one, so the create stops there.
        EXPECT_EQ(stepsSeen, step + 1) << "create, one piece, flush, rename";
        EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"}) << step;
    }
    EXPECT_EQ(RegCreateFile(fresh, false), RegistryOk);
}

TEST_F(RegistryWrites, AProcessEndedInTheMiddleOfAChangeLeavesTheStoreBeforeOrAfter)
{
    int steps = 0;
    {
        auto store = Open();
        SetRegistryWriteHook(CountingHook);
        ASSERT_EQ(Change(store.get()), RegistryOk);
        SetRegistryWriteHook(nullptr);
        steps = stepsSeen;
    }
    // The loop runs one past the last step, where the hook never matches and the child finishes
    // the change.
    for (int step = 0; step <= steps; ++step) {
        home.Write("corvane.reg", before);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto store = RegOpenFile(path, 0, 0, nullptr);
            stepsSeen = 0;
            failAtStep = step;
            exitAtStep = true;
            SetRegistryWriteHook(CountingHook);
            // Both the hook's _exit and a finished change give exit code 0; 1 appears only if the
            // change itself reports failure.
            _exit(Change(store.get()) == RegistryOk ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << step;
        // Ended before its journal was whole, the change never held; once it was whole
        // (the flush and later: a killed process loses no byte it wrote), the next
        // opening writes it in.
        const bool journalWhole = step >= 2;
        auto store = Open();
        ASSERT_TRUE(store) << step;
        EXPECT_EQ(Read(store.get()), journalWhole ? State::After : State::Before) << step;
        EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"}) << step << ": the journal is gone";
        // The store goes on from whatever the ended process left.
        EXPECT_EQ(Change(store.get()), RegistryOk) << step;
        EXPECT_EQ(Read(Open().get()), State::After) << step;
    }
}

// A change writes what it changes: the store's other bytes are neither copied nor
// written again, however large the store.
TEST_F(RegistryWrites, AChangeWritesOnlyWhatItChanges)
{
    auto store = Open();
    const std::vector<uint8_t> big(60000, 0x5A);
    // Forty values of 60000 bytes make the file over 2.4 MB, so copying it on a change would show
    // up as many pieces.
    for (int i = 0; i < 40; ++i)
        ASSERT_EQ(RegSetBinary(store.get(), "SYSTEM.Big" + std::to_string(i), big.data(), static_cast<uint32_t>(big.size())),
                  RegistryOk);
    struct stat was {};
    ASSERT_EQ(stat(path.c_str(), &was), 0);
    ASSERT_GT(was.st_size, 40 * 60000);

    // Static so the capture-less lambda passed as the hook can count into it.
    static int pieces;
    pieces = 0;
    SetRegistryWriteHook([](RegistryWriteStep step) {
        if (step == RegistryWritePiece)
            ++pieces;
        return true;
    });
    ASSERT_EQ(RegSetDWORD(store.get(), "SYSTEM.Before3", 33), RegistryOk);
    EXPECT_EQ(pieces, 1) << "one record's worth of journal";
    pieces = 0;
    ASSERT_EQ(RegSetString(store.get(), "USERS.ann.Colour", "blue"), RegistryOk);
    EXPECT_EQ(pieces, 1) << "two new keys, a value and the records they are linked from";
    SetRegistryWriteHook(nullptr);

    struct stat is {};
    ASSERT_EQ(stat(path.c_str(), &is), 0);
    EXPECT_EQ(is.st_ino, was.st_ino) << "changed in place, not rewritten";
    uint32_t value = 0;
    auto again = Open();
    ASSERT_EQ(RegGetDWORD(again.get(), "SYSTEM.Before3", &value), RegistryOk);
    EXPECT_EQ(value, 33u);
    EXPECT_EQ(GetString(again.get(), "USERS.ann.Colour"), std::string("blue\0", 5));
}

// The caps: a change that would pass the size or the count of keys and values is refused
// and leaves the store as it was; up to the caps everything is taken.
class RegistryCaps : public RegistryWrites {
 protected:
    void TearDown() override
    {
        // Zero turns each cap off; the caps are global and would otherwise hold for later tests.
        SetRegistryCaps(0, 0);
        RegistryWrites::TearDown();
    }
};

TEST_F(RegistryCaps, ChangesPastTheCapsAreRefusedAndLeaveTheStoreAsItWas)
{
    // 20 values under SYSTEM: 21 entries; room for 4 more.
    SetRegistryCaps(0, 25);
    auto store = Open();
    EXPECT_EQ(RegSetDWORD(store.get(), "SYSTEM.A", 1), RegistryOk);
    EXPECT_EQ(RegSetDWORD(store.get(), "SYSTEM.B.C", 2), RegistryOk) << "two entries: 24";
    EXPECT_EQ(RegSetDWORD(store.get(), "SYSTEM.D.E", 3), RegistryStoreFull) << "26 would pass 25";
    EXPECT_EQ(RegSetDWORD(store.get(), "SYSTEM.D", 3), RegistryOk) << "25: exactly the cap";
    const std::vector<uint8_t> full = home.Read("corvane.reg");
    // At the cap, new keys and new values are both refused and the file is not touched.
    EXPECT_EQ(RegCreateKey(store.get(), "USERS.x"), RegistryStoreFull);
    EXPECT_EQ(RegSetString(store.get(), "SYSTEM.New", "x"), RegistryStoreFull);
    EXPECT_EQ(home.Read("corvane.reg"), full);
    // Values already there still change.
    EXPECT_EQ(RegSetDWORD(store.get(), "SYSTEM.A", 7), RegistryOk);
    uint32_t value = 0;
    EXPECT_EQ(RegGetDWORD(store.get(), "SYSTEM.A", &value), RegistryOk);
    EXPECT_EQ(value, 7u);
    // The count is the file's, whoever opens it.
    EXPECT_EQ(RegSetDWORD(Open().get(), "SYSTEM.F", 1), RegistryStoreFull);

    // A size cap 1000 bytes above the file as it is now, and no count cap.
    SetRegistryCaps(static_cast<uint32_t>(full.size() + 1000), 0);
    EXPECT_EQ(RegSetString(store.get(), "SYSTEM.G", std::string(300, 'g')), RegistryOk) << "a record and 301 bytes";
    const std::vector<uint8_t> nearly = home.Read("corvane.reg");
    // After G's record and data, the room left is too small for another record and 501 bytes.
    EXPECT_EQ(RegSetString(store.get(), "SYSTEM.H", std::string(500, 'h')), RegistryStoreFull);
    EXPECT_EQ(home.Read("corvane.reg"), nearly);
    EXPECT_EQ(home.Entries(), std::vector<std::string>{"corvane.reg"});
    // A value rewritten in its own block does not grow the file, so it is taken.
    EXPECT_EQ(RegSetString(store.get(), "SYSTEM.G", std::string(200, 'k')), RegistryOk);
    EXPECT_EQ(GetString(store.get(), "SYSTEM.G"), std::string(200, 'k') + std::string(1, '\0'));
}

}  // namespace

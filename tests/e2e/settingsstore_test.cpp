// The settings store through the server binary: an administrator creates and opens the
// store, users keep values of their own, and malformed requests are refused while the
// server goes on serving.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "foundation/byteorder.h"
#include "session_fixture.h"
#include "settingsstore/registryblock.h"
#include "settingsstore/registryclient.h"
#include "settingsstore/registryrequests.h"

namespace {

using e2e::Headers;

// The users of the session fixture and one whose name holds a dot.
const std::string StoreUsers = std::string(e2e::SessionUsersFile) +
                               "user bob.smith tulips\n"
                               "access bob.smith Live Corvane Guest - cannot do anything by default\n";

// Fixture for settings-store tests that holds four logon ids. Each request helper opens a new
// connection under the given logon id, sends one registry request through the client library and
// returns the reply. If the client call does not return 0, the helper records a failure but still
// returns the reply. Until StartAndLogOn or LogOnEveryone has run, every id is 0.
class SettingsStore : public e2e::SessionServerTest {
 protected:
    // Starts the server on a set-up home and logs the users on.
    void StartAndLogOn()
    {
        // StoreUsers adds bob.smith to the fixture's users, so the store's handling of a dot
        // inside a user name can be tested.
        ASSERT_TRUE(StartWithUsers({}, StoreUsers));
        // Inside a void helper, ASSERT only returns from that helper. ASSERT_NO_FATAL_FAILURE
        // passes a failure in SetUpHome on to this helper, and the tests wrap StartAndLogOn in the
        // same way.
        ASSERT_NO_FATAL_FAILURE(SetUpHome());
        ASSERT_NO_FATAL_FAILURE(LogOnEveryone());
    }

    // After each server restart, the tests call this again to get fresh ids for all four users.
    void LogOnEveryone()
    {
        // Of these four users, only the administrator's requests to create, open or close the
        // store, or to make keys, are accepted in the tests below.
        admin = Logon("Administrator", "brackenfolder").logonId;
        alice = Logon("alice", "secret").logonId;
        bob = Logon("bob", "hunter2").logonId;
        dotted = Logon("bob.smith", "tulips").logonId;
        // The checks come after all four logons, so every logon is tried even if an earlier one
        // failed. A refused logon gives id 0.
        ASSERT_NE(admin, 0u);
        ASSERT_NE(alice, 0u);
        ASSERT_NE(bob, 0u);
        ASSERT_NE(dotted, 0u);
    }

    // The headers of a request without a body.
    Headers Simple(uint32_t logonId, uint32_t id) { return e2e::Request(server.Port(), logonId, id, 0).headers; }

    // kind picks the root the name is read under. The helper takes kind before name, but
    // ClientRegSetDWORD takes name before kind.
    RegistryReply SetDWORD(uint32_t logonId, int32_t kind, const std::string& name, uint32_t value)
    {
        RegistryReply reply;
        auto connection = Connect(logonId);
        // EXPECT rather than ASSERT, so the helper still returns the reply when the client call
        // fails.
        EXPECT_EQ(ClientRegSetDWORD(*connection, name, kind, value, reply), 0);
        return reply;
    }
    RegistryReply SetString(uint32_t logonId, int32_t kind, const std::string& name, const std::string& text)
    {
        RegistryReply reply;
        auto connection = Connect(logonId);
        EXPECT_EQ(ClientRegSetString(*connection, name, kind, text, reply), 0);
        return reply;
    }
    RegistryReply SetBinary(uint32_t logonId, int32_t kind, const std::string& name, const std::vector<uint8_t>& bytes)
    {
        RegistryReply reply;
        auto connection = Connect(logonId);
        EXPECT_EQ(ClientRegSetBinary(*connection, name, kind, bytes, reply), 0);
        return reply;
    }
    // id picks the request. The tests use 7007 to read a DWORD, 7009 to read a string and 7011 to
    // read a binary value.
    RegistryReply Get(uint32_t logonId, uint32_t id, int32_t kind, const std::string& name)
    {
        RegistryReply reply;
        auto connection = Connect(logonId);
        EXPECT_EQ(ClientRegGetValue(*connection, id, name, kind, reply), 0);
        return reply;
    }
    // path is dotted, and "" lists the store's root.
    RegistryReply Enum(uint32_t logonId, const std::string& path)
    {
        RegistryReply reply;
        auto connection = Connect(logonId);
        EXPECT_EQ(ClientRegEnumKey(*connection, path, reply), 0);
        return reply;
    }
    // Creating a key is an administrator's request. Other users get the denial as the second
    // header.
    RegistryReply CreateKey(uint32_t logonId, const std::string& path)
    {
        RegistryReply reply;
        auto connection = Connect(logonId);
        EXPECT_EQ(ClientRegPathRequest(*connection, RegCreateKeyMessage, path, reply), 0);
        return reply;
    }

    // The answer of a value request as the second header {code, value}.
    static std::pair<uint32_t, int32_t> Second(const RegistryReply& reply)
    {
        // The first header must be a success whatever the request's result. The result itself
        // comes in the second header.
        EXPECT_EQ(reply.first.MessageID, ZorbReplySuccess);
        // If no second header arrived, the pair is {0, value}. A reply cut short after the first
        // header therefore never equals Ok, Denied or NoPath.
        return {reply.answered ? reply.second.MessageID : 0, reply.Value()};
    }

    // "name type" of each child in an enumeration answer.
    static std::vector<std::string> Listed(const RegistryReply& reply)
    {
        std::vector<std::string> names;
        // count is the number of records in the enumeration block. Each record is read from data
        // by its index.
        for (int32_t i = 0; i < reply.count; ++i) {
            auto record = RegistryBlockRecord(reply.data, i);
            // A record that cannot be read fails the test and is skipped, so the list comes out
            // shorter.
            EXPECT_TRUE(record);
            if (record)
                names.push_back(std::string(RegistryRecordName(*record)) + " " + std::to_string(record->type));
        }
        return names;
    }

    // Stored strings come back with their NUL, which is why the expectations end in "\0".
    std::string StringOf(const RegistryReply& reply) { return std::string(reply.data.begin(), reply.data.end()); }

    // Each id stays 0 until LogOnEveryone has logged that user on.
    uint32_t admin = 0;
    uint32_t alice = 0;
    uint32_t bob = 0;
    uint32_t dotted = 0;
};

// The code of the second header with its value. 2 is success, 6000 is permission denied, and 4 is
// failure, here without a path. The client's messages in the next test spell out the same codes.
constexpr std::pair<uint32_t, int32_t> Ok{2, 0};
constexpr std::pair<uint32_t, int32_t> Denied{6000, 0};
constexpr std::pair<uint32_t, int32_t> NoPath{4, 0};

// One test walks through the store from creation to restart. Each step depends on the state the
// step before it left.
TEST_F(SettingsStore, AnAdministratorCreatesTheStoreAndUsersKeepTheirOwnValues)
{
    ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
    const uint16_t port = server.Port();

    // Only an administrator creates, opens and closes the store or makes keys.
    for (uint32_t id : {7000u, 7001u, 7002u, 7003u})
        EXPECT_EQ(Simple(alice, id), (Headers{{2, 1}, {6000, 0}})) << id;
    // The server also writes the reason for the denial to its error output.
    EXPECT_EQ(Second(CreateKey(alice, "SYSTEM.X")), Denied);
    EXPECT_NE(server.ErrorOutput().find("IPRegCreate:Permission denied, the caller is not an administrator"),
              std::string::npos);
    // The administrator's 7003 succeeds even though no store is open.
    EXPECT_EQ(Simple(admin, 7003), (Headers{{2, 1}, {2, 0}}));
    // The path carries its NUL, and the length of 7 in the header counts that NUL.
    const std::string text("SYSTEM\0", 7);
    // For 7005 from the administrator, the server sends only the first header. Alice's attempt
    // gets the denial as a second header.
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", port, e2e::RequestBytes(admin, 7005, 7) + text), (Headers{{2, 1}}))
        << "taken, and answered by the first header alone";
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", port, e2e::RequestBytes(alice, 7005, 7) + text), (Headers{{2, 1}, {6000, 0}}));

    // No store yet.
    EXPECT_EQ(Simple(admin, 7001), (Headers{{2, 1}, {2, static_cast<uint32_t>(-4)}}));
    // With no store open, a set answers success with result -1, and a get answers failure 4 with
    // -1. The client spells -1 as "no settings store is open".
    EXPECT_EQ(Second(SetDWORD(alice, 1, "Width", 1)), (std::pair<uint32_t, int32_t>{2, -1}));
    EXPECT_EQ(Second(Get(alice, 7007, 1, "Width")), (std::pair<uint32_t, int32_t>{4, -1}));
    // Closing when no store is open returns -1.
    EXPECT_EQ(Simple(admin, 7002), (Headers{{2, 1}, {2, static_cast<uint32_t>(-1)}}));

    // Create makes corvane.reg in the home and leaves it open, so Alice can list it straight away.
    EXPECT_EQ(Simple(admin, 7000), (Headers{{2, 1}, {2, 0}}));
    struct stat st {};
    ASSERT_EQ(stat((server.Home() + "/corvane.reg").c_str(), &st), 0);
    // 0600: only the owner of the file can read or write it.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    RegistryReply root = Enum(alice, "");
    // The root lists its three top keys in name order, each of type 1. The client shows type 1 as
    // "key".
    EXPECT_EQ(Second(root), (std::pair<uint32_t, int32_t>{2, 840}));
    EXPECT_EQ(root.count, 3);
    EXPECT_EQ(Listed(root), (std::vector<std::string>{"DOCUMENTS 1", "SYSTEM 1", "USERS 1"}));
    // A second create finds the file and leaves no store open.
    EXPECT_EQ(Simple(admin, 7000), (Headers{{2, 1}, {2, static_cast<uint32_t>(-3)}}));
    EXPECT_NE(server.ErrorOutput().find("Error -3 during creating registry file"), std::string::npos);
    EXPECT_EQ(Second(Get(alice, 7007, 1, "Width")), (std::pair<uint32_t, int32_t>{4, -1}));
    EXPECT_EQ(Simple(admin, 7001), (Headers{{2, 1}, {2, 0}}));

    // A SYSTEM key made by the administrator, read and written by everybody.
    EXPECT_EQ(Second(CreateKey(admin, "SYSTEM.Printing.Margins")), Ok);
    EXPECT_EQ(Second(SetDWORD(alice, RegistryKindSystem, "Printing.Margins.Top", 10)), Ok);
    // Lookups ignore the case of each component, so "printing.margins.TOP" finds the value stored
    // as Printing.Margins.Top.
    EXPECT_EQ(Second(Get(bob, 7007, RegistryKindSystem, "printing.margins.TOP")), (std::pair<uint32_t, int32_t>{2, 10}));
    EXPECT_EQ(Second(SetString(bob, RegistryKindDocuments, "INVOICES.Title", "Invoices")), Ok);

    // Alice's own values.
    const std::vector<uint8_t> blob{0, 1, 2, 0, 255};
    // RegistryKindUser reads the name under USERS.<caller>. "Colour" is therefore stored at
    // USERS.alice.Colour, as the listing and the RegistryKindUsers read below confirm.
    EXPECT_EQ(Second(SetString(alice, RegistryKindUser, "Colour", "blue")), Ok);
    EXPECT_EQ(Second(SetDWORD(alice, RegistryKindUser, "Width", 7)), Ok);
    EXPECT_EQ(Second(SetBinary(alice, RegistryKindUser, "Blob", blob)), Ok);
    RegistryReply colour = Get(alice, 7009, RegistryKindUser, "Colour");
    // For a string, the value is its byte length with the NUL: "blue" gives 4 + 1 = 5.
    EXPECT_EQ(Second(colour), (std::pair<uint32_t, int32_t>{2, 5}));
    EXPECT_EQ(StringOf(colour), std::string("blue\0", 5));
    EXPECT_EQ(Get(alice, 7011, RegistryKindUser, "Blob").data, blob);
    EXPECT_EQ(Second(Get(alice, 7007, RegistryKindUser, "Width")), (std::pair<uint32_t, int32_t>{2, 7}));
    // Types are listed as numbers, in name order. Colour (string) is 2, Width (DWORD) is 3 and
    // Blob (binary) is 4.
    EXPECT_EQ(Listed(Enum(alice, "USERS.alice")), (std::vector<std::string>{"Blob 4", "Colour 2", "Width 3"}));
    EXPECT_EQ(StringOf(Get(alice, 7009, RegistryKindUsers, "alice.Colour")), std::string("blue\0", 5));

    // Bob cannot reach them, in any spelling; his own key is his alone.
    EXPECT_EQ(Second(Get(bob, 7009, RegistryKindUser, "Colour")), (std::pair<uint32_t, int32_t>{4, -8}));
    // Under the users' root, Bob is denied in any letter case, and also for the bare user key and
    // for the empty name, which is the root itself.
    for (const char* name : {"alice.Colour", "ALICE.Colour", "alice", ""})
        EXPECT_EQ(Second(Get(bob, 7009, RegistryKindUsers, name)), Denied) << name;
    EXPECT_EQ(Second(SetString(bob, RegistryKindUsers, "alice.Colour", "red")), Denied);
    for (const char* path : {"USERS", "users", "USERS.alice", "Users.ALICE.x"})
        EXPECT_EQ(Second(Enum(bob, path)), Denied) << path;
    // The denial is logged with the full path that was asked for.
    EXPECT_NE(server.ErrorOutput().find("IPRegGetString:Permission denied to USERS.alice.Colour"), std::string::npos);

    // A user whose name holds a dot has a key of its own, not a key inside Bob's.
    EXPECT_EQ(Second(SetString(dotted, RegistryKindUser, "x", "mine")), Ok);
    // bob.smith's key is a sibling of Bob's, stored as bob%2Esmith, so Bob's "smith.x" does not
    // find that user's value.
    EXPECT_EQ(Second(Get(bob, 7009, RegistryKindUser, "smith.x")), (std::pair<uint32_t, int32_t>{4, -8}));
    EXPECT_EQ(Second(Get(dotted, 7009, RegistryKindUsers, "bob.smith.x")), Denied);
    // Bob can create his own smith.x, and bob.smith's value stays "mine", as the next read shows.
    EXPECT_EQ(Second(SetString(bob, RegistryKindUser, "smith.x", "bob's")), Ok);
    EXPECT_EQ(StringOf(Get(dotted, 7009, RegistryKindUser, "x")), std::string("mine\0", 5));
    EXPECT_EQ(Second(Enum(dotted, "USERS.bob")), Denied);

    // The administrator sees every user's key.
    EXPECT_EQ(Listed(Enum(admin, "USERS")), (std::vector<std::string>{"alice 1", "bob 1", "bob%2Esmith 1"}));
    EXPECT_EQ(StringOf(Get(admin, 7009, RegistryKindUsers, "alice.Colour")), std::string("blue\0", 5));

    // A string too long for the answer buffer; an unknown kind.
    EXPECT_EQ(Second(SetString(alice, RegistryKindUser, "Long", std::string(1999, 'l'))), Ok);
    EXPECT_EQ(Second(Get(alice, 7009, RegistryKindUser, "Long")), (std::pair<uint32_t, int32_t>{4, -12}));
    // Kind 5 has no root, so both set and get answer failure 4 with value 0.
    EXPECT_EQ(Second(SetDWORD(alice, 5, "Width", 1)), NoPath);
    EXPECT_EQ(Second(Get(alice, 7007, 5, "Width")), NoPath);

    // The store survives a restart of the server, once it is opened again.
    EXPECT_EQ(server.Stop(), 0);
    ASSERT_TRUE(server.Start(login.Port()));
    ASSERT_NO_FATAL_FAILURE(LogOnEveryone());
    // The server opens no store when it starts. Reads fail with -1 until the administrator sends
    // 7001.
    EXPECT_EQ(Second(Get(alice, 7009, RegistryKindUser, "Colour")), (std::pair<uint32_t, int32_t>{4, -1}));
    EXPECT_EQ(Simple(admin, 7001), (Headers{{2, 1}, {2, 0}}));
    EXPECT_EQ(StringOf(Get(alice, 7009, RegistryKindUser, "Colour")), std::string("blue\0", 5));
    EXPECT_EQ(Second(Get(bob, 7007, RegistryKindSystem, "Printing.Margins.Top")), (std::pair<uint32_t, int32_t>{2, 10}));
    EXPECT_EQ(Simple(admin, 7002), (Headers{{2, 1}, {2, 0}}));
    // A second close, with nothing open, returns -1.
    EXPECT_EQ(Simple(admin, 7002), (Headers{{2, 1}, {2, static_cast<uint32_t>(-1)}}));
    // A logon id with no session gets only {6000, 1}, with no second header.
    EXPECT_EQ(e2e::Request(port, 0x1234, 7009, 0).headers, (Headers{{6000, 1}}));
    EXPECT_EQ(server.Stop(), 0);
}

// corvane-client's settings commands against the server.
TEST_F(SettingsStore, TheClientCreatesSetsGetsAndListsByDottedPath)
{
    // Runs the corvane-client binary against the server. Each command's exit status and standard
    // output are compared.
    ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
    // runs numbers the output files, so each run's output is kept in a file of its own.
    int runs = 0;
    auto client = [&](uint32_t logonId, const std::vector<std::string>& words) {
        const std::string output = dir.File("client" + std::to_string(++runs) + ".out");
        std::vector<std::string> argv{e2e::BinaryPath("corvane-client"), "--host", "127.0.0.1", "--port",
                                      std::to_string(server.Port()), "--logon", std::to_string(logonId)};
        argv.insert(argv.end(), words.begin(), words.end());
        // The status is 0 on success and 1 when the server refuses or fails. The loop at the end
        // expects 2 for malformed commands.
        const int status = e2e::RunProgram(argv, e2e::ProcessOptions{"", {}, output, "", ""});
        return std::make_pair(status, e2e::ReadFile(output));
    };
    using Run = std::pair<int, std::string>;
    // The text the client prints for a success reply with result 0.
    const std::string done = "reply 2 (success), result 0 (done)\n";
    const std::string notYours =
        "reply 6000 (permission denied: an administrator's request, or another user's key under USERS)\n";
    EXPECT_EQ(client(alice, {"regcreate"}), (Run{1, "regcreate: " + notYours}));
    EXPECT_EQ(client(admin, {"regcreate"}), (Run{0, "regcreate: " + done}));
    EXPECT_EQ(client(admin, {"regcreate"}),
              (Run{1, "regcreate: reply 2 (success), result -3 (the settings store exists already: open it with "
                      "regopen)\n"}));
    EXPECT_EQ(client(admin, {"regopen"}), (Run{0, "regopen: " + done}));
    EXPECT_EQ(client(admin, {"regkey", "SYSTEM.Printing"}), (Run{0, "regkey: " + done}));
    EXPECT_EQ(client(alice, {"regset", "SYSTEM.Printing.Copies", "dword", "3"}), (Run{0, "regset: " + done}));
    EXPECT_EQ(client(alice, {"regset", "ME.Colour", "string", "deep blue"}), (Run{0, "regset: " + done}));
    EXPECT_EQ(client(alice, {"regset", "me.Key", "binary", "00ff10"}), (Run{0, "regset: " + done}));
    EXPECT_EQ(client(alice, {"regget", "ME.Colour", "string"}), (Run{0, "deep blue\n"}));
    EXPECT_EQ(client(alice, {"regget", "ME.Key", "binary"}), (Run{0, "00ff10\n"}));
    EXPECT_EQ(client(bob, {"regget", "SYSTEM.Printing.Copies", "dword"}), (Run{0, "3\n"}));
    EXPECT_EQ(client(bob, {"regget", "USERS.alice.Colour", "string"}), (Run{1, "regget: " + notYours}));
    EXPECT_EQ(client(bob, {"regget", "ME.Colour", "string"}),
              (Run{1, "regget: reply 4 (failure), error -8 (no such key or value)\n"}));
    EXPECT_EQ(client(bob, {"regset", "SYSTEM.Printing.Copies", "string", "x"}),
              (Run{1, "regset: reply 2 (success), result -11 (a key or value of that name has another type)\n"}));
    // 0x1234 has no session, and the client names the --logon id as the cause.
    EXPECT_EQ(client(0x1234, {"regget", "ME.Colour", "string"}),
              (Run{1, "regget: reply 6000 (permission denied: the --logon id has no session)\n"}));
    EXPECT_EQ(client(alice, {"reglist"}), (Run{0, "DOCUMENTS key\nSYSTEM key\nUSERS key\n"}));
    EXPECT_EQ(client(alice, {"reglist", "USERS.alice"}), (Run{0, "Colour string deep blue\nKey binary 00ff10\n"}));
    EXPECT_EQ(client(alice, {"reglist", "SYSTEM.Printing"}), (Run{0, "Copies dword 3\n"}));
    EXPECT_EQ(client(admin, {"regclose"}), (Run{0, "regclose: " + done}));
    // regclose closed the store, so reads fail with -1 until it is opened again.
    EXPECT_EQ(client(alice, {"regget", "ME.Colour", "string"}),
              (Run{1, "regget: reply 4 (failure), error -1 (no settings store is open: the server opens none at its "
                      "start, so an administrator opens it with regopen (or makes a new one with regcreate) after "
                      "each start)\n"}));
    // Each command is malformed: a path without a known root, an unknown type, a DWORD of 2^32
    // (4294967296), a bad hex digit, an empty last component or a missing type. Each exits with
    // status 2, which is distinct from a refusal by the server.
    for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
             {"regset", "Colour", "string", "x"},
             {"regset", "ME.Colour", "text", "x"},
             {"regset", "ME.Width", "dword", "4294967296"},
             {"regset", "ME.Key", "binary", "0g"},
             {"regset", "ME.", "string", "x"},
             {"regget", "ME.Colour"}})
        EXPECT_EQ(client(alice, words).first, 2) << words[1];
    EXPECT_EQ(server.Stop(), 0);
}

// The bytes of a value request from Alice: header {id, name length}, the name, the kind
// and whatever follows.
std::string ValueRequest(uint32_t logonId, uint32_t id, const std::string& name, int32_t kind,
                         const std::string& rest = "")
{
    // The header's length counts only the name. The kind word and any rest follow after it,
    // outside that count.
    std::string bytes = e2e::RequestBytes(logonId, id, static_cast<uint32_t>(name.size()));
    bytes += name;
    uint8_t word[4];
    // Little-endian, through the unsigned cast, so kind -1 goes out as four 0xFF bytes.
    PutU32LE(word, static_cast<uint32_t>(kind));
    bytes.append(reinterpret_cast<char*>(word), 4);
    return bytes + rest;
}

// Encodes a length or value field the same way as the kind: Word(-1) gives FF FF FF FF.
std::string Word(int32_t value)
{
    uint8_t word[4];
    PutU32LE(word, static_cast<uint32_t>(value));
    return std::string(reinterpret_cast<char*>(word), 4);
}

// Malformed and hostile requests: each is refused with an answer or a closed connection,
// and the server goes on serving. Also run under the sanitizers.
TEST_F(SettingsStore, HostileRequestsAreRefusedAndTheServerGoesOn)
{
    // A short timeout, so the stalled client near the end is dropped soon enough for the test to
    // wait for it.
    server.Setting("CLIENTTIMEOUT", "1");
    ASSERT_NO_FATAL_FAILURE(StartAndLogOn());
    const uint16_t port = server.Port();
    // Creates the store and leaves it open for every case below.
    ASSERT_EQ(Simple(admin, 7000), (Headers{{2, 1}, {2, 0}}));
    // A value that must survive all the hostile cases. It is read back during the slow-client
    // check.
    ASSERT_EQ(Second(SetString(alice, RegistryKindUser, "Kept", "safe")), Ok);

    // Some cases get only the first header and then the connection closes.
    const Headers closed{{2, 1}};  // refused by closing after the first header
    const Headers noPath{{2, 1}, {4, 0}};
    // result(v) is a success whose second header carries v.
    auto result = [](int32_t value) { return Headers{{2, 1}, {2, static_cast<uint32_t>(value)}}; };
    // 1023 characters fit in the request but are too long once made into a full path, which gives
    // noPath. A component of 128 characters gives -10.
    const std::string name1023(1023, 'n');
    const std::string name128(128, 'n');
    // Each case holds raw bytes and the full header sequence the server should send for them.
    const struct {
        const char* what;
        std::string bytes;
        Headers expected;
    } cases[] = {
        // Cut short.
        {"header only", e2e::RequestBytes(alice, 7006, 5), closed},
        {"part of the name", e2e::RequestBytes(alice, 7006, 10) + "abc", closed},
        {"no kind", e2e::RequestBytes(alice, 7006, 5) + "Width", closed},
        {"half a kind", e2e::RequestBytes(alice, 7006, 5) + "Width" + Word(1).substr(0, 2), closed},
        {"no value", ValueRequest(alice, 7006, "Width", 4), closed},
        {"no length", ValueRequest(alice, 7008, "Name", 4), closed},
        {"fewer bytes than the length", ValueRequest(alice, 7008, "Name", 4, Word(10) + "abcd"), noPath},
        {"binary cut short", ValueRequest(alice, 7010, "Blob", 4, Word(100) + "xy"), noPath},
        {"no path for 7012", e2e::RequestBytes(alice, 7012, 8) + "USE", closed},
        // Oversized.
        {"a name of 5000 bytes", e2e::RequestBytes(alice, 7006, 5000) + std::string(5000, 'n'), closed},
        {"a name of 4 GiB", e2e::RequestBytes(alice, 7009, 0xFFFFFFFF) + "x", closed},
        {"a path of 2000 bytes", e2e::RequestBytes(alice, 7012, 2000) + std::string(2000, 'p'), closed},
        {"a negative length", ValueRequest(alice, 7008, "Name", 4, Word(-1) + "abc"), noPath},
        {"a length of 2 GiB", ValueRequest(alice, 7008, "Name", 4, Word(0x7FFFFFFF) + "abc"), noPath},
        {"a string of 64 KiB and one byte", ValueRequest(alice, 7008, "Name", 4, Word(65537)), noPath},
        {"a binary of 70000 bytes", ValueRequest(alice, 7010, "Blob", 4, Word(70000)), noPath},
        {"a negative binary length", ValueRequest(alice, 7010, "Blob", 4, Word(-5)), noPath},
        // Counts that disagree with the bytes.
        {"more bytes than the length", ValueRequest(alice, 7008, "Cut", 4, Word(3) + "abcdef"), result(0)},
        {"a string without its NUL", ValueRequest(alice, 7008, "Bare", 4, Word(3) + "xyz"), result(0)},
        {"a name with bytes after its NUL", ValueRequest(alice, 7006, std::string("A\0B", 3), 4, Word(9)), result(0)},
        // Unknown kinds and requests.
        {"kind 0", ValueRequest(alice, 7006, "Width", 0, Word(1)), noPath},
        {"kind 5", ValueRequest(alice, 7006, "Width", 5, Word(1)), noPath},
        {"kind -1", ValueRequest(alice, 7007, "Width", -1), noPath},
        {"a name too long for a path", ValueRequest(alice, 7007, name1023, 1), noPath},
        {"7013", e2e::RequestBytes(alice, 7013, 0), Headers{{2, 1}, {3, 0}}},
        {"7999", e2e::RequestBytes(alice, 7999, 0), Headers{{2, 1}, {3, 0}}},
        {"no session", ValueRequest(0x1234, 7007, "Width", 1), Headers{{6000, 1}}},
        // Hostile names and paths.
        {"an empty name", ValueRequest(alice, 7006, "", 1, Word(1)), result(-1)},
        {"an empty component", ValueRequest(alice, 7006, "A..B", 1, Word(1)), result(-1)},
        {"a leading dot", ValueRequest(alice, 7006, ".A", 1, Word(1)), result(-1)},
        {"a trailing dot", ValueRequest(alice, 7006, "A.", 1, Word(1)), result(-1)},
        {"parent steps", ValueRequest(alice, 7006, "../../etc/passwd", 1, Word(1)), result(-1)},
        {"a name of 128 characters", ValueRequest(alice, 7006, name128, 1, Word(1)), result(-10)},
        {"control characters", ValueRequest(alice, 7006, "\x01\x7f\xff", 1, Word(1)), result(0)},
        {"another user's key", ValueRequest(alice, 7008, "bob.Name", 3, Word(2) + std::string("x\0", 2)), Headers{{2, 1}, {6000, 0}}},
        {"a forged log line", ValueRequest(alice, 7007, "bob.x\nIPRegGetDWORD:forged", 3), Headers{{2, 1}, {6000, 0}}},
        {"the users' root", ValueRequest(alice, 7006, "", 3, Word(1)), Headers{{2, 1}, {6000, 0}}},
        {"every user", e2e::RequestBytes(alice, 7012, 6) + std::string("USERS\0", 6), Headers{{2, 1}, {6000, 0}}},
        {"an administrator's request", e2e::RequestBytes(alice, 7004, 9) + std::string("SYSTEM.X\0", 9),
         Headers{{2, 1}, {6000, 0}}},
        {"an empty component to list", e2e::RequestBytes(alice, 7012, 5) + std::string("A..B\0", 5),
         Headers{{2, 1}, {4, static_cast<uint32_t>(-1)}}},
    };
    // Each case uses its own connection, so a case the server closes does not affect the cases
    // after it.
    for (const auto& c : cases)
        EXPECT_EQ(e2e::ExchangeFrom("127.0.0.1", port, c.bytes), c.expected) << c.what;
    // The string and binary cases that were cut short leave these read failures in the error
    // output.
    EXPECT_NE(server.ErrorOutput().find("Unable to read value in IPRegSetString"), std::string::npos);
    EXPECT_NE(server.ErrorOutput().find("Unable to read value in IPRegSetBinary"), std::string::npos);
    // The newline in the name is logged as '?', so the forged text stays inside one log line.
    EXPECT_NE(server.ErrorOutput().find("IPRegGetDWORD:Permission denied to USERS.bob.x?IPRegGetDWORD:forged"),
              std::string::npos);

    // What the bounded values stored.
    EXPECT_EQ(StringOf(Get(alice, 7009, RegistryKindUser, "Cut")), std::string("abc\0", 4));
    EXPECT_EQ(StringOf(Get(alice, 7009, RegistryKindUser, "Bare")), std::string("xyz\0", 4));
    // The name ends at its first NUL, so the value 9 sent with "A\0B" is stored under "A".
    EXPECT_EQ(Second(Get(alice, 7007, RegistryKindUser, "A")), (std::pair<uint32_t, int32_t>{2, 9}));
    // None of the refused "Name" requests stored anything, under Alice's key or under Bob's.
    EXPECT_EQ(Second(Get(alice, 7009, RegistryKindUser, "Name")), (std::pair<uint32_t, int32_t>{4, -8}))
        << "no refused value was stored";
    EXPECT_EQ(Second(Get(bob, 7009, RegistryKindUser, "Name")), (std::pair<uint32_t, int32_t>{4, -8}));

    // A slow client: the value stops coming, and the server drops it after CLIENTTIMEOUT
    // while the next client waits.
    {
        // A raw socket held open with a partly sent request while another request is made.
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // The request announces a string of 100 bytes but sends 10, then sends nothing more.
        const std::string stalled = ValueRequest(alice, 7008, "Slow", 4, Word(100) + "only ten b");
        ASSERT_EQ(send(fd, stalled.data(), stalled.size(), MSG_NOSIGNAL), static_cast<ssize_t>(stalled.size()));
        // The read succeeds only after the server has given up on the stalled connection.
        EXPECT_EQ(StringOf(Get(alice, 7009, RegistryKindUser, "Kept")), std::string("safe\0", 5))
            << "served once the slow client is dropped";
        close(fd);
    }
    // The partly received value was never stored.
    EXPECT_EQ(Second(Get(alice, 7009, RegistryKindUser, "Slow")), (std::pair<uint32_t, int32_t>{4, -8}));

    // The handshake still answers {290, 0}, so the server still accepts connections after every
    // case.
    EXPECT_EQ(e2e::Handshake(port), std::make_pair(290u, 0u));
    EXPECT_EQ(server.Stop(), 0) << server.ErrorOutput();
}

}  // namespace

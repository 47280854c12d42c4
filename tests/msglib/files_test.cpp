// Whole files over a connection, on one end of a socket pair.
#include "listener_fixture.h"

#include "msglib/files.h"
#include "msglib/scramble.h"
#include "msglib/state.h"
#include "msglib/transfer.h"
#include "foundation/files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// connection_ is one end of a Unix socket pair and peer_ the other, so the code under test writes
// to peer_ with no network involved.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZorbResetState();
        ZorbSetProgramName("msglib-test");
        Reconnect();
    }
    void TearDown() override {
        close(peer_);
        ZorbResetState();
    }

    // A new socket pair in place of the old one.
    void Reconnect() {
        // The old connection and peer are closed first. peer_ starts at -1, so the first call
        // skips the close.
        ZorbDisconnect(connection_);
        if (peer_ >= 0) close(peer_);
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        connection_.socket = ends[0];
        peer_ = ends[1];
        timeval timeout{10, 0};
        // A 10-second receive timeout keeps a read on peer_ from blocking forever when the
        // connection is never closed.
        setsockopt(peer_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }

    // What the peer received once the connection is closed.
    std::vector<uint8_t> Received() {
        // The connection is closed first, so the peer's read ends at end of file.
        ZorbDisconnect(connection_);
        return ReadUntilClose(peer_);
    }

    void WriteFile(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    std::string ReadFile(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(file)), {});
    }

    // Counts the entries in the directory, used to check that no staged file is left beside the
    // target.
    size_t EntriesIn(const std::string& directory) {
        return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(directory),
                                                 std::filesystem::directory_iterator()));
    }

    ZorbConnection connection_;
    int peer_ = -1;
    ScratchDir dir_;
};

}  // namespace

TEST_F(FilesTest, SendFileRepliesWithSizeAndBytes) {
    WriteFile(dir_.path + "page.tif", "TIFF bytes");
    // The third argument asks for the file to be deleted and the fourth for the connection to be
    // closed. Here the file is kept and the connection is closed.
    EXPECT_EQ(ZorbSendFile(connection_, dir_.path + "page.tif", false, true), 0);
    EXPECT_EQ(connection_.socket, NO_SOCKET);  // closeAfter
    std::vector<uint8_t> reply = ReadUntilClose(peer_);
    // The reply is the header with the file size (10), followed by the file's bytes.
    ASSERT_EQ(ReplyHeader(reply), (ZorbMsgHeader{2, 10}));
    EXPECT_EQ(std::string(reply.begin() + 8, reply.end()), "TIFF bytes");
    EXPECT_TRUE(std::filesystem::exists(dir_.path + "page.tif"));
}

TEST_F(FilesTest, SendFileDeletesWhenAskedAndKeepsTheConnectionOpenOtherwise) {
    WriteFile(dir_.path + "export.csv", "a,b\n");
    // With delete set and close unset, the file is gone and the socket stays open. The header {2,
    // 4} reaches the peer only after Received closes the connection.
    EXPECT_EQ(ZorbSendFile(connection_, dir_.path + "export.csv", true, false), 0);
    EXPECT_NE(connection_.socket, NO_SOCKET);
    EXPECT_FALSE(std::filesystem::exists(dir_.path + "export.csv"));
    EXPECT_EQ(ReplyHeader(Received()), (ZorbMsgHeader{2, 4}));
}

// A file that is missing or cannot be read is a failure the client can tell from an
// empty file.
TEST_F(FilesTest, SendFileThatCannotBeOpenedOrReadIsAFailure) {
    // Every case closes the connection, so each one starts on a new socket pair. A missing path or
    // a directory gets reply 4 and -1, while an empty file gets success with length 0. All three
    // replies are a bare header.
    WriteFile(dir_.path + "empty", "");
    struct Case {
        const char* name;
        std::string path;
        int result;
        ZorbMsgHeader reply;
    };
    const Case cases[] = {
        {"missing", dir_.path + "missing", -1, {4, 0}},
        {"a directory", dir_.path, -1, {4, 0}},
        {"empty", dir_.path + "empty", 0, {2, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reconnect();
        EXPECT_EQ(ZorbSendFile(connection_, c.path, false, true), c.result);
        EXPECT_EQ(connection_.socket, NO_SOCKET);
        std::vector<uint8_t> reply = ReadUntilClose(peer_);
        EXPECT_EQ(reply.size(), ZorbHeaderSize);
        EXPECT_EQ(ReplyHeader(reply), c.reply);
    }
}

// An empty file gives a present but empty buffer and keeps the connection open. A missing file
// gives no buffer and closes the connection.
TEST_F(FilesTest, ReadFileToBuffer) {
    WriteFile(dir_.path + "empty", "");
    WriteFile(dir_.path + "log", "entries");
    auto empty = ZorbReadFileToBuffer(connection_, dir_.path + "empty");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
    auto log = ZorbReadFileToBuffer(connection_, dir_.path + "log");
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(std::string(log->begin(), log->end()), "entries");
    EXPECT_NE(connection_.socket, NO_SOCKET);

    EXPECT_FALSE(ZorbReadFileToBuffer(connection_, dir_.path + "missing").has_value());
    EXPECT_EQ(connection_.socket, NO_SOCKET);
}

// The shorter content replaces the longer one with no tail left, and an empty buffer still creates
// the file. The 2 entries are upload.dat and empty, so no staged copy remains.
TEST_F(FilesTest, WriteBufferToFileReplacesTheFileWhole) {
    const std::string path = dir_.path + "upload.dat";
    WriteFile(path, "an older and longer content");
    const std::vector<uint8_t> bytes{'n', 'e', 'w', 0, 1};
    EXPECT_EQ(ZorbWriteBufferToFile(connection_, path, bytes), 5);
    EXPECT_EQ(ReadFile(path), std::string("new\0\1", 5));
    EXPECT_EQ(ZorbWriteBufferToFile(connection_, dir_.path + "empty", {}), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_.path + "empty"));
    EXPECT_EQ(EntriesIn(dir_.path), 2u);  // nothing staged is left behind
    EXPECT_NE(connection_.socket, NO_SOCKET);
}

// The failed write leaves nothing behind in the directory, not even a staged file.
TEST_F(FilesTest, WriteBufferToFileFailureClosesTheConnection) {
    const std::vector<uint8_t> bytes{1, 2, 3};
    EXPECT_EQ(ZorbWriteBufferToFile(connection_, dir_.path + "no/such/dir/file", bytes), -1);
    EXPECT_EQ(connection_.socket, NO_SOCKET);
    EXPECT_EQ(EntriesIn(dir_.path), 0u);
}

// Bytes of a file sent straight from it: a range of it, a file that ends before the
// range is a failure, and a peer that went away an error rather than SIGPIPE.
TEST_F(FilesTest, FileBytesGoStraightFromTheFile) {
    // The range is offset 1000 and length 2,998,000. The peer is read on its own thread because
    // the socket buffer would fill and block the send otherwise.
    std::string content(3000000, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 1);
    WriteFile(dir_.path + "big", content);
    UniqueFd file(open((dir_.path + "big").c_str(), O_RDONLY | O_CLOEXEC));
    std::vector<uint8_t> got;
    std::thread reader([&] { got = ReadUntilClose(peer_); });
    EXPECT_EQ(ZorbSendFileBytes(connection_, file.Get(), 1000, content.size() - 2000, "big"), 0);
    ZorbDisconnect(connection_);
    reader.join();
    EXPECT_EQ(std::string(got.begin(), got.end()), content.substr(1000, content.size() - 2000));

    Reconnect();
    // Only 10 bytes exist past the offset, but 20 are asked for. The call sends those 10, returns
    // -2 and closes the connection.
    EXPECT_EQ(ZorbSendFileBytes(connection_, file.Get(), content.size() - 10, 20, "big"), -2);
    EXPECT_EQ(connection_.socket, NO_SOCKET);
    EXPECT_EQ(ReadUntilClose(peer_).size(), 10u) << "the bytes there were, then the end";

    Reconnect();
    // With the peer closed, the send fails with -1 and leaves no SIGPIPE pending for the process.
    close(peer_);
    peer_ = -1;
    EXPECT_EQ(ZorbSendFileBytes(connection_, file.Get(), 0, content.size(), "big"), -1);
    EXPECT_EQ(connection_.socket, NO_SOCKET);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "nothing left for the process";
}

// The data is scrambled in one call with key 4711 but received in pieces, so the unscrambling has
// to continue across pieces. Key 0 sends the plain bytes.
TEST_F(FilesTest, ReceivedIntoAFileInPiecesAndUnscrambledAsOneStream) {
    std::string plain(200000, '\0');
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 31 + 7);
    std::string sent = plain;
    ZorbScramble(sent.data(), sent.size(), 4711);
    for (uint32_t key : {4711u, 0u}) {
        Reconnect();
        const std::string bytes = key ? sent : plain;
        // The 200000 bytes are written on their own thread, because the socket buffer cannot hold
        // them all before the receiver starts.
        std::thread writer([&] { ASSERT_EQ(send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); });
        const std::string path = dir_.path + "received" + std::to_string(key);
        UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        std::string told;
        EXPECT_EQ(ZorbRecvToFile(connection_, fd.Get(), bytes.size(), key, ZorbShortfall::Close,
                                 [&](const uint8_t* piece, size_t n) { told.append(reinterpret_cast<const char*>(piece), n); }),
                  0);
        writer.join();
        EXPECT_EQ(ReadFile(path), plain) << key;
        EXPECT_EQ(told, plain) << "every piece, as the file holds it";
    }
    // A peer that stops short closes the connection.
    Reconnect();
    ASSERT_EQ(send(peer_, "abc", 3, MSG_NOSIGNAL), 3);
    shutdown(peer_, SHUT_WR);
    UniqueFd fd(open((dir_.path + "short").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    // Only 3 of the 10 expected bytes arrive before the peer shuts its writing side, so the call
    // returns -1 and closes the connection.
    EXPECT_EQ(ZorbRecvToFile(connection_, fd.Get(), 10, 0), -1);
    EXPECT_EQ(connection_.socket, NO_SOCKET);
}

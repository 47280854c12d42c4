// Attacks on the server's one thread and on its memory, through the real binary: requests
// that announce a payload and never send it, requests that stop in the middle, with and
// without a session, a stream that stalls past its first 64 KiB, and an address that
// stalls again and again. While they run, a client from another address is answered and
// the server's memory stays where it was.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using e2e::Headers;
using e2e::StillOpen;
using e2e::Words;
using Clock = std::chrono::steady_clock;

// The resident memory of a process, in bytes (0 when it cannot be read).
size_t ResidentBytes(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

// A connection from the address that has sent the bytes and then sends nothing more;
// -1 when it could not connect.
int SendAndStall(const std::string& from, uint16_t port, const std::string& bytes)
{
    const int fd = e2e::ConnectFrom(from, port);
    if (fd >= 0 && send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        return -1;
    }
    return fd;
}

// What the server sends until it closes the connection (at most the socket's receive
// time-out later).
std::string ReadToClose(int fd)
{
    std::string bytes;
    char piece[256];
    for (ssize_t got; (got = recv(fd, piece, sizeof piece, 0)) > 0;) bytes.append(piece, static_cast<size_t>(got));
    return bytes;
}

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Denial : public e2e::ServerTest {};

// Twenty connections that announce a logon name and send nothing more, five sessions'
// validations that announce 256 MiB of tags and send none of it, and a validation that
// stops after 100 KiB of its 1 MiB: a handshake from another address is answered while
// they are all still there, and the server has not grown.
TEST_F(Denial, StalledRequestsDoNotDelayAnotherAddress)
{
    // The stalled connections stay for the whole test, however slow the machine: the
    // server never closes them first.
    server.Setting("STARTTIMEOUT", "600");
    server.Setting("CLIENTTIMEOUT", "600");
    ASSERT_TRUE(StartAll()) << server.ErrorOutput();
    const uint32_t session = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
    ASSERT_NE(session, 0u);
    const size_t before = ResidentBytes(server.Pid());
    ASSERT_GT(before, 0u);

    std::vector<int> stalled;
    const std::string logonName = e2e::RequestBytes(0, 6003, 100);  // and not one byte of the name
    for (int i = 0; i < 20; ++i) stalled.push_back(SendAndStall("127.0.0.2", server.Port(), logonName));
    for (int i = 0; i < 5; ++i) {
        stalled.push_back(SendAndStall("127.0.0.3", server.Port(),
                                       e2e::RequestBytes(session, 3052, 0, Words({0, 256 << 20}))));
    }
    for (int fd : stalled) ASSERT_GE(fd, 0);

    Clock::time_point asked = Clock::now();
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.4", server.Port(), e2e::RequestBytes(0, 1, 0)), (Headers{{290, 0}}));
    const double firstHandshake = SecondsSince(asked);

    // Past its first 64 KiB a stream that stops is served and waits aside for the rest:
    // the next handshake is answered while it still waits.
    const std::string start = e2e::RequestBytes(session, 3052, 0, Words({0, 1 << 20}));
    const int trickle = SendAndStall("127.0.0.5", server.Port(), start + std::string(100 << 10, 't'));
    ASSERT_GE(trickle, 0);
    std::string first(8, '\0');
    EXPECT_EQ(recv(trickle, first.data(), first.size(), MSG_WAITALL), 8);
    EXPECT_EQ(first, Words({2, 1})) << "the stream that stopped is served";
    asked = Clock::now();
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.4", server.Port(), e2e::RequestBytes(0, 1, 0)), (Headers{{290, 0}}));
    const double secondHandshake = SecondsSince(asked);
    EXPECT_TRUE(StillOpen(trickle)) << "it waits for the rest of its tags";
    close(trickle);

    for (int fd : stalled) EXPECT_TRUE(StillOpen(fd)) << "answered while the attack runs";
    const size_t during = ResidentBytes(server.Pid());
    EXPECT_LT(during, before + (size_t{16} << 20)) << "announced sizes take no memory";
    std::printf("handshakes answered in %.3f s and %.3f s; server resident memory %.1f MB before, %.1f MB during\n",
                firstHandshake, secondHandshake, before / 1e6, during / 1e6);
    for (int fd : stalled) close(fd);
    EXPECT_EQ(server.Stop(), 0);
}

// An address whose requests stall again and again has its new connections closed as they
// are accepted for the rest of the minute; other addresses are served, and sessions go on
// working.
TEST_F(Denial, AnAddressThatKeepsStallingIsClosedAtAccept)
{
    server.Setting("STARTTIMEOUT", "1");
    ASSERT_TRUE(StartAll()) << server.ErrorOutput();
    const uint32_t session = e2e::Logon(server.Port(), "Administrator", "brackenfolder");
    ASSERT_NE(session, 0u);

    std::vector<int> stalled;
    const std::string logonName = e2e::RequestBytes(0, 6003, 100);
    for (int i = 0; i < 21; ++i) stalled.push_back(SendAndStall("127.0.0.6", server.Port(), logonName));
    for (int fd : stalled) {
        EXPECT_EQ(ReadToClose(fd), "") << "closed without a word";
        close(fd);
    }
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.6", server.Port(), e2e::RequestBytes(0, 1, 0)), Headers{})
        << "closed at accept";
    EXPECT_EQ(e2e::ExchangeFrom("127.0.0.7", server.Port(), e2e::RequestBytes(0, 1, 0)), (Headers{{290, 0}}));
    const Headers counted = e2e::ExchangeFrom("127.0.0.7", server.Port(), e2e::RequestBytes(session, 3000, 0));
    ASSERT_EQ(counted.size(), 2u);
    EXPECT_EQ(counted[0], (std::pair<uint32_t, uint32_t>{2, 1})) << "the session still works";
    EXPECT_NE(server.Output().find("Closing new connections from 127.0.0.6: more than 20 stalled requests in 60 "
                                        "seconds"),
              std::string::npos);
    EXPECT_EQ(server.Stop(), 0);
}

}  // namespace

// The BLOB-slot server's client against a small stand-in on loopback: the handles it
// answers are checked before they are believed.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <thread>
#include <vector>

#include "blobs/blobserver.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/sockets.h"
#include "server/settings.h"

namespace {

// Answers each 4014 on one connection with the next of the words.
class SlotStandIn {
 public:
  explicit SlotStandIn(std::vector<uint32_t> answers) : answers_(std::move(answers)) {
    listener_.Reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_.Get(), 1) != 0 ||
        getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      UniqueFd peer(accept(listener_.Get(), nullptr, nullptr));
      for (uint32_t answer : answers_) {
        uint8_t request[4], reply[4];
        if (RecvAll(peer.Get(), request, sizeof request, 0) != 4) return;
        PutU32LE(reply, answer);
        if (SendAll(peer.Get(), reply, sizeof reply, 0) != 4) return;
      }
    });
  }
  ~SlotStandIn() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return port_; }

 private:
  std::vector<uint32_t> answers_;
  UniqueFd listener_;
  uint16_t port_ = 0;
  std::thread thread_;
};

TEST(BLOBSlotServer, AHandleNoBLOBCanHaveIsRefused) {
  const struct {
    uint32_t answered;
    uint32_t taken;
  } cases[] = {
      {77, 77},
      {1, 1},
      {0x7FFFFFFFu, 0x7FFFFFFFu},  // the largest handle a BLOB can have
      {0, 0},
      {0xFFFFFFFFu, 0},
      {0x80000000u, 0},
      {0x80000123u, 0},
  };
  std::vector<uint32_t> answers;
  for (const auto& c : cases) answers.push_back(c.answered);
  SlotStandIn standIn(answers);
  ASSERT_NE(standIn.Port(), 0);
  GetServerSettings().blobServerName = "127.0.0.1";
  GetServerSettings().blobServerPort = std::to_string(standIn.Port());
  ASSERT_EQ(ConnectToBLOBServer(), 1);
  for (const auto& c : cases) {
    ResetLogState();
    EXPECT_EQ(RemoteGetBLOBSlot(), c.taken) << std::hex << c.answered;
    if (c.answered != 0 && c.taken == 0) {
      EXPECT_NE(GetLastMessage().find("Refused the handle"), std::string::npos) << GetLastMessage();
    }
  }
  CloseBLOBServer();
  ResetServerSettings();
}

}  // namespace

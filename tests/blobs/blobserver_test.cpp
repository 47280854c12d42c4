// The BLOB-slot server's client against a small stand-in on loopback: the handles it
// answers are checked before they are believed, and the older store's writer takes its
// handles from it and records its BLOBs with it.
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
#include "foundation/serversettings.h"
#include "tests/blobs/older_store_fixture.h"

namespace {

// Answers each request on one connection with the next of the words; the entries sent
// with 4015 are kept.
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
        uint8_t request[4], reply[4], entry[kBLOBEntrySize];
        if (RecvAll(peer.Get(), request, sizeof request, 0) != 4) return;
        if (GetU32LE(request) == kBLOBSlotUpdate) {
          if (RecvAll(peer.Get(), entry, sizeof entry, 0) != sizeof entry) return;
          updates_.push_back(DecodeBLOBEntry(entry));
        }
        PutU32LE(reply, answer);
        if (SendAll(peer.Get(), reply, sizeof reply, 0) != 4) return;
      }
    });
  }
  ~SlotStandIn() {
    if (thread_.joinable()) thread_.join();
  }
  uint16_t Port() const { return port_; }
  // The entries sent with 4015, once the stand-in has given all its answers.
  const std::vector<BLOBEntry>& Updates() {
    if (thread_.joinable()) thread_.join();
    return updates_;
  }

 private:
  std::vector<uint32_t> answers_;
  std::vector<BLOBEntry> updates_;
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

// With a slot server the older store's writer takes the handle from it and records the
// BLOB with it instead of in BLOB.dat; a record the server does not echo fails the add
// and takes the BLOB's files away again.
using OlderStoreWithSlotServer = OlderStoreTest;
TEST_F(OlderStoreWithSlotServer, HandlesComeFromItAndRecordsGoToIt) {
  SlotStandIn standIn({0x1234, 0x1234, 0x2000, 0x2001});
  ASSERT_NE(standIn.Port(), 0);
  GetServerSettings().blobServerName = "127.0.0.1";
  GetServerSettings().blobServerPort = std::to_string(standIn.Port());
  ASSERT_EQ(ConnectToBLOBServer(), 1);
  const std::vector<uint8_t> bytes = PatternBytes(5000);
  const BLOBHandle handle = Add(bytes, 1);
  EXPECT_EQ(handle, 0x1234u) << GetLastMessage();
  EXPECT_EQ(Add(bytes), 0u) << "the server echoed another handle";
  CloseBLOBServer();

  ASSERT_EQ(standIn.Updates().size(), 2u);
  const std::optional<BLOBEntry> info = ReadBLOBInfoFile(HomeBLOBInfoPath(0x1234));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(standIn.Updates()[0], *info);
  EXPECT_EQ(info->encryptionLevel, 1u);
  EXPECT_EQ(ReadBytes(Home("BLOB.val")), (std::vector<uint8_t>{0, 0, 0, 0})) << "no handle drawn here";
  EXPECT_FALSE(std::filesystem::exists(MasterBLOBDatPath())) << "the record went to the server alone";
  EXPECT_EQ(CopyStoredBLOBToFile(*info, Home("out.bin").c_str()), 1);
  EXPECT_EQ(ReadBytes(Home("out.bin")), bytes);

  EXPECT_EQ(standIn.Updates()[1].handle, 0x2000u);
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBDataPath(0x2000)));
  EXPECT_FALSE(std::filesystem::exists(HomeBLOBInfoPath(0x2000)));
}

}  // namespace

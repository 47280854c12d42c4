/*
 * Keeps one TCP connection to the BLOB-slot server in a file-scope descriptor that every call
 * shares. Connect resolves the configured host and makes up to ten tries within a deadline.
 * Transact sends a request and reads a four-byte little-endian answer, making a new connection
 * after any failed exchange. The public calls first check that a server is configured, then encode
 * the request word and, for an update, the entry after it.
 */
#include "blobs/blobserver.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>

#include "blobs/blobtypes.h"
#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/peersockets.h"
#include "foundation/serversettings.h"

namespace {

// Tries per Connect and send-receive attempts per Transact. Both loops also stop once the deadline
// passes.
constexpr int kConnectTries = 10;
constexpr int kExchangeAttempts = 3;

// Empty when not connected. Transact connects again when it finds it empty.
UniqueFd blobServer;

// The time-out setting is read at each call, in seconds.
std::chrono::milliseconds Timeout() { return std::chrono::seconds(GetServerSettings().clientTimeout); }

// Opens the connection (closing any old one), every try within the deadline: true when
// connected; false with the socket error in error (logged).
bool Connect(SocketDeadline deadline, int& error) {
  // The old connection is closed first, so a failed connect leaves none open and the next use
  // tries again.
  blobServer.Reset();
  const ServerSettings& settings = GetServerSettings();
  // EINVAL is the error reported for failures that have no socket errno, such as an unusable port.
  error = EINVAL;
  // Only a port that starts with a digit is taken, so a service name is refused here.
  if (settings.blobServerPort[0] < '0' || settings.blobServerPort[0] > '9') {
    std::printf("Cannot use names\n");
    std::fflush(stdout);
    return false;
  }
  const uint16_t port = PeerPortNumber(settings.blobServerPort);
  if (port == 0) {
    LogMessage(0, "ConnectToBLOBServer:Port '%s' is not a port number from 1 to 65535", settings.blobServerPort.c_str());
    return false;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (!ResolvePeerHost(settings.blobServerName, address.sin_addr, error)) return false;
  // Each try opens a new socket. The loop ends on success, on the tenth failure, or when the
  // deadline has passed.
  for (int attempt = 1;; ++attempt) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
      error = errno;
      LogMessage(0, "Cannot open socket.  Errno=%d", error);
      return false;
    }
    error = ConnectBefore(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline);
    if (error == 0) {
      // A request is a few words answered before the next: no delay on small writes.
      int yes = 1;
      setsockopt(fd.Get(), IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
      blobServer = std::move(fd);
      return true;
    }
    if (attempt == kConnectTries || DeadlinePassed(deadline)) {
      LogMessage(0, "Unable to connect to BLOB server, socket error=%d", error);
      return false;
    }
    LogMessage(0, "Trying to connect to BLOB server again... (errno=%d)", error);
  }
}

// One request: up to three attempts, each on a new connection after a failed one, all
// within one deadline. The answer word, or nullopt (logged).
std::optional<uint32_t> Transact(const char* caller, const char* failure, const uint8_t* request, size_t size) {
  const SocketDeadline deadline = DeadlineAfter(Timeout());
  int error = 0;
  for (int attempt = 1; attempt <= kExchangeAttempts; ++attempt) {
    // A connection on which the server spoke out of turn is out of step: made anew.
    if (blobServer.Valid() && PeerSpokeOutOfTurn(blobServer.Get())) blobServer.Reset();
    if (!blobServer.Valid() && !Connect(deadline, error)) {
      LogMessage(0, "%s:Unable to reconnect to BLOB server socket error=%d", caller, error);
      return std::nullopt;
    }
    size_t moved = 0;
    uint8_t answer[4];
    // The whole request must go out and the whole four-byte answer come back, or the attempt
    // counts as failed.
    if (SendAllBefore(blobServer.Get(), request, size, deadline, moved) &&
        RecvAllBefore(blobServer.Get(), answer, sizeof answer, deadline, moved))
      return GetU32LE(answer);
    error = errno;
    // After a failed exchange the position in the stream is unknown, so the connection is dropped
    // and the next attempt connects anew.
    blobServer.Reset();
    if (DeadlinePassed(deadline)) break;
  }
  LogMessage(0, "%s, socket error=%d", failure, error);
  return std::nullopt;
}

}  // namespace

bool BLOBServerConfigured() {
  const ServerSettings& settings = GetServerSettings();
  return !settings.blobServerName.empty() && !settings.blobServerPort.empty();
}

int ConnectToBLOBServer() {
  // With no server configured nothing is connected and the start goes on.
  if (!BLOBServerConfigured()) return 0;
  int error = 0;
  return Connect(DeadlineAfter(Timeout()), error) ? 1 : -1;
}

void CloseBLOBServer() { blobServer.Reset(); }

uint32_t RemoteGetBLOBSlot() {
  if (!BLOBServerConfigured()) return 0;
  uint8_t request[4];
  PutU32LE(request, kBLOBSlotGet);
  const uint32_t handle =
      Transact("RemoteGetBLOBSlot", "Unable to get remote BLOB slot", request, sizeof request).value_or(0);
  // A handle with bit 31 set is refused. An answer of 0x80000001 is logged and gives 0.
  if ((handle & kBLOBContainerBit) != 0) {
    LogMessage(0, "RemoteGetBLOBSlot:Refused the handle %08x from the BLOB server", handle);
    return 0;
  }
  return handle;
}

int64_t RemoteUpdateBLOBSlot(const BLOBEntry& entry) {
  if (!BLOBServerConfigured()) return -1;
  uint8_t request[4 + kBLOBEntrySize];
  PutU32LE(request, kBLOBSlotUpdate);
  EncodeBLOBEntry(entry, request + 4);
  const std::optional<uint32_t> handle =
      Transact("RemoteUpdateBLOBSlot", "Unable to update BLOB slot", request, sizeof request);
  // The echoed word widens to int64_t, so any 32-bit answer stays non-negative and cannot be
  // mistaken for -1.
  return handle ? static_cast<int64_t>(*handle) : -1;
}

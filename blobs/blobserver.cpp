#include "blobs/blobserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "foundation/byteorder.h"
#include "foundation/files.h"
#include "foundation/log.h"
#include "foundation/sockets.h"
#include "server/settings.h"

namespace {

constexpr int kConnectTries = 10;
constexpr int kExchangeAttempts = 3;

UniqueFd blobServer;

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Timeout() { return std::chrono::seconds(GetServerSettings().clientTimeout); }

// Connects before the deadline: 0, or the errno of the failure.
int ConnectBefore(int fd, const sockaddr_in& address, Clock::time_point deadline) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      error = ETIMEDOUT;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) break;
        pollfd entry{fd, POLLOUT, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, 1000000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready > 0) {
          socklen_t length = sizeof error;
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
        }
        break;
      }
    }
  }
  fcntl(fd, F_SETFL, flags);
  return error;
}

bool ResolveAddress(const std::string& host, uint16_t port, sockaddr_in& address) {
  address = sockaddr_in{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1) return true;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (error != 0 || !found) {
    LogMessage(0, "Cannot resolve host '%s': SockErr %d", host.c_str(), error);
    return false;
  }
  address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return true;
}

// Opens the connection (closing any old one): true when connected.
bool Connect() {
  blobServer.Reset();
  const ServerSettings& settings = GetServerSettings();
  const std::string& portText = settings.blobServerPort;
  if (!std::isdigit(static_cast<unsigned char>(portText[0]))) {
    std::printf("Cannot use names\n");
    std::fflush(stdout);
    return false;
  }
  const unsigned long port = std::strtoul(portText.c_str(), nullptr, 10);
  sockaddr_in address{};
  if (port == 0 || port > 65535 || !ResolveAddress(settings.blobServerName, static_cast<uint16_t>(port), address))
    return false;
  // Every try shares one budget, so a server that is down holds the thread no longer
  // than the client time-out.
  const Clock::time_point deadline = Clock::now() + Timeout();
  int error = 0;
  for (int attempt = 1; attempt <= kConnectTries; ++attempt) {
    UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) {
      LogMessage(0, "Cannot open socket.  Errno=%d\n", errno);
      return false;
    }
    error = ConnectBefore(fd.Get(), address, deadline);
    if (error == 0) {
      SetSocketTimeouts(fd.Get(), Timeout());
      blobServer = std::move(fd);
      return true;
    }
    if (attempt < kConnectTries && Clock::now() < deadline)
      LogMessage(0, "Trying to connect to BLOB server again... (errno=%d)\n", error);
    else
      break;
  }
  LogMessage(0, "Unable to connect to BLOB server, socket error=%d", error);
  return false;
}

bool SendWords(const uint8_t* bytes, size_t size) {
  return blobServer.Valid() && SendAll(blobServer.Get(), bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
}

bool RecvWord(uint32_t& value) {
  uint8_t bytes[4];
  if (!blobServer.Valid() || RecvAll(blobServer.Get(), bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    return false;
  value = GetU32LE(bytes);
  return true;
}

// One request with up to three attempts; a failed exchange closes the connection and the
// next attempt makes a new one. The answer word, or nullopt.
template <class Exchange>
std::optional<uint32_t> Attempt(const char* caller, const char* failure, Exchange exchange) {
  for (int attempt = 1; attempt <= kExchangeAttempts; ++attempt) {
    if (!blobServer.Valid() && !Connect()) {
      LogMessage(0, "%s:Unable to reconnect to BLOB server socket error=%d", caller, errno);
      return std::nullopt;
    }
    uint32_t answer = 0;
    if (exchange(answer)) return answer;
    blobServer.Reset();
  }
  LogMessage(0, failure, errno);
  return std::nullopt;
}

}  // namespace

bool BLOBServerConfigured() {
  const ServerSettings& settings = GetServerSettings();
  return !settings.blobServerName.empty() && !settings.blobServerPort.empty();
}

int ConnectToBLOBServer() {
  if (!BLOBServerConfigured()) return 0;
  return Connect() ? 1 : -1;
}

void CloseBLOBServer() { blobServer.Reset(); }

uint32_t RemoteGetBLOBSlot() {
  if (!BLOBServerConfigured()) return 0;
  const std::optional<uint32_t> handle =
      Attempt("RemoteGetBLOBSlot", "Unable to get remote BLOB slot, socket error=%d", [](uint32_t& answer) {
        uint8_t command[4];
        PutU32LE(command, kBLOBSlotGet);
        return SendWords(command, sizeof command) && RecvWord(answer);
      });
  return handle.value_or(0);
}

int64_t RemoteUpdateBLOBSlot(const BLOBEntry& entry) {
  if (!BLOBServerConfigured()) return -1;
  const std::optional<uint32_t> handle =
      Attempt("RemoteUpdateBLOBSlot", "Unable to update BLOB slot, socket error=%d", [&entry](uint32_t& answer) {
        uint8_t request[4 + kBLOBEntrySize];
        PutU32LE(request, kBLOBSlotUpdate);
        EncodeBLOBEntry(entry, request + 4);
        if (!SendWords(request, 4)) {
          LogMessage(0, "Error sending update blob slot command, socket error=%d", errno);
          return false;
        }
        if (!SendWords(request + 4, kBLOBEntrySize)) {
          LogMessage(0, "Error sending blob slot for update blob slot command, socket error=%d", errno);
          return false;
        }
        return RecvWord(answer);
      });
  return handle ? static_cast<int64_t>(*handle) : -1;
}

#include "server/requestclaims.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "foundation/files.h"
#include "msglib/deadline.h"
#include "msglib/exchange.h"

namespace {

constexpr int kRequestClaims = 2;

struct ClaimTable {
  bool held[kRequestClaims] = {};
  // Readable once a claim was given back, until a waiter drains it.
  UniqueFd released;
};

ClaimTable& ClaimState() {
  static ClaimTable claims;
  return claims;
}

int ClaimIndex(RequestClaim claim) { return static_cast<int>(claim); }

const char* ClaimName(RequestClaim claim) {
  switch (claim) {
    case RequestClaim::DatabaseHive: return "the database hive";
    case RequestClaim::ContainerExpansion: return "the expansion of BLOB containers";
  }
  return "a claim";
}

int ReleasedFd() {
  ClaimTable& claims = ClaimState();
  if (!claims.released.Valid()) claims.released.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return claims.released.Get();
}

}  // namespace

HeldClaim& HeldClaim::operator=(HeldClaim&& other) noexcept {
  if (this != &other) {
    Release();
    claim_ = other.claim_;
    other.claim_.reset();
  }
  return *this;
}

void HeldClaim::Release() {
  if (!claim_) return;
  ClaimState().held[ClaimIndex(*claim_)] = false;
  claim_.reset();
  // Every request waiting for a claim looks again.
  const uint64_t one = 1;
  if (const int fd = ReleasedFd(); fd >= 0) {
    ssize_t ignored = write(fd, &one, sizeof one);  // a full counter is still readable
    (void)ignored;
  }
}

HeldClaim TakeRequestClaim(RequestClaim claim, ZorbConnection& connection) {
  ClaimTable& claims = ClaimState();
  while (claims.held[ClaimIndex(claim)]) {
    const int fd = ReleasedFd();
    if (fd < 0 || !ZorbWaitAsideFor(connection, fd, ClaimName(claim))) {
      ZorbDisconnect(connection);
      return HeldClaim();
    }
    // Drained, so that the next wait lasts until the next claim is given back; the
    // requests woken with this one have been told already.
    uint64_t count = 0;
    ssize_t ignored = read(fd, &count, sizeof count);
    (void)ignored;
  }
  claims.held[ClaimIndex(claim)] = true;
  return HeldClaim(claim);
}

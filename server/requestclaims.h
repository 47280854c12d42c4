// What a request may hold while it waits aside and others run: the database hive's state
// (its search, candidate tables, BLOB list, record of copies and target connection) and
// the expansion of BLOB containers (the container table, which two expansions side by
// side would both fill for the same containers). A request claims what it needs once its
// input is in, before it touches it, and gives it back however it ends, a dropped
// connection included. Another request that wants it meanwhile waits aside until then,
// so each request still does what it would do alone.
#pragma once

#include <optional>

#include "msglib/connection.h"

enum class RequestClaim { DatabaseHive, ContainerExpansion };

// A claim held by the running request, given back when it goes.
class HeldClaim {
 public:
  HeldClaim() = default;
  HeldClaim(HeldClaim&& other) noexcept : claim_(other.claim_) { other.claim_.reset(); }
  HeldClaim& operator=(HeldClaim&& other) noexcept;
  HeldClaim(const HeldClaim&) = delete;
  HeldClaim& operator=(const HeldClaim&) = delete;
  ~HeldClaim() { Release(); }

  explicit operator bool() const { return claim_.has_value(); }
  void Release();

 private:
  friend HeldClaim TakeRequestClaim(RequestClaim claim, ZorbConnection& connection);
  explicit HeldClaim(RequestClaim claim) : claim_(claim) {}
  std::optional<RequestClaim> claim_;
};

// The claim for the request on the connection; while another request holds it, the
// request waits aside for it as it would for its client (msglib/deadline.h:
// ZorbWaitAsideFor). Empty when the request ends without it (its time ran out, it gave
// way, the server stops, or it may not wait aside where it asks): logged, and the
// connection closed.
HeldClaim TakeRequestClaim(RequestClaim claim, ZorbConnection& connection);

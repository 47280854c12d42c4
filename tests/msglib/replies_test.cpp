// The reply forms every request handler ends with, as a client reads them.
#include "msglib/replies.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "listener_fixture.h"
#include "msglib/report.h"

namespace {

// Joins the parts in the order given.
std::vector<uint8_t> Bytes(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A reply header as the client reads it: the code word, then the value word, 8 bytes in all.
std::vector<uint8_t> Header(uint32_t code, int32_t value) {
  return Bytes({Int32Bytes(static_cast<int32_t>(code)), Int32Bytes(value)});
}

class Replies : public ListenerTest {};

TEST_F(Replies, EachFormWritesItsBytesAndCloses) {
  const std::vector<uint8_t> payload{1, 2, 3, 0, 5};
  struct Case {
    const char* form;
    std::function<int(ZorbConnection&)> reply;
    std::vector<uint8_t> expected;
  };
  // Each expected value is the exact byte stream, e.g. "no such" is 7 characters plus the NUL, so
  // its header value is 8.
  const std::vector<Case> cases = {
      {"result", [](ZorbConnection& c) { return ReplyResult(c, -7); }, Header(2, -7)},
      {"data", [&](ZorbConnection& c) { return ReplyData(c, payload); },
       Bytes({Header(2, 5), payload})},
      {"failure", [](ZorbConnection& c) { return ReplyFailure(c, -2); }, Header(4, -2)},
      {"failure text", [](ZorbConnection& c) { return ReplyFailureText(c, "no such"); },
       Bytes({Header(4, 8), TextBytes("no such"), {0}})},
      {"failure text 6000", [](ZorbConnection& c) { return ReplyFailureText(c, "no", 6000); },
       Bytes({Header(6000, 3), TextBytes("no"), {0}})},
      {"denied", [](ZorbConnection& c) { return ReplyDenied(c, -20); }, Header(6000, -20)},
      {"silent", [](ZorbConnection& c) { return ReplySilent(c); }, {}},
      {"not supported", [](ZorbConnection& c) { return ReplyNotSupported(c); }, Header(3, 0)},
      {"with bytes", [&](ZorbConnection& c) { return ReplyWithBytes(c, 2, 1, payload); },
       Bytes({Header(2, 1), payload})},
      {"log and close", [](ZorbConnection& c) { return LogErrorAndClose(c, "bad %d", 1) == -1 ? 0 : 1; },
       {}},
  };
  // Set on the test thread before each exchange and read by the listener's handler.
  const Case* current = nullptr;
  // Written on the listener's thread once the reply function returned: 1 when it
  // returned 0 with the connection closed, 2 otherwise.
  std::atomic<int> outcome{0};
  StartListener([&](ZorbConnection& connection, const ZorbMsgHeader&) {
    const int result = current->reply(connection);
    outcome = result == 0 && connection.socket == NO_SOCKET ? 1 : 2;
  });
  for (const Case& c : cases) {
    current = &c;
    // Cleared before each exchange so that the previous case's outcome is not read for this one.
    outcome = 0;
    EXPECT_EQ(Exchange(port_, RequestBytes(0, 3000, 0)), c.expected) << c.form;
    // The client can read the closed connection before the handler stores outcome, so the test
    // waits for it, for up to a minute.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (outcome == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(outcome.load(), 1) << c.form;
  }
  StopListener();
}

}  // namespace

/*
 * Checks the log's last-message buffer: how an error number is appended, that errno survives the
 * call, that overlong text is cut, and the first elapsed-ticks report. The fixture resets the log
 * and event-log state before each test and the log state after it, because that state is shared
 * across the process.
 */
#include "foundation/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "foundation/eventlog.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetLogState();
    ResetEventLogState();
  }
  void TearDown() override { ResetLogState(); }
};

TEST_F(LogTest, LastMessageBuffer) {
  const struct {
    int withLastError;
    int error;
    const char* expected;
  } cases[] = {
      {0, EACCES, "Unable to open x.dat"},
      {1, EACCES, "Unable to open x.dat : 13"},
      {1, 0, "Unable to open x.dat : 0"},
  };
  // Each row runs through LogMessage and then SetLastMessage, which must build the same text. A
  // true flag appends " : " and errno as a number, even 0, and errno is left as it was.
  for (const auto& c : cases) {
    errno = c.error;
    LogMessage(c.withLastError, "Unable to open %s", "x.dat");
    EXPECT_EQ(GetLastMessage(), c.expected);
    EXPECT_EQ(errno, c.error);
    ClearLastMessage();
    EXPECT_EQ(GetLastMessage(), "");
    errno = c.error;
    SetLastMessage(c.withLastError, "Unable to open %s", "x.dat");
    EXPECT_EQ(GetLastMessage(), c.expected);
  }
}

TEST_F(LogTest, VeryLongTextIsCut) {
  std::string text(20000, 'a');
  LogMessage(0, "%s", text.c_str());
  EXPECT_EQ(GetLastMessage(), std::string(16383, 'a'));
}

TEST_F(LogTest, ElapsedTicksStartsAtZero) {
  LogElapsedTicks("start");
  EXPECT_EQ(GetLastMessage(), "start:ticks taken since last log time is 0");
  LogElapsedTicks("next");
  // Later tick counts vary, so only the prefix is checked.
  EXPECT_EQ(GetLastMessage().rfind("next:ticks taken since last log time is ", 0), 0u);
}

}  // namespace

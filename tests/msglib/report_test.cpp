// The message library's reports: to standard output after the program name, or to the
// sink a program set instead.
#include "msglib/report.h"
#include "msglib/state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

std::vector<std::string> taken;

void Take(const char* text) { taken.push_back(text); }

TEST(Reports, GoToStandardOutputOrToTheSink)
{
    ZorbResetState();
    ZorbSetProgramName("tester");
    testing::internal::CaptureStdout();
    ZorbReportError("Connect to %s failed: SockErr %d", "127.0.0.1", 111);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tester: Connect to 127.0.0.1 failed: SockErr 111\n");

    taken.clear();
    ZorbSetReportSink(Take);
    testing::internal::CaptureStdout();
    errno = EPIPE;
    ZorbLogMessage("Trying to connect %s", "IPv4");
    EXPECT_EQ(errno, EPIPE);  // a report leaves the system error for its caller
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(taken, std::vector<std::string>{"Trying to connect IPv4"});

    ZorbSetReportSink(nullptr);
    testing::internal::CaptureStdout();
    ZorbReportError("back");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "tester: back\n");
    EXPECT_EQ(taken.size(), 1u);
    ZorbResetState();
}

}  // namespace

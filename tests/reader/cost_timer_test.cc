// The timing object's lines.

#include "reader/cost_timer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/test_env.h"

namespace nvx::testing {
namespace {

// One way of building the timer: start and count go to its constructor, and middle is the text the
// line should carry for them.
struct TimerCase {
  int64_t start, count;
  std::string middle;  // what follows the file name, before "CostTime(ms): "
};

class CostTimerTest : public ::testing::TestWithParam<TimerCase> {
 protected:
  ScriptedServiceScope service_;
  LogCapture log_;
};

TEST_P(CostTimerTest, WritesOneInformationalLineWhenItEnds) {
  const TimerCase& c = GetParam();
  int64_t address = 0;
  {
    // The signature value in the URL must show up masked in the line, and the label in brackets.
    CCostTimer timer(u"Label", u"http://h/x.mp4?X-Amz-Signature=topsecret", c.start, c.count);
    // The line begins with the timer's own address as a decimal integer, so it is taken while the
    // timer is alive.
    address = static_cast<int64_t>(reinterpret_cast<intptr_t>(&timer));
    EXPECT_TRUE(log_.Lines().empty()) << "nothing before the end";
  }
  const std::vector<std::string> infos = log_.Infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_TRUE(log_.Failures().empty());
  const std::string expectedStart = "this:" + std::to_string(address) +
                                    "[Label]FileName= http://h/x.mp4?X-Amz-Signature=****" +
                                    c.middle + "CostTime(ms): ";
  // rfind at position 0 can only match a prefix, so this checks that the line starts with the
  // expected text.
  ASSERT_EQ(infos[0].rfind(expectedStart, 0), 0u) << infos[0];
  const std::string milliseconds = infos[0].substr(expectedStart.size());
  char* end = nullptr;
  // The rest must parse entirely as one non-negative number; end stopping short of the terminator
  // means trailing text.
  const double value = std::strtod(milliseconds.c_str(), &end);
  EXPECT_EQ(*end, '\0') << infos[0];
  EXPECT_GE(value, 0.0);
}

// The position fields appear only when neither value is -1; zero and other negatives such as -2
// still print.
INSTANTIATE_TEST_SUITE_P(
    Forms, CostTimerTest,
    ::testing::Values(TimerCase{-1, -1, ""}, TimerCase{-1, 5, ""}, TimerCase{5, -1, ""},
                      TimerCase{0, 0, "llStartPos= 0 nNumberOfBytesToRead=0"},
                      TimerCase{100, 200, "llStartPos= 100 nNumberOfBytesToRead=200"},
                      TimerCase{-2, 7, "llStartPos= -2 nNumberOfBytesToRead=7"}));

TEST(CostTimerNameTest, AnEmptyFileNameLeavesTheFieldEmpty) {
  ScriptedServiceScope service;
  LogCapture log;
  { CCostTimer timer(u"CWebFileWriterImpl::WritePart", u"", 0, 42); }
  ASSERT_EQ(log.Infos().size(), 1u);
  EXPECT_NE(log.Infos()[0].find(
                "[CWebFileWriterImpl::WritePart]FileName= llStartPos= 0 nNumberOfBytesToRead=42CostTime(ms): "),
            std::string::npos);
}

}  // namespace
}  // namespace nvx::testing

// What an exception does at an export's boundary under each policy.

#include "frame/host_boundary.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "frame/runtime.h"
#include "platform/platform.h"
#include "tests/support/test_env.h"

namespace {

using nvx::AtHostBoundary;
using nvx::ExceptionPolicy;

constexpr char16_t kLine[] = u"Probe() Exception, GetLastError() = ";

struct BoundaryCase {
  const char* what;
  std::function<int32_t()> body;
  int32_t expected;     // what the boundary returns
  bool logsException;   // whether the exception line appears
};

// Under Wine the first exception a process throws resets the thread's last
// error code while the unwinder sets itself up; one thrown before the cases
// keeps that out of the codes they check.
void ThrowOnce() {
  try {
    throw std::runtime_error("setting up the unwinder");
  } catch (const std::runtime_error&) {
  }
}

TEST(HostBoundaryTest, CatchingBoundaryTurnsEveryExceptionIntoTheFailureCode) {
  nvx::testing::ScriptedServiceScope service;
  ThrowOnce();
  const BoundaryCase cases[] = {
      {"success passes", [] { return 7; }, 7, false},
      {"failure code passes", [] { return -33; }, -33, false},
      {"out of memory",
       []() -> int32_t {
         nvx::platform::SetLastErrorCode(1234);
         throw std::bad_alloc();
       },
       -9, true},
      {"any other exception",
       []() -> int32_t {
         nvx::platform::SetLastErrorCode(1234);
         throw 5;
       },
       -9, true},
  };
  for (const BoundaryCase& c : cases) {
    SCOPED_TRACE(c.what);
    nvx::testing::LogCapture log;
    EXPECT_EQ(AtHostBoundary(ExceptionPolicy::kCatchAtBoundary, kLine, -9, c.body), c.expected);
    EXPECT_EQ(log.Contains("Probe() Exception, GetLastError() = 1234"), c.logsException);
  }
}

// An exception between two values of a line: the exception line and the
// thread's later lines start afresh, without the cut line's beginning.
TEST(HostBoundaryTest, ExceptionLineDropsTheLineTheExceptionCut) {
  nvx::testing::ScriptedServiceScope service;
  ThrowOnce();
  nvx::testing::LogCapture log;
  const auto cutLine = []() -> int32_t {
    *nvx::Log() << u"begun, ";
    *nvx::Log() - u"timing begun, ";
    nvx::platform::SetLastErrorCode(1234);
    throw std::runtime_error("between two values");
  };
  EXPECT_EQ(AtHostBoundary(ExceptionPolicy::kCatchAtBoundary, kLine, -9, cutLine), -9);
  nvx::LogFailure(u"next failure");
  *nvx::Log() - u"next timing" - ::endl;
  EXPECT_EQ(log.Failures(), (std::vector<std::string>{"Probe() Exception, GetLastError() = 1234",
                                                       "next failure"}));
  EXPECT_EQ(log.Infos(), std::vector<std::string>{"next timing"});
}

TEST(HostBoundaryTest, PassingBoundaryLetsTheExceptionReachTheCaller) {
  nvx::testing::ScriptedServiceScope service;
  nvx::testing::LogCapture log;
  EXPECT_EQ(AtHostBoundary(ExceptionPolicy::kPassToHost, kLine, -9, [] { return 3; }), 3);
  EXPECT_THROW(AtHostBoundary(ExceptionPolicy::kPassToHost,
                              kLine, -9, []() -> int32_t { throw std::bad_alloc(); }),
               std::bad_alloc);
  EXPECT_FALSE(log.Contains("Probe() Exception"));
}

// The one-time initialisation's exception follows the platform's fact:
// hosts that can catch it (Linux) get it; elsewhere (a DLL's host may be
// built by another compiler) it stops at the boundary as a failure.
// Either way the next attempt initialises.
TEST(HostBoundaryTest, InitialisationForAnExportFollowsTheSystemsPolicy) {
  nvx::testing::ResetProcessObjects();
  int attempts = 0;
  nvx::testing::SetServiceFactory([&attempts]() -> WebStorageService* {
    if (++attempts == 1) throw std::runtime_error("no service today");
    return nullptr;
  });
  if (nvx::platform::HostsCatchLibraryExceptions()) {
    EXPECT_THROW(nvx::InitializeForExport(kLine), std::runtime_error);
  } else {
    EXPECT_FALSE(nvx::InitializeForExport(kLine));
  }
  EXPECT_TRUE(nvx::InitializeForReader(kLine, 4096));
  EXPECT_EQ(attempts, 2);
  nvx::testing::ResetProcessObjects();
  nvx::testing::SetServiceFactory([] { return nullptr; });
}

}  // namespace

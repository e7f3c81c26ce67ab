// The retry loop's waits, checked on a clock of the test's own: the service
// asks it for the time and for every sleep, so the tests see each wait it
// wants (Retry-After in seconds and as an HTTP date, backoff with jitter,
// the total budget) without waiting for any of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "service/clock.h"
#include "service/object_client.h"
#include "service/retry.h"
#include "tests/service/service_test_support.h"

namespace nvx::service::testing {
namespace {

constexpr std::time_t kWallStart = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Time moves only when the service sleeps.
class ScriptedClock final : public Clock {
 public:
  int64_t MonotonicMs() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return nowMs_;
  }
  std::time_t WallSeconds() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return kWallStart + static_cast<std::time_t>(nowMs_ / 1000);
  }
  void SleepMs(int64_t ms) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      sleeps_.push_back(ms);
      nowMs_ += std::max<int64_t>(ms, 0);
    }
    if (duringSleep) duringSleep();
  }
  std::vector<int64_t> Sleeps() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sleeps_;
  }

  // Runs within every sleep: what another thread does while the service
  // waits.
  std::function<void()> duringSleep;

 private:
  mutable std::mutex mutex_;
  int64_t nowMs_ = 0;
  std::vector<int64_t> sleeps_;
};

class RetryClockTest : public FaultServerTest {
 protected:
  ~RetryClockTest() override { service.reset(); }  // its clients use the clock

  // Starts the server with one object and `fault`, the service on the
  // scripted clock with `maxRetries` within `totalMs`; false, with the
  // failure recorded, when it cannot.
  [[nodiscard]] bool Start(const std::string& fault, int32_t maxRetries, int32_t totalMs) {
    settings.clock = &clock;
    settings.maxRetries = maxRetries;
    settings.retryTotalMs = totalMs;
    return StartServer({"--object", "nvx-fault/a.bin=1000", "--fault", fault});
  }

  // One read of 100 bytes at 100 (past what the open's GET keeps for a
  // read at 0); its result.
  int32_t ReadOnce() {
    WebFileHandle file = OpenForRead("a.bin");
    EXPECT_NE(file, nullptr) << service->GetLastErrorInfo();
    if (file == nullptr) return -1;
    std::string buffer(100, '\0');
    WebFilePartInfo part{0, 0, 100, 0};
    const int32_t got = service->ReadWebFile(file, buffer.data(), 100, &part);
    lastError = service->GetLastErrorInfo();
    if (got == 100) {
      EXPECT_EQ(buffer, PatternBytes(100, 100));
    }
    service->CloseWebFile(file);
    return got;
  }

  ScriptedClock clock;
  std::string lastError;
};

struct RetryAfterCase {
  std::string name;
  std::string retryAfter;
  int64_t expectedWaitMs;  // -1: no retry at all
};

void PrintTo(const RetryAfterCase& c, std::ostream* out) { *out << c.name << " '" << c.retryAfter << "'"; }

class RetryAfterTable : public RetryClockTest,
                        public ::testing::WithParamInterface<RetryAfterCase> {};

TEST_P(RetryAfterTable, WaitsAsTheServerAsksWithinTheBudget) {
  const RetryAfterCase& c = GetParam();
  ASSERT_TRUE(Start("GET@1:slowdown:1:" + c.retryAfter, 3, 20000));
  const int32_t got = ReadOnce();
  if (c.expectedWaitMs < 0) {
    EXPECT_LE(got, 0) << "a wait past the budget ends the retries with a failure";
    EXPECT_TRUE(clock.Sleeps().empty()) << "and nothing is waited for";
    EXPECT_EQ(server->RequestsOf("GET").size(), 2u) << "the open's and the read's";
    EXPECT_NE(lastError.find("SlowDown"), std::string::npos) << lastError;
    EXPECT_NE(lastError.find("retry budget"), std::string::npos) << lastError;
  } else {
    EXPECT_EQ(got, 100) << lastError;
    EXPECT_EQ(clock.Sleeps(), std::vector<int64_t>{c.expectedWaitMs});
    EXPECT_EQ(server->RequestsOf("GET").size(), 3u) << "the open's and the read's two";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, RetryAfterTable,
    ::testing::Values(
        RetryAfterCase{"Seconds", "7", 7000},
        RetryAfterCase{"HttpDate", "Sun, 06 Nov 1994 08:49:49 GMT", 12000},
        RetryAfterCase{"Rfc850Date", "Sunday, 06-Nov-94 08:49:42 GMT", 5000},
        RetryAfterCase{"SecondsPastTheBudget", "25", -1},
        RetryAfterCase{"DatePastTheBudget", "Sun, 06 Nov 1994 09:49:37 GMT", -1},
        RetryAfterCase{"HugeSecondsThatWouldOverflow", "9223372036854775", -1},
        RetryAfterCase{"MoreDigitsThanAnyInteger", "99999999999999999999999", -1}),
    CaseName());

TEST_F(RetryClockTest, ARetryAfterDateInThePastWaitsOnlyTheBackoff) {
  ASSERT_TRUE(Start("GET@1:slowdown:1:Sun, 06 Nov 1994 08:49:00 GMT", 3, 20000));
  EXPECT_EQ(ReadOnce(), 100) << lastError;
  const std::vector<int64_t> sleeps = clock.Sleeps();
  ASSERT_EQ(sleeps.size(), 1u);
  EXPECT_GE(sleeps[0], 0);
  EXPECT_LE(sleeps[0], kBackoffBaseMs);
}

TEST_F(RetryClockTest, BackoffJittersWithinItsBoundsAndTheBudgetEndsTheRetries) {
  ASSERT_TRUE(Start("GET@1:status:*:503", ServiceSettings{}.maxRetries, ServiceSettings{}.retryTotalMs));
  EXPECT_LE(ReadOnce(), 0);
  const std::vector<int64_t> sleeps = clock.Sleeps();
  for (size_t n = 0; n < sleeps.size(); ++n) {
    EXPECT_GE(sleeps[n], 0) << "retry " << n;
    EXPECT_LE(sleeps[n], std::min<int64_t>(kBackoffCapMs, kBackoffBaseMs << n)) << "retry " << n;
  }
  EXPECT_LE(std::accumulate(sleeps.begin(), sleeps.end(), int64_t{0}), 30000)
      << "no wait ends past the budget";
  EXPECT_EQ(server->RequestsOf("GET").size(), sleeps.size() + 2)
      << "the open's, then one attempt after each wait";
  // Seven waits can add up to at most 25.4 s, so the 30 s budget always
  // allows more than the five retries a small count would.
  EXPECT_GE(sleeps.size(), 7u) << "the time budget, not a small count, ends the retries";
  EXPECT_GT(std::set<int64_t>(sleeps.begin(), sleeps.end()).size(), 1u) << "the waits jitter";
}

TEST_F(RetryClockTest, ACountWhenSetEndsTheRetriesFirst) {
  ASSERT_TRUE(Start("GET@1:status:*:503", 2, 30000));
  EXPECT_LE(ReadOnce(), 0);
  EXPECT_EQ(clock.Sleeps().size(), 2u);
  EXPECT_EQ(server->RequestsOf("GET").size(), 4u) << "the open's and three attempts";
  EXPECT_NE(lastError.find("3 attempts"), std::string::npos) << lastError;
}

// A file given up (the exit hook, an interrupted program) while its request
// waits to be retried stops waiting: the exit would otherwise wait out the
// whole backoff, up to the retry budget.
struct AbandonCase {
  const char* name;
  bool abandonWhileWaiting;
};

void PrintTo(const AbandonCase& c, std::ostream* out) { *out << c.name; }

class AbandonTable : public RetryClockTest, public ::testing::WithParamInterface<AbandonCase> {};

TEST_P(AbandonTable, AWaitBeforeARetryEndsWithTheAbandon) {
  const AbandonCase& c = GetParam();
  ASSERT_TRUE(Start("GET:slowdown:1:7", 3, 20000));
  Result<std::unique_ptr<ObjectClient>> objectClient =
      ObjectClient::Create(kKeyId, kSecret, records.front()->conf, settings);
  ASSERT_TRUE(objectClient.ok()) << objectClient.status().text();
  Result<HttpRequest> request = (*objectClient)->ObjectRequest(FaultServer::kBucket, "a.bin", "GET");
  ASSERT_TRUE(request.ok()) << request.status().text();
  std::atomic<bool> abandoned{false};
  if (c.abandonWhileWaiting) clock.duringSleep = [&] { abandoned = true; };
  SendOptions options;
  options.abandon = &abandoned;

  const RequestOutcome outcome = (*objectClient)->Send(*request, {}, nullptr, options);

  const std::vector<int64_t> sleeps = clock.Sleeps();
  for (int64_t slept : sleeps) EXPECT_LE(slept, kStopCheckMs) << "a wait that can be ended is sliced";
  const int64_t waited = std::accumulate(sleeps.begin(), sleeps.end(), int64_t{0});
  if (c.abandonWhileWaiting) {
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(waited, kStopCheckMs) << "one slice, not the 7 s the server asked for";
    EXPECT_EQ(server->RequestsOf("GET").size(), 1u) << "no attempt after the abandon";
  } else {
    EXPECT_TRUE(outcome.ok) << outcome.Describe("read");
    EXPECT_EQ(waited, 7000) << "the whole wait the server asked for";
    EXPECT_EQ(server->RequestsOf("GET").size(), 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, AbandonTable,
                         ::testing::Values(AbandonCase{"NotAbandoned", false},
                                           AbandonCase{"AbandonedWhileWaiting", true}),
                         CaseName());

}  // namespace
}  // namespace nvx::service::testing

// PartUploader on its own: what Submit and Finish report when parts are
// stored, and when a send fails (with a reason, without one, or by
// throwing). Whatever way a part fails, the upload must never look whole
// without it.

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "service/part_uploader.h"

namespace nvx::service {
namespace {

enum class SendFailure { kNone, kWithReason, kWithoutReason, kThrows };

struct UploadCase {
  const char* name;
  SendFailure failure;
  uint32_t failingPart;   // the part whose send fails (unused for kNone)
  const char* sendText;   // what the failing send says (kWithReason)
  const char* finishText; // what Finish must report
};
void PrintTo(const UploadCase& c, std::ostream* out) { *out << c.name; }

class PartUploaderCases : public ::testing::TestWithParam<UploadCase> {};

TEST_P(PartUploaderCases, FinishReportsStoredPartsOrTheFailure) {
  const UploadCase& c = GetParam();
  std::atomic<int> sends{0};
  PartUploader uploader(
      [&](uint32_t number, std::string_view data) -> Result<std::string> {
        ++sends;
        if (c.failure != SendFailure::kNone && number == c.failingPart) {
          if (c.failure == SendFailure::kThrows) throw std::runtime_error("send broke");
          return Status::Error(c.failure == SendFailure::kWithReason ? c.sendText : "");
        }
        return "etag-" + std::to_string(number) + "-" + std::to_string(data.size());
      },
      2);
  constexpr uint32_t kParts = 3;
  bool refused = false;
  for (uint32_t number = 1; number <= kParts && !refused; ++number) {
    std::string block(100 * number, 'x');
    const Status taken = uploader.Submit(number, block);
    if (!taken.ok()) {
      // An earlier part's failure may already show here.
      refused = true;
      EXPECT_EQ(taken.text(), c.finishText);
      continue;
    }
    EXPECT_TRUE(block.empty()) << "the bytes were moved to the uploader";
  }
  Result<std::map<uint32_t, PartUploader::Part>> finished = uploader.Finish();
  if (c.failure == SendFailure::kNone) {
    ASSERT_TRUE(finished.ok()) << finished.status().text();
    ASSERT_EQ(finished->size(), kParts);
    for (uint32_t number = 1; number <= kParts; ++number) {
      const PartUploader::Part& part = finished->at(number);
      EXPECT_EQ(part.size, static_cast<int64_t>(100 * number));
      EXPECT_EQ(part.etag, "etag-" + std::to_string(number) + "-" + std::to_string(100 * number));
    }
    EXPECT_EQ(sends.load(), static_cast<int>(kParts));
    return;
  }
  ASSERT_FALSE(finished.ok()) << "part " << c.failingPart << " was never stored";
  EXPECT_EQ(finished.status().text(), c.finishText);
}

std::string CaseName(const ::testing::TestParamInfo<UploadCase>& tested) {
  return tested.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Parts, PartUploaderCases,
    ::testing::Values(
        UploadCase{"AllStored", SendFailure::kNone, 0, "", ""},
        UploadCase{"FirstFailsWithReason", SendFailure::kWithReason, 1,
                   "upload of part 1: HTTP 500", "upload of part 1: HTTP 500"},
        UploadCase{"LastFailsWithReason", SendFailure::kWithReason, 3,
                   "upload of part 3: no ETag", "upload of part 3: no ETag"},
        UploadCase{"MiddleFailsWithReason", SendFailure::kWithReason, 2, "HTTP 500", "HTTP 500"},
        // A failure without words still fails, and gets words naming the part.
        UploadCase{"MiddleFailsWithoutReason", SendFailure::kWithoutReason, 2, "",
                   "upload of part 2 failed"},
        UploadCase{"MiddleThrows", SendFailure::kThrows, 2, "",
                   "upload of part 2: unexpected failure"},
        UploadCase{"FirstThrows", SendFailure::kThrows, 1, "",
                   "upload of part 1: unexpected failure"}),
    CaseName);

}  // namespace
}  // namespace nvx::service

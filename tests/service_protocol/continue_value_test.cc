// Continue values name an upload from what the store knows, so another
// process can find the same upload again.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "service/continue_value.h"

namespace nvx::service {
namespace {

constexpr char kUploadId[] = "VXBsb2FkIElEIGZvciA2aWWpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA";

TEST(ContinueValue, IsTheDocumentedHashSoEveryBuildAgrees) {
  // First 8 bytes, big-endian, of SHA-256("examplebucket\nvideos/clip.mp4\n" + id),
  // computed outside this code base. A change here strands uploads that
  // hosts keep open across an upgrade.
  EXPECT_EQ(ContinueValueOf("examplebucket", "videos/clip.mp4", kUploadId), 0xfad7993057cd54e6u);
}

TEST(ContinueValue, DependsOnEveryPart) {
  std::set<uint64_t> values = {
      ContinueValueOf("examplebucket", "videos/clip.mp4", kUploadId),
      ContinueValueOf("examplebucket2", "videos/clip.mp4", kUploadId),
      ContinueValueOf("examplebucket", "videos/clip2.mp4", kUploadId),
      ContinueValueOf("examplebucket", "videos/clip.mp4", std::string(kUploadId) + "x"),
      ContinueValueOf("ab", "c", "d"),
      ContinueValueOf("a", "bc", "d"),
      ContinueValueOf("a", "b", "cd"),
  };
  EXPECT_EQ(values.size(), 7u);
  EXPECT_EQ(values.count(0), 0u);
  EXPECT_NE(ContinueValueOf("", "", ""), 0u);
}

TEST(UploadIdInListing, PicksTheMatchingUploadOfTheSameKey) {
  const std::vector<UploadEntry> uploads = {
      {"videos/clip.mp4.tmp", "id-1", "2024-01-01T00:00:00.000Z"},
      {"videos/clip.mp4", "id-2", "2024-01-01T00:00:00.000Z"},
      {"videos/clip.mp4", "id-3", "2024-01-02T00:00:00.000Z"},
  };
  const uint64_t value = ContinueValueOf("bucket", "videos/clip.mp4", "id-3");
  EXPECT_EQ(UploadIdInListing(value, "bucket", "videos/clip.mp4", uploads), "id-3");
  EXPECT_EQ(UploadIdInListing(ContinueValueOf("bucket", "videos/clip.mp4", "id-2"),
                                      "bucket", "videos/clip.mp4", uploads),
            "id-2");
  EXPECT_FALSE(UploadIdInListing(value, "other", "videos/clip.mp4", uploads).has_value());
  EXPECT_FALSE(UploadIdInListing(ContinueValueOf("bucket", "videos/clip.mp4.tmp", "id-1"),
                                         "bucket", "videos/clip.mp4", uploads)
                   .has_value())
      << "an upload of another key never matches";
  EXPECT_FALSE(UploadIdInListing(0, "bucket", "videos/clip.mp4", uploads).has_value());
  EXPECT_FALSE(UploadIdInListing(value, "bucket", "videos/clip.mp4", {}).has_value());
}

}  // namespace
}  // namespace nvx::service

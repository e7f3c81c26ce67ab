// Status and Result: what success and failure carry, and how a failure's
// text gains the place it happened on its way up.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "service/status.h"

namespace nvx::service {
namespace {

TEST(Status, SuccessCarriesNoText) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.text(), "");
  EXPECT_TRUE(ok.Within("open").ok()) << "success stays success";
}

TEST(Status, AFailureIsAFailureEvenWithoutWords) {
  const Status silent = Status::Error("");
  EXPECT_FALSE(silent.ok());
  EXPECT_EQ(silent.text(), "");
}

TEST(Status, WithinPutsThePlaceBeforeTheReason) {
  const Status failed = Status::Error("HTTP 404 NoSuchKey");
  const Status placed = failed.Within("open");
  EXPECT_FALSE(placed.ok());
  EXPECT_EQ(placed.text(), "open: HTTP 404 NoSuchKey");
  EXPECT_EQ(failed.text(), "HTTP 404 NoSuchKey") << "the original is unchanged";
}

TEST(Result, HoldsAValueOrTheFailure) {
  Result<std::string> value = std::string("etag");
  ASSERT_TRUE(value.ok());
  EXPECT_TRUE(value.status().ok());
  EXPECT_EQ(*value, "etag");
  EXPECT_EQ(value->size(), 4u);

  const Result<std::string> failure = Status::Error("no ETag");
  EXPECT_FALSE(failure.ok());
  EXPECT_EQ(failure.status().text(), "no ETag");
}

// A caller that passes on status() must never pass on success for a result
// without a value, whatever the build's asserts.
TEST(Result, AnOkStatusGivenAsAFailureStaysAFailure) {
  const Result<int> result = Status();
  EXPECT_FALSE(result.ok());
  EXPECT_FALSE(result.status().ok());
  EXPECT_EQ(result.status().text(), "internal error: a failure without a reason");
}

TEST(Result, MovesAValueThatCannotBeCopied) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(7);
  ASSERT_TRUE(made.ok());
  std::unique_ptr<int> taken = std::move(*made);
  EXPECT_EQ(*taken, 7);
}

}  // namespace
}  // namespace nvx::service

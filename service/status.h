// status.h - how work inside the service reports failure.
//
// A Status is success or a failure with its text; a Result<T> is a value or
// a failing Status. The text says what failed and why for a person (it
// holds nothing secret: see object_errors.h) and travels up unchanged; only
// the service boundary (storage_service.cc) turns it into the thread's
// last-error text, once per failed call.

#ifndef NVX_SERVICE_STATUS_H_
#define NVX_SERVICE_STATUS_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace nvx::service {

class [[nodiscard]] Status {
 public:
  // Success.
  Status() = default;
  // A failure; its text may be empty, it is a failure all the same.
  static Status Error(std::string text) { return Status(std::move(text)); }

  bool ok() const { return !failed_; }
  // The failure's text; empty for success.
  const std::string& text() const { return text_; }
  // A failure's text behind "`context`: " (where it happened, as the caller
  // sees it); success stays success.
  Status Within(std::string_view context) const {
    if (ok()) return Status();
    std::string text(context);
    text += ": ";
    text += text_;
    return Error(std::move(text));
  }

 private:
  explicit Status(std::string text) : failed_(true), text_(std::move(text)) {}

  bool failed_ = false;
  std::string text_;
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: a value is a result
  // A failure. An ok Status here is a bug of the caller's; it still makes a
  // failure, so that no build hands on a result without a value as success.
  Result(Status failure) : status_(AsFailure(std::move(failure))) {}  // NOLINT

  bool ok() const { return value_.has_value(); }
  // Success when there is a value, else the failure.
  const Status& status() const { return status_; }
  // The value; only when ok().
  T& value() { return *value_; }
  const T& value() const { return *value_; }
  T& operator*() { return *value_; }
  const T& operator*() const { return *value_; }
  T* operator->() { return &*value_; }
  const T* operator->() const { return &*value_; }

 private:
  static Status AsFailure(Status failure) {
    if (failure.ok()) return Status::Error("internal error: a failure without a reason");
    return failure;
  }

  std::optional<T> value_;
  Status status_;
};

}  // namespace nvx::service

#endif  // NVX_SERVICE_STATUS_H_

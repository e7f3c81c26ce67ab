#include "service/read_file.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>

#include "service/object_text.h"

namespace nvx::service {
namespace {

bool IsStrongETag(std::string_view etag) { return !etag.empty() && etag.substr(0, 2) != "W/"; }

// The reply's Content-Encoding, "" for none or identity. On a store it is
// the object's stored metadata, the same in every reply about the object.
std::string EncodingOf(const HttpResponseHead& head) {
  std::string encoding = head.Header("content-encoding").value_or("");
  return encoding == "identity" ? "" : encoding;
}

// What a reply to a GET of the object's bytes from offset 0 on tells.
struct ReplyExtent {
  int64_t size;     // the object's
  int64_t bodyEnd;  // where the reply's bytes end in the object
};

// 200: the whole object, its Content-Length the size. 206: a Content-Range
// from offset 0 with its last byte and the total. 416 (no byte 0, the
// object is empty or shorter): the total of "bytes */N", no bytes. None
// when the reply does not tell the size this way.
std::optional<ReplyExtent> ExtentFromStart(const HttpResponseHead& head) {
  if (head.status == 200) {
    std::optional<std::string> length = head.Header("content-length");
    std::optional<int64_t> size = length ? ParseWholeDecimal(*length) : std::nullopt;
    if (!size) return std::nullopt;
    return ReplyExtent{*size, *size};
  }
  if (head.status != 206 && head.status != 416) return std::nullopt;
  std::optional<std::string> value = head.Header("content-range");
  std::optional<ContentRange> range = value ? ParseContentRange(*value) : std::nullopt;
  if (!range || !range->total) return std::nullopt;
  if (head.status == 416) return ReplyExtent{*range->total, 0};
  if (range->first != int64_t{0} || !range->last) return std::nullopt;
  return ReplyExtent{*range->total, *range->last + 1};
}

// Puts the bytes [offset, offset + want) of the object into `sink`, from a
// 206 reply or from a whole-object 200 reply, and refuses replies that
// belong to another version of the object.
class RangeReceiver final : public BodyReceiver {
 public:
  RangeReceiver(ByteSink& sink, int64_t offset, int64_t want, std::string_view etag, int64_t size,
                std::string_view encoding)
      : sink_(sink), offset_(offset), want_(want), etag_(etag), size_(size), encoding_(encoding) {}

  void Reset() override {
    delivered_ = 0;
    skip_ = 0;
    wholeBody_ = false;
    refusal_.clear();
    sink_.Restart();
  }

  bool Accept(const HttpResponseHead& head) override {
    if (sink_.Cancelled()) return Refuse("cancelled");
    std::optional<std::string> etag = head.Header("etag");
    if (!etag_.empty() && etag && *etag != etag_) {
      return Refuse("the object changed since it was opened (its ETag differs)");
    }
    // Encoded on the way (unasked): the bytes would not be the object's.
    if (const std::string encoding = EncodingOf(head); encoding != encoding_) {
      return Refuse("the server encoded the reply (Content-Encoding: " + encoding +
                    "), which the object opened is not");
    }
    if (head.status == 206) {
      std::optional<ContentRange> range;
      if (std::optional<std::string> value = head.Header("content-range")) {
        range = ParseContentRange(*value);
      }
      if (!range || !range->first) return Refuse("a partial reply without a usable Content-Range");
      if (*range->first != offset_) return Refuse("the server sent bytes of another offset");
      if (range->total && *range->total != size_) {
        return Refuse("the object changed since it was opened (its size differs)");
      }
      return true;
    }
    if (head.status == 200) {
      // The server ignored Range: skip to the offset while receiving.
      if (std::optional<std::string> value = head.Header("content-length")) {
        std::optional<int64_t> length = ParseWholeDecimal(*value);
        if (length && *length != size_) {
          return Refuse("the object changed since it was opened (its size differs)");
        }
      }
      wholeBody_ = true;
      skip_ = offset_;
      return true;
    }
    return Refuse("unexpected reply status " + std::to_string(head.status));
  }

  bool Write(std::string_view data) override {
    if (skip_ > 0) {
      const auto skipped = static_cast<size_t>(std::min<int64_t>(skip_, data.size()));
      data.remove_prefix(skipped);
      skip_ -= static_cast<int64_t>(skipped);
    }
    const auto room = static_cast<size_t>(want_ - delivered_);
    const size_t n = std::min(room, data.size());
    if (n > 0) {
      if (!sink_.Put(data.substr(0, n))) return false;
      delivered_ += static_cast<int64_t>(n);
    }
    // A whole-object reply is abandoned once the wanted bytes are in.
    return !wholeBody_ || delivered_ < want_;
  }

  int64_t Delivered() const { return delivered_; }
  const std::string& Refusal() const { return refusal_; }

 private:
  bool Refuse(std::string reason) {
    refusal_ = std::move(reason);
    return false;
  }

  ByteSink& sink_;
  const int64_t offset_;
  const int64_t want_;
  const std::string etag_;
  const int64_t size_;
  const std::string encoding_;
  int64_t delivered_ = 0;
  int64_t skip_ = 0;
  bool wholeBody_ = false;
  std::string refusal_;
};

// The caller's buffer, filled from its start.
class BufferSink final : public ByteSink {
 public:
  explicit BufferSink(char* buffer) : buffer_(buffer) {}
  void Restart() override { filled_ = 0; }
  bool Put(std::string_view bytes) override {
    std::memcpy(buffer_ + filled_, bytes.data(), bytes.size());
    filled_ += bytes.size();
    return true;
  }

 private:
  char* const buffer_;
  size_t filled_ = 0;
};

// Takes status and headers of a one-byte probe and drops its body.
class ProbeReceiver final : public BodyReceiver {
 public:
  void Reset() override { head_ = HttpResponseHead{}; }
  bool Accept(const HttpResponseHead& head) override {
    head_ = head;
    return true;
  }
  // A 206 carries the one byte; a whole-object 200 is not read further.
  bool Write(std::string_view) override { return head_.status == 206; }
  const HttpResponseHead& Head() const { return head_; }

 private:
  HttpResponseHead head_;
};

// Takes the reply to the opening GET of the first `want` bytes: the size
// (206: the Content-Range total; 200: the Content-Length) and the bytes
// from offset 0 up to `want`. A reply that does not tell the size is
// refused (Unsized()), so that the caller asks with a HEAD instead.
class FirstBytesReceiver final : public BodyReceiver {
 public:
  explicit FirstBytesReceiver(int64_t want) : want_(want) {}

  void Reset() override {
    head_ = HttpResponseHead{};
    extent_.reset();
    keep_ = 0;
    bytes_.clear();
  }

  bool Accept(const HttpResponseHead& head) override {
    head_ = head;
    extent_ = ExtentFromStart(head);
    if (!extent_) return false;
    keep_ = std::min({want_, extent_->size, extent_->bodyEnd});
    bytes_.reserve(static_cast<size_t>(keep_));
    return true;
  }

  bool Write(std::string_view data) override {
    const auto room = static_cast<size_t>(keep_ - static_cast<int64_t>(bytes_.size()));
    if (data.size() > room) {
      // More than the reply's range or than wanted: not read further.
      bytes_.append(data.substr(0, room));
      return false;
    }
    bytes_.append(data);
    // A whole-object reply is abandoned once the wanted bytes are in; a
    // ranged one is read to its end, which keeps its connection usable.
    return static_cast<int64_t>(bytes_.size()) < keep_ || keep_ == extent_->bodyEnd;
  }

  bool Unsized() const { return head_.status != 0 && !extent_; }
  const HttpResponseHead& Head() const { return head_; }
  int64_t Size() const { return extent_ ? extent_->size : -1; }
  std::string TakeBytes() { return std::move(bytes_); }

 private:
  const int64_t want_;
  HttpResponseHead head_;
  std::optional<ReplyExtent> extent_;
  int64_t keep_ = 0;
  std::string bytes_;
};

}  // namespace

Result<std::unique_ptr<ReadFile>> ReadFile::Open(std::shared_ptr<ObjectClient> client,
                                                 std::string bucket, std::string key,
                                                 ReadAheadLimits limits,
                                                 std::shared_ptr<SharedStreams> shared) {
  std::unique_ptr<ReadFile> file(new ReadFile(std::move(client), std::move(bucket), std::move(key)));
  HttpResponseHead openingReply;
  Result<FirstBytes> opening = file->LearnSizeWithFirstBytes(&openingReply);
  if (!opening.ok()) return opening.status();
  if (*opening == FirstBytes::kAskHead) {
    if (Status learnt = file->LearnSize(openingReply); !learnt.ok()) return learnt;
  }
  // The windows read only what is constant from here on (names, size,
  // ETag, the client), so the workers need no lock with this thread, and
  // they hold it themselves, so a stream another file shares outlives this one.
  file->version_ = std::make_shared<const Version>(Version{file->SharedClient(), file->bucket_,
                                                           file->key_, file->size_, file->etag_,
                                                           file->encoding_});
  ReadAhead::Sharing sharing;
  if (shared) sharing = {std::move(shared), file->SharingIdentity()};
  file->readAhead_ = std::make_unique<ReadAhead>(
      file->size_,
      [version = file->version_](int64_t offset, int64_t length, ByteSink& sink) {
        GetRange(*version, offset, length, sink, /*window=*/true);
      },
      limits, std::move(sharing));
  return file;
}

std::string ReadFile::SharingIdentity() const {
  if (!IsStrongETag(etag_)) return "";
  // Each part with its length first: no name can pass for another's parts.
  std::string identity;
  for (const std::string& part : {Client().Address(), bucket_, key_, std::to_string(size_), etag_, encoding_}) {
    identity += std::to_string(part.size()) + ":" + part;
  }
  return identity;
}

Result<HttpRequest> ReadFile::NewRequest(std::string_view method) const {
  Result<HttpRequest> request = Client().ObjectRequest(bucket_, key_, method);
  if (!request.ok()) return request.status().Within("open");
  return request;
}

Result<ReadFile::FirstBytes> ReadFile::LearnSizeWithFirstBytes(HttpResponseHead* reply) {
  const int64_t want = Client().OpenReadBytes();
  if (want <= 0) return FirstBytes::kAskHead;
  Result<HttpRequest> request = NewRequest("GET");
  if (!request.ok()) return request.status();
  request->SetHeader("range", "bytes=0-" + std::to_string(want - 1));
  FirstBytesReceiver receiver(want);
  RequestOutcome outcome = Client().Send(*request, {}, &receiver);
  if (outcome.ok) {
    const HttpResponseHead& head = receiver.Head();
    size_ = receiver.Size();
    etag_ = head.Header("etag").value_or("");
    encoding_ = EncodingOf(head);
    firstBytes_ = receiver.TakeBytes();
    return FirstBytes::kLearnt;
  }
  // An empty object has no byte 0 (416); a reply without a size says
  // nothing a HEAD would not say better.
  const bool replied = outcome.http.transport == TransportError::kNone;
  if (replied && outcome.Status() == 416) {
    *reply = outcome.http.head;
    return FirstBytes::kAskHead;
  }
  if (outcome.http.receiverRefused && receiver.Unsized()) {
    *reply = receiver.Head();
    return FirstBytes::kAskHead;
  }
  return Status::Error(outcome.Describe("open (GET of the first bytes)"));
}

Status ReadFile::LearnSize(const HttpResponseHead& openingReply) {
  Result<HttpRequest> request = NewRequest("HEAD");
  if (!request.ok()) return request.status();
  RequestOutcome outcome = Client().Send(*request, {}, nullptr);
  const bool web = Client().IsPlainWeb();
  if (outcome.ok) {
    etag_ = outcome.http.head.Header("etag").value_or("");
    encoding_ = EncodingOf(outcome.http.head);
    if (std::optional<std::string> length = outcome.http.head.Header("content-length")) {
      if (std::optional<int64_t> size = ParseWholeDecimal(*length)) {
        size_ = *size;
        return Status();
      }
    }
    if (web) return LearnSizeWithoutHead(openingReply);
    return Status::Error("open: the HEAD reply holds no Content-Length");
  }
  const int status = outcome.http.transport == TransportError::kNone ? outcome.Status() : 0;
  if (web && (status == 403 || status == 405 || status == 501)) {
    return LearnSizeWithoutHead(openingReply);
  }
  return Status::Error(outcome.Describe("open (HEAD)"));
}

Status ReadFile::LearnSizeWithoutHead(const HttpResponseHead& openingReply) {
  // An empty object's 416 ("bytes */0") already says what a one-byte GET
  // would ask again. A 416 with a size is a server refusing a range it
  // holds: it may carry no ETag, and later reads need one, so ask again.
  if (openingReply.status == 416) {
    std::optional<ReplyExtent> extent = ExtentFromStart(openingReply);
    if (extent && extent->size == 0) return TakeSizeFrom(openingReply);
  }
  Result<HttpRequest> request = NewRequest("GET");
  if (!request.ok()) return request.status();
  request->SetHeader("range", "bytes=0-0");
  ProbeReceiver probe;
  RequestOutcome outcome = Client().Send(*request, {}, &probe);
  const bool replied = outcome.http.transport == TransportError::kNone;
  if (outcome.ok) return TakeSizeFrom(probe.Head());
  if (replied && outcome.Status() == 416) return TakeSizeFrom(outcome.http.head);
  return Status::Error(outcome.Describe("open (GET of the first byte)"));
}

Status ReadFile::TakeSizeFrom(const HttpResponseHead& head) {
  std::optional<ReplyExtent> extent = ExtentFromStart(head);
  if (!extent) return Status::Error("open: the server does not tell the size of the object");
  size_ = extent->size;
  etag_ = head.Header("etag").value_or("");
  encoding_ = EncodingOf(head);
  return Status();
}

Answer<int64_t> ReadFile::Seek(int64_t offset, uint32_t origin) {
  int64_t base = 0;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = size_; break;
    default:
      return Answer<int64_t>::Failed(
          -1, "seek: unknown origin " + std::to_string(origin) + " (0 start, 1 current, 2 end)");
  }
  const bool overflows = (offset > 0 && base > INT64_MAX - offset) ||
                         (offset < 0 && base < INT64_MIN - offset);
  const int64_t target = overflows ? -1 : base + offset;
  if (target < 0) {
    return Answer<int64_t>::Failed(-1, "seek: the position would be negative or out of range");
  }
  position_ = target;
  return Answer<int64_t>::Ok(position_);
}

Answer<int32_t> ReadFile::Read(void* buffer, uint32_t count, const WebFilePartInfo* part) {
  const int64_t offset = part != nullptr ? part->offset : position_;
  if (offset < 0) return Answer<int32_t>::Failed(-1, "read: negative offset " + std::to_string(offset));
  if (count == 0) return Answer<int32_t>::Failed(0, "read: nothing asked for (count 0)");
  if (buffer == nullptr) return Answer<int32_t>::Failed(-1, "read: no buffer");
  if (offset >= size_) {
    return Answer<int32_t>::Failed(0, "read: offset " + std::to_string(offset) +
                                          " is at or beyond the end (size " +
                                          std::to_string(size_) + ")");
  }
  const int64_t want = std::min<int64_t>({count, INT32_MAX, size_ - offset});
  char* const into = static_cast<char*>(buffer);
  int64_t delivered = readAhead_->Take(offset, want, into);
  if (delivered == 0) delivered = TakeFirstBytes(offset, want, into);
  // Bytes another file's stream holds or is fetching come from there.
  delivered += readAhead_->TakeShared(offset + delivered, want - delivered, into + delivered);
  if (delivered < want) {
    BufferSink sink(into + delivered);
    const RangeResult rest =
        GetRange(*version_, offset + delivered, want - delivered, sink, /*window=*/false);
    if (!rest.status.ok() || rest.delivered == 0) {
      readAhead_->Failed();
      return Answer<int32_t>::Failed(
          -1, !rest.status.ok() ? rest.status.text() : "read: the reply held none of the bytes asked for");
    }
    delivered += rest.delivered;
  }
  readAhead_->Completed(offset, delivered);
  if (part == nullptr) position_ += delivered;
  return Answer<int32_t>::Ok(static_cast<int32_t>(delivered));
}

int64_t ReadFile::TakeFirstBytes(int64_t offset, int64_t count, char* into) {
  if (offset != 0 || firstBytes_.empty()) return 0;
  const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(firstBytes_.size()));
  std::memcpy(into, firstBytes_.data(), static_cast<size_t>(n));
  std::string().swap(firstBytes_);
  return n;
}

ReadFile::RangeResult ReadFile::GetRange(const Version& version, int64_t offset, int64_t want,
                                         ByteSink& sink, bool window) {
  RangeResult result;
  Result<HttpRequest> request = version.client->ObjectRequest(version.bucket, version.key, "GET");
  if (!request.ok()) {
    result.status = request.status().Within("open");
    return result;
  }
  request->SetHeader("range", "bytes=" + std::to_string(offset) + "-" +
                                  std::to_string(offset + want - 1));
  if (IsStrongETag(version.etag)) request->SetHeader("if-match", version.etag);
  RangeReceiver receiver(sink, offset, want, version.etag, version.size, version.encoding);
  SendOptions options;
  // A window that fails falls back to an exact read, which retries.
  options.singleAttempt = window;
  RequestOutcome outcome = version.client->Send(*request, {}, &receiver, options);
  // Whatever arrived before a failure is still the opened version's, from
  // the offset on: windows keep it, exact reads report the failure.
  result.delivered = receiver.Delivered();
  if (outcome.ok) return result;
  if (!receiver.Refusal().empty()) {
    result.status = Status::Error("read: " + receiver.Refusal());
  } else if (outcome.http.transport == TransportError::kNone && outcome.Status() == 412) {
    result.status = Status::Error(outcome.Describe("read: the object changed since it was opened"));
  } else {
    result.status = Status::Error(outcome.Describe("read"));
  }
  return result;
}

Answer<int32_t> ReadFile::Close() {
  readAhead_->Stop();
  std::string().swap(firstBytes_);
  return Answer<int32_t>::Ok(1);
}

Answer<int32_t> ReadFile::Write(const void*, uint32_t, const WebFilePartInfo*) {
  return Answer<int32_t>::Failed(-1, "write: the file was opened for reading");
}

Answer<int32_t> ReadFile::EndReadAheadAt(int64_t end) {
  if (end < 0) return Answer<int32_t>::Failed(0, "read-ahead end: negative offset " + std::to_string(end));
  readAhead_->EndStreamsAt(end);
  return Answer<int32_t>::Ok(1);
}

Answer<int32_t> ReadFile::KeepUploadOpen() {
  return Answer<int32_t>::Failed(0, "continue-write: the file was opened for reading");
}

}  // namespace nvx::service

#include "tests/support/scripted_storage_service.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace nvx::testing {

// Copies of what the client was made with, so the caller's strings need not outlive the call.
// options collects client-targeted settings in arrival order, and each later open record receives
// them.
struct ScriptedStorageService::Client {
  std::string keyId, secretKey;
  uint32_t storeType = 0;
  std::optional<std::string> url, securityToken;
  int32_t endpoint = 0, timeout = 0;
  std::vector<std::pair<int32_t, std::string>> options;
};

// Per-open state. position serves seeks and reads made without a part. uploadId is nonzero only
// for multipart writes. keepUploadOpen makes close leave the parts in place.
struct ScriptedStorageService::File {
  Client* client = nullptr;
  std::string bucket, object;
  int32_t mode = 0;
  uint32_t flags = 0;
  int64_t position = 0;
  std::string streamed;      // normal-mode writes, appended
  uint64_t uploadId = 0;     // multipart mode
  bool keepUploadOpen = false;
};

namespace {
// No thread_local object with a destructor (the Windows runtime's thread-exit
// hooks are not to be relied on): a plain array, roomier than any text the
// tests script (they go past the library's 1024-unit limit), cut to fit.
thread_local char tls_error_text[16384];
}

ScriptedStorageService::ScriptedStorageService() = default;

ScriptedStorageService::~ScriptedStorageService() {
  // Handles still open when the service goes are freed here.
  for (File* f : files_) delete f;
  for (Client* c : clients_) delete c;
}

void ScriptedStorageService::PutObject(const std::string& bucket, const std::string& object,
                                       std::string bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any object of the same name.
  objects_[{bucket, object}] = std::move(bytes);
}

std::optional<std::string> ScriptedStorageService::GetObject(const std::string& bucket,
                                                             const std::string& object) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = objects_.find({bucket, object});
  if (it == objects_.end()) return std::nullopt;
  return it->second;
}

std::map<uint32_t, std::string> ScriptedStorageService::PendingParts(uint64_t continueValue) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = uploads_.find(continueValue);
  if (it == uploads_.end()) return {};
  // Empty once close has completed the upload, or when no such upload was made.
  return it->second.parts;
}

void ScriptedStorageService::FailNext(Op op, Fault fault, int64_t result, int passFirst) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier rule for op. passFirst lets that many calls through before one fails:
  // e.g. passFirst 2 passes two calls, fails the third, and then the rule is gone.
  rules_[op] = Rule{fault, result, false, passFirst};
}

void ScriptedStorageService::FailAlways(Op op, Fault fault, int64_t result) {
  std::lock_guard<std::mutex> lock(mu_);
  // The rule is never erased by use, so each call to op keeps matching it until ClearFaults or a
  // new rule for op.
  rules_[op] = Rule{fault, result, true};
}

void ScriptedStorageService::ClearFaults() {
  std::lock_guard<std::mutex> lock(mu_);
  rules_.clear();
}

void ScriptedStorageService::SetLastErrorText(std::string text) {
  std::lock_guard<std::mutex> lock(mu_);
  // The text every later kFail rule records, until it is set again.
  errorText_ = std::move(text);
}

int ScriptedStorageService::Calls(Op op) const {
  std::lock_guard<std::mutex> lock(mu_);
  return counts_[static_cast<size_t>(op)];
}

int ScriptedStorageService::TotalCalls() const {
  std::lock_guard<std::mutex> lock(mu_);
  int total = 0;
  for (int c : counts_) total += c;
  return total;
}

// Clears counts and records only; objects, rules, uploads and live handles stay.
void ScriptedStorageService::ResetCounts() {
  std::lock_guard<std::mutex> lock(mu_);
  counts_.fill(0);
  opens_.clear();
  writes_.clear();
  reads_.clear();
  fileSettings_.clear();
}

std::vector<ScriptedStorageService::OpenRecord> ScriptedStorageService::Opens() const {
  std::lock_guard<std::mutex> lock(mu_);
  return opens_;
}

std::vector<ScriptedStorageService::WriteRecord> ScriptedStorageService::Writes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return writes_;
}

std::vector<std::pair<int64_t, uint32_t>> ScriptedStorageService::Reads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return reads_;
}

std::vector<std::pair<int32_t, std::string>> ScriptedStorageService::FileSettings() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fileSettings_;
}

int ScriptedStorageService::LiveClients() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(clients_.size());
}

int ScriptedStorageService::LiveFiles() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(files_.size());
}

// Called with mu_ held.
std::optional<ScriptedStorageService::Rule> ScriptedStorageService::Enter(Op op) {
  // Every call is counted, including one that then passes or fails. A one-shot kThrow rule is
  // erased before the throw, and the caller's lock_guard releases mu_ as the exception leaves.
  ++counts_[static_cast<size_t>(op)];
  auto it = rules_.find(op);
  if (it == rules_.end()) return std::nullopt;
  if (it->second.passFirst > 0) {
    --it->second.passFirst;
    return std::nullopt;
  }
  Rule rule = it->second;
  if (!rule.always) rules_.erase(it);
  if (rule.fault == Fault::kThrow) throw std::runtime_error("scripted exception");
  // Only kFail sets the error text here; each caller decides what a returned rule means for its
  // result.
  if (rule.fault == Fault::kFail) RecordError(errorText_);
  return rule;
}

// Called with mu_ held.
void ScriptedStorageService::RecordError(const std::string& text) {
  // Text longer than the buffer is cut to 16383 bytes, leaving room for the terminator.
  const size_t length = std::min(text.size(), sizeof tls_error_text - 1);
  std::memcpy(tls_error_text, text.data(), length);
  tls_error_text[length] = '\0';
}

WebClientHandle ScriptedStorageService::CreateWebClient(const char* keyId, const char* secretKey,
                                                        const WebClientConfig* conf) {
  std::lock_guard<std::mutex> lock(mu_);
  // Any rule that does not throw makes creation fail with a null handle.
  if (Enter(Op::kCreateWebClient)) return nullptr;
  auto* client = new Client;
  // Null strings become empty, and a null conf leaves every setting at zero or absent.
  client->keyId = keyId ? keyId : "";
  client->secretKey = secretKey ? secretKey : "";
  if (conf) {
    client->storeType = conf->storeType;
    if (conf->url) client->url = conf->url;
    if (conf->securityToken) client->securityToken = conf->securityToken;
    client->endpoint = conf->endpoint;
    client->timeout = conf->timeout;
  }
  clients_.insert(client);
  return client;
}

WebFileHandle ScriptedStorageService::CreateWebFile(WebClientHandle client, const char* bucket,
                                                    const char* object, int32_t mode,
                                                    WebFileOpenParams* params) {
  std::lock_guard<std::mutex> lock(mu_);
  auto* c = static_cast<Client*>(client);
  // The open is recorded before any rule or check, so tests also see attempts that fail. A client
  // that is not live adds no settings to the record.
  OpenRecord record;
  if (clients_.count(c)) {
    record.keyId = c->keyId;
    record.secretKey = c->secretKey;
    record.storeType = c->storeType;
    record.url = c->url;
    record.securityToken = c->securityToken;
    record.endpoint = c->endpoint;
    record.timeout = c->timeout;
    record.clientOptions = c->options;
  }
  record.bucket = bucket ? bucket : "";
  record.object = object ? object : "";
  record.mode = mode;
  if (params) record.params = *params;
  opens_.push_back(record);

  if (Enter(Op::kCreateWebFile)) return nullptr;
  if (!clients_.count(c)) {
    RecordError("unknown client");
    return nullptr;
  }
  // A read open needs the object to exist already; a write open creates nothing until close.
  if (mode == kOpenModeRead && !objects_.count({record.bucket, record.object})) {
    RecordError("NoSuchKey: object not found");
    return nullptr;
  }
  auto* file = new File;
  file->client = c;
  file->bucket = record.bucket;
  file->object = record.object;
  file->mode = mode;
  file->flags = params ? params->flags : 0;
  if (mode == kOpenModeWrite && (file->flags & kOpenFlagMultipart)) {
    // A nonzero continueValue naming a live upload resumes it and keeps its parts. Otherwise a
    // fresh id is made, and when the caller passed zero it is written back through params. E.g.
    // opening with 0 returns id N, and a later open with N adds to the same parts.
    uint64_t wanted = params ? params->continueValue : 0;
    if (wanted != 0 && uploads_.count(wanted)) {
      file->uploadId = wanted;
    } else {
      file->uploadId = nextUploadId_++;
      uploads_[file->uploadId] = Upload{file->bucket, file->object, {}};
      if (params && params->continueValue == 0) params->continueValue = file->uploadId;
    }
  }
  files_.insert(file);
  return file;
}

int64_t ScriptedStorageService::GetWebFileSize(WebFileHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  // A rule's result stands in for the size, and a zero result is reported as -1.
  if (auto rule = Enter(Op::kGetWebFileSize)) return rule->result == 0 ? -1 : rule->result;
  auto* file = static_cast<File*>(handle);
  if (!files_.count(file)) return -1;
  // A write file reports what has been streamed so far; multipart parts are not counted.
  if (file->mode == kOpenModeWrite) return static_cast<int64_t>(file->streamed.size());
  auto it = objects_.find({file->bucket, file->object});
  return it == objects_.end() ? -1 : static_cast<int64_t>(it->second.size());
}

int64_t ScriptedStorageService::SeekWebFile(WebFileHandle handle, int64_t offset, uint32_t origin) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto rule = Enter(Op::kSeekWebFile)) return rule->result == 0 ? -1 : rule->result;
  auto* file = static_cast<File*>(handle);
  if (!files_.count(file)) return -1;
  int64_t size = 0;
  auto it = objects_.find({file->bucket, file->object});
  if (it != objects_.end()) size = static_cast<int64_t>(it->second.size());
  // origin 1 moves relative to the current position, origin 2 from the object's end (size 0 when
  // the object is absent), and any other value sets an absolute position.
  if (origin == 1)
    file->position += offset;
  else if (origin == 2)
    file->position = size + offset;
  else
    file->position = offset;
  return file->position;
}

int32_t ScriptedStorageService::ReadWebFile(WebFileHandle handle, void* buffer, uint32_t count,
                                            const WebFilePartInfo* part) {
  std::lock_guard<std::mutex> lock(mu_);
  auto* file = static_cast<File*>(handle);
  // A part read uses its own offset and leaves position alone; otherwise the read starts at
  // position and advances it. The read is recorded before the rule check.
  int64_t offset = part ? part->offset : (files_.count(file) ? file->position : 0);
  reads_.emplace_back(offset, count);
  auto rule = Enter(Op::kReadWebFile);
  // kFail returns its scripted result. A kShortRead rule lets the read go on and caps its length
  // below.
  if (rule && rule->fault == Fault::kFail) return static_cast<int32_t>(rule->result);
  if (!files_.count(file)) {
    RecordError("unknown file");
    return -1;
  }
  auto it = objects_.find({file->bucket, file->object});
  // An offset at or past the end, e.g. 10 on a 10-byte object, yields 0 bytes, with InvalidRange
  // as the error text.
  if (it == objects_.end() || offset < 0 || offset >= static_cast<int64_t>(it->second.size())) {
    RecordError("InvalidRange");
    return 0;
  }
  // E.g. count 8 at offset 6 of a 10-byte object copies 4 bytes; a short-read result of 2 cuts
  // that to 2.
  size_t n = std::min<size_t>(count, it->second.size() - static_cast<size_t>(offset));
  if (rule && rule->fault == Fault::kShortRead) n = std::min<size_t>(n, static_cast<size_t>(rule->result));
  if (n > 0) std::memcpy(buffer, it->second.data() + offset, n);
  if (!part) file->position = offset + static_cast<int64_t>(n);
  return static_cast<int32_t>(n);
}

int32_t ScriptedStorageService::WriteWebFile(WebFileHandle handle, const void* buffer,
                                             uint32_t count, const WebFilePartInfo* part) {
  std::lock_guard<std::mutex> lock(mu_);
  WriteRecord record;
  record.count = count;
  if (part) {
    record.hasPart = true;
    record.part = *part;
  }
  writes_.push_back(record);
  // Any rule that does not throw replaces the result, kShortRead included.
  if (auto rule = Enter(Op::kWriteWebFile)) return static_cast<int32_t>(rule->result);
  auto* file = static_cast<File*>(handle);
  if (!files_.count(file) || file->mode != kOpenModeWrite) {
    RecordError("not open for writing");
    return -1;
  }
  const char* bytes = static_cast<const char*>(buffer);
  std::string data = count ? std::string(bytes, count) : std::string();
  if (part) {
    if (!file->uploadId) {
      RecordError("not a multipart upload");
      return -1;
    }
    // Parts are keyed by number, so a repeated number replaces the earlier bytes. Close joins them
    // in ascending number order, not arrival order.
    uploads_[file->uploadId].parts[part->partNumber] = std::move(data);
  } else {
    file->streamed += data;
  }
  // A zero-byte write reports 1, not 0.
  return count ? static_cast<int32_t>(count) : 1;
}

int32_t ScriptedStorageService::CloseWebFile(WebFileHandle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto* file = static_cast<File*>(handle);
  // The file is unlinked and owned before the rule check, so it is freed and its handle is dead
  // even when a rule makes close fail.
  bool known = files_.erase(file) > 0;
  std::unique_ptr<File> owned(known ? file : nullptr);
  if (auto rule = Enter(Op::kCloseWebFile)) return static_cast<int32_t>(rule->result);
  if (!known) {
    RecordError("unknown file");
    return -1;
  }
  // Only write files store anything at close.
  if (file->mode != kOpenModeWrite) return 1;
  if (file->uploadId) {
    // With keepUploadOpen the parts stay in uploads_, and a later open can resume them with the
    // same continueValue.
    if (file->keepUploadOpen) return 1;
    auto up = uploads_.find(file->uploadId);
    std::string whole;
    for (auto& [number, bytes] : up->second.parts) whole += bytes;
    // The joined parts replace any object of that name, and the upload entry is dropped.
    objects_[{file->bucket, file->object}] = std::move(whole);
    uploads_.erase(up);
    return 1;
  }
  // A normal write replaces the object with everything streamed; with no writes, an empty object
  // is stored.
  objects_[{file->bucket, file->object}] = std::move(file->streamed);
  return 1;
}

int32_t ScriptedStorageService::DeleteWebFile(WebClientHandle client, const char* bucket,
                                              const char* object) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto rule = Enter(Op::kDeleteWebFile)) return static_cast<int32_t>(rule->result);
  if (!clients_.count(static_cast<Client*>(client))) {
    RecordError("unknown client");
    return -1;
  }
  // A missing object gives 0, not -1, with NoSuchKey as the error text.
  if (objects_.erase({bucket ? bucket : "", object ? object : ""}) == 0) {
    RecordError("NoSuchKey: object not found");
    return 0;
  }
  return 1;
}

// Client settings are kept on the client and copied into each later open record. File settings go
// to fileSettings_, and only kContinueCodeKeepUploadOpen changes behaviour. The last argument is
// ignored.
int32_t ScriptedStorageService::SetFileNextContinueWrite(int32_t target, void* handle, int32_t code,
                                                         const char* text, int32_t) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto rule = Enter(Op::kSetFileNextContinueWrite)) return static_cast<int32_t>(rule->result);
  if (target == kContinueTargetClient) {
    auto* client = static_cast<Client*>(handle);
    if (!clients_.count(client)) return -1;
    client->options.emplace_back(code, text ? text : "");
    return 1;
  }
  auto* file = static_cast<File*>(handle);
  if (target != kContinueTargetFile || !files_.count(file)) return -1;
  fileSettings_.emplace_back(code, text ? text : "");
  if (code == kContinueCodeKeepUploadOpen) file->keepUploadOpen = true;
  return 1;
}

// Returns this thread's buffer without taking mu_. It holds the last text recorded on the calling
// thread, which stays through later successful calls.
const char* ScriptedStorageService::GetLastErrorInfo() { return tls_error_text; }

int32_t ScriptedStorageService::CloseWebClient(WebClientHandle client) {
  std::lock_guard<std::mutex> lock(mu_);
  auto* c = static_cast<Client*>(client);
  // As with files, the client is freed before the rule check, so a scripted failure still ends it.
  bool known = clients_.erase(c) > 0;
  if (known) delete c;
  if (auto rule = Enter(Op::kCloseWebClient)) return static_cast<int32_t>(rule->result);
  if (!known) {
    RecordError("unknown client");
    return -1;
  }
  return 1;
}

int32_t ScriptedStorageService::ListWebObjects(WebClientHandle client, const char* bucket,
                                               const char* prefix, const char* delimiter,
                                               uint32_t /*pageSize*/, WebObjectListFn each,
                                               void* context) {
  std::vector<std::pair<std::string, int64_t>> entries;  // name, size (-1: a common prefix)
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (auto rule = Enter(Op::kListWebObjects)) return static_cast<int32_t>(rule->result);
    if (!clients_.count(static_cast<Client*>(client))) {
      RecordError("unknown client");
      return 0;
    }
    const std::string under = prefix ? prefix : "";
    const std::string cut = delimiter ? delimiter : "";
    for (const auto& [key, bytes] : objects_) {
      if (key.first != (bucket ? bucket : "") || key.second.compare(0, under.size(), under) != 0) continue;
      // With a delimiter, a key holding it after the prefix is folded into its common prefix
      // through the delimiter, reported with size -1: e.g. prefix a/ and delimiter / turn a/b/c
      // into a/b/. A common prefix is skipped only when it equals the entry just before.
      const size_t at = cut.empty() ? std::string::npos : key.second.find(cut, under.size());
      if (at == std::string::npos) {
        entries.emplace_back(key.second, static_cast<int64_t>(bytes.size()));
      } else if (entries.empty() || entries.back().first != key.second.substr(0, at + cut.size())) {
        entries.emplace_back(key.second.substr(0, at + cut.size()), -1);
      }
    }
  }
  // The callback runs outside the lock: it may call the service again.
  for (const auto& [name, size] : entries) {
    // Common prefixes get an empty timestamp; objects get a fixed one.
    const WebObjectEntry entry{name.c_str(), size < 0 ? "" : "2026-01-01T00:00:00.000Z", size};
    // A callback result of zero or less stops the listing early, and the call still returns 1.
    if (each(context, &entry) <= 0) break;
  }
  return 1;
}

}  // namespace nvx::testing

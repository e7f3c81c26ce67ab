// Test-only process and file handling for the service tests (the fault
// server is a child process; the static server's files are local files).

#include "tests/service/service_test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/platform.h"

extern char** environ;

namespace nvx::service::testing {
namespace {

std::optional<std::string> Env(const char* name) {
  std::optional<std::string> value = platform::EnvironmentVariable(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

// Reads one line from `fd` within `timeoutMs`; none on time-out or EOF.
std::optional<std::string> ReadLine(int fd, int timeoutMs) {
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fd, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left.count(), 1))) <= 0) continue;
    char c = 0;
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
  return std::nullopt;
}

}  // namespace

std::string PatternBytes(int64_t offset, size_t count) {
  std::string bytes(count, '\0');
  for (size_t k = 0; k < count; ++k) {
    const int64_t i = offset + static_cast<int64_t>(k);
    bytes[k] = static_cast<char>((i * 131 + i / 251) % 256);
  }
  return bytes;
}

std::string RandomBytes(size_t count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; i += 8) {
    uint64_t value = rng();
    for (size_t k = 0; k < 8 && i + k < count; ++k) bytes[i + k] = static_cast<char>(value >> (8 * k));
  }
  return bytes;
}

std::string LoggedRequest::Header(const std::string& name) const {
  auto it = headers.find(name);
  return it == headers.end() ? std::string() : it->second;
}

FaultServer::FaultServer(const std::vector<std::string>& args) {
  char folderTemplate[] = "/tmp/nvx-fault-XXXXXX";
  if (mkdtemp(folderTemplate) == nullptr) return;
  folder_ = folderTemplate;
  logPath_ = folder_ + "/requests.log";

  std::vector<std::string> argv = {"python3", NVX_FAULT_SERVER_PY, "--log", logPath_,
                                   "--max-seconds", "120"};
  for (const std::string& arg : args) tls_ = tls_ || arg == "--tls-cert";
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> argp;
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);

  int inPipe[2];
  int outPipe[2];
  if (pipe2(inPipe, O_CLOEXEC) != 0) return;
  if (pipe2(outPipe, O_CLOEXEC) != 0) {
    close(inPipe[0]);
    close(inPipe[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "python3", &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(inPipe[0]);
  close(outPipe[1]);
  stdinFd_ = inPipe[1];
  if (rc != 0) {
    close(outPipe[0]);
    return;
  }
  pid_ = pid;
  std::optional<std::string> line = ReadLine(outPipe[0], 20000);
  close(outPipe[0]);
  if (line) port_ = std::atoi(line->c_str());
}

FaultServer::~FaultServer() {
  // Its log is written line by line, so nothing is lost by ending it now.
  if (stdinFd_ >= 0) close(stdinFd_);
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; ++i) {
      ended = waitpid(pid_, &status, WNOHANG) == pid_;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

std::string FaultServer::Url() const { return (tls_ ? "https://" : "http://") + HostPort(); }

std::string FaultServer::HostPort() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<LoggedRequest> FaultServer::Requests() const {
  std::vector<LoggedRequest> requests;
  std::ifstream in(logPath_);
  std::string line;
  while (std::getline(in, line)) {
    LoggedRequest request;
    std::istringstream fields(line);
    std::string field;
    while (std::getline(fields, field, '\t')) {
      const size_t eq = field.find('=');
      if (eq == std::string::npos) continue;
      const std::string name = field.substr(0, eq);
      const std::string value = field.substr(eq + 1);
      if (name == "n") request.n = std::atoi(value.c_str());
      else if (name == "conn") request.conn = std::atoi(value.c_str());
      else if (name == "op") request.op = value;
      else if (name == "method") request.method = value;
      else if (name == "path") request.path = value;
      else if (name == "query") request.query = value;
      else if (name == "body") request.bodyLength = std::atoll(value.c_str());
      else if (name.rfind("h:", 0) == 0) request.headers[name.substr(2)] = value;
    }
    requests.push_back(std::move(request));
  }
  return requests;
}

std::vector<LoggedRequest> FaultServer::RequestsOf(const std::string& op) const {
  std::vector<LoggedRequest> matching;
  for (LoggedRequest& request : Requests()) {
    if (request.op == op) matching.push_back(std::move(request));
  }
  return matching;
}

std::set<int> FaultServer::Connections() const {
  std::set<int> connections;
  for (const LoggedRequest& request : Requests()) connections.insert(request.conn);
  return connections;
}

ServiceSettings FastSettings() {
  ServiceSettings settings;
  settings.maxRetries = 3;
  settings.retryTotalMs = 20000;
  settings.lowSpeedBytesPerSec = 1024;
  settings.lowSpeedSeconds = 2;
  return settings;
}

ClientRecord::ClientRecord(uint32_t storeType, std::string urlText, std::string tokenText,
                           int32_t timeoutMs)
    : url(std::move(urlText)), token(std::move(tokenText)) {
  std::memcpy(conf.magic, "FNOC", 4);
  conf.version = 1;
  conf.storeType = storeType;
  conf.url = url.empty() ? nullptr : url.c_str();
  conf.endpoint = 0;
  conf.timeout = timeoutMs;
  conf.securityToken = token.empty() ? nullptr : token.c_str();
}

std::optional<S3Env> S3FromEnvironment() {
  S3Env env;
  std::optional<std::string> url = Env("NVX_TEST_S3_URL");
  std::optional<std::string> keyId = Env("NVX_TEST_S3_KEY_ID");
  std::optional<std::string> secret = Env("NVX_TEST_S3_SECRET");
  std::optional<std::string> bucket = Env("NVX_TEST_S3_BUCKET");
  if (!url || !keyId || !secret || !bucket) return std::nullopt;
  return S3Env{*url, *keyId, *secret, *bucket};
}

std::optional<NginxEnv> NginxFromEnvironment() {
  std::optional<std::string> url = Env("NVX_TEST_NGINX_URL");
  std::optional<std::string> dav = Env("NVX_TEST_NGINX_DAV_URL");
  std::optional<std::string> root = Env("NVX_TEST_NGINX_ROOT");
  if (!url || !dav || !root) return std::nullopt;
  return NginxEnv{*url, *dav, *root};
}

bool ServersRequired() { return Env("NVX_REQUIRE_SERVERS").value_or("") == "1"; }

std::string UniqueKeyPrefix() {
  static std::atomic<int> counter{0};
  std::random_device device;
  std::ostringstream prefix;
  prefix << "svc-" << getpid() << "-" << std::hex << device() << "-" << counter++ << "/";
  return prefix.str();
}

int RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> argv = args;
  std::vector<char*> argp;
  for (std::string& arg : argv) argp.push_back(arg.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  for (int i = 0; i < 1200; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

ScratchFolder::ScratchFolder() {
  char folderTemplate[] = "/tmp/nvx-svc-XXXXXX";
  if (mkdtemp(folderTemplate) != nullptr) path_ = folderTemplate;
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

bool WriteLocalFile(const std::string& path, const std::string& data) {
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

void FaultServerTest::StartServer(const std::vector<std::string>& args, uint32_t storeType) {
  server = std::make_unique<FaultServer>(args);
  ASSERT_TRUE(server->Started()) << "the fault server did not start";
  service = std::make_unique<StorageService>(settings);
  client = NewClient(storeType);
  ASSERT_NE(client, nullptr) << service->GetLastErrorInfo();
}

WebClientHandle FaultServerTest::NewClient(uint32_t storeType, const char* keyId,
                                           const char* secret) {
  if (storeType == kStorePlainWeb) {
    records.push_back(std::make_unique<ClientRecord>(storeType));
    return service->CreateWebClient("HTTP", "HTTP", &records.back()->conf);
  }
  records.push_back(std::make_unique<ClientRecord>(storeType, server->Url()));
  return service->CreateWebClient(keyId, secret, &records.back()->conf);
}

WebFileHandle FaultServerTest::OpenForRead(const std::string& key) {
  WebFileOpenParams params{1, 0, 0};
  const bool web = records.front()->conf.storeType == kStorePlainWeb;
  const std::string bucket = web ? server->HostPort() : FaultServer::kBucket;
  const std::string object = web ? std::string(FaultServer::kBucket) + "/" + key : key;
  return service->CreateWebFile(client, bucket.c_str(), object.c_str(), kOpenModeRead, &params);
}

WebFileHandle FaultServerTest::OpenForWrite(const std::string& key, uint32_t flags,
                                            uint64_t* continueValue, WebClientHandle on) {
  WebFileOpenParams params{flags, 0, continueValue != nullptr ? *continueValue : 0};
  const bool web = records.front()->conf.storeType == kStorePlainWeb;
  const std::string bucket = web ? server->HostPort() : FaultServer::kBucket;
  const std::string object = web ? std::string(FaultServer::kBucket) + "/" + key : key;
  WebFileHandle file = service->CreateWebFile(on != nullptr ? on : client, bucket.c_str(),
                                              object.c_str(), kOpenModeWrite, &params);
  if (continueValue != nullptr) *continueValue = params.continueValue;
  return file;
}

std::string FaultServerTest::ReadRange(WebFileHandle file, int64_t offset, uint32_t count) {
  std::string buffer(count, '\0');
  WebFilePartInfo part{0, 0, offset, 0};
  const int32_t got = service->ReadWebFile(file, buffer.data(), count, &part);
  EXPECT_EQ(got, static_cast<int32_t>(count)) << service->GetLastErrorInfo();
  if (got != static_cast<int32_t>(count)) return "";
  return buffer;
}

std::optional<std::string> FaultServerTest::ObjectNow(const std::string& key) {
  WebFileHandle file = OpenForRead(key);
  if (file == nullptr) return std::nullopt;
  const int64_t size = service->GetWebFileSize(file);
  std::string data;
  if (size > 0) data = ReadRange(file, 0, static_cast<uint32_t>(size));
  service->CloseWebFile(file);
  return data;
}

}  // namespace nvx::service::testing

// uploads: the incomplete multipart uploads under a storage-name prefix,
// listed or aborted.
//
// The library's public interface has no listing (its writer only finds the
// upload of one continue value), so this one command reaches past it: it
// links the storage service's own network layer and its open-upload walk
// (service/open_uploads.h), and speaks to the store with the credentials
// and endpoint that the name carries, parsed by the library's own
// ParseOssName export. Besides it only `put --continue` does this, to learn
// the stored parts' sizes and ETags before it sends more; every other
// command stays a host of the public interface.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "NVX_WebFileReader.h"
#include "WebStorageService.h"
#include "commands.h"
#include "exit_codes.h"
#include "file_digest.h"
#include "host_os.h"
#include "report.h"
#include "service/etags.h"
#include "service/object_client.h"
#include "service/open_uploads.h"
#include "service/service_settings.h"
#include "text.h"

namespace webfile {
namespace {

namespace service = nvx::service;

constexpr char16_t kAbsent[] = u"NULL";

std::string FieldText(const NvxWString& text) { return HostTextToUtf8(text.c_str()); }

std::optional<std::string> PresentField(const NvxWString& text) {
  if (HostText(text.c_str()) == kAbsent) return std::nullopt;
  return FieldText(text);
}

// "2010-11-10T20:48:33.000Z" -> seconds since the epoch; none otherwise.
std::optional<int64_t> InitiatedSeconds(const std::string& text) {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                  &second) != 6) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{static_cast<unsigned>(month)},
                            std::chrono::day{static_cast<unsigned>(day)}};
  if (!date.ok() || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return int64_t{sys_days{date}.time_since_epoch().count()} * 86400 + hour * 3600 + minute * 60 +
         second;
}

// A client for the store and bucket of the parsed name; none after printing
// why.
struct StoreTarget {
  std::unique_ptr<service::ObjectClient> client;
  std::string bucket;
  std::string prefix;
};

// `label` names the argument in messages.
std::optional<StoreTarget> TargetOf(const std::string& name, const std::string& label) {
  const std::optional<std::u16string> wide = WideArgument(name, label);
  if (!wide) return std::nullopt;
  OssNameInfo info;
  if (ParseOssName(NewBstr(*wide), &info) != 1) {
    ReportUsage(label + " must be a storage name oss://... whose object part is the key" +
                (label == "NAME" ? "" : " prefix"));
    return std::nullopt;
  }
  const std::string store = FieldText(info.ossType);
  const std::optional<std::string> url = PresentField(info.url);
  const std::optional<std::string> token = PresentField(info.securityToken);
  WebClientConfig conf{};
  conf.magic[0] = 'F', conf.magic[1] = 'N', conf.magic[2] = 'O', conf.magic[3] = 'C';
  conf.version = 1;
  conf.storeType = store == "AliOss" ? kStoreAliOss : kStoreAmazon;
  conf.url = url ? url->c_str() : nullptr;
  conf.endpoint = info.endpoint;
  conf.timeout = info.timeout;
  conf.securityToken = token ? token->c_str() : nullptr;
  const std::string keyId = PresentField(info.keyId).value_or("");
  const std::string secret = PresentField(info.secretKey).value_or("");
  // The service's own settings (retries, CA bundle, endpoints) from the
  // nvxfsdk.ini beside the library, as the library's service reads them.
  const auto folder = os::FolderOfLibraryWith(reinterpret_cast<const void*>(&CreateWebFileWriter));
  const service::ServiceSettings settings =
      folder ? service::LoadServiceSettingsFrom(
                   Utf8ToUtf16(os::PathText(*folder / "nvxfsdk.ini")).value_or(u""))
             : service::ServiceSettings{};
  service::Result<std::unique_ptr<service::ObjectClient>> client =
      service::ObjectClient::Create(keyId.c_str(), secret.c_str(), conf, settings);
  if (!client.ok()) {
    ReportUsage("no client for " + label + ": " + client.status().text());
    return std::nullopt;
  }
  StoreTarget target;
  target.client = std::move(*client);
  target.bucket = PresentField(info.bucketName).value_or("");
  target.prefix = PresentField(info.fileName).value_or("");
  return target;
}

// The bytes part `number` holds when `fileSize` bytes are cut into parts
// of `partSize`: partSize, less for the file's last part, 0 past its end
// (an empty file has one empty part).
uint64_t ExpectedPartBytes(uint32_t number, uint64_t fileSize, uint64_t partSize) {
  const uint64_t start = uint64_t{number - 1} * partSize;  // number >= 1, partSize <= 5 GiB
  return start >= fileSize ? 0 : std::min(partSize, fileSize - start);
}

// Why a stored part does not hold what the file gives its number under
// `partSize`, or "" when every one does.
std::string PartSizeMismatch(const std::map<uint32_t, service::PartEntry>& stored,
                             uint64_t fileSize, uint64_t partSize) {
  for (const auto& [number, part] : stored) {
    const auto size = static_cast<uint64_t>(part.size);  // 0..5 GiB, checked by the listing
    const uint64_t expected = ExpectedPartBytes(number, fileSize, partSize);
    if (size == expected) continue;
    // The first stored part is a whole one unless the file is that small.
    const int64_t sentWith = stored.begin()->second.size;
    return "stored part " + std::to_string(number) + " has " + std::to_string(size) +
           " bytes where --part-size " + std::to_string(partSize) + " gives " +
           std::to_string(expected) +
           (sentWith > 0 ? "; resume with --part-size " + std::to_string(sentWith) : "");
  }
  return "";
}

// Reads and drops the next `count` bytes of `file`; false when it ends first.
bool SkipBytes(std::FILE* file, uint64_t count) {
  std::vector<char> scratch(static_cast<size_t>(std::min<uint64_t>(count, 1 << 20)));
  while (count > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(count, scratch.size()));
    if (std::fread(scratch.data(), 1, want, file) != want) return false;
    count -= want;
  }
  return true;
}

// Why a stored part does not hold the bytes `file` gives its number under
// `partSize`, or "" when every one does. Stored parts must already have the
// file's sizes (PartSizeMismatch). A part is compared where its ETag is the
// MD5 of its bytes (S3, the Ceph gateway and OSS, without KMS or customer-key
// encryption); the others are counted in `sizeOnly`. Reads `file` from its
// start.
std::string PartBytesMismatch(const std::map<uint32_t, service::PartEntry>& stored,
                              std::FILE* file, uint64_t fileSize, uint64_t partSize,
                              size_t& sizeOnly) {
  std::rewind(file);
  uint32_t at = 1;  // the part number whose bytes `file` stands at
  for (const auto& [number, part] : stored) {
    const std::optional<std::string> storedMd5 = service::Md5OfEtag(part.etag);
    if (!storedMd5) {
      ++sizeOnly;
      continue;
    }
    for (; at < number; ++at) {
      if (!SkipBytes(file, ExpectedPartBytes(at, fileSize, partSize))) return "FILE cannot be read";
    }
    const uint64_t first = uint64_t{number - 1} * partSize;
    const uint64_t size = ExpectedPartBytes(number, fileSize, partSize);
    const std::optional<std::string> md5 = Md5HexOfNextBytes(file, size);
    ++at;
    if (!md5) return "FILE's bytes of part " + std::to_string(number) + " cannot be read or hashed";
    if (*md5 == *storedMd5) continue;
    return "stored part " + std::to_string(number) + " holds other bytes than FILE's bytes " +
           std::to_string(first) + ".." + std::to_string(first + size) +
           " (its ETag is not their MD5): FILE changed since that part was sent";
  }
  return "";
}

std::string UploadJson(const service::UploadEntry& upload) {
  return "{\"key\":" + JsonQuote(upload.key) + ",\"uploadId\":" + JsonQuote(upload.uploadId) +
         ",\"initiated\":" + JsonQuote(upload.initiated) + "}";
}

void PrintUploads(const std::vector<service::UploadEntry>& uploads, bool json) {
  if (json) {
    std::string text = "[";
    for (size_t i = 0; i < uploads.size(); ++i) text += (i ? "," : "") + UploadJson(uploads[i]);
    std::printf("%s]\n", text.c_str());
    return;
  }
  for (const service::UploadEntry& upload : uploads) {
    std::printf("%s\t%s\t%s\n", upload.initiated.c_str(), upload.uploadId.c_str(), upload.key.c_str());
  }
}

}  // namespace

int CheckContinueParts(const std::string& name, uint64_t continueValue, std::FILE* file,
                       uint64_t fileSize, uint64_t partSize) {
  std::optional<StoreTarget> target = TargetOf(name, "NAME");
  if (!target) return kExitUsage;
  service::Result<std::string> uploadId = service::FindContinuedUploadOnStore(
      *target->client, target->bucket, target->prefix, continueValue);
  if (!uploadId.ok()) return ReportError("continue: " + uploadId.status().text());
  service::Result<std::map<uint32_t, service::PartEntry>> stored =
      service::ListStoredParts(*target->client, target->bucket, target->prefix, *uploadId);
  if (!stored.ok()) return ReportError("continue: " + stored.status().text());
  std::string mismatch = PartSizeMismatch(*stored, fileSize, partSize);
  size_t sizeOnly = 0;
  if (mismatch.empty()) mismatch = PartBytesMismatch(*stored, file, fileSize, partSize, sizeOnly);
  if (!mismatch.empty()) return ReportUsage("continue: " + mismatch + "; the upload stays open");
  if (sizeOnly > 0) {
    ReportWarning("continue: " + std::to_string(sizeOnly) + " stored part(s) have ETags that are " +
                  "not MD5s (encrypted parts), so only their sizes were checked against FILE");
  }
  return kExitOk;
}

int RunUploads(const Context&, const UploadsOptions& options) {
  std::optional<StoreTarget> target = TargetOf(options.name, "NAME-PREFIX");
  if (!target) return kExitUsage;
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  std::vector<service::UploadEntry> chosen;
  const service::Status listed = service::ForEachOpenUpload(
      *target->client, target->bucket, target->prefix, [&](const service::UploadEntry& upload) {
        if (options.olderThanSeconds) {
          const std::optional<int64_t> initiated = InitiatedSeconds(upload.initiated);
          // An upload of unknown age is never taken for an old one.
          if (!initiated || now - *initiated < *options.olderThanSeconds) return true;
        }
        chosen.push_back(upload);
        return true;
      });
  if (!listed.ok()) return ReportError("uploads: " + listed.text());
  if (!options.abort) {
    PrintUploads(chosen, options.json);
    return kExitOk;
  }
  std::vector<service::UploadEntry> aborted;
  int failures = 0;
  for (const service::UploadEntry& upload : chosen) {
    if (os::InterruptRequested()) break;
    const service::Status abort =
        service::AbortOpenUpload(*target->client, target->bucket, upload.key, upload.uploadId);
    if (abort.ok()) {
      aborted.push_back(upload);
    } else {
      ++failures;
      ReportWarning("abort of " + upload.key + " (" + upload.uploadId + ") failed: " + abort.text());
    }
  }
  PrintUploads(aborted, options.json);
  if (os::InterruptRequested()) {
    ReportError("interrupted");
    return kExitInterrupted;
  }
  if (failures > 0) return ReportError("uploads: " + std::to_string(failures) + " not aborted");
  return kExitOk;
}

}  // namespace webfile

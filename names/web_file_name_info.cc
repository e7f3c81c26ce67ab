// web_file_name_info.cc - resolution of a host's file name into a
// WebFileNameInfo, and the secret fetch for encrypted storage names.

#include "names/web_file_name_info.h"

#include <cstring>
#include <string>
#include <string_view>

#include "frame/runtime.h"
#include "frame/status_codes.h"
#include "names/name_text.h"
#include "names/oss_name.h"
#include "platform/platform.h"

namespace nvx {
namespace {

using names::kAbsent;
using names::View;

constexpr size_t npos = std::u16string::npos;

// The secret provider's export: fills `secretOut` (256 bytes, zero-filled
// by the caller) with the secret key as zero-terminated text; 0 is success.
using GetOssSKExFunction = int32_t(NVX_CALL*)(const char* bucketName, const char* host,
                                              const char* objectPath, const char* keyId,
                                              char* secretOut);
constexpr size_t kSecretOutArea = 256;

// Stores the UTF-8 form of `text` in `area` when it fits with its
// terminator and the area's last byte stays zero; otherwise leaves the area
// as it was. The rest of the area is cleared so no earlier value (a secret
// among them) lingers behind the terminator.
template <size_t N>
bool StoreNarrow(std::u16string_view text, char (&area)[N]) {
  const std::string utf8 = platform::Utf16ToUtf8(text);
  if (utf8.size() + 1 >= N) return false;
  std::memcpy(area, utf8.data(), utf8.size());
  std::memset(area + utf8.size(), 0, N - utf8.size());
  return true;
}

template <size_t N>
std::string_view NarrowText(const char (&area)[N]) {
  return std::string_view(area, strnlen(area, N));
}

int32_t ResolveWebName(WebFileNameInfo& info, const std::u16string& scheme, const std::u16string& rest) {
  info.conf.storeType = kStorePlainWeb;
  StoreNarrow(scheme, info.keyId);
  StoreNarrow(scheme, info.secretKey);
  info.keyIdW = scheme;
  info.secretKeyW = scheme;

  // A web name without "/" after the host names the host's root: the
  // whole rest is the host and the object name is empty.
  const size_t slash = rest.find(u'/');
  if (slash == npos) {
    info.bucketNameW = rest;
    info.fileNameW.clear();
  } else {
    info.bucketNameW = rest.substr(0, slash);
    info.fileNameW = rest.substr(slash + 1);
  }

  const size_t question = info.fileNameW.find(u'?');
  if (question != npos) {
    const std::u16string query = info.fileNameW.substr(question);
    info.fileNameW.resize(question);
    info.fileNameW += names::CompanionExtensionAtEnd(rest);
    info.fileNameW += query;
  }

  if (!StoreNarrow(info.bucketNameW, info.bucketName)) return status::kWebHostTooLong;
  if (!StoreNarrow(info.fileNameW, info.fileName)) return status::kWebPathTooLong;
  return status::kOk;
}

// Host part of an endpoint URL, as the secret provider wants it.
std::string HostOfUrl(std::string_view url) {
  if (url.substr(0, 8) == "https://") return std::string(url.substr(8));
  if (url.substr(0, 7) == "http://") return std::string(url.substr(7));
  return std::string(url);
}

void LogFetchFailure(const WebFileNameInfo& info, int32_t result) {
  NVX_LogManagerU* log = Log();
  if (!log) return;
  const std::u16string line = u"GetOssSKEx failed: bucketName=" + info.bucketNameW + u",url=" + info.urlW +
                              u",fileName=" + info.fileNameW + u",AccessID=" + info.keyIdW +
                              u", ret=" + names::ToDecimal(result);
  *log << line << ::endl;
}

// The secret provider, found beside this library as an installed copy
// ships it (soname), else by its link name (a stand-in put there); null
// when neither loads.
void* LoadSecretProvider() {
  for (const std::string& fileName :
       platform::VersionedLibraryFileNames("DodIruzeva", NVX_LIBRARY_MAJOR_VERSION)) {
    if (void* library = platform::LoadLibraryByName(fileName)) return library;
  }
  return nullptr;
}

// Fetches the secret key of an encrypted storage name from the secret
// provider library. Host and object path are handed over whole, whatever
// their length; only the provider's output area has a fixed size.
int32_t FetchSecretKey(WebFileNameInfo& info, const std::u16string& name) {
  if (NVX_LogManagerU* log = Log()) *log - MaskFileName(name) - u"is encrypted, call DodIruzeva API" - ::endl;

  void* library = LoadSecretProvider();
  if (!library) {
    if (NVX_LogManagerU* log = Log()) *log << u"load DodIruzeva failed" << ::endl;
    return status::kSecretProviderMissing;
  }
  void* symbol = platform::FindExport(library, "GetOssSKEx");
  if (!symbol) {
    if (NVX_LogManagerU* log = Log()) *log << u"load DodIruzeva API failed" << ::endl;
    return status::kSecretProviderMissing;
  }
  const auto getSecret = reinterpret_cast<GetOssSKExFunction>(symbol);

  const std::string objectPath = "/" + std::string(NarrowText(info.fileName));
  const std::string host = HostOfUrl(NarrowText(info.url));
  char secretOut[kSecretOutArea] = {};
  const int32_t result = getSecret(info.bucketName, host.c_str(), objectPath.c_str(), info.keyId, secretOut);
  if (result != 0) {
    std::memset(secretOut, 0, sizeof secretOut);
    LogFetchFailure(info, result);
    return status::kSecretProviderRefused;
  }
  secretOut[kSecretOutArea - 1] = '\0';
  const size_t length = strnlen(secretOut, kSecretOutArea);
  std::memcpy(info.secretKey, secretOut, length);
  std::memset(info.secretKey + length, 0, sizeof info.secretKey - length);
  std::memset(secretOut, 0, sizeof secretOut);
  return status::kOk;
}

uint32_t StoreTypeCode(std::u16string_view ossType) {
  if (ossType == u"Amazon" || ossType == u"Kora") return kStoreAmazon;
  if (ossType == u"AliOss") return kStoreAliOss;
  return kStoreNone;
}

int32_t ResolveStorageName(WebFileNameInfo& info, const std::u16string& name) {
  OssNameInfo parsed;
  const int32_t parseResult = ParseOssNameText(name, parsed);
  if (parseResult <= 0) return parseResult;

  info.keyIdW = View(parsed.keyId);
  info.secretKeyW = View(parsed.secretKey);
  info.bucketNameW = View(parsed.bucketName);
  info.fileNameW = View(parsed.fileName);
  if (!StoreNarrow(info.keyIdW, info.keyId)) return status::kKeyIdTooLong;
  if (!StoreNarrow(info.secretKeyW, info.secretKey)) return status::kSecretKeyTooLong;
  if (!StoreNarrow(info.bucketNameW, info.bucketName)) return status::kBucketTooLong;
  if (!StoreNarrow(info.fileNameW, info.fileName)) return status::kObjectNameTooLong;

  if (View(parsed.url) == kAbsent) {
    info.conf.url = nullptr;
    info.conf.endpoint = parsed.endpoint;
  } else {
    info.urlW = View(parsed.url);
    if (!StoreNarrow(info.urlW, info.url)) return status::kUrlTooLong;
    info.conf.url = info.url;
  }

  if (View(parsed.securityToken) == kAbsent) {
    info.conf.securityToken = nullptr;
  } else {
    info.securityTokenW = View(parsed.securityToken);
    if (!StoreNarrow(info.securityTokenW, info.securityToken)) return status::kTokenTooLong;
    info.conf.securityToken = info.securityToken;
  }

  info.conf.timeout = parsed.timeout;
  const uint32_t storeType = StoreTypeCode(View(parsed.ossType));
  if (storeType == kStoreNone) return status::kUnknownStoreType;
  info.conf.storeType = storeType;

  const std::string_view secret = NarrowText(info.secretKey);
  if (secret.empty() || secret == "NULL") return FetchSecretKey(info, name);
  return 1;
}

}  // namespace

WebFileNameInfo::WebFileNameInfo()
    : keyId{}, secretKey{}, bucketName{}, securityToken{}, url{}, fileName{}, conf{} {
  std::memcpy(conf.magic, "FNOC", sizeof conf.magic);
  conf.version = 1;
  conf.storeType = kStoreNone;
  conf.url = nullptr;
  conf.endpoint = 0;
  conf.timeout = 30000;
  conf.securityToken = nullptr;
}

int32_t ParseFileName(WebFileNameInfo& info, const std::u16string& name) {
  const size_t schemeEnd = name.find(u"://");
  if (schemeEnd == npos) return status::kUnknownScheme;
  // The service takes zero-terminated values: a NUL would silently cut the
  // name into one that means another object.
  if (name.find(u'\0') != npos) return status::kNameHoldsNul;
  const std::u16string scheme = names::AsciiUpper(std::u16string_view(name).substr(0, schemeEnd));
  if (scheme == u"HTTP" || scheme == u"HTTPS") return ResolveWebName(info, scheme, name.substr(schemeEnd + 3));
  if (scheme == u"OSS") return ResolveStorageName(info, name);
  if (scheme == u"FTP") return 1;
  return status::kUnknownScheme;
}

}  // namespace nvx

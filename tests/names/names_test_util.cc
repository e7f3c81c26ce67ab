/*
 * Converts between the UTF-8 NameFields used in case tables and the host-text OssNameInfo record,
 * and wraps the exported CreateOssName and ParseOssName so that each call returns a result code
 * plus UTF-8 text. Compose and Parse both go through ToInfo and FromInfo, so text crosses between
 * UTF-8 and host text in one place.
 */
#include "tests/names/names_test_util.h"

#include "frame/host_string.h"
#include "tests/support/test_env.h"

namespace nvx::testing {

// Appends piece times times; zero or a negative count gives an empty string, e.g. Repeat("YWFh",
// 19) is 76 characters.
std::string Repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

namespace {

// UTF-8 as the host's wide text, for the record's fields.
std::basic_string<OLECHAR> HostText(const std::string& utf8) { return ToHostText(U16(utf8)); }

}  // namespace

OssNameInfo ToInfo(const NameFields& fields) {
  OssNameInfo info;
  info.encodeType = fields.encodeType;
  info.ossType = HostText(fields.ossType).c_str();
  info.securityToken = HostText(fields.securityToken).c_str();
  info.keyId = HostText(fields.keyId).c_str();
  info.secretKey = HostText(fields.secretKey).c_str();
  info.bucketName = HostText(fields.bucketName).c_str();
  info.fileName = HostText(fields.fileName).c_str();
  info.url = HostText(fields.url).c_str();
  info.endpoint = fields.endpoint;
  info.timeout = fields.timeout;
  return info;
}

NameFields FromInfo(const OssNameInfo& info) {
  NameFields fields;
  fields.encodeType = info.encodeType;
  fields.ossType = U8(info.ossType);
  fields.securityToken = U8(info.securityToken);
  fields.keyId = U8(info.keyId);
  fields.secretKey = U8(info.secretKey);
  fields.bucketName = U8(info.bucketName);
  fields.fileName = U8(info.fileName);
  fields.url = U8(info.url);
  fields.endpoint = info.endpoint;
  fields.timeout = info.timeout;
  return fields;
}

Composed Compose(const OssNameInfo& info) {
  // The output starts non-empty so that the call has old text to release before writing; only what
  // the call leaves in name is freed below.
  BSTR name = MakeBstr("text the call must release");
  const int32_t result = CreateOssName(info, &name);
  // Reading by SysStringLen rather than up to the first NUL keeps any embedded zero characters of
  // the composed name.
  Composed out{result, U8(FromHostText(name, SysStringLen(name)))};
  SysFreeString(name);
  return out;
}

Parsed Parse(const std::string& name, const OssNameInfo& start) {
  OssNameInfo info = start;
  // Parsing into a copy of start leaves the caller's record unchanged.
  const int32_t result = ParseOssName(MakeBstr(name), &info);
  return {result, FromInfo(info)};
}

Settings DefaultSettings() {
  Settings settings;
  settings.amazonConnectType = 1;
  settings.amazonServerUrl[0] = '\0';
  settings.amazonServerEndpoint = 0;
  settings.aliOssConnectType = 2;
  settings.aliOssServerUrl[0] = '\0';
  settings.aliOssServerEndpoint = 0;
  settings.connectionTimeOut = 30000;
  return settings;
}

}  // namespace nvx::testing

// oss_name_parse.cc - storage names into their fields (ParseOssName), and
// the key derivation of names marked "encode=1".

#include <cstring>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"
#include "frame/host_boundary.h"
#include "frame/host_string.h"
#include "frame/settings.h"
#include "names/base64.h"
#include "names/hmac.h"
#include "names/name_text.h"
#include "names/oss_name.h"
#include "names/oss_name_layout.h"
#include "platform/platform.h"

namespace nvx {
namespace {

using names::AsciiLower;
using names::AsciiUpper;
using names::Assign;
using names::TextOf;

// Zero-terminated text of a fixed settings area (never read past it).
std::u16string SettingText(const char* area, size_t areaSize) {
  return platform::Utf8ToUtf16(std::string_view(area, strnlen(area, areaSize)));
}

struct ShortFormStore {
  std::u16string_view ossType;
  int32_t connectType;
  std::u16string serverUrl;
  int32_t serverEndpoint;
};

ShortFormStore AmazonStore(const Settings& settings) {
  return {u"Amazon", settings.amazonConnectType,
          SettingText(settings.amazonServerUrl, sizeof settings.amazonServerUrl),
          settings.amazonServerEndpoint};
}

ShortFormStore AliOssStore(const Settings& settings) {
  return {u"AliOss", settings.aliOssConnectType,
          SettingText(settings.aliOssServerUrl, sizeof settings.aliOssServerUrl),
          settings.aliOssServerEndpoint};
}

// The text of a short-form code's bytes. CreateOssName codes UTF-8, so
// bytes that are UTF-8 read as such, on every system; other bytes were
// coded elsewhere and read in the system's narrow code page. (Reading every
// code in the narrow code page would garble non-ASCII values of composed
// names on Windows, where that page is rarely UTF-8.)
std::u16string ShortFormText(std::string_view bytes) {
  std::u16string text = platform::Utf8ToUtf16(bytes);
  if (platform::Utf16ToUtf8(text) == bytes) return text;
  return platform::AnsiToUtf16(bytes);
}

// Decodes a short-form code into `field`; false when the code is too long
// for the 260-byte work area. The decoded bytes are text up to their first
// zero byte.
bool DecodeShortFormField(std::u16string_view code, NvxWString& field) {
  if (platform::Utf8Length(code) + 1 >= names::kNarrowArea) return false;
  std::string bytes = Base64Decode(code);
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  Assign(field, ShortFormText(bytes));
  return true;
}

// Short form: the codes decode into the key id, secret and token.
int32_t ParseShortForm(std::u16string_view name, const names::OssNameLayout& layout, const ShortFormStore& store,
                       OssNameInfo& info) {
  info.encodeType = 0;
  Assign(info.ossType, store.ossType);
  if (store.connectType == 1) {
    Assign(info.url, store.serverUrl);
  } else {
    Assign(info.url, names::kAbsent);
    info.endpoint = store.serverEndpoint;
  }
  info.timeout = GetSettings().connectionTimeOut;

  Assign(info.bucketName, TextOf(name, layout.bucket));
  Assign(info.fileName, TextOf(name, layout.object));
  if (!DecodeShortFormField(TextOf(name, layout.keyId), info.keyId)) return status::kParseShortKeyIdTooLong;
  if (!DecodeShortFormField(TextOf(name, layout.secret), info.secretKey)) return status::kParseShortSecretTooLong;
  if (layout.hasToken) {
    if (!DecodeShortFormField(TextOf(name, layout.token), info.securityToken)) return status::kParseShortTokenTooLong;
  } else {
    Assign(info.securityToken, names::kAbsent);
  }
  return 1;
}

void ParseExtensionForm(std::u16string_view name, const names::OssNameLayout& layout, OssNameInfo& info) {
  info.encodeType = 1;
  for (const names::NamePair& pair : layout.pairs) {
    const std::u16string key = AsciiLower(TextOf(name, pair.key));
    const std::u16string_view value = TextOf(name, pair.value);
    if (key == u"osstype") {
      const std::u16string lower = AsciiLower(value);
      Assign(info.ossType, lower == u"alioss" || lower == u"aliyun" ? u"AliOss" : u"Amazon");
    } else if (key == u"t") {
      Assign(info.ossType, AsciiLower(value) == u"1" ? u"AliOss" : u"Amazon");
    } else if (key == u"url" || key == u"u") {
      Assign(info.url, value);
    } else if (key == u"endpoint") {
      info.endpoint = names::ParseLeadingDecimal(value);
    } else if (key == u"securitytoken") {
      Assign(info.securityToken, value);
    } else if (key == u"timeout") {
      info.timeout = names::ParseLeadingDecimal(value);
    } else if (key == u"keyid" || key == u"i") {
      Assign(info.keyId, value);
    } else if (key == u"secretkey" || key == u"k") {
      Assign(info.secretKey, value);
    } else if (key == u"bucketname" || key == u"b") {
      Assign(info.bucketName, value);
    } else if (key == u"filename" || key == u"f") {
      Assign(info.fileName, value);
    }
  }
}

// The query of a URL-form name. Returns true when the endpoint is https.
bool ParseUrlFormQuery(std::u16string_view name, const names::OssNameLayout& layout, OssNameInfo& info) {
  bool https = false;
  for (const names::NamePair& pair : layout.pairs) {
    const std::u16string key = AsciiLower(TextOf(name, pair.key));
    const std::u16string_view value = TextOf(name, pair.value);
    if (key == u"sdk") {
      Assign(info.ossType, AsciiLower(value) == u"aliyun" ? u"AliOss" : u"Amazon");
    } else if (key == u"product") {
      const std::u16string lower = AsciiLower(value);
      Assign(info.ossType, lower == u"aliyun" ? u"AliOss" : lower == u"kora" ? u"Kora" : u"Amazon");
    } else if (key == u"type") {
      if (AsciiLower(value) == u"https") https = true;
    } else if (key == u"securitytoken") {
      Assign(info.securityToken, value);
    } else if (key == u"timeout") {
      info.timeout = names::ParseLeadingDecimal(value);
    } else if (key == u"encode") {
      if (value == u"1") info.encodeType = 3;
    }
  }
  return https;
}

int32_t ParseUrlForm(std::u16string_view name, const names::OssNameLayout& layout, OssNameInfo& info) {
  info.encodeType = 2;
  if (layout.urlResult == status::kParseUrlNoCredentials) return layout.urlResult;
  Assign(info.keyId, TextOf(name, layout.keyId));
  Assign(info.secretKey, layout.secretGiven ? TextOf(name, layout.secret) : std::u16string_view(u""));
  if (layout.urlResult != 1) return layout.urlResult;

  Assign(info.bucketName, TextOf(name, layout.bucket));
  Assign(info.fileName, std::u16string(TextOf(name, layout.object)) +
                            std::u16string(TextOf(name, layout.companionExtension)));
  const bool https = ParseUrlFormQuery(name, layout, info);
  Assign(info.url, (https ? u"https://" : u"http://") + std::u16string(TextOf(name, layout.host)));

  if (info.encodeType == 3) {
    const Settings& settings = GetSettings();
    const std::string_view key(settings.nameDerivationKey,
                               strnlen(settings.nameDerivationKey, sizeof settings.nameDerivationKey));
    Assign(info.secretKey, DeriveSecretKey(names::View(info.secretKey), key));
    info.encodeType = 2;
  }
  return 1;
}

}  // namespace

std::u16string DeriveSecretKey(std::u16string_view secretInName, std::string_view derivationKey) {
  const std::string message = platform::Utf16ToAnsi(secretInName);
  const Sha1Digest digest = HmacSha1(derivationKey, message);
  const std::string code =
      Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return names::Widen(code);
}

int32_t ParseOssNameText(std::u16string_view name, OssNameInfo& info) {
  // Any scheme is accepted. A name without "://" is read whole as the
  // remainder, so that nothing of it is silently dropped.
  const names::OssNameLayout layout = names::LayOutOssName(name);
  switch (layout.shape) {
    case names::OssNameShape::kShort: {
      const bool aliOss = AsciiUpper(TextOf(name, layout.storeWord)) == u"ALIOSS";
      return ParseShortForm(name, layout, aliOss ? AliOssStore(GetSettings()) : AmazonStore(GetSettings()), info);
    }
    case names::OssNameShape::kExtension:
      ParseExtensionForm(name, layout, info);
      return 1;
    case names::OssNameShape::kUrl:
      break;
  }
  return ParseUrlForm(name, layout, info);
}

}  // namespace nvx

// A null `info` has nowhere to put the fields: the name is released and the
// call fails with 0.
extern "C" NVX_EXPORT int32_t NVX_CALL ParseOssName(BSTR name, OssNameInfo* info) {
  const nvx::OwnedBstr owned(name);
  if (!info) return 0;
  return nvx::AtHostBoundary(u"ParseOssName() Exception, GetLastError() = ", 0,
                             [&owned, info] { return nvx::ParseOssNameText(owned.Text(), *info); });
}

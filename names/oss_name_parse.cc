// oss_name_parse.cc - storage names into their fields (ParseOssName), and
// the key derivation of names marked "encode=1".

#include <cstring>
#include <string>
#include <string_view>

#include "NVX_WebFileReader.h"
#include "frame/host_string.h"
#include "frame/settings.h"
#include "names/base64.h"
#include "names/hmac.h"
#include "names/name_text.h"
#include "names/oss_name.h"
#include "platform/platform.h"

namespace nvx {
namespace {

using names::AsciiLower;
using names::AsciiUpper;
using names::Assign;
using names::TakeBefore;

constexpr size_t npos = std::u16string::npos;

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

// Decodes a short-form code into `field`; false when the code is too long
// for the 260-byte work area. The decoded bytes are narrow text up to their
// first zero byte.
bool DecodeShortFormField(std::u16string_view code, NvxWString& field) {
  if (platform::Utf8Length(code) + 1 >= names::kNarrowArea) return false;
  std::string bytes = Base64Decode(code);
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  Assign(field, platform::AnsiToUtf16(bytes));
  return true;
}

// `rest` is the name after the store word and its "/":
//   keyIdCode "@" secretCode ["@" tokenCode] "/" bucket "/" object
int32_t ParseShortForm(std::u16string rest, const ShortFormStore& store, OssNameInfo& info) {
  info.encodeType = 0;
  Assign(info.ossType, store.ossType);
  if (store.connectType == 1) {
    Assign(info.url, store.serverUrl);
  } else {
    Assign(info.url, names::kAbsent);
    info.endpoint = store.serverEndpoint;
  }
  info.timeout = GetSettings().connectionTimeOut;

  const std::u16string keyIdCode = TakeBefore(rest, u"@");
  std::u16string secretCode;
  std::u16string tokenCode;
  const bool hasToken = rest.find(u'@') != npos;
  if (hasToken) {
    secretCode = TakeBefore(rest, u"@");
    tokenCode = TakeBefore(rest, u"/");
  } else {
    secretCode = TakeBefore(rest, u"/");
  }
  Assign(info.bucketName, TakeBefore(rest, u"/"));
  Assign(info.fileName, rest);

  if (!DecodeShortFormField(keyIdCode, info.keyId)) return kParseShortKeyIdTooLong;
  if (!DecodeShortFormField(secretCode, info.secretKey)) return kParseShortSecretTooLong;
  if (hasToken) {
    if (!DecodeShortFormField(tokenCode, info.securityToken)) return kParseShortTokenTooLong;
  } else {
    Assign(info.securityToken, names::kAbsent);
  }
  return 1;
}

// Calls visit(lower-cased key, value) for each "key=value" pair of `rest`,
// pairs separated by "&". A pair without "=" runs into the next pair's key.
template <typename Visit>
void ForEachPair(std::u16string rest, Visit visit) {
  for (;;) {
    const std::u16string key = AsciiLower(TakeBefore(rest, u"="));
    const size_t amp = rest.find(u'&');
    if (amp == npos) {
      visit(key, rest);
      return;
    }
    const std::u16string value = rest.substr(0, amp);
    rest.erase(0, amp + 1);
    visit(key, value);
  }
}

void ParseExtensionForm(const std::u16string& pairs, OssNameInfo& info) {
  info.encodeType = 1;
  ForEachPair(pairs, [&info](const std::u16string& key, const std::u16string& value) {
    if (key == u"osstype") {
      const std::u16string lower = AsciiLower(value);
      Assign(info.ossType, lower == u"alioss" || lower == u"aliyun" ? u"AliOss" : u"Amazon");
    } else if (key == u"t") {
      Assign(info.ossType, AsciiLower(value) == u"1" ? u"AliOss" : u"Amazon");
    } else if (key == u"url" || key == u"u") {
      Assign(info.url, value);
    } else if (key == u"endpoint") {
      info.endpoint = names::ParseDecimal(value);
    } else if (key == u"securitytoken") {
      Assign(info.securityToken, value);
    } else if (key == u"timeout") {
      info.timeout = names::ParseDecimal(value);
    } else if (key == u"keyid" || key == u"i") {
      Assign(info.keyId, value);
    } else if (key == u"secretkey" || key == u"k") {
      Assign(info.secretKey, value);
    } else if (key == u"bucketname" || key == u"b") {
      Assign(info.bucketName, value);
    } else if (key == u"filename" || key == u"f") {
      Assign(info.fileName, value);
    }
  });
}

// The query of a URL-form name. Returns true when the endpoint is https.
bool ParseUrlFormQuery(const std::u16string& query, OssNameInfo& info) {
  bool https = false;
  ForEachPair(query, [&](const std::u16string& key, const std::u16string& value) {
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
      info.timeout = names::ParseDecimal(value);
    } else if (key == u"encode") {
      if (value == u"1") info.encodeType = 3;
    }
  });
  return https;
}

// keyId[":" secret] "@" host "/" bucket "/" object ["?" query][companion extension]
int32_t ParseUrlForm(std::u16string rest, OssNameInfo& info) {
  info.encodeType = 2;

  const std::u16string extension(names::CompanionExtensionAtEnd(rest));
  rest.resize(rest.size() - extension.size());

  const size_t at = rest.find(u'@');
  if (at == npos) return kParseUrlNoCredentials;
  const size_t colon = rest.find(u':');
  if (colon != npos && colon < at) {
    Assign(info.keyId, rest.substr(0, colon));
    rest.erase(0, colon + 1);
    Assign(info.secretKey, TakeBefore(rest, u"@"));
  } else {
    Assign(info.keyId, rest.substr(0, at));
    Assign(info.secretKey, u"");
    rest.erase(0, at + 1);
  }

  if (rest.find(u'/') == npos) return kParseUrlNoBucket;
  const std::u16string host = TakeBefore(rest, u"/");
  if (rest.find(u'/') == npos) return kParseUrlNoObject;
  Assign(info.bucketName, TakeBefore(rest, u"/"));

  bool https = false;
  const size_t question = rest.find(u'?');
  if (question == npos) {
    Assign(info.fileName, rest + extension);
  } else {
    Assign(info.fileName, rest.substr(0, question) + extension);
    https = ParseUrlFormQuery(rest.substr(question + 1), info);
  }
  Assign(info.url, (https ? u"https://" : u"http://") + host);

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
  const size_t schemeEnd = name.find(u"://");
  std::u16string rest(schemeEnd == std::u16string_view::npos ? name : name.substr(schemeEnd + 3));

  const size_t slash = rest.find(u'/');
  const std::u16string leadWord = AsciiUpper(slash == npos ? std::u16string() : rest.substr(0, slash));
  if (leadWord == u"AMAZON") return ParseShortForm(rest.substr(slash + 1), AmazonStore(GetSettings()), info);
  if (leadWord == u"ALIOSS") return ParseShortForm(rest.substr(slash + 1), AliOssStore(GetSettings()), info);
  if (leadWord == u"EXTENSION" || leadWord == u"X") {
    ParseExtensionForm(rest.substr(slash + 1), info);
    return 1;
  }
  return ParseUrlForm(std::move(rest), info);
}

}  // namespace nvx

// A null `info` has nowhere to put the fields: the name is released and the
// call fails with 0.
extern "C" NVX_EXPORT int32_t NVX_CALL ParseOssName(BSTR name, OssNameInfo* info) {
  const nvx::OwnedBstr owned(name);
  if (!info) return 0;
  return nvx::ParseOssNameText(owned.View(), *info);
}

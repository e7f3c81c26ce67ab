// oss_name_compose.cc - storage names from their fields (CreateOssName).

#include <string>
#include <string_view>
#include <utility>

#include "NVX_WebFileReader.h"
#include "frame/host_boundary.h"
#include "names/base64.h"
#include "names/name_text.h"
#include "names/oss_name.h"
#include "platform/platform.h"

namespace nvx {
namespace {

using names::AsciiLower;
using names::kAbsent;
using names::View;
using names::Widen;

// The store word of the short and extension forms, or empty for a store
// these shapes cannot carry.
std::u16string_view ShortStoreWord(std::u16string_view ossType) {
  if (ossType == u"Amazon") return u"Amazon";
  if (ossType == u"AliOss") return u"AliOss";
  return {};
}

// Appends the short-form code of `value`. The code is made in a fixed work
// area of 260 bytes that must hold it with its terminator; a value whose
// code does not fit (UTF-8 form of 190 bytes or more, counting the line
// breaks) is refused rather than written as an empty field.
bool AppendShortFormCode(std::u16string_view value, std::u16string& name) {
  const std::string utf8 = platform::Utf16ToUtf8(value);
  if (utf8.size() + 1 >= names::kNarrowArea) return false;
  if (Base64EncodedLength(utf8.size()) + 1 > names::kNarrowArea) return false;
  name += Widen(Base64Encode(utf8));
  return true;
}

int32_t ComposeShortForm(const OssNameInfo& info, std::u16string& name) {
  name += u"oss://";
  const std::u16string_view store = ShortStoreWord(View(info.ossType));
  if (store.empty()) return status::kComposeShortStoreType;
  name += store;
  name += u"/";
  if (!AppendShortFormCode(View(info.keyId), name)) return status::kComposeShortKeyId;
  name += u"@";
  if (!AppendShortFormCode(View(info.secretKey), name)) return status::kComposeShortSecretKey;
  if (View(info.securityToken) != kAbsent) {
    name += u"@";
    if (!AppendShortFormCode(View(info.securityToken), name)) return status::kComposeShortToken;
  }
  name += u"/";
  name += View(info.bucketName);
  name += u"/";
  name += View(info.fileName);
  return 1;
}

// Parsing splits a short-form name at its first "@", then at the next "@"
// (a token follows) or "/", and at "/" after the token and the bucket; a
// code may itself hold "/" (base64) and a bucket or object may hold "@".
// Whether a record's name splits where it was joined is answered by the
// parser itself, so composition and parsing cannot disagree.
bool ShortFormReadsBack(const std::u16string& name, const OssNameInfo& info) {
  OssNameInfo parsed;
  if (ParseOssNameText(name, parsed) != 1) return false;
  return View(parsed.keyId) == View(info.keyId) && View(parsed.secretKey) == View(info.secretKey) &&
         View(parsed.securityToken) == View(info.securityToken) &&
         View(parsed.bucketName) == View(info.bucketName) && View(parsed.fileName) == View(info.fileName);
}

int32_t ComposeReadableShortForm(const OssNameInfo& info, std::u16string& name) {
  const int32_t result = ComposeShortForm(info, name);
  if (result != 1 || ShortFormReadsBack(name, info)) return result;
  name.clear();
  return status::kComposeShortNotReadable;
}

void AppendPair(std::u16string& name, std::u16string_view key, std::u16string_view value) {
  name += u"&";
  name += key;
  name += u"=";
  name += value;
}

int32_t ComposeExtensionForm(const OssNameInfo& info, std::u16string& name) {
  name += u"oss://extension/osstype=";
  const std::u16string_view store = ShortStoreWord(View(info.ossType));
  if (store.empty()) return status::kComposeExtensionStoreType;
  name += store;
  AppendPair(name, u"url", View(info.url));
  AppendPair(name, u"endpoint", names::ToDecimal(info.endpoint));
  AppendPair(name, u"securitytoken", View(info.securityToken));
  AppendPair(name, u"timeout", names::ToDecimal(info.timeout));
  AppendPair(name, u"keyid", View(info.keyId));
  AppendPair(name, u"secretkey", View(info.secretKey));
  AppendPair(name, u"bucketname", View(info.bucketName));
  AppendPair(name, u"filename", View(info.fileName));
  return 1;
}

struct Endpoint {
  std::u16string scheme;  // lower case
  std::u16string host;    // lower case, with any port or path
};

// Splits an endpoint URL at its first "://". A URL without one (the absent
// marker "NULL" among them) is taken whole as the host, so the name still
// says where the caller pointed it instead of losing its first characters.
Endpoint SplitEndpoint(std::u16string_view url) {
  const size_t at = url.find(u"://");
  if (at == std::u16string_view::npos) return {u"", AsciiLower(url)};
  return {AsciiLower(url.substr(0, at)), AsciiLower(url.substr(at + 3))};
}

int32_t ComposeUrlForm(const OssNameInfo& info, std::u16string& name) {
  name += u"oss://";
  name += View(info.keyId);
  name += u":";
  name += View(info.secretKey);
  name += u"@";
  const Endpoint endpoint = SplitEndpoint(View(info.url));
  name += endpoint.host;
  name += u"/";
  name += View(info.bucketName);
  name += u"/";
  name += View(info.fileName);

  const std::u16string ossType = View(info.ossType);
  std::u16string_view sdk;
  if (ossType == u"Amazon") {
    sdk = u"amazon";
  } else if (ossType == u"AliOss") {
    sdk = u"aliyun";
  } else {
    return status::kComposeUrlStoreType;
  }
  name += u"?sdk=";
  name += sdk;
  if (endpoint.scheme == u"https") name += u"&type=https";
  if (info.encodeType == 3) name += u"&encode=1";
  if (View(info.securityToken) != kAbsent) {
    name += u"&securitytoken=";
    name += View(info.securityToken);
  }
  if (info.timeout != 30000 && info.timeout != 0) {
    name += u"&timeout=";
    name += names::ToDecimal(info.timeout);
  }
  return 1;
}

}  // namespace

int32_t ComposeOssName(const OssNameInfo& info, std::u16string& name) {
  name.clear();
  switch (info.encodeType) {
    case 0:
      return ComposeReadableShortForm(info, name);
    case 1:
      return ComposeExtensionForm(info, name);
    case 2:
    case 3:
      return ComposeUrlForm(info, name);
    default:
      return 1;
  }
}

}  // namespace nvx

// A null `name` has nowhere to receive the text: the name is composed and
// dropped, and the result still tells whether the record could be composed.
//
// Compilers disagree on who destroys a record passed by value: Microsoft's
// ABI leaves it to the callee, the Itanium ABI (GCC, also for Windows) to
// the caller. The record's strings are therefore moved out at once and
// released here; the parameter is left holding no strings, so whichever
// side destroys it releases nothing, and no host leaks or frees twice.
extern "C" NVX_EXPORT int32_t NVX_CALL CreateOssName(OssNameInfo info, BSTR* name) {
  const OssNameInfo owned = std::move(info);
  return nvx::AtHostBoundary(u"CreateOssName() Exception, GetLastError() = ", 0, [&owned, name] {
    if (name) {
      SysFreeString(*name);
      *name = nullptr;
    }
    std::u16string text;
    const int32_t result = nvx::ComposeOssName(owned, text);
    if (name) {
      const std::basic_string<OLECHAR> host = nvx::ToHostText(text);
      *name = SysAllocStringLen(host.c_str(), static_cast<uint32_t>(host.size()));
    }
    return result;
  });
}

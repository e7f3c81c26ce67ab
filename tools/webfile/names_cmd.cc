// name compose / name parse: storage names through CreateOssName and
// ParseOssName, with secrets masked unless asked for.

#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "report.h"
#include "text.h"

namespace webfile {
namespace {

// Marker text treated like an empty field: neither is a secret, so Shown and IsSecret leave it
// unmasked.
constexpr char16_t kAbsent[] = u"NULL";
constexpr char16_t kMask[] = u"****";
// The short form codes every value in base64; this is the code of kMask.
constexpr char16_t kMaskCode[] = u"KioqKg==";

struct Shape {
  const char* name;
  uint32_t encodeType;
};
// Each --shape maps to the encodeType passed to CreateOssName and read back from ParseOssName.
constexpr Shape kShapes[] = {{"short", 0}, {"extension", 1}, {"url", 2}, {"url-derived", 3}};

uint32_t EncodeTypeOf(const std::string& shape) {
  for (const Shape& known : kShapes)
    if (shape == known.name) return known.encodeType;
  // Any other text, the empty default included, gives 1 (extension), the default that the --shape
  // help names.
  return 1;
}

std::string ShapeNameOf(uint32_t encodeType) {
  for (const Shape& known : kShapes)
    if (known.encodeType == encodeType) return known.name;
  // A parsed name may carry an encode type outside 0..3; it prints as "unknown", with its number
  // shown separately by PrintFields.
  return "unknown";
}

// Converts a field's host text to UTF-8 for printing.
std::string Narrow(const NvxWString& text) { return HostTextToUtf8(text.c_str()); }

// Secret values print as "****"; the absent marker and the empty text
// carry no secret and print as they are.
std::string Shown(const NvxWString& secret, bool showSecrets) {
  const std::u16string text = HostText(secret.c_str());
  if (showSecrets || text.empty() || text == kAbsent) return Narrow(secret);
  return Utf16ToUtf8(kMask);
}

std::string ComposeFailureReason(int32_t status) {
  // Statuses of CreateOssName with a known cause; every other status falls back to the generic
  // reason.
  switch (status) {
    case -101: case -111: case -121:
      return "this shape can carry only the store types Amazon and AliOss";
    case -102: return "the key id is too long for the short form";
    case -103: return "the secret key is too long for the short form";
    case -104: return "the security token is too long for the short form";
    case -105:
      return "the short form would not read back (\"@\" in the bucket or object without a token, "
             "\"/\" in the bucket, \"/\" in the code of the secret key or token, or a NUL): use another shape";
    default: return "the name could not be composed";
  }
}

std::string ParseFailureReason(int32_t status) {
  // The same for ParseOssName; status 1 means success there, so RunParse never passes it here.
  switch (status) {
    case -30: return "no \"@\" after the credentials";
    case -32: return "no \"/\" after the host";
    case -33: return "no \"/\" after the bucket";
    case -22: return "the coded key id is too long";
    case -23: return "the coded secret key is too long";
    case -26: return "the coded security token is too long";
    default: return "the name could not be parsed";
  }
}

// Sets `field` from a command-line value.
bool Assign(NvxWString& field, const std::optional<std::string>& value, const char* option) {
  // An option that was not given leaves the field at its default and is no failure.
  if (!value) return true;
  const std::optional<std::u16string> wide = WideArgument(*value, option);
  // A value WideArgument cannot convert ends InfoFromOptions with no info, and RunCompose then
  // exits as a usage error.
  if (!wide) return false;
  field.Assign(reinterpret_cast<const OLECHAR*>(wide->data()), static_cast<uint32_t>(wide->size()));
  return true;
}

std::optional<OssNameInfo> InfoFromOptions(const ComposeOptions& options) {
  OssNameInfo info;
  info.encodeType = EncodeTypeOf(options.shape);
  // Fields are filled in this order, and the first value that fails to convert stops the rest.
  if (!Assign(info.ossType, options.store, "--store") ||
      !Assign(info.keyId, options.keyId, "--key-id") ||
      !Assign(info.secretKey, options.secret, "--secret") ||
      !Assign(info.securityToken, options.token, "--token") ||
      !Assign(info.bucketName, options.bucket, "--bucket") ||
      !Assign(info.fileName, options.object, "--object") || !Assign(info.url, options.url, "--url"))
    return std::nullopt;
  // endpoint and timeout change only when given; otherwise OssNameInfo's defaults go into the
  // name.
  if (options.endpoint) info.endpoint = *options.endpoint;
  if (options.timeout) info.timeout = *options.timeout;
  return info;
}

// CreateOssName into a std::u16string; the status comes back in `status`.
std::u16string Compose(const OssNameInfo& info, int32_t& status) {
  // Starts null, and SysFreeString below accepts null, so nothing goes wrong if CreateOssName
  // gives no string.
  BSTR name = nullptr;
  status = CreateOssName(info, &name);
  std::u16string text = HostText(name);
  text.resize(SysStringLen(name));  // a NUL inside the name stays
  // The BSTR is released once copied; callers see only the std::u16string.
  SysFreeString(name);
  return text;
}

bool IsSecret(const NvxWString& value) {
  const std::u16string text = HostText(value.c_str());
  // True for any real value: "" and "NULL" are not secrets and keep their place in the masked
  // name.
  return !text.empty() && text != kAbsent;
}

// The name composed with every secret value replaced by "****". In the
// short form the mask's base64 code, found after the key id's code, is
// turned back into "****" so the masking is plain to see.
std::u16string MaskedName(const OssNameInfo& info) {
  // A copy is masked and composed again, so the real secrets never enter the text that is printed.
  OssNameInfo masked = info;
  const OLECHAR kHostMask[] = NVX_OLESTR("****");
  if (IsSecret(masked.secretKey)) masked.secretKey = kHostMask;
  if (IsSecret(masked.securityToken)) masked.securityToken = kHostMask;
  int32_t status = 0;
  std::u16string name = Compose(masked, status);
  // Only the short form (encodeType 0) codes values in base64; the other shapes already show
  // "****" as it is.
  if (info.encodeType != 0) return name;
  // The key id's code ends at the first "@"; the mask's code is sought only after it.
  const size_t keyIdEnd = name.find(u'@');
  if (keyIdEnd == std::u16string::npos) return name;
  const std::u16string code = kMaskCode;
  for (size_t at = name.find(code, keyIdEnd); at != std::u16string::npos;
       at = name.find(code, at + 1)) {
    // Only an occurrence right after an "@" is replaced: "@KioqKg==" becomes "@****", while the
    // same letters elsewhere stay.
    if (name[at - 1] != u'@') continue;
    name.replace(at, code.size(), kMask);
  }
  return name;
}

// Names of the fields that do not read back as composed. Values carry no
// escaping, so some characters in them change how a name reads.
std::vector<std::string> FieldsNotReadBack(const OssNameInfo& composed, const std::u16string& name) {
  OssNameInfo parsed;
  // Anything but status 1 from ParseOssName means the name does not read back at all, which is
  // reported as one entry.
  if (ParseOssName(NewBstr(name), &parsed) != 1) return {"(the whole name)"};
  struct Field {
    const char* label;
    const NvxWString& want;
    const NvxWString& got;
    bool compared;
  };
  const uint32_t type = composed.encodeType;
  const Field fields[] = {
      {"ossType", composed.ossType, parsed.ossType, true},
      {"keyId", composed.keyId, parsed.keyId, true},
      {"secretKey", composed.secretKey, parsed.secretKey, type != 3},
      {"securityToken", composed.securityToken, parsed.securityToken, true},
      {"bucketName", composed.bucketName, parsed.bucketName, true},
      {"fileName", composed.fileName, parsed.fileName, true},
      {"url", composed.url, parsed.url, type == 1},
  };
  std::vector<std::string> differ;
  for (const Field& field : fields)
    if (field.compared && HostText(field.want.c_str()) != HostText(field.got.c_str()))
      differ.push_back(field.label);
  if (type == 1 && (composed.endpoint != parsed.endpoint || composed.timeout != parsed.timeout))
    differ.push_back("endpoint/timeout");
  return differ;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  // Comma-separated: {"a", "b"} gives "a, b".
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

void PrintFields(const OssNameInfo& info, bool showSecrets, bool json) {
  // Secret fields go through Shown, so they print as "****" unless --show-secrets; the other texts
  // print as read.
  const std::pair<const char*, std::string> texts[] = {
      {"ossType", Narrow(info.ossType)},
      {"securityToken", Shown(info.securityToken, showSecrets)},
      {"keyId", Narrow(info.keyId)},
      {"secretKey", Shown(info.secretKey, showSecrets)},
      {"bucketName", Narrow(info.bucketName)},
      {"fileName", Narrow(info.fileName)},
      {"url", Narrow(info.url)},
  };
  const std::pair<const char*, long long> numbers[] = {
      {"encodeType", info.encodeType}, {"endpoint", info.endpoint}, {"timeout", info.timeout}};
  std::string out;
  // JSON keys come in a fixed order: shape, the three numbers, the seven texts, then secretsShown.
  if (json) {
    out = "{\"shape\": " + JsonQuote(ShapeNameOf(info.encodeType));
    for (const auto& [key, value] : numbers)
      out += ", " + JsonQuote(key) + ": " + std::to_string(value);
    for (const auto& [key, value] : texts) out += ", " + JsonQuote(key) + ": " + JsonQuote(value);
    out += std::string(", \"secretsShown\": ") + (showSecrets ? "true" : "false") + "}\n";
  } else {
    out = "shape: " + ShapeNameOf(info.encodeType) + "\n";
    for (const auto& [key, value] : numbers) out += std::string(key) + ": " + std::to_string(value) + "\n";
    for (const auto& [key, value] : texts) out += std::string(key) + ": " + value + "\n";
  }
  std::fputs(out.c_str(), stdout);
}

}  // namespace

int RunCompose(const ComposeOptions& options) {
  const std::optional<OssNameInfo> info = InfoFromOptions(options);
  if (!info) return kExitUsage;
  int32_t status = 0;
  const std::u16string name = Compose(*info, status);
  // Status 1 is success; any other stops before output and prints the status with
  // ComposeFailureReason's text.
  if (status != 1)
    return ReportError("compose failed (status " + std::to_string(status) +
                       "): " + ComposeFailureReason(status));

  const std::vector<std::string> differ = FieldsNotReadBack(*info, name);
  // The warning does not change the outcome: the name is still printed and the run exits with
  // kExitOk.
  if (!differ.empty())
    ReportWarning("the name does not read back as composed (" + Joined(differ) +
                  "); values are not escaped: avoid & = ? @ : and / in them");
  // Unless --show-secrets, the printed name is composed a second time with masked secrets, so it
  // is not the name checked above.
  const std::string shown = Utf16ToUtf8(options.showSecrets ? name : MaskedName(*info));
  if (options.json) {
    const std::string out = "{\"name\": " + JsonQuote(shown) + ", \"shape\": " +
                            JsonQuote(ShapeNameOf(info->encodeType)) +
                            ", \"encodeType\": " + std::to_string(info->encodeType) +
                            ", \"readsBack\": " + (differ.empty() ? "true" : "false") +
                            ", \"secretsShown\": " + (options.showSecrets ? "true" : "false") +
                            "}\n";
    std::fputs(out.c_str(), stdout);
  } else {
    std::fputs((shown + "\n").c_str(), stdout);
  }
  return kExitOk;
}

int RunParse(const ParseOptions& options) {
  // NAME is converted to UTF-16 first; text that WideArgument refuses is a usage error, not a
  // parse failure.
  const std::optional<std::u16string> wide = WideArgument(options.name, "NAME");
  if (!wide) return kExitUsage;
  OssNameInfo info;
  const int32_t status = ParseOssName(NewBstr(*wide), &info);
  if (status != 1)
    return ReportError("parse failed (status " + std::to_string(status) +
                       "): " + ParseFailureReason(status));
  PrintFields(info, options.showSecrets, options.json);
  return kExitOk;
}

}  // namespace webfile

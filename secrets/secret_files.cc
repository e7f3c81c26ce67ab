#include "secrets/secret_files.h"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace nvx::secrets {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Takes the next line off `text` (without its '\n').
std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  while (pos < line.size()) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    const size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    if (pos > start) fields.push_back(line.substr(start, pos - start));
  }
  return fields;
}

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// One value of a profile; a value continued on further lines is not usable.
struct ProfileValue {
  std::optional<std::string_view> text;
  bool continued = false;

  bool Usable() const { return text && !continued; }
};

// What the reader keeps of the profile it is in.
struct Profile {
  ProfileValue keyId;
  ProfileValue secret;
  std::set<std::string> optionNames;  // lower-case, for the duplicate check
};

// Reads the shared credentials file line by line, with configparser's rules.
class SharedCredentialsReader {
 public:
  explicit SharedCredentialsReader(std::string_view keyId) : keyId_(keyId) {}

  // False when the line makes the file malformed.
  bool Read(std::string_view line) {
    const std::string_view value = Trim(line);
    if (value.empty() || value.front() == '#' || value.front() == ';') return true;
    const size_t indent = static_cast<size_t>(value.data() - line.data());
    if (profile_ && current_ != nullptr && indent > indent_) {
      current_->continued = true;
      return true;
    }
    indent_ = indent;
    if (std::optional<std::string_view> name = SectionName(value)) return StartProfile(*name);
    if (!profile_) return false;
    return ReadOption(value);
  }

  // The secret of the first profile whose key id matched.
  std::optional<std::string_view> Finish() {
    EndProfile();
    return found_;
  }

 private:
  // "[name]" (up to the last ']'), or none.
  static std::optional<std::string_view> SectionName(std::string_view value) {
    if (value.front() != '[') return std::nullopt;
    const size_t close = value.rfind(']');
    if (close == std::string_view::npos || close < 2) return std::nullopt;
    return value.substr(1, close - 1);
  }

  bool StartProfile(std::string_view name) {
    EndProfile();
    if (!sectionNames_.insert(name).second) return false;
    profile_.emplace();
    current_ = nullptr;
    return true;
  }

  bool ReadOption(std::string_view value) {
    const size_t delimiter = value.find_first_of("=:");
    if (delimiter == std::string_view::npos) return false;
    const std::string name = LowerAscii(Trim(value.substr(0, delimiter)));
    if (name.empty() || !profile_->optionNames.insert(name).second) return false;
    const std::string_view optionValue = Trim(value.substr(delimiter + 1));
    current_ = name == "aws_access_key_id"       ? &profile_->keyId
               : name == "aws_secret_access_key" ? &profile_->secret
                                                 : &otherOption_;
    *current_ = ProfileValue{optionValue, false};
    return true;
  }

  void EndProfile() {
    if (!profile_) return;
    if (!found_ && profile_->keyId.Usable() && *profile_->keyId.text == keyId_ &&
        profile_->secret.Usable()) {
      found_ = profile_->secret.text;
    }
    profile_.reset();
    current_ = nullptr;
  }

  const std::string_view keyId_;
  std::set<std::string_view> sectionNames_;
  std::optional<Profile> profile_;
  ProfileValue* current_ = nullptr;  // the option a deeper line would continue
  ProfileValue otherOption_;         // stands for every option but the two
  size_t indent_ = 0;                // of the last section or option line
  std::optional<std::string_view> found_;
};

}  // namespace

Lookup FindInSecretsFile(std::string_view text, std::string_view keyId, std::string_view& secret) {
  std::optional<std::string_view> found;
  while (!text.empty()) {
    const std::vector<std::string_view> fields = Fields(NextLine(text));
    if (fields.empty() || fields.front().front() == '#') continue;
    if (fields.size() != 2) return Lookup::kMalformed;
    if (!found && fields[0] == keyId) found = fields[1];
  }
  if (!found) return Lookup::kKeyIdNotFound;
  secret = *found;
  return Lookup::kFound;
}

Lookup FindInSharedCredentials(std::string_view text, std::string_view keyId,
                               std::string_view& secret) {
  SharedCredentialsReader reader(keyId);
  while (!text.empty()) {
    if (!reader.Read(NextLine(text))) return Lookup::kMalformed;
  }
  const std::optional<std::string_view> found = reader.Finish();
  if (!found) return Lookup::kKeyIdNotFound;
  secret = *found;
  return Lookup::kFound;
}

}  // namespace nvx::secrets

/*
 * Hides name secrets in command-line error messages: MaskNamesIn finds each argument holding "://"
 * in the message and swaps in the library's masked form of it, which Masked gets by way of UTF-16.
 */
#include "masked_arguments.h"

#include <optional>
#include <string_view>

#include "names/web_file_name_info.h"
#include "text.h"

namespace webfile {
namespace {

constexpr std::string_view kSchemeEnd = "://";

// How `argument` may be shown.
std::string Masked(const std::string& argument) {
  const std::optional<std::u16string> wide = Utf8ToUtf16(argument);
  if (!wide) return argument.substr(0, argument.find(kSchemeEnd)) + std::string(kSchemeEnd) + "****";
  return Utf16ToUtf8(nvx::MaskFileName(*wide));
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the original is not
  // matched again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string MaskNamesIn(std::string message, const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    // The whole argument, and the value of --option=VALUE, which a message
    // may quote alone.
    for (const std::string& text :
         {argument, argument.substr(0, 2) == "--" && argument.find('=') != std::string::npos
                        ? argument.substr(argument.find('=') + 1)
                        : std::string()}) {
      if (text.find(kSchemeEnd) == std::string::npos) continue;
      const std::string shown = Masked(text);
      if (shown != text) ReplaceAll(message, text, shown);
    }
  }
  return message;
}

}  // namespace webfile

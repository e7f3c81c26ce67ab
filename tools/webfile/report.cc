/*
 * Prints webfile's one-line messages on standard error and maps each kind to its exit code. Every
 * message goes through PrintLine, which adds the "webfile: " prefix and blanks control bytes.
 */
#include "report.h"

#include <cstdio>
#include <string>

#include "exit_codes.h"
#include "text.h"

namespace webfile {
namespace {

// Log text can carry server replies; control characters must not reach
// the terminal, and the message must stay one line.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Newlines and tabs become spaces too. Bytes from 0x80 up pass unchanged, so UTF-8 text
    // survives.
    out += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  return out;
}

void PrintLine(std::string_view text) {
  // The line is built whole and written with a single fputs before the flush.
  const std::string line = "webfile: " + Printable(text) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

}  // namespace

int ReportLibraryFailure(const LibraryLog& log, std::string_view operation, int32_t status,
                         std::string_view fallback) {
  std::string reason = log.ExplainedFailure();
  if (reason.empty()) reason = fallback;
  PrintLine(std::string(operation) + " failed (status " + std::to_string(status) + "): " + reason);
  return kExitError;
}

int ReportError(std::string_view message) {
  PrintLine(message);
  return kExitError;
}

int ReportUsage(std::string_view message) {
  PrintLine(message);
  return kExitUsage;
}

void ReportWarning(std::string_view message) { PrintLine("warning: " + std::string(message)); }

std::optional<std::u16string> WideArgument(std::string_view utf8, std::string_view what) {
  std::optional<std::u16string> wide = Utf8ToUtf16(utf8);
  // The usage code that ReportUsage returns is dropped here. Callers return kExitUsage themselves
  // when the result is empty.
  if (!wide) ReportUsage(std::string(what) + " is not valid UTF-8");
  return wide;
}

}  // namespace webfile

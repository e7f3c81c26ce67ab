// ls: the objects under the object part of a storage name, through the
// library's ListWebFiles, printed as they come (a listing may hold any
// number of objects).

#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "host_os.h"
#include "report.h"
#include "text.h"

namespace webfile {
namespace {

// The width of "YYYY-MM-DD HH:MM:SS" plus a blank and a ten-digit size:
// folder lines put "PRE" where the sizes end.
constexpr int kSizeColumnEnd = 30;

struct Printer {
  bool json = false;
  bool interrupted = false;
  bool outputFailed = false;
  uint64_t printed = 0;
};

// "2026-12-13T20:48:33.000Z" as "2026-12-13 20:48:33"; any other text as given.
std::string ShownTime(const std::string& iso) {
  if (iso.size() < 19 || iso[10] != 'T') return iso;
  std::string shown = iso.substr(0, 19);
  shown[10] = ' ';
  return shown;
}

// A key for a terminal: control characters, which could end the line or
// drive the terminal, as \xNN.
std::string ShownName(const std::string& name) {
  std::string shown;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown.push_back(c);
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
    shown += escaped;
  }
  return shown;
}

std::string EntryLine(const Printer& printer, const std::string& name, const std::string& lastModified,
                      int64_t size) {
  if (printer.json) {
    const std::string separator = printer.printed == 0 ? "\n" : ",\n";
    if (size < 0) return separator + "{\"prefix\":" + JsonQuote(name) + "}";
    return separator + "{\"key\":" + JsonQuote(name) + ",\"size\":" + std::to_string(size) +
           ",\"lastModified\":" + JsonQuote(lastModified) + "}";
  }
  char columns[64];
  if (size < 0) {
    std::snprintf(columns, sizeof columns, "%*s ", kSizeColumnEnd, "PRE");
  } else {
    std::snprintf(columns, sizeof columns, "%-19s %10lld ", ShownTime(lastModified).c_str(),
                  static_cast<long long>(size));
  }
  return columns + ShownName(name) + "\n";
}

int32_t NVX_CALL PrintEntry(void* context, const WebFileListEntry* entry) {
  auto& printer = *static_cast<Printer*>(context);
  if (os::InterruptRequested()) {
    printer.interrupted = true;
    return 0;
  }
  const std::string line =
      EntryLine(printer, HostTextToUtf8(entry->name), HostTextToUtf8(entry->lastModified), entry->size);
  if (std::fputs(line.c_str(), stdout) < 0) {
    printer.outputFailed = true;
    return 0;
  }
  ++printer.printed;
  return 1;
}

}  // namespace

int RunList(const Context& context, const ListOptions& options) {
  const std::optional<std::u16string> wide = WideArgument(options.name, "NAME-PREFIX");
  if (!wide) return kExitUsage;
  Printer printer;
  printer.json = options.json;
  if (printer.json) std::fputs("[", stdout);
  context.log.Mark();
  const int32_t status = ListWebFiles(NewBstr(*wide), options.recursive ? uint32_t{kListRecursive} : 0u,
                                      options.pageSize, PrintEntry, &printer);
  if (printer.json) std::fputs(printer.printed == 0 ? "]\n" : "\n]\n", stdout);
  std::fflush(stdout);
  if (printer.outputFailed) return ReportError("cannot write the listing to standard output");
  if (printer.interrupted) {
    ReportError("interrupted");
    return kExitInterrupted;
  }
  if (status == 1) return kExitOk;
  return ReportLibraryFailure(context.log, "ls", status,
                              status == -61 ? "the store could not list the prefix"
                              : status == -60 ? "no client could be created for the name"
                                              : "the name could not be resolved");
}

}  // namespace webfile

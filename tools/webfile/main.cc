// webfile - files in remote storage from the command line.
//
// A host of the library like any other: it uses only the public header and
// the exports. Every subcommand returns 0 on success, 1 when `stat` finds
// no such object, 2 on failure and 64 for a command line it cannot use.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "commands.h"
#include "library_settings.h"
#include "exit_codes.h"
#include "host_os.h"
#include "library_log.h"
#include "masked_arguments.h"
#include "report.h"
#include "service/option_headers.h"
#include "text.h"

namespace webfile {
namespace {

// Footer of the top-level help, set in main; its advice to pass a secret name as - or with
// --name-file is what ResolveName carries out.
constexpr const char* kFooter = R"(NAME is any name the library accepts: http://..., https://... or a storage
name oss://... (see `webfile name compose`). Names carry credentials: webfile
never prints them; messages name the operation and the library's reason.
A command line is visible to every user of the machine (ps): give a name
that holds a secret as - (the first line of standard input is the name) or
with --name-file FILE (its first line), e.g.
  webfile get --name-file ~/.private/name out.bin

Exit status:
  0   success
  1   stat: the object does not exist
  2   failure (the library's status and reason are printed on one line)
  64  the command line could not be used
  130 interrupted (nothing is stored; a --multipart upload is left open and
      can be resumed, any other upload is aborted)

A progress bar (bytes, rate, time left) is drawn on standard error when it
is a terminal and a transfer takes more than half a second.)";

// Footer of put's help only. With --part-size 5242880, part index 2 covers bytes [10485760,
// 15728640) of FILE, so a resumed run must repeat the same FILE and part size for the stored parts
// to line up.
constexpr const char* kPutFooter = R"(Multipart uploads send FILE in parts of --part-size bytes; part index i is
bytes [i*size, (i+1)*size) of FILE. Without --continue the upload gets a new
continue value, printed as "continue-value: V". An upload that fails, is
interrupted or uses --keep-open is left open, and the tool prints how to
resume it: run put again with the same FILE, NAME and --part-size, with
--continue V and --first-part K, where K is the first part not yet sent
(--first-part 0 resends everything and is always safe). A continue whose
stored parts do not hold what FILE gives them under --part-size is refused
before anything is sent, and the upload stays open. --parts N sends at
most N parts (with --keep-open) to split an upload over several runs.)";

// Help for the NAME positional of stat, cat, get, put, rm, ranges and name parse; uploads and ls
// describe their NAME-PREFIX themselves.
constexpr const char* kNameHelp = "object name; - reads it from standard input";

std::string Lines(const char* text) { return text; }

// The first line of `in`, without its line end; none when there is none.
std::optional<std::string> FirstLine(std::istream& in) {
  std::string line;
  // getline fails only when nothing at all is left to read; an empty first line still succeeds and
  // comes back as "", which ResolveName then refuses.
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Fills `name` from --name-file, or from standard input when it is "-":
// a name with credentials on the command line is visible to every user.
// `spare` is the positional that took the name's place when the name came
// from --name-file (get's FILE); it is moved to `spareTarget`. False after
// a usage error was reported.
bool ResolveName(const std::optional<std::string>& nameFile, std::string& name, std::string* spareTarget) {
  std::optional<std::string> read;
  if (nameFile) {
    // With --name-file a NAME word is a conflict, except for get while its FILE is still empty:
    // `webfile get --name-file f out.bin` leaves out.bin in NAME and nothing in FILE, because
    // positionals fill in order.
    if (!name.empty() && (spareTarget == nullptr || !spareTarget->empty())) {
      ReportUsage("give NAME or --name-file, not both");
      return false;
    }
    // Moves that word to FILE before `name` is overwritten below by the file's first line.
    if (spareTarget != nullptr && !name.empty()) *spareTarget = std::move(name);
    // Opened through os::Utf8Path, as in ExistingFile, so the path is taken as UTF-8; binary mode
    // leaves any CR in place for FirstLine to strip.
    std::ifstream in(os::Utf8Path(*nameFile), std::ios::binary);
    if (!in) {
      ReportUsage("cannot read --name-file " + *nameFile);
      return false;
    }
    read = FirstLine(in);
  } else if (name == "-") {
    // "-" takes the first line of standard input, so the name never appears in the process list.
    read = FirstLine(std::cin);
  } else if (name.empty()) {
    ReportUsage("NAME is required (or - to read it from standard input, or --name-file FILE)");
    return false;
  } else {
    return true;
  }
  // End of input and an empty first line are both refused; the message names the source but never
  // echoes what was read.
  if (!read || read->empty()) {
    ReportUsage("no name in the first line of " + (nameFile ? *nameFile : std::string("standard input")));
    return false;
  }
  name = std::move(*read);
  return true;
}

// OFFSET:LENGTH as two numbers; text that is not a number reads as -1.
std::pair<int64_t, int64_t> SplitRange(const std::string& text) {
  // Each half must be 1 to 18 decimal digits: 18 digits stay below the int64_t limit of about
  // 9.2e18, so std::stoll cannot throw; "", "-5", "0x10" and a 19-digit number all give -1.
  auto number = [](const std::string& digits) -> int64_t {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    return digits.size() > 18 ? -1 : std::stoll(digits);
  };
  // Without a colon, colon + 1 wraps from npos to 0 and both halves are the whole text ("12" gives
  // {12, 12}); the --range check refuses such text before this runs. "100:50" gives {100, 50};
  // "1:2:3" gives {1, -1}.
  const size_t colon = text.find(':');
  return {number(text.substr(0, colon)), number(text.substr(colon + 1))};
}

// NAME:VALUE with a name before the colon; the value's leading blanks go.
std::pair<std::string, std::string> SplitHeader(const std::string& text) {
  // Callers pass text that HeaderProblem accepted, so the colon exists. "Content-Type:
  // text/plain" splits into {"Content-Type", "text/plain"}; the name keeps its case and trailing
  // blanks of the value stay.
  const size_t colon = text.find(':');
  const std::string_view value = TrimStart(std::string_view(text).substr(colon + 1), " \t");
  return {text.substr(0, colon), std::string(value)};
}

// Why the library's storage service would refuse the header NAME:VALUE,
// or "" when it takes it: the same rules, checked before anything is sent.
// A metadata prefix for the other store is refused there at the open.
std::string HeaderProblem(const std::string& text) {
  namespace service = nvx::service;
  const size_t colon = text.find(':');
  // No colon, or a colon first (an empty name), is refused at once.
  if (colon == std::string::npos || colon == 0) return "expected NAME:VALUE";
  // Lowercased so the rules ignore case: Content-Type and content-type are checked alike, while
  // SplitHeader later keeps the case given.
  const std::string name = LowerAscii(text.substr(0, colon));
  // Allowed are the content headers the service lists and metadata headers under either store's
  // prefix; which prefix fits the target store is not known here.
  if (!service::IsOptionContentHeader(name) &&
      !service::IsOptionMetaHeader(name, service::kAmazonMetaPrefix) &&
      !service::IsOptionMetaHeader(name, service::kAliOssMetaPrefix))
    return "header " + text.substr(0, colon) + " is not allowed: only " +
           service::kOptionContentHeadersText + ", x-amz-meta-NAME and x-oss-meta-NAME";
  // The value is checked as SplitHeader will hand it on, with its leading blanks already removed.
  if (!service::IsOptionValueAllowed(SplitHeader(text).second))
    return "the value of " + text.substr(0, colon) + " may hold printable US-ASCII only";
  // An empty message is CLI11's sign that a validator accepts the value.
  return "";
}

// CLI::ExistingFile for a UTF-8 name on both systems (CLI11's own reads it
// in the ANSI code page on Windows).
CLI::Validator ExistingFile() {
  return CLI::Validator(
      [](std::string& name) -> std::string {
        // The error_code overload never throws: a path whose status cannot be read counts as not
        // existing.
        std::error_code error;
        const auto status = std::filesystem::status(os::Utf8Path(name), error);
        if (!std::filesystem::exists(status)) return "File does not exist: " + name;
        // A directory exists but is refused as FILE, with its own message.
        if (std::filesystem::is_directory(status)) return "File is actually a directory: " + name;
        return "";
      },
      "FILE");
}

// One pointer per leaf subcommand, set by the Add* functions and tested with parsed() in NameOf
// and Dispatch, which dereference every pointer, so all four Add* calls must run first; the
// grouping commands name and uploads are not kept.
struct Commands {
  CLI::App* stat = nullptr;
  CLI::App* cat = nullptr;
  CLI::App* get = nullptr;
  CLI::App* put = nullptr;
  CLI::App* rm = nullptr;
  CLI::App* ranges = nullptr;
  CLI::App* compose = nullptr;
  CLI::App* parse = nullptr;
  CLI::App* uploadsList = nullptr;
  CLI::App* uploadsAbort = nullptr;
  CLI::App* list = nullptr;
};

// Every value CLI11 writes during parsing. name is shared by stat, get and rm, which works because
// exactly one subcommand is parsed; rangeTexts and headers hold raw text that Dispatch converts
// into ranges.ranges and put.optionPairs.
struct Arguments {
  bool noProgress = false;
  std::optional<std::string> nameFile;
  std::string name;
  std::string file;
  CatOptions cat;
  RangesOptions ranges;
  std::vector<std::string> rangeTexts;
  PutOptions put;
  std::vector<std::string> headers;
  ComposeOptions compose;
  ParseOptions parse;
  UploadsOptions uploads;
  ListOptions list;
};

// A count or place in bytes: digits only. (The command-line library's
// non-negative check takes any number and, refusing one, shows the largest
// double in full.)
CLI::Validator ByteCount() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // Only a non-empty run of decimal digits passes: "4096" is accepted, while "", "-1", "1e3"
        // and "4KiB" are refused.
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) return "";
        return "expected a whole number of bytes, 0 or more, not " + text;
      },
      "BYTES");
}

void AddTransferCommands(CLI::App& app, Commands& commands, Arguments& args) {
  // stat, get and rm all write args.name; require_subcommand(1) in main keeps them from meeting.
  commands.stat = app.add_subcommand("stat", "Tell whether NAME exists, and its size");
  commands.stat->add_option("NAME", args.name, kNameHelp);

  commands.cat = app.add_subcommand("cat", "Write the bytes of NAME to standard output");
  commands.cat->add_option("NAME", args.cat.name, kNameHelp);
  commands.cat->add_option("--offset", args.cat.offset, "first byte to write (default 0)")
      ->check(ByteCount());
  commands.cat->add_option("--length", args.cat.length, "number of bytes (default: to the end)")
      ->check(ByteCount());

  commands.get = app.add_subcommand("get", "Copy NAME into the local FILE");
  commands.get->add_option("NAME", args.name, kNameHelp);
  // FILE is not required here: with --name-file the local file name arrives in NAME, and Dispatch
  // checks FILE only after ResolveName has moved it.
  commands.get->add_option("FILE", args.file, "local file (replaced once the copy is whole)");

  CLI::App* put = commands.put = app.add_subcommand("put", "Copy the local FILE into NAME");
  put->footer(Lines(kPutFooter));
  // Declared before NAME, so the first positional is always FILE; it must name an existing file
  // that is not a directory.
  put->add_option("FILE", args.put.file, "local file")->required()->check(ExistingFile());
  put->add_option("NAME", args.put.name, kNameHelp);
  CLI::Option* multipart =
      put->add_flag("--multipart", args.put.multipart, "send numbered parts (multipart upload)");
  // AsSizeValue turns a size with a unit into bytes, so "5MiB" becomes 5242880; the range then
  // requires 1 to 4294967295 bytes, so 0 is refused and a part size fits 32 bits.
  put->add_option("--part-size", args.put.partSize, "bytes per part, e.g. 5MiB (default: the library's WriteBlockSize, 5 MiB unless configured)")
      ->transform(CLI::AsSizeValue(false))
      ->check(CLI::Range(uint64_t{1}, uint64_t{std::numeric_limits<uint32_t>::max()}))
      ->needs(multipart);
  put->add_flag("--public", args.put.makePublic, "make the object public (opens \"PublicWebFile\" first)");
  put->add_flag("--put-mode", args.put.putMode, "use put mode (opens \"PutMode\" first)");
  // --continue, --first-part and --keep-open mean something only with --multipart, and CLI11
  // refuses each of them without it.
  put->add_option("--continue", args.put.continueValue, "continue the upload with this value")
      ->needs(multipart);
  put->add_option("--first-part", args.put.firstPart, "index of the first part to send (default 0)")
      ->needs(multipart);
  // The --keep-open option is kept so that --parts can need it; through --keep-open, --parts then
  // also needs --multipart.
  CLI::Option* keepOpen = put->add_flag("--keep-open", args.put.keepOpen,
                                        "leave the upload open for a later --continue")
                              ->needs(multipart);
  put->add_option("--parts", args.put.partLimit, "send at most this many parts")
      ->needs(keepOpen);
  // Each --header is checked by HeaderProblem while parsing, so a header the store would refuse
  // stops the run before anything is sent; the raw text is split later in Dispatch.
  put->add_option("--header", args.headers, "option pair NAME:VALUE for the store (repeatable)")
      ->check(CLI::Validator([](std::string& text) { return HeaderProblem(text); }, "NAME:VALUE"));

  commands.rm = app.add_subcommand("rm", "Delete NAME");
  commands.rm->add_option("NAME", args.name, kNameHelp);

  commands.ranges = app.add_subcommand(
      "ranges", "Read byte ranges of NAME with a fresh reader in each pass (shows the block cache)");
  commands.ranges->add_option("NAME", args.ranges.name, kNameHelp);
  commands.ranges->add_option("--range", args.rangeTexts, "bytes to read (repeatable)")
      ->type_name("OFFSET:LENGTH")
      ->required()
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            const size_t colon = text.find(':');
            // The colon must have text on both sides: ":5", "5:" and "5" are refused.
            if (colon == std::string::npos || colon == 0 || colon + 1 == text.size())
              return "expected OFFSET:LENGTH";
            const auto [offset, length] = SplitRange(text);
            // The length must be 1 to 1 << 30 (1073741824) bytes and the offset 0 or more;
            // "0:4096" passes, while "10:0" and "x:5" (offset -1) are refused.
            return offset < 0 || length <= 0 || length > (1 << 30) ? "expected OFFSET:LENGTH" : "";
          },
          ""));
  commands.ranges->add_option("--passes", args.ranges.passes, "number of passes (default 2)")
      ->check(CLI::Range(1, 100));
}

void AddNameCommands(CLI::App& app, Commands& commands, Arguments& args) {
  CLI::App* name = app.add_subcommand("name", "Compose and parse storage names (oss://...)");
  // A bare `webfile name` is a usage error: exactly one of compose or parse must follow.
  name->require_subcommand(1);

  ComposeOptions& c = args.compose;
  CLI::App* compose = commands.compose = name->add_subcommand("compose", "Compose a storage name");
  compose->footer(
      "Without --show-secrets the secret key and token print as \"****\". The short form\n"
      "codes values of 57 bytes or more with line breaks; --json keeps them intact.\n"
      "A warning tells when the name will not read back as composed.");
  // IsMember limits --shape to the four names that kShapes in names_cmd.cc maps to encode types 0
  // to 3.
  compose->add_option("--shape", c.shape, "short, extension (default), url or url-derived")
      ->check(CLI::IsMember({"short", "extension", "url", "url-derived"}));
  compose->add_option("--store", c.store, "Amazon (default), AliOss or Kora")
      ->check(CLI::IsMember({"Amazon", "AliOss", "Kora"}));
  compose->add_option("--key-id", c.keyId, "access key id");
  // --secret and --token can come from the environment, which keeps them off the command line that
  // every user can see.
  compose->add_option("--secret", c.secret, "secret key (or environment WEBFILE_SECRET)")
      ->envname("WEBFILE_SECRET");
  compose->add_option("--token", c.token, "security token (or environment WEBFILE_TOKEN)")
      ->envname("WEBFILE_TOKEN");
  compose->add_option("--bucket", c.bucket, "bucket");
  compose->add_option("--object", c.object, "object name within the bucket");
  compose->add_option("--url", c.url, "endpoint URL, http://host[:port] or https://...");
  compose->add_option("--endpoint", c.endpoint, "endpoint number (used without --url)");
  compose->add_option("--timeout", c.timeout, "connection time-out in milliseconds");
  compose->add_flag("--json", c.json, "print JSON");
  compose->add_flag("--show-secrets", c.showSecrets, "print the name with its secrets");

  ParseOptions& p = args.parse;
  CLI::App* parse = commands.parse = name->add_subcommand("parse", "Print the fields of a name");
  parse->add_option("NAME", p.name, kNameHelp);
  parse->add_flag("--json", p.json, "print JSON");
  parse->add_flag("--show-secrets", p.showSecrets, "print secret key and token in clear");
}

// The NAME of the subcommand that ran, with the positional that may stand
// in its place; null for commands without a NAME.
std::string* NameOf(const Commands& commands, Arguments& args, std::string** spare) {
  *spare = nullptr;
  if (commands.cat->parsed()) return &args.cat.name;
  if (commands.put->parsed()) return &args.put.name;
  if (commands.ranges->parsed()) return &args.ranges.name;
  if (commands.parse->parsed()) return &args.parse.name;
  if (commands.uploadsList->parsed() || commands.uploadsAbort->parsed()) return &args.uploads.name;
  if (commands.list->parsed()) return &args.list.name;
  // Only get has a spare positional: its FILE, which ResolveName fills when --name-file took
  // NAME's place.
  if (commands.get->parsed()) *spare = &args.file;
  if (commands.stat->parsed() || commands.get->parsed() || commands.rm->parsed()) return &args.name;
  return nullptr;
}

void AddUploadsCommands(CLI::App& app, Commands& commands, Arguments& args) {
  CLI::App* uploads = app.add_subcommand(
      "uploads", "List or abort the incomplete multipart uploads under a name prefix");
  uploads->require_subcommand(1);
  uploads->footer(
      "NAME-PREFIX is a storage name oss://... whose object part is the key prefix: every\n"
      "incomplete upload of a key that starts with it is listed (one a line: initiated,\n"
      "upload id, key) or aborted. Incomplete uploads keep their parts, billed, until\n"
      "completed or aborted.");
  UploadsOptions& u = args.uploads;
  CLI::App* list = commands.uploadsList =
      uploads->add_subcommand("list", "List the incomplete uploads under NAME-PREFIX");
  CLI::App* abort = commands.uploadsAbort =
      uploads->add_subcommand("abort", "Abort the incomplete uploads under NAME-PREFIX");
  // list and abort bind the same u.name and u.json; only one of them is parsed, and Dispatch sets
  // u.abort from which.
  for (CLI::App* command : {list, abort}) {
    command->add_option("NAME-PREFIX", u.name, "storage name of the key prefix; - reads it from standard input");
    command->add_flag("--json", u.json, "print JSON");
  }
  // AsNumberWithUnit turns a unit into seconds before the check: "12h" becomes 43200 and "7d"
  // 604800; NonNegativeNumber then refuses a negative count.
  abort->add_option("--older-than", u.olderThanSeconds,
                    "only uploads begun at least this long ago, e.g. 90s, 30m, 12h, 7d")
      ->transform(CLI::AsNumberWithUnit(std::map<std::string, int64_t>{
          {"s", 1}, {"m", 60}, {"h", 3600}, {"d", 86400}}))
      ->check(CLI::NonNegativeNumber);
}

void AddListCommand(CLI::App& app, Commands& commands, Arguments& args) {
  CLI::App* list = commands.list =
      app.add_subcommand("ls", "List the objects under NAME-PREFIX, with sizes and times");
  list->footer(
      "NAME-PREFIX is a storage name oss://... whose object part is the key prefix. One line\n"
      "an object: time of its last change (UTC), size in bytes, key. Without --recursive\n"
      "the keys that hold a \"/\" after the prefix show once per folder, as \"PRE\" and the\n"
      "folder's prefix. A plain web server cannot list. Control characters in a key (a\n"
      "line end, an escape) print as \\xNN; --json gives every key exactly.");
  ListOptions& l = args.list;
  list->add_option("NAME-PREFIX", l.name, "storage name of the key prefix; - reads it from standard input");
  list->add_flag("--recursive", l.recursive, "every key under the prefix, not one level of folders");
  list->add_flag("--json", l.json, "print a JSON array: {\"key\",\"size\",\"lastModified\"} or {\"prefix\"}");
  list->add_option("--page-size", l.pageSize, "keys the store sends in one reply (default: its own, 1000)")
      ->check(CLI::Range(uint32_t{1}, uint32_t{1000}));
}

// Every option takes one value each time it is given (a repeatable one
// collects one per use), so FILE and NAME stay positionals wherever the
// options stand: CLI11 lets an option that collects values take every
// word that follows it.
void OneValuePerUse(CLI::App& app) {
  // Only options with a name, not positionals, are limited to one value per use.
  for (CLI::Option* option : app.get_options())
    if (option->nonpositional()) option->allow_extra_args(false);
  // The filter accepts every subcommand, so the walk reaches nested ones too, such as name compose
  // and uploads abort.
  for (CLI::App* command : app.get_subcommands([](CLI::App*) { return true; })) OneValuePerUse(*command);
}

int Dispatch(const Commands& commands, Arguments& args) {
  std::string* spare = nullptr;
  // NAME is resolved before anything else, because for get it may also supply FILE, which the
  // check below needs.
  if (std::string* name = NameOf(commands, args, &spare)) {
    if (!ResolveName(args.nameFile, *name, spare)) return kExitUsage;
  } else if (args.nameFile) {
    // --name-file with compose or another command without NAME is a usage error rather than being
    // ignored.
    return ReportUsage("--name-file: this command takes no NAME");
  }
  if (commands.get->parsed() && args.file.empty()) return ReportUsage("FILE is required");
  // compose and parse work on names alone and return before the log and the interrupt handler are
  // set up.
  if (commands.compose->parsed()) return RunCompose(args.compose);
  if (commands.parse->parsed()) return RunParse(args.parse);

  // Before any export runs: the library reads these when it starts logging.
  LibraryLog log;
  os::CatchInterrupts();
  // The progress bar is allowed only when standard error is a terminal and --no-progress was not
  // given.
  const Context context{log, os::StderrIsTerminal() && !args.noProgress};
  if (commands.stat->parsed()) return RunStat(context, args.name);
  if (commands.cat->parsed()) return RunCat(context, args.cat);
  if (commands.get->parsed()) return RunGet(context, args.name, args.file);
  if (commands.rm->parsed()) return RunRemove(context, args.name);
  if (commands.list->parsed()) return RunList(context, args.list);
  if (commands.uploadsList->parsed() || commands.uploadsAbort->parsed()) {
    // One options struct serves both commands; this flag tells RunUploads which one was parsed.
    args.uploads.abort = commands.uploadsAbort->parsed();
    return RunUploads(context, args.uploads);
  }
  if (commands.ranges->parsed()) {
    // The texts passed the --range check, so each yields a non-negative offset and a length of 1
    // to 1 << 30.
    for (const std::string& text : args.rangeTexts) args.ranges.ranges.push_back(SplitRange(text));
    return RunRanges(context, args.ranges);
  }
  // put is the only leaf command left once the branches above have not matched; its headers are
  // split here into name and value.
  for (const std::string& header : args.headers) args.put.optionPairs.push_back(SplitHeader(header));
  // count() is 0 only when --part-size was absent, so an explicit value is never replaced by the
  // configured write block size.
  if (commands.put->count("--part-size") == 0) args.put.partSize = ConfiguredWriteBlockSize();
  return RunPut(context, args.put);
}

}  // namespace
}  // namespace webfile

int main(int argc, char** argv) {
  using namespace webfile;
  // Switched to binary before any output so bytes written by cat are not altered by text-mode
  // translation.
  os::UseBinaryStandardStreams();
  CLI::App app("webfile - read, write, test and delete files in remote storage", "webfile");
  app.footer(Lines(kFooter));
  app.require_subcommand(1);
  // fallthrough lets the top-level --no-progress and --name-file follow the subcommand, as in
  // `webfile get --name-file f out.bin`.
  app.fallthrough();
  Arguments args;
  app.add_flag("--no-progress", args.noProgress, "never draw a progress bar");
  app.add_option("--name-file", args.nameFile,
                 "read NAME from the first line of this file instead of the command line");
  Commands commands;
  AddTransferCommands(app, commands, args);
  AddNameCommands(app, commands, args);
  AddUploadsCommands(app, commands, args);
  AddListCommand(app, commands, args);
  // Runs after every option has been added, since it only changes options that already exist.
  OneValuePerUse(app);
  // UTF-8 on both systems (Windows: from the wide command line).
  std::vector<std::string> commandLine = os::CommandLineArguments(argc, argv);
  // Usage errors quote the words of the command line, names among them.
  const std::vector<std::string> arguments(commandLine.begin() + (commandLine.empty() ? 0 : 1),
                                           commandLine.end());
  // CLI11's usage messages quote command-line words, so each message passes through MaskNamesIn
  // with the words after the program name.
  app.failure_message([&arguments](const CLI::App* failed, const CLI::Error& error) {
    return MaskNamesIn(CLI::FailureMessage::simple(failed, error), arguments);
  });

  try {
    std::vector<char*> pointers;
    // The char pointers point into commandLine's strings, which must stay alive and unchanged
    // until parse returns; parsing these UTF-8 words replaces parsing the raw argv.
    for (std::string& word : commandLine) pointers.push_back(word.data());
    app.parse(static_cast<int>(pointers.size()), pointers.data());
  } catch (const CLI::ParseError& error) {
    // app.exit prints help or the error; it returns 0 for a help request, which exits as success,
    // and anything else exits as a usage error.
    const int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }
  try {
    // Exceptions leaving a command end the run with kExitError: out of memory gets a fixed
    // message, other standard exceptions print their what() text.
    return Dispatch(commands, args);
  } catch (const std::bad_alloc&) {
    std::fputs("webfile: out of memory\n", stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "webfile: %s\n", error.what());
  }
  return kExitError;
}

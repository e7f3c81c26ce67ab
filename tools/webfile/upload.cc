// put: a local file into a remote object, as one stream or as numbered
// parts of a multipart upload that can be left open and continued later.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "host_os.h"
#include "library_calls.h"
#include "progress.h"
#include "report.h"
#include "service/open_uploads.h"
#include "text.h"

namespace webfile {
namespace {

constexpr size_t kStreamChunk = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct Upload {
  const Context& context;
  const PutOptions& options;
  WriterPtr writer;
  std::FILE* file = nullptr;
  int64_t fileSize = 0;
  // Close sends the whole object as one PUT: put mode, and every upload to
  // a plain web server (which takes whole files only).
  bool singlePutAtClose = false;
};

bool IsPlainWebName(const std::string& name) {
  const size_t end = name.find("://");
  const std::string scheme = LowerAscii(name.substr(0, end == std::string::npos ? 0 : end));
  return scheme == "http" || scheme == "https";
}

// A stream whose upload could not be aborted (the store out of reach)
// leaves it open; the library's reason says so, and this says how to
// remove it (by NAME: a name's secret is never printed).
void HintIfUploadStaysOpen(const LibraryLog& log) {
  if (log.ExplainedFailure().find(nvx::service::kUploadStaysOpenText) == std::string::npos) return;
  ReportWarning(
      "the upload stays open on the store, keeping its parts; once the store answers, remove it "
      "with: webfile uploads abort NAME");
}

// Deleting a writer closes it, and closing finishes the object with the
// bytes sent so far. After a failure or an interrupt that must not happen:
// the writer is given up first (kWriterOptionGiveUp), so that its Close
// aborts the multipart upload and stores nothing, on both systems. When the
// abort cannot get through, the library's reason says so and this says how
// to remove the upload.
void GiveUpAndClose(CWebFileWriter2& writer, LibraryLog& log) {
  log.Mark();
  writer.SetOption(kWriterOptionGiveUp, 0, 0);
  writer.Close();
  HintIfUploadStaysOpen(log);
}

// Closes the writer to finish the object. A single PUT at Close has no
// safe point to stop at: an interrupt then cuts it off, and the store keeps
// nothing of a body that never ended. A stream's Close (its last parts and
// the completion) is given up by an interrupt, from the watcher's thread:
// the Close then aborts the upload and returns. A --multipart upload is
// finished as asked: it could be resumed instead.
int32_t FinishWriter(Upload& upload) {
  std::optional<os::InterruptEndsProcess> cutOff;
  std::optional<os::InterruptCalls> givingUp;
  CWebFileWriter2& writer = *upload.writer;
  if (upload.singlePutAtClose) {
    cutOff.emplace();
  } else if (!upload.options.multipart) {
    givingUp.emplace([&writer] { writer.SetOption(kWriterOptionGiveUp, 0, 0); });
  }
  return writer.Close();
}

int ReportInterrupted() {
  ReportError("interrupted");
  return kExitInterrupted;
}

int PutStream(Upload& upload, const std::u16string& name) {
  const Context& context = upload.context;
  context.log.Mark();
  int32_t status = upload.writer->Open(NewBstr(name));
  if (status <= 0)
    return ReportLibraryFailure(context.log, "open", status, WriterOpenFallback(status));

  std::vector<char> buffer(kStreamChunk);
  ProgressBar progress("put", upload.fileSize, context.progress);
  for (;;) {
    if (os::InterruptRequested()) {
      progress.Finish();
      GiveUpAndClose(*upload.writer, context.log);
      return ReportInterrupted();
    }
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), upload.file);
    if (got == 0 && std::ferror(upload.file)) {
      progress.Finish();
      const int code = ReportError("cannot read " + upload.options.file + ": " + std::strerror(errno));
      GiveUpAndClose(*upload.writer, context.log);
      return code;
    }
    if (got == 0) break;
    status = upload.writer->Write(buffer.data(), static_cast<uint32_t>(got));
    if (status <= 0) {
      progress.Finish();
      const int code =
          ReportLibraryFailure(context.log, "write", status, "the bytes were not accepted");
      // The store refused bytes of this stream: closing now aborts the upload
      // instead of finishing it, so no parts are left behind.
      upload.writer->Close();
      HintIfUploadStaysOpen(context.log);
      return code;
    }
    progress.Advance(static_cast<int64_t>(got));
  }
  progress.Finish();
  if (os::InterruptRequested()) {
    GiveUpAndClose(*upload.writer, context.log);
    return ReportInterrupted();
  }
  status = FinishWriter(upload);
  // Given up by an interrupt: nothing was stored.
  if (status <= 0 && os::InterruptRequested()) {
    HintIfUploadStaysOpen(context.log);
    return ReportInterrupted();
  }
  if (status <= 0) {
    const int code = ReportLibraryFailure(context.log, "close", status, "the object was not finished");
    HintIfUploadStaysOpen(context.log);
    return code;
  }
  return kExitOk;
}

void PrintResumeHint(const PutOptions& options, uint64_t continueValue, uint32_t nextPart) {
  if (continueValue == 0) {
    ReportWarning("upload left open, but the store gave no continue value to resume it with");
    return;
  }
  ReportWarning("upload left open; to resume: webfile put FILE NAME --multipart --part-size " +
                std::to_string(options.partSize) + " --continue " + std::to_string(continueValue) +
                " --first-part " + std::to_string(nextPart));
}

// Leaves the open upload unfinished so it can be continued, then closes.
// Gives the upload up when the store refuses to keep it.
void KeepUploadOpen(Upload& upload, uint64_t continueValue, uint32_t nextPart) {
  if (upload.writer->SetNextContinueWrite() <= 0) {
    GiveUpAndClose(*upload.writer, upload.context.log);
    return;
  }
  upload.writer->Close();
  PrintResumeHint(upload.options, continueValue, nextPart);
}

int PutParts(Upload& upload, const std::u16string& name) {
  const Context& context = upload.context;
  const PutOptions& options = upload.options;
  const uint64_t start = uint64_t{options.firstPart} * options.partSize;
  if (start > static_cast<uint64_t>(upload.fileSize))
    return ReportUsage("--first-part " + std::to_string(options.firstPart) +
                       " starts past the end of " + options.file);
  if (options.continueValue) {
    // Parts of another size, or of a file changed since, would make another
    // object, whole and "done".
    if (const int code = CheckContinueParts(options.name, *options.continueValue, upload.file,
                                            static_cast<uint64_t>(upload.fileSize), options.partSize);
        code != kExitOk) {
      return code;
    }
  }
  if (std::fseek(upload.file, static_cast<long>(start), SEEK_SET) != 0)
    return ReportError("cannot seek in " + options.file + ": " + std::strerror(errno));

  context.log.Mark();
  uint64_t continueValue = options.continueValue.value_or(0);
  int32_t status = upload.writer->OpenMultiPart(NewBstr(name), &continueValue);
  if (status <= 0)
    return ReportLibraryFailure(context.log, "open", status, WriterOpenFallback(status));
  if (!options.continueValue) {
    std::printf("continue-value: %llu\n", static_cast<unsigned long long>(continueValue));
    std::fflush(stdout);
  }

  std::vector<char> buffer(options.partSize);
  ProgressBar progress("put", upload.fileSize - static_cast<int64_t>(start), context.progress);
  uint32_t index = options.firstPart;
  // An empty file still gets its one (empty) part: an upload needs one.
  bool needPart = upload.fileSize == 0;
  for (uint32_t sent = 0; !options.partLimit || sent < *options.partLimit; ++sent) {
    if (os::InterruptRequested()) {
      progress.Finish();
      KeepUploadOpen(upload, continueValue, index);
      return ReportInterrupted();
    }
    const size_t got = std::fread(buffer.data(), 1, buffer.size(), upload.file);
    if (got < buffer.size() && std::ferror(upload.file)) {
      progress.Finish();
      const int code = ReportError("cannot read " + options.file + ": " + std::strerror(errno));
      KeepUploadOpen(upload, continueValue, index);
      return code;
    }
    if (got == 0 && !needPart) break;
    needPart = false;
    status = upload.writer->WritePart(buffer.data(), static_cast<uint32_t>(got), index);
    if (status <= 0) {
      progress.Finish();
      const int code = ReportLibraryFailure(context.log, "write part " + std::to_string(index),
                                            status, "the part was not accepted");
      KeepUploadOpen(upload, continueValue, index);
      return code;
    }
    progress.Advance(static_cast<int64_t>(got));
    ++index;
    if (got < buffer.size()) break;
  }
  progress.Finish();

  if (options.keepOpen) {
    status = upload.writer->SetNextContinueWrite();
    if (status <= 0) {
      const int code =
          ReportLibraryFailure(context.log, "keep open", status, "the upload cannot stay open");
      GiveUpAndClose(*upload.writer, context.log);
      return code;
    }
  }
  if (os::InterruptRequested() && !options.keepOpen) {
    KeepUploadOpen(upload, continueValue, index);
    return ReportInterrupted();
  }
  status = FinishWriter(upload);
  if (status <= 0)
    return ReportLibraryFailure(context.log, "close", status, "the upload was not finished");
  if (options.keepOpen) PrintResumeHint(options, continueValue, index);
  return kExitOk;
}

}  // namespace

int RunPut(const Context& context, const PutOptions& options) {
  const std::optional<std::u16string> wide = WideArgument(options.name, "NAME");
  if (!wide) return kExitUsage;
  FilePtr file(os::OpenFile(options.file, "rb"));
  if (!file) return ReportError("cannot open " + options.file + ": " + std::strerror(errno));
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(os::Utf8Path(options.file), error);
  if (error) return ReportError("cannot size " + options.file + ": " + error.message());

  Upload upload{context, options, WriterPtr(CreateWebFileWriter2()), file.get(),
                static_cast<int64_t>(size), options.putMode || IsPlainWebName(options.name)};
  if (!upload.writer) return ReportError("open failed: no writer could be created");
  for (const auto& [first, second] : options.optionPairs)
    upload.writer->AddOptionPair(first.c_str(), second.c_str());

  context.log.Mark();
  const std::pair<bool, const char16_t*> flags[] = {{options.makePublic, u"PublicWebFile"},
                                                    {options.putMode, u"PutMode"}};
  for (const auto& [wanted, magicName] : flags) {
    if (!wanted) continue;
    const int32_t status = upload.writer->Open(NewBstr(magicName));
    if (status <= 0)
      return ReportLibraryFailure(context.log, "open", status, WriterOpenFallback(status));
  }
  return options.multipart ? PutParts(upload, *wide) : PutStream(upload, *wide);
}

}  // namespace webfile

/*
 * Builds the storage names and helpers the interop tests use to move objects between the library
 * and an S3 endpoint. StorageName and UrlPathEncode produce names, AwsCli runs the aws command
 * line as a child process with its own environment, and PartCountOf reads the part count from
 * head-object output. LibraryWrite, LibraryWriteParts and LibraryRead drive the library's writer
 * and reader from creation to Close. Each returns a gtest AssertionResult naming the first call
 * that failed, and unique_ptr deleters delete the writer or reader on every early return.
 */
#include "tests/interop/s3_interop.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <system_error>

#include "NVX_WebFileReader.h"
#include "platform/platform.h"
#include "tests/support/test_env.h"

namespace nvx::testing {

// In both shapes the key is appended as given, without encoding, and always last in the name.
std::string StorageName(const S3Server& server, const std::string& key, NameShape shape) {
  if (shape == NameShape::kExtension) {
    return "oss://extension/osstype=amazon&url=" + server.url + "&keyid=" + server.keyId +
           "&secretkey=" + server.secret + "&bucketname=" + server.bucket + "&filename=" + key;
  }
  std::string host = server.url;
  const std::string scheme = "http://";
  if (host.compare(0, scheme.size(), scheme) == 0) host.erase(0, scheme.size());
  return "oss://" + server.keyId + ":" + server.secret + "@" + host + "/" + server.bucket + "/" +
         key;
}

std::string UrlPathEncode(const std::string& key) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : key) {
    // Letters, digits, "-._~" and "/" pass through; every other byte is encoded on its own, so a
    // space becomes "%20" and the UTF-8 bytes of "ü" become "%C3%BC". The loop variable is
    // unsigned char so std::isalnum never sees a negative value.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      encoded += static_cast<char>(c);
    } else {
      // High nibble first, then low: '+' (0x2B) gives "%2B".
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return encoded;
}

// ---------------------------------------------------------------------------

AwsCli::AwsCli(const S3Server& server, const ScratchFolder& scratch)
    : server_(server),
      config_(scratch.Write("aws-config",
                            "[default]\n"
                            "s3 =\n"
                            "    multipart_threshold = 5MB\n"
                            "    multipart_chunksize = 5MB\n")) {}

ChildResult AwsCli::Run(const std::vector<std::string>& args) const {
  // The endpoint goes before the caller's arguments, so every subcommand talks to the test server.
  std::vector<std::string> argv = {server_.aws, "--endpoint-url", server_.url};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  // The shared credentials file points at /dev/null so no user profile is read. The empty
  // AWS_PAGER keeps JSON output out of a pager, so it reaches the captured output.
  options.extraEnv = {{"AWS_ACCESS_KEY_ID", server_.keyId},
                      {"AWS_SECRET_ACCESS_KEY", server_.secret},
                      {"AWS_DEFAULT_REGION", server_.region},
                      {"AWS_EC2_METADATA_DISABLED", "true"},
                      {"AWS_CONFIG_FILE", config_.string()},
                      {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"},
                      {"AWS_PAGER", ""}};
  return RunChild(argv, options);
}

ChildResult AwsCli::PutObject(const std::string& key, const std::filesystem::path& file) const {
  return Run({"s3api", "put-object", "--bucket", server_.bucket, "--key", key, "--body",
              file.string()});
}

ChildResult AwsCli::CopyUp(const std::filesystem::path& file, const std::string& key) const {
  return Run({"s3", "cp", "--only-show-errors", file.string(), "s3://" + server_.bucket + "/" + key});
}

ChildResult AwsCli::GetObject(const std::string& key, const std::filesystem::path& file) const {
  return Run({"s3api", "get-object", "--bucket", server_.bucket, "--key", key, file.string()});
}

ChildResult AwsCli::HeadObject(const std::string& key) const {
  return Run({"s3api", "head-object", "--bucket", server_.bucket, "--key", key});
}

// Traced on the line `"ETag": "\"abc-3\"",`: the rest of the line after the label is `:
// "\"abc-3\"",`. Dropping quotes, backslashes, colons, commas and spaces leaves `abc-3`, and the
// digits after the last dash give 3.
int PartCountOf(const std::string& headObjectJson) {
  const size_t label = headObjectJson.find("\"ETag\"");
  if (label == std::string::npos) return -1;
  // Without a newline, lineEnd is npos and the length below becomes huge; substr clips it to the
  // end of the string.
  const size_t lineEnd = headObjectJson.find('\n', label);
  std::string etag;
  for (char c : headObjectJson.substr(label + 6, lineEnd - label - 6)) {
    if (c != '"' && c != '\\' && c != ':' && c != ',' && c != ' ') etag += c;
  }
  const size_t dash = etag.rfind('-');
  if (dash == std::string::npos) return 0;
  const std::string count = etag.substr(dash + 1);
  // A dash followed by nothing or by a non-digit gives -1, not a count.
  if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoi(count);
}

// ---------------------------------------------------------------------------

namespace {

struct DeleteWriter {
  void operator()(CWebFileWriter* writer) const { delete writer; }
};
struct DeleteReader {
  void operator()(nvxWebFileReader* reader) const { delete reader; }
};

}  // namespace

::testing::AssertionResult LibraryWrite(const std::string& name, const std::string& bytes,
                                        size_t chunk, bool publicRead) {
  std::unique_ptr<CWebFileWriter, DeleteWriter> writer(CreateWebFileWriter());
  if (!writer) return ::testing::AssertionFailure() << "CreateWebFileWriter returned null";
  if (publicRead) {
    const int32_t flagged = writer->Open(MakeBstr("PublicWebFile"));
    if (flagged != 1) return ::testing::AssertionFailure() << "Open(PublicWebFile) = " << flagged;
  }
  const int32_t opened = writer->Open(MakeBstr(name));
  if (opened != 1) return ::testing::AssertionFailure() << "writer Open = " << opened;
  // An empty `bytes` makes no Write call, only Open and Close. With 12 MiB + 5 bytes and a 1 MiB
  // chunk, there are twelve writes of 1 MiB, then one of 5 bytes.
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    const size_t n = std::min(chunk, bytes.size() - at);
    const int32_t written = writer->Write(bytes.data() + at, static_cast<uint32_t>(n));
    // A Write returning 0 counts as a failure, the same as a negative result.
    if (written <= 0) {
      return ::testing::AssertionFailure() << "Write at " << at << " of " << n << " = " << written;
    }
  }
  const int32_t closed = writer->Close();
  if (closed != 1) return ::testing::AssertionFailure() << "writer Close = " << closed;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult LibraryWriteParts(const std::string& name,
                                             const std::vector<std::string>& parts,
                                             const std::vector<uint32_t>& order) {
  std::unique_ptr<CWebFileMultiPartWriter, DeleteWriter> writer(CreateWebFileMultiPartWriter());
  if (!writer) return ::testing::AssertionFailure() << "CreateWebFileMultiPartWriter returned null";
  // OpenMultiPart fills this in; nothing here reads it afterwards.
  uint64_t continueValue = 0;
  const int32_t opened = writer->OpenMultiPart(MakeBstr(name), &continueValue);
  if (opened != 1) return ::testing::AssertionFailure() << "OpenMultiPart = " << opened;
  // Parts go out in the order listed, each tagged with its index in `parts`, so {2, 0, 1} sends
  // the last part first. parts.at throws std::out_of_range for an index past the end.
  for (uint32_t index : order) {
    const std::string& part = parts.at(index);
    const int32_t written =
        writer->WritePart(part.data(), static_cast<uint32_t>(part.size()), index);
    if (written <= 0) {
      return ::testing::AssertionFailure() << "WritePart index " << index << " = " << written;
    }
  }
  const int32_t closed = writer->Close();
  if (closed != 1) return ::testing::AssertionFailure() << "multipart Close = " << closed;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult LibraryRead(const std::string& name, std::string& bytes, size_t chunk,
                                       int64_t offset, std::optional<int64_t> length) {
  // Cleared first so a buffer reused across calls holds only this read.
  bytes.clear();
  std::unique_ptr<nvxWebFileReader, DeleteReader> reader(CreateWebFileReader());
  if (!reader) return ::testing::AssertionFailure() << "CreateWebFileReader returned null";
  const int32_t opened = reader->Open(MakeBstr(name));
  if (opened != 1) return ::testing::AssertionFailure() << "reader Open = " << opened;
  const int64_t size = reader->GetFileSize(0);
  if (size < 0) return ::testing::AssertionFailure() << "GetFileSize = " << size;
  // With no length, the read runs from `offset` to the reported size. With a length, e.g. 5000
  // bytes starting 100 before the end, wanted stays 5000, and the loop stops when Read returns 0.
  const int64_t wanted = length.value_or(size - offset);
  reader->Seek(offset, 0);
  // The position is checked through GetPosition because the return value of Seek is not used.
  if (reader->GetPosition() != offset) {
    return ::testing::AssertionFailure() << "position " << reader->GetPosition() << " after Seek("
                                         << offset << ", 0)";
  }
  std::string buffer(chunk, '\0');
  while (static_cast<int64_t>(bytes.size()) < wanted) {
    const int64_t left = wanted - static_cast<int64_t>(bytes.size());
    // Each call asks for the smaller of what is left and `chunk`: wanted 70000 with chunk 9999
    // gives seven reads of 9999, then one of 7.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk)));
    const int32_t got = reader->Read(buffer.data(), n);
    if (got < 0) {
      return ::testing::AssertionFailure() << "Read of " << n << " at " << offset + bytes.size()
                                           << " = " << got;
    }
    if (got == 0) break;  // end of the object: the caller compares the bytes
    bytes.append(buffer.data(), static_cast<size_t>(got));
  }
  const int32_t closed = reader->Close();
  if (closed != 1) return ::testing::AssertionFailure() << "reader Close = " << closed;
  // Only whole-object reads must match GetFileSize; a range may end past the object and come back
  // shorter than asked.
  if (!length && size != static_cast<int64_t>(bytes.size())) {
    return ::testing::AssertionFailure() << "GetFileSize said " << size << " but " << bytes.size()
                                         << " bytes were read";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace nvx::testing

// Objects the library writes must be what other S3 clients read, and the
// other way round: checked byte for byte against a live S3 gateway with the
// aws command line as the other client.

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "NVX_WebFileReader.h"
#include "frame/settings.h"
#include "names/base64.h"
#include "tests/interop/s3_interop.h"
#include "tests/support/environment.h"
#include "tests/support/settings.h"
#include "tests/support/test_env.h"

namespace nvx::testing {
namespace {

constexpr size_t kMiB = 1024 * 1024;
// The smallest part S3 accepts for any part but the last.
constexpr size_t kMinPart = 5 * kMiB;

// Test names from the `label` of table rows.
template <typename Row>
std::string LabelOf(const ::testing::TestParamInfo<Row>& row) {
  return row.param.label;
}

class S3InteropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto server = S3ServerFromEnvironment();
    NVX_NEED_SERVER(server, "the S3 test server (NVX_TEST_S3_*, scripts/servers/rgw.sh)");
    server_ = *server;
    aws_.emplace(server_, scratch_);
    prefix_ = UniqueKeyPrefix("interop");
  }

  std::string Name(const std::string& key, NameShape shape = NameShape::kExtension) const {
    return StorageName(server_, prefix_ + key, shape);
  }

  // The object under `key` as awscli downloads it.
  std::string AwsDownload(const std::string& key) {
    const auto file = scratch_.PathOf("download-" + std::to_string(downloads_++));
    const ChildResult got = aws_->GetObject(prefix_ + key, file);
    EXPECT_TRUE(got.ok()) << "aws get-object " << prefix_ + key << ": " << got.Describe();
    return ReadWholeFile(file).value_or("<no file>");
  }

  void AwsUpload(const std::string& key, const std::string& bytes) {
    const auto file = scratch_.Write("upload-" + std::to_string(uploads_++), bytes);
    const ChildResult put = aws_->PutObject(prefix_ + key, file);
    ASSERT_TRUE(put.ok()) << "aws put-object " << prefix_ + key << ": " << put.Describe();
  }

  void AwsUploadInParts(const std::string& key, const std::string& bytes) {
    const auto file = scratch_.Write("upload-" + std::to_string(uploads_++), bytes);
    const ChildResult put = aws_->CopyUp(file, prefix_ + key);
    ASSERT_TRUE(put.ok()) << "aws s3 cp " << prefix_ + key << ": " << put.Describe();
  }

  // Parts in the stored object's ETag (0: single PUT), -1 when not found.
  int StoredPartCount(const std::string& key) {
    const ChildResult head = aws_->HeadObject(prefix_ + key);
    EXPECT_TRUE(head.ok()) << "aws head-object " << prefix_ + key << ": " << head.Describe();
    return head.ok() ? PartCountOf(head.out) : -1;
  }

  bool AwsSeesObject(const std::string& key) { return aws_->HeadObject(prefix_ + key).ok(); }

  // HTTP status of a GET without any signature, the body in `body`.
  std::string UnsignedGet(const std::string& key, std::string& body) {
    const auto file = scratch_.PathOf("unsigned-" + std::to_string(downloads_++));
    const ChildResult curl =
        RunChild({"curl", "-s", "-o", file.string(), "-w", "%{http_code}", "--max-time", "60",
                  server_.url + "/" + server_.bucket + "/" + UrlPathEncode(prefix_ + key)});
    EXPECT_TRUE(curl.ok()) << "curl: " << curl.Describe();
    body = ReadWholeFile(file).value_or("");
    return curl.out;
  }

  S3Server server_;
  ScratchFolder scratch_;
  std::optional<AwsCli> aws_;
  std::string prefix_;
  int downloads_ = 0;
  int uploads_ = 0;
};

// Streams are checked at sizes around the boundaries that matter: below a
// read block, across many read blocks, and past the configured write block
// (5 MiB), where the store may have to take the stream in several pieces.
struct StreamCase {
  const char* label;
  size_t size;
  size_t chunk;  // bytes per Write call
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.label << " (" << c.size << " bytes)"; }

class LibraryStreamTest : public S3InteropTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(LibraryStreamTest, AwsReadsBackWhatTheLibraryWrote) {
  const StreamCase& c = GetParam();
  const std::string key = std::string("stream-") + c.label + ".bin";
  const std::string bytes = RandomBytes(c.size, c.size);
  ASSERT_TRUE(LibraryWrite(Name(key), bytes, c.chunk));
  const std::string stored = AwsDownload(key);
  ASSERT_EQ(stored.size(), bytes.size());
  EXPECT_TRUE(stored == bytes) << "content differs";
}

INSTANTIATE_TEST_SUITE_P(Sizes, LibraryStreamTest,
                         ::testing::Values(StreamCase{"empty", 0, 4096},
                                           StreamCase{"small", 1000, 4096},
                                           StreamCase{"many_blocks", 3 * kMiB + 17, 64 * 1024},
                                           StreamCase{"past_write_block", 12 * kMiB + 5, kMiB}),
                         LabelOf<StreamCase>);

TEST_F(S3InteropTest, AwsReadsAMultipartUploadOfTheLibrary) {
  const std::vector<std::string> parts = {RandomBytes(kMinPart, 1), RandomBytes(kMinPart, 2),
                                          RandomBytes(kMiB + 3, 3)};
  ASSERT_TRUE(LibraryWriteParts(Name("parts.bin"), parts, {0, 1, 2}));
  EXPECT_EQ(StoredPartCount("parts.bin"), 3);
  EXPECT_TRUE(AwsDownload("parts.bin") == parts[0] + parts[1] + parts[2]) << "content differs";
}

// A host that gives its writer up (an interrupted program) leaves nothing
// behind on the store: no object, and no open upload that awscli lists.
TEST_F(S3InteropTest, AGivenUpWriterLeavesNeitherObjectNorOpenUpload) {
  struct Case {
    const char* key;
    bool multipart;
  };
  for (const Case& c : {Case{"given-up-stream.bin", false}, Case{"given-up-parts.bin", true}}) {
    SCOPED_TRACE(c.key);
    std::unique_ptr<CWebFileWriter2> writer(CreateWebFileWriter2());
    ASSERT_TRUE(writer);
    const std::string bytes = RandomBytes(kMinPart + kMiB, 5);
    if (c.multipart) {
      uint64_t continueValue = 0;
      ASSERT_EQ(writer->OpenMultiPart(MakeBstr(Name(c.key)), &continueValue), 1);
      ASSERT_GT(writer->WritePart(bytes.data(), static_cast<uint32_t>(bytes.size()), 0), 0);
      ASSERT_EQ(writer->SetNextContinueWrite(), 1) << "kept open, and given up all the same";
    } else {
      ASSERT_EQ(writer->Open(MakeBstr(Name(c.key))), 1);
      ASSERT_GT(writer->Write(bytes.data(), static_cast<uint32_t>(bytes.size())), 0);
    }
    EXPECT_EQ(writer->SetOption(kWriterOptionGiveUp, 0, 0), 1);
    EXPECT_EQ(writer->Close(), 0) << "a given-up Close does not finish the object";
    EXPECT_FALSE(AwsSeesObject(c.key));
    const ChildResult listed = aws_->Run({"s3api", "list-multipart-uploads", "--bucket",
                                          server_.bucket, "--prefix", prefix_ + c.key});
    ASSERT_TRUE(listed.ok()) << listed.Describe();
    EXPECT_EQ(listed.out.find("UploadId"), std::string::npos) << listed.out;
  }
}

TEST_F(S3InteropTest, PartsSentOutOfOrderAreStoredInPartNumberOrder) {
  const std::vector<std::string> parts = {RandomBytes(kMinPart, 4), RandomBytes(kMinPart, 5),
                                          RandomBytes(4321, 6)};
  ASSERT_TRUE(LibraryWriteParts(Name("shuffled.bin"), parts, {2, 0, 1}));
  EXPECT_EQ(StoredPartCount("shuffled.bin"), 3);
  EXPECT_TRUE(AwsDownload("shuffled.bin") == parts[0] + parts[1] + parts[2]) << "content differs";
}

TEST_F(S3InteropTest, LibraryReadsASinglePutOfAws) {
  const std::string bytes = RandomBytes(kMiB + 7, 7);
  ASSERT_NO_FATAL_FAILURE(AwsUpload("single.bin", bytes));
  ASSERT_EQ(StoredPartCount("single.bin"), 0);

  std::string read;
  ASSERT_TRUE(LibraryRead(Name("single.bin"), read, 100000));
  ASSERT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes) << "content differs";

  // A range that starts and ends inside read blocks.
  ASSERT_TRUE(LibraryRead(Name("single.bin"), read, 9999, 123457, 70000));
  EXPECT_TRUE(read == bytes.substr(123457, 70000)) << "range content differs";
  // A range that runs past the end delivers only what is there.
  ASSERT_TRUE(LibraryRead(Name("single.bin"), read, 4096, bytes.size() - 100, 5000));
  EXPECT_TRUE(read == bytes.substr(bytes.size() - 100)) << "tail content differs";
}

TEST_F(S3InteropTest, LibraryReadsAMultipartUploadOfAws) {
  const std::string bytes = RandomBytes(13 * kMiB + 11, 8);
  ASSERT_NO_FATAL_FAILURE(AwsUploadInParts("aws-parts.bin", bytes));
  ASSERT_GT(StoredPartCount("aws-parts.bin"), 1) << "aws did not upload in parts";

  std::string read;
  ASSERT_TRUE(LibraryRead(Name("aws-parts.bin"), read, kMiB));
  ASSERT_EQ(read.size(), bytes.size());
  EXPECT_TRUE(read == bytes) << "content differs";
  // Across the boundary of the first two parts.
  ASSERT_TRUE(LibraryRead(Name("aws-parts.bin"), read, 64, kMinPart - 50, 100));
  EXPECT_TRUE(read == bytes.substr(kMinPart - 50, 100)) << "boundary content differs";
}

TEST_F(S3InteropTest, PublicWriteIsReadableWithoutSignature) {
  const std::string bytes = RandomBytes(200000, 9);
  ASSERT_TRUE(LibraryWrite(Name("public.bin"), bytes, 65536, /*publicRead=*/true));
  std::string body;
  EXPECT_EQ(UnsignedGet("public.bin", body), "200");
  EXPECT_TRUE(body == bytes) << "unsigned GET returned other bytes";
}

TEST_F(S3InteropTest, PrivateWriteIsRefusedWithoutSignature) {
  ASSERT_TRUE(LibraryWrite(Name("private.bin"), RandomBytes(1000, 10), 4096));
  ASSERT_TRUE(AwsSeesObject("private.bin"));
  std::string body;
  EXPECT_EQ(UnsignedGet("private.bin", body), "403");
}

TEST_F(S3InteropTest, DeleteRemovesWhatAwsWroteAndExistenceFollows) {
  const std::string key = "delete me +%&ü.bin";
  ASSERT_NO_FATAL_FAILURE(AwsUpload(key, RandomBytes(3000, 11)));
  EXPECT_EQ(WebFileIsExist(MakeBstr(Name(key, NameShape::kUrl))), 1);
  EXPECT_EQ(DeleteWebFile(MakeBstr(Name(key, NameShape::kUrl))), 1);
  EXPECT_FALSE(AwsSeesObject(key));
  EXPECT_EQ(WebFileIsExist(MakeBstr(Name(key, NameShape::kUrl))), 0);
}

// A user who set up awscli reads a short name that carries no secret, with
// no secrets file of the library's: the secret provider finds the key id's
// profile in ~/.aws/credentials, the same file awscli uploaded with.
TEST_F(S3InteropTest, ShortNameReadsWithOnlyTheSharedCredentialsFile) {
  const std::filesystem::path home = scratch_.path() / "home";
  // The process's environment and settings come back whatever happens.
  ScopedEnvironment environment;
  for (const char* name : {"NVX_SECRETS_FILE", "XDG_CONFIG_HOME", "AWS_SHARED_CREDENTIALS_FILE", "AWS_CONFIG_FILE"})
    environment.Unset(name);
  environment.Set("HOME", home.string());
  Settings settings = GetSettings();
  settings.amazonConnectType = 1;
  ASSERT_LT(server_.url.size(), sizeof settings.amazonServerUrl);
  std::strcpy(settings.amazonServerUrl, server_.url.c_str());
  const ScopedSettings scopedSettings(settings);

  const std::string credentials = "[default]\nregion = " + server_.region +
                                  "\n\n[gateway]\naws_access_key_id = " + server_.keyId +
                                  "\naws_secret_access_key = " + server_.secret + "\n";
  ASSERT_TRUE(WriteWholeFile(home / ".aws" / "credentials", credentials));
  std::filesystem::permissions(home / ".aws" / "credentials",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string key = prefix_ + "from-aws-credentials.bin";
  const std::string bytes = RandomBytes(200000, 14);
  ChildOptions awsOptions;
  awsOptions.extraEnv = {{"AWS_EC2_METADATA_DISABLED", "true"}, {"AWS_DEFAULT_REGION", server_.region},
                         {"AWS_PAGER", ""}};
  const ChildResult put = RunChild(
      {server_.aws, "--endpoint-url", server_.url, "--profile", "gateway", "s3api", "put-object",
       "--bucket", server_.bucket, "--key", key, "--body", scratch_.Write("upload", bytes).string()},
      awsOptions);
  EXPECT_TRUE(put.ok()) << "aws with the credentials file: " << put.Describe();

  const std::string name = "oss://Amazon/" + Base64Encode(server_.keyId) + "@/" + server_.bucket + "/" + key;
  std::string read;
  EXPECT_TRUE(LibraryRead(name, read, 65536));
  EXPECT_TRUE(read == bytes) << "content differs";
}

// Keys with characters that S3 clients must encode in the request path and
// sign in encoded form. "&" cannot travel in the extension form and "?"
// cannot travel in the URL form, so each key names the shape that carries it.
struct OddKey {
  const char* label;
  const char* key;
  NameShape shape;
};

void PrintTo(const OddKey& k, std::ostream* out) {
  *out << "'" << k.key << "' in the " << (k.shape == NameShape::kUrl ? "URL" : "extension") << " form";
}

class OddKeyTest : public S3InteropTest, public ::testing::WithParamInterface<OddKey> {};

TEST_P(OddKeyTest, AwsReadsWhatTheLibraryWrote) {
  const OddKey& k = GetParam();
  const std::string bytes = RandomBytes(70000, 12);
  ASSERT_TRUE(LibraryWrite(Name(k.key, k.shape), bytes, 65536));
  EXPECT_TRUE(AwsDownload(k.key) == bytes) << "content under '" << k.key << "' differs";
}

TEST_P(OddKeyTest, LibraryReadsWhatAwsWrote) {
  const OddKey& k = GetParam();
  const std::string bytes = RandomBytes(300000, 13);
  ASSERT_NO_FATAL_FAILURE(AwsUpload(k.key, bytes));
  std::string read;
  ASSERT_TRUE(LibraryRead(Name(k.key, k.shape), read, 65536));
  EXPECT_TRUE(read == bytes) << "content under '" << k.key << "' differs";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, OddKeyTest,
    ::testing::Values(OddKey{"space", "with space/and more.bin", NameShape::kExtension},
                      OddKey{"plus", "a+b.bin", NameShape::kExtension},
                      OddKey{"percent", "100%25 and 50%.bin", NameShape::kExtension},
                      OddKey{"question", "what?x=1.bin", NameShape::kExtension},
                      OddKey{"hash", "#1 hash#tag.bin", NameShape::kExtension},
                      OddKey{"ampersand", "salt&pepper.bin", NameShape::kUrl},
                      OddKey{"quote", "it's.bin", NameShape::kExtension},
                      OddKey{"equals", "k=v==.bin", NameShape::kExtension},
                      OddKey{"tilde", "~home~.bin", NameShape::kExtension},
                      OddKey{"unicode", "ünïcödé 日本語 😀.bin", NameShape::kExtension},
                      OddKey{"media_cached", "clip ü+1.mp4", NameShape::kExtension},
                      OddKey{"all_in_url_form", " +%&'=~#ü.bin", NameShape::kUrl},
                      OddKey{"all_in_extension_form", " +%?'=~#ü.bin", NameShape::kExtension}),
    LabelOf<OddKey>);

}  // namespace
}  // namespace nvx::testing

// Request signatures, checked against the values published with the AWS
// Signature Version 4 test suite, the worked examples of the S3
// documentation and the worked example of OSS's own signature document.

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "WebStorageService.h"
#include "service/addressing.h"
#include "service/signer.h"

namespace nvx::service {
namespace {

// --- AWS Signature Version 4 test suite --------------------------------
// Credentials, scope and time shared by every case of the suite.
constexpr char kSuiteKeyId[] = "AKIDEXAMPLE";
constexpr char kSuiteSecret[] = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";
constexpr std::time_t kSuiteTime = 1440938160;  // 2015-08-30T12:36:00Z

struct SuiteCase {
  std::string name;
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string token;
  std::string signedHeaders;
  std::string signature;
};
void PrintTo(const SuiteCase& c, std::ostream* out) { *out << c.name; }

class SigV4TestSuite : public ::testing::TestWithParam<SuiteCase> {};

TEST_P(SigV4TestSuite, ReproducesThePublishedAuthorization) {
  const SuiteCase& c = GetParam();
  HttpRequest request;
  request.method = c.method;
  request.scheme = "https";
  request.host = "example.amazonaws.com";
  request.path = c.path;
  request.query = c.query;
  for (const auto& [name, value] : c.headers) ASSERT_TRUE(request.SetHeader(name, value));

  MakeSigV4Signer(kSuiteKeyId, kSuiteSecret, c.token, "us-east-1", "service")
      ->Sign(request, kSuiteTime);

  EXPECT_EQ(request.headers.at("x-amz-date"), "20150830T123600Z");
  EXPECT_EQ(request.headers.count("x-amz-content-sha256"), 0u)
      << "only S3 wants the payload header";
  EXPECT_EQ(request.headers.at("authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, "
            "SignedHeaders=" + c.signedHeaders + ", Signature=" + c.signature);
}

const std::string kUnreserved =
    "-._~0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

INSTANTIATE_TEST_SUITE_P(
    AwsSuite, SigV4TestSuite,
    ::testing::Values(
        SuiteCase{"get_vanilla", "GET", "/", {}, {}, "", "host;x-amz-date",
                  "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
        SuiteCase{"get_vanilla_query_order_key_case", "GET", "/",
                  {{"Param2", "value2"}, {"Param1", "value1"}}, {}, "", "host;x-amz-date",
                  "b97d918cfa904a5beff61c982a1b6f458b799221646efd99d3219ec94cdf2500"},
        SuiteCase{"get_vanilla_query_unreserved", "GET", "/", {{kUnreserved, kUnreserved}}, {},
                  "", "host;x-amz-date",
                  "9c3e54bfcdf0b19771a7f523ee5669cdf59bc7cc0884027167c21bb143a40197"},
        SuiteCase{"get_vanilla_utf8_query", "GET", "/", {{"\xE1\x88\xB4", "bar"}}, {}, "",
                  "host;x-amz-date",
                  "2cdec8eed098649ff3a119c94853b13c643bcf08f8b0a1d91e12c9027818dd04"},
        SuiteCase{"get_utf8", "GET", "/%E1%88%B4", {}, {}, "", "host;x-amz-date",
                  "8318018e0b0f223aa2bbf98705b62bb787dc9c0e678f255a891fd03141be5d85"},
        SuiteCase{"get_space_unnormalized", "GET", "/example%20space/", {}, {}, "",
                  "host;x-amz-date",
                  "652487583200325589f1fba4c7e578f72c47cb61beeca81406b39ddec1366741"},
        SuiteCase{"get_slash_dot_slash_unnormalized", "GET", "/./", {}, {}, "",
                  "host;x-amz-date",
                  "68714168e6557f8f2de0ef956fc24dc2593a4bd2961f8df51898d8a134695145"},
        SuiteCase{"get_header_value_trim", "GET", "/", {},
                  {{"My-Header1", " value1"}, {"My-Header2", "\"a   b   c\""}}, "",
                  "host;my-header1;my-header2;x-amz-date",
                  "acc3ed3afb60bb290fc8d2dd0098b9911fcaa05412b367055dee359757a9c736"},
        SuiteCase{"post_vanilla", "POST", "/", {}, {}, "", "host;x-amz-date",
                  "5da7c1a2acd57cee7505fc6676e4e544621c30862966e37dddb68e92efbe5d6b"},
        SuiteCase{"get_vanilla_with_session_token", "GET", "/", {}, {},
                  "6e86291e8372ff2a2260956d9b8aae1d763fbf315fa00fa31553b73ebf194267",
                  "host;x-amz-date;x-amz-security-token",
                  "07ec1639c89043aa0e3e2de82b96708f198cceab042d4a97044c66dd9f74e7f8"}),
    [](const ::testing::TestParamInfo<SuiteCase>& suiteCase) { return suiteCase.param.name; });

// --- The S3 documentation's worked examples ----------------------------
constexpr char kS3KeyId[] = "AKIAIOSFODNN7EXAMPLE";
constexpr char kS3Secret[] = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
constexpr std::time_t kS3Time = 1369353600;  // 2013-05-24T00:00:00Z
const StoreEndpoint kS3Endpoint{"https", "s3.amazonaws.com", false, "us-east-1"};

std::string SignatureOf(const HttpRequest& request) {
  const std::string& authorization = request.headers.at("authorization");
  return authorization.substr(authorization.find("Signature=") + 10);
}

void SignS3Example(HttpRequest& request) {
  MakeSigV4Signer(kS3KeyId, kS3Secret, "", "us-east-1", "s3")->Sign(request, kS3Time);
}

TEST(SigV4S3Examples, GetObjectWithRange) {
  auto request = BuildObjectRequest(kS3Endpoint, kStoreAmazon, "examplebucket", "test.txt", "GET");
  ASSERT_TRUE(request.has_value());
  ASSERT_TRUE(request->SetHeader("Range", "bytes=0-9"));
  SignS3Example(*request);
  EXPECT_EQ(request->headers.at("x-amz-content-sha256"), kEmptyPayloadSha256);
  EXPECT_EQ(request->headers.at("authorization"),
            "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
            "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
            "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
}

TEST(SigV4S3Examples, PutObjectWithAReservedCharacterInTheKey) {
  auto request =
      BuildObjectRequest(kS3Endpoint, kStoreAmazon, "examplebucket", "test$file.text", "PUT");
  ASSERT_TRUE(request.has_value());
  EXPECT_EQ(request->path, "/test%24file.text");
  ASSERT_TRUE(request->SetHeader("Date", "Fri, 24 May 2013 00:00:00 GMT"));
  ASSERT_TRUE(request->SetHeader("x-amz-storage-class", "REDUCED_REDUNDANCY"));
  request->payloadSha256 = Sha256Hex("Welcome to Amazon S3.");
  SignS3Example(*request);
  EXPECT_EQ(request->headers.at("x-amz-content-sha256"), request->payloadSha256);
  EXPECT_NE(
      request->headers.at("authorization")
          .find("SignedHeaders=date;host;x-amz-content-sha256;x-amz-date;x-amz-storage-class,"),
      std::string::npos);
  EXPECT_EQ(SignatureOf(*request),
            "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd");
}

TEST(SigV4S3Examples, BucketSubresourceAndListingQuery) {
  auto lifecycle = BuildBucketRequest(kS3Endpoint, kStoreAmazon, "examplebucket", "GET");
  ASSERT_TRUE(lifecycle.has_value());
  lifecycle->query = {{"lifecycle", ""}};
  SignS3Example(*lifecycle);
  EXPECT_EQ(SignatureOf(*lifecycle),
            "fea454ca298b7da1c68078a5d1bdbfbbe0d65c699e0f91ac7a200a0136783543");

  auto list = BuildBucketRequest(kS3Endpoint, kStoreAmazon, "examplebucket", "GET");
  list->query = {{"prefix", "J"}, {"max-keys", "2"}};
  SignS3Example(*list);
  EXPECT_EQ(SignatureOf(*list),
            "34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");
}

TEST(SigV4Signer, EachAttemptIsSignedAfreshAtItsOwnTime) {
  auto first = BuildObjectRequest(kS3Endpoint, kStoreAmazon, "examplebucket", "test.txt", "GET");
  ASSERT_TRUE(first->SetHeader("Range", "bytes=0-9"));
  HttpRequest fresh = *first;
  const auto signer = MakeSigV4Signer(kS3KeyId, kS3Secret, "", "us-east-1", "s3");
  signer->Sign(*first, kS3Time);
  const std::string firstAuthorization = first->headers.at("authorization");
  signer->Sign(*first, kS3Time + 86400);
  signer->Sign(fresh, kS3Time + 86400);
  EXPECT_EQ(first->headers, fresh.headers) << "an old signature must not leak into the new one";
  EXPECT_NE(first->headers.at("authorization"), firstAuthorization);
  EXPECT_EQ(first->headers.at("x-amz-date"), "20130525T000000Z");
}

TEST(SigV4Signer, SignsTheTokenAndNeverWritesTheSecret) {
  auto request = BuildObjectRequest(kS3Endpoint, kStoreAmazon, "examplebucket", "a.mp4", "GET");
  MakeSigV4Signer(kS3KeyId, kS3Secret, "TOKEN/with+chars==", "us-east-1", "s3")
      ->Sign(*request, kS3Time);
  EXPECT_EQ(request->headers.at("x-amz-security-token"), "TOKEN/with+chars==");
  EXPECT_NE(request->headers.at("authorization")
                .find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);
  for (const auto& [name, value] : request->headers) {
    EXPECT_EQ(value.find(kS3Secret), std::string::npos) << name;
  }

  auto withoutToken =
      BuildObjectRequest(kS3Endpoint, kStoreAmazon, "examplebucket", "a.mp4", "GET");
  MakeSigV4Signer(kS3KeyId, kS3Secret, "", "us-east-1", "s3")->Sign(*withoutToken, kS3Time);
  EXPECT_EQ(withoutToken->headers.count("x-amz-security-token"), 0u);
  EXPECT_NE(SignatureOf(*request), SignatureOf(*withoutToken));
}

TEST(SigV4Signer, UnsignedPayloadIsCarriedThrough) {
  auto request = BuildObjectRequest(kS3Endpoint, kStoreAmazon, "examplebucket", "a.mp4", "PUT");
  request->payloadSha256 = std::string(kUnsignedPayload);
  MakeSigV4Signer(kS3KeyId, kS3Secret, "", "us-east-1", "s3")->Sign(*request, kS3Time);
  EXPECT_EQ(request->headers.at("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  std::string signedHeaders;
  const std::string canonical = SigV4CanonicalRequest(*request, &signedHeaders);
  EXPECT_EQ(canonical.substr(canonical.rfind('\n') + 1), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(canonical.find("authorization"), std::string::npos);
  EXPECT_EQ(signedHeaders, "host;x-amz-content-sha256;x-amz-date");
}

// --- OSS ----------------------------------------------------------------
// The worked example of OSS's signature document.
constexpr char kOssKeyId[] = "44CF9590006BF252F707";
constexpr char kOssSecret[] = "OtxrzxIsfpFjA7SwPzILwy8Bw21TLhquhboDYROV";
constexpr std::time_t kOssTime = 1132253398;  // Thu, 17 Nov 2005 18:49:58 GMT

HttpRequest OssDocumentRequest() {
  const StoreEndpoint endpoint{"http", "oss-cn-hangzhou.aliyuncs.com", false, "cn-hangzhou"};
  HttpRequest request =
      *BuildObjectRequest(endpoint, kStoreAliOss, "oss-example", "nelson", "PUT");
  EXPECT_TRUE(request.SetHeader("Content-Md5", "ODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM="));
  EXPECT_TRUE(request.SetHeader("Content-Type", "text/html"));
  EXPECT_TRUE(request.SetHeader("X-OSS-Meta-Author", "foo@bar.com"));
  EXPECT_TRUE(request.SetHeader("X-OSS-Magic", "abracadabra"));
  return request;
}

TEST(OssSigner, ReproducesTheDocumentedExample) {
  HttpRequest request = OssDocumentRequest();
  MakeOssSigner(kOssKeyId, kOssSecret, "")->Sign(request, kOssTime);
  EXPECT_EQ(request.headers.at("date"), "Thu, 17 Nov 2005 18:49:58 GMT");
  EXPECT_EQ(OssStringToSign(request),
            "PUT\nODBGOERFMDMzQTczRUY3NUE3NzA5QzdFNUYzMDQxNEM=\ntext/html\n"
            "Thu, 17 Nov 2005 18:49:58 GMT\nx-oss-magic:abracadabra\n"
            "x-oss-meta-author:foo@bar.com\n/oss-example/nelson");
  EXPECT_EQ(request.headers.at("authorization"),
            "OSS 44CF9590006BF252F707:26NBxoKdsyly4EDv6inkoDft/yA=");
  EXPECT_EQ(request.Url(), "http://oss-example.oss-cn-hangzhou.aliyuncs.com/nelson");
}

TEST(OssSigner, ServiceLevelRequestsSignTheRootResource) {
  // Published with the example above in OSS's own SDK tests: the same
  // credentials and date, no bucket, with and without a Content-Type.
  HttpRequest request;
  request.method = "PUT";
  request.scheme = "https";
  request.host = "oss-cn-hangzhou.aliyuncs.com";
  request.path = "/";
  const auto signer = MakeOssSigner(kOssKeyId, kOssSecret, "");
  signer->Sign(request, kOssTime);
  EXPECT_EQ(OssStringToSign(request), "PUT\n\n\nThu, 17 Nov 2005 18:49:58 GMT\n/");
  EXPECT_EQ(request.headers.at("authorization"),
            "OSS 44CF9590006BF252F707:PPaaX3Rt4ntpD31O9aqkyCf2pd4=");
  ASSERT_TRUE(request.SetHeader("Content-Type", "application/x-www-form-urlencoded"));
  signer->Sign(request, kOssTime);
  EXPECT_EQ(request.headers.at("authorization"),
            "OSS 44CF9590006BF252F707:HPW2mvmSOvwZ3J7wuyO751PIUkc=");
}

TEST(OssSigner, CanonicalResourceListsOnlySubResourcesSortedWithRawValues) {
  const StoreEndpoint endpoint{"https", "oss-cn-hangzhou.aliyuncs.com", false, "cn-hangzhou"};
  HttpRequest request =
      *BuildObjectRequest(endpoint, kStoreAliOss, "bucket", "dir/a b+\xC3\xA9.mp4", "PUT");
  request.query = {
      {"uploadId", "0004B9895DBBB6EC98E36+/="}, {"max-parts", "10"}, {"partNumber", "1"}};
  request.headers["date"] = "D";
  EXPECT_EQ(OssStringToSign(request),
            "PUT\n\n\nD\n/bucket/dir/a b+\xC3\xA9.mp4?partNumber=1&uploadId=0004B9895DBBB6EC98E36+/=");
  EXPECT_EQ(request.path, "/dir/a%20b%2B%C3%A9.mp4");

  request.query = {{"uploads", ""}};
  request.method = "POST";
  EXPECT_EQ(OssStringToSign(request), "POST\n\n\nD\n/bucket/dir/a b+\xC3\xA9.mp4?uploads");

  HttpRequest bucket = *BuildBucketRequest(endpoint, kStoreAliOss, "bucket", "GET");
  bucket.query = {{"uploads", ""}, {"prefix", "dir/"}};
  bucket.headers["date"] = "D";
  EXPECT_EQ(OssStringToSign(bucket), "GET\n\n\nD\n/bucket/?uploads");
  EXPECT_TRUE(IsOssSubResource("acl"));
  EXPECT_TRUE(IsOssSubResource("response-content-type"));
  EXPECT_FALSE(IsOssSubResource("prefix"));
  EXPECT_FALSE(IsOssSubResource("max-parts"));
}

TEST(OssSigner, SignsTheTokenAndTheAclHeaderAndResignsCleanly) {
  HttpRequest request = OssDocumentRequest();
  ASSERT_TRUE(request.SetHeader("x-oss-object-acl", "public-read"));
  HttpRequest fresh = request;
  const auto signer = MakeOssSigner(kOssKeyId, kOssSecret, "STS.token");
  signer->Sign(request, kOssTime);
  EXPECT_EQ(request.headers.at("x-oss-security-token"), "STS.token");
  EXPECT_NE(OssStringToSign(request).find("x-oss-object-acl:public-read\n"
                                          "x-oss-security-token:STS.token\n"),
            std::string::npos);
  EXPECT_NE(request.headers.at("authorization"),
            "OSS 44CF9590006BF252F707:26NBxoKdsyly4EDv6inkoDft/yA=");
  signer->Sign(request, kOssTime + 60);
  signer->Sign(fresh, kOssTime + 60);
  EXPECT_EQ(request.headers, fresh.headers);
  for (const auto& [name, value] : request.headers) {
    EXPECT_EQ(value.find(kOssSecret), std::string::npos) << name;
  }
}

TEST(NoSigner, LeavesTheRequestAsItIs) {
  HttpRequest request = OssDocumentRequest();
  const auto before = request.headers;
  MakeNoSigner()->Sign(request, kOssTime);
  EXPECT_EQ(request.headers, before);
}

TEST(SigningDates, FormatUtcFromTheTimeGiven) {
  EXPECT_EQ(AmzDate(kSuiteTime), "20150830T123600Z");
  EXPECT_EQ(AmzDate(0), "19700101T000000Z");
  EXPECT_EQ(HttpDate(kS3Time), "Fri, 24 May 2013 00:00:00 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(HttpDate(1709164800), "Thu, 29 Feb 2024 00:00:00 GMT");
  EXPECT_EQ(HttpDate(1709164800 - 1), "Wed, 28 Feb 2024 23:59:59 GMT");
}

}  // namespace
}  // namespace nvx::service

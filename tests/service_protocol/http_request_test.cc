// The request record: its URL, and the refusal of header values that could
// end a header line early.

#include <gtest/gtest.h>

#include <string>

#include "service/http_request.h"

namespace nvx::service {
namespace {

HttpRequest ObjectRequest() {
  HttpRequest request;
  request.method = "PUT";
  request.scheme = "https";
  request.host = "bucket.s3.amazonaws.com";
  request.path = "/dir/a%20b.mp4";
  return request;
}

TEST(HttpRequestUrl, JoinsSchemeHostPathAndEncodedQuery) {
  HttpRequest request = ObjectRequest();
  EXPECT_EQ(request.Url(), "https://bucket.s3.amazonaws.com/dir/a%20b.mp4");
  request.query = {{"partNumber", "3"}, {"uploadId", "a+b/c="}};
  EXPECT_EQ(request.Url(),
            "https://bucket.s3.amazonaws.com/dir/a%20b.mp4?partNumber=3&uploadId=a%2Bb%2Fc%3D");
  request.query = {{"uploads", ""}};
  EXPECT_EQ(request.Url(), "https://bucket.s3.amazonaws.com/dir/a%20b.mp4?uploads");
}

TEST(HttpRequestUrl, KeepsAnAlreadyEncodedQueryInFront) {
  HttpRequest request = ObjectRequest();
  request.encodedQuery = "id=7&name=a%20b";
  EXPECT_EQ(request.Url(), "https://bucket.s3.amazonaws.com/dir/a%20b.mp4?id=7&name=a%20b");
  request.query = {{"x", "1 2"}};
  EXPECT_EQ(request.Url(),
            "https://bucket.s3.amazonaws.com/dir/a%20b.mp4?id=7&name=a%20b&x=1%202");
}

TEST(HeaderValueIsSafe, RefusesLineBreaksAndNul) {
  EXPECT_TRUE(HeaderValueIsSafe("bytes=0-9"));
  EXPECT_TRUE(HeaderValueIsSafe(""));
  EXPECT_TRUE(HeaderValueIsSafe("tab\tand spaces"));
  EXPECT_TRUE(HeaderValueIsSafe("\xE6\x97\xA5\xE6\x9C\xAC"));
  EXPECT_FALSE(HeaderValueIsSafe("a\rb"));
  EXPECT_FALSE(HeaderValueIsSafe("a\nb"));
  EXPECT_FALSE(HeaderValueIsSafe("private\r\nx-amz-acl: public-read"));
  EXPECT_FALSE(HeaderValueIsSafe("trailing\n"));
  EXPECT_FALSE(HeaderValueIsSafe(std::string("a\0b", 3)));
}

TEST(HttpRequestSetHeader, LowerCasesNamesAndRefusesUnsafeInput) {
  HttpRequest request = ObjectRequest();
  EXPECT_TRUE(request.SetHeader("Content-Type", "video/mp4"));
  EXPECT_EQ(request.headers.at("content-type"), "video/mp4");

  EXPECT_FALSE(request.SetHeader("Content-Type", "text/html\r\nx-oss-object-acl: public-read"));
  EXPECT_EQ(request.headers.at("content-type"), "video/mp4") << "a refused value changes nothing";
  EXPECT_FALSE(request.SetHeader("x-amz-meta-a", "line\nbreak"));
  EXPECT_EQ(request.headers.count("x-amz-meta-a"), 0u);

  EXPECT_FALSE(request.SetHeader("", "v"));
  EXPECT_FALSE(request.SetHeader("bad name", "v"));
  EXPECT_FALSE(request.SetHeader("x:y", "v"));
  EXPECT_FALSE(request.SetHeader("x\r\ny", "v"));
  EXPECT_EQ(request.headers.size(), 1u);
  EXPECT_TRUE(HeadersAreSafe(request));
}

TEST(HeadersAreSafe, CatchesValuesPutInDirectly) {
  HttpRequest request = ObjectRequest();
  request.headers["range"] = "bytes=0-9";
  EXPECT_TRUE(HeadersAreSafe(request));
  request.headers["x-amz-meta-note"] = "a\r\nb";
  EXPECT_FALSE(HeadersAreSafe(request));
  request.headers.erase("x-amz-meta-note");
  request.headers["bad name"] = "v";
  EXPECT_FALSE(HeadersAreSafe(request));
}

TEST(Sha256Hex, MatchesKnownDigests) {
  EXPECT_EQ(Sha256Hex(""), kEmptyPayloadSha256);
  EXPECT_EQ(Sha256Hex("Welcome to Amazon S3."),
            "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
}

}  // namespace
}  // namespace nvx::service

// The XML bodies of S3 and OSS replies, and the body that completes an
// upload.

#include <gtest/gtest.h>

#include <string>

#include "service/s3_xml.h"

namespace nvx::service {
namespace {

constexpr char kNoSuchKey[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<Error>
  <Code>NoSuchKey</Code>
  <Message>The resource you requested does not exist</Message>
  <Resource>/mybucket/myfoto.jpg</Resource>
  <RequestId>4442587FB7D0A2F9</RequestId>
  <HostId>b+Xz3kEJ/Q==</HostId>
</Error>)";

TEST(ParseErrorBody, ReadsCodeMessageAndIds) {
  const auto error = ParseErrorBody(kNoSuchKey);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "NoSuchKey");
  EXPECT_EQ(error->message, "The resource you requested does not exist");
  EXPECT_EQ(error->requestId, "4442587FB7D0A2F9");
  EXPECT_EQ(error->hostId, "b+Xz3kEJ/Q==");

  const auto oss = ParseErrorBody(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>SignatureDoesNotMatch</Code>"
      "<Message>The request signature we calculated does not match</Message>"
      "<RequestId>5C3D9175B6FC201293AD****</RequestId><HostId>oss-example.oss-cn-hangzhou"
      ".aliyuncs.com</HostId><OSSAccessKeyId>44CF9590006BF252F707</OSSAccessKeyId></Error>");
  ASSERT_TRUE(oss.has_value());
  EXPECT_EQ(oss->code, "SignatureDoesNotMatch");
  EXPECT_EQ(oss->hostId, "oss-example.oss-cn-hangzhou.aliyuncs.com");
}

TEST(ParseErrorBody, RefusesBodiesThatAreNoErrorDocument) {
  EXPECT_FALSE(ParseErrorBody("").has_value());
  EXPECT_FALSE(ParseErrorBody("<html><body>502 Bad Gateway</body></html>").has_value());
  EXPECT_FALSE(ParseErrorBody("<Error><Code>Broken").has_value());
  EXPECT_FALSE(ParseErrorBody("not xml at all").has_value());
  EXPECT_FALSE(ParseErrorBody("<ListPartsResult/>").has_value());
}

TEST(ParseInitiateMultipartUpload, ReadsTheUploadId) {
  const auto id = ParseInitiateMultipartUpload(R"(<?xml version="1.0" encoding="UTF-8"?>
<InitiateMultipartUploadResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Bucket>example-bucket</Bucket>
  <Key>example-object</Key>
  <UploadId>VXBsb2FkIElEIGZvciA2aWWpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA</UploadId>
</InitiateMultipartUploadResult>)");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(*id, "VXBsb2FkIElEIGZvciA2aWWpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA");
  EXPECT_FALSE(ParseInitiateMultipartUpload(
                   "<InitiateMultipartUploadResult><UploadId></UploadId>"
                   "</InitiateMultipartUploadResult>")
                   .has_value());
  EXPECT_FALSE(ParseInitiateMultipartUpload(kNoSuchKey).has_value());
}

TEST(ParseListParts, ReadsPartsAndTheNextMarker) {
  const auto page = ParseListParts(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListPartsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Bucket>example-bucket</Bucket>
  <Key>example-object</Key>
  <UploadId>XXBsb2FkIElEIGZvciBlbHZpbmcncyVcdS1tb3ZpZS5tMnRzEEEwbG9hZA</UploadId>
  <PartNumberMarker>1</PartNumberMarker>
  <NextPartNumberMarker>3</NextPartNumberMarker>
  <MaxParts>2</MaxParts>
  <IsTruncated>true</IsTruncated>
  <Part>
    <PartNumber>2</PartNumber>
    <LastModified>2010-11-10T20:48:34.000Z</LastModified>
    <ETag>&quot;7778aef83f66abc1fa1e8477f296d394&quot;</ETag>
    <Size>10485760</Size>
  </Part>
  <Part>
    <PartNumber>3</PartNumber>
    <ETag>"aaaa18db4cc2f85cedef654fccc4a4x8"</ETag>
    <Size>10485760</Size>
  </Part>
  <Part><PartNumber>zero</PartNumber><ETag>"bad"</ETag></Part>
</ListPartsResult>)");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->isTruncated);
  EXPECT_EQ(page->nextPartNumberMarker, 3u);
  ASSERT_EQ(page->parts.size(), 3u) << "an unreadable entry is kept, for the caller to refuse";
  EXPECT_EQ(page->parts[0].partNumber, 2u);
  EXPECT_EQ(page->parts[0].etag, "\"7778aef83f66abc1fa1e8477f296d394\"");
  EXPECT_EQ(page->parts[0].size, 10485760);
  EXPECT_EQ(page->parts[1].partNumber, 3u);
  EXPECT_EQ(page->parts[2].partNumber, 0u) << "not a number";
  EXPECT_EQ(page->parts[2].size, -1) << "no size";

  const auto last =
      ParseListParts("<ListPartsResult><IsTruncated>false</IsTruncated></ListPartsResult>");
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->isTruncated);
  EXPECT_TRUE(last->parts.empty());
  EXPECT_FALSE(ParseListParts(kNoSuchKey).has_value());
}

struct HostilePartCase {
  std::string partNumber;
  std::string size;
  uint32_t expectedNumber;
  int64_t expectedSize;
};

TEST(ParseListParts, KeepsHostileNumbersAsImpossibleOnesNeverWrapped) {
  const HostilePartCase cases[] = {
      {"1", "9223372036854775807", 1, 9223372036854775807},
      {"1", "-5", 1, -5},
      {"1", "99999999999999999999", 1, -1},
      {"1", "", 1, -1},
      {"4294967295", "5", 4294967295u, 5},
      {"4294967296", "5", 0, 5},
      {"-1", "5", 0, 5},
      {" 7 ", " 8 ", 7, 8},
  };
  for (const HostilePartCase& c : cases) {
    const auto page = ParseListParts("<ListPartsResult><Part><PartNumber>" + c.partNumber +
                                     "</PartNumber><ETag>e</ETag><Size>" + c.size +
                                     "</Size></Part></ListPartsResult>");
    ASSERT_TRUE(page.has_value());
    ASSERT_EQ(page->parts.size(), 1u) << c.partNumber << " " << c.size;
    EXPECT_EQ(page->parts[0].partNumber, c.expectedNumber) << c.partNumber;
    EXPECT_EQ(page->parts[0].size, c.expectedSize) << c.size;
  }
}

TEST(ParseListMultipartUploads, ReadsUploadsAndMarkers) {
  const auto page = ParseListMultipartUploads(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListMultipartUploadsResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Bucket>bucket</Bucket>
  <KeyMarker></KeyMarker>
  <UploadIdMarker></UploadIdMarker>
  <NextKeyMarker>my-movie.m2ts</NextKeyMarker>
  <NextUploadIdMarker>YW55IGlkZWEgd2h5IGVsdmluZydzIHVwbG9hZCBmYWlsZWQ</NextUploadIdMarker>
  <MaxUploads>3</MaxUploads>
  <IsTruncated>true</IsTruncated>
  <Upload>
    <Key>my-divisor</Key>
    <UploadId>XMgbGlrZSBlbHZpbmcncyBub3QgaGF2aW5nIG11Y2ggbHVjaw</UploadId>
    <Initiated>2010-11-10T20:48:33.000Z</Initiated>
  </Upload>
  <Upload>
    <Key>my &amp; movie.m2ts</Key>
    <UploadId>VXBsb2FkIElEIGZvciBlbHZpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA</UploadId>
    <Initiated>2010-11-10T20:48:33.000Z</Initiated>
  </Upload>
</ListMultipartUploadsResult>)");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->isTruncated);
  EXPECT_EQ(page->nextKeyMarker, "my-movie.m2ts");
  EXPECT_EQ(page->nextUploadIdMarker, "YW55IGlkZWEgd2h5IGVsdmluZydzIHVwbG9hZCBmYWlsZWQ");
  ASSERT_EQ(page->uploads.size(), 2u);
  EXPECT_EQ(page->uploads[1].key, "my & movie.m2ts");
  EXPECT_EQ(page->uploads[1].uploadId,
            "VXBsb2FkIElEIGZvciBlbHZpbmcncyBteS1tb3ZpZS5tMnRzIHVwbG9hZA");
  EXPECT_EQ(page->uploads[0].initiated, "2010-11-10T20:48:33.000Z");
}

TEST(ParseListObjectsV2, ReadsObjectsPrefixesAndTheNextToken) {
  const auto page = ParseListObjectsV2(R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Name>bucket</Name>
  <Prefix>a/</Prefix>
  <KeyCount>3</KeyCount>
  <MaxKeys>3</MaxKeys>
  <Delimiter>/</Delimiter>
  <IsTruncated>true</IsTruncated>
  <Contents>
    <Key>a/one &amp; two.txt</Key>
    <LastModified>2009-10-12T17:50:30.000Z</LastModified>
    <ETag>"fba9dede5f27731c9771645a39863328"</ETag>
    <Size>434234</Size>
    <StorageClass>STANDARD</StorageClass>
  </Contents>
  <Contents>
    <Key>a/broken</Key>
    <Size>12x</Size>
  </Contents>
  <Contents>
    <Key>a/negative</Key>
    <Size>-5</Size>
  </Contents>
  <CommonPrefixes><Prefix>a/b/</Prefix></CommonPrefixes>
  <NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>
</ListBucketResult>)");
  ASSERT_TRUE(page.has_value());
  EXPECT_TRUE(page->isTruncated);
  EXPECT_EQ(page->nextContinuationToken, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");
  ASSERT_EQ(page->objects.size(), 3u);
  EXPECT_EQ(page->objects[0].key, "a/one & two.txt");
  EXPECT_EQ(page->objects[0].size, 434234);
  EXPECT_EQ(page->objects[0].lastModified, "2009-10-12T17:50:30.000Z");
  EXPECT_EQ(page->objects[1].size, -1) << "an unreadable size is kept as an impossible one";
  EXPECT_EQ(page->objects[2].size, -1) << "a negative size too";
  EXPECT_EQ(page->commonPrefixes, (std::vector<std::string>{"a/b/"}));

  EXPECT_FALSE(ParseListObjectsV2("<ListMultipartUploadsResult/>").has_value());
  EXPECT_FALSE(ParseListObjectsV2("not xml").has_value());
  const auto last = ParseListObjectsV2("<ListBucketResult><IsTruncated>false</IsTruncated></ListBucketResult>");
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->isTruncated);
  EXPECT_TRUE(last->objects.empty());
}

TEST(ParseCompleteMultipartUpload, TellsSuccessFromAnErrorInsideA200Reply) {
  const CompleteResult done =
      ParseCompleteMultipartUpload(R"(<?xml version="1.0" encoding="UTF-8"?>
<CompleteMultipartUploadResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/">
  <Location>http://Example-Bucket.s3.amazonaws.com/Example-Object</Location>
  <Bucket>Example-Bucket</Bucket>
  <Key>Example-Object</Key>
  <ETag>"3858f62230ac3c915f300c664312c11f-9"</ETag>
</CompleteMultipartUploadResult>)");
  EXPECT_TRUE(done.completed);
  EXPECT_EQ(done.etag, "\"3858f62230ac3c915f300c664312c11f-9\"");
  EXPECT_TRUE(done.error.code.empty());

  // S3 sends the status line first and may fail while it combines the
  // parts: the body of that 200 reply is an error document.
  const CompleteResult failed =
      ParseCompleteMultipartUpload(R"(<?xml version="1.0" encoding="UTF-8"?>

<Error>
  <Code>InternalError</Code>
  <Message>We encountered an internal error. Please try again.</Message>
  <RequestId>656c76696e6727732072657175657374</RequestId>
  <HostId>Uuag1LuByRx9e6j5Onimru9pO4ZVKnJ2Qz7/C1NPcfTWAtRPfTaOFg==</HostId>
</Error>)");
  EXPECT_FALSE(failed.completed);
  EXPECT_EQ(failed.error.code, "InternalError");
  EXPECT_EQ(failed.error.requestId, "656c76696e6727732072657175657374");

  const CompleteResult cut = ParseCompleteMultipartUpload("<CompleteMultipartUploadResult><ETag>");
  EXPECT_FALSE(cut.completed);
  EXPECT_TRUE(cut.error.code.empty());
  EXPECT_FALSE(ParseCompleteMultipartUpload("").completed);
}

TEST(BuildCompleteMultipartUploadBody, SortsPartsAndEscapesEtags) {
  const std::string body =
      BuildCompleteMultipartUploadBody({{3, "\"c3\""}, {1, "\"a<1>&\""}, {2, "'b2'"}});
  EXPECT_EQ(body,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUpload>"
            "<Part><PartNumber>1</PartNumber><ETag>&quot;a&lt;1&gt;&amp;&quot;</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>&apos;b2&apos;</ETag></Part>"
            "<Part><PartNumber>3</PartNumber><ETag>&quot;c3&quot;</ETag></Part>"
            "</CompleteMultipartUpload>");
  EXPECT_EQ(BuildCompleteMultipartUploadBody({}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<CompleteMultipartUpload>"
            "</CompleteMultipartUpload>");
}

}  // namespace
}  // namespace nvx::service

// Masking of secrets in file names for log lines (MaskFileName).

#include <gtest/gtest.h>

#include <string>

#include "names/web_file_name_info.h"
#include "tests/names/names_test_util.h"

namespace nvx::testing {
namespace {

struct MaskCase {
  const char* label;
  const char* name;
  const char* masked;
};

void ExpectMasks(const MaskCase* begin, const MaskCase* end) {
  for (const MaskCase* c = begin; c != end; ++c) EXPECT_EQ(U8(MaskFileName(U16(c->name))), c->masked) << c->label;
}

TEST(MaskFileName, ShortForm) {
  const MaskCase cases[] = {
      {"secret code", "oss://Amazon/QUtJRA==@c2VjcmV0/bkt/dir/f.mp4", "oss://Amazon/QUtJRA==@****/bkt/dir/f.mp4"},
      {"secret and token codes", "oss://AliOss/QUtJRA==@c2VjcmV0@dG9r/bkt/f", "oss://AliOss/QUtJRA==@****@****/bkt/f"},
      {"lead word in any case", "OSS://amazon/QUtJRA==@c2VjcmV0/bkt/f", "OSS://amazon/QUtJRA==@****/bkt/f"},
      {"code with line breaks", "oss://Amazon/QUtJRA==@YWFh\r\nYQ==/bkt/f", "oss://Amazon/QUtJRA==@****/bkt/f"},
      {"secret code holding a slash", "oss://Amazon/QUtJRA==@c2V/cmV0YQ==/bkt/f", "oss://Amazon/QUtJRA==@****/bkt/f"},
      {"token code holding a slash", "oss://Amazon/QUtJRA==@c2VjcmV0@dG9/rZW=/bkt/f",
       "oss://Amazon/QUtJRA==@****@****/bkt/f"},
      {"empty secret code", "oss://Amazon/QUtJRA==@/bkt/f", "oss://Amazon/QUtJRA==@****/bkt/f"},
      {"no key id separator: the first piece is the secret", "oss://Amazon/c2VjcmV0/bkt/f", "oss://Amazon/****/bkt/f"},
      {"no bucket: everything after the key id", "oss://Amazon/QUtJRA==@c2VjcmV0", "oss://Amazon/QUtJRA==@****"},
  };
  ExpectMasks(std::begin(cases), std::end(cases));
}

TEST(MaskFileName, ExtensionForm) {
  const MaskCase cases[] = {
      {"long keys",
       "oss://extension/osstype=Amazon&url=NULL&endpoint=0&securitytoken=TOK&timeout=30000&keyid=K&secretkey=SEC"
       "&bucketname=b&filename=f",
       "oss://extension/osstype=Amazon&url=NULL&endpoint=0&securitytoken=****&timeout=30000&keyid=K"
       "&secretkey=****&bucketname=b&filename=f"},
      {"short keys in capitals", "oss://X/i=K&K=SEC&B=b&F=f", "oss://X/i=K&K=****&B=b&F=f"},
      {"keys in mixed case", "oss://Extension/SecretKey=SEC&SECURITYTOKEN=TOK&f=a/b",
       "oss://Extension/SecretKey=****&SECURITYTOKEN=****&f=a/b"},
      {"empty values", "oss://x/k=&securitytoken=", "oss://x/k=****&securitytoken=****"},
  };
  ExpectMasks(std::begin(cases), std::end(cases));
}

TEST(MaskFileName, UrlForm) {
  const MaskCase cases[] = {
      {"secret and token", "oss://K:SEC@h/b/f?sdk=amazon&securitytoken=TOK&timeout=5",
       "oss://K:****@h/b/f?sdk=amazon&securitytoken=****&timeout=5"},
      {"secret with slash, host after the first at", "oss://K:S/E@C@h/b/f", "oss://K:****@C@h/b/f"},
      {"key id only, port kept", "oss://K@h:81/b/f", "oss://K@h:81/b/f"},
      {"companion extension kept", "oss://K:SEC@h/b/f?securitytoken=TOK.xml",
       "oss://K:****@h/b/f?securitytoken=****.xml"},
      {"token key in mixed case", "oss://K:SEC@h/b/f?SecurityToken=TOK", "oss://K:****@h/b/f?SecurityToken=****"},
      {"derivation input", "oss://K:SEC@h/b/f?encode=1", "oss://K:****@h/b/f?encode=1"},
      {"other scheme", "store://K:SEC@h/b/f", "store://K:****@h/b/f"},
      // A "?" before the query belongs to the field the parser puts it in.
      {"question mark in the bucket", "oss://AKID:S@host/ok?x/obj.bin?securitytoken=T&sdk=amazon",
       "oss://AKID:****@host/ok?x/obj.bin?securitytoken=****&sdk=amazon"},
      {"question mark in the host", "oss://K:S@h?x/b/f?securitytoken=T", "oss://K:****@h?x/b/f?securitytoken=****"},
      {"question mark in the key id", "oss://K?x@h/b/f?securitytoken=T", "oss://K?x@h/b/f?securitytoken=****"},
      {"question mark in the secret", "oss://K:S?x@h/b/f?a&securitytoken=T",
       "oss://K:****@h/b/f?a&securitytoken=****"},
      {"ftp user information", "ftp://user:pw@host/a", "ftp://user:****@host/a"},
  };
  ExpectMasks(std::begin(cases), std::end(cases));
}

TEST(MaskFileName, WebUrls) {
  const MaskCase cases[] = {
      {"password", "https://user:pass@host/a?b=1", "https://user:****@host/a?b=1"},
      {"user only", "http://user@host/a", "http://user@host/a"},
      {"at sign in the path", "http://host/a@b:c", "http://host/a@b:c"},
      {"presigned S3",
       "https://host/a?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=AKID%2F20240101&X-Amz-Date=1"
       "&X-Amz-Signature=abcdef&X-Amz-Security-Token=tok",
       "https://host/a?X-Amz-Algorithm=AWS4-HMAC-SHA256&X-Amz-Credential=****&X-Amz-Date=1"
       "&X-Amz-Signature=****&X-Amz-Security-Token=****"},
      {"signed query with access key id", "http://h/o?OSSAccessKeyId=AKID&Expires=1&Signature=sig%3D",
       "http://h/o?OSSAccessKeyId=AKID&Expires=1&Signature=****"},
      {"security-token", "HTTP://h/o?security-token=tok&x=1", "HTTP://h/o?security-token=****&x=1"},
      {"fragment kept", "http://h/o?signature=s#part", "http://h/o?signature=****#part"},
      {"question mark inside a fragment", "http://h/o#frag?Signature=x", "http://h/o#frag?Signature=x"},
      {"query right after the host", "http://h?Signature=x", "http://h?Signature=****"},
      {"question mark before the at sign", "http://u:p?x@h/a", "http://u:****@h/a"},
  };
  ExpectMasks(std::begin(cases), std::end(cases));
}

TEST(MaskFileName, NamesWithoutSecretsStayAsTheyAre) {
  for (const char* name : {"", "C:\\dir\\file.mp4", "plain/local/path.mp4", "http://host:81/dir/clip.mp4?x=1",
                           "oss://K@h/b/f?sdk=amazon", "oss://x/b=bkt&f=dir/f"})
    EXPECT_EQ(U8(MaskFileName(U16(name))), name);
}

}  // namespace
}  // namespace nvx::testing

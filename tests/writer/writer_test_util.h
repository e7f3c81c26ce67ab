// writer_test_util.h - shared pieces of the writer room's tests.

#ifndef NVX_TESTS_WRITER_WRITER_TEST_UTIL_H_
#define NVX_TESTS_WRITER_WRITER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>

#include "NVX_WebFileReader.h"
#include "tests/support/test_env.h"

namespace writer_test {

using nvx::testing::Fault;
using nvx::testing::LogCapture;
using nvx::testing::MakeBstr;
using nvx::testing::Op;
using nvx::testing::ScriptedServiceScope;

// A storage name in URL form: key id AKID, secret SECRETKEY, bucket "bkt",
// object "dir/obj.bin".
inline const std::string kStorageName =
    "oss://AKID:SECRETKEY@127.0.0.1:9000/bkt/dir/obj.bin?sdk=amazon";
inline const std::string kBucket = "bkt";
inline const std::string kObject = "dir/obj.bin";

// The same shape carrying a secret key and a security token that no log line
// may show.
inline const std::string kSecret = "TopSecretKey42";
inline const std::string kToken = "SessionToken77";
inline const std::string kSecretName =
    "oss://AKID:" + kSecret + "@127.0.0.1:9000/bkt/dir/obj.bin?sdk=amazon&securitytoken=" + kToken;

// A second object in the same bucket.
inline const std::string kOtherName =
    "oss://AKID:SECRETKEY@127.0.0.1:9000/bkt/other.bin?sdk=amazon";

struct WriterDeleter {
  void operator()(CWebFileWriter2* writer) const { delete writer; }
};
using WriterPtr = std::unique_ptr<CWebFileWriter2, WriterDeleter>;

inline WriterPtr NewWriter() { return WriterPtr(CreateWebFileWriter2()); }

// True when one log line contains every piece, in this order.
bool HasLine(const LogCapture& log, std::initializer_list<std::string> pieces);
// Number of lines that contain every piece, in this order.
int CountLines(const LogCapture& log, std::initializer_list<std::string> pieces);

// The usual start of a writer test: the scripted service, then the log.
class WriterTest : public ::testing::Test {
 protected:
  ScriptedServiceScope service_;
  LogCapture log_;
  nvx::testing::ScriptedStorageService& store() { return service_.store; }
};

}  // namespace writer_test

#endif  // NVX_TESTS_WRITER_WRITER_TEST_UTIL_H_

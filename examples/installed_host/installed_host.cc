// A host built against an installed copy of the library. It composes a
// short storage name and reads it back (short names take their endpoint and
// time-out from the nvxfsdk.ini beside the library), then opens a name that
// carries no secret, which the library resolves through the secret provider
// installed beside it. Prints one line per step.

#include <NVX_WebFileReader.h>

#include <cstdio>
#include <string>

namespace {

// The fields printed here are ASCII.
std::string Narrow(const NvxWString& text) {
  std::string out;
  for (const OLECHAR* c = text.c_str(); *c; ++c) out += static_cast<char>(*c);
  return out;
}

}  // namespace

int main() {
  OssNameInfo info;
  info.encodeType = 0;  // short form
  info.keyId = NVX_OLESTR("AKIDHOST");
  info.secretKey = NVX_OLESTR("host-secret");
  info.bucketName = NVX_OLESTR("bucket");
  info.fileName = NVX_OLESTR("dir/clip.mp4");
  BSTR name = nullptr;
  const int32_t composed = CreateOssName(info, &name);
  OssNameInfo parsed;
  const int32_t read = ParseOssName(name, &parsed);  // releases the name
  std::printf("compose %d parse %d key %s bucket %s object %s url %s timeout %d\n", composed, read,
              Narrow(parsed.keyId).c_str(), Narrow(parsed.bucketName).c_str(),
              Narrow(parsed.fileName).c_str(), Narrow(parsed.url).c_str(), parsed.timeout);

  nvxWebFileReader2* reader = CreateWebFileReader2();
  const int32_t opened = reader->Open(SysAllocString(NVX_OLESTR("oss://NOSUCHKEY@127.0.0.1:9/bucket/x")));
  std::printf("open without secret %d\n", opened);
  delete reader;
  return 0;
}

#include <NVX_WebFileReader.h>

#include <cstdio>

int main() {
  nvxWebFileReader2* reader = CreateWebFileReader2();
  // Open takes the name and releases it.
  int32_t status = reader->Open(SysAllocString(u"https://example.com/clip.mp4"));
  if (status > 0) {
    char buffer[4096];
    reader->Seek(1000, 0);
    int32_t got = reader->Read(buffer, sizeof buffer);  // bytes read, 0 at the end, < 0 on failure
    std::printf("size %lld, read %d bytes\n", static_cast<long long>(reader->GetFileSize(0)), got);
  } else {
    std::printf("open failed with status %d\n", status);
  }
  delete reader;  // closes the file
}

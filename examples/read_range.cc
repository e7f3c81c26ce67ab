// read_range: prints bytes [offset, offset+length) of a remote file.
//
//   read_range NAME [OFFSET [LENGTH]]
//
// NAME is any name the library accepts: "https://host/path", or a storage
// name such as "oss://extension/osstype=amazon&url=http://127.0.0.1:7480&..."

#include <NVX_WebFileReader.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// The library takes UTF-16 names; this example accepts ASCII only.
static BSTR ToBstr(const char* text) {
  std::u16string wide(text, text + std::char_traits<char>::length(text));
  return SysAllocString(wide.c_str());
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s NAME [OFFSET [LENGTH]]\n", argv[0]);
    return 64;
  }
  const long long offset = argc > 2 ? std::atoll(argv[2]) : 0;
  const int length = argc > 3 ? std::atoi(argv[3]) : 4096;

  nvxWebFileReader2* reader = CreateWebFileReader2();
  int32_t status = reader->Open(ToBstr(argv[1]));  // the reader releases the name
  if (status <= 0) {
    std::fprintf(stderr, "open failed with status %d\n", status);
    delete reader;
    return 2;
  }
  std::printf("size: %lld bytes\n", static_cast<long long>(reader->GetFileSize(0)));

  std::vector<char> buffer(static_cast<size_t>(length));
  reader->Seek(offset, 0);
  int32_t got = reader->Read(buffer.data(), length);
  if (got < 0) {
    std::fprintf(stderr, "read failed with status %d\n", got);
    delete reader;
    return 2;
  }
  std::fwrite(buffer.data(), 1, static_cast<size_t>(got), stdout);
  delete reader;  // closes the file
  return 0;
}

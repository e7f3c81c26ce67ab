// reader_test_support.h - small helpers shared by the reader tests.

#ifndef NVX_TESTS_READER_READER_TEST_SUPPORT_H_
#define NVX_TESTS_READER_READER_TEST_SUPPORT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "NVX_WebFileReader.h"
#include "reader/web_file_reader.h"
#include "tests/support/test_data.h"
#include "tests/support/test_env.h"

namespace nvx::testing::reader {

// The host part of every test URL; "http://<host>/<object>" resolves to
// bucket <host> and object <object> in the scripted store.
inline const std::string kHost = "media.test";

inline std::string Url(const std::string& object) { return "http://" + kHost + "/" + object; }

using ReaderPtr = std::unique_ptr<nvxWebFileReader2>;

// A reader as hosts get it (cache-eligible).
inline ReaderPtr NewHostReader(int32_t blockSize = 0) {
  ReaderPtr reader(CreateWebFileReader2());
  if (reader && blockSize > 0) reader->SetReadBlockSize(blockSize);
  return reader;
}

// A reader as the library builds it for itself (never cache-eligible).
inline ReaderPtr NewInternalReader(int32_t blockSize = 0) {
  ReaderPtr reader(new CWebFileReader(false));
  if (blockSize > 0) reader->SetReadBlockSize(blockSize);
  return reader;
}

inline int32_t OpenUrl(nvxWebFileReader2& reader, const std::string& object) {
  return reader.Open(MakeBstr(Url(object)));
}

inline bool IsMedia(nvxWebFileReader2& reader) {
  return dynamic_cast<CWebFileReader&>(reader).IsMediaReader();
}

// Reads `count` bytes at the position; `result` receives Read's answer.
inline std::string ReadBytes(nvxWebFileReader2& reader, int32_t count, int32_t* result = nullptr) {
  std::string out(static_cast<size_t>(count > 0 ? count : 0), '\0');
  const int32_t got = reader.Read(out.data(), count);
  if (result) *result = got;
  out.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return out;
}

// Reads from the position to the end in pieces of `chunk` bytes, stopping
// at the first answer of 0 or below.
inline std::string ReadToEnd(nvxWebFileReader2& reader, int32_t chunk) {
  std::string all;
  for (;;) {
    int32_t got = 0;
    std::string piece = ReadBytes(reader, chunk, &got);
    if (got <= 0) return all;
    all += piece;
  }
}

}  // namespace nvx::testing::reader

#endif  // NVX_TESTS_READER_READER_TEST_SUPPORT_H_

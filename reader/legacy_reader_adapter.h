// legacy_reader_adapter.h - the older NVX_CWebFileReader interface, served
// by a thin adapter over the current reader.
//
// The adapter owns one inner object from its construction to its
// destruction and forwards every call to it unchanged; deleting the adapter
// deletes (and so closes) the inner object.

#ifndef NVX_READER_LEGACY_READER_ADAPTER_H_
#define NVX_READER_LEGACY_READER_ADAPTER_H_

#include <cstdint>

#include "NVX_WebFileReader.h"

class CWebFileReader;

// NVX_CWebFileReader over a CWebFileReader that is never cache-eligible.
class CWebFileReaderImpl final : public NVX_CWebFileReader {
 public:
  // Throws std::bad_alloc when the inner reader cannot be made.
  CWebFileReaderImpl();
  NVX_IMPLEMENTS_DESTRUCTOR(CWebFileReaderImpl)
  ~CWebFileReaderImpl();
  CWebFileReaderImpl(const CWebFileReaderImpl&) = delete;
  CWebFileReaderImpl& operator=(const CWebFileReaderImpl&) = delete;

  int32_t NVX_CALL Open(BSTR fileName) override;
  // The inner reader's size.
  int64_t NVX_CALL GetFileSize() override;
  // Moves the inner reader's position and returns the new position.
  int64_t NVX_CALL Seek(int64_t offset, int32_t origin) override;
  int32_t NVX_CALL Read(void* buffer, int32_t count) override;
  int32_t NVX_CALL Close() override;

 private:
  CWebFileReader* reader_;
};

#endif  // NVX_READER_LEGACY_READER_ADAPTER_H_

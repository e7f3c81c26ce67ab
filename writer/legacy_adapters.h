// legacy_adapters.h - the older NVX_C* interfaces, served by thin adapters
// over the current reader and writer.
//
// Each adapter owns one inner object from its construction to its
// destruction and forwards every call to it unchanged; deleting an adapter
// deletes (and so closes) the inner object.

#ifndef NVX_WRITER_LEGACY_ADAPTERS_H_
#define NVX_WRITER_LEGACY_ADAPTERS_H_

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

// NVX_CWebFileWriter2 (and so the two older writer interfaces below it)
// over a writer from CreateWebFileWriter2.
class WebFileWriterImpl final : public NVX_CWebFileWriter2 {
 public:
  // Throws std::bad_alloc when the inner writer cannot be made.
  WebFileWriterImpl();
  NVX_IMPLEMENTS_DESTRUCTOR(WebFileWriterImpl)
  ~WebFileWriterImpl();
  WebFileWriterImpl(const WebFileWriterImpl&) = delete;
  WebFileWriterImpl& operator=(const WebFileWriterImpl&) = delete;

  int32_t NVX_CALL Open(BSTR fileName) override;
  int64_t NVX_CALL GetFileSize() override;
  int64_t NVX_CALL Seek(int64_t offset, uint32_t origin) override;
  int32_t NVX_CALL Write(const void* buffer, uint32_t length) override;
  int32_t NVX_CALL Close() override;
  int32_t NVX_CALL OpenMultiPart(BSTR fileName, uint64_t* continueValue) override;
  int32_t NVX_CALL WritePart(const void* buffer, uint32_t length, uint32_t partIndex) override;
  int32_t NVX_CALL SetNextContinueWrite() override;
  int32_t NVX_CALL AddOptionPair(const char* first, const char* second) override;
  int32_t NVX_CALL SetOption(uint32_t option, uint64_t value, uint32_t extra) override;

 private:
  CWebFileWriter2* writer_;
};

#endif  // NVX_WRITER_LEGACY_ADAPTERS_H_

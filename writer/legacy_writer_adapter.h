// legacy_writer_adapter.h - the three older NVX_C* writer interfaces,
// served by one thin adapter over the current writer.
//
// The adapter owns one inner object from its construction to its
// destruction and forwards every call to it unchanged; deleting the adapter
// deletes (and so closes) the inner object.

#ifndef NVX_WRITER_LEGACY_WRITER_ADAPTER_H_
#define NVX_WRITER_LEGACY_WRITER_ADAPTER_H_

#include <cstdint>

#include "NVX_WebFileReader.h"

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

#endif  // NVX_WRITER_LEGACY_WRITER_ADAPTER_H_

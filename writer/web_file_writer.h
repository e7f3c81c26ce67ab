// web_file_writer.h - the writer object behind CWebFileWriter2.
//
// Passes every operation through to the storage service; adds the open
// flags, the magic names "PublicWebFile" and "PutMode", client option pairs
// and one log line per failure. One writer is used by one thread at a time.

#ifndef NVX_WRITER_WEB_FILE_WRITER_H_
#define NVX_WRITER_WEB_FILE_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "NVX_WebFileReader.h"
#include "names/web_file_name_info.h"

class CWebFileWriterImpl : public CWebFileWriter2 {
 public:
  CWebFileWriterImpl();
  ~CWebFileWriterImpl() override;

  int32_t NVX_CALL Open(BSTR fileName) override;
  int64_t NVX_CALL GetFileSize() override;
  int64_t NVX_CALL Seek(int64_t offset, uint32_t origin) override;
  int32_t NVX_CALL Read(void* buffer, uint32_t length) override;
  int32_t NVX_CALL Write(const void* buffer, uint32_t length) override;
  int32_t NVX_CALL Close() override;
  int32_t NVX_CALL OpenMultiPart(BSTR fileName, uint64_t* continueValue) override;
  int32_t NVX_CALL WritePart(const void* buffer, uint32_t length, uint32_t partIndex) override;
  int32_t NVX_CALL SetNextContinueWrite() override;
  int32_t NVX_CALL AddOptionPair(const char* first, const char* second) override;
  int32_t NVX_CALL SetOption(uint32_t option, uint64_t value, uint32_t extra) override;

 private:
  // Fields are added by the writer room.
};

#endif  // NVX_WRITER_WEB_FILE_WRITER_H_

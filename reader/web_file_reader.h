// web_file_reader.h - the reader object behind nvxWebFileReader2.
//
// Reads a remote file in blocks of the reader's block size, keeping the
// last block in its buffer. Readers made by the exported factories are
// cache-eligible: when the file name ends in ".mp4" or ".m4s" they are
// media readers and go through the process-wide block cache. One reader is
// used by one thread at a time.

#ifndef NVX_READER_WEB_FILE_READER_H_
#define NVX_READER_WEB_FILE_READER_H_

#include <cstdint>
#include <string>

#include "NVX_WebFileReader.h"
#include "names/web_file_name_info.h"

class CWebFileReader : public nvxWebFileReader2 {
 public:
  // `cacheEligible` is true only for readers handed out by the exported
  // factories; the existence check and the older adapter pass false.
  explicit CWebFileReader(bool cacheEligible = false);
  ~CWebFileReader() override;

  int32_t NVX_CALL Open(BSTR fileName) override;
  int64_t NVX_CALL GetFileSize(int32_t unused) override;
  int32_t NVX_CALL Seek(int64_t offset, int32_t origin) override;
  int64_t NVX_CALL GetPosition() override;
  int32_t NVX_CALL Read(void* buffer, int32_t count) override;
  int32_t NVX_CALL Close() override;
  int32_t NVX_CALL SetReadBlockSize(int32_t size) override;
  int32_t NVX_CALL SetOption(uint32_t option, uint64_t value, uint32_t extra) override;

  bool IsMediaReader() const;

 private:
  // Fields are added by the reader room.
};

#endif  // NVX_READER_WEB_FILE_READER_H_

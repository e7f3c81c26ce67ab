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
#include <memory>
#include <string>

#include "NVX_WebFileReader.h"
#include "frame/service_handles.h"
#include "names/web_file_name_info.h"

class CWebFileReader final : public nvxWebFileReader2 {
 public:
  // `cacheEligible` is true only for readers handed out by the exported
  // factories; the existence check and the older adapter pass false.
  explicit CWebFileReader(bool cacheEligible = false);
  NVX_IMPLEMENTS_DESTRUCTOR(CWebFileReader)
  ~CWebFileReader();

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
  // Connects to the remote file unless it is open already: client, file,
  // size, and for a media reader the registration with the block cache.
  // Returns 1, or -50/-51/-52 (client, file or size could not be had).
  int32_t OpenWebFile();
  // Fills `buffer` (the block buffer, or the host's own where it takes the
  // whole block) with `size` bytes of the file from `offset`: from the block
  // cache for a media reader when it holds the block (unless `askCache` is
  // false: the caller just asked it), else from the storage service.
  // Returns the bytes now in the buffer (never more than `size`), or 0 / a
  // negative code.
  int32_t ReadBlockData(int64_t offset, uint8_t* buffer, uint32_t size, bool askCache = true);
  // For a media reader: copies the whole block at `offset` (`size` bytes)
  // from the block cache into `buffer`; false when the cache does not hold
  // it (or the reader is no media reader).
  bool ReadCachedBlock(int64_t offset, uint8_t* buffer, int32_t size);
  // For a media reader, after a block ending at `from` came from the
  // service: tells the service where the next block the cache holds
  // starts, so that its read-ahead does not fetch what the cache serves (a
  // media file's cached tail, above all). A hint: a refusal changes nothing.
  void BoundReadAheadByCache(int64_t from);
  // Read without the exception guard.
  int32_t ReadUnguarded(uint8_t* out, int32_t count);
  // Allocates the block buffer when it is due (first Read, or after Close).
  void EnsureBlockBuffer();
  // Forgets what the block buffer holds.
  void EmptyBufferedRange();
  // Refreshes the file size from the service when it exists.
  void RefreshFileSize();
  // True when the name (query cut off) ends in ".mp4" or ".m4s".
  static bool HasMediaExtension(const std::u16string& name);
  // Applies the file-name resolution to the own name record.
  int32_t ParseFileName(const std::u16string& name);

  nvx::WebFileNameInfo nameInfo_;
  std::u16string fileName_;
  int32_t blockSize_ = 0;
  int64_t position_ = 0;
  int64_t fileSize_ = 0;
  std::unique_ptr<uint8_t[]> blockBuffer_;
  int32_t bufferCapacity_ = 0;
  // The file's bytes [bufferedStart_, bufferedEnd_) sit at the start of the
  // block buffer; the range never exceeds the capacity.
  int64_t bufferedStart_ = 0;
  int64_t bufferedEnd_ = 0;
  nvx::ServiceHandles handles_{u"WebFileReader"};
  uint32_t opened_ = 0;
  int64_t readAheadEnd_ = -1;  // the bound last told to the service's read-ahead; -1: none
  uint32_t cacheEligible_ = 0;
  uint32_t media_ = 0;
  uint32_t bufferPending_ = 1;
};

#endif  // NVX_READER_WEB_FILE_READER_H_

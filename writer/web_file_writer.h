// web_file_writer.h - the writer object behind CWebFileWriter2.
//
// Passes every operation through to the storage service; adds the open
// flags, the magic names "PublicWebFile" and "PutMode", client option pairs
// and one log line per failure. One writer is used by one thread at a time,
// except SetOption(kWriterOptionGiveUp), which may come from another thread,
// also while Close runs.

#ifndef NVX_WRITER_WEB_FILE_WRITER_H_
#define NVX_WRITER_WEB_FILE_WRITER_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "NVX_WebFileReader.h"
#include "frame/service_handles.h"
#include "names/web_file_name_info.h"

class CWebFileWriterImpl final : public CWebFileWriter2 {
 public:
  CWebFileWriterImpl();
  NVX_IMPLEMENTS_DESTRUCTOR(CWebFileWriterImpl)
  ~CWebFileWriterImpl();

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
  // Shared by Open and OpenMultiPart: takes ownership of `fileName` and
  // releases it on every path. Runs the one-time initialisation, whose
  // exceptions pass to the caller; every later exception is caught and
  // gives 0. `continueValue` may be null; when it points at 0 it receives
  // the service's continue value.
  int32_t OpenInternal(BSTR fileName, uint64_t* continueValue);
  int32_t OpenResolvedName(const std::u16string& name, uint64_t* continueValue);
  // Resolves `name` into the writer's own name record.
  int32_t ParseFileName(const std::u16string& name);
  uint32_t OpenFlags() const;
  // Hands every option pair to the client, in the order they were added.
  // False after a line naming the first pair the service refused and why:
  // the open then fails (-152) rather than store the object without it.
  bool ApplyClientOptions(WebStorageService& service);
  bool IsOpen() const { return handles_.HasFile(); }
  // SetOption(kWriterOptionGiveUp): code 5 on the open file (or the one
  // being closed); 1 when no file is open.
  int32_t GiveUp();
  // The file name as log lines show it (secrets masked).
  std::u16string LoggedFileName() const;

  nvx::WebFileNameInfo nameInfo_;
  nvx::ServiceHandles handles_{u"WebFileWriter"};
  bool public_ = false;
  bool putMode_ = false;
  bool multipart_ = false;
  std::u16string fileName_;  // last name that passed resolution; for log lines only
  std::vector<std::string> optionNames_;
  std::vector<std::string> optionValues_;  // index for index beside optionNames_
  bool checksums_ = false;  // set by SetOption 256
  // The open file's handle for a give-up from another thread: set by an
  // open, cleared once a Close has ended. A handle read just before that
  // is one the service no longer knows and refuses, never another file's.
  std::atomic<WebFileHandle> giveUpTarget_{nullptr};
};

#endif  // NVX_WRITER_WEB_FILE_WRITER_H_

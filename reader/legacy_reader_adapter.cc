#include "reader/legacy_reader_adapter.h"

#include <new>

#include "reader/web_file_reader.h"

CWebFileReaderImpl::CWebFileReaderImpl() : reader_(new CWebFileReader(false)) {}

CWebFileReaderImpl::~CWebFileReaderImpl() { delete reader_; }

// The inner reader takes over the host's string and releases it.
int32_t CWebFileReaderImpl::Open(BSTR fileName) { return reader_->Open(fileName); }

int64_t CWebFileReaderImpl::GetFileSize() { return reader_->GetFileSize(0); }

int64_t CWebFileReaderImpl::Seek(int64_t offset, int32_t origin) {
  reader_->Seek(offset, origin);
  return reader_->GetPosition();
}

int32_t CWebFileReaderImpl::Read(void* buffer, int32_t count) {
  return reader_->Read(buffer, count);
}

int32_t CWebFileReaderImpl::Close() { return reader_->Close(); }

extern "C" {

// Readers of the older interface are never cache-eligible.
NVX_EXPORT NVX_CWebFileReader* NVX_CALL CreateCWebFileReader() {
  try {
    return new CWebFileReaderImpl();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // extern "C"

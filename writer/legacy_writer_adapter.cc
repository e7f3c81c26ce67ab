/*
 * Serves the three older writer interfaces with one adapter class that forwards each call
 * unchanged to a writer made by CreateWebFileWriter2. The constructor throws std::bad_alloc when
 * that writer comes back null, NewWriterAdapter turns the throw into a null return, and each of
 * the three exports hands out the same adapter type seen through a different base interface.
 */
#include "writer/legacy_writer_adapter.h"

#include <new>

WebFileWriterImpl::WebFileWriterImpl() : writer_(CreateWebFileWriter2()) {
  if (writer_ == nullptr) throw std::bad_alloc();
}

WebFileWriterImpl::~WebFileWriterImpl() { delete writer_; }

// The inner writer takes over the host's string and releases it.
int32_t WebFileWriterImpl::Open(BSTR fileName) { return writer_->Open(fileName); }

int64_t WebFileWriterImpl::GetFileSize() { return writer_->GetFileSize(); }

int64_t WebFileWriterImpl::Seek(int64_t offset, uint32_t origin) {
  return writer_->Seek(offset, origin);
}

int32_t WebFileWriterImpl::Write(const void* buffer, uint32_t length) {
  return writer_->Write(buffer, length);
}

int32_t WebFileWriterImpl::Close() { return writer_->Close(); }

int32_t WebFileWriterImpl::OpenMultiPart(BSTR fileName, uint64_t* continueValue) {
  return writer_->OpenMultiPart(fileName, continueValue);
}

int32_t WebFileWriterImpl::WritePart(const void* buffer, uint32_t length, uint32_t partIndex) {
  return writer_->WritePart(buffer, length, partIndex);
}

int32_t WebFileWriterImpl::SetNextContinueWrite() { return writer_->SetNextContinueWrite(); }

int32_t WebFileWriterImpl::AddOptionPair(const char* first, const char* second) {
  return writer_->AddOptionPair(first, second);
}

int32_t WebFileWriterImpl::SetOption(uint32_t option, uint64_t value, uint32_t extra) {
  return writer_->SetOption(option, value, extra);
}

namespace {
// Only std::bad_alloc is caught, so a null result means either the allocation or the inner
// writer's creation failed; each export passes that null straight on to the host.
WebFileWriterImpl* NewWriterAdapter() {
  try {
    return new WebFileWriterImpl();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
}  // namespace

extern "C" {

NVX_EXPORT NVX_CWebFileWriter* NVX_CALL CreateCWebFileWriter() { return NewWriterAdapter(); }

NVX_EXPORT NVX_CWebFileWriter2* NVX_CALL CreateCWebFileWriter2() { return NewWriterAdapter(); }

NVX_EXPORT NVX_CWebFileMultiPartWriter* NVX_CALL CreateCWebFileMultiPartWriter() {
  return NewWriterAdapter();
}

}  // extern "C"

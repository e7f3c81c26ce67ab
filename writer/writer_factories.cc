// The exported writer factories. The three names hand out the same object,
// which serves as a pointer to any of the three writer interfaces.

#include <new>

#include "writer/web_file_writer.h"

namespace {
CWebFileWriterImpl* NewWebFileWriter() { return new (std::nothrow) CWebFileWriterImpl(); }
}  // namespace

extern "C" {

NVX_EXPORT CWebFileWriter* NVX_CALL CreateWebFileWriter() { return NewWebFileWriter(); }

NVX_EXPORT CWebFileWriter2* NVX_CALL CreateWebFileWriter2() { return NewWebFileWriter(); }

NVX_EXPORT CWebFileMultiPartWriter* NVX_CALL CreateWebFileMultiPartWriter() {
  return NewWebFileWriter();
}

}  // extern "C"

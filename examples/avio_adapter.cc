#include "avio_adapter.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

// libavformat's own I/O buffer size (its IO_BUFFER_SIZE).
constexpr int kDefaultBufferSize = 32768;

nvxWebFileReader2* ReaderOf(void* opaque) { return static_cast<nvxWebFileReader2*>(opaque); }

// Fills `buffer` from the reader's position. The end of the file is told
// as AVERROR_EOF without asking the reader: a read at the end would cost it
// a size query and a log line each time libavformat probes past the end.
int ReadReader(void* opaque, uint8_t* buffer, int size) {
  nvxWebFileReader2* reader = ReaderOf(opaque);
  if (reader->GetPosition() >= reader->GetFileSize(0)) return AVERROR_EOF;
  const int32_t got = reader->Read(buffer, size);
  if (got > 0) return got;
  return got == 0 ? AVERROR_EOF : AVERROR(EIO);
}

}  // namespace

int64_t SeekReader(void* opaque, int64_t offset, int whence) {
  nvxWebFileReader2* reader = ReaderOf(opaque);
  const int64_t size = reader->GetFileSize(0);
  // AVSEEK_FORCE asks for the seek even where it is slow; here it never is.
  whence &= ~AVSEEK_FORCE;
  int64_t target = 0;
  switch (whence) {
    case AVSEEK_SIZE: return size >= 0 ? size : AVERROR(ENOSYS);
    case SEEK_SET: target = offset; break;
    case SEEK_CUR: target = reader->GetPosition() + offset; break;
    case SEEK_END: target = size + offset; break;
    default: return AVERROR(EINVAL);
  }
  if (target < 0) return AVERROR(EINVAL);
  reader->Seek(target, 0);
  return target;
}

AVIOContext* NewReaderContext(nvxWebFileReader2* reader, int bufferSize) {
  if (bufferSize <= 0) bufferSize = kDefaultBufferSize;
  auto* buffer = static_cast<unsigned char*>(av_malloc(static_cast<size_t>(bufferSize)));
  if (buffer == nullptr) return nullptr;
  AVIOContext* context = avio_alloc_context(buffer, bufferSize, /*write_flag=*/0, reader,
                                            ReadReader, /*write_packet=*/nullptr, SeekReader);
  if (context == nullptr) av_free(buffer);
  return context;
}

void FreeReaderContext(AVIOContext** context) {
  if (context == nullptr || *context == nullptr) return;
  // libavformat may have replaced the buffer given at allocation.
  av_freep(&(*context)->buffer);
  avio_context_free(context);
}

int OpenInputThroughReader(nvxWebFileReader2* reader, AVFormatContext** format, const char* url) {
  *format = avformat_alloc_context();
  if (*format == nullptr) return AVERROR(ENOMEM);
  AVIOContext* io = NewReaderContext(reader);
  if (io == nullptr) {
    avformat_free_context(*format);
    *format = nullptr;
    return AVERROR(ENOMEM);
  }
  (*format)->pb = io;
  // Our context: avformat_close_input leaves it to us.
  (*format)->flags |= AVFMT_FLAG_CUSTOM_IO;
  const int opened = avformat_open_input(format, url, nullptr, nullptr);
  if (opened < 0) FreeReaderContext(&io);  // avformat_open_input freed *format
  return opened;
}

void CloseInputThroughReader(AVFormatContext** format) {
  if (format == nullptr || *format == nullptr) return;
  AVIOContext* io = (*format)->pb;
  avformat_close_input(format);
  FreeReaderContext(&io);
}

// avio_adapter: lets libavformat read a remote file through a reader of
// this library, the way a media host (a player, a transcoder) plugs its own
// I/O into FFmpeg.
//
//   nvxWebFileReader2* reader = CreateWebFileReader2();
//   reader->Open(SysAllocString(u"https://example.com/clip.mp4"));
//   AVFormatContext* format = nullptr;
//   if (OpenInputThroughReader(reader, &format, "https://example.com/clip.mp4") == 0) {
//     avformat_find_stream_info(format, nullptr);
//     ... av_read_frame, av_seek_frame ...
//     CloseInputThroughReader(&format);  // the reader stays open
//   }
//   delete reader;
//
// libavformat calls two functions of an AVIOContext: read, which here is
// the reader's Read at its position, and seek, which answers every `whence`
// libavformat uses: SEEK_SET, SEEK_CUR and SEEK_END move the reader's
// position (the library's Seek never fails and checks no bounds: a position
// past the end makes the next read report the end of the file), AVSEEK_SIZE
// returns the file's size without moving, and the AVSEEK_FORCE bit (a hint
// that the seek should happen even if it is costly) is ignored: a seek
// costs nothing until the next read. The reader must outlive the context,
// and, like every reader, be used by one thread at a time.

#ifndef NVX_EXAMPLES_AVIO_ADAPTER_H_
#define NVX_EXAMPLES_AVIO_ADAPTER_H_

#include <NVX_WebFileReader.h>

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

// An AVIOContext over `reader` (opened by the caller), reading in pieces of
// `bufferSize` bytes (libavformat's own default, 32 KiB, when 0). Null when
// libavformat cannot allocate one. Free with FreeReaderContext.
AVIOContext* NewReaderContext(nvxWebFileReader2* reader, int bufferSize = 0);
void FreeReaderContext(AVIOContext** context);

// Opens the input of `*format` (allocated here) through `reader`:
// avformat_open_input with a context from NewReaderContext. Returns 0 or
// libavformat's negative error code; on failure *format is null and
// nothing is left allocated.
//
// `url` is the name libavformat gives the input; it opens nothing with it.
// Give the file's URL ("https://host/clip.mp4") where it holds no secret
// (libavformat may print it). Without one, libavformat takes the input for a
// local file and keeps its 32 KiB buffer; with a network scheme it sizes its
// buffer to the distance between the streams' samples, as for its own
// network inputs, and reads on over short forward jumps. On a fragmented
// MP4 that is the difference between one seek per fragment and a jump back
// and forth between the video and the audio of every sample (measured on a
// 150 MB file: 79 seeks and 164 MB read against 3678 seeks and 214 MB). A
// seek then costs more: libavformat fills its larger buffer after each one.
int OpenInputThroughReader(nvxWebFileReader2* reader, AVFormatContext** format,
                           const char* url = nullptr);
// Closes what OpenInputThroughReader opened, its I/O context included.
void CloseInputThroughReader(AVFormatContext** format);

// The seek function the context is given, for hosts that build their own
// context: `opaque` is the reader.
int64_t SeekReader(void* opaque, int64_t offset, int whence);

#endif  // NVX_EXAMPLES_AVIO_ADAPTER_H_

// media_demux: demuxes a remote media file with libavformat reading
// through the library (avio_adapter.h), and prints how many packets it got
// and a checksum over them.
//
//   media_demux [--local] [--asked] [--scrub SEEKS PACKETS SEED] NAME
//
// NAME is any name the library accepts ("https://host/clip.mp4", a storage
// name). --local opens NAME as a local file with libavformat's own file
// I/O instead, the reference the same packets must match. --scrub seeks
// SEEKS times to pseudo-random times (fixed by SEED) and reads PACKETS
// packets after each, instead of reading every packet once. Prints
// "packets N checksum HEX", and with --asked " asked BYTES": the bytes
// libavformat read from its I/O context. An http or https NAME is given to
// libavformat as the input's URL (avio_adapter.h says what that changes);
// other names may hold secrets and are not.

#include <NVX_WebFileReader.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "avio_adapter.h"
#include "demux_walk.h"

namespace {

struct Arguments {
  bool local = false;
  bool scrub = false;
  bool asked = false;
  int seeks = 0, packets = 0;
  uint64_t seed = 0;
  const char* name = nullptr;
};

bool Parse(int argc, char** argv, Arguments& a) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--local") == 0) {
      a.local = true;
    } else if (std::strcmp(argv[i], "--asked") == 0) {
      a.asked = true;
    } else if (std::strcmp(argv[i], "--scrub") == 0 && i + 3 < argc) {
      a.scrub = true;
      a.seeks = std::atoi(argv[++i]);
      a.packets = std::atoi(argv[++i]);
      a.seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (a.name == nullptr && argv[i][0] != '-') {
      a.name = argv[i];
    } else {
      return false;
    }
  }
  return a.name != nullptr;
}

// The library takes UTF-16 names; this example accepts ASCII only.
BSTR ToBstr(const char* text) {
  std::u16string wide(text, text + std::strlen(text));
  return SysAllocString(wide.c_str());
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// The name libavformat may know the input by: a web URL, whose scheme
// tells it the input is remote; never a storage name, which may hold keys.
const char* UrlForLibavformat(const char* name) {
  for (const char* scheme : {"http://", "https://"}) {
    if (std::strncmp(name, scheme, std::strlen(scheme)) == 0) return name;
  }
  return nullptr;
}

// Stream info, then the packets, as a host that probes and then plays.
int Walk(AVFormatContext* format, const Arguments& a) {
  const int info = avformat_find_stream_info(format, nullptr);
  if (info < 0) {
    std::fprintf(stderr, "no stream info: %s\n", ErrorText(info).c_str());
    return 2;
  }
  const PacketSummary summary =
      a.scrub ? Scrub(format, a.seeks, a.packets, a.seed) : DemuxAll(format);
  if (summary.error != 0) {
    std::fprintf(stderr, "demux failed after %lld packets: %s\n",
                 static_cast<long long>(summary.packets), ErrorText(summary.error).c_str());
    return 2;
  }
  std::string line = summary.Text();
  if (a.asked) line += " asked " + std::to_string(format->pb ? format->pb->bytes_read : 0);
  std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments a;
  if (!Parse(argc, argv, a)) {
    std::fprintf(stderr, "usage: %s [--local] [--asked] [--scrub SEEKS PACKETS SEED] NAME\n",
                 argv[0]);
    return 64;
  }
  av_log_set_level(AV_LOG_ERROR);
  AVFormatContext* format = nullptr;
  if (a.local) {
    const int opened = avformat_open_input(&format, a.name, nullptr, nullptr);
    if (opened < 0) {
      std::fprintf(stderr, "cannot open %s: %s\n", a.name, ErrorText(opened).c_str());
      return 2;
    }
    const int result = Walk(format, a);
    avformat_close_input(&format);
    return result;
  }

  nvxWebFileReader2* reader = CreateWebFileReader2();
  const int32_t status = reader->Open(ToBstr(a.name));  // the reader releases the name
  if (status <= 0) {
    std::fprintf(stderr, "open failed with status %d\n", status);
    delete reader;
    return 2;
  }
  const int opened = OpenInputThroughReader(reader, &format, UrlForLibavformat(a.name));
  if (opened < 0) {
    std::fprintf(stderr, "libavformat cannot open the input: %s\n", ErrorText(opened).c_str());
    delete reader;
    return 2;
  }
  const int result = Walk(format, a);
  CloseInputThroughReader(&format);
  delete reader;  // closes the file
  return result;
}

// bench_media_rows.h - a media host: libavformat demuxing MP4 files on nginx
// through the library (examples/avio_adapter.h) against libavformat's own
// http protocol, in the same run, on the same files.

#ifndef NVX_BENCH_BENCH_MEDIA_ROWS_H_
#define NVX_BENCH_BENCH_MEDIA_ROWS_H_

#include <string>
#include <vector>

#include "bench/bench_rows.h"

namespace bench {

// One generated media file, stored in nginx's folder of the benchmark.
struct MediaFile {
  std::string shape;  // "moov at start", "moov at end", "fragmented"
  std::string key;    // below the benchmark's nginx folder
  std::string path;   // the same file on disk (the reference packets)
};

// Encodes o.mediaMiB MiB of test picture and tone (H.264 and AAC) with
// ffmpeg into `folder` in the three shapes. Empty (and a message on
// standard error) when ffmpeg fails.
std::vector<MediaFile> MakeMediaFiles(const Options& o, const std::string& folder);

// For each file: time to stream info, open to the last packet of a demux,
// a scrub (seeks with a fixed seed, packets after each), and the requests
// and bytes one demux costs; the library against libavformat's http.
void MediaRows(const std::vector<MediaFile>& files, const Options& o, const Round& round,
               Report& report);

// Two readers of one media file in one process, demuxing at once: the
// bytes fetched together against one reader alone, and each reader's time
// against its time alone.
void TwoReaders(const MediaFile& file, const Options& o, const Round& round, Report& report);

}  // namespace bench

#endif  // NVX_BENCH_BENCH_MEDIA_ROWS_H_

// bench_media_rows.cc - a libavformat host reading MP4 files through the
// library against libavformat's own http protocol (see bench_media_rows.h).

#include "bench/bench_media_rows.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "avio_adapter.h"
#include "bench/bench_os.h"
#include "bench/bench_peers.h"
#include "demux_walk.h"

namespace bench {
namespace {

// How a player scrubs: 20 jumps, 30 packets after each, the same jumps on
// every side and in every run.
constexpr int kScrubSeeks = 20;
constexpr int kScrubPackets = 30;
// The same seed goes to Scrub for the local reference and for every side, so the jumps match and
// the summaries can be compared as text.
constexpr uint64_t kScrubSeed = 2026;

std::string ErrorText(int code) {
  // Zero-filled, so the text is terminated even if av_strerror writes nothing.
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Every open gets a URL of its own ("?pass=N", which nginx ignores): the
// library's block cache keeps a media file's head and tail across opens in
// a process, and a player that starts a file starts it for the first time.
std::string FreshUrl(const std::string& url) {
  // One counter for the whole process. It is atomic so that calls from several threads still get
  // distinct numbers: the first call adds "?pass=1", the next "?pass=2".
  static std::atomic<int> pass{0};
  return url + "?pass=" + std::to_string(++pass);
}

// One opened media file: through a library reader and the adapter, or
// through libavformat's http protocol.
class MediaInput {
 public:
  MediaInput() = default;
  // Copying is removed because the object owns format_ and reader_, and Close releases them.
  MediaInput(const MediaInput&) = delete;
  MediaInput& operator=(const MediaInput&) = delete;
  ~MediaInput() { Close(); }

  // Opens `url` and reads the stream info, as a player starts; returns the
  // problem, or "" when it worked.
  std::string Open(const std::string& url, bool library) {
    if (library) {
      int32_t status = 0;
      // On failure, status holds the reader's code, which goes into the problem text.
      reader_ = OpenReader(url, &status);
      if (!reader_) return "reader open failed with status " + std::to_string(status);
      const int opened = OpenInputThroughReader(reader_.get(), &format_);
      if (opened < 0) return "libavformat through the reader: " + ErrorText(opened);
    } else {
      // On failure libavformat frees the context and leaves format_ null, so Close then has
      // nothing to close.
      const int opened = avformat_open_input(&format_, url.c_str(), nullptr, nullptr);
      if (opened < 0) return "libavformat http: " + ErrorText(opened);
    }
    // Runs on both paths once the input is open, so any timed open includes reading the stream
    // info.
    const int info = avformat_find_stream_info(format_, nullptr);
    return info < 0 ? "stream info: " + ErrorText(info) : "";
  }

  AVFormatContext* Format() const { return format_; }
  // Bytes libavformat has read from its I/O context so far.
  int64_t BytesAsked() const { return format_ && format_->pb ? format_->pb->bytes_read : 0; }

  void Close() {
    // The format context reads through the reader, so it is closed first and the reader is
    // released after it.
    if (reader_) {
      CloseInputThroughReader(&format_);
      reader_.reset();
    } else if (format_) {
      // avformat_close_input nulls format_, so a second Close does nothing. DemuxCost closes early
      // and the destructor closes again.
      avformat_close_input(&format_);
    }
  }

 private:
  Reader reader_;
  AVFormatContext* format_ = nullptr;
};

// The packets libavformat gets from the file on disk: what every side must
// get too.
struct Expected {
  // PacketSummary texts for a full demux and for the scrub.
  std::string demux, scrub;
};

std::string Different(const PacketSummary& got, const std::string& expected, const char* what) {
  // A walk's error takes precedence over any mismatch in its text.
  if (got.error != 0) return std::string(what) + " failed: " + ErrorText(got.error);
  if (got.Text() != expected) return std::string(what) + " gave " + got.Text() + ", not " + expected;
  return "";
}

std::optional<Expected> LocalPackets(const MediaFile& file) {
  Expected e;
  // Two separate opens: walk 0 demuxes to the end, and walk 1 scrubs a freshly opened file, as
  // each side does.
  for (int walk = 0; walk < 2; ++walk) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
    PacketSummary s;
    if (avformat_find_stream_info(format, nullptr) >= 0)
      s = walk == 0 ? DemuxAll(format) : Scrub(format, kScrubSeeks, kScrubPackets, kScrubSeed);
    avformat_close_input(&format);
    // A reference that failed or holds no packets cannot judge the sides, so the file is refused.
    if (s.error != 0 || s.packets == 0) return std::nullopt;
    (walk == 0 ? e.demux : e.scrub) = s.Text();
  }
  return e;
}

// What the server sent while `work` ran, from its access log.
std::optional<ServedTotals> Served(const Options& o, const std::function<void()>& work) {
  if (o.nginxLog.empty()) return std::nullopt;
  std::error_code error;
  // The log's current size is the byte offset where this work's lines will begin.
  const auto from = static_cast<int64_t>(std::filesystem::file_size(o.nginxLog, error));
  if (error) return std::nullopt;
  work();
  SleepMilliseconds(300);  // nginx logs a request once its last byte went out
  // Every line after that offset is counted, including requests from anything else that reached
  // nginx meanwhile.
  return NginxServedSince(o.nginxLog, from);
}

// " (nginx, 20 ms)", or " (nginx)" without a link.
std::string NginxLabel(const Round& round) {
  // rttMs 0 gives " (nginx, 0 ms)"; only a negative value drops the delay.
  return round.rttMs >= 0 ? " (nginx, " + std::to_string(round.rttMs) + " ms)" : " (nginx)";
}

std::string Megabytes(double bytes) { return Fixed(bytes / 1e6, 1) + " MB"; }

std::string TimeGoal(const Round& round, const char* far) {
  // With a delay, the caller's goal applies (for example "<= 0.80" for demux). Without one, every
  // time row gets "<= 1.20".
  return round.rttMs > 0 ? far : "<= 1.20";
}

// One side's pass of a comparison: `walk` runs on the opened input; the
// clock covers the open when `timeOpen`, else only the walk.
Measured MediaPass(const std::string& url, bool library, bool timeOpen,
                   const std::function<std::string(MediaInput&)>& walk) {
  MediaInput input;
  Measured m;
  // With timeOpen the clock covers the open, the stream info and the walk. Otherwise the open
  // comes first and only the walk is timed, as for the scrub.
  if (timeOpen) {
    m = MeasureHere([&] {
      std::string problem = input.Open(FreshUrl(url), library);
      return problem.empty() ? walk(input) : problem;
    });
  } else {
    const std::string problem = input.Open(FreshUrl(url), library);
    if (!problem.empty()) {
      // A failed open returns untimed, and its problem makes the side fail.
      m.problem = problem;
      return m;
    }
    m = MeasureHere([&] { return walk(input); });
  }
  // input is destroyed after this return, so closing never falls inside the clock.
  return m;
}

std::vector<Side> LibraryAndHttp(const std::string& url, bool timeOpen,
                                 const std::function<std::string(MediaInput&)>& walk) {
  // Side 0 is the library and side 1 is libavformat http; TimeRow relies on this order. url and
  // walk are captured by value, so each side holds its own copies.
  return {{"library", [=] { return MediaPass(url, true, timeOpen, walk); }},
          {"FFmpeg http", [=] { return MediaPass(url, false, timeOpen, walk); }}};
}

// A time row of the library against libavformat's http.
void TimeRow(const std::string& benchmark, const std::vector<SideResult>& r, const std::string& goal,
             Report& report) {
  // Only one problem is shown, the library's when both failed.
  if (!r[0].Ok() || !r[1].Ok()) {
    report.rows.push_back(ErrorRow(benchmark, r[0].Ok() ? r[1].problem : r[0].problem, goal));
    return;
  }
  report.rows.push_back({benchmark, Milliseconds(r[0].seconds),
                         Milliseconds(r[1].seconds) + " (FFmpeg http)",
                         Ratio(r[0].seconds, r[1].seconds), goal});
}

// Requests and bytes of one demux on each side, counted by the server.
void DemuxCost(const std::string& url, const MediaFile& file, const Expected& expected,
               const Options& o, const std::string& label, Report& report) {
  const std::string benchmark = "8 media: bytes fetched per demux, " + file.shape + label;
  const std::string goal = "<= 1.20";
  struct Cost {
    std::optional<ServedTotals> served;
    int64_t asked = 0;
    std::string problem;
  } cost[2];
  // Side 0 reads through the library, side 1 through libavformat http. Each side gets its own
  // Served window, so the log lines of the two sides don't mix.
  for (int side = 0; side < 2; ++side) {
    MediaInput input;
    cost[side].served = Served(o, [&] {
      cost[side].problem = input.Open(FreshUrl(url), side == 0);
      if (cost[side].problem.empty())
        cost[side].problem = Different(DemuxAll(input.Format()), expected.demux, "demux");
      // Read before Close, which frees the context that holds the count.
      cost[side].asked = input.BytesAsked();
      // Closed inside the window, so requests made while closing are counted too.
      input.Close();
    });
  }
  // Problems are checked before log totals, so a failed demux gives an error row even without a
  // log.
  for (const Cost& c : cost) {
    if (!c.problem.empty()) {
      report.rows.push_back(ErrorRow(benchmark, c.problem, goal));
      return;
    }
  }
  if (!cost[0].served || !cost[1].served) {
    report.rows.push_back({benchmark, "n/a (no server log)", "", "", goal});
    return;
  }
  // The row sets the bytes nginx sent to the library against the bytes libavformat asked of it.
  // For example, 12.0 MB sent for 10.0 MB asked means 2 MB were fetched beyond what was read.
  const auto fetched = static_cast<double>(cost[0].served->bytes);
  const auto asked = static_cast<double>(cost[0].asked);
  report.rows.push_back({benchmark,
                         Megabytes(fetched) + " (" + std::to_string(cost[0].served->requests) +
                             " req)",
                         Megabytes(asked) + " (asked by libavformat)", Ratio(fetched, asked),
                         goal});
  report.notes.push_back("media, " + file.shape + label + ": one demux, FFmpeg http " +
                         std::to_string(cost[1].served->requests) + " requests, " +
                         Megabytes(static_cast<double>(cost[1].served->bytes)) + " sent, " +
                         Megabytes(static_cast<double>(cost[1].asked)) +
                         " asked; library " + std::to_string(cost[0].served->requests) +
                         " requests");
}

}  // namespace

std::vector<MediaFile> MakeMediaFiles(const Options& o, const std::string& folder) {
  // About 1 MiB per second at a constant 8 Mbit/s (x264 pads to the rate),
  // so the size follows the duration.
  const std::string seconds = std::to_string(o.mediaMiB);
  // The encoder's default layout puts the moov at the end, so this file already is the "moov at
  // end" shape and needs no remux.
  const std::string encoded = folder + "/media-end.mp4";
  // -g 50 at 25 frames per second puts a keyframe every 2 seconds. The min, max and hrd settings
  // hold the video at 8 Mbit/s.
  const std::vector<std::string> encode = {
      "ffmpeg", "-hide_banner", "-loglevel", "error", "-y",
      "-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=" + seconds,
      "-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds,
      "-c:v", "libx264", "-preset", "ultrafast", "-g", "50", "-b:v", "8M", "-minrate", "8M",
      "-maxrate", "8M", "-bufsize", "4M", "-x264-params", "nal-hrd=cbr",
      "-c:a", "aac", "-b:a", "128k", encoded};
  // Any failure returns an empty list, so callers never get only some of the shapes.
  if (RunProcess(encode, {}, nullptr) != 0) {
    std::fprintf(stderr, "ffmpeg could not encode %s\n", encoded.c_str());
    return {};
  }
  std::vector<MediaFile> files;
  struct Shape {
    const char* shape;
    const char* key;
    const char* movflags;  // null: as encoded
  };
  const Shape shapes[] = {{"moov at start", "media-start.mp4", "+faststart"},
                          {"moov at end", "media-end.mp4", nullptr},
                          {"fragmented", "media-fragmented.mp4", "frag_keyframe+empty_moov"}};
  for (const Shape& s : shapes) {
    const std::string path = folder + "/" + s.key;
    if (s.movflags != nullptr) {
      // -c copy rewrites only the container layout, so every shape carries the packets that were
      // encoded.
      const std::vector<std::string> remux = {"ffmpeg", "-hide_banner", "-loglevel", "error",
                                              "-y", "-i", encoded, "-c", "copy", "-movflags",
                                              s.movflags, path};
      if (RunProcess(remux, {}, nullptr) != 0) {
        std::fprintf(stderr, "ffmpeg could not write %s\n", path.c_str());
        return {};
      }
    }
    files.push_back({s.shape, s.key, path});
  }
  return files;
}

void MediaRows(const std::vector<MediaFile>& files, const Options& o, const Round& round,
               Report& report) {
  const std::string label = NginxLabel(round);
  for (const MediaFile& file : files) {
    const std::string url = o.nginxUrl + "/bench/" + file.key;
    // References come from the local copy. A file libavformat cannot demux locally gets an error
    // row and is skipped.
    const std::optional<Expected> expected = LocalPackets(file);
    if (!expected) {
      report.rows.push_back(ErrorRow("8 media, " + file.shape + label,
                                     "libavformat cannot demux the local file", ""));
      continue;
    }
    // Copied out so each walk lambda captures its own text by value.
    const std::string demuxExpected = expected->demux, scrubExpected = expected->scrub;
    // The walk returns "" at once, so only the open with its stream info is timed.
    TimeRow("8 media: time to stream info, " + file.shape + label,
            InTurns(LibraryAndHttp(url, true, [](MediaInput&) { return std::string(); }),
                    round.passes),
            TimeGoal(round, "<= 1.00"), report);
    TimeRow("8 media: demux to last packet, " + file.shape + label,
            InTurns(LibraryAndHttp(url, true,
                                   [demuxExpected](MediaInput& in) {
                                     return Different(DemuxAll(in.Format()), demuxExpected,
                                                      "demux");
                                   }),
                    round.passes),
            TimeGoal(round, "<= 0.80"), report);
    // The scrub passes timeOpen false, so its open stays outside the clock.
    TimeRow("8 media: scrub " + std::to_string(kScrubSeeks) + " seeks x " +
                std::to_string(kScrubPackets) + " packets, " + file.shape + label,
            InTurns(LibraryAndHttp(url, false,
                                   [scrubExpected](MediaInput& in) {
                                     return Different(
                                         Scrub(in.Format(), kScrubSeeks, kScrubPackets, kScrubSeed),
                                         scrubExpected, "scrub");
                                   }),
                    round.passes),
            TimeGoal(round, "<= 0.90"), report);
    // Requests and bytes are counted in separate passes after all timing.
    DemuxCost(url, file, *expected, o, label, report);
  }
}

void TwoReaders(const MediaFile& file, const Options& o, const Round& round, Report& report) {
  const std::string label = NginxLabel(round);
  const std::string bytesRow = "9 media: two readers of one file, bytes fetched, " + file.shape + label;
  const std::string timeRow = "9 media: two readers of one file, slower reader, " + file.shape + label;
  const std::string url = o.nginxUrl + "/bench/" + file.key;
  const std::optional<Expected> expected = LocalPackets(file);
  if (!expected) {
    report.rows.push_back(ErrorRow(bytesRow, "libavformat cannot demux the local file", "<= 1.10"));
    return;
  }
  // One demux from open to last packet, on the calling thread.
  auto demux = [&](const std::string& name, double* seconds, std::string* problem) {
    Stopwatch clock;
    MediaInput input;
    *problem = input.Open(name, true);
    if (problem->empty()) *problem = Different(DemuxAll(input.Format()), expected->demux, "demux");
    *seconds = clock.Seconds();
  };
  double alone = 0;
  std::string aloneProblem;
  // One reader alone first, in its own log window, as the baseline for both rows.
  const std::optional<ServedTotals> aloneServed =
      Served(o, [&] { demux(FreshUrl(url), &alone, &aloneProblem); });
  double seconds[2] = {0, 0};
  std::string problems[2];
  const std::optional<ServedTotals> bothServed = Served(o, [&] {
    const std::string shared = FreshUrl(url);  // both readers open the same name
    // The second reader runs on a new thread while the first runs on the calling thread, so both
    // demux at once.
    std::thread second([&] { demux(shared, &seconds[1], &problems[1]); });
    demux(shared, &seconds[0], &problems[0]);
    // Joined inside the window, so both readers' requests fall before the window's closing sleep
    // and are counted.
    second.join();
  });
  // A failure in any of the three passes gives a single error row, and no time row is written.
  for (const std::string* p : {&aloneProblem, &problems[0], &problems[1]}) {
    if (!p->empty()) {
      report.rows.push_back(ErrorRow(bytesRow, *p, "<= 1.10"));
      return;
    }
  }
  // The bytes row needs both log windows; the time row does not.
  if (aloneServed && bothServed) {
    report.rows.push_back(
        {bytesRow,
         Megabytes(static_cast<double>(bothServed->bytes)) + " (" +
             std::to_string(bothServed->requests) + " req)",
         Megabytes(static_cast<double>(aloneServed->bytes)) + " (one reader, " +
             std::to_string(aloneServed->requests) + " req)",
         Ratio(static_cast<double>(bothServed->bytes), static_cast<double>(aloneServed->bytes)),
         "<= 1.10"});
  }
  // The pair is done only when the slower reader is, so that one is compared with the lone reader:
  // 1200 ms against 1000 ms alone.
  const double slower = std::max(seconds[0], seconds[1]);
  report.rows.push_back({timeRow, Milliseconds(slower), Milliseconds(alone) + " (one reader alone)",
                         Ratio(slower, alone), "<= 1.10"});
  report.notes.push_back("two readers of one file, " + file.shape + label + ": " +
                         Milliseconds(seconds[0]) + " and " + Milliseconds(seconds[1]) +
                         ", alone " + Milliseconds(alone) + " (one pass)");
}

}  // namespace bench

// demux_walk: what a media host does with an opened input, reduced to a
// summary that shows whether two ways of reading the same file gave the
// same packets: their count and a checksum over each packet's stream,
// timestamps, flags and data.

#ifndef NVX_EXAMPLES_DEMUX_WALK_H_
#define NVX_EXAMPLES_DEMUX_WALK_H_

#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

struct PacketSummary {
  int64_t packets = 0;
  uint64_t checksum = 14695981039346656037ull;  // FNV-1a 64 of nothing
  int error = 0;  // libavformat's code when a read or a seek failed (not the end)

  void Add(const AVPacket& packet);
  std::string Text() const;  // "packets N checksum 0123456789abcdef"
};

// Every packet from the current position to the end.
PacketSummary DemuxAll(AVFormatContext* format);

// `seeks` jumps to pseudo-random times (fixed by `seed`, spread over the
// duration), each to the keyframe at or before the time, reading `packets`
// packets after each: how a player scrubs.
PacketSummary Scrub(AVFormatContext* format, int seeks, int packets, uint64_t seed);

#endif  // NVX_EXAMPLES_DEMUX_WALK_H_

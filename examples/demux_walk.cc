/*
 * Reduces a demux run to a PacketSummary. DemuxAll reads every packet to the end, and Scrub seeks
 * to seeded pseudo-random times and reads a fixed count after each. Both feed each packet to Add,
 * which folds it into an FNV-1a style checksum. Each reuses one packet, unreferenced after every
 * read. The end of the file is not an error; any other negative code stops the run and is kept in
 * error.
 */
#include "demux_walk.h"

#include <cinttypes>
#include <cstdio>

namespace {

// A fixed sequence on every platform and standard library (xorshift64*).
uint64_t NextRandom(uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717ull;
}

}  // namespace

void PacketSummary::Add(const AVPacket& packet) {
  auto mix = [this](const void* bytes, size_t size) {
    for (size_t i = 0; i < size; ++i) {
      checksum ^= static_cast<const uint8_t*>(bytes)[i];
      checksum *= 1099511628211ull;
    }
  };
  // Each field is widened to int64_t, so the header part always hashes 48 bytes.
  const int64_t fields[] = {packet.stream_index, packet.pts, packet.dts, packet.duration,
                            packet.flags, packet.size};
  mix(fields, sizeof fields);
  if (packet.size > 0) mix(packet.data, static_cast<size_t>(packet.size));
  ++packets;
}

std::string PacketSummary::Text() const {
  char text[96];
  std::snprintf(text, sizeof text, "packets %" PRId64 " checksum %016" PRIx64, packets, checksum);
  return text;
}

PacketSummary DemuxAll(AVFormatContext* format) {
  PacketSummary summary;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) {
    summary.error = AVERROR(ENOMEM);
    return summary;
  }
  int result = 0;
  while ((result = av_read_frame(format, packet)) >= 0) {
    summary.Add(*packet);
    av_packet_unref(packet);
  }
  if (result != AVERROR_EOF) summary.error = result;
  av_packet_free(&packet);
  return summary;
}

PacketSummary Scrub(AVFormatContext* format, int seeks, int packets, uint64_t seed) {
  PacketSummary summary;
  AVPacket* packet = av_packet_alloc();
  if (packet == nullptr) {
    summary.error = AVERROR(ENOMEM);
    return summary;
  }
  // With an unknown duration, seeks spread over the first second; for 10 s, at is the random value
  // modulo 10000000.
  const int64_t duration = format->duration > 0 ? format->duration : AV_TIME_BASE;
  // A zero xorshift state would stay zero forever.
  uint64_t state = seed == 0 ? 1 : seed;
  for (int s = 0; s < seeks && summary.error == 0; ++s) {
    const auto at = static_cast<int64_t>(NextRandom(state) % static_cast<uint64_t>(duration));
    // Stream -1 takes `at` in AV_TIME_BASE units.
    const int sought = av_seek_frame(format, -1, at, AVSEEK_FLAG_BACKWARD);
    if (sought < 0) {
      summary.error = sought;
      break;
    }
    for (int p = 0; p < packets; ++p) {
      const int result = av_read_frame(format, packet);
      if (result < 0) {
        // The end only ends this seek's reads; the next seek still runs.
        if (result != AVERROR_EOF) summary.error = result;
        break;
      }
      summary.Add(*packet);
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  return summary;
}

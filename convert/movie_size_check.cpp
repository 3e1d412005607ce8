#include "convert/movie_size_check.h"

#include <algorithm>
#include <cstdlib>

#include "convert/avi_muxer.h"
#include "convert/codec_catalogue.h"
#include "platform/translate.h"

namespace {

constexpr std::uint64_t chunk_header_bytes = 8;
constexpr std::uint64_t index_entry_bytes = 8;  // each frame's entry in its RIFF's standard index

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace

std::uint64_t uncompressed_avi_bytes(std::uint64_t pictures, std::uint64_t frames, std::uint64_t stored_bytes) {
  const std::uint64_t per_picture = stored_bytes + (stored_bytes & 1) + chunk_header_bytes + index_entry_bytes;
  const std::uint64_t empty = frames > pictures ? frames - pictures : 0;
  return saturating_add(saturating_mul(pictures, per_picture), saturating_mul(empty, chunk_header_bytes + index_entry_bytes));
}

std::uint64_t uncompressed_avi_capacity(std::uint64_t stored_bytes, std::uint64_t frames) {
  const AviMuxer::Limits limits;
  // A RIFF also closes when it holds its limit of frames, with as little as an empty chunk and
  // an index entry for each: the most RIFFs a movie can take have as many of those as it has
  // frames for.
  const std::uint64_t entries = std::uint64_t(limits.super_index_entries);
  const std::uint64_t by_frames = frames / std::uint64_t(limits.riff_frames);
  if (by_frames >= entries) return 0;
  const std::uint64_t riff = std::uint64_t(limits.riff_bytes);
  const std::uint64_t in_frame_riff =
      std::min(riff, std::uint64_t(limits.riff_frames) * (chunk_header_bytes + index_entry_bytes));
  // A RIFF closes when the next chunk would not fit, and the first holds the header and the
  // AVI 1.0 index too.
  const std::uint64_t lost = 2 * (stored_bytes + 64) + (std::uint64_t(1) << 16);
  if (riff > lost) return (entries - by_frames) * (riff - lost) + by_frames * in_frame_riff;
  // Frames too large for two to share a RIFF: a RIFF always takes its first chunk, so each
  // picture has a RIFF of its own, and the held frames after it one more at most.
  const std::uint64_t per_picture = stored_bytes + (stored_bytes & 1) + chunk_header_bytes + index_entry_bytes;
  const std::uint64_t left = entries - by_frames;
  return left > 2 ? (left - 2) / 2 * per_picture : 0;
}

std::string movie_size_refusal(const std::string& output_name, const CompressOptions& options,
                               const Dib& first_picture, std::uint64_t pictures, std::uint64_t frames) {
  if (container_for_name(output_name) != Container::Avi) return {};
  const CodecInfo* codec = find_codec(options.fccHandler);
  if (!codec || codec->kind != CodecKind::Uncompressed) return {};
  // The movie keeps the first picture's depth: 8 bits with a colour table, else 24.
  const std::uint64_t bits = first_picture.bit_count() == 8 ? 8 : 24;
  const std::uint64_t stride = (std::uint64_t(first_picture.width()) * bits + 31) / 32 * 4;
  const std::uint64_t stored = stride * std::uint64_t(std::abs(first_picture.height()));
  const std::uint64_t bytes = uncompressed_avi_bytes(pictures, frames, stored);
  const std::uint64_t capacity = uncompressed_avi_capacity(stored, frames);
  if (bytes <= capacity) return {};
  return tr_fill("ムービーが大きすぎます: %1 フレーム (1 フレーム %2 バイト) で %3 バイト以上になりますが、"
                 "AVI ムービーに入るのは %4 バイトまでです。ムービーは作られませんでした。"
                 "圧縮方式を選ぶか、.mov で終わる名前にしてください。",
                 {std::to_string(pictures), std::to_string(stored),
                  bytes == UINT64_MAX ? std::string("18446744073709551615") : std::to_string(bytes),
                  std::to_string(capacity)});
}

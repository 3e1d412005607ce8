/*
 * Builds a finished movie's one-line report by filling one of two translated sentences with its
 * name, length, compressor and, where known, size.
 */
#include "convert/movie_summary.h"

#include <cstdio>

#include "convert/codec_catalogue.h"
#include "platform/shift_jis.h"
#include "platform/translate.h"

std::string movie_summary_text(const MovieSummary& movie) {
  char seconds[32];
  // A rate of 0 gives 0.00 instead of a division by zero; 178 frames at 30 give 5.93.
  std::snprintf(seconds, sizeof seconds, "%.2f", movie.rate > 0 ? double(movie.frames) / movie.rate : 0.0);
  const CodecInfo* codec = find_codec(movie.handler);
  // A handler the catalogue lacks is shown by its bare code.
  const std::string compressor =
      codec ? std::string(codec->name) + " (" + fourcc_text(codec->fourcc) + ")" : fourcc_text(movie.handler);
  const std::string name = display_name(movie.name);
  const std::string frames = std::to_string(movie.frames);
  if (movie.bytes < 0)
    return tr_fill("%1 を書き出しました: %2 フレーム, %3 秒, %4", {name, frames, seconds, compressor});
  return tr_fill("%1 を書き出しました: %2 フレーム, %3 秒, %4 バイト, %5",
                 {name, frames, seconds, std::to_string(movie.bytes), compressor});
}

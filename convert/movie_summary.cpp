#include "convert/movie_summary.h"

#include <cinttypes>
#include <cstdio>

#include "convert/codec_catalogue.h"
#include "platform/shift_jis.h"

std::string movie_summary_text(const MovieSummary& movie) {
  std::string line = display_name(movie.name) + " を書き出しました: ";
  char text[128];
  const double seconds = movie.rate > 0 ? double(movie.frames) / movie.rate : 0.0;
  std::snprintf(text, sizeof text, "%" PRId64 " フレーム, %.2f 秒, ", movie.frames, seconds);
  line += text;
  if (movie.bytes >= 0) {
    std::snprintf(text, sizeof text, "%" PRId64 " バイト, ", movie.bytes);
    line += text;
  }
  const CodecInfo* codec = find_codec(movie.handler);
  if (codec)
    line += std::string(codec->name) + " (" + fourcc_text(codec->fourcc) + ")";
  else
    line += fourcc_text(movie.handler);
  return line;
}

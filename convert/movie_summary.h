#pragma once
// What a finished run wrote, for the one line a batch run ends with.
#include <cstdint>
#include <string>

struct MovieSummary {
  std::string name;            // the movie as it was named
  std::int64_t frames = 0;     // the movie's length in frames, held pictures included
  int rate = 0;                // frames per second
  std::int64_t bytes = -1;     // the file's size once closed; below 0 when it cannot be told
  std::uint32_t handler = 0;   // the compressor's four-character code as the options gave it
};

// "anim.avi を書き出しました: 178 フレーム, 5.93 秒, 1234567 バイト, Microsoft Video 1 (MSVC)".
// The name as it is shown elsewhere (Shift-JIS names converted); control characters are the
// caller's to escape.
std::string movie_summary_text(const MovieSummary& movie);

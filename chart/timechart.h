#pragma once
// The loaded timechart: one ordered table of at most 256 events.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

enum ChartEventKind : std::int16_t { Voice = 0, Picture = 2, Repeat = 3, EndRepeat = 4 };

struct ChartEvent {
  std::string Name;  // Picture: path without frame number; Voice: the voice's name
  std::int16_t Kind = Picture;
  std::int16_t Wait = 1;
  std::int16_t Speed = 2;
  std::int16_t First = 0;  // Picture: first frame number (0 = none); Repeat: passes; Voice: number
  std::int16_t Last = 0;
  std::int16_t Step = 0;
};

struct Timechart {
  static constexpr int capacity = 256;
  std::array<ChartEvent, capacity> events;
  std::int16_t count = 0;
};

// Reads `file_name` into `chart` (emptied first). Returns 1 on success, 0 on failure; on failure
// `error`, when given, says why in one line (it names the entry for a refused one).
int LoadTimechart(Timechart& chart, const std::string& file_name, std::string* error = nullptr);

using FrameCallback = std::function<void(const std::string& frame_file_name, std::int16_t wait, std::int16_t speed)>;
using VoiceCallback = std::function<void(const std::string& name, std::int16_t number)>;

// Walks the chart in running order: repeats played out, ranges expanded, each frame named
// "%s%03d.%s" with `picture_extension`.
void WalkTimechart(const Timechart& chart, std::string_view picture_extension, const FrameCallback& on_frame,
                   const VoiceCallback& on_voice = {});

// The file name of the first frame of the first Picture event, or "" when there is none.
std::string FirstFrameName(const Timechart& chart, std::string_view picture_extension);

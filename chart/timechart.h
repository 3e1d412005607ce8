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

// Longest picture path, voice name or timechart path accepted (Linux's PATH_MAX less its NUL).
inline constexpr std::size_t max_chart_path_length = 4095;

// Reads `file_name` into `chart` (emptied first), opening it through find_existing_file.
// Returns 1 on success, 0 on failure; on failure `error`, when given, says why in one line (it
// names the line and the entry for a refused one). Tokens have no length limit; a picture path
// or voice name longer than max_chart_path_length is refused, never cut. Numbers beyond the
// signed 16-bit range are held at its limits (".wait 99999" waits 32767, "p[1-40000]" ends at 32767).
int LoadTimechart(Timechart& chart, const std::string& file_name, std::string* error = nullptr);

// Reads timechart text already in memory, with relative picture names put after
// `chart_directory`. Same result and errors as LoadTimechart, which reads the file through it.
int LoadTimechartFromBytes(Timechart& chart, std::string_view bytes, std::string_view chart_directory,
                           std::string* error = nullptr);

// The directory part of a timechart name: up to and including its last "\" or "/", else a
// drive ("C:") when the second character is ":", else "".
std::string ChartDirectoryOf(std::string_view file_name);

using FrameCallback = std::function<void(const std::string& frame_file_name, std::int16_t wait, std::int16_t speed)>;
using VoiceCallback = std::function<void(const std::string& name, std::int16_t number)>;

// Walks the chart in running order: repeats played out, ranges expanded, each frame named
// "%s%03d.%s" with `picture_extension`. A repeat count below 1 plays its passage once; ranges
// are counted in full-width integers, so they stop at their last number instead of wrapping.
// Reads no file.
void WalkTimechart(const Timechart& chart, std::string_view picture_extension, const FrameCallback& on_frame,
                   const VoiceCallback& on_voice = {});

// Like WalkTimechart, but stops as soon as `on_frame` returns false. Returns false when stopped.
using FrameVisitor = std::function<bool(const std::string& frame_file_name, std::int16_t wait, std::int16_t speed)>;
bool WalkTimechartUntil(const Timechart& chart, std::string_view picture_extension, const FrameVisitor& on_frame,
                        const VoiceCallback& on_voice = {});

// The number of frame calls a walk makes, worked out without walking (nested repeats can make
// billions); saturates at UINT64_MAX.
std::uint64_t CountTimechartFrames(const Timechart& chart);

// The file name of the first frame of the first Picture event, or "" when there is none.
std::string FirstFrameName(const Timechart& chart, std::string_view picture_extension);

#pragma once
// The loaded timechart: one ordered table of at most 256 events.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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

// Something the reader passed over or read in a way its writer may not have meant. The reading is
// the same whether or not anyone collects these.
struct ChartWarning {
  enum Kind {
    unknown_directive,     // `directive` ignored; `argument` the picture entry after it, or ""
    not_a_number,          // `directive argument` ignored: the argument does not start with a number
    number_with_text,      // `directive argument` read as `directive number`
    repeat_without_end,    // `directive argument` (a .rep) is never closed: its passage plays once
    end_without_repeat,    // `directive` (an .endrep) closes nothing and is passed over
  };
  Kind kind;
  std::size_t line;       // 1-based
  std::string directive;  // as written
  std::string argument;   // as written
  std::int16_t number = 0;
};

// Reads `file_name` into `chart` (emptied first), opening it through find_existing_file.
// Returns 1 on success, 0 on failure; on failure `error`, when given, says why in one line (it
// names the line and the entry for a refused one). Tokens have no length limit; a picture path
// or voice name longer than max_chart_path_length is refused, never cut. Numbers beyond the
// signed 16-bit range are held at its limits (".wait 99999" waits 32767, "p[1-40000]" ends at 32767).
// When `warnings` is given it receives, in line order, what the walk will pass over or read
// unlike its look: unknown directives, numbers that are none, repeats that do not pair up as the
// walk pairs them.
int LoadTimechart(Timechart& chart, const std::string& file_name, std::string* error = nullptr,
                  std::vector<ChartWarning>* warnings = nullptr);

// The file LoadTimechart opens for `file_name`: ".TCH" appended unless it already ends so.
std::string timechart_file_path(std::string_view file_name);

// Reads timechart text already in memory, with relative picture names put after
// `chart_directory`. Same result and errors as LoadTimechart, which reads the file through it.
int load_timechart_from_bytes(Timechart& chart, std::string_view bytes, std::string_view chart_directory,
                           std::string* error = nullptr, std::vector<ChartWarning>* warnings = nullptr);

// The directory part of a timechart name: up to and including its last "\" or "/", else a
// drive ("C:") when the second character is ":", else "".
std::string chart_directory_of(std::string_view file_name);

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
bool walk_timechart_until(const Timechart& chart, std::string_view picture_extension, const FrameVisitor& on_frame,
                        const VoiceCallback& on_voice = {});

// The number of frame calls a walk makes, worked out without walking (nested repeats can make
// billions); saturates at UINT64_MAX.
std::uint64_t count_timechart_frames(const Timechart& chart);

// The frames a walk holds for, each as many as its wait (at least 1): the length of the movie
// in frames, worked out without walking; saturates at UINT64_MAX.
std::uint64_t count_timechart_held_frames(const Timechart& chart);

// The file name of the first frame of the first Picture event, or "" when there is none.
std::string FirstFrameName(const Timechart& chart, std::string_view picture_extension);

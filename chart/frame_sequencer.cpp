// WalkTimechart and FirstFrameName: the table of events into the running order of frame files.
#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>

#include "chart/timechart.h"

namespace {

constexpr int max_open_repeats = 16;

int event_count(const Timechart& chart) { return std::clamp<int>(chart.count, 0, Timechart::capacity); }

// "%s%03d.%s"
void numbered_name(std::string& out, const std::string& name, int number, std::string_view extension) {
  char digits[16];
  const int length = std::snprintf(digits, sizeof digits, "%03d", number);
  out.assign(name);
  out.append(digits, static_cast<std::size_t>(length));
  out += '.';
  out.append(extension);
}

// A name without number gets the extension unless it is short or already has a "." near its end.
void unnumbered_name(std::string& out, const std::string& name, std::string_view extension) {
  out.assign(name);
  if (name.size() > 4 && name.find('.', name.size() - 4) == std::string::npos) {
    out += '.';
    out.append(extension);
  }
}

// Calls `emit(number, unnumbered)` for each frame of a Picture event; stops and returns false
// when `emit` does. The counting runs in int, so a range near the 16-bit limits ends at its last
// number instead of wrapping around.
template <class Emit>
bool for_each_frame_number(const ChartEvent& event, Emit&& emit) {
  const int first = event.First, last = event.Last;
  if (first == last) return emit(first, first == 0);
  if (last > first) {
    const int step = event.Step < 1 ? 1 : event.Step;
    for (int n = first; n <= last; n += step) {
      if (!emit(n, false)) return false;
    }
  } else {
    const int step = event.Step >= 0 ? -1 : event.Step;
    for (int n = first; n >= last; n += step) {
      if (!emit(n, false)) return false;
    }
  }
  return true;
}

std::uint64_t frames_of(const ChartEvent& event) {
  const int first = event.First, last = event.Last;
  if (first == last) return 1;
  if (last > first) return static_cast<std::uint64_t>((last - first) / (event.Step < 1 ? 1 : event.Step)) + 1;
  return static_cast<std::uint64_t>((first - last) / (event.Step >= 0 ? 1 : -event.Step)) + 1;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

struct Run {
  std::uint64_t frames = 0;
  int end = 0;  // index of the EndRepeat that tested the innermost level, or the event count
};

// Counts the frames from `index` with `depth` repeats open, up to the first EndRepeat that acts
// on the innermost of them. Until that EndRepeat, nothing reads that level's count of passes,
// so every pass of a repeat makes the same frames and a repeat costs one pass times its count.
// With `held`, each frame counts as long as it is held (its wait, at least 1).
Run count_from(const Timechart& chart, int index, int depth, bool held) {
  const int count = event_count(chart);
  Run run;
  while (index < count) {
    const ChartEvent& event = chart.events[static_cast<std::size_t>(index)];
    if (event.Kind == Repeat && depth < max_open_repeats) {
      const Run pass = count_from(chart, index + 1, depth + 1, held);
      if (pass.end >= count) {  // left open: played once to the end of the table
        run.frames = saturating_add(run.frames, pass.frames);
        break;
      }
      const std::uint64_t passes = event.First < 1 ? 1 : static_cast<std::uint64_t>(event.First);
      run.frames = saturating_add(run.frames, saturating_multiply(pass.frames, passes));
      index = pass.end + 1;
      continue;
    }
    if (event.Kind == EndRepeat && depth > 0) {
      run.end = index;
      return run;
    }
    if (event.Kind == Picture) {
      const std::uint64_t length = held && event.Wait > 1 ? static_cast<std::uint64_t>(event.Wait) : 1;
      run.frames = saturating_add(run.frames, saturating_multiply(frames_of(event), length));
    }
    ++index;
  }
  run.end = count;
  return run;
}

}  // namespace

bool walk_timechart_until(const Timechart& chart, std::string_view picture_extension, const FrameVisitor& on_frame,
                        const VoiceCallback& on_voice) {
  struct OpenRepeat {
    int repeat_index;
    int passes_to_come;  // a count below 1 leaves none: the passage plays once
    std::uint64_t calls_before_pass;  // frame and voice calls made before the current pass
  };
  std::array<OpenRepeat, max_open_repeats> open{};
  int depth = 0;
  // Every pass of a repeat makes the same calls (nothing in it reads its count of passes), so a
  // pass that made none is the last one played: nested repeats of nothing would otherwise spin
  // through up to 32767^16 empty passes between two frames.
  std::uint64_t calls = 0;
  std::string frame_name;
  const int count = event_count(chart);

  for (int index = 0; index < count;) {
    const ChartEvent& event = chart.events[static_cast<std::size_t>(index)];
    switch (event.Kind) {
      case Repeat:
        // A 17th level is passed over; its EndRepeat then acts on the 16th.
        if (depth < max_open_repeats) open[static_cast<std::size_t>(depth++)] = {index, event.First - 1, calls};
        break;
      case EndRepeat:
        if (depth > 0) {
          OpenRepeat& innermost = open[static_cast<std::size_t>(depth - 1)];
          if (innermost.passes_to_come > 0 && calls != innermost.calls_before_pass) {
            --innermost.passes_to_come;
            innermost.calls_before_pass = calls;
            index = innermost.repeat_index + 1;
            continue;
          }
          --depth;
        }
        break;
      case Voice:
        if (on_voice) {
          on_voice(event.Name, event.First);
          ++calls;
        }
        break;
      case Picture: {
        const bool go_on = for_each_frame_number(event, [&](int number, bool unnumbered) {
          if (unnumbered) {
            unnumbered_name(frame_name, event.Name, picture_extension);
          } else {
            numbered_name(frame_name, event.Name, number, picture_extension);
          }
          ++calls;
          return !on_frame || on_frame(frame_name, event.Wait, event.Speed);
        });
        if (!go_on) return false;
        break;
      }
      default:
        break;
    }
    ++index;
  }
  return true;
}

void WalkTimechart(const Timechart& chart, std::string_view picture_extension, const FrameCallback& on_frame,
                   const VoiceCallback& on_voice) {
  walk_timechart_until(
      chart, picture_extension,
      [&](const std::string& name, std::int16_t wait, std::int16_t speed) {
        if (on_frame) on_frame(name, wait, speed);
        return true;
      },
      on_voice);
}

std::uint64_t count_timechart_frames(const Timechart& chart) { return count_from(chart, 0, 0, false).frames; }

std::uint64_t count_timechart_held_frames(const Timechart& chart) { return count_from(chart, 0, 0, true).frames; }

std::string FirstFrameName(const Timechart& chart, std::string_view picture_extension) {
  const int count = event_count(chart);
  std::string name;
  for (int index = 0; index < count; ++index) {
    const ChartEvent& event = chart.events[static_cast<std::size_t>(index)];
    if (event.Kind != Picture) continue;
    if (event.First != event.Last || event.First != 0) {
      numbered_name(name, event.Name, event.First, picture_extension);
    } else {
      unnumbered_name(name, event.Name, picture_extension);
    }
    return name;
  }
  return name;
}

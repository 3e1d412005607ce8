// Reads arbitrary bytes as a timechart and walks it; the frame count worked out without walking
// must agree with the walk.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "chart/timechart.h"
#include "platform/file_lookup.h"
#include "platform/shift_jis.h"

namespace {
// Nested repeats and ranges legitimately make billions of frames; walk only the smaller charts.
constexpr std::uint64_t max_walked_frames = 20000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Timechart chart;  // the table is large; one for the whole run, as in the program
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // Chart entries reach the path helpers as they are; try them on the raw bytes too.
  const std::string_view head = bytes.substr(0, 4096);
  if (native_path(head).size() != head.size()) __builtin_trap();
  const std::size_t separator = last_path_separator(head);
  if (separator != std::string_view::npos && !is_path_separator_at(head, separator)) __builtin_trap();
  if (!is_valid_utf8(display_name(head))) __builtin_trap();

  std::string error;
  if (!load_timechart_from_bytes(chart, bytes, "C:\\\x95\x5C\\", &error)) {
    if (error.empty() || chart.count != 0) __builtin_trap();
    return 0;
  }
  if (chart.count < 0 || chart.count > Timechart::capacity) __builtin_trap();

  // Collecting warnings must not change what is read, and they come in line order.
  static Timechart told;
  std::vector<ChartWarning> warnings;
  if (!load_timechart_from_bytes(told, bytes, "C:\\\x95\x5C\\", nullptr, &warnings) || told.count != chart.count) __builtin_trap();
  for (int i = 0; i < chart.count; ++i) {
    const ChartEvent &a = chart.events[std::size_t(i)], &b = told.events[std::size_t(i)];
    if (a.Name != b.Name || a.Kind != b.Kind || a.Wait != b.Wait || a.Speed != b.Speed || a.First != b.First ||
        a.Last != b.Last || a.Step != b.Step)
      __builtin_trap();
  }
  for (std::size_t i = 0; i < warnings.size(); ++i) {
    if (warnings[i].line < 1 || (i > 0 && warnings[i].line < warnings[i - 1].line)) __builtin_trap();
  }

  const std::string first = FirstFrameName(chart, "BMP");
  (void)native_path(first);
  (void)display_name(first);

  const std::uint64_t counted = count_timechart_frames(chart);
  if (counted > max_walked_frames) return 0;
  std::uint64_t walked = 0;
  std::size_t name_bytes = 0;
  WalkTimechart(
      chart, "BMP", [&](const std::string& name, std::int16_t, std::int16_t) {
        ++walked;
        name_bytes += name.size();
      },
      [&](const std::string& name, std::int16_t number) {
        if (number < 0 || number > 4 || name.empty()) __builtin_trap();
      });
  if (walked != counted) __builtin_trap();
  if (walked > 0 && first.empty()) __builtin_trap();
  return name_bytes == SIZE_MAX;  // keeps the names from being optimised away
}

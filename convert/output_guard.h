#pragma once
// Whether the movie about to be written would overwrite one of the run's own inputs.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "chart/timechart.h"

// The input that writing `output` would overwrite, as the run would open it, or nothing:
// - the chart at `chart_path` ("" when not known), when `output` is the same file (device and
//   inode, so also through a link);
// - a picture of the chart that is already there, when `output` is the same file, or when the
//   picture is found under another letter case than the chart writes and `output` folds alike;
// - a picture still to come (-W), when `output` has the name that the picture's case-insensitive
//   lookup would find once the movie is there.
// Each picture name is looked at once, however often the chart repeats it. `keep_going` (when
// given) is asked between names; false ends the search with nothing found.
std::optional<std::string> input_overwritten_by(const std::string& output, const std::string& chart_path,
                                                const Timechart& chart, std::string_view picture_extension,
                                                const std::function<bool()>& keep_going = {});

#include "convert/output_guard.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "convert/picture_prefetch.h"
#include "platform/ascii_case.h"
#include "platform/file_lookup.h"

namespace {

struct Identity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
};

Identity identity_of(const std::string& path) {
  struct stat st {};
  Identity id;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return id;
  id.known = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  return id;
}

bool same_file(const Identity& a, const Identity& b) {
  return a.known && b.known && a.device == b.device && a.inode == b.inode;
}

std::string folded_leaf(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  return ascii_lowered(slash == std::string::npos ? native : native.substr(slash + 1));
}

// The absolute name with the links of its existing part resolved, ASCII letters folded: two
// names that fold alike are one to the case-insensitive lookup.
std::string folded_absolute(const std::string& path) {
  std::error_code error;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
  if (error) resolved = std::filesystem::path(path).lexically_normal();
  return ascii_lowered(resolved.string());
}

}  // namespace

std::optional<std::string> input_overwritten_by(const std::string& output, const std::string& chart_path,
                                                const Timechart& chart, std::string_view picture_extension,
                                                const std::function<bool()>& keep_going) {
  const std::string output_path = native_path(output);
  const Identity output_id = identity_of(output_path);
  if (same_file(output_id, identity_of(chart_path))) return chart_path;
  const std::string output_name = folded_absolute(output_path);
  const std::string output_leaf = folded_leaf(output_path);

  std::optional<std::string> found;
  std::size_t looked = 0;
  const int count = std::clamp<int>(chart.count, 0, Timechart::capacity);
  for (int index = 0; index < count && !found; ++index) {
    const ChartEvent& event = chart.events[std::size_t(index)];
    if (event.Kind != Picture) continue;
    // The event on its own walks its frame names once, without the repeats around it.
    Timechart single;
    single.events[0] = event;
    single.count = 1;
    walk_timechart_until(single, picture_extension, [&](const std::string& name, std::int16_t, std::int16_t) {
      if (++looked % 256 == 0 && keep_going && !keep_going()) return false;
      const std::string native = native_path(name);
      // Only a name that ends as the output does can be found as the output (a link can be any
      // name, but then the output is there and its file is compared).
      const bool same_leaf = folded_leaf(native) == output_leaf;
      if (!same_leaf && !output_id.known) return true;
      if (const auto existing = find_existing_file(name)) {
        if (same_file(output_id, identity_of(*existing))) {
          found = *existing;
        } else if (same_leaf && *existing != native && folded_absolute(native) == output_name) {
          // Found in another letter case: once the movie is there under the name the chart
          // writes, or one that folds alike and sorts first, the lookup finds the movie instead.
          found = *existing;
        }
      } else if (same_leaf && folded_absolute(native) == output_name) {
        found = native;
      }
      return !found;
    });
    if (keep_going && !keep_going()) return std::nullopt;
  }
  return found;
}

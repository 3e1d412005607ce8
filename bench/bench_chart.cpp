// The walk and the file lookup run once per frame; both must stay cheap for long charts.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "chart/timechart.h"
#include "platform/file_lookup.h"

namespace {

void BM_WalkTimechart(benchmark::State& state) {
  static Timechart chart;
  // The nested repeats multiply: 16 x 16 x 256 = 65536 frames a walk, the number given to
  // SetItemsProcessed below.
  load_timechart_from_bytes(chart, ".rep 16 .rep 16 pic[1-256] .endrep .endrep", "/render/scene/");
  for (auto _ : state) {
    std::size_t bytes = 0;
    WalkTimechart(chart, "BMP", [&](const std::string& name, std::int16_t, std::int16_t) { bytes += name.size(); });
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_WalkTimechart);

// A 10,000-picture directory whose names differ in case from the chart's.
class FrameDirectory {
 public:
  FrameDirectory() {
    // mkdtemp overwrites the X's in place, so it needs a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "quenbel-bench-XXXXXX").string();
    root_ = std::string(mkdtemp(pattern.data())) + "/";
    for (int i = 1; i <= 10000; ++i) std::ofstream(root_ + name(i, "pic", "bmp"));
  }
  ~FrameDirectory() { std::filesystem::remove_all(root_); }
  static std::string name(int i, const char* stem, const char* extension) {
    // Adding 10000 and dropping the first digit pads to four digits: 7 gives "0007", and 10000
    // gives "0000", so all 10,000 names differ.
    return stem + std::to_string(10000 + i).substr(1) + "." + extension;
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

void BM_FindCaseMismatchedFrame(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the directory is built once and removed at exit.
  static FrameDirectory frames;
  const bool clear_each_time = state.range(0) != 0;
  int i = 0;
  for (auto _ : state) {
    if (clear_each_time) clear_file_lookup_cache();
    // The index wraps within 1 to 10000, so each name asked for has a file that differs from it
    // only in case.
    benchmark::DoNotOptimize(find_existing_file(frames.root() + FrameDirectory::name(i % 10000 + 1, "PIC", "BMP")));
    ++i;
  }
  state.SetLabel(clear_each_time ? "listing read per frame" : "listing cached");
}
BENCHMARK(BM_FindCaseMismatchedFrame)->Arg(0)->Arg(1);

}  // namespace

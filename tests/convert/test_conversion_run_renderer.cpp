// The run beside a renderer that is still producing the pictures (-R): another process writes
// some pictures slowly in place, keeping them open, and renames others in when they are done.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "chart/timechart.h"
#include "convert/conversion_run.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

constexpr int picture_count = 4;
constexpr int width = 32, height = 24;

std::array<int, 3> colour_of(int n) { return {60 * n, 255 - 50 * n, 40 + 30 * n}; }

std::string frame_name(int n) {
  char name[16];
  std::snprintf(name, sizeof name, "r%03d.BMP", n);
  return name;
}

// The renderer, in a child process: odd pictures are written in place in two pieces with pauses,
// the file held open all the while; even ones are written under another name and renamed in.
[[noreturn]] void render(const ScratchDir& dir) {
  for (int n = 1; n <= picture_count; ++n) {
    const auto c = colour_of(n);
    const std::string staging = dir / ("staging-" + frame_name(n));
    if (!write_picture(staging, width, height, unsigned(c[0]), unsigned(c[1]), unsigned(c[2]))) _exit(2);
    const std::string bytes = read_text(staging);
    if (n % 2 == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (std::rename(staging.c_str(), (dir / frame_name(n)).c_str()) != 0) _exit(3);
      continue;
    }
    std::remove(staging.c_str());
    FILE* out = std::fopen((dir / frame_name(n)).c_str(), "wb");
    if (!out) _exit(4);
    const std::size_t half = bytes.size() / 2;
    std::fwrite(bytes.data(), 1, half, out);
    std::fflush(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::fwrite(bytes.data() + half, 1, bytes.size() - half, out);
    std::fflush(out);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fclose(out);
  }
  _exit(0);
}

double cpu_seconds() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

TEST(ConversionRunRenderer, EveryFrameInOrderEveryPictureGoneNoProcessorWhileWaiting) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  Timechart chart;
  ASSERT_EQ(LoadTimechart(chart, write_file(dir / "anim.tch", "r[1-4]\n")), 1);
  RecordingFrontend frontend;
  ConversionRun run(chart, "BMP", frontend);
  const CompressOptions options = uncompressed_options();
  const std::string movie = dir / "out.avi";

  const pid_t renderer = fork();
  ASSERT_GE(renderer, 0);
  if (renderer == 0) render(dir);

  const double cpu_before = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  const int result = run.ConvertTimechart(movie, options, true, true);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = cpu_seconds() - cpu_before;
  int status = 0;
  waitpid(renderer, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  ASSERT_EQ(result, 1) << (frontend.messages.empty() ? "" : frontend.messages[0]);
  // The renderer takes about two seconds; the run spent them waiting.
  EXPECT_GT(wall, 1.0);
  EXPECT_LT(cpu, 0.1 * wall) << "cpu " << cpu << " s of " << wall << " s";

  const auto colours = decoded_colours(movie, width, height);
  ASSERT_EQ(colours.size(), std::size_t(picture_count));
  for (int n = 1; n <= picture_count; ++n) {
    // The movie's first pixel is the picture's top-left one (within the converter's rounding).
    const auto want = colour_of(n);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(colours[std::size_t(n - 1)][std::size_t(k)], want[std::size_t(k)], 2) << n;
  }
  for (int n = 1; n <= picture_count; ++n) EXPECT_FALSE(fs::exists(dir / frame_name(n))) << n;
}

}  // namespace

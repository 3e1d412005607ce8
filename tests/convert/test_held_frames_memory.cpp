// A chart that holds one small picture for billions of frames: the run's memory stays flat while
// the movie grows past several RIFFs, a stop ends it with a movie that plays what was written.
#include <gtest/gtest.h>
#include <unistd.h>

#include "chart/timechart.h"
#include "convert/conversion_run.h"
#include "tests/convert/avi_support.h"
#include "tests/convert/conversion_run_support.h"
#include "tests/support/peak_memory.h"

using namespace run_test;

namespace {

TEST(HeldFramesMemory, MillionsOfHeldFramesCostFlatMemory) {
  ScratchDir dir;
  ASSERT_TRUE(write_picture(dir / "f001.bmp", 64, 48, 200, 100, 50));
  const std::string chart_path = write_file(dir / "held.tch", ".timechart\n.wait 32767\n.rep 32767\nf001\n.endrep\n.endchart\n");
  const std::string movie = dir / "held.avi";
  // Stopped once this many pictures (each held 32767 frames) are in the movie: past 5 million
  // frames, two RIFFs of 4M chunks and part of a third.
  constexpr std::int64_t pictures = 160;

  const int status = test_support::exit_status_in_child([&] {
    Timechart chart;
    if (LoadTimechart(chart, chart_path) != 1) return 2;
    RecordingFrontend frontend;
    ConversionRun run(chart, "BMP", frontend);
    const test_support::PeakMeter peak;
    bool stopped = false;
    frontend.on_process = [&] {
      if (!stopped && frontend.progress_done >= pictures) {
        stopped = true;
        run.stop();
      }
    };
    run.ConvertTimechart(movie, avi_test::options_for("MSVC"), false, false);
    // An index in memory would take 16 bytes a frame or more: over 80 MB here.
    return stopped && peak.grew_less_than(40 * 1024) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  const MovieProbe probe = probe_movie(movie);
  ASSERT_TRUE(probe.readable);
  ASSERT_GE(probe.picture_positions.size(), std::size_t(pictures));
  for (std::size_t i = 0; i < probe.picture_positions.size(); ++i)
    ASSERT_EQ(probe.picture_positions[i], long(i) * 32767) << i;
  EXPECT_EQ(probe.frames, long(probe.picture_positions.size() - 1) * 32767 + 1);
}

}  // namespace

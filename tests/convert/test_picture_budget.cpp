// The run's count of picture memory: claims are taken before the pictures are allocated and given
// back when the last holder lets go; a claim that does not fit is decided by the caller.
#include "convert/picture_budget.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "chart/timechart.h"
#include "convert/conversion_run.h"
#include "tests/convert/conversion_run_support.h"
#include "tests/support/peak_memory.h"

using namespace run_test;

namespace {

TEST(PictureBudget, ClaimsAreHeldWhileThePictureLivesAndOverTheLimitTheCallerDecides) {
  ScratchDir dir;
  const std::string a = write_file(dir / "a.ppm", "P6 100 100 255\n" + std::string(30000, '\x11'));
  const std::string b = write_file(dir / "b.ppm", "P6 100 100 255\n" + std::string(30000, '\x22'));
  const std::string damaged = write_file(dir / "c.ppm", "P6 100 100 255\n" + std::string(10, '\x22'));
  auto budget = std::make_shared<PictureBudget>(40000);
  std::vector<std::uint64_t> asked;
  const auto refuse = [&](std::uint64_t bytes) {
    asked.push_back(bytes);
    return false;
  };

  auto first = load_counted_picture(a, 1 << 20, budget, refuse, {});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(budget->held(), 30000u);
  EXPECT_TRUE(asked.empty());  // the first always fits

  EXPECT_EQ(load_counted_picture(b, 1 << 20, budget, refuse, {}), nullptr);
  EXPECT_EQ(asked, std::vector<std::uint64_t>{30000});
  EXPECT_EQ(budget->held(), 30000u);

  // Making room: the caller lets go of the first picture, then the second is read.
  auto second = load_counted_picture(b, 1 << 20, budget, [&](std::uint64_t) {
    first.reset();
    return true;
  }, {});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(budget->held(), 30000u);
  EXPECT_EQ(second->bits()[0], 0x22);

  auto shared = second;
  second.reset();
  EXPECT_EQ(budget->held(), 30000u);  // still held by its other holder
  shared.reset();
  EXPECT_EQ(budget->held(), 0u);

  EXPECT_EQ(load_counted_picture(damaged, 1 << 20, budget, refuse, {}), nullptr);
  EXPECT_EQ(budget->held(), 0u);
}

// Pictures of 24 MB with a limit of 30 MB a picture: the run never holds two, so its peak grows by
// about one picture (and the movie's buffers), where reading ahead held three or four.
TEST(PictureBudget, RunOfPicturesNearTheLimitHoldsOneAtATime) {
  ScratchDir dir;
  std::string chart_text;
  for (int i = 1; i <= 5; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.BMP", i);
    ASSERT_TRUE(write_picture(dir / name, 3840, 2160, unsigned(40 * i), 0, 0));
  }
  const std::string chart_path = write_file(dir / "big.tch", "p[1-5]\n");
  Timechart chart;
  ASSERT_EQ(LoadTimechart(chart, chart_path), 1);
  const std::string movie = dir / "out.avi";
  const std::uint64_t picture_bytes = 3840u * 3 * 2160;

  const int status = test_support::exit_status_in_child([&] {
    const test_support::PeakMeter peak;
    RecordingFrontend frontend;
    ConversionRun run(chart, "BMP", frontend);
    run.MaxPictureBytes = 30u << 20;
    const CompressOptions options = uncompressed_options();
    const int result = run.ConvertTimechart(movie, options, false, false);
    run.show_at_start(nullptr, {});
    return result == 1 && peak.grew_less_than(long(picture_bytes * 2 / 1024)) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(probe_movie(movie).picture_positions, (std::vector<long>{0, 1, 2, 3, 4}));
  const auto colours = decoded_colours(movie, 3840, 2160);
  ASSERT_EQ(colours.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(colours[std::size_t(i)][0], 40 * (i + 1)) << i;
}

}  // namespace

// The progress figures: frames in the file, the rate of the frames encoded, the time left, and
// waits that count in no rate. The clock is the test's own.
#include "convert/progress_meter.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ProgressMeter::Clock clock() {
    return [this] { return now; };
  }
};

TEST(ProgressMeter, NothingEncodedTellsNoRateAndNoTimeLeft) {
  FakeClock t;
  ProgressMeter meter(t.clock());
  meter.start(300);
  t.now += 5s;
  const ProgressFigures f = meter.figures();
  EXPECT_EQ(f.frames_done, 0);
  EXPECT_EQ(f.frames_total, 300);
  EXPECT_EQ(f.frames_per_second, 0);
  EXPECT_LT(f.seconds_left, 0);
}

// Whole key-frame runs encoded side by side: none in the file yet, but the work has come a
// tenth of the way in ten seconds, so ninety are left; once the first wave is in the file the
// rate is the same.
TEST(ProgressMeter, RateAndTimeLeftFollowTheFramesEncoded) {
  struct Case {
    std::chrono::seconds at;
    std::int64_t done, encoded;
    double rate, left;
  };
  const Case cases[] = {
      {10s, 0, 30, 3.0, 90.0},
      {60s, 180, 180, 3.0, 40.0},
      {61s, 183, 183, 3.0, 39.0},
      {100s, 300, 300, 3.0, 0.0},
  };
  FakeClock t;
  ProgressMeter meter(t.clock());
  const auto start = t.now;
  meter.start(300);
  for (const Case& c : cases) {
    t.now = start + c.at;
    meter.written(c.done, c.encoded);
    const ProgressFigures f = meter.figures();
    EXPECT_EQ(f.frames_done, c.done) << c.at.count();
    EXPECT_EQ(f.frames_encoded, c.encoded) << c.at.count();
    EXPECT_DOUBLE_EQ(f.frames_per_second, c.rate) << c.at.count();
    EXPECT_DOUBLE_EQ(f.seconds_left, c.left) << c.at.count();
  }
}

TEST(ProgressMeter, WaitingForAPictureIsNoWorkingTime) {
  FakeClock t;
  ProgressMeter meter(t.clock());
  meter.start(100);
  t.now += 10s;
  meter.written(20, 20);
  meter.set_waiting(true);
  t.now += 300s;  // the renderer takes five minutes for the next picture
  ProgressFigures f = meter.figures();
  EXPECT_TRUE(f.waiting);
  EXPECT_DOUBLE_EQ(f.frames_per_second, 2.0);
  EXPECT_DOUBLE_EQ(f.seconds_left, 40.0);
  meter.set_waiting(false);
  meter.set_waiting(false);  // a second end changes nothing
  t.now += 10s;
  meter.written(40, 40);
  f = meter.figures();
  EXPECT_FALSE(f.waiting);
  EXPECT_DOUBLE_EQ(f.frames_per_second, 2.0);
  EXPECT_DOUBLE_EQ(f.seconds_left, 30.0);
}

TEST(ProgressMeter, CountsStayWithinTheTotalAndEncodedCoversDone) {
  FakeClock t;
  ProgressMeter meter(t.clock());
  meter.start(10);
  t.now += 1s;
  meter.written(11, 12);  // the last picture written again at the end of its stretch
  EXPECT_EQ(meter.figures().frames_done, 10);
  EXPECT_EQ(meter.figures().frames_encoded, 10);
  EXPECT_DOUBLE_EQ(meter.figures().seconds_left, 0.0);
  meter.written(4, 2);  // frames a fallback encoder wrote itself count as encoded
  EXPECT_EQ(meter.figures().frames_encoded, 4);
  // A new run starts from nothing, waits of the last one forgotten.
  meter.set_waiting(true);
  t.now += 50s;
  meter.start(20);
  EXPECT_FALSE(meter.figures().waiting);
  EXPECT_EQ(meter.figures().frames_done, 0);
  t.now += 2s;
  meter.written(1, 4);
  EXPECT_DOUBLE_EQ(meter.figures().frames_per_second, 2.0);
}

}  // namespace

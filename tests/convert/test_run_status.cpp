// The run's status: what it is doing while it works, read from another thread as the window does,
// and how it ended, with the failing step, its code and the cause.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "chart/timechart.h"
#include "convert/avi_errors.h"
#include "convert/conversion_run.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

using State = RunStatus::State;

class RunStatusTest : public ::testing::Test {
 protected:
  void load_chart(const std::string& text) {
    chart_path_ = write_file(dir_ / "anim.tch", text);
    ASSERT_EQ(LoadTimechart(chart_, chart_path_), 1);
  }
  void picture(const std::string& name) { ASSERT_TRUE(write_picture(dir_ / name, 16, 8, 10, 20, 30)) << name; }

  ScratchDir dir_;
  std::string chart_path_;
  Timechart chart_;
  RecordingFrontend frontend_;
};

struct EndCase {
  const char* name;
  const char* chart;
  bool third_is_broken;       // a003.BMP holds no bitmap
  const char* movie;          // under the scratch directory
  State state;
  const char* failing_step;
  std::int32_t error;
  const char* in_detail;      // found in the status' detail ("" for an empty detail)
  std::int64_t frames_written;
};

class RunEndTest : public RunStatusTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(RunEndTest, StatusTellsHowTheRunEnded) {
  const EndCase& c = GetParam();
  load_chart(c.chart);
  picture("a001.BMP");
  picture("a002.BMP");
  if (c.third_is_broken) write_file(dir_ / "a003.BMP", "BM not a bitmap");
  ConversionRun run(chart_, "BMP", frontend_);
  run.ChartPath = chart_path_;
  EXPECT_EQ(run.status().state, State::Idle);
  const int written = run.ConvertTimechart(dir_ / c.movie, uncompressed_options(), false, false);
  const RunStatus status = run.status();
  EXPECT_EQ(written, c.state == State::Finished ? 1 : 0);
  EXPECT_EQ(status.state, c.state);
  EXPECT_FALSE(status.running());
  EXPECT_EQ(status.FailingStep, c.failing_step);
  EXPECT_EQ(status.LastAviError, c.error);
  if (*c.in_detail == '\0')
    EXPECT_EQ(status.detail, "");
  else
    EXPECT_NE(status.detail.find(c.in_detail), std::string::npos) << status.detail;
  EXPECT_EQ(status.frames_written, c.frames_written);
  EXPECT_TRUE(status.waiting_for.empty());
  // A failure is told once, with what the status holds.
  if (c.state == State::Failed && *c.failing_step != '\0') {
    ASSERT_FALSE(frontend_.messages.empty());
    EXPECT_EQ(frontend_.messages.back().rfind(std::string(c.failing_step) + ": ", 0), 0u) << frontend_.messages.back();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, RunEndTest,
    ::testing::Values(
        EndCase{"Written", "a001\na002\n", false, "out.avi", State::Finished, "", 0, "", 2},
        EndCase{"PictureUnreadable", "a[1-3]\n", true, "out.avi", State::Failed, "OpenDIB", 0, "", 2},
        EndCase{"MovieCannotBeCreated", "a001\n", false, "no-such-dir/out.avi", State::Failed, "AVIFileOpen",
                AVIERR_FILEOPEN, "no-such-dir/out.avi", 0},
        EndCase{"MovieTooLong", ".wait 32767\n.rep 32767\n.rep 3\na001\n.endrep\n.endrep\n", false, "out.avi",
                State::Failed, "", AVIERR_BADPARAM, "3221028867", 0},
        EndCase{"OutputIsTheChart", "a001\n", false, "anim.tch", State::Failed, "", 0, "", 0}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(RunStatusTest, WaitIsReadFromTheStateNotTheText) {
  load_chart("a001\na002\n");
  picture("a001.BMP");
  ConversionRun run(chart_, "BMP", frontend_);
  std::atomic<bool> seen_waiting{false};
  RunStatus while_waiting;
  std::atomic<bool> done{false};
  // As the window does: another thread reads the status while the run works.
  std::thread watcher([&] {
    while (!done.load()) {
      const RunStatus status = run.status();
      if (status.waiting() && !seen_waiting.load()) {
        while_waiting = status;
        seen_waiting.store(true);
        picture("a002.BMP");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const int written = run.ConvertTimechart(dir_ / "out.avi", uncompressed_options(), true, false);
  done.store(true);
  watcher.join();
  EXPECT_EQ(written, 1);
  ASSERT_TRUE(seen_waiting.load());
  EXPECT_TRUE(while_waiting.running());
  EXPECT_EQ(frame_base_name(while_waiting.waiting_for), "a002.BMP");
  EXPECT_EQ(while_waiting.CurrentPicture, nullptr);
  EXPECT_EQ(while_waiting.frames_total, 2);
  const RunStatus ended = run.status();
  EXPECT_EQ(ended.state, State::Finished);
  EXPECT_EQ(ended.frames_written, 2);
  ASSERT_NE(ended.CurrentPicture, nullptr);
  EXPECT_EQ(ended.CurrentPicture->width(), 16);
  EXPECT_EQ(probe_movie(dir_ / "out.avi").picture_positions, (std::vector<long>{0, 1}));
}

// The pre-check: every picture there, one missing (the status names the first), or stopped.
TEST_F(RunStatusTest, PreCheckEndsFinishedFailedOrStopped) {
  picture("a001.BMP");
  const struct {
    const char* chart;
    bool stop;
    State state;
    const char* in_detail;
  } cases[] = {
      {"a001\n", false, State::Finished, ""},
      {"a001\nb[1-3]\n", false, State::Failed, "b001.BMP"},
      {"a001\nb[1-3]\n", true, State::Stopped, ""},
  };
  for (const auto& c : cases) {
    load_chart(c.chart);
    RecordingFrontend frontend;
    ConversionRun run(chart_, "BMP", frontend);
    if (c.stop) frontend.on_process = [&run] { run.stop(); };
    EXPECT_EQ(run.CheckPictures(dir_ / "quenbel.log"), c.state == State::Finished ? 1 : 0) << c.chart;
    const RunStatus status = run.status();
    EXPECT_EQ(status.state, c.state) << c.chart;
    EXPECT_EQ(status.FailingStep, "") << c.chart;
    EXPECT_EQ(status.LastAviError, 0) << c.chart;
    if (*c.in_detail == '\0')
      EXPECT_EQ(status.detail, "") << c.chart;
    else
      EXPECT_NE(status.detail.find(c.in_detail), std::string::npos) << status.detail;
  }
}

TEST_F(RunStatusTest, PictureHandedInStaysOnShowUntilAFrameReplacesIt) {
  load_chart("a001\n");
  picture("a001.BMP");
  ConversionRun run(chart_, "BMP", frontend_);
  std::shared_ptr<const Dib> before = Dib::create(4, 4, 24);
  ASSERT_NE(before, nullptr);
  run.show_at_start(before, "old");
  EXPECT_EQ(run.status().CurrentPicture, before);
  EXPECT_EQ(run.status().StatusText, "old");
  ASSERT_EQ(run.ConvertTimechart(dir_ / "out.avi", uncompressed_options(), false, false), 1);
  EXPECT_NE(run.status().CurrentPicture, before);
  EXPECT_EQ(before.use_count(), 1) << "the run let go of the picture it replaced";
  EXPECT_EQ(run.status().StatusText, "a001.BMP" + std::string(30, ' '));
}

// Every name of 200 ranges of 32767 frames is looked at before anything is opened, since none
// repeats another; with the output already there each is looked up, which takes longer than three
// seconds here. A stop ends the search.
TEST_F(RunStatusTest, StopEndsTheOutputCheckOfMillionsOfNames) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "p" + std::to_string(i) + "_[1-32767]\n";
  load_chart(text);
  const std::string movie = write_file(dir_ / "out.avi", "an earlier movie");
  ConversionRun run(chart_, "BMP", frontend_);
  run.ChartPath = chart_path_;
  std::chrono::steady_clock::time_point stopped_at;
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stopped_at = std::chrono::steady_clock::now();
    run.stop();  // the window's close request
  });
  const auto start = std::chrono::steady_clock::now();
  // Without -W a frame would be reached at once and fail: its picture is not there.
  EXPECT_EQ(run.ConvertTimechart(movie, uncompressed_options(), false, false), 0);
  const auto ended = std::chrono::steady_clock::now();
  closer.join();
  ASSERT_GT(stopped_at, start);
  EXPECT_LT(ended - stopped_at, std::chrono::seconds(2));
  EXPECT_EQ(run.status().state, State::Stopped);
  EXPECT_TRUE(frontend_.messages.empty());
  EXPECT_EQ(frontend_.pictures_shown, 0) << "no frame was reached";
  EXPECT_EQ(read_text(movie), "an earlier movie");
}

}  // namespace

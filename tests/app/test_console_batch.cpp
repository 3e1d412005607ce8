// Batch mode in the console: exit statuses, messages on stderr, interrupts.
#include "app/console_batch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "app/console_frontend.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

class ConsoleBatchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  StartupValues values(const std::string& chart_text) {
    StartupValues v;
    v.ChartName = write_file(dir_ / "anim.tch", chart_text);
    v.OutputName = dir_ / "out.avi";
    return v;
  }
  // Runs in the scratch directory, where the pre-check writes its "quenbel.log".
  int run(const StartupValues& v) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_.path());
    testing::internal::CaptureStderr();
    const int status = run_console_batch(v, "BMP", uncompressed_options());
    stderr_ = testing::internal::GetCapturedStderr();
    fs::current_path(before);
    return status;
  }

  ScratchDir dir_;
  std::string stderr_;
};

// stderr is no terminal here: a written movie gives the one line that tells what was written,
// its figures those that ffprobe and the file system give.
TEST_F(ConsoleBatchTest, WrittenMovieExitsZeroWithOneSummaryLine) {
  ASSERT_TRUE(write_picture(dir_ / "a001.BMP", 16, 16, 1, 2, 3));
  ASSERT_TRUE(write_picture(dir_ / "a002.BMP", 16, 16, 4, 5, 6));
  EXPECT_EQ(run(values(".speed 4\n.wait 3\na001\n.wait 2\na002\n")), 0);
  const MovieProbe probe = probe_movie(dir_ / "out.avi");
  EXPECT_EQ(probe.picture_positions, (std::vector<long>{0, 3, 4}));
  ASSERT_EQ(probe.frame_rate, "15/1");
  ASSERT_EQ(probe.frames, 5);
  EXPECT_EQ(stderr_, "quenbel: " + (dir_ / "out.avi") + " を書き出しました: 5 フレーム, 0.33 秒, " +
                         std::to_string(fs::file_size(dir_ / "out.avi")) +
                         " バイト, Uncompressed (the first picture's 8 or 24 bits) (DIB )\n");
}

TEST_F(ConsoleBatchTest, EveryWayOfNotWritingTheMovieExitsOne) {
  StartupValues unreadable = values("a001\n");
  unreadable.ChartName = dir_ / "no-such-chart";
  EXPECT_EQ(run(unreadable), 1);
  EXPECT_NE(stderr_.find("Quenbel: " + (dir_ / "no-such-chart") + "の読み込みに失敗しました。\n"), std::string::npos)
      << stderr_;

  EXPECT_EQ(run(values("a001\na002\n")), 1);
  EXPECT_EQ(stderr_, "Quenbel: ビットマップファイル(" + (dir_ / "a001.BMP") + ")を開けません\n" +
                         "Quenbel: ビットマップファイル(" + (dir_ / "a002.BMP") + ")を開けません\n");
  const std::string log = read_text(dir_ / "quenbel.log");  // in the current directory
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2);

  EXPECT_EQ(run(values(".voice bell\n")), 1);
  EXPECT_NE(stderr_.find("ムービーは作られませんでした"), std::string::npos) << stderr_;

  write_file(dir_ / "a001.BMP", "BM broken");
  StartupValues waited = values("a001\n");
  waited.WaitForPictures = true;  // no pre-check: the load itself fails
  EXPECT_EQ(run(waited), 1);
  EXPECT_NE(stderr_.find("Quenbel: OpenDIB: コンバートに失敗しました。\n"), std::string::npos) << stderr_;
  EXPECT_FALSE(fs::exists(dir_ / "out.avi"));
}

class InterruptTest : public ConsoleBatchTest, public ::testing::WithParamInterface<int> {};

TEST_P(InterruptTest, SignalWhileWaitingForAPictureExits130WithTheMovieClosed) {
  ASSERT_TRUE(write_picture(dir_ / "a001.BMP", 16, 16, 1, 2, 3));
  StartupValues v = values("a001\na002\n");
  v.WaitForPictures = true;
  v.WaitSeconds = 60;  // the signal must cut even a long pause short
  const int signal_number = GetParam();
  std::thread interrupter([signal_number] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(getpid(), signal_number);
  });
  const auto start = std::chrono::steady_clock::now();
  const int status = run(v);
  interrupter.join();
  EXPECT_EQ(status, 130);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(stderr_, "");
  EXPECT_EQ(probe_movie(dir_ / "out.avi").picture_positions, std::vector<long>{0});
  // The handler is gone again: the default action is back.
  struct sigaction now {};
  sigaction(signal_number, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptTest, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

TEST(ProgressText, CountsSpeedAndTimeLeft) {
  EXPECT_EQ(progress_text(0, 300, 0.0), "0/300 フレーム");
  EXPECT_EQ(progress_text(30, 300, 1.0), "30/300 フレーム  30.0 fps  残り 0:09");
  EXPECT_EQ(progress_text(10, 40000, 1.0), "10/40000 フレーム  10.0 fps  残り 1:06:39");
}

// The figures of a run whose first key-frame runs are still being encoded: none in the file yet,
// the rate and time left those of the work.
TEST(ProgressText, FiguresShowFramesInTheFileWithTheRateOfTheWork) {
  ProgressFigures figures;
  figures.frames_total = 300;
  figures.frames_encoded = 30;
  figures.frames_per_second = 3.0;
  figures.seconds_left = 90.0;
  EXPECT_EQ(progress_text(figures), "0/300 フレーム  3.0 fps  残り 1:30");
  figures.frames_per_second = 0;
  EXPECT_EQ(progress_text(figures), "0/300 フレーム");
}

}  // namespace

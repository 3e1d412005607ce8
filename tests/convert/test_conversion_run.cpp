// The conversion run against a recording frontend, with real pictures and movies judged by ffprobe.
#include "convert/conversion_run.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>

#include <thread>

#include "chart/timechart.h"
#include "tests/convert/conversion_run_support.h"
#include "tests/support/sanitizers.h"

using namespace run_test;

namespace {

class ConversionRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }

  // Writes the chart beside the pictures and loads it.
  void load_chart(const std::string& text) {
    const std::string path = write_file(dir_ / "anim.tch", text);
    ASSERT_EQ(LoadTimechart(chart_, path), 1);
  }
  void picture(const std::string& name, unsigned red = 200, unsigned green = 100, unsigned blue = 50) {
    ASSERT_TRUE(write_picture(dir_ / name, 32, 24, red, green, blue)) << name;
  }
  int convert(ConversionRun& run, bool wait = false, bool remove = false) {
    return run.ConvertTimechart(movie_, options_, wait, remove);
  }

  ScratchDir dir_;
  Timechart chart_;
  RecordingFrontend frontend_;
  CompressOptions options_ = uncompressed_options();
  std::string movie_ = dir_ / "out.avi";
};

struct TimingCase {
  const char* name;
  const char* chart;
  const char* frame_rate;
  std::vector<long> positions;  // where pictures were written
  long frames;
};

class TimingTest : public ConversionRunTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TimingTest, RateAndPositionsFollowTheChart) {
  const TimingCase& c = GetParam();
  load_chart(c.chart);
  picture("a001.BMP", 255, 0, 0);
  picture("a002.BMP", 0, 255, 0);
  ConversionRun run(chart_, "BMP", frontend_);
  ASSERT_EQ(convert(run), 1) << (frontend_.messages.empty() ? "" : frontend_.messages[0]);
  EXPECT_TRUE(frontend_.messages.empty());
  EXPECT_FALSE(run.status().running());

  const MovieProbe probe = probe_movie(movie_);
  ASSERT_TRUE(probe.readable);
  EXPECT_EQ(probe.frame_rate, c.frame_rate);
  EXPECT_EQ(probe.picture_positions, c.positions);
  EXPECT_EQ(probe.frames, c.frames);
  EXPECT_EQ(probe.width, 32);
  EXPECT_EQ(probe.height, 24);
  EXPECT_EQ(frontend_.fits, 1);
  EXPECT_EQ(frontend_.fit_width, 32);
  EXPECT_EQ(frontend_.progress_done, frontend_.progress_total);
  ASSERT_NE(run.status().CurrentPicture, nullptr);  // the last frame stays on show
}

INSTANTIATE_TEST_SUITE_P(
    Charts, TimingTest,
    ::testing::Values(
        // The last picture is written again at the end of its stretch.
        TimingCase{"HoldOfThree", ".speed 2\n.wait 3\na001\na002\n", "30/1", {0, 3, 5}, 6},
        TimingCase{"SingleFrameOneWrite", "a001\n", "30/1", {0}, 1},
        // Only the first frame's speed sets the rate: 60 / 7 rounded down.
        TimingCase{"SpeedSeven", ".speed 7\na001\n.speed 1\na002\n", "8/1", {0, 1}, 2},
        TimingCase{"SpeedFour", ".speed 4\na001\n", "15/1", {0}, 1},
        // Left open by the chart format: a speed below 1 takes the default, above 60 the slowest
        // rate; a wait below 1 counts as 1.
        TimingCase{"NegativeSpeed", ".speed -3\na001\n", "30/1", {0}, 1},
        TimingCase{"SpeedAboveSixty", ".speed 90\na001\n", "1/1", {0}, 1},
        TimingCase{"NegativeWait", ".wait -2\na001\na002\n", "30/1", {0, 1}, 2}),
    [](const ::testing::TestParamInfo<TimingCase>& info) { return std::string(info.param.name); });

TEST_F(ConversionRunTest, LargePicturesConvert) {
  load_chart("hd001\nuhd001.ppm\n");
  ASSERT_TRUE(write_picture(dir_ / "hd001.BMP", 3840, 2160, 10, 20, 30));
  ASSERT_TRUE(write_picture(dir_ / "uhd001.ppm", 3840, 2160, 30, 20, 10));
  ConversionRun run(chart_, "BMP", frontend_);
  ASSERT_EQ(convert(run), 1);
  const MovieProbe probe = probe_movie(movie_);
  EXPECT_EQ(probe.width, 3840);
  EXPECT_EQ(probe.height, 2160);
  EXPECT_EQ(probe.picture_positions, (std::vector<long>{0, 1}));
  EXPECT_EQ(frontend_.fit_width, 3840);
}

TEST_F(ConversionRunTest, ChartWithoutPicturesSucceedsAndWritesNoFile) {
  load_chart(".timechart\n.voice bell\n.endchart\n");
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(run.CheckPictures(dir_ / "quenbel.log"), 1);
  EXPECT_EQ(convert(run), 1);
  EXPECT_FALSE(fs::exists(movie_));
  EXPECT_FALSE(fs::exists(dir_ / "quenbel.log"));
  EXPECT_TRUE(frontend_.messages.empty());
}

TEST_F(ConversionRunTest, TwentyMissingPicturesGiveSixteenMessagesAndTwentyLogLines) {
  // The twentieth name is Shift-JIS: 0x8A 0x47 is "絵". m021 exists and is not reported.
  load_chart("m[1-19]\nm021\n\x8a\x47" "001\n");
  picture("m021.BMP");
  ConversionRun run(chart_, "BMP", frontend_);
  const std::string log = dir_ / "quenbel.log";
  write_file(log, "old line\r\n");  // appended to, not replaced
  EXPECT_EQ(run.CheckPictures(log), 0);
  EXPECT_FALSE(fs::exists(movie_));

  ASSERT_EQ(frontend_.messages.size(), 16u);
  EXPECT_EQ(frontend_.messages[0], "ビットマップファイル(" + (dir_ / "m001.BMP") + ")を開けません");
  EXPECT_EQ(frontend_.messages[15], "ビットマップファイル(" + (dir_ / "m016.BMP") + ")を開けません");

  // CP932 bytes of the fixed text, as Python's cp932 codec writes them; the names as they are.
  const std::string before = "\x83\x72\x83\x62\x83\x67\x83\x7d\x83\x62\x83\x76\x83\x74\x83\x40\x83\x43\x83\x8b(";
  const std::string after = ")\x82\xf0\x8a\x4a\x82\xaf\x82\xdc\x82\xb9\x82\xf1\r\n";
  std::string expected = "old line\r\n";
  for (int n = 1; n <= 19; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d.BMP", n);
    expected += before + (dir_ / name) + after;
  }
  expected += before + (dir_ / "\x8a\x47" "001.BMP") + after;
  EXPECT_EQ(read_text(log), expected);
}

TEST_F(ConversionRunTest, MissingMessageShowsShiftJisNameDecoded) {
  load_chart("a001\n\x8a\x47" "001\n");
  picture("a001.BMP");
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(run.CheckPictures(dir_ / "quenbel.log"), 0);
  ASSERT_EQ(frontend_.messages.size(), 1u);
  EXPECT_EQ(frontend_.messages[0], "ビットマップファイル(" + (dir_ / "絵001.BMP") + ")を開けません");
}

TEST_F(ConversionRunTest, CaseOfNamesDoesNotMatter) {
  load_chart("A001\n");
  picture("a001.bmp");
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(run.CheckPictures(dir_ / "quenbel.log"), 1);
  EXPECT_EQ(convert(run), 1);
  EXPECT_EQ(probe_movie(movie_).picture_positions, std::vector<long>{0});
}

// The third picture cannot be loaded: the movie keeps the first two; with deletion, the two
// written pictures are gone and the third, whose frame was never written, stays.
class UnloadableTest : public ConversionRunTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnloadableTest, ThirdPictureFailsTheRunAfterTwoFrames) {
  const bool remove = GetParam();
  load_chart("a[1-4]\n");
  picture("a001.BMP", 255, 0, 0);
  picture("a002.BMP", 0, 255, 0);
  write_file(dir_ / "a003.BMP", "BM not a bitmap");
  picture("a004.BMP", 0, 0, 255);
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(convert(run, remove, remove), 0);
  ASSERT_EQ(frontend_.messages.size(), 2u);
  // The message as it always was, then what its first bytes show.
  EXPECT_EQ(frontend_.messages[0], "ビットマップファイル(" + (dir_ / "a003.BMP") + ")を開けません\n" + (dir_ / "a003.BMP") +
                                       " は BMP のファイルですが、壊れているか、読めない種類です。");
  EXPECT_EQ(frontend_.messages[1], "OpenDIB: コンバートに失敗しました。");
  EXPECT_EQ(run.status().FailingStep, "OpenDIB");
  EXPECT_EQ(run.status().CurrentPicture, nullptr);

  const MovieProbe probe = probe_movie(movie_);
  ASSERT_TRUE(probe.readable);
  EXPECT_EQ(probe.picture_positions, (std::vector<long>{0, 1}));
  EXPECT_EQ(fs::exists(dir_ / "a001.BMP"), !remove);
  EXPECT_EQ(fs::exists(dir_ / "a002.BMP"), !remove);
  EXPECT_TRUE(fs::exists(dir_ / "a003.BMP"));
  EXPECT_TRUE(fs::exists(dir_ / "a004.BMP"));  // never reached
}

INSTANTIATE_TEST_SUITE_P(KeepOrDelete, UnloadableTest, ::testing::Bool());

TEST_F(ConversionRunTest, DeletingRemovesEveryWrittenPicture) {
  load_chart(".wait 2\nb[3-1]\ntitle.ppm\n");
  picture("b001.BMP");
  picture("b002.BMP");
  picture("b003.BMP");
  picture("title.ppm");
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(convert(run, true, true), 1);
  for (const char* name : {"b001.BMP", "b002.BMP", "b003.BMP", "title.ppm"}) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  EXPECT_EQ(probe_movie(movie_).picture_positions, (std::vector<long>{0, 2, 4, 6, 7}));
}

TEST_F(ConversionRunTest, MovieThatCannotBeOpenedKeepsTheFirstPicture) {
  load_chart("a001\na002\n");
  picture("a001.BMP");
  picture("a002.BMP");
  movie_ = dir_ / "no-such-dir/out.avi";
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(convert(run, true, true), 0);
  ASSERT_EQ(frontend_.messages.size(), 1u);
  EXPECT_EQ(frontend_.messages[0], "AVIFileOpen: コンバートに失敗しました。(FILEOPEN)\n" + (dir_ / "no-such-dir/out.avi") +
                                       " を作れません: " + std::strerror(ENOENT));
  EXPECT_TRUE(fs::exists(dir_ / "a001.BMP"));
  EXPECT_TRUE(fs::exists(dir_ / "a002.BMP"));
}

TEST_F(ConversionRunTest, FullDiskIsAFailureNotASuccess) {
  // Whether the writer finds the full disk at the frame or at the end of the movie, the run
  // fails, and the picture of the frame that never reached the disk stays.
  load_chart("a001\n");
  ASSERT_TRUE(write_picture(dir_ / "a001.BMP", 8, 8, 1, 2, 3));
  movie_ = "/dev/full";
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(convert(run, true, true), 0);
  ASSERT_EQ(frontend_.messages.size(), 1u);
  EXPECT_NE(frontend_.messages[0].find("コンバートに失敗しました。(FILEWRITED)"), std::string::npos)
      << frontend_.messages[0];
  EXPECT_TRUE(fs::exists(dir_ / "a001.BMP"));
}

TEST_F(ConversionRunTest, StopEndsTheRunWithoutMessageAndTheMovieIsReadable) {
  load_chart(".rep 100\na001\na002\n.endrep\n");
  picture("a001.BMP");
  picture("a002.BMP");
  ConversionRun run(chart_, "BMP", frontend_);
  frontend_.on_process = [&] {
    if (frontend_.progress_done == 3) run.stop();
  };
  EXPECT_EQ(convert(run), 0);
  EXPECT_TRUE(run.status().stopped());
  EXPECT_TRUE(frontend_.messages.empty());
  EXPECT_EQ(frontend_.progress_total, 200);
  EXPECT_EQ(probe_movie(movie_).picture_positions, (std::vector<long>{0, 1, 2}));
}

TEST_F(ConversionRunTest, WaitsForAPictureThatIsMissingOrEmptyAtTheFirstLook) {
  for (const bool empty_first : {false, true}) {
    fs::remove(dir_ / "a002.BMP");
    fs::remove(dir_ / "A002.bmp");
    load_chart("a001\na002\n");
    picture("a001.BMP", 255, 0, 0);
    if (empty_first) write_file(dir_ / "a002.BMP", "");
    RecordingFrontend frontend;
    ConversionRun run(chart_, "BMP", frontend);
    std::thread renderer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      if (empty_first) {
        // Filled in place.
        ASSERT_TRUE(write_picture(dir_ / "a002.BMP", 32, 24, 0, 0, 255));
      } else {
        // Renamed in, in another letter case.
        ASSERT_TRUE(write_picture(dir_ / "staging.BMP", 32, 24, 0, 0, 255));
        fs::rename(dir_ / "staging.BMP", dir_ / "A002.bmp");
      }
    });
    EXPECT_EQ(run.ConvertTimechart(movie_, options_, true, false), 1);
    renderer.join();
    const std::vector<std::string> waits = {"待機: a002.BMP" + std::string(25, ' ')};
    std::vector<std::string> seen;
    for (const std::string& text : frontend.status_texts)
      if (text.rfind("待機", 0) == 0) seen.push_back(text);
    EXPECT_EQ(seen, waits) << "a001 is there at the first look and read at once";
    EXPECT_EQ(run.status().StatusText, "a002.BMP" + std::string(30, ' '));
    const auto colours = decoded_colours(movie_, 32, 24);
    ASSERT_EQ(colours.size(), 2u);
    EXPECT_EQ(colours[0], (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(colours[1], (std::array<int, 3>{0, 0, 255}));
  }
}

TEST_F(ConversionRunTest, PauseGivenBySecondsIsKeptBetweenLooks) {
  load_chart("a001\n");
  ConversionRun run(chart_, "BMP", frontend_);
  run.WaitSeconds = 1;
  std::thread renderer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(write_picture(dir_ / "a001.BMP", 32, 24, 9, 9, 9));
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(convert(run, true, false), 1);
  const auto waited = std::chrono::steady_clock::now() - start;
  renderer.join();
  // The picture came at once, but the next look is a whole second after the first.
  EXPECT_GE(waited, std::chrono::milliseconds(950));
}

TEST_F(ConversionRunTest, StopWhileWaitingEndsTheRunAtOnce) {
  for (const std::int16_t seconds : {std::int16_t(0), std::int16_t(30)}) {
    load_chart("a001\na002\n");
    picture("a001.BMP");
    RecordingFrontend frontend;
    ConversionRun run(chart_, "BMP", frontend);
    run.WaitSeconds = seconds;
    std::thread closer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      run.stop();  // the window's close request, from elsewhere
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(convert(run, true, false), 0);
    closer.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "-S" << seconds;
    EXPECT_TRUE(run.status().stopped());
    EXPECT_TRUE(frontend.messages.empty());
    EXPECT_EQ(probe_movie(movie_).picture_positions, std::vector<long>{0});
  }
}

// A limit on the address space cannot work beside a sanitizer's shadow memory.
#ifndef QUENBEL_SANITIZED
TEST_F(ConversionRunTest, RunningOutOfMemoryWhileLoadingFailsCleanly) {
  // A pixmap whose header promises 18000 x 18000 pixels: the bitmap for it needs 972 MB. Its
  // file holds one row, so the claim is not refused as damaged before the allocation is tried.
  load_chart("a001\nbig001.ppm\n");
  picture("a001.BMP");
  write_file(dir_ / "big001.ppm", "P6\n18000 18000\n255\n" + std::string(18000 * 3 + 1000, '\x7f'));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child may grow by a little, not by what the big picture needs.
    long pages = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
      std::fclose(statm);
    }
    const rlim_t limit = rlim_t(pages) * rlim_t(sysconf(_SC_PAGESIZE)) + 64 * 1024 * 1024;
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_AS, &rl);
    RecordingFrontend frontend;
    ConversionRun run(chart_, "BMP", frontend);
    const int result = run.ConvertTimechart(movie_, options_, false, false);
    const bool told = !frontend.messages.empty() &&
                      frontend.messages.back() == "OpenDIB: コンバートに失敗しました。(MEMORY)";
    if (!told) std::fprintf(stderr, "result %d, last message %s\n", result,
                            frontend.messages.empty() ? "(none)" : frontend.messages.back().c_str());
    _exit(result == 0 && told ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(probe_movie(movie_).picture_positions, std::vector<long>{0});
}
#endif

}  // namespace

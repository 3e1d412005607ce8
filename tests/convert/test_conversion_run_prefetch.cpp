// The run with pictures read ahead and kept for their next frame, against the same run reading
// each picture when its frame comes: the same movie, the same steps in the same order.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "chart/timechart.h"
#include "convert/conversion_run.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

// Every step the run takes through its frontend, as one line each. Progress is kept apart: it
// follows the frames reaching the file, which encoders on worker threads time as they go.
struct TracingFrontend : Frontend {
  std::vector<std::string> trace;
  std::vector<std::int64_t> progress;  // frames in the file, as reported
  std::function<void()> on_process;
  bool shows_pictures = true;
  bool ShowsPictures() const override { return shows_pictures; }
  void ProcessMessages() override {
    trace.push_back("process");
    if (on_process) on_process();
  }
  void FitToPicture(const Dib& picture) override {
    trace.push_back("fit " + std::to_string(picture.width()) + "x" + std::to_string(picture.height()));
  }
  void ShowPicture(const Dib* picture, const std::string& status_text) override {
    trace.push_back(std::string(picture ? "show " : "show none ") + status_text);
  }
  void ShowMessage(const std::string& text) override { trace.push_back("message " + text); }
  void ReportProgress(std::int64_t done, std::int64_t) override { progress.push_back(done); }
};

struct LoadCounter {
  std::mutex mutex;
  std::map<std::string, int> calls;
  PictureLoader loader() {
    return [this](const std::string& path) {
      {
        std::lock_guard lock(mutex);
        ++calls[fs::path(path).filename().string()];
      }
      return load_picture_shared(path);
    };
  }
  int total() {
    std::lock_guard lock(mutex);
    int sum = 0;
    for (const auto& [name, n] : calls) sum += n;
    return sum;
  }
};

PrefetchSettings sequential() {
  PrefetchSettings s;
  s.workers = 0;
  s.cache_bytes = 0;
  return s;
}

CompressOptions options_for(std::uint32_t handler) {
  CompressOptions options = uncompressed_options();
  options.fccHandler = handler;
  return options;
}

// What independent readers see of a movie: ffprobe's packets and ffmpeg's frame checksums.
std::string movie_summary(const std::string& path) {
  return run_command("ffprobe -v error -select_streams v:0 -show_entries packet=pts,dts,size,flags -of csv=p=0 " +
                     quoted(path) + " 2>&1") +
         run_command("ffmpeg -v error -i " + quoted(path) + " -f framemd5 - 2>&1 | grep -v '^#'");
}

class PrefetchRunTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void load_chart(const std::string& text) { ASSERT_EQ(LoadTimechart(chart_, write_file(dir_ / "anim.tch", text)), 1); }
  void pictures(const std::string& stem, int count, int width = 64, int height = 48) {
    for (int n = 1; n <= count; ++n) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%03d.BMP", stem.c_str(), n);
      // A gradient per picture, so that compressors have something to work on.
      ImageFile* file = image_open_write(dir_ / name, width, height, 0);
      ASSERT_NE(file, nullptr);
      std::vector<PixelWord> line(static_cast<std::size_t>(width));
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
          line[std::size_t(x)] = make_pixel(unsigned(x * 4), unsigned(y * 5), unsigned(n * 9));
        image_write_line(file, line.data());
      }
      ASSERT_EQ(image_close(file), 1);
    }
  }
  // Converts with the given prefetch settings; the trace of frontend steps comes back. The
  // frames in the file, as reported, never go back and end at every frame of a written movie.
  std::vector<std::string> convert(const PrefetchSettings& settings, const std::string& movie, int& result,
                                   const CompressOptions& options, bool wait = false, bool remove = false) {
    TracingFrontend frontend;
    frontend.shows_pictures = shows_pictures_;
    ConversionRun run(chart_, "BMP", frontend);
    run.Prefetch = settings;
    result = run.ConvertTimechart(movie, options, wait, remove);
    EXPECT_TRUE(std::is_sorted(frontend.progress.begin(), frontend.progress.end()));
    if (result == 1) {
      EXPECT_FALSE(frontend.progress.empty());
      if (!frontend.progress.empty()) {
        EXPECT_EQ(frontend.progress.back(), run.count_frames());
      }
    }
    return frontend.trace;
  }

  ScratchDir dir_;
  Timechart chart_;
  bool shows_pictures_ = true;
};

// Sets QUENBEL_ENCODE_THREADS while it lives.
class EncodeThreads {
 public:
  explicit EncodeThreads(int n) { ::setenv("QUENBEL_ENCODE_THREADS", std::to_string(n).c_str(), 1); }
  ~EncodeThreads() { ::unsetenv("QUENBEL_ENCODE_THREADS"); }
};

struct PrefetchMovieCase {
  const char* name;
  const char* chart;
  std::uint32_t handler;
  int loads;  // loader calls with the cache
};

class PrefetchSameMovieTest : public PrefetchRunTest, public ::testing::WithParamInterface<PrefetchMovieCase> {};

TEST_P(PrefetchSameMovieTest, PrefetchAndCacheWriteTheSameMovieAsReadingEachFrame) {
  const PrefetchMovieCase& c = GetParam();
  load_chart(c.chart);
  pictures("a", 12);
  const CompressOptions options = options_for(c.handler);
  int plain = 0, ahead = 0;
  const auto plain_trace = convert(sequential(), dir_ / "plain.avi", plain, options);
  LoadCounter counter;
  PrefetchSettings settings;
  settings.loader = counter.loader();
  const auto ahead_trace = convert(settings, dir_ / "ahead.avi", ahead, options);
  ASSERT_EQ(plain, 1);
  ASSERT_EQ(ahead, 1);
  EXPECT_EQ(ahead_trace, plain_trace);
  const std::string summary = movie_summary(dir_ / "plain.avi");
  ASSERT_NE(summary.find("K"), std::string::npos) << summary;
  EXPECT_EQ(movie_summary(dir_ / "ahead.avi"), summary);
  EXPECT_EQ(read_text(dir_ / "ahead.avi"), read_text(dir_ / "plain.avi"));
  EXPECT_EQ(counter.total(), c.loads);
}

INSTANTIATE_TEST_SUITE_P(
    Charts, PrefetchSameMovieTest,
    ::testing::Values(
        PrefetchMovieCase{"Uncompressed", ".wait 2\na[1-12]\n", make_fourcc('D', 'I', 'B', ' '), 12},
        PrefetchMovieCase{"RepeatsUncompressed", ".rep 5\na[1-4]\n.endrep\na[5-12]\n", make_fourcc('D', 'I', 'B', ' '), 12},
        PrefetchMovieCase{"RepeatsVideo1", ".wait 3\n.rep 4\na[1-6]\n.endrep\n", make_fourcc('M', 'S', 'V', 'C'), 6},
        PrefetchMovieCase{"RepeatsMotionJpeg", ".rep 3\na[1-12]\n.endrep\na001\n", make_fourcc('M', 'J', 'P', 'G'), 12},
        // The same picture named frame after frame is one picture held.
        PrefetchMovieCase{"NamedAgainAndAgain", "a001\na001\na001\na002\na001\n", make_fourcc('M', 'S', 'V', 'C'), 2}),
    [](const ::testing::TestParamInfo<PrefetchMovieCase>& info) { return std::string(info.param.name); });

TEST_F(PrefetchRunTest, UnloadableThirdPictureGivesTheSameStepsInTheSameOrder) {
  load_chart(".rep 2\na[1-5]\n.endrep\n");
  pictures("a", 5);
  write_file(dir_ / "a003.BMP", "BM not a bitmap");
  int plain = 1, ahead = 1;
  const CompressOptions options = uncompressed_options();
  const auto plain_trace = convert(sequential(), dir_ / "plain.avi", plain, options);
  const auto ahead_trace = convert(PrefetchSettings{}, dir_ / "ahead.avi", ahead, options);
  EXPECT_EQ(plain, 0);
  EXPECT_EQ(ahead, 0);
  EXPECT_EQ(ahead_trace, plain_trace);
  // The message at its place: after the second frame, before the failure.
  std::vector<std::string> messages;
  for (const std::string& step : ahead_trace)
    if (step.rfind("message ", 0) == 0) messages.push_back(step);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "message ビットマップファイル(" + (dir_ / "a003.BMP") + ")を開けません\n" + (dir_ / "a003.BMP") +
                             " は BMP のファイルですが、壊れているか、読めない種類です。");
  EXPECT_EQ(messages[1], "message OpenDIB: コンバートに失敗しました。");
  EXPECT_EQ(probe_movie(dir_ / "ahead.avi").picture_positions, (std::vector<long>{0, 1}));
  EXPECT_EQ(read_text(dir_ / "ahead.avi"), read_text(dir_ / "plain.avi"));
}

TEST_F(PrefetchRunTest, HoldingPicturesLongerLoadsAndShowsNothingMore) {
  std::map<int, std::vector<std::string>> traces;
  for (const int wait : {1, 1000}) {
    load_chart(".wait " + std::to_string(wait) + "\na[1-5]\n");
    pictures("a", 5);
    LoadCounter counter;
    PrefetchSettings settings;
    settings.loader = counter.loader();
    int result = 0;
    traces[wait] = convert(settings, dir_ / "held.avi", result, uncompressed_options());
    ASSERT_EQ(result, 1);
    EXPECT_EQ(counter.total(), 5) << wait;
    EXPECT_EQ(probe_movie(dir_ / "held.avi").frames, 5 * wait) << wait;
  }
  EXPECT_EQ(traces[1000].size(), traces[1].size()) << "work per picture, not per movie frame";
}

TEST_F(PrefetchRunTest, PictureChangedBetweenRepeatsIsReadAgain) {
  load_chart("a001\nb001\na001\n");
  ASSERT_TRUE(write_picture(dir_ / "a001.BMP", 32, 24, 255, 0, 0));
  ASSERT_TRUE(write_picture(dir_ / "b001.BMP", 32, 24, 0, 255, 0));
  LoadCounter counter;
  PrefetchSettings settings;
  settings.workers = 1;
  settings.pictures_ahead = 1;  // the third frame is read only once the second is taken
  settings.loader = counter.loader();
  TracingFrontend frontend;
  int processed = 0;
  frontend.on_process = [&] {
    // At the second frame a renderer replaces the first picture.
    if (++processed == 2) {
      ASSERT_TRUE(write_picture(dir_ / "new.BMP", 32, 24, 0, 0, 255));
      fs::rename(dir_ / "new.BMP", dir_ / "a001.BMP");
    }
  };
  ConversionRun run(chart_, "BMP", frontend);
  run.Prefetch = settings;
  ASSERT_EQ(run.ConvertTimechart(dir_ / "out.avi", uncompressed_options(), false, false), 1);
  EXPECT_EQ(counter.total(), 3);
  const auto colours = decoded_colours(dir_ / "out.avi", 32, 24);
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_EQ(colours[0], (std::array<int, 3>{255, 0, 0}));
  EXPECT_EQ(colours[1], (std::array<int, 3>{0, 255, 0}));
  EXPECT_EQ(colours[2], (std::array<int, 3>{0, 0, 255}));
}

TEST_F(PrefetchRunTest, WithoutPicturesOnShowRepeatsWhosePacketsAreKeptAreNotRead) {
  // Twelve pictures ten times over, no picture kept decoded: the window reads each frame's
  // picture to show it, the console reads each picture about once and writes the same movie.
  load_chart(".rep 10\na[1-12]\n.endrep\n");
  pictures("a", 12);
  // One encoder in the frame loop's thread: each first encoding is back before the frame loop
  // goes on, so which frames are read no longer depends on how busy the machine is.
  const EncodeThreads serial(1);
  const CompressOptions options = options_for(make_fourcc('M', 'J', 'P', 'G'));
  std::map<bool, int> loads;
  for (const bool shown : {true, false}) {
    shows_pictures_ = shown;
    LoadCounter counter;
    PrefetchSettings settings;
    settings.cache_bytes = 0;
    settings.loader = counter.loader();
    int result = 0;
    convert(settings, dir_ / (shown ? "shown.avi" : "console.avi"), result, options);
    ASSERT_EQ(result, 1) << shown;
    loads[shown] = counter.total();
  }
  EXPECT_EQ(loads[true], 120);
  EXPECT_EQ(loads[false], 12);
  EXPECT_EQ(read_text(dir_ / "console.avi"), read_text(dir_ / "shown.avi"));
  EXPECT_EQ(probe_movie(dir_ / "console.avi").frames, 120);
}

TEST_F(PrefetchRunTest, WithoutPicturesOnShowAPictureChangedBetweenRepeatsIsEncodedAnew) {
  load_chart(".rep 10\na001\nb001\nc001\n.endrep\n");
  ASSERT_TRUE(write_picture(dir_ / "a001.BMP", 32, 24, 255, 0, 0));
  ASSERT_TRUE(write_picture(dir_ / "b001.BMP", 32, 24, 0, 255, 0));
  ASSERT_TRUE(write_picture(dir_ / "c001.BMP", 32, 24, 255, 255, 255));
  PrefetchSettings settings;
  settings.workers = 1;
  settings.pictures_ahead = 1;
  settings.cache_bytes = 0;
  TracingFrontend frontend;
  frontend.shows_pictures = false;
  int processed = 0;
  frontend.on_process = [&] {
    // Halfway through, a renderer replaces the first picture.
    if (++processed == 15) {
      ASSERT_TRUE(write_picture(dir_ / "new.BMP", 32, 24, 0, 0, 255));
      fs::rename(dir_ / "new.BMP", dir_ / "a001.BMP");
    }
  };
  ConversionRun run(chart_, "BMP", frontend);
  run.Prefetch = settings;
  ASSERT_EQ(run.ConvertTimechart(dir_ / "out.avi", options_for(make_fourcc('M', 'J', 'P', 'G')), false, false), 1);
  const auto colours = decoded_colours(dir_ / "out.avi", 32, 24);
  ASSERT_EQ(colours.size(), 30u);
  // Motion JPEG is near, not exact: each frame is told by its nearest colour.
  const auto named = [](const std::array<int, 3>& c) {
    if (c[0] > 200 && c[1] > 200 && c[2] > 200) return 'w';
    if (c[0] > 200 && c[1] < 60 && c[2] < 60) return 'r';
    if (c[1] > 200 && c[0] < 60 && c[2] < 60) return 'g';
    if (c[2] > 200 && c[0] < 60 && c[1] < 60) return 'b';
    return '?';
  };
  std::string seen;
  for (const auto& c : colours) seen += named(c);
  // The old picture up to the change (frame 15 give or take the frames read ahead), the new one
  // from there on; the others throughout.
  const std::string before = "rgw", after = "bgw";
  ASSERT_EQ(seen.substr(0, 3 * 4), before + before + before + before) << seen;
  ASSERT_EQ(seen.substr(3 * 7), after + after + after) << seen;
  const std::size_t first_new = seen.find('b');
  ASSERT_NE(first_new, std::string::npos) << seen;
  for (std::size_t i = 0; i < seen.size(); i += 3) EXPECT_EQ(seen[i], i < first_new ? 'r' : 'b') << seen;
  for (std::size_t i = 1; i < seen.size(); i += 3) EXPECT_EQ(seen[i], 'g') << seen;
}

TEST_F(PrefetchRunTest, DeletingWaitsForEachFrameAndGoesInFrameOrder) {
  load_chart("a[1-20]\n");
  pictures("a", 20);
  std::int64_t written = 0;  // frames the run reported, each after its write
  bool in_order = true, never_early = true;
  auto look = [&] {
    int gone = 0;
    bool gap = false;
    for (int n = 1; n <= 20; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "a%03d.BMP", n);
      if (fs::exists(dir_ / name)) gap = true;
      else if (gap) in_order = false;
      else ++gone;
    }
    if (gone > written) never_early = false;
  };
  struct Watching : TracingFrontend {
    std::function<void(std::int64_t)> on_progress;
    void ReportProgress(std::int64_t done, std::int64_t total) override {
      TracingFrontend::ReportProgress(done, total);
      on_progress(done);
    }
  } watching;
  watching.on_process = look;
  watching.on_progress = [&](std::int64_t done) {
    written = done;
    look();
  };
  ConversionRun deleting(chart_, "BMP", watching);
  ASSERT_EQ(deleting.ConvertTimechart(dir_ / "out.avi", uncompressed_options(), true, true), 1);
  EXPECT_TRUE(in_order);
  EXPECT_TRUE(never_early);
  for (int n = 1; n <= 20; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "a%03d.BMP", n);
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  }
  EXPECT_EQ(probe_movie(dir_ / "out.avi").picture_positions.size(), 20u);
}

TEST_F(PrefetchRunTest, DeletedPictureNamedAgainIsWaitedForAnew) {
  load_chart("a001\nb001\na001\n");
  ASSERT_TRUE(write_picture(dir_ / "a001.BMP", 32, 24, 255, 0, 0));
  ASSERT_TRUE(write_picture(dir_ / "b001.BMP", 32, 24, 0, 255, 0));
  TracingFrontend frontend;
  ConversionRun run(chart_, "BMP", frontend);
  std::thread renderer([&] {
    // The renderer makes the picture again once the run has taken (and deleted) the first one.
    for (int i = 0; i < 500 && fs::exists(dir_ / "b001.BMP"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(write_picture(dir_ / "new.BMP", 32, 24, 0, 0, 255));
    fs::rename(dir_ / "new.BMP", dir_ / "a001.BMP");
  });
  const int result = run.ConvertTimechart(dir_ / "out.avi", uncompressed_options(), true, true);
  renderer.join();
  ASSERT_EQ(result, 1);
  const auto colours = decoded_colours(dir_ / "out.avi", 32, 24);
  ASSERT_EQ(colours.size(), 3u);
  EXPECT_EQ(colours[2], (std::array<int, 3>{0, 0, 255})) << "the new picture, not the deleted one";
  int waits = 0;
  for (const std::string& step : frontend.trace)
    if (step.find("待機: a001.BMP") != std::string::npos) ++waits;
  EXPECT_EQ(waits, 1);
}

TEST_F(PrefetchRunTest, StopDuringPrefetchEndsTheReadingAndLeavesAReadableMovie) {
  load_chart(".rep 50\na[1-8]\n.endrep\n");
  pictures("a", 8);
  std::atomic<int> loads{0};
  PrefetchSettings settings;
  settings.cache_bytes = 0;
  settings.loader = [&loads](const std::string& path) {
    ++loads;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return load_picture_shared(path);
  };
  RecordingFrontend frontend;
  ConversionRun run(chart_, "BMP", frontend);
  run.Prefetch = settings;
  frontend.on_process = [&] {
    if (frontend.progress_done == 5) run.stop();
  };
  EXPECT_EQ(run.ConvertTimechart(dir_ / "out.avi", uncompressed_options(), false, false), 0);
  EXPECT_TRUE(run.status().stopped());
  EXPECT_TRUE(frontend.messages.empty());
  EXPECT_EQ(probe_movie(dir_ / "out.avi").picture_positions, (std::vector<long>{0, 1, 2, 3, 4}));
  const std::atomic<bool> probe_running{false};
  PicturePrefetch probe(settings, PicturePrefetch::Mode::Plain, probe_running);
  EXPECT_LE(loads.load(), 5 + probe.pictures_ahead()) << "nothing read after the stop";
}

// Microsoft Video 1 with a key frame every 8 pictures, and pictures of 1.4 MB.
CompressOptions video1_every_8() {
  CompressOptions options = options_for(make_fourcc('M', 'S', 'V', 'C'));
  options.dwFlags = AVICOMPRESSF_KEYFRAMES;
  options.dwKeyFrameEvery = 8;
  return options;
}

// Most of the pictures wait for their run's worker without their pixels and are read again
// then. The movie is the one a single encoder writes from pictures held all along.
TEST_F(PrefetchRunTest, PicturesReadAgainForTheirEncoderMakeTheSameMovie) {
  load_chart("a[1-30]\n");
  pictures("a", 30, 800, 600);
  const CompressOptions options = video1_every_8();
  int one = 0, many = 0;
  {
    const EncodeThreads threads(1);
    convert(PrefetchSettings{}, dir_ / "one.avi", one, options);
  }
  LoadCounter counter;
  PrefetchSettings settings;
  settings.loader = counter.loader();
  {
    const EncodeThreads threads(4);
    convert(settings, dir_ / "many.avi", many, options);
  }
  ASSERT_EQ(one, 1);
  ASSERT_EQ(many, 1);
  EXPECT_EQ(read_text(dir_ / "many.avi"), read_text(dir_ / "one.avi"));
  EXPECT_GT(counter.total(), 30) << "pictures were read again";
}

// A picture replaced between its first read and its encoder's turn cannot be read again as it
// was: the run fails at that frame with a message, and the movie holds the frames before it.
// The first picture read a second time is the one replaced, just before that read.
TEST_F(PrefetchRunTest, PictureReplacedBeforeItsEncoderCameFailsTheRunThere) {
  load_chart("a[1-30]\n");
  pictures("a", 30, 800, 600);
  std::mutex mutex;
  std::map<std::string, int> reads;
  std::string victim;
  PrefetchSettings settings;
  settings.loader = [&](const std::string& path) {
    bool replace = false;
    {
      std::lock_guard lock(mutex);
      replace = ++reads[path] == 2 && victim.empty();
      if (replace) victim = path;
    }
    // Another picture moved into its place: a new file.
    if (replace) fs::copy_file(dir_ / "a001.BMP", path + ".new"), fs::rename(path + ".new", path);
    return load_picture_shared(path);
  };
  TracingFrontend frontend;
  ConversionRun run(chart_, "BMP", frontend);
  run.Prefetch = settings;
  const EncodeThreads threads(4);
  const int result = run.ConvertTimechart(dir_ / "out.avi", video1_every_8(), false, false);
  // A machine so busy that the frame loop never got ahead of the encoders drops no picture.
  if (victim.empty()) GTEST_SKIP() << "no picture waited without its pixels";
  EXPECT_EQ(result, 0);
  ASSERT_FALSE(frontend.trace.empty());
  EXPECT_EQ(frontend.trace.back(), "message AVIStreamWrite: コンバートに失敗しました。(FILEREAD)");
  const int frame = std::stoi(fs::path(victim).stem().string().substr(1)) - 1;  // a012 is frame 11
  EXPECT_EQ(probe_movie(dir_ / "out.avi").picture_positions.size(), std::size_t(frame));
}
}  // namespace

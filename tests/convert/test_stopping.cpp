// Stopping: encoders that let go of frames they cannot finish in time, a writer that gives up its
// waits, and runs over charts of a billion frames that count, check and stop without walking them.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "chart/timechart.h"
#include "convert/codec_catalogue.h"
#include "convert/conversion_run.h"
#include "convert/movie_writer.h"
#include "convert/parallel_encoder.h"
#include "platform/usable_cores.h"
#include "tests/convert/avi_support.h"
#include "tests/convert/encoder_support.h"
#include "tests/convert/conversion_run_support.h"

namespace {

using avi_test::make_picture;
using avi_test::config_for;
using avi_test::format_of;
using avi_test::options_for;

// A gate that a picture's reload waits at until it is opened (or a minute has passed, so that a
// broken test fails instead of hanging). `token` is held by every reload made here: once it is
// the only holder, the encoder that kept the reloads is gone.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  std::shared_ptr<int> token = std::make_shared<int>(0);

  void pass() {
    entered = true;
    std::unique_lock lock(mutex);
    opened_cv.wait_for(lock, std::chrono::minutes(1), [this] { return opened; });
    left = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex);
      opened = true;
    }
    opened_cv.notify_all();
  }
  // Waits (a minute at most) until nothing but the gate holds the token.
  bool released_by_all() const {
    for (int i = 0; i < 6000 && token.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return token.use_count() == 1;
  }
};

// Pictures of 3 MB are more than the encoders hold while they wait: each is dropped as it is
// queued and read again by its worker, which is where the gate stops the frame `blocked`.
constexpr int side = 1024;

PictureReload reload_for(int frame, int blocked, Gate& gate, int width = side) {
  return [frame, blocked, &gate, width, token = gate.token]() -> std::shared_ptr<const Dib> {
    if (frame == blocked) gate.pass();
    return make_picture(width, width, 24, frame);
  };
}

// Queues `frames` pictures of `width` x `width`, takes the first frame, and abandons the encoder
// while a worker is held at the gate in the middle of the second.
void abandon_with_a_worker_at_the_gate(const EncoderConfig& config, const ParallelEncoder::Limits& limits, int width,
                                       int frames) {
  Gate gate;
  const int run_length = codec_parallel_runs(*config.codec, config.options);
  ASSERT_GT(run_length, 1);
  {
    ParallelEncoder encoder(config, run_length, codec_run_join(*config.codec), limits);
    for (int i = 0; i < frames; ++i) {
      std::shared_ptr<const Dib> picture = make_picture(width, width, 24, i);
      const PictureFormat format = format_of(*picture);
      encoder.submit(i, format, std::move(picture), reload_for(i, 1, gate, width));
    }
    ParallelEncoder::Done done;
    ASSERT_TRUE(encoder.take_next(done, true));
    EXPECT_EQ(done.position, 0);
    EXPECT_EQ(done.error, 0);
    // The frame at the gate is not done by the deadline.
    EXPECT_FALSE(encoder.take_next_until(done, std::chrono::steady_clock::now() + std::chrono::milliseconds(100)));
    for (int i = 0; i < 500 && !gate.entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gate.entered);
    encoder.abandon();
  }
  // Gone without waiting for the worker at the gate, which finishes on its own once it opens.
  EXPECT_FALSE(gate.left);
  gate.open();
  EXPECT_TRUE(gate.released_by_all());
}

TEST(AbandonedEncoder, LetsGoOfAFrameInProgressWithoutWaitingForIt) {
  ParallelEncoder::Limits limits;
  limits.workers = 2;
  abandon_with_a_worker_at_the_gate(config_for("MSVC", side, side), limits, side, 4);
}

TEST(AbandonedWriter, WritesWhatIsEncodedAndClosesAReadableMovie) {
  quenbel_test::ScratchDir dir;
  const std::string file = dir.file("stopped.avi");
  Gate gate;
  constexpr int blocked = 3, frames = 150;
  {
    MovieWriter writer;
    writer.set_encode_threads(2);
    std::atomic<int> checks{0};
    // Gives up every wait: a queue that fills behind the frame at the gate returns at once.
    writer.set_wait_check([&checks] {
      ++checks;
      return false;
    });
    ASSERT_GT(codec_parallel_runs(*find_codec(make_fourcc('M', 'S', 'V', 'C')), options_for("MSVC")), blocked);
    const std::unique_ptr<Dib> first = make_picture(side, side, 24, 0);
    ASSERT_EQ(writer.OpenMovie(file, options_for("MSVC"), *first, 30), 1);
    ASSERT_GT(writer.encode_workers(), 0);
    // As a stopped run does, nothing more is written once a wait was given up.
    for (int i = 0; i < frames && checks.load() == 0; ++i)
      EXPECT_EQ(writer.WriteMovieFrame(i, make_picture(side, side, 24, i), reload_for(i, blocked, gate)), 0) << i;
    EXPECT_GT(checks.load(), 0) << "the queue never filled";
    // The frames before the gate are in its run: they are encoded once a worker is at the gate.
    for (int i = 0; i < 6000 && !gate.entered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(gate.entered);
    writer.AbandonQueued(std::chrono::steady_clock::now() + std::chrono::milliseconds(300));
    EXPECT_EQ(writer.FramesWritten(), blocked);
    EXPECT_EQ(writer.CloseMovie(), 0);
  }
  EXPECT_FALSE(gate.left);
  gate.open();
  EXPECT_TRUE(gate.released_by_all());
  const std::vector<avi_test::ProbePacket> packets = avi_test::probe_packets(file);
  ASSERT_EQ(packets.size(), std::size_t(blocked));
  for (int i = 0; i < blocked; ++i) EXPECT_EQ(packets[std::size_t(i)].pts, i);
}

// Keeps the calling thread, and the threads it starts, on one core while it lives.
class OneCore {
 public:
  OneCore() {
    CPU_ZERO(&saved_);
    cpu_set_t set;
    CPU_ZERO(&set);
    ok_ = sched_getaffinity(0, sizeof saved_, &saved_) == 0;
    for (int cpu = 0; ok_ && cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &saved_)) {
        CPU_SET(cpu, &set);
        ok_ = sched_setaffinity(0, sizeof set, &set) == 0;
        return;
      }
    ok_ = false;
  }
  ~OneCore() {
    if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  bool ok() const { return ok_; }

 private:
  cpu_set_t saved_;
  bool ok_ = false;
};

// On one core, with no number of threads set, an encoder that never encodes a frame twice still
// works on a worker of its own, so that a stop leaves the frame in progress to it; Video 1, whose
// runs would each encode a frame twice, stays in the calling thread.
TEST(OneCore, EncoderOffTheCallingThreadIsLetGoOfMidFrame) {
  // No number of threads set while it runs, whatever the environment says.
  struct NoThreadsSet {
    const char* set = std::getenv("QUENBEL_ENCODE_THREADS");
    const std::string saved = set ? set : "";
    NoThreadsSet() { unsetenv("QUENBEL_ENCODE_THREADS"); }
    ~NoThreadsSet() {
      if (set) setenv("QUENBEL_ENCODE_THREADS", saved.c_str(), 1);
    }
  } no_threads_set;
  {
    const OneCore one_core;
    ASSERT_TRUE(one_core.ok());
    ASSERT_EQ(usable_cores(), 1);
    const auto small = make_picture(64, 48, 24);
    for (const auto& [code, workers] : {std::pair{"cvid", 1}, std::pair{"MJPG", 1}, std::pair{"MSVC", 0}}) {
      quenbel_test::ScratchDir dir;
      MovieWriter writer;
      ASSERT_EQ(writer.OpenMovie(dir.file("one.avi"), options_for(code), *small, 30), 1) << code;
      EXPECT_EQ(writer.encode_workers(), workers) << code;
      EXPECT_EQ(writer.CloseMovie(), 0);
    }

    // The one worker, held at the gate in the middle of a frame, is let go of at once. Every
    // picture but the first is dropped as it is queued and read again by the worker.
    ASSERT_EQ(codec_run_join(*find_codec(make_fourcc('c', 'v', 'i', 'd'))), RunJoin::Restart);
    ParallelEncoder::Limits limits;
    limits.workers = 1;
    limits.held_bytes = 0;
    abandon_with_a_worker_at_the_gate(config_for("cvid", 64, 64), limits, 64, 3);
  }
}

// 32767 passes of 32767 passes: over a billion frames, which a walk takes many minutes over.
constexpr const char* billion = ".rep 32767\n.rep 32767\na001\n.endrep\n.endrep\n";
constexpr std::int64_t billion_frames = std::int64_t(32767) * 32767;

class BillionFrames : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(run_test::write_picture(dir_ / "a001.BMP", 8, 8, 1, 2, 3)); }
  void load(const std::string& text) { ASSERT_EQ(load_timechart_from_bytes(chart_, text, dir_.path().string() + "/"), 1); }

  quenbel_test::ScratchDir dir_;
  Timechart chart_;
  run_test::RecordingFrontend frontend_;
};

TEST_F(BillionFrames, CountAndPreCheckNeedNoWalk) {
  load(billion);
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(run.count_frames(), billion_frames);
  EXPECT_EQ(run.CheckPictures(dir_ / "quenbel.log"), 1);
  EXPECT_FALSE(run.status().stopped());
  EXPECT_TRUE(frontend_.messages.empty());
}

TEST_F(BillionFrames, StopEndsThePreCheck) {
  // The missing picture after the billion frames makes the pre-check walk them all.
  load(std::string(billion) + "missing\n");
  ConversionRun run(chart_, "BMP", frontend_);
  frontend_.on_process = [&] {
    if (frontend_.process_calls == 1000) run.stop();
  };
  EXPECT_EQ(run.CheckPictures(dir_ / "quenbel.log"), 0);
  EXPECT_TRUE(run.status().stopped());
  EXPECT_LT(frontend_.process_calls, 1100);
  EXPECT_TRUE(frontend_.messages.empty());
}

TEST_F(BillionFrames, StopEndsTheConversionWithoutWalkingTheRest) {
  load(billion);
  ConversionRun run(chart_, "BMP", frontend_);
  frontend_.on_process = [&] {
    if (frontend_.progress_done == 3) run.stop();
  };
  const std::string movie = dir_ / "out.avi";
  EXPECT_EQ(run.ConvertTimechart(movie, run_test::uncompressed_options(), false, false), 0);
  EXPECT_TRUE(run.status().stopped());
  EXPECT_EQ(frontend_.progress_total, billion_frames);
  EXPECT_LT(frontend_.process_calls, 10000);
  EXPECT_EQ(run_test::probe_movie(movie).picture_positions, (std::vector<long>{0, 1, 2}));
}

TEST_F(BillionFrames, MovieLongerThanItsPositionsIsRefusedBeforeItIsOpened) {
  const std::string movie = dir_ / "out.avi";
  // 32767 x 3 frames held 32767 each, and then 2^31 frames exactly, the most there are.
  load(".wait 32767\n.rep 32767\n.rep 3\na001\n.endrep\n.endrep\n");
  ConversionRun refused(chart_, "BMP", frontend_);
  EXPECT_EQ(refused.ConvertTimechart(movie, run_test::uncompressed_options(), false, false), 0);
  ASSERT_EQ(frontend_.messages.size(), 1u);
  EXPECT_NE(frontend_.messages[0].find("3221028867"), std::string::npos) << frontend_.messages[0];
  EXPECT_NE(frontend_.messages[0].find("2147483648"), std::string::npos) << frontend_.messages[0];
  EXPECT_FALSE(refused.status().stopped());
  EXPECT_FALSE(std::filesystem::exists(movie));

  load(".wait 32767\n.rep 32767\na001\n.endrep\n.rep 32767\na001\n.endrep\na001\na001\na001\na001\n"
       ".wait 1\na001\na001\n");
  ASSERT_EQ(count_timechart_held_frames(chart_), 2147483648u);
  frontend_.messages.clear();
  ConversionRun accepted(chart_, "BMP", frontend_);
  frontend_.on_process = [&] {
    if (frontend_.progress_done == 1) accepted.stop();
  };
  EXPECT_EQ(accepted.ConvertTimechart(movie, run_test::uncompressed_options(), false, false), 0);
  EXPECT_TRUE(accepted.status().stopped());
  EXPECT_TRUE(frontend_.messages.empty());
  EXPECT_EQ(run_test::probe_movie(movie).picture_positions, std::vector<long>{0});
}

}  // namespace

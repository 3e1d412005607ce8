// The share of cores between loaders and encoders, for each kind of picture and encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <limits>

#include "convert/movie_writer.h"
#include "convert/parallel_encoder.h"
#include "convert/worker_split.h"
#include "platform/usable_cores.h"
#include "tests/convert/avi_support.h"
#include "tests/support/scratch_dir.h"

namespace {

using namespace avi_test;

TEST(WorkerSplit, LoaderCoresFollowWhatAPictureCostsToLoad) {
  struct Case {
    int cores;
    bool decoded;
    int loaders;
  } cases[] = {
      // Library pictures and bitmaps: one core in four.
      {1, false, 0}, {2, false, 0}, {3, false, 0}, {4, false, 1}, {7, false, 1}, {8, false, 2}, {15, false, 3},
      {16, false, 4}, {64, false, 16},
      // Decoded pictures: four cores or two thirds of them, whichever is more, never more than there are.
      {1, true, 1}, {2, true, 2}, {4, true, 4}, {6, true, 4}, {8, true, 5}, {15, true, 10}, {64, true, 42},
      // No cores known counts as one.
      {0, false, 0}, {0, true, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(loader_cores(c.cores, c.decoded), c.loaders) << c.cores << " cores, decoded " << c.decoded;
}

TEST(WorkerSplit, EncodersOfStandAloneFramesLeaveTheLoadersTheirCores) {
  struct Case {
    int cores, loaders;
    bool stand_alone;
    int encoders;
  } cases[] = {
      {8, 1, true, 7},   {15, 1, true, 14}, {16, 2, true, 14}, {4, 0, true, 4},  {2, 0, true, 2},
      // At least two encoders, or one on one core.
      {8, 5, true, 3},   {4, 4, true, 2},   {2, 2, true, 2},   {1, 1, true, 1},  {15, 10, true, 5},
      // Key-frame runs take every core whatever the loaders need.
      {8, 5, false, 8},  {15, 1, false, 15}, {1, 1, false, 1}, {2, 2, false, 2},
      // Nonsense in gives a usable count out.
      {0, 0, true, 1},   {8, -3, true, 8},  {0, 0, false, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(encoder_threads(c.cores, c.loaders, c.stand_alone), c.encoders)
        << c.cores << " cores, " << c.loaders << " loaders, stand-alone " << c.stand_alone;
}

TEST(WorkerSplit, AMovieOfAFewRunsMoreThanTheCoresGetsAThreadForEachRun) {
  struct Case {
    int cores;
    std::int64_t runs;
    int encoders;
  } cases[] = {
      {8, 12, 12}, {8, 16, 16}, {2, 3, 3}, {2, 4, 4},  // a thread a run, up to twice the cores
      {8, 17, 8},  {2, 5, 2},   {4, 12, 4},            // more: every round but the last is full
      {8, 8, 8},   {8, 3, 8},   {8, 0, 8},             // no more runs than cores, or not known
      {1, 2, 2},   {0, 2, 2},                          // one core counts as one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encoder_threads(c.cores, 0, false, c.runs), c.encoders) << c.cores << " cores, " << c.runs << " runs";
    // Frames that stand alone have no runs to share out.
    EXPECT_EQ(encoder_threads(c.cores, 0, true, c.runs), encoder_threads(c.cores, 0, true)) << c.cores;
  }
}

// On every core count the two sides together never ask for fewer cores than there are (an idle
// core) nor leave the encoders none.
TEST(WorkerSplit, EveryCoreHasWorkAndEncodersAlwaysRun) {
  for (int cores = 1; cores <= 64; ++cores)
    for (const bool decoded : {false, true}) {
      const int loaders = loader_cores(cores, decoded);
      const int encoders = encoder_threads(cores, loaders, true);
      EXPECT_GE(encoders, 1) << cores;
      EXPECT_GE(loaders + encoders, cores) << cores << " decoded " << decoded;
      EXPECT_LE(loaders, cores) << cores;
    }
}

TEST(WorkerSplit, AMemoryBudgetIsWhatTheInstancesHold) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(memory_for_encoders(0, 16ull << 30), 16ull << 30);  // none set: the machine's
  EXPECT_EQ(memory_for_encoders(0, 0), 0u);                     // nor known
  EXPECT_EQ(memory_for_encoders(1ull << 30, 16ull << 30), 4ull << 30);
  EXPECT_EQ(memory_for_encoders(1, 16ull << 30), 4u);
  EXPECT_EQ(memory_for_encoders(max, 1), max / 4 * 4);  // no overflow
  // Told through workers_within_memory, the budget holds as many instances as it has room for.
  const std::uint64_t instance = 640ull * 480 * 3 * 8;
  for (const std::uint64_t instances : {1ull, 2ull, 5ull})
    EXPECT_EQ(workers_within_memory(64, 640, 480, memory_for_encoders(instances * instance + instance / 2, 0)),
              int(instances));
}

// The writer runs as many encoders as the budget holds, one in the calling thread when it holds
// fewer than two; the frames are all there either way.
TEST(WorkerSplit, TheWriterRunsTheEncodersTheBudgetHolds) {
  if (usable_cores() < 1) GTEST_SKIP();
  const std::uint64_t instance = 64ull * 48 * 3 * 8;
  const struct {
    std::uint64_t budget;
    int workers;
  } cases[] = {{3 * instance, 3}, {instance, 0}, {1, 0}, {0, 6}};
  const auto picture = make_picture(64, 48, 24);
  for (const auto& c : cases) {
    quenbel_test::ScratchDir dir;
    MovieWriter writer;
    writer.set_encode_threads(6);
    writer.set_encoder_memory(c.budget);
    ASSERT_EQ(writer.OpenMovie(dir.file("budget.avi"), options_for("MJPG"), *picture, 30), 1);
    EXPECT_EQ(writer.encode_workers(), c.workers) << c.budget;
    for (int i = 0; i < 8; ++i) ASSERT_EQ(writer.WriteMovieFrame(i, *picture), 0);
    EXPECT_EQ(writer.CloseMovie(), 0);
    EXPECT_EQ(probe_packets(dir.file("budget.avi")).size(), 8u) << c.budget;
  }
}

TEST(WorkerSplit, LoadThreadsComeFromTheEnvironmentWhenTheyAreANumber) {
  const char* set = std::getenv("QUENBEL_LOAD_THREADS");
  const std::string saved = set ? set : "";
  const std::pair<const char*, int> cases[] = {{"3", 3}, {"0", 0}, {"64", 64}, {"65", -1}, {"-1", -1},
                                               {"2x", -1}, {"", -1},  {"x", -1}};
  for (const auto& [text, threads] : cases) {
    setenv("QUENBEL_LOAD_THREADS", text, 1);
    EXPECT_EQ(load_threads_from_environment(), threads) << '"' << text << '"';
  }
  unsetenv("QUENBEL_LOAD_THREADS");
  EXPECT_EQ(load_threads_from_environment(), -1);
  if (set) setenv("QUENBEL_LOAD_THREADS", saved.c_str(), 1);
}

}  // namespace

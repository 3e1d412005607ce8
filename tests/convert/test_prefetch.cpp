// The prefetch of frame pictures on its own: order, pictures named again read once, files changed
// in between read again, the bounds on what waits to be taken, stopping, -W's complete test.
#include "convert/picture_prefetch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "platform/usable_cores.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

// A loader that counts its calls per file and the pictures alive that it made.
struct CountingLoader {
  std::mutex mutex;
  std::map<std::string, int> calls;
  std::atomic<int> live{0};
  std::atomic<int> most_live{0};
  std::atomic<int> total{0};
  std::chrono::milliseconds delay{0};

  PictureLoader loader() {
    return [this](const std::string& path) -> std::shared_ptr<const Dib> {
      {
        std::lock_guard lock(mutex);
        ++calls[fs::path(path).filename().string()];
      }
      ++total;
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      std::shared_ptr<const Dib> picture = load_picture_shared(path);
      if (!picture) return nullptr;
      const int now = ++live;
      for (int most = most_live.load(); now > most && !most_live.compare_exchange_weak(most, now);) {
      }
      // The copy's deleter tells when the last holder lets go.
      return std::shared_ptr<const Dib>(picture.get(), [this, picture](const Dib*) mutable {
        picture.reset();
        --live;
      });
    };
  }
  int calls_of(const std::string& name) {
    std::lock_guard lock(mutex);
    return calls[name];
  }
};

// The colour of a 24-bit picture's first pixel, as red, green, blue.
std::array<int, 3> colour(const Dib& picture) {
  const std::uint8_t* p = picture.row(0);
  return {p[2], p[1], p[0]};
}

class PrefetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void picture(const std::string& name, unsigned red, int width = 16, int height = 8) {
    ASSERT_TRUE(write_picture(dir_ / name, width, height, red, 10, 20)) << name;
  }
  PrefetchSettings settings(int workers, int ahead, std::uint64_t cache = std::uint64_t(64) << 20) {
    PrefetchSettings s;
    s.workers = workers;
    s.pictures_ahead = ahead;
    s.cache_bytes = cache;
    s.loader = counting_.loader();
    return s;
  }

  ScratchDir dir_;
  CountingLoader counting_;
  std::atomic<bool> running_{true};
};

struct OrderCase {
  const char* name;
  int workers;
  int ahead;
  std::uint64_t cache;
  int passes;  // the three pictures named this many times over
  int loads;   // loader calls expected
};

class PrefetchOrderTest : public PrefetchTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(PrefetchOrderTest, EveryFrameGetsItsOwnPictureInOrder) {
  const OrderCase& c = GetParam();
  picture("a001.BMP", 10);
  picture("a002.BMP", 20);
  picture("a003.BMP", 30);
  PicturePrefetch prefetch(settings(c.workers, c.ahead, c.cache), PicturePrefetch::Mode::Plain, running_);
  std::vector<std::string> names;
  for (int pass = 0; pass < c.passes; ++pass)
    for (const char* n : {"a001.BMP", "A002.bmp", "a003.BMP"}) names.push_back(dir_ / n);
  for (const std::string& n : names) prefetch.add_frame(n);
  std::map<int, const Dib*> first_object;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const auto taken = prefetch.take();
    ASSERT_EQ(taken.kind, PicturePrefetch::Taken::Kind::Loaded) << i;
    ASSERT_NE(taken.picture, nullptr) << i;
    const int red = 10 * int(i % 3 + 1);
    EXPECT_EQ(colour(*taken.picture)[0], red) << i;
    EXPECT_EQ(taken.named_before, i >= 3) << i;
    // Where the frame stands in the running order and when its name comes next, for the packets
    // of pictures written again.
    EXPECT_EQ(taken.frame, std::int64_t(i));
    EXPECT_EQ(taken.next_use, i + 3 < names.size() ? std::int64_t(i + 3) : -1) << i;
    if (c.loads == 3) {
      // Kept pictures come back as the very same object, so a writer may copy its packet.
      auto [at, first] = first_object.try_emplace(red, taken.picture.get());
      if (!first) {
        EXPECT_EQ(at->second, taken.picture.get()) << i;
      }
    }
  }
  EXPECT_EQ(counting_.total.load(), c.loads);
  EXPECT_EQ(prefetch.loads(), c.loads);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, PrefetchOrderTest,
    ::testing::Values(OrderCase{"NoWorkers", 0, 2, 64 << 20, 1, 3}, OrderCase{"OneWorker", 1, 2, 64 << 20, 1, 3},
                      OrderCase{"FourWorkers", 4, 8, 64 << 20, 1, 3},
                      OrderCase{"RepeatedOnceDecoded", 4, 8, 64 << 20, 10, 3},
                      OrderCase{"RepeatedNoWorkers", 0, 2, 64 << 20, 10, 3},
                      OrderCase{"RepeatedWithoutCache", 4, 8, 0, 10, 30},
                      // Room for one 16 x 8 picture (384 bytes): the others are read again.
                      OrderCase{"CacheOfOnePicture", 1, 1, 400, 4, 3 + 3 * 2}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

struct ChangeCase {
  const char* name;
  bool renamed_in;  // a new file of the same size (a new inode), or the same file rewritten longer
};

class PrefetchChangeTest : public PrefetchTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(PrefetchChangeTest, FileChangedBeforeItsNextFrameIsReadAgain) {
  picture("a001.BMP", 10);
  picture("b001.BMP", 20);
  // One frame ahead at most: the third frame is looked at only once the second is taken.
  PicturePrefetch prefetch(settings(1, 1), PicturePrefetch::Mode::Plain, running_);
  for (const char* n : {"a001.BMP", "b001.BMP", "a001.BMP"}) prefetch.add_frame(dir_ / n);
  const auto first = prefetch.take();
  ASSERT_NE(first.picture, nullptr);
  if (GetParam().renamed_in) {
    picture("staging.BMP", 90);
    fs::rename(dir_ / "staging.BMP", dir_ / "a001.BMP");
  } else {
    picture("a001.BMP", 90, 24, 8);
  }
  EXPECT_EQ(colour(*prefetch.take().picture)[0], 20);
  const auto third = prefetch.take();
  ASSERT_NE(third.picture, nullptr);
  EXPECT_EQ(colour(*third.picture)[0], 90);
  EXPECT_NE(third.picture.get(), first.picture.get());
  EXPECT_EQ(counting_.calls_of("a001.BMP"), 2);
}

INSTANTIATE_TEST_SUITE_P(Changes, PrefetchChangeTest,
                         ::testing::Values(ChangeCase{"RenamedIn", true}, ChangeCase{"RewrittenInPlace", false}),
                         [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

struct BoundCase {
  const char* name;
  int workers;
  int ahead;
  int pictures_by_bytes;  // bytes_ahead in pictures, 0 for no byte bound
  int most_waiting;       // pictures held at most, the one the consumer holds not counted
};

class PrefetchBoundTest : public PrefetchTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(PrefetchBoundTest, NeverHoldsMoreThanItsLimit) {
  const BoundCase& c = GetParam();
  constexpr int frames = 40;
  const std::uint64_t picture_bytes = Dib::stride_for(256, 24) * 64;
  for (int n = 1; n <= frames; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.BMP", n);
    picture(name, unsigned(n), 256, 64);
  }
  PrefetchSettings s = settings(c.workers, c.ahead, 0);
  s.bytes_ahead = c.pictures_by_bytes > 0 ? picture_bytes * std::uint64_t(c.pictures_by_bytes) : UINT64_MAX;
  counting_.delay = std::chrono::milliseconds(1);
  PicturePrefetch prefetch(s, PicturePrefetch::Mode::Plain, running_);
  for (int n = 1; n <= frames; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "p%03d.BMP", n);
    prefetch.add_frame(dir_ / name);
  }
  for (int n = 1; n <= frames; ++n) {
    auto taken = prefetch.take();
    ASSERT_NE(taken.picture, nullptr);
    EXPECT_EQ(colour(*taken.picture)[0], n);
    // A slow consumer: the workers fill up to their limit meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_LE(counting_.most_live.load(), c.most_waiting + 1);
  EXPECT_GE(counting_.most_live.load(), std::min(c.most_waiting, c.workers) + 1) << "the workers read ahead";
  EXPECT_EQ(counting_.total.load(), frames);
}

INSTANTIATE_TEST_SUITE_P(Limits, PrefetchBoundTest,
                         ::testing::Values(BoundCase{"ByCount", 4, 3, 0, 3}, BoundCase{"ByBytes", 4, 10, 2, 2},
                                           BoundCase{"OneWorker", 1, 6, 0, 6}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

TEST_F(PrefetchTest, StoppingEndsTheReadingAhead) {
  for (int n = 1; n <= 50; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.BMP", n);
    picture(name, unsigned(n));
  }
  counting_.delay = std::chrono::milliseconds(5);
  {
    PicturePrefetch prefetch(settings(4, 8), PicturePrefetch::Mode::Plain, running_);
    for (int n = 1; n <= 50; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "s%03d.BMP", n);
      prefetch.add_frame(dir_ / name);
    }
    ASSERT_NE(prefetch.take().picture, nullptr);
    ASSERT_NE(prefetch.take().picture, nullptr);
    running_.store(false);  // as ConversionRun::stop does, from anywhere
    prefetch.cancel();
  }
  // Two taken, at most a window's worth read ahead, and nothing after the stop.
  EXPECT_LE(counting_.total.load(), 2 + 8);
  EXPECT_EQ(counting_.live.load(), 0) << "every picture let go";
}

TEST_F(PrefetchTest, DecodedPicturesGetMoreWorkersByDefault) {
  PrefetchSettings plain;
  PrefetchSettings decoded;
  decoded.decoded = true;
  const int cores = usable_cores();
  const int plain_workers = PicturePrefetch(plain, PicturePrefetch::Mode::Plain, running_).workers();
  const int decoded_workers = PicturePrefetch(decoded, PicturePrefetch::Mode::Plain, running_).workers();
  EXPECT_EQ(plain_workers, std::min(cores, 4));
  EXPECT_GE(decoded_workers, plain_workers);
  EXPECT_LE(decoded_workers, cores);
  if (cores >= 9) {
    EXPECT_GT(decoded_workers, plain_workers) << cores << " cores";
  }
  // A number given is kept.
  decoded.workers = 2;
  EXPECT_EQ(PicturePrefetch(decoded, PicturePrefetch::Mode::Plain, running_).workers(), 2);
}

TEST_F(PrefetchTest, LoaderFailuresReachTheTakerAtTheirFrame) {
  picture("a001.BMP", 10);
  write_file(dir_ / "a002.BMP", "BM not a bitmap");
  picture("a003.BMP", 30);
  PrefetchSettings s = settings(2, 4);
  PictureLoader inner = s.loader;
  s.loader = [inner](const std::string& path) -> std::shared_ptr<const Dib> {
    if (path.find("a003") != std::string::npos) throw std::bad_alloc();
    return inner(path);
  };
  PicturePrefetch prefetch(s, PicturePrefetch::Mode::Plain, running_);
  for (const char* n : {"a001.BMP", "a002.BMP", "a003.BMP"}) prefetch.add_frame(dir_ / n);
  EXPECT_NE(prefetch.take().picture, nullptr);
  const auto unloadable = prefetch.take();
  EXPECT_EQ(unloadable.kind, PicturePrefetch::Taken::Kind::Loaded);
  EXPECT_EQ(unloadable.picture, nullptr);
  EXPECT_FALSE(unloadable.error);
  const auto out_of_memory = prefetch.take();
  EXPECT_EQ(out_of_memory.picture, nullptr);
  ASSERT_TRUE(out_of_memory.error);
  EXPECT_THROW(std::rethrow_exception(out_of_memory.error), std::bad_alloc);
}

// A picture read far enough ahead of its next frame is not kept decoded: its packets will be
// kept by then, and that frame is only looked at. Where they are not kept after all, the frame
// is read as any other and brings its picture.
struct PacketsExpectedCase {
  const char* name;
  int workers;
  bool packets_held;  // the encoders keep the picture's packets by its next frame
  int frames_taken;   // of the 14; the rest are dropped with the prefetch
};

class PrefetchPacketsExpectedTest : public PrefetchTest, public ::testing::WithParamInterface<PacketsExpectedCase> {};

TEST_P(PrefetchPacketsExpectedTest, FrameWhosePacketsAreNotKeptAfterAllIsRead) {
  const PacketsExpectedCase& c = GetParam();
  picture("a001.BMP", 10);
  std::vector<std::string> names = {dir_ / "a001.BMP"};
  for (int i = 1; i <= 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "b%03d.BMP", i);
    picture(name, unsigned(20 + i));
    names.push_back(dir_ / name);
  }
  names.push_back(dir_ / "a001.BMP");
  PrefetchSettings s = settings(c.workers, 2);
  auto kept = std::make_shared<KeptPacketFiles>();
  kept->set_packets_lead(0);  // 13 frames apart is far beyond the lead, the window and the margin
  s.packets_kept = kept;
  {
    PicturePrefetch prefetch(s, PicturePrefetch::Mode::Plain, running_);
    for (const std::string& n : names) prefetch.add_frame(n);
    for (int i = 0; i < c.frames_taken; ++i) {
      const auto taken = prefetch.take();
      ASSERT_EQ(taken.kind, PicturePrefetch::Taken::Kind::Loaded) << i;
      if (i == 0) {
        ASSERT_NE(taken.picture, nullptr);
        ASSERT_TRUE(taken.identity.known);
        if (c.packets_held) kept->add(FileKey(taken.path, taken.identity));
        continue;
      }
      if (i < 13) {
        ASSERT_NE(taken.picture, nullptr) << i;
        EXPECT_EQ(colour(*taken.picture)[0], 20 + i) << i;
        continue;
      }
      EXPECT_EQ(taken.packets_kept, c.packets_held);
      EXPECT_EQ(taken.next_use, -1);
      if (c.packets_held) {
        EXPECT_EQ(taken.picture, nullptr);
        EXPECT_TRUE(taken.identity.known);
      } else {
        ASSERT_NE(taken.picture, nullptr);
        EXPECT_EQ(colour(*taken.picture)[0], 10);
      }
    }
  }
  if (c.frames_taken == 14) {
    EXPECT_EQ(counting_.calls_of("a001.BMP"), c.packets_held ? 1 : 2);
  }
  EXPECT_LE(counting_.calls_of("a001.BMP"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrefetchPacketsExpectedTest,
    ::testing::Values(PacketsExpectedCase{"NoWorkersHeld", 0, true, 14}, PacketsExpectedCase{"NoWorkersNotHeld", 0, false, 14},
                      PacketsExpectedCase{"OneWorkerHeld", 1, true, 14}, PacketsExpectedCase{"OneWorkerNotHeld", 1, false, 14},
                      PacketsExpectedCase{"ThreeWorkersNotHeld", 3, false, 14},
                      // Dropped while the last frame may wait for a worker to read it.
                      PacketsExpectedCase{"ThreeWorkersNotHeldDropped", 3, false, 13}),
    [](const ::testing::TestParamInfo<PacketsExpectedCase>& info) { return std::string(info.param.name); });

TEST_F(PrefetchTest, WaitingModeReadsOnlyCompletePicturesAtTheFirstFrameOfTheirName) {
  picture("a001.BMP", 10);
  picture("b001.BMP", 20);
  write_file(dir_ / "c001.BMP", "");  // still empty: its renderer has not written it yet
  picture("d001.BMP", 40);
  // Held open for writing, as a renderer that is still at it.
  const int writer = open((dir_ / "d001.BMP").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  PicturePrefetch prefetch(settings(2, 8), PicturePrefetch::Mode::WhenComplete, running_);
  for (const char* n : {"a001.BMP", "b001.BMP", "c001.BMP", "d001.BMP", "e001.BMP", "a001.BMP"})
    prefetch.add_frame(dir_ / n);
  using Kind = PicturePrefetch::Taken::Kind;
  const std::vector<Kind> expected = {Kind::Loaded, Kind::Loaded, Kind::LeftToCaller,
                                      Kind::LeftToCaller, Kind::LeftToCaller, Kind::LeftToCaller};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(prefetch.take().kind, expected[i]) << i;
  close(writer);
  EXPECT_EQ(counting_.calls_of("a001.BMP"), 1);
  EXPECT_EQ(counting_.calls_of("d001.BMP"), 0);
}

TEST(FileIdentityTest, TellsApartWhatChangesAFile) {
  ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = write_file(dir / "f", "1234");
  const FileIdentity before = file_identity(path);
  ASSERT_TRUE(before.known);
  EXPECT_EQ(file_identity(path), before);
  write_file(dir / "g", "5678");
  fs::rename(dir / "g", path);
  EXPECT_NE(file_identity(path), before) << "a new inode";
  const FileIdentity renamed = file_identity(path);
  write_file(path, "12345");
  EXPECT_NE(file_identity(path), renamed) << "another size";
  EXPECT_FALSE(file_identity(dir / "missing").known);
}

}  // namespace

// Encoding on worker threads must not change the movie: every file here is compared byte for
// byte with the one a single encoder in the calling thread writes (set_encode_threads(1)).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "convert/avi_errors.h"
#include "convert/movie_writer.h"
#include "platform/usable_cores.h"
#include "tests/convert/avi_support.h"

namespace {

using namespace avi_test;

using Pictures = std::vector<std::shared_ptr<const Dib>>;

// A moving series: every picture differs from the one before.
Pictures moving(int count, int width, int height, int bits = 24) {
  Pictures out;
  for (int i = 0; i < count; ++i) out.push_back(make_picture(width, height, bits, 5 * i));
  return out;
}

struct WriteResult {
  std::vector<std::uint8_t> bytes;
  std::int64_t frames_written = -1;
};

// Writes picture i at positions[i] (the frame number i when positions is empty) through the
// queued WriteMovieFrame, with `threads` encoding threads.
WriteResult write_queued(const std::string& file, const CompressOptions& options, const Pictures& pictures,
                         int threads, std::vector<int> positions = {}) {
  std::vector<quenbel_test::MovieFrame> frames;
  for (std::size_t i = 0; i < pictures.size(); ++i)
    frames.emplace_back(positions.empty() ? std::int32_t(i) : std::int32_t(positions[i]), pictures[i]);
  WriteResult result;
  const auto written =
      write_movie(file, options, frames, {.encode_threads = threads, .queued = true, .frames_written = &result.frames_written});
  EXPECT_TRUE(written);
  if (written) result.bytes = read_bytes(file);
  return result;
}

struct Case {
  const char* code;
  std::uint32_t flags;  // AVICOMPRESSF_KEYFRAMES puts dwKeyFrameEvery in force
  std::uint32_t key_frame_every;
  int width, height, bits;
};

CompressOptions options_of(const Case& c) {
  CompressOptions o = options_for(c.code);
  o.dwFlags = c.flags;
  o.dwKeyFrameEvery = c.key_frame_every;
  return o;
}

class SameMovieTest : public ::testing::TestWithParam<Case> {
 protected:
  ScratchDir dir;
};

// 80 pictures cover several runs of every key-frame interval tried (msvideo1's own default puts
// a key frame every 26 pictures, zmbv's every 25, ffv1's every 12).
TEST_P(SameMovieTest, ThreadsWriteTheBytesOfOneEncoder) {
  const Case c = GetParam();
  const Pictures pictures = moving(80, c.width, c.height, c.bits);
  const WriteResult one = write_queued(dir.file("one.avi"), options_of(c), pictures, 1);
  const WriteResult many = write_queued(dir.file("many.avi"), options_of(c), pictures, 4);
  ASSERT_FALSE(one.bytes.empty());
  EXPECT_EQ(one.frames_written, 80);
  EXPECT_EQ(many.frames_written, 80);
  EXPECT_TRUE(one.bytes == many.bytes) << "sizes " << one.bytes.size() << " and " << many.bytes.size();
  // Judged by ffprobe too: as many packets, the key frames where one encoder put them.
  const std::vector<ProbePacket> a = probe_packets(dir.file("one.avi")), b = probe_packets(dir.file("many.avi"));
  ASSERT_EQ(a.size(), 80u);
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i].key, b[i].key) << "packet " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Encoders, SameMovieTest,
    ::testing::Values(Case{"MSVC", 0, 0, 64, 48, 24}, Case{"MSVC", AVICOMPRESSF_KEYFRAMES, 7, 64, 48, 24},
                      Case{"MSVC", AVICOMPRESSF_KEYFRAMES, 1, 64, 48, 8}, Case{"CRAM", 0, 0, 640, 480, 24},
                      Case{"MJPG", 0, 0, 64, 48, 24}, Case{"MJPG", 0, 0, 640, 480, 8},
                      Case{"HFYU", 0, 0, 64, 48, 24}, Case{"FFV1", 0, 0, 64, 48, 24},
                      Case{"FFV1", AVICOMPRESSF_KEYFRAMES, 5, 64, 48, 24}, Case{"ULRG", 0, 0, 64, 48, 24},
                      Case{"MPNG", 0, 0, 64, 48, 24}, Case{"ZMBV", 0, 0, 64, 48, 24},
                      Case{"ZMBV", AVICOMPRESSF_KEYFRAMES, 9, 64, 48, 24}, Case{"cvid", 0, 0, 64, 48, 24},
                      Case{"DIB ", 0, 0, 64, 48, 24}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name = info.param.code;
      if (name == "DIB ") name = "DIB";
      return name + "_" + std::to_string(info.param.key_frame_every) + "_" + std::to_string(info.param.width) +
             "x" + std::to_string(info.param.height) + "_" + std::to_string(info.param.bits);
    });

// A still background with a small square moving over it: only the blocks it crosses change.
// Pictures listed in `different` are another picture altogether, which leaves no block unchanged.
Pictures mostly_still(int count, const std::vector<int>& different) {
  const std::unique_ptr<Dib> background = make_picture(64, 48, 24, 0);
  Pictures out;
  for (int i = 0; i < count; ++i) {
    if (std::find(different.begin(), different.end(), i) != different.end()) {
      out.push_back(make_picture(64, 48, 24, 77));
      continue;
    }
    auto dib = Dib::create(64, 48, 24, {});
    std::copy(background->bits(), background->bits() + background->image_size(), dib->bits());
    for (int y = 8; y < 16; ++y)
      for (int x = 0; x < 8; ++x) {
        std::uint8_t* px = dib->row(y) + 3 * ((x + 2 * i) % 64);
        px[0] = px[1] = px[2] = 255;
      }
    out.push_back(std::move(dib));
  }
  return out;
}

// Microsoft Video 1 keys where its count of deltas runs out and wherever a picture leaves no
// block unchanged, which moves the count. Runs after a run that kept to the count start as one
// encoder would go on; after a moved count the writer must notice that they do not.
TEST(ParallelWriter, MsvideoKeyFramesAtTheCountAndBetween) {
  ScratchDir dir;
  const Pictures pictures = mostly_still(110, {30, 31, 90});
  const CompressOptions options = options_for("MSVC");
  const WriteResult one = write_queued(dir.file("one.avi"), options, pictures, 1);
  const std::vector<ProbePacket> keys = probe_packets(dir.file("one.avi"));
  ASSERT_EQ(keys.size(), 110u);
  // The case covers both: the count kept through the first runs, and key frames off it.
  std::vector<int> key_at;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].key) key_at.push_back(int(i));
  EXPECT_EQ(std::vector<int>(key_at.begin(), key_at.begin() + 3), (std::vector<int>{0, 26, 30}));
  // 32 (back to the background) keys too, and the count starts again there.
  EXPECT_NE(std::find(key_at.begin(), key_at.end(), 58), key_at.end()) << ::testing::PrintToString(key_at);
  EXPECT_EQ(std::find(key_at.begin(), key_at.end(), 52), key_at.end()) << ::testing::PrintToString(key_at);
  for (const int threads : {2, 4, 7}) {
    const WriteResult many = write_queued(dir.file("many.avi"), options, pictures, threads);
    EXPECT_EQ(many.frames_written, 110) << threads;
    EXPECT_TRUE(one.bytes == many.bytes) << threads << " threads, sizes " << one.bytes.size() << " and "
                                         << many.bytes.size();
  }
}

// Cinepak starts afresh at every forced key frame, in one thread as on many: from a key frame
// on, a movie has the packets of a movie that begins there.
TEST(ParallelWriter, CinepakRunsDoNotDependOnWhatCameBefore) {
  ScratchDir dir;
  const Pictures pictures = moving(40, 64, 48);
  const Pictures from_12(pictures.begin() + 12, pictures.end());
  CompressOptions options = options_for("cvid");
  options.dwFlags = AVICOMPRESSF_KEYFRAMES;
  options.dwKeyFrameEvery = 12;
  for (const int threads : {1, 3}) {
    write_queued(dir.file("whole.avi"), options, pictures, threads);
    write_queued(dir.file("tail.avi"), options, from_12, threads);
    const std::vector<std::string> whole = lines(run("ffprobe -v error -show_data_hash MD5 -show_entries packet=data_hash,flags -of csv=p=0 " + quoted(dir.file("whole.avi"))));
    const std::vector<std::string> tail = lines(run("ffprobe -v error -show_data_hash MD5 -show_entries packet=data_hash,flags -of csv=p=0 " + quoted(dir.file("tail.avi"))));
    ASSERT_EQ(whole.size(), 40u);
    ASSERT_EQ(tail.size(), 28u);
    EXPECT_TRUE(std::vector<std::string>(whole.begin() + 12, whole.end()) == tail) << threads;
    EXPECT_NE(whole[12], whole[0]);
  }
}

class RepeatTest : public ::testing::TestWithParam<const char*> {
 protected:
  ScratchDir dir;
};

// A picture written again as the same object gets its first packets again; the file is the one
// that encoding it again (a distinct copy of the same pixels) writes.
TEST_P(RepeatTest, SameObjectAgainGivesTheMovieOfEncodingAgain) {
  const Pictures base = moving(3, 64, 48);
  Pictures same_objects, copies;
  for (int i = 0; i < 30; ++i) {
    const int k = (i * 7) % 3;
    same_objects.push_back(base[std::size_t(k)]);
    copies.push_back(make_picture(64, 48, 24, 5 * k));
  }
  const CompressOptions options = options_for(GetParam());
  const std::vector<int> positions = [] {
    std::vector<int> p;
    for (int i = 0; i < 30; ++i) p.push_back(3 * i + (i % 3));
    return p;
  }();
  const WriteResult cached = write_queued(dir.file("cached.avi"), options, same_objects, 4, positions);
  const WriteResult encoded = write_queued(dir.file("encoded.avi"), options, copies, 4, positions);
  const WriteResult single = write_queued(dir.file("single.avi"), options, copies, 1, positions);
  ASSERT_FALSE(cached.bytes.empty());
  EXPECT_EQ(cached.frames_written, 30);
  EXPECT_TRUE(cached.bytes == encoded.bytes);
  EXPECT_TRUE(cached.bytes == single.bytes);
  EXPECT_EQ(probe_packets(dir.file("cached.avi")).size(), 30u);
}

INSTANTIATE_TEST_SUITE_P(IntraOnly, RepeatTest, ::testing::Values("MJPG", "HFYU", "MPNG", "ULRG", "DIB "),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param) == "DIB " ? std::string("DIB") : std::string(info.param);
                         });

// Without a number of threads set, encoders whose frames stand alone leave the loaders' cores to
// them; others take every core, and a number set is taken as it is.
TEST(ParallelWriter, EncodersLeaveTheLoadersTheirCores) {
  const char* set = std::getenv("QUENBEL_ENCODE_THREADS");
  const std::string saved = set ? set : "";
  unsetenv("QUENBEL_ENCODE_THREADS");
  const int cores = std::min(usable_cores(), 64);
  struct Case {
    const char* code;
    int threads, loaders, workers;
  } cases[] = {
      {"MJPG", 0, 1, std::max(std::min(cores, 2), cores - 1)},
      {"MJPG", 0, 64, std::min(cores, 2)},
      {"MJPG", 0, 0, cores},
      {"MSVC", 0, 1, cores},
      {"MJPG", 5, 4, 5},
      {"MSVC", 3, 4, 3},
  };
  const auto picture = make_picture(64, 48, 24);
  for (const Case& c : cases) {
    ScratchDir dir;
    MovieWriter writer;
    writer.set_encode_threads(c.threads);
    writer.set_loader_threads(c.loaders);
    ASSERT_EQ(writer.OpenMovie(dir.file("threads.avi"), options_for(c.code), *picture, 30), 1);
    EXPECT_EQ(writer.encode_workers(), c.workers <= 1 ? 0 : c.workers) << c.code << " " << c.threads << " " << c.loaders;
    EXPECT_EQ(writer.CloseMovie(), 0);
  }
  if (set) setenv("QUENBEL_ENCODE_THREADS", saved.c_str(), 1);
}

TEST(ParallelWriter, FramesWrittenCountsEveryFrameOnceFlushed) {
  ScratchDir dir;
  const Pictures pictures = moving(40, 64, 48);
  MovieWriter writer;
  writer.set_encode_threads(3);
  ASSERT_EQ(writer.OpenMovie(dir.file("count.avi"), options_for("MSVC"), *pictures.front(), 30), 1);
  std::int64_t seen = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_EQ(writer.WriteMovieFrame(std::int32_t(i), pictures[i]), 0);
    // Never more than were queued, never going back.
    const std::int64_t now = writer.FramesWritten();
    EXPECT_LE(now, std::int64_t(i + 1));
    EXPECT_GE(now, seen);
    seen = now;
  }
  EXPECT_EQ(writer.Flush(), 0);
  EXPECT_EQ(writer.FramesWritten(), 40);
  EXPECT_EQ(writer.CloseMovie(), 0);
  EXPECT_EQ(writer.FramesWritten(), 40);
  EXPECT_EQ(probe_packets(dir.file("count.avi")).size(), 40u);
}

TEST(ParallelWriter, PositionsMustIncrease) {
  for (const int threads : {1, 4}) {
    ScratchDir dir;
    const Pictures pictures = moving(3, 64, 48);
    MovieWriter writer;
    writer.set_encode_threads(threads);
    ASSERT_EQ(writer.OpenMovie(dir.file("order.avi"), options_for("MJPG"), *pictures.front(), 30), 1);
    ASSERT_EQ(writer.WriteMovieFrame(4, pictures[0]), 0);
    EXPECT_EQ(writer.WriteMovieFrame(4, pictures[1]), AVIERR_BADPARAM) << threads;
    EXPECT_FALSE(writer.error().failed()) << "a refused call is no failure of the movie";
    // The refused call queued nothing and spoiled nothing: the next one is written.
    EXPECT_EQ(writer.WriteMovieFrame(5, pictures[2]), 0) << threads;
    EXPECT_EQ(writer.Flush(), 0) << threads;
    EXPECT_EQ(writer.CloseMovie(), 0);
    EXPECT_EQ(writer.FramesWritten(), 2) << threads;
    EXPECT_EQ(probe_packets(dir.file("order.avi")).size(), 2u);
  }
}

// Closing without a Flush still writes what was queued: a stopped run leaves a whole movie.
TEST(ParallelWriter, CloseWritesTheQueuedFrames) {
  ScratchDir dir;
  const Pictures pictures = moving(30, 640, 480);
  MovieWriter writer;
  writer.set_encode_threads(4);
  ASSERT_EQ(writer.OpenMovie(dir.file("closed.avi"), options_for("MSVC"), *pictures.front(), 30), 1);
  for (std::size_t i = 0; i < pictures.size(); ++i) ASSERT_EQ(writer.WriteMovieFrame(std::int32_t(3 * i), pictures[i]), 0);
  EXPECT_EQ(writer.CloseMovie(), 0);
  EXPECT_EQ(writer.FramesWritten(), 30);
  EXPECT_EQ(probe_packets(dir.file("closed.avi")).size(), 30u);
  EXPECT_EQ(probe_stream(dir.file("closed.avi"), "nb_frames"), "88");
}

// A full disk shows at a later call once the frame that hit it is muxed, at the latest at Flush.
TEST(ParallelWriter, FullDiskFailsAtALaterCallOrFlush) {
  const Pictures pictures = moving(10, 64, 48);
  MovieWriter writer;
  writer.set_encode_threads(4);
  ASSERT_EQ(writer.OpenMovie("/dev/full", options_for("MJPG"), *pictures.front(), 30), 1);
  std::int32_t first = 0;
  for (std::size_t i = 0; i < pictures.size() && first == 0; ++i)
    first = writer.WriteMovieFrame(std::int32_t(i), pictures[i]);
  if (first == 0) first = writer.Flush();
  EXPECT_EQ(first, AVIERR_FILEWRITE);
  EXPECT_EQ(writer.Flush(), AVIERR_FILEWRITE);
  EXPECT_EQ(writer.WriteMovieFrame(20, pictures[0]), AVIERR_FILEWRITE);
  EXPECT_EQ(writer.FramesWritten(), 0);
  EXPECT_EQ(writer.CloseMovie(), AVIERR_FILEWRITE);
}

// The writer's own copy-free overload and the queued one write the same movie.
TEST(ParallelWriter, BorrowedPicturesWriteTheSameMovie) {
  ScratchDir dir;
  const Pictures pictures = moving(30, 64, 48);
  std::vector<quenbel_test::MovieFrame> borrowed;
  for (std::size_t i = 0; i < pictures.size(); ++i) borrowed.emplace_back(std::int32_t(i), *pictures[i]);
  ASSERT_TRUE(write_movie(dir.file("borrowed.avi"), options_for("MSVC"), borrowed, {.encode_threads = 4}));
  const WriteResult one = write_queued(dir.file("one.avi"), options_for("MSVC"), pictures, 1);
  EXPECT_TRUE(read_bytes(dir.file("borrowed.avi")) == one.bytes);
}

}  // namespace

namespace {

class MixedFormatsTest : public ::testing::TestWithParam<const char*> {
 protected:
  ScratchDir dir;
};

// Pictures whose colour tables, depth and size change along the movie: each is converted with
// the format it came in, on whichever worker, to the bytes one encoder writes.
TEST_P(MixedFormatsTest, FormatChangesGiveTheBytesOfOneEncoder) {
  Pictures pictures;
  for (int i = 0; i < 60; ++i) {
    if (i % 10 == 7)
      pictures.push_back(avi_test::make_picture(96, 72, 24, i));  // another size, scaled
    else if (i % 2)
      pictures.push_back(avi_test::make_picture(64, 48, 8, i, 200, i));  // another colour table
    else
      pictures.push_back(avi_test::make_picture(64, 48, 8, i));
  }
  const CompressOptions options = avi_test::options_for(GetParam());
  const WriteResult one = write_queued(dir.file("one.avi"), options, pictures, 1);
  const WriteResult many = write_queued(dir.file("many.avi"), options, pictures, 4);
  ASSERT_FALSE(one.bytes.empty());
  EXPECT_EQ(many.frames_written, 60);
  EXPECT_TRUE(one.bytes == many.bytes);
}

INSTANTIATE_TEST_SUITE_P(Encoders, MixedFormatsTest, ::testing::Values("MSVC", "MJPG", "FFV1", "ZMBV"));

}  // namespace

namespace {

// msvideo1 also makes a key frame where a picture leaves no block unchanged, and counts its
// interval from there: key frames then fall off the runs the workers start, and the writer must
// still give the bytes of one encoder.
TEST(ParallelWriter, Msvideo1KeyFramesOffTheRunsKeepTheBytesOfOneEncoder) {
  ScratchDir dir;
  Pictures pictures;
  const auto still = avi_test::make_picture(64, 48, 24, 3);
  for (int i = 0; i < 90; ++i) {
    if (i % 11 == 5) {
      pictures.push_back(avi_test::make_picture(64, 48, 24, 40 + i));  // every block changes
    } else {
      auto p = avi_test::make_picture(64, 48, 24, 3);
      for (int y = 0; y < 8; ++y)  // a small square moves over the still picture
        for (int x = 0; x < 8; ++x) p->row(8 + y)[3 * ((2 * i + x) % 64)] = std::uint8_t(255 - i);
      pictures.push_back(std::move(p));
    }
  }
  const CompressOptions options = avi_test::options_for("MSVC");
  const WriteResult one = write_queued(dir.file("one.avi"), options, pictures, 1);
  const WriteResult many = write_queued(dir.file("many.avi"), options, pictures, 4);
  ASSERT_FALSE(one.bytes.empty());
  EXPECT_TRUE(one.bytes == many.bytes);
  // The case is real: some key frames lie off the multiples of 26 and some multiples are deltas.
  const std::vector<ProbePacket> packets = probe_packets(dir.file("one.avi"));
  ASSERT_EQ(packets.size(), 90u);
  int off_run = 0, delta_at_run = 0;
  for (std::size_t i = 1; i < packets.size(); ++i) {
    if (packets[i].key && i % 26 != 0) ++off_run;
    if (!packets[i].key && i % 26 == 0) ++delta_at_run;
  }
  EXPECT_GT(off_run, 0);
  EXPECT_GT(delta_at_run, 0);
}

}  // namespace

// The parallel encoder on its own: order of the frames handed back, packets of a picture
// written again shared rather than encoded again, and the bound on queued pictures.
#include "convert/parallel_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cstring>

#include "convert/codec_catalogue.h"
#include "convert/avi_errors.h"
#include "convert/codec_encoder.h"
#include "tests/convert/avi_support.h"
#include "tests/convert/encoder_support.h"

namespace {

using namespace avi_test;

TEST(ParallelEncoder, FramesComeBackInCallOrderWithTheirPositions) {
  const EncoderConfig config = config_for("MSVC", 64, 48);
  ParallelEncoder::Limits limits;
  limits.workers = 4;
  ParallelEncoder encoder(config, codec_parallel_runs(*config.codec, config.options), codec_run_join(*config.codec), limits);
  std::vector<std::int64_t> positions;
  for (int i = 0; i < 60; ++i) {
    std::shared_ptr<const Dib> picture = make_picture(64, 48, 24, i);
    while (!encoder.has_room(std::int64_t(picture->image_size()))) {
      ParallelEncoder::Done done;
      ASSERT_TRUE(encoder.take_next(done, true));
      positions.push_back(done.position);
    }
    encoder.submit(2 * i + 1, format_of(*picture), picture);
  }
  ParallelEncoder::Done done;
  while (encoder.take_next(done, true)) {
    EXPECT_EQ(done.error, 0);
    ASSERT_EQ(done.packets.size(), 1u);
    EXPECT_FALSE(done.packets[0].bytes.empty());
    positions.push_back(done.position);
  }
  ASSERT_EQ(positions.size(), 60u);
  for (std::size_t i = 0; i < positions.size(); ++i) EXPECT_EQ(positions[i], std::int64_t(2 * i + 1));
}

TEST(ParallelEncoder, PictureWrittenAgainSharesItsFirstPackets) {
  const EncoderConfig config = config_for("MJPG", 64, 48);
  ParallelEncoder::Limits limits;
  limits.workers = 3;
  ParallelEncoder encoder(config, 1, codec_run_join(*config.codec), limits);
  std::shared_ptr<const Dib> a = make_picture(64, 48, 24, 1), b = make_picture(64, 48, 24, 2);
  std::shared_ptr<const Dib> a_copy = make_picture(64, 48, 24, 1);  // same pixels, another object
  const std::shared_ptr<const Dib> order[] = {a, b, a, b, a_copy, a};
  for (int i = 0; i < 6; ++i) encoder.submit(i, format_of(*order[i]), order[i]);
  std::vector<ParallelEncoder::Done> done(6);
  for (auto& d : done) ASSERT_TRUE(encoder.take_next(d, true));
  for (auto& d : done) ASSERT_EQ(d.packets.size(), 1u);
  auto data = [&](int i) { return done[std::size_t(i)].packets[0].bytes.data(); };
  // The same object's packets share one buffer; a copy is encoded anew, to the same bytes.
  EXPECT_EQ(data(2), data(0));
  EXPECT_EQ(data(5), data(0));
  EXPECT_EQ(data(3), data(1));
  EXPECT_NE(data(4), data(0));
  const MoviePacket& first = done[0].packets[0];
  const MoviePacket& copy = done[4].packets[0];
  ASSERT_EQ(first.bytes.size(), copy.bytes.size());
  EXPECT_EQ(std::memcmp(first.bytes.data(), copy.bytes.data(), first.bytes.size()), 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(done[std::size_t(i)].position, i);
}

TEST(ParallelEncoder, QueueIsBoundedByPicturesAndBytes) {
  const EncoderConfig config = config_for("MJPG", 64, 48);
  ParallelEncoder::Limits limits;
  limits.workers = 2;
  limits.picture_bytes = 64 * 48 * 3 * 3;  // three pictures
  ParallelEncoder encoder(config, 1, codec_run_join(*config.codec), limits);
  std::shared_ptr<const Dib> picture = make_picture(64, 48, 24);
  const std::int64_t bytes = std::int64_t(picture->image_size());
  EXPECT_TRUE(encoder.has_room(bytes));
  int queued = 0;
  // Distinct objects: a repeat needs no room of its own.
  while (encoder.has_room(bytes) && queued < 100) {
    std::shared_ptr<const Dib> p = make_picture(64, 48, 24, queued);
    encoder.submit(queued, format_of(*p), p);
    ++queued;
  }
  EXPECT_LE(queued, 4);  // two per worker at most, and within the bytes
  EXPECT_GE(queued, 1);
  ParallelEncoder::Done done;
  while (encoder.take_next(done, true)) EXPECT_EQ(done.error, 0);
  EXPECT_EQ(encoder.queued(), 0);
  EXPECT_TRUE(encoder.has_room(std::int64_t(1) << 40));  // an empty queue takes any picture
}

TEST(ParallelEncoder, WorkersAreAsManyAsAQuarterOfMemoryHolds) {
  constexpr std::uint64_t gib = std::uint64_t(1) << 30;
  struct Case {
    int threads, width, height;
    std::uint64_t memory;
    int workers;
  } cases[] = {
      {15, 640, 480, 4 * gib, 15},    // 7 MB an instance: every core
      {15, 3840, 2160, 4 * gib, 5},   // 199 MB an instance: 1 GB holds five
      {15, 3840, 2160, 24 * gib, 15},
      {2, 3840, 2160, 4 * gib, 2},
      {15, 3840, 2160, 512u << 20, 1},  // not even one: the stream's own encoder alone
      {15, 1920, 1080, 0, 15},          // memory unknown
      {0, 640, 480, 4 * gib, 1},
      {15, 0, 480, 4 * gib, 15},
  };
  for (const Case& c : cases)
    EXPECT_EQ(workers_within_memory(c.threads, c.width, c.height, c.memory), c.workers)
        << c.threads << " threads, " << c.width << "x" << c.height << ", " << c.memory << " bytes";
}

TEST(ParallelEncoder, RefusedSizeIsReportedPerFrame) {
  const EncoderConfig config = config_for("MSVC", 62, 48);  // not a multiple of 4
  ParallelEncoder::Limits limits;
  limits.workers = 2;
  ParallelEncoder encoder(config, 26, codec_run_join(*config.codec), limits);
  std::shared_ptr<const Dib> picture = make_picture(62, 48, 24);
  encoder.submit(0, format_of(*picture), picture);
  ParallelEncoder::Done done;
  ASSERT_TRUE(encoder.take_next(done, true));
  EXPECT_NE(done.error, 0);
  EXPECT_TRUE(done.packets.empty());
}

// Encodes 80 moving pictures of 320 x 240 with Microsoft Video 1 on 3 workers; with `reloads`,
// each picture may be dropped and read again (as a new object with the same pixels), or, with
// `reads_fail`, not be had again. Queuing a picture takes a fraction of the time its encoding
// takes, so a run's later pictures wait long for its worker. The test holds no picture itself
// once it is submitted; `most_alive` is the largest number of submitted pictures still in memory
// at a submit.
struct DropRun {
  std::vector<std::vector<std::uint8_t>> packets;
  std::vector<std::int32_t> errors;
  std::vector<int> read_again;  // the frames whose picture was asked for again
  int most_alive = 0;
};
DropRun encode_dropping(bool reloads, bool reads_fail = false, int held_per_run = 1) {
  constexpr int width = 320, height = 240;
  const EncoderConfig config = config_for("MSVC", width, height);
  ParallelEncoder::Limits limits;
  limits.workers = 3;
  limits.held_per_run = held_per_run;
  limits.held_bytes = 0;
  ParallelEncoder encoder(config, codec_parallel_runs(*config.codec, config.options), codec_run_join(*config.codec),
                          limits);
  DropRun run;
  std::mutex mutex;
  std::vector<std::weak_ptr<const Dib>> submitted;
  auto take = [&](bool wait) {
    ParallelEncoder::Done done;
    if (!encoder.take_next(done, wait)) return false;
    run.errors.push_back(done.error);
    std::vector<std::uint8_t> bytes;
    for (const MoviePacket& p : done.packets) bytes.insert(bytes.end(), p.bytes.begin(), p.bytes.end());
    run.packets.push_back(std::move(bytes));
    return true;
  };
  for (int i = 0; i < 80; ++i) {
    std::shared_ptr<const Dib> picture = make_picture(width, height, 24, 5 * i);
    while (!encoder.has_room(std::int64_t(picture->image_size()))) take(true);
    PictureReload reload;
    if (reloads)
      reload = [i, reads_fail, &mutex, &run]() -> std::shared_ptr<const Dib> {
        {
          std::lock_guard lock(mutex);
          run.read_again.push_back(i);
        }
        if (reads_fail) return nullptr;
        return make_picture(width, height, 24, 5 * i);
      };
    submitted.push_back(picture);
    const PictureFormat format = format_of(*picture);
    encoder.submit(i, format, std::move(picture), std::move(reload));
    int alive = 0;
    for (const auto& w : submitted) alive += !w.expired();
    run.most_alive = std::max(run.most_alive, alive);
  }
  while (take(true)) {
  }
  std::sort(run.read_again.begin(), run.read_again.end());
  return run;
}

// Runs of 26 frames queued for three workers would hold some 80 pictures; pictures that can be
// read again are held only for the frame each run comes to next, and the packets are the same.
TEST(ParallelEncoder, PicturesThatCanBeReadAgainWaitWithoutTheirPixels) {
  const DropRun held = encode_dropping(false);
  const DropRun dropped = encode_dropping(true);
  ASSERT_EQ(held.packets.size(), 80u);
  EXPECT_TRUE(dropped.packets == held.packets);
  EXPECT_GT(dropped.read_again.size(), 20u);
  EXPECT_GT(held.most_alive, 40);
  // One held per run (three runs queued, a fourth opening), the one each worker encodes, and
  // the one just submitted.
  EXPECT_LE(dropped.most_alive, 8);
  for (const std::int32_t e : dropped.errors) EXPECT_EQ(e, 0);
  // None held: every picture goes as it is queued, and each worker reads its own again.
  const DropRun none_held = encode_dropping(true, false, ParallelEncoder::Limits{}.held_per_run);
  EXPECT_TRUE(none_held.packets == held.packets);
  EXPECT_EQ(none_held.most_alive, 0);
  EXPECT_GE(none_held.read_again.size(), 80u);  // and again where a run's first frame is checked
}

// A picture that cannot be had again fails its own frame; the others are encoded.
TEST(ParallelEncoder, PictureNotReadAgainFailsItsFrame) {
  const DropRun run = encode_dropping(true, true);
  ASSERT_EQ(run.errors.size(), 80u);
  ASSERT_FALSE(run.read_again.empty());
  for (std::size_t i = 0; i < run.errors.size(); ++i) {
    const bool asked = std::binary_search(run.read_again.begin(), run.read_again.end(), int(i));
    EXPECT_EQ(run.errors[i], asked ? AVIERR_FILEREAD : 0) << i;
  }
}

}  // namespace

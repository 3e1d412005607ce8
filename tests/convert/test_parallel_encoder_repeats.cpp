// Repeated passages through the parallel encoder: a picture written again gets the packets of
// its first encoding (the same buffer) however long the passage, and a passage longer than the
// room for packets keeps reusing what it kept instead of losing everything before its next use.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "convert/codec_catalogue.h"
#include "convert/codec_encoder.h"
#include "convert/parallel_encoder.h"
#include "tests/convert/avi_support.h"
#include "tests/convert/encoder_support.h"

namespace {

using namespace avi_test;

struct Passage {
  std::vector<std::shared_ptr<const Dib>> pictures;
  // The data of each frame's packet, by round and picture, and one packet's bytes.
  std::vector<std::vector<const std::uint8_t*>> data;
  std::int64_t packet_bytes = 0;
};

// `count` distinct pictures, the whole passage written `rounds` times; each round is queued
// once the round before is handed back, as a long passage is, and within a round no more than
// `window` frames wait at a time (0: the whole round).
Passage encode_passage(int count, int rounds, std::int64_t repeat_bytes, int window = 0) {
  const EncoderConfig config = config_for("MJPG", 32, 24);
  ParallelEncoder::Limits limits;
  limits.workers = 3;
  limits.repeat_bytes = repeat_bytes;
  ParallelEncoder encoder(config, 1, codec_run_join(*config.codec), limits);
  Passage p;
  for (int i = 0; i < count; ++i) p.pictures.push_back(make_picture(32, 24, 24, i + 1));
  std::vector<ParallelEncoder::Done> kept;  // keeps the buffers alive for comparing addresses
  std::int64_t position = 0;
  for (int round = 0; round < rounds; ++round) {
    auto& data = p.data.emplace_back();
    auto take = [&] {
      ParallelEncoder::Done done;
      if (!encoder.take_next(done, true)) return false;
      EXPECT_EQ(done.error, 0);
      EXPECT_EQ(done.packets.size(), 1u);
      if (done.packets.empty()) return false;
      EXPECT_EQ(done.position, position - std::int64_t(encoder.queued()) - 1);
      data.push_back(done.packets[0].bytes.data());
      p.packet_bytes = std::int64_t(done.packets[0].bytes.size());
      kept.push_back(std::move(done));
      return true;
    };
    for (const auto& picture : p.pictures) {
      while (window > 0 && encoder.queued() >= window && take()) {
      }
      encoder.submit(position++, format_of(*picture), picture);
    }
    while (take()) {
    }
    EXPECT_EQ(data.size(), std::size_t(count));
  }
  return p;
}

TEST(ParallelEncoderRepeats, LongPassageRepeatedEncodesEachPictureOnce) {
  // Far more pictures than a cap by count (64) would have held; the room in bytes is plenty.
  const Passage p = encode_passage(100, 3, ParallelEncoder::Limits{}.repeat_bytes);
  ASSERT_EQ(p.data.size(), 3u);
  for (int round = 1; round < 3; ++round)
    for (int i = 0; i < 100; ++i)
      EXPECT_EQ(p.data[std::size_t(round)][std::size_t(i)], p.data[0][std::size_t(i)]) << round << " " << i;
  // Distinct pictures are distinct encodings.
  for (int i = 1; i < 100; ++i) EXPECT_NE(p.data[0][std::size_t(i)], p.data[0][0]);
}

TEST(ParallelEncoderRepeats, PassageLongerThanTheRoomKeepsReusingWhatItKept) {
  // Room for about a third of the passage, two frames waiting at a time: dropping the oldest
  // would drop each packet before its next use and reuse nothing.
  const Passage sizing = encode_passage(1, 1, ParallelEncoder::Limits{}.repeat_bytes);
  ASSERT_GT(sizing.packet_bytes, 0);
  const int count = 60;
  const Passage p = encode_passage(count, 3, (sizing.packet_bytes + 512) * (count / 3), 2);
  std::vector<bool> reused(static_cast<std::size_t>(count), false);
  int reused_count = 0;
  for (int i = 0; i < count; ++i) {
    reused[std::size_t(i)] = p.data[1][std::size_t(i)] == p.data[0][std::size_t(i)];
    reused_count += reused[std::size_t(i)];
  }
  EXPECT_GE(reused_count, count / 6);
  EXPECT_LT(reused_count, count);
  // The third round reuses the same packets the second did, and encodes the others again.
  for (int i = 0; i < count; ++i) {
    if (reused[std::size_t(i)]) {
      EXPECT_EQ(p.data[2][std::size_t(i)], p.data[0][std::size_t(i)]) << i;
    } else {
      EXPECT_NE(p.data[2][std::size_t(i)], p.data[0][std::size_t(i)]) << i;
      EXPECT_NE(p.data[2][std::size_t(i)], p.data[1][std::size_t(i)]) << i;
    }
  }
}

// What the encoder tells of the files whose packets it keeps is what it can write again without
// the picture: while told, a frame of that file is queued from its packets; once its packets had
// to go for room, it is no longer told, and such a frame is refused, not written from nothing.
TEST(ParallelEncoderRepeats, FilesToldKeptAreTheFilesWhosePacketsCanBeWrittenAgain) {
  ScratchDir dir;
  const int count = 30;
  std::vector<std::shared_ptr<const Dib>> pictures;
  std::vector<PictureUse> uses;
  for (int i = 0; i < count; ++i) {
    pictures.push_back(make_picture(32, 24, 24, i + 1));
    PictureUse use;
    use.path = dir.file("p" + std::to_string(i) + ".BMP");
    quenbel_test::write_bytes(use.path, std::to_string(i));
    use.identity = file_identity(use.path);
    ASSERT_TRUE(use.identity.known);
    uses.push_back(use);
  }
  const auto sizing = encode_passage(1, 1, ParallelEncoder::Limits{}.repeat_bytes);
  for (const bool room_for_all : {true, false}) {
    const EncoderConfig config = config_for("MJPG", 32, 24);
    ParallelEncoder::Limits limits;
    limits.workers = 3;
    limits.kept_files = std::make_shared<KeptPacketFiles>();
    // Without room for all, about a third stay.
    if (!room_for_all) limits.repeat_bytes = (sizing.packet_bytes + 512) * (count / 3);
    ParallelEncoder encoder(config, 1, codec_run_join(*config.codec), limits);
    std::int64_t position = 0;
    std::vector<const std::uint8_t*> first;
    for (int i = 0; i < count; ++i) {
      PictureUse use = uses[std::size_t(i)];
      use.frame = position;
      // Each shown again before the ones before it: once the room is full, the earliest go.
      use.next_use = 1000 - i;
      encoder.submit(position++, format_of(*pictures[std::size_t(i)]), pictures[std::size_t(i)], use);
      ParallelEncoder::Done done;
      ASSERT_TRUE(encoder.take_next(done, true));
      ASSERT_EQ(done.packets.size(), 1u);
      first.push_back(done.packets[0].bytes.data());
    }
    int told = 0;
    for (int i = 0; i < count; ++i) {
      PictureUse use = uses[std::size_t(i)];
      use.frame = position;
      use.next_use = -1;
      const bool kept = limits.kept_files->holds(use.path, use.identity);
      told += kept;
      EXPECT_EQ(encoder.submit_kept(position, use), kept) << i;
      if (!kept) continue;
      ++position;
      ParallelEncoder::Done done;
      ASSERT_TRUE(encoder.take_next(done, true));
      ASSERT_EQ(done.packets.size(), 1u);
      EXPECT_EQ(done.packets[0].bytes.data(), first[std::size_t(i)]) << i;
      // Its last frame: nothing more is kept of it.
      EXPECT_FALSE(limits.kept_files->holds(use.path, use.identity)) << i;
    }
    if (room_for_all) {
      EXPECT_EQ(told, count);
    } else {
      EXPECT_GT(told, 0);
      EXPECT_LT(told, count);
    }
    // Another file, or the same one changed, is never told kept.
    PictureUse other = uses[0];
    other.identity.modified_ns += 1;
    EXPECT_FALSE(limits.kept_files->holds(other.path, other.identity));
    EXPECT_FALSE(encoder.submit_kept(position, other));
  }
}

}  // namespace

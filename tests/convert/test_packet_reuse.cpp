// What is kept of pictures named again, and the packets of pictures written again: the rule of
// the farthest next use, pictures known again by their file when read again as new objects, and
// the serial encoder giving the parallel one's bytes. Judged by packet buffer identity: a copy
// shares its first encoding's buffer, a new encoding has its own.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "convert/codec_catalogue.h"
#include "convert/codec_encoder.h"
#include "convert/movie_encoder.h"
#include "convert/packet_reuse.h"
#include "convert/parallel_encoder.h"
#include "convert/picture_keeping.h"
#include "convert/serial_encoder.h"
#include "tests/convert/avi_support.h"
#include "tests/convert/encoder_support.h"

namespace {

using namespace avi_test;

struct KeepStep {
  char key;  // a letter for the holder's number
  std::int64_t next_use;  // -1 unknown
  std::int64_t now;
  std::vector<std::uint64_t> gone;  // what goes to make room, in order
};

TEST(KeptByNextUse, FarthestNextUseGoesFirst) {
  // Room for three of 10 bytes each.
  const std::vector<KeepStep> steps = {
      {'a', 10, 0, {}},
      {'b', 5, 0, {}},
      {'c', 20, 0, {}},
      {'d', 8, 1, {'c'}},    // c needed last
      {'e', 30, 1, {'e'}},   // the new one is needed last: not kept
      {'f', -1, 1, {'f'}},   // unknown counts as farthest
      {'g', 9, 6, {'b'}},    // b's use (5) passed without it: it goes before any other
      {'h', -1, 7, {'h'}},
  };
  KeptByNextUse keeping(30);
  for (const KeepStep& s : steps) {
    std::vector<std::uint64_t> gone;
    const bool kept = keeping.keep(s.key, 10, s.next_use, s.now, gone);
    EXPECT_EQ(gone, s.gone) << s.key;
    EXPECT_EQ(kept, std::find(s.gone.begin(), s.gone.end(), std::uint64_t(s.key)) == s.gone.end()) << s.key;
    EXPECT_LE(keeping.bytes(), 30u);
  }
  EXPECT_TRUE(keeping.holds('a'));
  EXPECT_TRUE(keeping.holds('d'));
  EXPECT_TRUE(keeping.holds('g'));
  // A use moves a key's next use: once "a" is needed at 100 it is the farthest.
  keeping.used('a', 100);
  std::vector<std::uint64_t> gone;
  EXPECT_TRUE(keeping.keep('i', 10, 50, 7, gone));
  EXPECT_EQ(gone, std::vector<std::uint64_t>{'a'});
  // Bigger than the whole budget: never kept, nothing else goes.
  gone.clear();
  EXPECT_FALSE(keeping.keep('z', 31, 10, 7, gone));
  EXPECT_EQ(gone, std::vector<std::uint64_t>{'z'});
  EXPECT_EQ(keeping.size(), 3u);
}

PictureUse use_of(int picture, std::int64_t frame, std::int64_t next_use, std::int64_t changed = 1) {
  PictureUse use;
  use.path = "pic" + std::to_string(picture) + ".bmp";
  use.identity.known = true;
  use.identity.inode = ino_t(1000 + picture);
  use.identity.size = 2304;
  use.identity.changed_ns = changed;
  use.frame = frame;
  use.next_use = next_use;
  return use;
}

// Each frame's packet data, queued one frame at a time as the movie writer does with a full
// queue; every picture is a new object (read again), told apart by its PictureUse alone.
struct Frame {
  int picture;
  std::int64_t changed = 1;  // the file's change time: another one is another file
};
std::vector<const std::uint8_t*> encode_frames(MovieEncoder& encoder, const std::vector<Frame>& frames,
                                               std::vector<EncodedFrame>& kept, bool with_next_uses = true) {
  std::vector<const std::uint8_t*> data;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::int64_t next = -1;
    for (std::size_t j = i + 1; with_next_uses && j < frames.size() && next < 0; ++j)
      if (frames[j].picture == frames[i].picture) next = std::int64_t(j);
    std::shared_ptr<const Dib> picture = make_picture(32, 24, 24, frames[i].picture);
    // Without next uses the frames are not counted either, as by a caller that knows neither.
    encoder.submit(std::int64_t(i), format_of(*picture), picture,
                   use_of(frames[i].picture, with_next_uses ? std::int64_t(i) : -1, next, frames[i].changed));
    picture.reset();
    EncodedFrame done;
    EXPECT_TRUE(encoder.take_next(done, true));
    EXPECT_EQ(done.error, 0);
    EXPECT_EQ(done.position, std::int64_t(i));
    EXPECT_EQ(done.packets.size(), 1u);
    data.push_back(done.packets.empty() ? nullptr : done.packets[0].bytes.data());
    kept.push_back(std::move(done));
  }
  return data;
}

std::unique_ptr<MovieEncoder> make_encoder(bool parallel, std::int64_t repeat_bytes) {
  const EncoderConfig config = config_for("MJPG", 32, 24);
  if (!parallel) return std::make_unique<SerialEncoder>(config, 1, codec_run_join(*config.codec), repeat_bytes);
  ParallelEncoder::Limits limits;
  limits.workers = 3;
  limits.repeat_bytes = repeat_bytes;
  return std::make_unique<ParallelEncoder>(config, 1, codec_run_join(*config.codec), limits);
}

class PacketReuseForms : public testing::TestWithParam<bool> {};

TEST_P(PacketReuseForms, PictureReadAgainIsKnownByItsFile) {
  std::unique_ptr<MovieEncoder> encoder = make_encoder(GetParam(), 256 << 20);
  std::vector<EncodedFrame> kept;
  // Picture 1 three times, the last time rewritten (another change time).
  const auto data = encode_frames(*encoder, {{1}, {2}, {1}, {2}, {1, 7}}, kept);
  EXPECT_EQ(data[2], data[0]);
  EXPECT_EQ(data[3], data[1]);
  EXPECT_NE(data[1], data[0]);
  EXPECT_NE(data[4], data[0]) << "a rewritten file is encoded again";
  // Encoded again, the same pixels give the same bytes.
  ASSERT_EQ(kept[4].packets[0].bytes.size(), kept[0].packets[0].bytes.size());
  EXPECT_EQ(std::memcmp(kept[4].packets[0].bytes.data(), kept[0].packets[0].bytes.data(),
                        kept[0].packets[0].bytes.size()),
            0);
}

TEST_P(PacketReuseForms, FullRoomKeepsWhatIsNeededSoonest) {
  // Room for about two packets. Picture 1 comes back soon and often, 2 only late: with next
  // uses known, 2 goes to make room for 1 and every later frame of 1 shares its first packet;
  // without them what came first stays (2 and 3) and 1 is encoded at each of its frames.
  std::vector<EncodedFrame> sizing;
  {
    std::unique_ptr<MovieEncoder> e = make_encoder(GetParam(), 256 << 20);
    encode_frames(*e, {{1}}, sizing);
  }
  ASSERT_EQ(sizing.size(), 1u);
  const std::int64_t packet = std::int64_t(sizing[0].packets.at(0).bytes.size());
  const std::vector<Frame> frames = {{2}, {3}, {1}, {1}, {3}, {1}, {1}, {2}, {1}};
  for (const bool with_next_uses : {true, false}) {
    std::unique_ptr<MovieEncoder> encoder = make_encoder(GetParam(), 2 * (packet + 400));
    std::vector<EncodedFrame> kept;
    const auto data = encode_frames(*encoder, frames, kept, with_next_uses);
    ASSERT_EQ(data.size(), frames.size());
    EXPECT_EQ(data[4], data[1]) << with_next_uses;
    if (with_next_uses) {
      for (const int i : {3, 5, 6, 8}) EXPECT_EQ(data[std::size_t(i)], data[2]) << i;
      EXPECT_NE(data[7], data[0]);
    } else {
      for (const int i : {3, 5, 6, 8}) EXPECT_NE(data[std::size_t(i)], data[2]) << i;
      EXPECT_EQ(data[7], data[0]);
    }
  }
}

TEST(PacketReuse, KeepsNothingForAPictureNoLaterFrameShows) {
  PacketReuse reuse(1 << 20);
  const auto bytes = std::make_shared<std::vector<std::uint8_t>>(1000, std::uint8_t(7));
  MoviePacket packet;
  packet.owner = bytes;
  packet.bytes = *bytes;
  packet.key_frame = true;
  std::shared_ptr<const Dib> picture = make_picture(32, 24, 24, 1);
  const PictureFormat in = format_of(*picture);
  std::shared_ptr<PacketReuse::Entry> fresh;
  // Shown at frames 0 and 2: kept after 0, let go at 2 (no later frame).
  EXPECT_EQ(reuse.find(picture, in, use_of(1, 0, 2), fresh), nullptr);
  ASSERT_NE(fresh, nullptr);
  reuse.fill(fresh, 0, {packet});
  EXPECT_EQ(reuse.size(), 1u);
  EXPECT_GT(reuse.bytes(), 1000);
  std::shared_ptr<PacketReuse::Entry> again;
  const std::shared_ptr<const PacketReuse::Entry> found =
      reuse.find(make_picture(32, 24, 24, 1), in, use_of(1, 2, -1), again);
  EXPECT_EQ(found, fresh);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(reuse.size(), 0u);
  EXPECT_EQ(reuse.bytes(), 0);
  // Shown once only: never kept.
  EXPECT_EQ(reuse.find(make_picture(32, 24, 24, 2), in, use_of(2, 3, -1), fresh), nullptr);
  ASSERT_NE(fresh, nullptr);
  reuse.fill(fresh, 0, {packet});
  EXPECT_TRUE(fresh->ready);
  EXPECT_EQ(reuse.size(), 0u);
  EXPECT_EQ(reuse.bytes(), 0);
}

INSTANTIATE_TEST_SUITE_P(SerialAndParallel, PacketReuseForms, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Parallel" : "Serial"; });

// The two forms give the same bytes, for an encoder whose frames stand alone and for one with
// key-frame runs.
TEST(SerialEncoder, GivesTheParallelEncodersBytes) {
  for (const char* code : {"MJPG", "MSVC", "cvid"}) {
    const EncoderConfig config = config_for(code, 64, 48);
    const int runs = codec_parallel_runs(*config.codec, config.options);
    ASSERT_GT(runs, 0) << code;
    SerialEncoder serial(config, runs, codec_run_join(*config.codec), 256 << 20);
    ParallelEncoder::Limits limits;
    limits.workers = 3;
    ParallelEncoder parallel(config, runs, codec_run_join(*config.codec), limits);
    const int count = 3 * runs + 2;
    std::vector<std::vector<std::uint8_t>> bytes[2];
    std::vector<bool> keys[2];
    MovieEncoder* forms[2] = {&serial, &parallel};
    for (int form = 0; form < 2; ++form) {
      for (int i = 0; i < count; ++i) {
        std::shared_ptr<const Dib> picture = make_picture(64, 48, 24, 3 * i);
        while (!forms[form]->has_room(std::int64_t(picture->image_size()))) {
          EncodedFrame done;
          ASSERT_TRUE(forms[form]->take_next(done, true));
          for (const MoviePacket& p : done.packets) {
            bytes[form].emplace_back(p.bytes.begin(), p.bytes.end());
            keys[form].push_back(p.key_frame);
          }
        }
        forms[form]->submit(i, format_of(*picture), picture);
      }
      EncodedFrame done;
      while (forms[form]->take_next(done, true)) {
        EXPECT_EQ(done.error, 0) << code;
        for (const MoviePacket& p : done.packets) {
          bytes[form].emplace_back(p.bytes.begin(), p.bytes.end());
          keys[form].push_back(p.key_frame);
        }
      }
    }
    EXPECT_EQ(bytes[0].size(), std::size_t(count)) << code;
    EXPECT_TRUE(bytes[0] == bytes[1]) << code;
    EXPECT_EQ(keys[0], keys[1]) << code;
    EXPECT_TRUE(keys[0].front()) << code;
  }
}

}  // namespace

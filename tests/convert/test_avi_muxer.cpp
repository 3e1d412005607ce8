// Our AVI writer on its own: frames, gaps, key flags and palette changes as ffmpeg and GStreamer
// read them, over one RIFF and over many (small limits stand for the gigabyte), the OpenDML
// indexes that the readers only use (checked here by walking the file), memory flat for held
// frames, and the failures it reports.
#include "convert/avi_muxer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert/avi_errors.h"
#include "tests/convert/avi_support.h"
#include "tests/support/peak_memory.h"

namespace {

using namespace avi_test;

constexpr int width = 16, height = 8, stride = width * 3;

// A 24-bit frame stored bottom-up whose every byte depends on `seed`.
std::vector<std::uint8_t> frame_bytes(int seed) {
  std::vector<std::uint8_t> rows(std::size_t(stride) * height);
  for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = std::uint8_t(i * 7 + std::size_t(seed) * 31);
  return rows;
}

// The same frame as a reader gives it: top-down RGB.
std::vector<std::uint8_t> decoded(int seed) {
  const std::vector<std::uint8_t> rows = frame_bytes(seed);
  std::vector<std::uint8_t> out;
  for (int y = height - 1; y >= 0; --y)
    for (int x = 0; x < width; ++x) {
      const std::uint8_t* p = &rows[std::size_t(y) * stride + std::size_t(x) * 3];
      out.insert(out.end(), {p[2], p[1], p[0]});
    }
  return out;
}

MovieFormat rgb_format() {
  MovieFormat f;
  f.width = width;
  f.height = height;
  f.bit_count = 24;
  f.rate = 30;
  f.application = "quenbel test";
  return f;
}

struct Written {
  long position;
  int seed;
  bool key;
};

// Frames at positions with gaps between some of them; every third one a key frame.
std::vector<Written> scattered_frames() {
  std::vector<Written> out;
  long at = 0;
  for (int i = 0; i < 24; ++i) {
    out.push_back({at, i, i % 3 == 0});
    at += 1 + (i % 4 == 1 ? 3 : 0) + (i == 10 ? 40 : 0);
  }
  return out;
}

// `compression` other than 0 labels the frames as a codec's that has delta frames, whose key flags
// the readers take from the index (raw rows are all key frames to them).
std::int32_t write_all(const std::string& file, AviMuxer::Limits limits, const std::vector<Written>& frames,
                       std::uint32_t compression = 0) {
  auto muxer = AviMuxer::create(file, limits);
  if (!muxer) return AVIERR_FILEOPEN;
  MovieFormat format = rgb_format();
  format.compression = format.handler = compression;
  if (const std::int32_t r = muxer->open(format)) return r;
  for (const Written& w : frames) {
    const std::vector<std::uint8_t> bytes = frame_bytes(w.seed);
    MoviePacket p;
    p.bytes = bytes;
    p.key_frame = w.key;
    if (const std::int32_t r = muxer->write(w.position, p)) return r;
  }
  return muxer->finish();
}

// The file's chunks as a walk through its RIFFs finds them.
struct Layout {
  int riffs = 0;            // AVI and AVIX
  long super_in_use = -1;   // the super index's entries in use
  std::vector<long> super_durations;
  std::vector<long> ix_entries;  // per standard index
  long delta_entries = 0;        // standard index entries flagged as not key frames
  long idx1_entries = 0;
  long first_riff_chunks = 0;  // chunks in the first movi list
  bool sizes_cover_file = true;
};

Layout walk(const std::string& file) {
  Layout l;
  const std::vector<std::uint8_t> d = read_bytes(file);
  auto id = [&](std::size_t at, const char* s) { return at + 4 <= d.size() && std::memcmp(&d[at], s, 4) == 0; };
  std::size_t riff = 0;
  while (riff + 12 <= d.size() && id(riff, "RIFF")) {
    ++l.riffs;
    const std::size_t end = riff + 8 + le32(d, riff + 4);
    if (end > d.size()) l.sizes_cover_file = false;
    for (std::size_t p = riff + 12; p + 8 <= std::min(end, d.size());) {
      const std::size_t size = le32(d, p + 4);
      if (id(p, "LIST") && id(p + 8, "hdrl")) {
        for (std::size_t q = p + 12; q + 8 <= p + 8 + size;) {
          const std::size_t s = le32(d, q + 4);
          if (id(q, "LIST") && id(q + 8, "strl")) {
            for (std::size_t r = q + 12; r + 8 <= q + 8 + s; r += 8 + ((le32(d, r + 4) + 1) & ~1u))
              if (id(r, "indx")) {
                l.super_in_use = le32(d, r + 12);
                for (long e = 0; e < l.super_in_use; ++e) l.super_durations.push_back(le32(d, r + 8 + 24 + 16 * e + 12));
              }
          }
          q += 8 + ((s + 1) & ~std::size_t(1));
        }
      } else if (id(p, "LIST") && id(p + 8, "movi")) {
        for (std::size_t q = p + 12; q + 8 <= p + 8 + size;) {
          const std::size_t s = le32(d, q + 4);
          if (id(q, "ix00")) {
            const long n = le32(d, q + 12);
            l.ix_entries.push_back(n);
            for (long e = 0; e < n; ++e) l.delta_entries += (le32(d, q + 8 + 24 + 8 * e + 4) >> 31) != 0;
          } else if (riff == 0) {
            ++l.first_riff_chunks;
          }
          q += 8 + ((s + 1) & ~std::size_t(1));
        }
      } else if (id(p, "idx1")) {
        l.idx1_entries = long(size / 16);
      }
      p += 8 + ((size + 1) & ~std::size_t(1));
    }
    riff = end + (end & 1);
  }
  return l;
}

struct LimitsCase {
  const char* name;
  AviMuxer::Limits limits;
  int riffs;
};

class AviMuxerRiffs : public ::testing::TestWithParam<LimitsCase> {};

TEST_P(AviMuxerRiffs, EveryFrameGapAndKeyFlagAsTheReadersSeeThem) {
  ScratchDir dir;
  const std::string file = dir.file("riffs.avi");
  const std::string coded = dir.file("coded.avi");
  const std::vector<Written> frames = scattered_frames();
  ASSERT_EQ(write_all(file, GetParam().limits, frames), AVIERR_OK);
  ASSERT_EQ(write_all(coded, GetParam().limits, frames, 0x3447504D /* MPG4 */), AVIERR_OK);
  EXPECT_EQ(probe_stream(coded, "codec_name"), "msmpeg4v1");
  const std::vector<ProbePacket> coded_packets = probe_packets(coded);
  ASSERT_EQ(coded_packets.size(), frames.size());
  const long positions = frames.back().position + 1;

  EXPECT_EQ(probe_stream(file, "nb_frames"), std::to_string(positions));
  EXPECT_EQ(probe_stream(file, "width"), std::to_string(width));
  const std::vector<ProbePacket> packets = probe_packets(file);
  ASSERT_EQ(packets.size(), frames.size());
  std::vector<std::uint8_t> expected;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(packets[i].pts, frames[i].position) << i;
    EXPECT_EQ(coded_packets[i].key, frames[i].key) << i;
    EXPECT_EQ(coded_packets[i].pts, frames[i].position) << i;
    EXPECT_EQ(packets[i].size, stride * height) << i;
    const std::vector<std::uint8_t> rgb = decoded(frames[i].seed);
    expected.insert(expected.end(), rgb.begin(), rgb.end());
  }
  EXPECT_TRUE(ffmpeg_rgb_frames(file) == expected);
  EXPECT_TRUE(gstreamer_rgb_frames(file, width) == expected);

  const Layout l = walk(file);
  EXPECT_EQ(l.riffs, GetParam().riffs);
  EXPECT_TRUE(l.sizes_cover_file);
  EXPECT_EQ(l.super_in_use, l.riffs);
  ASSERT_EQ(l.ix_entries.size(), std::size_t(l.riffs));
  long total = 0;
  for (std::size_t i = 0; i < l.ix_entries.size(); ++i) {
    EXPECT_EQ(l.ix_entries[i], l.super_durations[i]) << i;
    total += l.ix_entries[i];
  }
  EXPECT_EQ(total, positions);
  // Empty chunks count as frames that are not key frames.
  long keys = 0;
  for (const Written& w : frames) keys += w.key;
  EXPECT_EQ(l.delta_entries, positions - keys);
  EXPECT_EQ(l.idx1_entries, l.first_riff_chunks);
  EXPECT_EQ(read_avi_headers(file).strh_length, std::uint32_t(positions));
  EXPECT_EQ(read_avi_headers(file).strh_buffer_size, std::uint32_t(stride * height));
}

INSTANTIATE_TEST_SUITE_P(Limits, AviMuxerRiffs,
                         ::testing::Values(LimitsCase{"one", {}, 1},
                                           LimitsCase{"bytes", {.riff_bytes = 5000, .riff_frames = 1000}, 4},
                                           // 82 positions, 7 to a RIFF
                                           LimitsCase{"frames", {.riff_frames = 7}, 12},
                                           // Chunks larger than a RIFF: a RIFF each, and the held
                                           // frames after one RIFFs of their own (20 a RIFF)
                                           LimitsCase{"chunk_over_a_riff", {.riff_bytes = 380}, 24 + 6 + 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// An 8-bit movie whose colours change in a later RIFF: ffmpeg shows every frame in its own.
TEST(AviMuxer, PaletteChangesInAnyRiff) {
  ScratchDir dir;
  const std::string file = dir.file("palette.avi");
  MovieFormat f = rgb_format();
  f.width = 8;
  f.bit_count = 8;
  f.palette.assign(256, 0);
  f.palette[1] = 0x3C961E;  // red 60, green 150, blue 30
  auto muxer = AviMuxer::create(file, {.riff_frames = 3});
  ASSERT_TRUE(muxer);
  ASSERT_EQ(muxer->open(f), AVIERR_OK);
  const std::vector<std::uint8_t> ones(8 * 8, 1);
  std::vector<std::uint32_t> brown = f.palette;
  brown[1] = 0x78643C;
  const std::vector<std::uint32_t> tables[] = {f.palette, f.palette, brown, brown, brown, f.palette, brown};
  for (int i = 0; i < 7; ++i) {
    MoviePacket p;
    p.bytes = ones;
    p.key_frame = true;
    p.palette = tables[i];
    ASSERT_EQ(muxer->write(i, p), AVIERR_OK) << i;
  }
  ASSERT_EQ(muxer->finish(), AVIERR_OK);
  EXPECT_EQ(read_avi_headers(file).strh_flags, 0x10000u);  // palette changes
  const std::vector<std::uint8_t> rgb = ffmpeg_rgb_frames(file);
  ASSERT_EQ(rgb.size(), 7u * 64 * 3);
  for (int i = 0; i < 7; ++i) {
    const std::uint32_t c = tables[i][1];
    for (int px = 0; px < 64; ++px) {
      const std::size_t at = (std::size_t(i) * 64 + std::size_t(px)) * 3;
      ASSERT_EQ(rgb[at], std::uint8_t(c >> 16)) << i;
      ASSERT_EQ(rgb[at + 1], std::uint8_t(c >> 8)) << i;
      ASSERT_EQ(rgb[at + 2], std::uint8_t(c)) << i;
    }
  }
  EXPECT_EQ(walk(file).riffs, 3);
}

// Two million held frames: their index entries go to a temporary file, not to memory.
TEST(AviMuxer, HeldFramesKeepMemoryFlat) {
  ScratchDir dir;
  const std::string file = dir.file("held.avi");
  constexpr long wait = 32767, pictures = 64;
  const int status = test_support::exit_status_in_child([&] {
    const test_support::PeakMeter peak;
    auto muxer = AviMuxer::create(file, {.riff_frames = 1 << 19});
    bool ok = muxer && muxer->open(rgb_format()) == AVIERR_OK;
    const std::vector<std::uint8_t> bytes = frame_bytes(1);
    for (long i = 0; ok && i < pictures; ++i) {
      MoviePacket p;
      p.bytes = bytes;
      p.key_frame = true;
      ok = muxer->write(i * wait, p) == AVIERR_OK;
    }
    ok = ok && muxer->finish() == AVIERR_OK;
    return ok && peak.grew_less_than(16 * 1024) ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  const long positions = (pictures - 1) * wait + 1;
  EXPECT_EQ(probe_stream(file, "nb_frames"), std::to_string(positions));
  const Layout l = walk(file);
  EXPECT_EQ(l.riffs, 4);
  long total = 0;
  for (const long n : l.ix_entries) total += n;
  EXPECT_EQ(total, positions);
  EXPECT_EQ(probe_packets(file).size(), std::size_t(pictures));
}

// Packets written from where they lie by the muxer's thread, as readers see them; each owner let
// go once its bytes are in, and the blocks reserved ahead of the writing given back at the close.
TEST(AviMuxer, PacketsPushedBehindAreTheFramesReadersSee) {
  ScratchDir dir;
  const std::string file = dir.file("behind.avi");
  constexpr int w = 64, h = 32, frames = 30;  // 6 KB frames: written from their packets
  MovieFormat format = rgb_format();
  format.width = w;
  format.height = h;
  auto muxer = AviMuxer::create(file);
  ASSERT_TRUE(muxer);
  ASSERT_EQ(muxer->open(format), AVIERR_OK);
  std::vector<std::uint8_t> expected;
  std::vector<std::weak_ptr<std::vector<std::uint8_t>>> owners;
  std::int64_t last = 0;
  for (int i = 0; i < frames; ++i) {
    auto rows = std::make_shared<std::vector<std::uint8_t>>(std::size_t(w) * h * 3);
    for (std::size_t b = 0; b < rows->size(); ++b) (*rows)[b] = std::uint8_t(b * 5 + std::size_t(i) * 17);
    for (int y = h - 1; y >= 0; --y)
      for (int x = 0; x < w; ++x) {
        const std::uint8_t* px = rows->data() + (std::size_t(y) * w + std::size_t(x)) * 3;
        expected.insert(expected.end(), {px[2], px[1], px[0]});
      }
    MoviePacket p;
    p.bytes = *rows;
    p.owner = rows;
    p.key_frame = true;
    owners.push_back(rows);
    ASSERT_EQ(muxer->write_buffered(i, p), AVIERR_OK);
    if (i % 3 == 2) {
      std::int64_t number = 0;
      ASSERT_EQ(muxer->push_behind(number), AVIERR_OK);
      EXPECT_GT(number, last);
      last = number;
    }
  }
  ASSERT_EQ(muxer->push(), AVIERR_OK);
  EXPECT_GE(muxer->pushed(), last);
  for (std::size_t i = 0; i < owners.size(); ++i) EXPECT_TRUE(owners[i].expired()) << i;
  ASSERT_EQ(muxer->finish(), AVIERR_OK);
  EXPECT_TRUE(ffmpeg_rgb_frames(file) == expected);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_LE(std::int64_t(st.st_blocks) * 512, std::int64_t(st.st_size) + (64 << 10)) << "blocks reserved past the end";
}

TEST(AviMuxer, RefusesWhatItCannotWrite) {
  ScratchDir dir;
  const std::vector<std::uint8_t> bytes = frame_bytes(0);
  MoviePacket p;
  p.bytes = bytes;
  p.key_frame = true;

  // The super index full: the movie ends with what it holds, readable.
  const std::string full = dir.file("full.avi");
  auto muxer = AviMuxer::create(full, {.riff_frames = 5, .super_index_entries = 2});
  ASSERT_TRUE(muxer);
  ASSERT_EQ(muxer->open(rgb_format()), AVIERR_OK);
  for (int i = 0; i < 10; ++i) ASSERT_EQ(muxer->write(i, p), AVIERR_OK) << i;
  EXPECT_EQ(muxer->write(5, p), AVIERR_BADPARAM);  // positions only increase
  errno = 0;
  EXPECT_EQ(muxer->write(10, p), AVIERR_FILEWRITE);
  EXPECT_EQ(errno, EFBIG);
  EXPECT_EQ(muxer->error_number(), EFBIG);
  EXPECT_EQ(muxer->finish(), AVIERR_FILEWRITE);
  EXPECT_EQ(probe_stream(full, "nb_frames"), "10");
  EXPECT_EQ(probe_packets(full).size(), 10u);

  // A full disk.
  auto disk = AviMuxer::create("/dev/full");
  ASSERT_TRUE(disk);
  errno = 0;
  EXPECT_EQ(disk->open(rgb_format()), AVIERR_FILEWRITE);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(disk->finish(), AVIERR_FILEWRITE);

  // Never opened: no empty file is left.
  const std::string unopened = dir.file("unopened.avi");
  auto never = AviMuxer::create(unopened);
  ASSERT_TRUE(never);
  EXPECT_TRUE(std::filesystem::exists(unopened));
  EXPECT_EQ(never->finish(), AVIERR_OK);
  EXPECT_FALSE(std::filesystem::exists(unopened));

  errno = 0;
  EXPECT_FALSE(AviMuxer::create(dir.file("no/such/folder.avi")));
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace

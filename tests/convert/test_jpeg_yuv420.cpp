// The 24-bit to JPEG 4:2:0 conversion that Motion JPEG pictures go through: the JFIF formulas on
// every pixel and block (odd edges, rows stored either way up, the extremes of the range), libswscale
// as an independent judge on smooth pictures, and the movie's quality judged by ffmpeg against its
// own encoding of the same picture.
#include "convert/jpeg_yuv420.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <vector>

#include "convert/codec_encoder.h"
#include "convert/movie_writer.h"
#include "tests/convert/avi_support.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

using namespace avi_test;

struct Planes {
  int width, height, chroma_width, chroma_height;
  std::vector<std::uint8_t> y, cb, cr;
  Planes(int w, int h)
      : width(w), height(h), chroma_width((w + 1) / 2), chroma_height((h + 1) / 2),
        y(std::size_t(w * h)), cb(std::size_t(chroma_width * chroma_height)), cr(cb.size()) {}
  Yuv420Planes view() { return {y.data(), width, cb.data(), chroma_width, cr.data(), chroma_width}; }
};

// Top-down BGR rows, `stride` bytes apart, of a picture given pixel by pixel.
template <typename Pixel>
std::vector<std::uint8_t> bgr_rows(int w, int h, int stride, Pixel pixel) {
  std::vector<std::uint8_t> rows(std::size_t(stride * h), 0xEE);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto [r, g, b] = pixel(x, y);
      std::uint8_t* p = &rows[std::size_t(y * stride + 3 * x)];
      p[0] = b, p[1] = g, p[2] = r;
    }
  return rows;
}

int rounded(double v) { return int(std::lround(std::min(255.0, std::max(0.0, v)))); }

// JFIF's definition, in doubles, with the 2 x 2 mean (an odd edge repeating its last pixel).
void expect_jfif(const std::vector<std::uint8_t>& rows, int stride, const Planes& out) {
  auto at = [&](int x, int y, int c) {
    return double(rows[std::size_t(std::min(y, out.height - 1) * stride + 3 * std::min(x, out.width - 1) + c)]);
  };
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const double want = 0.299 * at(x, y, 2) + 0.587 * at(x, y, 1) + 0.114 * at(x, y, 0);
      ASSERT_LE(std::abs(int(out.y[std::size_t(y * out.width + x)]) - rounded(want)), 0) << x << "," << y;
    }
  for (int cy = 0; cy < out.chroma_height; ++cy)
    for (int cx = 0; cx < out.chroma_width; ++cx) {
      double r = 0, g = 0, b = 0;
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          r += at(2 * cx + dx, 2 * cy + dy, 2) / 4;
          g += at(2 * cx + dx, 2 * cy + dy, 1) / 4;
          b += at(2 * cx + dx, 2 * cy + dy, 0) / 4;
        }
      const int cb = rounded(128 - 0.168736 * r - 0.331264 * g + 0.5 * b);
      const int cr = rounded(128 + 0.5 * r - 0.418688 * g - 0.081312 * b);
      const std::size_t i = std::size_t(cy * out.chroma_width + cx);
      // Fixed-point weights may land a half on the other side: one step at most.
      ASSERT_LE(std::abs(int(out.cb[i]) - cb), 1) << cx << "," << cy;
      ASSERT_LE(std::abs(int(out.cr[i]) - cr), 1) << cx << "," << cy;
    }
}

TEST(JpegYuv420, EveryPixelAndBlockAsJfifDefinesThem) {
  std::mt19937 random(7);
  for (const auto& [w, h] : {std::pair{7, 5}, std::pair{8, 6}, std::pair{1, 1}, std::pair{33, 2}, std::pair{2, 31}}) {
    const int stride = (3 * w + 3) & ~3;
    const auto rows = bgr_rows(w, h, stride, [&](int, int) {
      return std::tuple{std::uint8_t(random()), std::uint8_t(random()), std::uint8_t(random())};
    });
    Planes down(w, h);
    bgr24_to_jpeg_yuv420(rows.data(), stride, w, h, down.view());
    expect_jfif(rows, stride, down);
    // The same picture stored bottom line first, walked upwards, gives the same planes.
    std::vector<std::uint8_t> flipped(rows.size());
    for (int y = 0; y < h; ++y)
      std::copy_n(&rows[std::size_t(y * stride)], stride, &flipped[std::size_t((h - 1 - y) * stride)]);
    Planes up(w, h);
    bgr24_to_jpeg_yuv420(&flipped[std::size_t((h - 1) * stride)], -stride, w, h, up.view());
    EXPECT_EQ(up.y, down.y) << w << "x" << h;
    EXPECT_EQ(up.cb, down.cb) << w << "x" << h;
    EXPECT_EQ(up.cr, down.cr) << w << "x" << h;
  }
}

TEST(JpegYuv420, ExtremesOfTheRange) {
  struct Case {
    std::uint8_t r, g, b;
    int y, cb, cr;
  } cases[] = {
      {255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128},
      {255, 0, 0, 76, 85, 255},  // 255.5 would round past the top
      {0, 0, 255, 29, 255, 107}, {0, 255, 0, 150, 44, 21},
  };
  for (const Case& c : cases) {
    const auto rows = bgr_rows(2, 2, 6, [&](int, int) { return std::tuple{c.r, c.g, c.b}; });
    Planes out(2, 2);
    bgr24_to_jpeg_yuv420(rows.data(), 6, 2, 2, out.view());
    EXPECT_EQ(out.y[3], c.y) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    EXPECT_EQ(out.cb[0], c.cb) << int(c.r) << " " << int(c.g) << " " << int(c.b);
    EXPECT_EQ(out.cr[0], c.cr) << int(c.r) << " " << int(c.g) << " " << int(c.b);
  }
}

// libswscale filters chroma its own way, so only pictures without sharp detail compare closely.
TEST(JpegYuv420, AgreesWithLibswscaleOnSmoothPictures) {
  const int w = 640, h = 480, stride = w * 3;
  const auto rows = bgr_rows(w, h, stride, [](int x, int y) {
    return std::tuple{std::uint8_t(x * 255 / (w - 1)), std::uint8_t(y * 255 / (h - 1)), std::uint8_t((x + y) / 5)};
  });
  Planes ours(w, h);
  bgr24_to_jpeg_yuv420(rows.data(), stride, w, h, ours.view());

  SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, AV_PIX_FMT_YUVJ420P, SWS_BICUBIC | SWS_ACCURATE_RND,
                                   nullptr, nullptr, nullptr);
  ASSERT_NE(sws, nullptr);
  Planes theirs(w, h);
  std::vector<std::uint8_t> padded(rows);
  padded.resize(rows.size() + 64);
  const std::uint8_t* src[4] = {padded.data()};
  const int src_stride[4] = {stride};
  std::uint8_t* dst[4] = {theirs.y.data(), theirs.cb.data(), theirs.cr.data()};
  const int dst_stride[4] = {w, w / 2, w / 2};
  sws_scale(sws, src, src_stride, 0, h, dst, dst_stride);
  sws_freeContext(sws);

  auto largest_gap = [](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    int most = 0;
    for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(int(a[i]) - int(b[i])));
    return most;
  };
  EXPECT_LE(largest_gap(ours.y, theirs.y), 1);
  EXPECT_LE(largest_gap(ours.cb, theirs.cb), 2);
  EXPECT_LE(largest_gap(ours.cr, theirs.cr), 2);
}

double psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) sum += double(int(a[i]) - int(b[i])) * double(int(a[i]) - int(b[i]));
  return 10 * std::log10(255.0 * 255.0 / (sum / double(a.size())));
}

// Our Motion JPEG movie of a detailed picture is no worse, decoded by ffmpeg, than ffmpeg's own
// 4:2:0 encoding of the same picture at the same quantiser.
TEST(JpegYuv420, MotionJpegQualityAtLeastFfmpegsOwn) {
  ScratchDir dir;
  const auto picture = make_picture(320, 240, 24, 5);
  const CompressOptions options = options_for("MJPG");
  ASSERT_TRUE(write_movie(dir.file("ours.avi"), options, {{0, *picture}}, {.encode_threads = 1}));

  const std::vector<std::uint8_t> source = expected_rgb(*picture);
  {
    std::ofstream raw(dir.file("source.rgb"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(source.data()), std::streamsize(source.size()));
  }
  run("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 320x240 -i " + quoted(dir.file("source.rgb")) +
      " -c:v mjpeg -pix_fmt yuvj420p -q:v " + std::to_string(quality_to_qscale(options.dwQuality)) + " " +
      quoted(dir.file("theirs.avi")));
  const std::vector<std::uint8_t> ours = ffmpeg_rgb_frames(dir.file("ours.avi"));
  const std::vector<std::uint8_t> theirs = ffmpeg_rgb_frames(dir.file("theirs.avi"));
  ASSERT_EQ(ours.size(), source.size());
  ASSERT_EQ(theirs.size(), source.size());
  EXPECT_GE(psnr(ours, source), psnr(theirs, source) - 0.1);
  EXPECT_GT(psnr(ours, source), 20.0);
}

}  // namespace

#include "convert/picture_convert.h"

#include "convert/jpeg_yuv420.h"
#include "image/dib.h"

#include <cstring>
#include <limits>
#include <new>

extern "C" {
#include <libswscale/swscale.h>
}

void SwsContextFree::operator()(SwsContext* c) const { sws_freeContext(c); }

namespace {

// Accurate rounding keeps conversions between RGB layouts exact (lossless encoders then give
// back the very pixels); bicubic only matters when a picture of another size is scaled.
constexpr int sws_flags = SWS_BICUBIC | SWS_ACCURATE_RND;
// libswscale's SIMD paths may touch a few bytes past a row's end.
constexpr std::size_t slack = 64;

struct RowView {
  const std::uint8_t* first;  // the row to start from
  std::int64_t step;          // bytes to the next row, negative to walk upwards in memory
};

// The rows seen bottom line first (as the movie stores them), or top line first (as encoders take them).
RowView bottom_up_view(const PictureFormat& f, const std::uint8_t* rows) {
  if (!f.top_down) return {rows, f.stride};
  return {rows + f.stride * (f.height - 1), -f.stride};
}
RowView top_down_view(const PictureFormat& f, const std::uint8_t* rows) {
  if (f.top_down) return {rows, f.stride};
  return {rows + f.stride * (f.height - 1), -f.stride};
}

AVPixelFormat pixel_format_of(const PictureFormat& f) { return f.bit_count == 8 ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_BGR24; }

// Converts `in` (seen through `view`) to `dst_format` at the destination size. False on failure.
bool scale(SwsContextPtr& sws, const PictureFormat& in, RowView view, int dst_width, int dst_height,
           AVPixelFormat dst_format, std::uint8_t* const dst[], const int dst_stride[]) {
  if (view.step > std::numeric_limits<int>::max() || view.step < -std::numeric_limits<int>::max()) return false;
  SwsContext* c = sws_getCachedContext(sws.release(), in.width, in.height, pixel_format_of(in), dst_width,
                                       dst_height, dst_format, sws_flags, nullptr, nullptr, nullptr);
  sws.reset(c);
  if (!c) return false;
  const std::uint8_t* src[4] = {view.first, nullptr, nullptr, nullptr};
  int src_stride[4] = {int(view.step), 0, 0, 0};
  if (in.bit_count == 8) {
    // PAL8 takes its palette as the second plane: 256 native-endian 0xAARRGGBB words.
    src[1] = reinterpret_cast<const std::uint8_t*>(in.palette.data());
    src_stride[1] = 4;
  }
  return sws_scale(c, src, src_stride, 0, in.height, dst, dst_stride) > 0;
}

// The picture's rows copied into `buffer` with slack after them: libswscale's SIMD loads may
// read past the end of the last row in memory, and a picture's memory may end right there.
const std::uint8_t* padded_copy(const PictureFormat& in, const std::uint8_t* rows, std::vector<std::uint8_t>& buffer) {
  const std::size_t bytes = std::size_t(in.image_size);
  if (buffer.size() < bytes + slack) buffer.assign(bytes + slack, 0);
  std::memcpy(buffer.data(), rows, bytes);
  return buffer.data();
}

int squared_distance(std::uint32_t a, std::uint32_t b) {
  const int dr = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
  const int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
  const int db = int(a & 0xFF) - int(b & 0xFF);
  return dr * dr + dg * dg + db * db;
}

std::uint8_t nearest_in(const std::array<std::uint32_t, 256>& palette, std::uint32_t rgb) {
  int best = 0;
  int best_distance = std::numeric_limits<int>::max();
  for (int i = 0; i < 256; ++i) {
    const int d = squared_distance(palette[std::size_t(i)], rgb);
    if (d < best_distance) {
      best_distance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return std::uint8_t(best);
}

}  // namespace

std::uint8_t* UncompressedPacker::movie_buffer() {
  if (buffer_.empty()) buffer_.resize(std::size_t(movie_.image_size) + slack);
  return buffer_.data();
}

const std::uint8_t* UncompressedPacker::scale_to_bgr24(const PictureFormat& in, const std::uint8_t* rows) {
  const std::int64_t bgr_stride = ((std::int64_t(movie_.width) * 24 + 31) / 32) * 4;
  const std::size_t bytes = std::size_t(bgr_stride * movie_.height) + slack;
  if (bgr_.size() < bytes) bgr_.resize(bytes);
  std::uint8_t* dst[4] = {bgr_.data(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {int(bgr_stride), 0, 0, 0};
  rows = padded_copy(in, rows, padded_);
  if (!scale(sws_, in, bottom_up_view(in, rows), movie_.width, movie_.height, AV_PIX_FMT_BGR24, dst, dst_stride))
    return nullptr;
  return bgr_.data();
}

std::uint8_t UncompressedPacker::nearest_index(std::uint32_t rgb) {
  // Each 15-bit colour's nearest entry is worked out when first met: a picture meets a few
  // thousand of the 32768, and the whole table costs 8 million distances.
  if (nearest555_.empty()) nearest555_.assign(32768, -1);
  const std::uint32_t key = ((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x03E0) | ((rgb >> 3) & 0x001F);
  if (nearest555_[key] < 0) {
    const std::uint32_t r = (key >> 10) & 31, g = (key >> 5) & 31, b = key & 31;
    const std::uint32_t rgb8 = ((r << 3 | r >> 2) << 16) | ((g << 3 | g >> 2) << 8) | (b << 3 | b >> 2);
    nearest555_[key] = nearest_in(movie_.palette, rgb8);
  }
  const std::uint8_t guess = std::uint8_t(nearest555_[key]);
  // The 15-bit table is close; a colour the palette holds exactly keeps its own index.
  if ((movie_.palette[guess] & 0xFFFFFF) == rgb) return guess;
  for (int i = 0; i < 256; ++i)
    if ((movie_.palette[std::size_t(i)] & 0xFFFFFF) == rgb) return std::uint8_t(i);
  return guess;
}

void UncompressedPacker::map_to_palette(const std::uint8_t* bgr24, std::int64_t bgr_stride) {
  std::uint8_t* out = movie_buffer();
  for (int y = 0; y < movie_.height; ++y) {
    const std::uint8_t* src = bgr24 + bgr_stride * y;
    std::uint8_t* dst = out + movie_.stride * y;
    std::uint32_t last_rgb = 0xFFFFFFFFu;
    std::uint8_t last_index = 0;
    for (int x = 0; x < movie_.width; ++x) {
      const std::uint32_t rgb = (std::uint32_t(src[3 * x + 2]) << 16) | (std::uint32_t(src[3 * x + 1]) << 8) | src[3 * x];
      if (rgb != last_rgb) {
        last_rgb = rgb;
        last_index = nearest_index(rgb);
      }
      dst[x] = last_index;
    }
  }
}

const std::uint8_t* UncompressedPacker::pack(const PictureFormat& in, const std::uint8_t* rows) {
  try {
    if (in == movie_) return rows;
    const bool same_size = in.width == movie_.width && in.height == movie_.height;

    if (movie_.bit_count == 24) {
      std::uint8_t* out = movie_buffer();
      if (same_size && in.bit_count == 24) {  // only the row order differs
        const RowView v = bottom_up_view(in, rows);
        for (int y = 0; y < movie_.height; ++y)
          std::memcpy(out + movie_.stride * y, v.first + v.step * y, std::size_t(movie_.stride));
        return out;
      }
      std::uint8_t* dst[4] = {out, nullptr, nullptr, nullptr};
      const int dst_stride[4] = {int(movie_.stride), 0, 0, 0};
      rows = padded_copy(in, rows, padded_);
      if (!scale(sws_, in, bottom_up_view(in, rows), movie_.width, movie_.height, AV_PIX_FMT_BGR24, dst, dst_stride))
        return nullptr;
      return out;
    }

    // An 8-bit movie keeps the first picture's colour table: other pictures are given the
    // nearest of its colours, exactly the same ones where it holds them.
    if (same_size && in.bit_count == 8) {
      if (!remap_valid_ || remap_palette_ != in.palette) {
        for (std::size_t i = 0; i < 256; ++i) {
          const std::uint32_t rgb = in.palette[i] & 0xFFFFFF;
          remap_[i] = (movie_.palette[i] & 0xFFFFFF) == rgb ? std::uint8_t(i) : nearest_index(rgb);
        }
        remap_palette_ = in.palette;
        remap_valid_ = true;
      }
      std::uint8_t* out = movie_buffer();
      const RowView v = bottom_up_view(in, rows);
      for (int y = 0; y < movie_.height; ++y) {
        const std::uint8_t* src = v.first + v.step * y;
        std::uint8_t* dst = out + movie_.stride * y;
        for (int x = 0; x < movie_.width; ++x) dst[x] = remap_[src[x]];
      }
      return out;
    }
    if (same_size) {  // 24 bits into the 8-bit movie
      const RowView v = bottom_up_view(in, rows);
      map_to_palette(v.first, v.step);
      return buffer_.data();
    }
    const std::uint8_t* bgr = scale_to_bgr24(in, rows);
    if (!bgr) return nullptr;
    map_to_palette(bgr, ((std::int64_t(movie_.width) * 24 + 31) / 32) * 4);
    return buffer_.data();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

bool FrameFiller::fill(const PictureFormat& in, const std::uint8_t* rows, AVFrame* frame, bool rows_have_tail) {
  static_assert(Dib::tail_bytes >= slack);
  if (in.bit_count == 24 && frame->format == AV_PIX_FMT_YUVJ420P && frame->width == in.width &&
      frame->height == in.height) {
    const RowView view = top_down_view(in, rows);
    bgr24_to_jpeg_yuv420(view.first, view.step, in.width, in.height,
                         {frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                          frame->linesize[2]});
    return true;
  }
  try {
    if (!rows_have_tail) rows = padded_copy(in, rows, padded_);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return scale(sws_, in, top_down_view(in, rows), frame->width, frame->height, AVPixelFormat(frame->format),
               frame->data, frame->linesize);
}

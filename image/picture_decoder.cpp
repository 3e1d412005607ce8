#include "image/picture_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "image/av_codec_handles.h"
#include "image/picture_checks.h"
#include "image/jpeg_decoder.h"
#include "image/png_decoder.h"
#include "image/webp_decoder.h"
#include "platform/ascii_case.h"
#include "platform/file_lookup.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace {

struct SwsFree {
  void operator()(SwsContext* c) const { sws_freeContext(c); }
};
// A file's bytes, followed by the zero bytes libavcodec's decoders may read past the end. Our own
// allocation, aligned as av_malloc's, so that the pictures our decoders read (the common PNGs,
// JPEG, still WebP) need nothing of FFmpeg, which the program loads only when it is called.
struct FreeBytes {
  void operator()(std::uint8_t* p) const { std::free(p); }
};
using PaddedBytes = std::unique_ptr<std::uint8_t, FreeBytes>;
constexpr std::size_t padded_alignment = 64;

void free_packet_bytes(void*, std::uint8_t* data) { std::free(data); }

AVCodecID codec_id(PictureFormat format) {
  switch (format) {
    case PictureFormat::Png: return AV_CODEC_ID_PNG;
    case PictureFormat::Jpeg: return AV_CODEC_ID_MJPEG;
    case PictureFormat::Tiff: return AV_CODEC_ID_TIFF;
    case PictureFormat::Targa: return AV_CODEC_ID_TARGA;
    case PictureFormat::OpenExr: return AV_CODEC_ID_EXR;
    case PictureFormat::WebP: return AV_CODEC_ID_WEBP;
    case PictureFormat::Dpx: return AV_CODEC_ID_DPX;
    case PictureFormat::None: break;
  }
  return AV_CODEC_ID_NONE;
}

std::string av_error_text(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

std::string damaged(PictureFormat format, int error) {
  // "an OpenEXR picture", "a TIFF picture"
  const std::string label = picture_format_label(format);
  return "the " + label + " decoder finds it damaged or not " + (label[0] == 'O' ? "an " : "a ") + label +
         " picture (" + av_error_text(error) + ")";
}

// Where one component of a frame lies, read through its descriptor: any packed or planar
// layout of 1 to 16 bits (and 32-bit floats) in either byte order.
struct Component {
  const std::uint8_t* plane = nullptr;
  std::ptrdiff_t linesize = 0;
  int step = 0, offset = 0, shift = 0, depth = 0;
  bool big_endian = false;
  bool bits = false;  // step and offset count bits, the first pixel in the high bits of a byte

  Component(const AVFrame& frame, const AVPixFmtDescriptor& desc, int index) {
    const AVComponentDescriptor& c = desc.comp[index];
    plane = frame.data[c.plane];
    linesize = frame.linesize[c.plane];
    step = c.step;
    offset = c.offset;
    shift = c.shift;
    depth = c.depth;
    big_endian = (desc.flags & AV_PIX_FMT_FLAG_BE) != 0;
    bits = (desc.flags & AV_PIX_FMT_FLAG_BITSTREAM) != 0;
  }
  std::uint32_t max() const { return (std::uint32_t(1) << depth) - 1; }
  // Bytewise, so that no layout needs aligned or host-order words.
  std::uint32_t word(const std::uint8_t* p, int bytes) const {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = big_endian ? (v << 8) | p[i] : v | (std::uint32_t(p[i]) << (8 * i));
    return v;
  }
  std::uint32_t sample(int x, int y) const {
    if (bits) {
      const std::size_t at = std::size_t(step) * std::size_t(x) + std::size_t(offset);
      const std::uint8_t byte = plane[linesize * y + std::ptrdiff_t(at >> 3)];
      return (byte >> (8 - int(at & 7) - depth)) & max();
    }
    const std::uint8_t* p = plane + linesize * y + std::ptrdiff_t(step) * x + offset;
    const int bits = shift + depth;
    const int bytes = bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
    return (word(p, bytes) >> shift) & max();
  }
  float real(int x, int y) const {
    const std::uint32_t bits = word(plane + linesize * y + std::ptrdiff_t(step) * x + offset, 4);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
  }
};

// Rounded value / max scaled to 0-255, times alpha / alpha_max: colour composed over black.
std::uint8_t over_black(std::uint32_t value, std::uint32_t max, std::uint32_t alpha, std::uint32_t alpha_max) {
  const std::uint64_t den = std::uint64_t(max) * alpha_max;
  return std::uint8_t((std::uint64_t(value) * alpha * 255 * 2 + den) / (2 * den));
}

// 255 boundaries between the 8-bit sRGB codes, in linear light: a code is the number of
// boundaries at or below the value, so the result is the code nearest to the exact encoding.
struct SrgbBoundaries {
  std::array<float, 255> at;
  SrgbBoundaries() {
    for (int code = 0; code < 255; ++code) {
      const double encoded = (code + 0.5) / 255.0;
      at[std::size_t(code)] = float(encoded <= 0.04045 ? encoded / 12.92 : std::pow((encoded + 0.055) / 1.055, 2.4));
    }
  }
  std::uint8_t code(float linear) const {
    if (!(linear > 0.0f)) return 0;  // also NaN
    return std::uint8_t(std::upper_bound(at.begin(), at.end(), linear) - at.begin());
  }
};

const SrgbBoundaries& srgb_boundaries() {
  static const SrgbBoundaries boundaries;
  return boundaries;
}

// Row of the bitmap that holds picture line y (top line first).
std::uint8_t* bitmap_line(Dib& dib, int y) { return dib.row(dib.height() - 1 - y); }

void copy_packed(const AVFrame& f, Dib& dib, int r, int g, int b, int a, int bytes) {
  for (int y = 0; y < f.height; ++y) {
    const std::uint8_t* in = f.data[0] + std::ptrdiff_t(f.linesize[0]) * y;
    std::uint8_t* out = bitmap_line(dib, y);
    if (a < 0) {
      for (int x = 0; x < f.width; ++x, in += bytes, out += 3) {
        out[0] = in[b];
        out[1] = in[g];
        out[2] = in[r];
      }
    } else {
      for (int x = 0; x < f.width; ++x, in += bytes, out += 3) {
        const unsigned alpha = in[a];
        out[0] = std::uint8_t((in[b] * alpha * 2 + 255) / 510);
        out[1] = std::uint8_t((in[g] * alpha * 2 + 255) / 510);
        out[2] = std::uint8_t((in[r] * alpha * 2 + 255) / 510);
      }
    }
  }
}

void copy_palette(const AVFrame& f, Dib& dib) {
  // libavcodec's palette entries are native 32-bit words, alpha in the top byte.
  std::array<std::array<std::uint8_t, 3>, 256> colours{};
  for (std::size_t i = 0; i < 256; ++i) {
    std::uint32_t word;
    std::memcpy(&word, f.data[1] + 4 * i, 4);
    const unsigned a = word >> 24;
    colours[i] = {over_black(word & 0xFF, 255, a, 255), over_black((word >> 8) & 0xFF, 255, a, 255),
                  over_black((word >> 16) & 0xFF, 255, a, 255)};
  }
  for (int y = 0; y < f.height; ++y) {
    const std::uint8_t* in = f.data[0] + std::ptrdiff_t(f.linesize[0]) * y;
    std::uint8_t* out = bitmap_line(dib, y);
    for (int x = 0; x < f.width; ++x, out += 3) std::memcpy(out, colours[in[x]].data(), 3);
  }
}

// Any RGB or grey layout of whole samples, with or without alpha.
void copy_components(const AVFrame& f, const AVPixFmtDescriptor& desc, Dib& dib) {
  const bool grey = (desc.flags & AV_PIX_FMT_FLAG_RGB) == 0;
  const bool has_alpha = (desc.flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const Component red(f, desc, 0);
  const Component green(f, desc, grey ? 0 : 1);
  const Component blue(f, desc, grey ? 0 : 2);
  const int alpha_index = grey ? 1 : 3;
  const Component* alpha = nullptr;
  std::unique_ptr<Component> alpha_component;
  if (has_alpha && alpha_index < desc.nb_components) {
    alpha_component = std::make_unique<Component>(f, desc, alpha_index);
    alpha = alpha_component.get();
  }
  // The one-bit format in which a set bit is black.
  const bool inverted = f.format == AV_PIX_FMT_MONOWHITE;
  for (int y = 0; y < f.height; ++y) {
    std::uint8_t* out = bitmap_line(dib, y);
    for (int x = 0; x < f.width; ++x, out += 3) {
      const std::uint32_t a = alpha ? alpha->sample(x, y) : 1, a_max = alpha ? alpha->max() : 1;
      auto value = [&](const Component& c) {
        const std::uint32_t v = c.sample(x, y);
        return over_black(inverted ? c.max() - v : v, c.max(), a, a_max);
      };
      out[0] = value(blue);
      out[1] = value(green);
      out[2] = value(red);
    }
  }
}

// Linear-light floats (OpenEXR). The file's colours are premultiplied by its alpha, so over
// black they are the colours as stored; values outside 0-1 are clipped.
void copy_floats(const AVFrame& f, const AVPixFmtDescriptor& desc, Dib& dib) {
  const bool grey = (desc.flags & AV_PIX_FMT_FLAG_RGB) == 0;
  const Component red(f, desc, 0), green(f, desc, grey ? 0 : 1), blue(f, desc, grey ? 0 : 2);
  const SrgbBoundaries& srgb = srgb_boundaries();
  for (int y = 0; y < f.height; ++y) {
    std::uint8_t* out = bitmap_line(dib, y);
    for (int x = 0; x < f.width; ++x, out += 3) {
      out[0] = srgb.code(blue.real(x, y));
      out[1] = srgb.code(green.real(x, y));
      out[2] = srgb.code(red.real(x, y));
    }
  }
}

// The "J" formats are their plain ones at full range; libswscale warns about them by name.
AVPixelFormat plain_yuv(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return format;
  }
}

// Everything else (YUV above all) through libswscale, with accurate rounding and full chroma.
bool copy_scaled(const AVFrame& f, const AVPixFmtDescriptor& desc, Dib& dib) {
  const bool has_alpha = (desc.flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
  const AVPixelFormat target = has_alpha ? AV_PIX_FMT_BGRA : AV_PIX_FMT_BGR24;
  const AVPixelFormat source = plain_yuv(AVPixelFormat(f.format));
  const int full_range = f.color_range == AVCOL_RANGE_JPEG || source != AVPixelFormat(f.format);
  std::unique_ptr<SwsContext, SwsFree> sws(
      sws_getContext(f.width, f.height, source, f.width, f.height, target,
                     SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT | SWS_FULL_CHR_H_INP, nullptr, nullptr,
                     nullptr));
  if (!sws) return false;
  const int* coefficients = sws_getCoefficients(f.colorspace == AVCOL_SPC_BT709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
  sws_setColorspaceDetails(sws.get(), coefficients, full_range, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                           1 << 16, 1 << 16);
  const int bytes = has_alpha ? 4 : 3;
  const std::size_t stride = (std::size_t(f.width) * bytes + 63) & ~std::size_t(63);
  std::unique_ptr<std::uint8_t[]> pixels(new std::uint8_t[stride * std::size_t(f.height)]);
  std::uint8_t* dst[4] = {pixels.get(), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {int(stride), 0, 0, 0};
  if (sws_scale(sws.get(), f.data, f.linesize, 0, f.height, dst, dst_stride) != f.height) return false;
  AVFrame packed{};
  packed.width = f.width;
  packed.height = f.height;
  packed.data[0] = pixels.get();
  packed.linesize[0] = int(stride);
  copy_packed(packed, dib, 2, 1, 0, has_alpha ? 3 : -1, bytes);
  return true;
}

// Opaque 24-bit pixels only change their byte order and row order: libswscale's unscaled copy
// does it several times faster than a loop over pixels.
bool copy_swapped(const AVFrame& f, Dib& dib) {
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(f.width, f.height, AVPixelFormat(f.format), f.width,
                                                           f.height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr,
                                                           nullptr));
  if (!sws) return false;
  // The top line goes into the last row in memory: the rows are written upwards.
  std::uint8_t* dst[4] = {bitmap_line(dib, 0), nullptr, nullptr, nullptr};
  const int dst_stride[4] = {-int(dib.stride()), 0, 0, 0};
  return sws_scale(sws.get(), f.data, f.linesize, 0, f.height, dst, dst_stride) == f.height;
}

bool fill_bitmap(const AVFrame& f, Dib& dib) {
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(f.format));
  if (!desc) return false;
  switch (f.format) {
    case AV_PIX_FMT_RGB24:
    case AV_PIX_FMT_BGR24:
      if (copy_swapped(f, dib)) return true;
      copy_packed(f, dib, f.format == AV_PIX_FMT_RGB24 ? 0 : 2, 1, f.format == AV_PIX_FMT_RGB24 ? 2 : 0, -1, 3);
      return true;
    case AV_PIX_FMT_RGBA: copy_packed(f, dib, 0, 1, 2, 3, 4); return true;
    case AV_PIX_FMT_BGRA: copy_packed(f, dib, 2, 1, 0, 3, 4); return true;
    case AV_PIX_FMT_ARGB: copy_packed(f, dib, 1, 2, 3, 0, 4); return true;
    case AV_PIX_FMT_ABGR: copy_packed(f, dib, 3, 2, 1, 0, 4); return true;
    case AV_PIX_FMT_RGB0: copy_packed(f, dib, 0, 1, 2, -1, 4); return true;
    case AV_PIX_FMT_BGR0: copy_packed(f, dib, 2, 1, 0, -1, 4); return true;
    case AV_PIX_FMT_PAL8: copy_palette(f, dib); return true;
    default: break;
  }
  const auto flags = desc->flags;
  if (flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BAYER | AV_PIX_FMT_FLAG_PAL)) return false;
  const bool rgb = (flags & AV_PIX_FMT_FLAG_RGB) != 0;
  const bool grey = !rgb && desc->nb_components <= 2;
  if (flags & AV_PIX_FMT_FLAG_FLOAT) {
    if (!rgb && !grey) return false;
    for (int i = 0; i < desc->nb_components; ++i)
      if (desc->comp[i].depth != 32) return false;
    copy_floats(f, *desc, dib);
    return true;
  }
  if (rgb || grey) {
    for (int i = 0; i < desc->nb_components; ++i) {
      const AVComponentDescriptor& c = desc->comp[i];
      if (c.depth < 1 || c.depth > 16 || c.shift + c.depth > 16) return false;
      // Packed bits are read one byte at a time: a sample may not cross a byte.
      if ((flags & AV_PIX_FMT_FLAG_BITSTREAM) && (8 % c.depth != 0 || c.step % c.depth != 0)) return false;
    }
    copy_components(f, *desc, dib);
    return true;
  }
  return copy_scaled(f, *desc, dib);
}

}  // namespace

PictureFormat picture_format_for_name(std::string_view name) {
  static constexpr struct {
    std::string_view suffix;
    PictureFormat format;
  } suffixes[] = {
      {".png", PictureFormat::Png},      {".jpg", PictureFormat::Jpeg},  {".jpeg", PictureFormat::Jpeg},
      {".tif", PictureFormat::Tiff},     {".tiff", PictureFormat::Tiff}, {".tga", PictureFormat::Targa},
      {".exr", PictureFormat::OpenExr},  {".webp", PictureFormat::WebP}, {".dpx", PictureFormat::Dpx},
  };
  for (const auto& s : suffixes)
    if (ends_with_ignoring_ascii_case(name, s.suffix)) return s.format;
  return PictureFormat::None;
}

PictureFormat picture_format_for_bytes(std::span<const std::uint8_t> b) {
  auto starts = [&](std::initializer_list<std::uint8_t> magic, std::size_t at = 0) {
    if (b.size() < at + magic.size()) return false;
    return std::equal(magic.begin(), magic.end(), b.begin() + std::ptrdiff_t(at));
  };
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return PictureFormat::Png;
  if (starts({0xFF, 0xD8, 0xFF})) return PictureFormat::Jpeg;
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42})) return PictureFormat::Tiff;
  if (starts({0x76, 0x2F, 0x31, 0x01})) return PictureFormat::OpenExr;
  if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return PictureFormat::WebP;
  if (starts({'S', 'D', 'P', 'X'}) || starts({'X', 'P', 'D', 'S'})) return PictureFormat::Dpx;
  return PictureFormat::None;
}

const char* picture_format_label(PictureFormat format) {
  switch (format) {
    case PictureFormat::Png: return "PNG";
    case PictureFormat::Jpeg: return "JPEG";
    case PictureFormat::Tiff: return "TIFF";
    case PictureFormat::Targa: return "TGA";
    case PictureFormat::OpenExr: return "OpenEXR";
    case PictureFormat::WebP: return "WebP";
    case PictureFormat::Dpx: return "DPX";
    case PictureFormat::None: break;
  }
  return "picture";
}

namespace {

PaddedBytes padded_buffer(std::size_t size) {
  const std::size_t rounded =
      (size + AV_INPUT_BUFFER_PADDING_SIZE + padded_alignment - 1) / padded_alignment * padded_alignment;
  PaddedBytes data(static_cast<std::uint8_t*>(std::aligned_alloc(padded_alignment, rounded)));
  if (!data) throw std::bad_alloc();
  std::memset(data.get() + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
  return data;
}

bool too_large(std::uint64_t size, const PictureDecodeLimits& limits) {
  return size > limits.max_file_bytes || size > std::uint64_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE;
}

std::string too_large_problem(const PictureDecodeLimits& limits) {
  return "the file is larger than " + std::to_string(std::min<std::uint64_t>(limits.max_file_bytes, INT32_MAX / 2)) +
         " bytes";
}

// What the decoder's buffer callback finds out while the decoder runs.
struct DecodeState {
  const PictureDecodeLimits* limits = nullptr;
  bool asked = false;
  bool refused = false;
  std::string problem;
  std::exception_ptr error;
};

// The decoder asks for its picture's buffers once the header is read: the sizes are checked and
// the claim admitted there, before anything of the picture's size is allocated.
int get_checked_buffer(AVCodecContext* context, AVFrame* frame, int flags) {
  auto* state = static_cast<DecodeState*>(context->opaque);
  if (!state->asked) {
    state->asked = true;
    const int width = frame->width, height = frame->height;
    if (width < 1 || height < 1 || width > 32767 || height > 32767) {
      state->problem = "the picture is " + size_text(width, height) + " pixels; 1 to 32767 on each side can be read";
      return AVERROR(EINVAL);
    }
    const std::uint64_t bitmap_bytes = Dib::stride_for(width, 24) * std::uint64_t(height);
    const int frame_bytes = av_image_get_buffer_size(AVPixelFormat(frame->format), width, height, 1);
    const std::uint64_t max_bytes = state->limits->max_bytes;
    if (frame_bytes < 0 || std::uint64_t(frame_bytes) > max_bytes) {
      state->problem = "the picture claims " + size_text(width, height) + " pixels, " +
                       (frame_bytes < 0 ? std::string("too many") : std::to_string(frame_bytes)) +
                       " bytes as decoded, more than the limit of " + std::to_string(max_bytes) + " bytes a picture";
      return AVERROR(EINVAL);
    }
    try {
      if (state->limits->admit && !state->limits->admit(bitmap_bytes, width, height)) {
        state->refused = true;
        return AVERROR(EINVAL);
      }
    } catch (...) {
      // Nothing may unwind through libavcodec's C frames; it is thrown again once it returns.
      state->error = std::current_exception();
      return AVERROR_EXIT;
    }
  }
  return avcodec_default_get_buffer2(context, frame, flags);
}

// A bounded little-endian reader over the file's bytes.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes, std::size_t at = 0) : bytes_(bytes), at_(at) {}
  bool ok() const { return ok_; }
  std::uint64_t le(int size) {
    if (!ok_ || at_ > bytes_.size() || bytes_.size() - at_ < std::size_t(size)) return fail();
    std::uint64_t v = 0;
    for (int i = 0; i < size; ++i) v |= std::uint64_t(bytes_[at_ + std::size_t(i)]) << (8 * i);
    at_ += std::size_t(size);
    return v;
  }
  std::string text() {  // NUL-terminated, at most 255 bytes as OpenEXR's names are
    std::string out;
    while (ok_ && at_ < bytes_.size() && bytes_[at_] != 0 && out.size() < 256) out += char(bytes_[at_++]);
    if (!ok_ || at_ >= bytes_.size() || out.size() >= 256) return fail(), std::string();
    ++at_;
    return out;
  }
  void skip(std::uint64_t count) {
    if (!ok_ || count > bytes_.size() - at_) fail();
    else at_ += std::size_t(count);
  }
  std::size_t at() const { return at_; }

 private:
  std::uint64_t fail() {
    ok_ = false;
    return 0;
  }
  std::span<const std::uint8_t> bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// libavcodec's OpenEXR decoder leaves the lines of a block that lies past the end of the file
// black and says nothing: a file cut short (a render stopped half way) is found here instead, by
// its offset table. Only single-part scanline files are looked at; false when a block of lines
// lies outside the file.
bool exr_blocks_in_file(std::span<const std::uint8_t> bytes) {
  ByteReader r(bytes);
  if (r.le(4) != 20000630) return true;  // not OpenEXR: the decoder says so
  const std::uint64_t version = r.le(4);
  // Tiled, deep or multi-part files keep their tables otherwise.
  if (version & (0x200 | 0x800 | 0x1000)) return true;
  int compression = -1;
  std::int64_t y_min = 0, y_max = -1;
  for (;;) {
    const std::string name = r.text();
    if (!r.ok()) return true;
    if (name.empty()) break;
    r.text();
    const std::uint64_t size = r.le(4);
    if (name == "compression" && size == 1) {
      compression = int(r.le(1));
    } else if (name == "dataWindow" && size == 16) {
      r.le(4);
      y_min = std::int32_t(std::uint32_t(r.le(4)));
      r.le(4);
      y_max = std::int32_t(std::uint32_t(r.le(4)));
    } else {
      r.skip(size);
    }
    if (!r.ok()) return true;
  }
  static constexpr int lines_per_block[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  if (compression < 0 || compression > 9 || y_max < y_min) return true;
  const std::int64_t blocks = (y_max - y_min + lines_per_block[compression]) / lines_per_block[compression];
  for (std::int64_t i = 0; i < blocks; ++i) {
    const std::uint64_t offset = r.le(8);
    if (!r.ok()) return false;  // the table itself is cut
    ByteReader block(bytes, 0);
    block.skip(offset);
    block.le(4);
    const std::uint64_t data = block.le(4);
    block.skip(data);
    if (!block.ok()) return false;
  }
  return true;
}

// Decodes `size` bytes at `data`, which has AV_INPUT_BUFFER_PADDING_SIZE zero bytes after them.
DecodedPicture decode_padded(PaddedBytes data, std::size_t size, PictureFormat format,
                             const PictureDecodeLimits& limits) {
  if (size == 0) return decode_failure("the file is empty");
  if (too_large(size, limits)) return decode_failure(too_large_problem(limits));
  // JPEG goes to libjpeg itself; libavcodec's decoder takes only the kinds libjpeg does not read
  // (12-bit samples, lossless JPEG).
  if (format == PictureFormat::Jpeg) {
    JpegDecodeResult jpeg = decode_jpeg(std::span<const std::uint8_t>(data.get(), size), limits);
    if (!jpeg.not_for_libjpeg) return std::move(jpeg.picture);
  }
  // The PNGs renderers write go to our reader over libdeflate; the rest, and the reasons for a
  // damaged file's refusal, are libavcodec's.
  if (format == PictureFormat::Png) {
    PngDecodeResult png = decode_png(std::span<const std::uint8_t>(data.get(), size), limits);
    if (!png.not_read_here) return std::move(png.picture);
  }
  // Still WebP pictures go to libwebp itself; libavcodec's decoder is left the animations.
  if (format == PictureFormat::WebP) {
    WebpDecodeResult webp = decode_webp(std::span<const std::uint8_t>(data.get(), size), limits);
    if (!webp.not_read_here) return std::move(webp.picture);
  }
  const AVCodec* codec = avcodec_find_decoder(codec_id(format));
  if (!codec) return decode_failure(std::string("this build of FFmpeg has no ") + picture_format_label(format) + " decoder");
  if (format == PictureFormat::OpenExr && !exr_blocks_in_file(std::span<const std::uint8_t>(data.get(), size)))
    return decode_failure("the OpenEXR file ends before its last block of lines (cut short?)");

  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) throw std::bad_alloc();
  // Pictures are decoded several at a time by the caller's workers; one thread each.
  context->thread_count = 1;
  // A header's size is refused before the decoder makes buffers for it.
  context->max_pixels = std::int64_t(std::min<std::uint64_t>(limits.max_pixels, INT32_MAX));
  context->err_recognition = AV_EF_CRCCHECK;
  // A JPEG cut short (a render stopped half way) is refused rather than shown with its rest made
  // up, as libjpeg's readers refuse it. The other decoders refuse short data themselves, and the
  // TIFF decoder would also refuse some sound files of ImageMagick's under this flag.
  if (format == PictureFormat::Jpeg || format == PictureFormat::OpenExr) context->err_recognition |= AV_EF_EXPLODE;
  // The decoder's own lines would go to stderr; the reason reaches the caller as the result.
  context->log_level_offset = AV_LOG_TRACE * 2;
  DecodeState state;
  state.limits = &limits;
  context->opaque = &state;
  context->get_buffer2 = get_checked_buffer;
  if (const int error = avcodec_open2(context.get(), codec, nullptr); error < 0)
    return decode_failure(std::string("the ") + picture_format_label(format) + " decoder cannot start (" +
                   av_error_text(error) + ")");

  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  if (!packet || !frame) throw std::bad_alloc();
  AVBufferRef* buffer = av_buffer_create(data.get(), size + AV_INPUT_BUFFER_PADDING_SIZE, free_packet_bytes, nullptr, 0);
  if (!buffer) throw std::bad_alloc();
  data.release();  // the packet owns it now
  packet->buf = buffer;
  packet->data = buffer->data;
  packet->size = int(size);
  packet->flags |= AV_PKT_FLAG_KEY;

  int error = avcodec_send_packet(context.get(), packet.get());
  if (error >= 0) {
    error = avcodec_receive_frame(context.get(), frame.get());
    if (error == AVERROR(EAGAIN)) {
      avcodec_send_packet(context.get(), nullptr);
      error = avcodec_receive_frame(context.get(), frame.get());
    }
  }
  if (state.error) std::rethrow_exception(state.error);
  if (state.refused) return DecodedPicture{nullptr, {}, true};
  if (!state.problem.empty()) return decode_failure(state.problem);
  if (error == AVERROR(ENOMEM)) throw std::bad_alloc();
  if (error == AVERROR(EAGAIN) || error == AVERROR_EOF) return decode_failure(damaged(format, AVERROR_INVALIDDATA));
  if (error < 0) return decode_failure(damaged(format, error));
  if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
    return decode_failure(damaged(format, AVERROR_INVALIDDATA));

  const int width = frame->width, height = frame->height;
  if (!state.asked || width < 1 || height < 1 || width > 32767 || height > 32767)
    return decode_failure("the decoder gave a picture of " + size_text(width, height) + " pixels");
  // The claim was admitted when the decoder asked for its buffers.
  auto dib = Dib::create(width, height, 24, {}, limits.max_bytes);
  if (!dib)
    return decode_failure("the picture claims " + size_text(width, height) + " pixels, more than the limit of " +
                          std::to_string(limits.max_bytes) + " bytes a picture at 24 bits");
  if (!fill_bitmap(*frame, *dib))
    return decode_failure(std::string("its pixel layout (") + (av_get_pix_fmt_name(AVPixelFormat(frame->format))
                                                               ? av_get_pix_fmt_name(AVPixelFormat(frame->format))
                                                               : "unknown") +
                   ") is not one this program converts");
  return DecodedPicture{std::move(dib), {}};
}

}  // namespace

void picture_decoder_logs_off() { av_log_set_level(AV_LOG_QUIET); }

DecodedPicture decode_picture(std::span<const std::uint8_t> bytes, PictureFormat format,
                              const PictureDecodeLimits& limits) {
  if (too_large(bytes.size(), limits)) return decode_failure(too_large_problem(limits));
  PaddedBytes data = padded_buffer(bytes.size());
  if (!bytes.empty()) std::memcpy(data.get(), bytes.data(), bytes.size());
  return decode_padded(std::move(data), bytes.size(), format, limits);
}

DecodedPicture decode_picture_file(const std::string& path, PictureFormat format, const PictureDecodeLimits& limits) {
  const auto existing = find_existing_file(path);
  if (!existing) return decode_failure("there is no such file");
  const int fd = ::open(existing->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return decode_failure(std::string("it cannot be opened (") + std::strerror(errno) + ")");
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return decode_failure(std::string("it cannot be read (") + std::strerror(errno) + ")");
  if (!S_ISREG(st.st_mode)) return decode_failure("it is not a regular file");
  if (too_large(std::uint64_t(st.st_size), limits)) return decode_failure(too_large_problem(limits));
  const std::size_t size = std::size_t(st.st_size);
  PaddedBytes data = padded_buffer(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, data.get() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return decode_failure(std::string("it cannot be read (") + std::strerror(errno) + ")");
    if (got == 0) break;  // shorter than it was a moment ago: decoded as far as it goes
    done += std::size_t(got);
  }
  // Zero up to the padding as well, so that the decoder sees the shorter file's end.
  std::memset(data.get() + done, 0, size - done);
  return decode_padded(std::move(data), done, format, limits);
}

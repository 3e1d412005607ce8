#include "image/webp_decoder.h"

#include <memory>
#include <new>
#include <string>

#include <webp/decode.h>

#include "image/picture_checks.h"

namespace {

const char* status_text(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends before its picture does";
    default: return "unknown error";
  }
}

DecodedPicture damaged(VP8StatusCode status) {
  if (status == VP8_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
  return decode_failure(std::string("the WebP decoder finds it damaged or not a WebP picture (") + status_text(status) +
                        ")");
}

// Frees what libwebp allocated itself, even with external memory (nothing then, by its rules).
struct OutputFreer {
  WebPDecBuffer* buffer;
  ~OutputFreer() { WebPFreeDecBuffer(buffer); }
};

// a * b / 255, rounded: alpha laid over black exactly, as the other roads lay it.
inline std::uint8_t times_over_255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return std::uint8_t(((t >> 8) + t) >> 8);
}

}  // namespace

WebpDecodeResult decode_webp(std::span<const std::uint8_t> bytes, const PictureDecodeLimits& limits) {
  WebpDecodeResult result;
  if (bytes.empty()) {
    result.picture = decode_failure("the file is empty");
    return result;
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) {
    result.picture = decode_failure("this build's libwebp does not match its header");
    return result;
  }
  const VP8StatusCode features = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
  if (features != VP8_STATUS_OK) {
    result.picture = damaged(features);
    return result;
  }
  if (config.input.has_animation) {
    result.not_read_here = true;
    return result;
  }
  const int width = config.input.width, height = config.input.height;
  if (std::string problem = size_problem(width, height, limits); !problem.empty()) {
    result.picture = decode_failure(std::move(problem));
    return result;
  }
  auto dib = admitted_bitmap(width, height, limits, result.picture);
  if (!dib) return result;

  // libwebp's defaults are what Pillow and ImageMagick decode with (smooth chroma upsampling);
  // set again so that the pixels do not depend on a build's defaults. With `flip` the first
  // line goes to the end of the buffer: the bitmap's bottom-up rows.
  config.options.no_fancy_upsampling = 0;
  config.options.use_threads = 0;
  config.options.flip = 1;
  const bool alpha = config.input.has_alpha != 0;
  std::unique_ptr<std::uint8_t[]> with_alpha;
  const std::size_t alpha_stride = std::size_t(width) * 4;
  if (alpha) {
    // The colours and their alpha as the file holds them, laid over black below.
    const std::uint64_t alpha_bytes = std::uint64_t(alpha_stride) * std::uint64_t(height);
    if (alpha_bytes > limits.max_bytes) {
      result.picture = decode_failure("the picture claims " + size_text(width, height) + " pixels, more than the limit of " +
                                      std::to_string(limits.max_bytes) + " bytes a picture at 32 bits");
      return result;
    }
    with_alpha.reset(new std::uint8_t[alpha_bytes]);
    config.output.colorspace = MODE_BGRA;
    config.output.u.RGBA.rgba = with_alpha.get();
    config.output.u.RGBA.stride = int(alpha_stride);
    config.output.u.RGBA.size = std::size_t(alpha_bytes);
  } else {
    config.output.colorspace = MODE_BGR;
    config.output.u.RGBA.rgba = dib->bits();
    config.output.u.RGBA.stride = int(dib->stride());
    config.output.u.RGBA.size = dib->stride() * std::size_t(height);
  }
  config.output.is_external_memory = 1;
  OutputFreer freer{&config.output};
  const VP8StatusCode decoded = WebPDecode(bytes.data(), bytes.size(), &config);
  if (decoded != VP8_STATUS_OK) {
    result.picture = damaged(decoded);
    return result;
  }
  if (alpha) {
    for (int y = 0; y < height; ++y) {
      const std::uint8_t* in = with_alpha.get() + alpha_stride * std::size_t(y);
      std::uint8_t* out = dib->row(y);
      for (int x = 0; x < width; ++x, in += 4, out += 3) {
        out[0] = times_over_255(in[0], in[3]);
        out[1] = times_over_255(in[1], in[3]);
        out[2] = times_over_255(in[2], in[3]);
      }
    }
  }
  result.picture = DecodedPicture{std::move(dib), {}};
  return result;
}

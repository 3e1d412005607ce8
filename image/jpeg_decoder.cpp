#include "image/jpeg_decoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <limits>
#include <memory>
#include <new>
#include <string>

extern "C" {
#include <jpeglib.h>
#include <jerror.h>
}

#include "image/picture_checks.h"

#ifndef JCS_EXTENSIONS
#error "libjpeg-turbo's jpeglib.h is needed (JCS_EXT_BGR writes the bitmap's rows directly)"
#endif

namespace {

// libjpeg reports a fatal error by calling error_exit, which by default prints and exits the
// process. Ours jumps back to the call that started the step; the functions that set the jump
// point hold no objects with destructors, so nothing is skipped on the way out.
struct Errors {
  jpeg_error_mgr mgr;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  bool ended;  // the source reached the file's end
  bool cut_short;
  bool too_many_scans;
};

// Progressive files take one pass over the picture per scan; a sound one has about ten. A
// crafted file with thousands of tiny scans would keep a loader busy for minutes.
constexpr int max_scans = 500;

Errors& errors_of(j_common_ptr info) { return *reinterpret_cast<Errors*>(info->err); }

[[noreturn]] void error_exit(j_common_ptr info) { std::longjmp(errors_of(info).jump, 1); }

// A file that ends before its picture is refused rather than shown with its rest made up (as
// Pillow refuses it). libjpeg's source says that the data has ended when its reading ahead finds
// the end; that alone proves nothing, since the last bits may still be enough. The entropy
// decoder says later whether it needed bits that were not there.
void emit_message(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace lines
  Errors& errors = errors_of(info);
  const int code = errors.mgr.msg_code;
  if (code == JWRN_JPEG_EOF && info->is_decompressor) {
    errors.ended = true;
    // A file of several scans keeps its scans in order, and a cut may fall between two: a
    // missing end is not told apart from missing scans then.
    const auto* d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->progressive_mode || d->comps_in_scan < d->num_components) errors.cut_short = true;
  }
  if (code == JWRN_HIT_MARKER && errors.ended) errors.cut_short = true;
  if (errors.cut_short) std::longjmp(errors.jump, 1);
  // The other warnings (stray bytes before a marker, a marker inside the data) leave a picture,
  // as they do in other programs.
  ++errors.mgr.num_warnings;
}

void output_message(j_common_ptr) {}

void watch_scans(j_common_ptr info) {
  if (!info->is_decompressor) return;
  if (reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > max_scans) {
    errors_of(info).too_many_scans = true;
    std::longjmp(errors_of(info).jump, 1);
  }
}

struct Session {
  jpeg_decompress_struct info{};
  Errors errors{};
  jpeg_progress_mgr progress{};
  bool created = false;

  Session() {
    info.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = error_exit;
    errors.mgr.emit_message = emit_message;
    errors.mgr.output_message = output_message;
    progress.progress_monitor = watch_scans;
  }
  ~Session() {
    if (created) jpeg_destroy_decompress(&info);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string message() {
    char text[JMSG_LENGTH_MAX] = {};
    (*errors.mgr.format_message)(reinterpret_cast<j_common_ptr>(&info), text);
    return text;
  }
};

bool read_header(Session& s, const std::uint8_t* data, std::size_t size, long max_memory) {
  if (setjmp(s.errors.jump)) return false;
  // Set first: a create that fails part way leaves nothing that destroy would free twice.
  s.created = true;
  jpeg_create_decompress(&s.info);
  s.info.progress = &s.progress;
  // Multi-scan files keep every coefficient of the picture; past this they are refused.
  s.info.mem->max_memory_to_use = max_memory;
  jpeg_mem_src(&s.info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&s.info, TRUE);
  return true;
}

// MULDIV255 as Pillow rounds it.
inline std::uint8_t times_over_255(unsigned a, unsigned b) {
  const unsigned t = a * b + 128;
  return std::uint8_t(((t >> 8) + t) >> 8);
}

// Picture line y goes to top + step * y. For CMYK pictures, `line` holds one line of libjpeg's
// output; the colours are made from it as Pillow makes them: the samples are stored inverted
// (Adobe's way, which everything that writes CMYK JPEGs follows), then R = (1 - C)(1 - K).
bool read_pixels(Session& s, std::uint8_t* top, std::ptrdiff_t step, std::uint8_t* line) {
  if (setjmp(s.errors.jump)) return false;
  jpeg_start_decompress(&s.info);
  const JDIMENSION width = s.info.output_width;
  while (s.info.output_scanline < s.info.output_height) {
    std::uint8_t* out = top + step * std::ptrdiff_t(s.info.output_scanline);
    JSAMPROW row = line ? line : out;
    if (jpeg_read_scanlines(&s.info, &row, 1) != 1) return false;
    if (!line) continue;
    for (JDIMENSION x = 0; x < width; ++x, out += 3) {
      const std::uint8_t* cmyk = line + 4 * x;
      const unsigned k = cmyk[3];
      out[0] = std::uint8_t(k - times_over_255(255u - cmyk[2], k));
      out[1] = std::uint8_t(k - times_over_255(255u - cmyk[1], k));
      out[2] = std::uint8_t(k - times_over_255(255u - cmyk[0], k));
    }
  }
  // The rest of the file (its end marker) is not needed: a file that lacks only that still
  // gives its whole picture.
  return true;
}

std::string damaged(const std::string& reason) {
  return "the JPEG decoder finds it damaged or not a JPEG picture (" + reason + ")";
}

}  // namespace

JpegDecodeResult decode_jpeg(std::span<const std::uint8_t> bytes, const PictureDecodeLimits& limits) {
  JpegDecodeResult result;
  if (bytes.empty()) {
    result.picture = decode_failure("the file is empty");
    return result;
  }
  Session s;
  // The decoder's own memory may be up to twice the bitmap's (6 bytes a pixel for a
  // progressive 4:4:4 picture), with room for its tables.
  const std::uint64_t memory = std::min<std::uint64_t>(limits.max_bytes, std::uint64_t(1) << 40) * 2 + (8u << 20);
  const long max_memory = long(std::min<std::uint64_t>(memory, std::uint64_t(std::numeric_limits<long>::max())));
  auto stopped = [&]() {
    if (s.errors.cut_short || s.errors.ended) return decode_failure("the JPEG decoder finds it cut short: the file ends before its picture does");
    if (s.errors.too_many_scans)
      return decode_failure("the JPEG decoder finds it damaged: more than " + std::to_string(max_scans) + " scans");
    const int code = s.errors.mgr.msg_code;
    if (code == JERR_OUT_OF_MEMORY) throw std::bad_alloc();
    if (code == JERR_NO_BACKING_STORE)
      return decode_failure("the JPEG picture needs more memory to decode than the limit of " + std::to_string(max_memory) +
                     " bytes");
    return decode_failure(damaged(s.message()));
  };
  if (!read_header(s, bytes.data(), bytes.size(), max_memory)) {
    const int code = s.errors.mgr.msg_code;
    result.not_for_libjpeg = code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED;
    result.picture = stopped();
    return result;
  }

  jpeg_decompress_struct& info = s.info;
  const JDIMENSION width = info.image_width, height = info.image_height;
  if (std::string problem = size_problem(width, height, limits); !problem.empty()) {
    result.picture = decode_failure(std::move(problem));
    return result;
  }
  bool cmyk = false;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB: info.out_color_space = JCS_EXT_BGR; break;
    case JCS_CMYK:
    case JCS_YCCK:
      info.out_color_space = JCS_CMYK;
      cmyk = true;
      break;
    default:
      result.picture = decode_failure("its colour space (" + std::to_string(info.num_components) +
                               " components of unknown meaning) is not one this program converts");
      return result;
  }
  // libjpeg's defaults are what Pillow and ImageMagick decode with: the accurate integer
  // inverse DCT and the smooth ("fancy") chroma upsampling. They are set again here so that the
  // pixels do not depend on a build's defaults.
  info.dct_method = JDCT_ISLOW;
  info.do_fancy_upsampling = TRUE;
  info.do_block_smoothing = TRUE;

  auto dib = admitted_bitmap(int(width), int(height), limits, result.picture);
  if (!dib) return result;
  std::unique_ptr<std::uint8_t[]> line(cmyk ? new std::uint8_t[std::size_t(width) * 4] : nullptr);
  // Bottom-up rows: picture line 0 is the bitmap's last row.
  std::uint8_t* top = dib->row(int(height) - 1);
  if (!read_pixels(s, top, -std::ptrdiff_t(dib->stride()), line.get())) {
    result.picture = stopped();
    return result;
  }
  if (info.output_width != width || info.output_height != height) {
    result.picture = decode_failure("the JPEG decoder gave a picture of " + size_text(info.output_width, info.output_height) +
                             " pixels for " + size_text(width, height));
    return result;
  }
  result.picture = DecodedPicture{std::move(dib), {}};
  return result;
}

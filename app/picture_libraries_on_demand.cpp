// libjpeg, libwebp and libdeflate, loaded the first time the program reads a JPEG, WebP or PNG
// picture: a run without one (--version, a chart of BMPs) no longer maps and relocates them at
// its start, a third of what the start takes besides the C++ library. How the forwarders work:
// app/library_on_demand.h. The sonames come from the build (the libraries the program was
// compiled against).
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include "app/library_on_demand.h"

#pragma GCC visibility push(hidden)
// libwebp marks its functions visible; ours must stay hidden, so that no library loaded later
// binds to them.
#define WEBP_EXTERN extern
#include <jpeglib.h>
#include <libdeflate.h>
#include <webp/decode.h>

namespace {

void* jpeg_library() {
  static void* const handle = open_library_or_exit(QUENBEL_LIBJPEG_SONAME, "libjpeg");
  return handle;
}
void* webp_library() {
  static void* const handle = open_library_or_exit(QUENBEL_LIBWEBP_SONAME, "libwebp");
  return handle;
}
void* deflate_library() {
  static void* const handle = open_library_or_exit(QUENBEL_LIBDEFLATE_SONAME, "libdeflate");
  return handle;
}

}  // namespace

#define QUENBEL_REAL(library, name) real_function<&::name, &library##_library>(#name, "lib" #library)

extern "C" {

// libjpeg

struct jpeg_error_mgr* jpeg_std_error(struct jpeg_error_mgr* err) { return QUENBEL_REAL(jpeg, jpeg_std_error)(err); }
void jpeg_CreateDecompress(j_decompress_ptr cinfo, int version, size_t structsize) {
  QUENBEL_REAL(jpeg, jpeg_CreateDecompress)(cinfo, version, structsize);
}
void jpeg_destroy_decompress(j_decompress_ptr cinfo) { QUENBEL_REAL(jpeg, jpeg_destroy_decompress)(cinfo); }
void jpeg_mem_src(j_decompress_ptr cinfo, const unsigned char* inbuffer, unsigned long insize) {
  QUENBEL_REAL(jpeg, jpeg_mem_src)(cinfo, inbuffer, insize);
}
int jpeg_read_header(j_decompress_ptr cinfo, boolean require_image) {
  return QUENBEL_REAL(jpeg, jpeg_read_header)(cinfo, require_image);
}
boolean jpeg_start_decompress(j_decompress_ptr cinfo) { return QUENBEL_REAL(jpeg, jpeg_start_decompress)(cinfo); }
JDIMENSION jpeg_read_scanlines(j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines) {
  return QUENBEL_REAL(jpeg, jpeg_read_scanlines)(cinfo, scanlines, max_lines);
}

// libwebp

VP8StatusCode WebPDecode(const uint8_t* data, size_t data_size, WebPDecoderConfig* config) {
  return QUENBEL_REAL(webp, WebPDecode)(data, data_size, config);
}
void WebPFreeDecBuffer(WebPDecBuffer* buffer) { QUENBEL_REAL(webp, WebPFreeDecBuffer)(buffer); }
VP8StatusCode WebPGetFeaturesInternal(const uint8_t* data, size_t data_size, WebPBitstreamFeatures* features,
                                      int version) {
  return QUENBEL_REAL(webp, WebPGetFeaturesInternal)(data, data_size, features, version);
}
int WebPInitDecoderConfigInternal(WebPDecoderConfig* config, int version) {
  return QUENBEL_REAL(webp, WebPInitDecoderConfigInternal)(config, version);
}

// libdeflate

struct libdeflate_decompressor* libdeflate_alloc_decompressor(void) {
  return QUENBEL_REAL(deflate, libdeflate_alloc_decompressor)();
}
void libdeflate_free_decompressor(struct libdeflate_decompressor* decompressor) {
  QUENBEL_REAL(deflate, libdeflate_free_decompressor)(decompressor);
}
enum libdeflate_result libdeflate_zlib_decompress(struct libdeflate_decompressor* decompressor, const void* in,
                                                  size_t in_nbytes, void* out, size_t out_nbytes_avail,
                                                  size_t* actual_out_nbytes_ret) {
  return QUENBEL_REAL(deflate, libdeflate_zlib_decompress)(decompressor, in, in_nbytes, out, out_nbytes_avail,
                                                           actual_out_nbytes_ret);
}
uint32_t libdeflate_crc32(uint32_t crc, const void* buffer, size_t len) {
  return QUENBEL_REAL(deflate, libdeflate_crc32)(crc, buffer, len);
}

}  // extern "C"
#pragma GCC visibility pop

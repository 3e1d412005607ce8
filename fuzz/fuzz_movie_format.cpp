// The movie's format path over an arbitrary BITMAPINFO and arbitrary rows: the format is read
// or refused, the stream set up or refused with a code, and whatever is taken is packed or
// encoded (and converted) and muxed without fault.
//
// Input: one byte choosing the compressor, two bytes (little-endian) giving the format's length,
// the format, then the rows. The rows are written at position 0, and again at position 2 as
// top-down rows of the same format, which makes the writer convert them.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "convert/frame_encoder.h"
#include "convert/muxer.h"
#include "convert/picture_format.h"
#include "convert/row_packer.h"
#include "convert/stream_setup.h"

namespace {

std::int32_t le32(const std::uint8_t* p) {
  return std::int32_t(std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
                      (std::uint32_t(p[3]) << 24));
}

// One picture as the writer stores it: packed rows, or an encoder's packets.
void write_frame(Muxer& muxer, RowPacker* packer, FrameEncoder* encoder,
                 const PictureFormat& in, const std::uint8_t* rows, std::int64_t position) {
  if (packer) {
    MoviePacket packet;
    if (packer->pack(in, rows, packet) == 0) muxer.write(position, packet);
    return;
  }
  std::vector<PacketPtr> packets;
  encoder->encode(in, rows, position, packets);
  for (PacketPtr& p : packets) {
    const std::int64_t at = p->pts;
    muxer.write(at, movie_packet_of(std::move(p)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  static const char* const handlers[] = {"DIB ", "MSVC", "MJPG", "FFV1", "cvid", "ZMBV", "HFYU"};
  const char* handler = handlers[data[0] % (sizeof handlers / sizeof handlers[0])];
  const std::size_t format_size = std::min<std::size_t>(size - 3, std::size_t(data[1] | (data[2] << 8)));
  std::vector<std::uint8_t> format(data + 3, data + 3 + format_size);
  const std::uint8_t* rows = data + 3 + format_size;
  const std::size_t rows_size = size - 3 - format_size;
  // Encoders set up buffers for the whole picture before a row is written: keep those small so
  // the run measures the format path, not the memory limit.
  if (format.size() >= 12 && std::strcmp(handler, "DIB ") != 0) {
    const std::int64_t w = le32(&format[4]), h = le32(&format[8]);
    if (w > 512 || h > 512 || h < -512) return 0;
  }
  const CodecInfo* codec = find_codec(make_fourcc(handler[0], handler[1], handler[2], handler[3]));
  if (!codec || !codec_can_encode(*codec)) std::abort();  // every one of them is in the build
  CompressOptions options;
  options.fccHandler = codec->fourcc;
  options.dwQuality = 6500;

  PictureFormat first;
  if (!parse_bitmap_format(format.data(), format.size(), first)) return 0;
  std::unique_ptr<Muxer> muxer = create_muxer("/dev/null", Container::Avi);
  if (!muxer) std::abort();
  StreamSetup setup;
  if (set_up_stream(*muxer, Container::Avi, *codec, options, first, 30, std::uint32_t(first.image_size), setup) == 0) {
    setup.format.application = "fuzz";
    std::unique_ptr<RowPacker> packer;
    FrameEncoder encoder;
    if (!setup.encodes)
      packer = std::make_unique<RowPacker>(first, setup.rgb_rows);
    else if (encoder.open(setup.config) != 0)
      std::abort();  // it opened while the stream was set up
    if (muxer->open(setup.format) == 0 && rows_size >= std::size_t(first.image_size)) {
      write_frame(*muxer, packer.get(), &encoder, first, rows, 0);
      const std::uint32_t flipped = 0u - std::uint32_t(le32(&format[8]));  // no overflow at INT32_MIN
      for (int i = 0; i < 4; ++i) format[8 + i] = std::uint8_t(flipped >> (8 * i));
      PictureFormat again;
      if (parse_bitmap_format(format.data(), format.size(), again) && rows_size >= std::size_t(again.image_size))
        write_frame(*muxer, packer.get(), &encoder, again, rows, 2);
    }
  }
  muxer->finish();
  return 0;
}

#pragma once
// A movie file as the writer fills it: opened with the stream's format, then one packet per
// frame position, then finished. The AVI writer (avi_muxer.h) is our own; the other containers
// go through libavformat behind the same shape. No FFmpeg type shows here.
//
// Results are AVIERR_* codes (convert/avi_errors.h), 0 for success. AVIERR_FILEWRITE leaves the
// system's reason in errno (0 when it gave none) and in error_number().
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/codec_catalogue.h"
#include "convert/movie_packet.h"

// The one video stream of a movie.
struct MovieFormat {
  int width = 0;
  int height = 0;
  int bit_count = 24;              // bits per pixel of the stored frames as the bitmap header gives them
  std::uint32_t compression = 0;   // the bitmap header's code; 0 for rows stored as they are
  std::uint32_t handler = 0;       // the stream header's code (0 for rows stored as they are)
  std::vector<std::uint8_t> extradata;  // the encoder's set-up bytes, after the bitmap header
  // 8 bits: the colours of the first frame (0x00RRGGBB); a packet's own palette changes them.
  std::vector<std::uint32_t> palette;
  std::uint32_t rate = 0;  // frames per second = rate / scale
  std::uint32_t scale = 1;
  std::uint32_t suggested_buffer_size = 0;  // at least this; the largest frame counts too
  std::uint32_t quality = 0;
  std::uint32_t bytes_per_second = 0;  // the encoder's data rate, 0 when it has none
  std::string application;             // the writing application, "quenbel 1.04"
};

class Muxer {
 public:
  virtual ~Muxer() = default;
  // Writes the file's header. AVIERR_BADFORMAT for a format the container cannot hold.
  virtual std::int32_t open(const MovieFormat& format) = 0;
  // The frame at `position`; positions increase, and those skipped show the frame before them.
  // AVIERR_BADPARAM for a position that does not increase.
  virtual std::int32_t write(std::int64_t position, const MoviePacket& packet) = 0;
  // The same, its bytes possibly kept back in a buffer until push() (or a later write that fills
  // the buffer): small packets then go to the file many at a time.
  virtual std::int32_t write_buffered(std::int64_t position, const MoviePacket& packet) {
    return write(position, packet);
  }
  // What write_buffered kept back goes to the file, and what push_behind sent is there; a
  // failure to write any of it shows here.
  virtual std::int32_t push() { return 0; }
  // What write_buffered kept back starts for the file once all but the last push before it are
  // there, without waiting for it: `number` is the push's, and pushed() reaches it once the
  // bytes are in the file. A failure to write them shows at a later call. Without a thread of
  // its own, the same as push().
  virtual std::int32_t push_behind(std::int64_t& number) {
    number = 0;
    return push();
  }
  // The number of the last push_behind whose bytes are all in the file.
  virtual std::int64_t pushed() const { return 0; }
  // The bytes write_buffered keeps back now, the frames' own and what the container adds (an
  // AVI's empty chunks for the positions a held frame covers).
  virtual std::int64_t kept_back_bytes() const { return 0; }
  // Completes the file and closes it. A file that was never opened is closed and removed when
  // it stayed empty, so a failed start leaves no 0-byte movie behind.
  virtual std::int32_t finish() = 0;
  // The errno of the first write that failed; 0 while none has.
  virtual int error_number() const = 0;
};

// Creates or empties `path` for a movie in `container`: our AVI writer, or libavformat's muxer
// for the others (whose stream is then set up by set_up_stream, convert/stream_setup.h). Null
// with errno set when the file cannot be created. FFmpeg's own log is silenced from here on:
// its failures come back as AVIERR_* codes, and its messages would stand between this
// program's.
std::unique_ptr<Muxer> create_muxer(const std::string& path, Container container);

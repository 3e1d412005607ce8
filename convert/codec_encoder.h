#pragma once
// How a catalogue entry becomes a configured libavcodec encoder. Only convert/'s FFmpeg files
// (the encoders, the stream setup, the muxers) and the catalogue include this header; everything
// else sees codec_catalogue.h alone.
#include <cerrno>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "convert/avi_errors.h"
#include "convert/codec_catalogue.h"
#include "convert/compress_options.h"

struct EncoderSetup {
  const AVCodec* codec = nullptr;                 // null when this build lacks the encoder
  AVPixelFormat input_format = AV_PIX_FMT_NONE;  // the pixel format the encoder is fed
  // Width and height must be multiples of this: 4 for msvideo1 and cinepak's blocks, 2 for
  // libx264's 4:2:0 (which, refused, leaks what it had set up).
  int size_multiple = 1;
};

// The encoder and its input format for an Encoder entry.
EncoderSetup encoder_setup(const CodecInfo& codec);

// Puts the options' quality, key-frame and data-rate settings on `ctx` before avcodec_open2, as
// far as the encoder honours them. Returns the quality (lambda) to set on every frame, 0 for none.
int apply_compress_options(const CodecInfo& codec, const CompressOptions& options, AVCodecContext* ctx);

// The quantiser for a dwQuality of 0-10000: 31 at 0 down to 2 at 10000 (9655 gives 3).
int quality_to_qscale(std::uint32_t quality);
// libx264's constant rate factor for a dwQuality of 0-10000: 51 at 0 down to 0 at 10000.
double quality_to_crf(std::uint32_t quality);

// How the pictures of a movie may be encoded by separate encoder instances with the very bytes
// one instance writes: 0 when they may not (the encoder carries state from frame to frame that a
// new instance would not have, such as rate control); else the length of the runs of frames
// that an instance may start afresh at (1: every frame stands alone).
int codec_parallel_runs(const CodecInfo& codec, const CompressOptions& options);

// How a new instance's first frame of a run is known to be what the movie's one instance writes.
enum class RunJoin {
  Check,     // the instance of the run before encodes that frame too; the two must agree
  KeyFlags,  // when the run before has no key frame but its first (key frames come from a
             // counter that reached its end there); otherwise as Check
  Restart,   // always: the movie's one instance also starts afresh at every run (and at every
             // frame for runs of 1), which it must, as its state would carry over
};
RunJoin codec_run_join(const CodecInfo& codec);

// AVIERR_MEMORY for libav's out-of-memory error, `otherwise` for every other one.
inline std::int32_t memory_or(int av_error, std::int32_t otherwise) {
  return av_error == AVERROR(ENOMEM) ? AVIERR_MEMORY : otherwise;
}

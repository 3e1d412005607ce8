#pragma once
// The movie's one video stream, set up from its first picture: what the muxer writes in the
// file's header, and how the pictures become frames (their rows stored as they are, or an
// encoder configured as the container needs). One of convert/'s FFmpeg files: the encoder is
// opened here once, to learn whether it takes the size and what it puts in the header.
#include <cstdint>

#include "convert/codec_catalogue.h"
#include "convert/codec_encoder.h"
#include "convert/compress_options.h"
#include "convert/frame_encoder.h"
#include "convert/muxer.h"
#include "convert/picture_format.h"

struct StreamSetup {
  MovieFormat format;  // for the muxer's header (its application is the writer's to fill in)
  bool encodes = false;  // compressed: every picture goes through an encoder set up as `config`
  bool rgb_rows = false;  // uncompressed QuickTime: top-down RGB rows of 24 bits, whatever came in
  EncoderConfig config;
  int run_length = 0;  // as codec_parallel_runs gives it
  RunJoin join = RunJoin::Check;
  // The encoder may give a picture's packets at a later picture (or only at the end): it cannot
  // be split into runs, and its packets carry their own positions.
  bool holds_back = false;
};

// Sets up the stream of `muxer` (made by create_muxer for `container`) at `rate` frames per
// second for pictures of format `first`, compressed with `codec` (which the container holds).
// AVIERR_BADFORMAT when the encoder or the muxer refuses the size or format, AVIERR_MEMORY.
std::int32_t set_up_stream(Muxer& muxer, Container container, const CodecInfo& codec, const CompressOptions& options,
                           const PictureFormat& first, std::uint32_t rate, std::uint32_t buffer_size,
                           StreamSetup& setup);

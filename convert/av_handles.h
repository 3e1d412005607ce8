#pragma once
// Owning handles for the FFmpeg objects of the muxers and the encoders.
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "image/av_codec_handles.h"

struct FormatContextFree {
  void operator()(AVFormatContext* c) const { avformat_free_context(c); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextFree>;

struct CodecParametersFree {
  void operator()(AVCodecParameters* p) const { avcodec_parameters_free(&p); }
};
using CodecParametersPtr = std::unique_ptr<AVCodecParameters, CodecParametersFree>;

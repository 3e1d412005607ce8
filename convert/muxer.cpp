/*
 * Chooses which muxer writes a movie, by its container.
 */
#include "convert/muxer.h"

extern "C" {
#include <libavutil/log.h>
}

#include "convert/av_muxer.h"
#include "convert/avi_muxer.h"

// FFmpeg's log level is process-wide, so this quiets its other users too.
std::unique_ptr<Muxer> create_muxer(const std::string& path, Container container) {
  av_log_set_level(AV_LOG_QUIET);
  if (container == Container::Avi) return AviMuxer::create(path);
  return AvMuxer::create(path, container);
}

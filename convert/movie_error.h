#pragma once
// How a movie failed, as the writer tells it: the step that failed, its AVIERR_* code
// (convert/avi_errors.h) and the system's reason. The steps carry the names that every message
// of the program shows ("AVIStreamWrite: ..."), which users and their scripts already know.
#include <cstdint>
#include <string>

namespace movie_step {
inline constexpr const char* create_file = "AVIFileOpen";           // the file cannot be created
inline constexpr const char* create_stream = "AVIFileCreateStream";  // the frame rate is refused
inline constexpr const char* choose_codec = "AVIMakeCompressedStream";  // no such encoder, or not in this container
inline constexpr const char* set_format = "AVIStreamSetFormat";    // the encoder refuses the size or format
inline constexpr const char* write_frame = "AVIStreamWrite";       // a frame could not be encoded or stored
inline constexpr const char* close_file = "AVIFileRelease";        // the end of the movie could not be stored
}  // namespace movie_step

struct MovieError {
  std::string step;        // one of movie_step's names; empty while nothing failed
  std::int32_t code = 0;   // AVIERR_*; 0 while nothing failed
  // The system's reason (errno) behind AVIERR_FILEOPEN or AVIERR_FILEWRITE; 0 when there was
  // none or it was not told.
  int system_error = 0;

  bool failed() const { return code != 0; }
};

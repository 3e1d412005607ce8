#pragma once
// The second line of a failed conversion's message: what caused the failure, in the user's
// terms, told from what the run knew when it failed. The first line (step, sentence, code) stays
// as it always was, so that what looks for it still finds it.
#include <cstdint>
#include <string>

struct FailureFacts {
  std::int32_t error = 0;                    // AVIERR_*
  std::uint32_t handler = 0;                 // the compressor the options name
  int width = 0, height = 0, bit_count = 0;  // the picture being written; 0 when none
  std::string movie_path;                    // the movie, as a full path
  int system_error = 0;                      // errno behind AVIERR_FILEOPEN or AVIERR_FILEWRITE; 0 unknown
};

// "" when the code says all there is to say.
std::string failure_cause(const FailureFacts& facts);

// Why the picture at `path`, which exists, gave no picture: the system's reason when it cannot
// be read, else the format its first bytes show and the formats that are read.
std::string picture_failure_cause(const std::string& path);

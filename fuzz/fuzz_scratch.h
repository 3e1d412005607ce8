#pragma once
// Where the fuzz targets keep their files: memory (/dev/shm) when it is there, so that a run
// measures the code and not the disk (fsync on tmpfs costs nothing).
#include <unistd.h>

#include <string>

namespace fuzz_scratch {

inline const std::string& base() {
  static const std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return dir;
}

}  // namespace fuzz_scratch

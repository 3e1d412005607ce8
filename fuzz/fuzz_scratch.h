#pragma once
// Where the fuzz targets keep their files: memory (/dev/shm) when it is there, so that a run
// measures the code and not the disk (fsync on tmpfs costs nothing).
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace fuzz_scratch {

inline const std::string& base() {
  static const std::string dir = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  return dir;
}

// A directory of a target's own under base(), removed with what it holds when the target exits;
// base() itself (never removed) when none can be made. Keep one as a function's static.
class Directory {
 public:
  explicit Directory(const std::string& tag) {
    std::string pattern = base() + "/" + tag + "-XXXXXX";
    owned_ = ::mkdtemp(pattern.data()) != nullptr;
    path_ = owned_ ? pattern : base();
  }
  ~Directory() {
    std::error_code ignored;
    if (owned_) std::filesystem::remove_all(path_, ignored);
  }
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool owned_ = false;
};

}  // namespace fuzz_scratch

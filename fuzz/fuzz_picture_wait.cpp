// The decisions of the wait for a picture that another program is producing: a sequence of
// things happening to one file, each followed by a look.
//
// Input: one operation a byte (create, append, empty, open and hold, let go, delete, replace).
// After each, the look must say what the file is: missing, empty, held open by a descriptor (our
// own descriptors count: the test asks about every descriptor but the one it opens), or complete.
// The first byte's low bit puts the file on a "network" file system, where a complete file is
// only changing until it has kept its size and time for a second (longer than a run lasts).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_scratch.h"
#include "platform/picture_ready.h"

namespace {

const std::string& picture() {
  static const fuzz_scratch::Directory directory("quenbel_fuzz_wait");
  static const std::string path = directory.path() + "/p001.BMP";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > 64) return 0;
  const bool network = data[0] & 1;
  ++data, --size;
  const std::string& path = picture();
  const std::string temporary = path.substr(0, path.size() - 3) + "tmp";
  ::unlink(path.c_str());
  std::vector<int> held;
  PictureCheck check(path, network);
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint8_t op = data[i];
    switch (op % 7) {
      case 0:  // created (or emptied) by a writer that closes it
        if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); fd >= 0) ::close(fd);
        break;
      case 1:  // bytes appended
        if (int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
          const char bytes[8] = {'B', 'M'};
          if (::write(fd, bytes, 1 + op % 8) < 0) {
          }
          ::close(fd);
        }
        break;
      case 2:  // opened and held by a producer
        if (int fd = ::open(path.c_str(), (op & 8) ? O_RDONLY | O_CLOEXEC : O_WRONLY | O_CLOEXEC); fd >= 0)
          held.push_back(fd);
        break;
      case 3:  // the producer lets go
        if (!held.empty()) {
          ::close(held.back());
          held.pop_back();
        }
        break;
      case 4:
        ::unlink(path.c_str());
        break;
      case 5: {  // written elsewhere and moved in
        if (int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); fd >= 0) {
          if ((op & 8) && ::write(fd, "BM", 2) < 0) {
          }
          ::close(fd);
          ::rename(temporary.c_str(), path.c_str());
        }
        break;
      }
      default:  // a new check, as a new frame of the same name makes
        check = PictureCheck(path, network);
        break;
    }
    // Descriptors held on a file that was deleted or replaced no longer hold the picture.
    struct stat st {};
    const bool there = ::stat(path.c_str(), &st) == 0;
    bool holds = false;
    for (int fd : held) {
      struct stat h {};
      if (::fstat(fd, &h) == 0 && there && h.st_ino == st.st_ino && h.st_dev == st.st_dev) holds = true;
    }
    const PictureCheck::State state = check.look();
    PictureCheck::State expected = PictureCheck::State::Complete;
    if (!there) expected = PictureCheck::State::Missing;
    else if (st.st_size == 0) expected = PictureCheck::State::Empty;
    else if (holds) expected = PictureCheck::State::HeldOpen;
    else if (network) expected = PictureCheck::State::Changing;
    if (state != expected) __builtin_trap();
  }
  for (int fd : held) ::close(fd);
  return 0;
}

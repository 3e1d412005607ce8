/*
 * Decides whether a picture file is finished by asking the kernel who has it open, and offers a
 * blocking wait between two such looks. PictureCheck::look goes through stat, then the holder test
 * (a lease, else a scan of /proc), then a settling time on network mounts; failing an earlier test
 * starts the settling anew. DirectoryWatch sleeps in poll on an inotify descriptor and a caller's
 * wake descriptor, a part that WakeSignal's eventfd can fill.
 */
#include "platform/picture_ready.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Magic numbers of statfs(2)'s f_type.
constexpr unsigned long nfs_super_magic = 0x6969;
constexpr unsigned long smb_super_magic = 0x517B;
constexpr unsigned long cifs_magic = 0xFF534D42;
constexpr unsigned long smb2_magic = 0xFE534D42;

bool all_digits(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (*s < '0' || *s > '9') return false;
  return true;
}

// Whether any descriptor of any process we may look at refers to the file (dev, ino).
bool proc_holds(dev_t dev, ino_t ino) {
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (!found) {
    dirent* p = readdir(proc);
    if (!p) break;
    // Processes are the numeric entries of /proc; names such as self or meminfo are passed over.
    if (!all_digits(p->d_name)) continue;
    std::string fd_dir = std::string("/proc/") + p->d_name + "/fd";
    DIR* fds = opendir(fd_dir.c_str());
    if (!fds) continue;  // another user's process, or gone meanwhile
    while (dirent* f = readdir(fds)) {
      if (!all_digits(f->d_name)) continue;
      struct stat st {};
      // stat follows the descriptor's link to the open file, so a holder that opened it under
      // another hard link still matches.
      if (stat((fd_dir + "/" + f->d_name).c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino) {
        found = true;
        break;
      }
    }
    closedir(fds);
  }
  closedir(proc);
  return found;
}

std::int64_t mtime_ns(const struct stat& st) {
  return std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

bool held_open_elsewhere(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return false;
  }
  // The lease is granted only while this descriptor is the file's sole opening; it is dropped at
  // once so that later openers need not wait for it.
  if (fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
    fcntl(fd, F_SETLEASE, F_UNLCK);
    close(fd);
    return false;
  }
  // Saved before close, which may change errno.
  const int lease_error = errno;
  // Must come before the scan, which also visits this process's descriptors and would take this
  // one for a holder.
  close(fd);
  if (lease_error == EAGAIN || lease_error == EBUSY) return true;
  // EACCES/EPERM: not our file and no CAP_LEASE; EINVAL: no leases on this file system.
  return proc_holds(st.st_dev, st.st_ino);
}

bool held_open_by_scan(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  return proc_holds(st.st_dev, st.st_ino);
}

bool on_network_file_system(const std::string& path) {
  struct statfs fs {};
  if (statfs(path.c_str(), &fs) != 0) {
    // Not there yet: its directory tells the same.
    const std::string directory = directory_of(path);
    if (statfs(directory.empty() ? "." : directory.c_str(), &fs) != 0) return false;
  }
  // Where f_type is signed and 32 bits wide, 0xFF534D42 widens with its sign bits set; the mask
  // restores the value compared below.
  const unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
  return type == nfs_super_magic || type == smb_super_magic || type == cifs_magic || type == smb2_magic;
}

PictureCheck::PictureCheck(std::string path) : path_(std::move(path)) {}

PictureCheck::PictureCheck(std::string path, bool network)
    : path_(std::move(path)), network_(network), network_known_(true) {}

PictureCheck::State PictureCheck::look() {
  struct stat st {};
  if (stat(path_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    seen_ = false;
    return State::Missing;
  }
  if (st.st_size == 0) {
    seen_ = false;
    return State::Empty;
  }
  if (held_open_elsewhere(path_)) {
    seen_ = false;
    return State::HeldOpen;
  }
  // Asked once, when the file is known to exist, and kept for later looks; the two-argument
  // constructor skips it.
  if (!network_known_) {
    network_ = on_network_file_system(path_);
    network_known_ = true;
  }
  if (network_) {
    const auto now = std::chrono::steady_clock::now();
    // Any change restarts the settling. Seen first at 0 ms and unchanged at 400 ms, the picture is
    // still Changing; unchanged at 1000 ms, it is Complete, but a write noticed at 700 ms moves
    // that to 1700 ms.
    if (!seen_ || st.st_size != last_size_ || mtime_ns(st) != last_mtime_ns_) {
      seen_ = true;
      last_size_ = st.st_size;
      last_mtime_ns_ = mtime_ns(st);
      first_seen_ = now;
      return State::Changing;
    }
    // Two looks a moment apart prove nothing about a writer on another host.
    if (now - first_seen_ < network_settle_time) return State::Changing;
  }
  return State::Complete;
}

DirectoryWatch::DirectoryWatch(const std::string& directory, int wake_fd) : wake_fd_(wake_fd) {
  inotify_fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (inotify_fd_ < 0) return;
  const std::string dir = directory.empty() ? std::string(".") : directory;
  // Events queue from here on, so one that arrives between a look and the next wait makes poll
  // return at once.
  if (inotify_add_watch(inotify_fd_, dir.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(inotify_fd_);
    inotify_fd_ = -1;
  }
}

DirectoryWatch::~DirectoryWatch() {
  // The wake descriptor stays open, as it belongs to the caller.
  if (inotify_fd_ >= 0) close(inotify_fd_);
}

DirectoryWatch::Woken DirectoryWatch::wait(int timeout_ms, bool watch_events) {
  pollfd fds[2];
  nfds_t count = 0;
  int inotify_slot = -1, wake_slot = -1;
  if (watch_events && inotify_fd_ >= 0) {
    inotify_slot = int(count);
    fds[count++] = pollfd{inotify_fd_, POLLIN, 0};
  }
  if (wake_fd_ >= 0) {
    wake_slot = int(count);
    fds[count++] = pollfd{wake_fd_, POLLIN, 0};
  }
  // poll takes a negative timeout as endless, hence the clamp to 0.
  const int ready = poll(count ? fds : nullptr, count, timeout_ms < 0 ? 0 : timeout_ms);
  if (ready <= 0) return Woken::Timeout;  // also EINTR: the caller looks at its flags again
  // The wake descriptor wins over directory events and is not read here, so later waits return at
  // once until its owner clears it.
  if (wake_slot >= 0 && (fds[wake_slot].revents & POLLIN)) return Woken::WakeFd;
  if (inotify_slot >= 0 && (fds[inotify_slot].revents & POLLIN)) {
    alignas(inotify_event) char buffer[4096];
    // Empties the queue so that a burst of events wakes the caller once; the non-blocking read
    // ends the loop when nothing is left.
    while (read(inotify_fd_, buffer, sizeof buffer) > 0) {
    }
    return Woken::DirectoryChanged;
  }
  return Woken::Timeout;
}

WakeSignal::WakeSignal() { fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

WakeSignal::~WakeSignal() {
  if (fd_ >= 0) close(fd_);
}

void WakeSignal::wake() const noexcept {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

// One read resets the eventfd's counter to 0, however many wakes were added to it.
void WakeSignal::clear() const noexcept {
  if (fd_ < 0) return;
  std::uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

// "out/a.png" gives "out", "/a.png" gives "/" and "a.png" gives "".
std::string directory_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

#pragma once
// Is a picture that another program is producing ready to be read, and waiting until it is.
//
// A picture is complete when it exists, is not empty and no other process holds it open. On a
// network file system the holders on another host cannot be seen, so there it must also keep the
// same size and time stamp across two looks at least a second apart.
#include <chrono>
#include <cstdint>
#include <string>
#include <sys/types.h>

// Whether any process other than the caller has `path` open. Tested with a write lease, which
// the kernel refuses while anyone else has the file open; where a lease is not permitted (the
// caller neither owns the file nor has CAP_LEASE, or the file system has no leases) the
// descriptors under /proc/*/fd are compared instead. False when the file cannot be opened.
bool held_open_elsewhere(const std::string& path);

// The fallback of held_open_elsewhere: whether any descriptor under /proc/*/fd that the caller
// may look at refers to `path`.
bool held_open_by_scan(const std::string& path);

// True for NFS, SMB and CIFS mounts, where inotify and the holder test see no remote writer.
bool on_network_file_system(const std::string& path);

// Looks at one picture again and again until it is complete; remembers what it saw last time.
class PictureCheck {
 public:
  explicit PictureCheck(std::string path);
  // As if `path` lay (or did not lie) on a network file system, whatever statfs says.
  PictureCheck(std::string path, bool network);

  enum class State { Missing, Empty, HeldOpen, Changing, Complete };
  State look();
  static constexpr std::chrono::milliseconds network_settle_time{1000};
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool network_ = false;
  bool network_known_ = false;
  bool seen_ = false;
  off_t last_size_ = -1;
  std::int64_t last_mtime_ns_ = -1;
  std::chrono::steady_clock::time_point first_seen_;
};

// Blocks until something may have happened to the files of one directory: a file created, closed
// after writing or moved in (inotify), the wake descriptor became readable, or the time ran out.
// Uses no processor while it blocks. Without inotify it simply sleeps.
class DirectoryWatch {
 public:
  // `directory` may be "" for the current one. `wake_fd` (or -1) is polled as well.
  DirectoryWatch(const std::string& directory, int wake_fd);
  ~DirectoryWatch();
  DirectoryWatch(const DirectoryWatch&) = delete;
  DirectoryWatch& operator=(const DirectoryWatch&) = delete;

  enum class Woken { Timeout, DirectoryChanged, WakeFd };
  // Waits at most `timeout_ms` milliseconds (0 or less: only looks). `watch_events` false ignores
  // the directory and waits for the wake descriptor or the time alone.
  Woken wait(int timeout_ms, bool watch_events = true);

 private:
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
};

// A descriptor that becomes readable when `wake` is called, from any thread or a signal handler.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void wake() const noexcept;  // async-signal-safe
  void clear() const noexcept;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// The directory part of `path` ("" when it has none), with "/" as separator.
std::string directory_of(const std::string& path);

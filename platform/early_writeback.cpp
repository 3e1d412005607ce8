#include "platform/early_writeback.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <system_error>
#include <utility>

EarlyWriteback::EarlyWriteback(int fd, std::int64_t step) : step_(step > 0 ? step : default_step) {
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
  // Only the start of the writing: SYNC_FILE_RANGE_WRITE waits for nothing already under way,
  // and a failure (EIO, a file system without it) shows at the write or the close as before.
  start_ = [fd](std::int64_t offset, std::int64_t bytes) {
    ::sync_file_range(fd, off_t(offset), off_t(bytes), SYNC_FILE_RANGE_WRITE);
  };
  try {
    thread_ = std::thread(&EarlyWriteback::run, this);
  } catch (const std::system_error&) {
  }
}

EarlyWriteback::EarlyWriteback(Start start, std::int64_t step)
    : start_(std::move(start)), step_(step > 0 ? step : default_step) {
  try {
    thread_ = std::thread(&EarlyWriteback::run, this);
  } catch (const std::system_error&) {
  }
}

EarlyWriteback::~EarlyWriteback() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  more_.notify_one();
  thread_.join();
}

void EarlyWriteback::written_up_to(std::int64_t end) {
  if (!thread_.joinable()) return;
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    if (end <= written_) return;
    written_ = end;
    wake = written_ - asked_ >= step_;
  }
  // The writer only pays for a wake-up once a step: every frame of a small movie would cost
  // more than the request.
  if (wake) more_.notify_one();
}

void EarlyWriteback::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    more_.wait(lock, [this] { return stopping_ || written_ - asked_ >= step_; });
    if (stopping_) return;
    const std::int64_t offset = asked_, bytes = written_ - asked_;
    asked_ = written_;
    lock.unlock();
    start_(offset, bytes);
    lock.lock();
  }
}

/*
 * Passes batches of pieces from callers to one writing thread through a bounded queue. hand_over()
 * queues a batch and wakes run(), which takes it out, writes it with the lock released and then
 * wakes the callers waiting for room or for completion. One mutex guards the queue and the flags;
 * more_ wakes the writer, less_ the callers. Without a thread the same write_one() runs inside
 * hand_over().
 */
#include "platform/write_behind.h"

#include <limits.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

WriteBehind::WriteBehind(int fd, Written written) : fd_(fd), written_(std::move(written)) {
  try {
    // A failed start leaves thread_ not joinable, which the other methods test to work without it.
    thread_ = std::thread(&WriteBehind::run, this);
  } catch (const std::system_error&) {
  }
}

WriteBehind::~WriteBehind() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  more_.notify_one();
  thread_.join();
}

std::int64_t WriteBehind::hand_over(std::vector<Piece>& pieces, std::int64_t end) {
  Waiting w{std::move(pieces), end};
  pieces.clear();
  if (!thread_.joinable()) {
    write_one(w);
    return ++handed_;
  }
  std::int64_t number = 0;
  {
    std::unique_lock lock(mutex_);
    less_.wait(lock, [this] { return waiting_.size() < max_waiting; });
    waiting_.push_back(std::move(w));
    number = ++handed_;
  }
  more_.notify_one();
  return number;
}

bool WriteBehind::drain() {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    // writing_ covers the batch already taken off the queue but not yet in the file.
    less_.wait(lock, [this] { return waiting_.empty() && !writing_; });
  }
  return error() == 0;
}

bool WriteBehind::wait_for(std::int64_t number) {
  if (thread_.joinable()) {
    std::unique_lock lock(mutex_);
    // After a failure written_number_ stops growing, so the number alone could wait forever.
    less_.wait(lock, [&] { return written_number_ >= number || error() != 0; });
  }
  return error() == 0;
}

void WriteBehind::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    more_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
    if (waiting_.empty()) return;  // stopping, with everything written
    Waiting w = std::move(waiting_.front());
    waiting_.pop_front();
    writing_ = true;
    lock.unlock();
    write_one(w);
    w.pieces.clear();  // the owners let go here, not under the lock
    lock.lock();
    writing_ = false;
    // Set under the lock, so a waiter cannot check the old number and then miss the wake-up.
    written_number_ = done();
    less_.notify_all();
  }
}

bool WriteBehind::write_pieces(int fd, const std::vector<Piece>& pieces, int& error) {
  std::vector<iovec> iov;
  iov.reserve(pieces.size());
  // Empty pieces are left out: a write of zero bytes returns 0, which the loop reports as EIO.
  for (const Piece& p : pieces)
    if (!p.bytes.empty()) iov.push_back(iovec{const_cast<std::uint8_t*>(p.bytes.data()), p.bytes.size()});
  std::size_t first = 0;
  while (first < iov.size()) {
    const int count = int(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    const ssize_t n = ::writev(fd, iov.data() + first, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 && errno != 0 ? errno : EIO;
      return false;
    }
    // A short write leaves the rest of the pieces for the next call.
    std::size_t left = std::size_t(n);
    while (first < iov.size() && left >= iov[first].iov_len) left -= iov[first++].iov_len;
    // With pieces of 10 and 20 bytes and 15 written, the second resumes at byte 5 with 15 left.
    if (left > 0) {
      iov[first].iov_base = static_cast<std::uint8_t*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  return true;
}

void WriteBehind::write_one(Waiting& w) {
  if (error() != 0) return;
  int e = 0;
  if (!write_pieces(fd_, w.pieces, e)) {
    error_.store(e, std::memory_order_release);
    return;
  }
  done_.fetch_add(1, std::memory_order_acq_rel);
  if (written_) written_(w.end);
}

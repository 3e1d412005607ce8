#pragma once
// A file's pages sent on their way to the disk while the file is still being written, from a
// thread of its own. On ext4 a file emptied and written again is flushed when it is closed
// (auto_da_alloc), and on the closing thread the flush of a movie of hundreds of megabytes is
// blocks allocated and the writes of them submitted, tens of milliseconds after the last frame
// is written; started as the movie grows, the same work overlaps the writing and the close
// finds little left. The bytes in the file are whatever the writer writes: only when they
// reach the disk changes.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class EarlyWriteback {
 public:
  // Asks for the writing out of `bytes` bytes at `offset`, without waiting for it.
  using Start = std::function<void(std::int64_t offset, std::int64_t bytes)>;

  // For the open file `fd` when it is a regular file (sync_file_range); for anything else, or
  // where no thread can be made, it does nothing. The file stays open until this is destroyed.
  explicit EarlyWriteback(int fd, std::int64_t step = default_step);
  // With `start` in place of the system's call.
  EarlyWriteback(Start start, std::int64_t step);
  ~EarlyWriteback();  // waits for the request in progress; what was not asked for yet stays
  EarlyWriteback(const EarlyWriteback&) = delete;
  EarlyWriteback& operator=(const EarlyWriteback&) = delete;

  // The file's first `end` bytes are written. Each `step` bytes past what was asked for so far
  // make one request, of everything up to `end`. An `end` below one given before is ignored.
  void written_up_to(std::int64_t end);
  // Whether a thread asks: false for a file that is no regular file.
  bool active() const { return thread_.joinable(); }

  static constexpr std::int64_t default_step = std::int64_t(8) << 20;

 private:
  void run();

  Start start_;
  const std::int64_t step_;
  std::mutex mutex_;
  std::condition_variable more_;
  std::int64_t written_ = 0;  // what the writer has written
  std::int64_t asked_ = 0;    // what was asked for
  bool stopping_ = false;
  std::thread thread_;
};

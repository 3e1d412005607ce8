#pragma once
// Bytes written to a file, in the order they are handed over, by a thread of its own: the thread
// that hands them over goes on with the next frames while the system copies these into the
// file. The bytes stay where they are (a muxer's buffer, an encoder's packet, a picture's rows)
// and are written from there: each piece holds its owner until it is in the file.
//
// Each hand-over gets a number; done() tells up to which number the bytes are in the file, so
// that a caller can count its frames as written only once they are there. After a write fails,
// nothing handed over later is written: error() keeps the first failure's errno and done()
// stays where it was.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

class WriteBehind {
 public:
  struct Piece {
    std::shared_ptr<const void> owner;  // keeps `bytes` valid until they are written
    std::span<const std::uint8_t> bytes;
  };
  // Told, on the writing thread, the file's bytes written so far each time a hand-over is in.
  using Written = std::function<void(std::int64_t end)>;

  // Writes at `fd`'s position. Where no thread can be made, hand_over() writes at once.
  explicit WriteBehind(int fd, Written written = {});
  ~WriteBehind();  // writes what was handed over first
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;

  // Takes `pieces` (left empty) for the file, where they end its first `end` bytes. Waits while
  // `max_waiting` hand-overs are waiting already. Returns the hand-over's number (1, 2, ...).
  std::int64_t hand_over(std::vector<Piece>& pieces, std::int64_t end);
  // Waits until everything handed over is written, or a write failed; false then.
  bool drain();
  // The same for the hand-overs up to `number`.
  bool wait_for(std::int64_t number);
  // The number of the last hand-over whose bytes are all in the file.
  std::int64_t done() const { return done_.load(std::memory_order_acquire); }
  // The errno of the first write that failed; 0 while none has.
  int error() const { return error_.load(std::memory_order_acquire); }

  static constexpr std::size_t max_waiting = 4;

  // Writes `pieces` at `fd`'s position at once, on the calling thread; false with `error` set
  // when the system refuses them.
  static bool write_pieces(int fd, const std::vector<Piece>& pieces, int& error);

 private:
  struct Waiting {
    std::vector<Piece> pieces;
    std::int64_t end;
  };
  void run();
  void write_one(Waiting& w);

  const int fd_;
  const Written written_;
  std::mutex mutex_;
  std::condition_variable more_, less_;
  std::deque<Waiting> waiting_;
  std::int64_t handed_ = 0;
  std::int64_t written_number_ = 0;  // done(), under the lock
  bool writing_ = false;
  bool stopping_ = false;
  std::atomic<std::int64_t> done_ = 0;
  std::atomic<int> error_ = 0;
  std::thread thread_;
};

#pragma once
// Encodes a movie's pictures on worker threads with encoders of their own and gives the packets
// back in the order the pictures came in. The pictures are cut into runs that a new encoder
// instance starts afresh at (codec_parallel_runs): a run goes to one worker, runs are encoded
// side by side. For encoders whose every frame stands alone (runs of 1), a picture written
// again (the same object, or the same file as PictureUse tells) gets the packets of its first
// encoding instead of a second one (PacketReuse).
// Once the pictures held come to a few megabytes, those that can be read again are dropped as
// they are queued and read again by the worker that comes to them, so that memory does not grow
// with the length of the runs or the number of workers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "convert/picture_format.h"
#include "convert/codec_encoder.h"
#include "convert/frame_encoder.h"
#include "convert/movie_encoder.h"
#include "image/dib.h"

// How many workers a quarter of `memory_bytes` holds when each encoder instance takes about
// eight 24-bit pictures of `width` x `height` (Video 1 keeps nearly that much: some 200 MB at
// 4K); at most `threads`, at least 1. Memory unknown (0): `threads`.
int workers_within_memory(int threads, int width, int height, std::uint64_t memory_bytes);

class ParallelEncoder final : public MovieEncoder {
 public:
  struct Limits {
    int workers = 2;
    std::int64_t picture_bytes = 256 << 20;  // pictures queued, not yet handed back
    // Packets kept for pictures written again, as KeptByNextUse keeps them.
    std::int64_t repeat_bytes = 256 << 20;
    // Pictures that can be read again are dropped while they wait once their run holds this
    // many for its frames not started yet and the pictures held come to `held_bytes`. None by
    // default: a worker reads its next picture again in about a millisecond, while one held
    // for each run comes to a picture per worker.
    int held_per_run = 0;
    std::int64_t held_bytes = 2 << 20;
    std::shared_ptr<KeptPacketFiles> kept_files;  // told which files' packets are kept
  };
  // `run_length` and `join` as codec_parallel_runs and codec_run_join give them.
  ParallelEncoder(const EncoderConfig& config, int run_length, RunJoin join, const Limits& limits);
  ~ParallelEncoder() override;  // stops the workers and waits for them; what is still queued is dropped
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  using Done = EncodedFrame;
  bool has_room(std::int64_t bytes) const override;
  bool submit_kept(std::int64_t position, const PictureUse& use) override;
  bool take_next(Done& done, bool wait) override;
  bool take_next_until(Done& done, std::chrono::steady_clock::time_point deadline) override;
  std::int64_t queued() const override;
  // While the oldest frames still wait for the end of their run, later ones may be done.
  std::int64_t encoded() const override;
  void set_encoded_hook(std::function<void()> hook) override;
  int workers() const override { return int(workers_.size()); }
  // Stops the workers without waiting for them: a frame being encoded is finished in the
  // background and thrown away, what is still queued is dropped. Encoders cannot be cut short
  // in the middle of a frame, and one frame of a slow encoder at a large size takes seconds.
  void abandon() override;

 private:
  void queue(std::int64_t position, const PictureFormat& in, std::shared_ptr<const Dib> picture,
             PictureUse use) override;

  // Everything the workers share lives as long as the last of them: abandon() lets them go
  // without waiting for the frames they are encoding.
  struct State;
  std::shared_ptr<State> state_;
  std::vector<std::thread> workers_;
};

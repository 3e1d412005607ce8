#pragma once
// Encodes a movie's pictures on worker threads with encoders of their own and gives the packets
// back in the order the pictures came in. The pictures are cut into runs that a new encoder
// instance starts afresh at (codec_parallel_runs): a run goes to one worker, runs are encoded
// side by side. For encoders whose every frame stands alone (runs of 1), a picture written
// again (the same object) gets the packets of its first encoding instead of a second one.
// Once the pictures held come to a few megabytes, those that can be read again are dropped as
// they are queued and read again by the worker that comes to them, so that memory does not grow
// with the length of the runs or the number of workers.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "convert/av_handles.h"
#include "convert/avi_file_format.h"
#include "convert/codec_encoder.h"
#include "convert/frame_encoder.h"
#include "convert/picture_reload.h"
#include "image/dib.h"

// How many workers a quarter of `memory_bytes` holds when each encoder instance takes about
// eight 24-bit pictures of `width` x `height` (Video 1 keeps nearly that much: some 200 MB at
// 4K); at most `threads`, at least 1. Memory unknown (0): `threads`.
int workers_within_memory(int threads, int width, int height, std::uint64_t memory_bytes);

class ParallelEncoder {
 public:
  struct Limits {
    int workers = 2;
    std::int64_t picture_bytes = 256 << 20;  // pictures queued, not yet handed back
    std::int64_t repeat_bytes = 256 << 20;   // packets kept for pictures written again
    int repeat_pictures = 64;
    // Pictures that can be read again are dropped while they wait once their run holds this
    // many for its frames not started yet and the pictures held come to `held_bytes`. None by
    // default: a worker reads its next picture again in about a millisecond, while one held
    // for each run comes to a picture per worker (Video 1 on 15 cores: 17 MB of 145).
    int held_per_run = 0;
    std::int64_t held_bytes = 2 << 20;
  };
  // `run_length` and `join` as codec_parallel_runs and codec_run_join give them.
  ParallelEncoder(const EncoderConfig& config, int run_length, RunJoin join, const Limits& limits);
  ~ParallelEncoder();  // stops the workers; what is still queued is dropped
  ParallelEncoder(const ParallelEncoder&) = delete;
  ParallelEncoder& operator=(const ParallelEncoder&) = delete;

  // Whether a picture of `bytes` more may be queued now (always when nothing is queued).
  bool has_room(std::int64_t bytes) const;
  // Queues the picture as the next frame, at `position`, its rows in format `in`. With `reload`
  // the picture may be dropped while it waits and read again; a reload that gives nothing fails
  // that frame with AVIERR_FILEREAD.
  void submit(std::int64_t position, const PictureFormat& in, std::shared_ptr<const Dib> picture,
              PictureReload reload = {});

  struct Done {
    std::int64_t position = 0;
    std::int32_t error = 0;  // AVIERR_*: the picture could not be encoded
    std::vector<PacketPtr> packets;
  };
  // The oldest frame not yet handed back, once it is encoded: true with it; false when nothing is
  // queued, or (without `wait`) when that frame is not encoded yet.
  bool take_next(Done& done, bool wait);
  // Frames queued and not yet handed back.
  std::int64_t queued() const;
  // Frames whose encoding is done, handed back or not: how far the work has come while the
  // oldest frames still wait for the end of their run.
  std::int64_t encoded() const;
  // Called, on the thread that waits in take_next, each time a frame is encoded meanwhile.
  void set_encoded_hook(std::function<void()> hook) { encoded_hook_ = std::move(hook); }
  int workers() const { return int(workers_.size()); }

 private:
  struct Repeat;  // the packets of a picture that may be written again
  struct Frame {
    std::int64_t position = 0;
    PictureFormat in;
    std::shared_ptr<const Dib> picture;  // null once dropped: `reload` reads it again
    std::weak_ptr<const Dib> dropped;    // unless another holder keeps it meanwhile
    PictureReload reload;
    bool held = false;  // one of its run's held pictures, not started yet
    bool encoded = false;
    Done done;
    std::shared_ptr<Repeat> repeat_of;  // written again: the packets come from here
    std::shared_ptr<Repeat> repeat;     // kept for later copies once handed back
    std::int64_t bytes = 0;
    // The first frame of a run after the first: the worker of the run before encodes it too,
    // as one encoder would go on. The run's own packets count only where they are the same.
    bool run_start = false;  // the first frame of a run after the first
    bool needs_check = false;
    bool checked = false;
    Done check;
    std::unique_ptr<FrameEncoder> check_encoder;  // the encoder that went on, after it
  };
  struct Run {
    std::condition_variable frame_ready;  // its worker waits here for the next frame
    std::deque<std::int64_t> frames;  // indices of its frames not yet taken by the worker
    int submitted = 0;
    int held = 0;  // frames not started yet that hold their picture
    bool taken = false;  // a worker has it
  };

  void work();
  // What a worker needs of a queued frame, copied out under the lock.
  struct FrameInput {
    std::shared_ptr<const Dib> picture;
    std::weak_ptr<const Dib> dropped;
    PictureReload reload;
    PictureFormat in;
    std::int64_t position = 0;
  };
  // The picture itself; when it was dropped, the same object if someone else still holds it
  // (the cache of pictures named again), else read again; null when it cannot be had.
  static std::shared_ptr<const Dib> picture_of(const FrameInput& input);
  // Encodes the frame's picture (AVIERR_FILEREAD when it cannot be had).
  static std::int32_t encode_input(FrameEncoder& encoder, const FrameInput& input, std::vector<PacketPtr>& out);
  // Under the lock: the frame lets go of its picture, which `reload` reads again.
  void drop_picture(Frame& frame);
  // Under the lock: the picture goes once it can be read again and no second encoding needs it.
  void release_picture(Frame& frame);
  FrameInput frame_input(std::int64_t index);
  // Returns whether the frame was encoded without error and, past a run's first frame, not keyed.
  bool encode_frame(FrameEncoder& encoder, std::int64_t index, bool first_of_run);
  // Under the lock: the first frame of the run after a run that kept to its key-frame count is
  // what the instance before would have written; it needs no second encoding.
  void join_without_check(std::int64_t index);
  void check_frame(std::unique_ptr<FrameEncoder> encoder, std::int64_t index);
  Done encode_here(Frame& frame);
  std::shared_ptr<Repeat> find_repeat(const std::shared_ptr<const Dib>& picture, const PictureFormat& in);
  void keep_repeat(Frame& frame);
  void trim_repeats();
  Frame& frame_at(std::int64_t index) { return frames_[std::size_t(index - first_frame_)]; }

  const EncoderConfig config_;
  const int run_length_;
  const RunJoin join_;
  const Limits limits_;

  mutable std::mutex mutex_;
  std::condition_variable run_ready_;  // a run to take, or stop
  std::condition_variable frame_done_;
  std::condition_variable frame_submitted_;  // workers waiting for the frame after their run
  bool stopping_ = false;
  std::int64_t encoded_ = 0;  // frames whose encoding is done
  std::function<void()> encoded_hook_;
  std::deque<Frame> frames_;  // from first_frame_ on, in call order
  std::int64_t first_frame_ = 0;
  std::int64_t next_frame_ = 0;
  std::int64_t queued_bytes_ = 0;
  std::vector<std::int64_t> joined_ahead_;  // such first frames not submitted yet
  std::deque<std::shared_ptr<Run>> runs_;  // runs no worker has taken yet
  std::shared_ptr<Run> open_run_;          // the run new frames join
  std::vector<std::shared_ptr<Run>> running_;  // runs workers have, for stopping them
  // Only the submitting thread touches these.
  // Set once a run's own packets were not those one encoder writes (msvideo1 makes a key frame
  // where a picture leaves no block unchanged, so its key frames may move): this encoder, the
  // one that went on from the run before, encodes in this thread until a run agrees again.
  std::unique_ptr<FrameEncoder> serial_;
  std::deque<std::shared_ptr<Repeat>> repeats_;
  std::int64_t repeat_bytes_ = 0;

  std::vector<std::thread> workers_;
};

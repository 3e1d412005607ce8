#include "convert/parallel_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "convert/avi_errors.h"
#include "convert/packet_reuse.h"

namespace {

// Whether two encodings of a picture gave the same packets, bytes and key flags.
bool same_packets(const std::vector<MoviePacket>& a, const std::vector<MoviePacket>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const MoviePacket& x = a[i];
    const MoviePacket& y = b[i];
    if (x.bytes.size() != y.bytes.size() || x.key_frame != y.key_frame) return false;
    if (!x.bytes.empty() && std::memcmp(x.bytes.data(), y.bytes.data(), x.bytes.size()) != 0) return false;
  }
  return true;
}

// Encodes in two steps (the picture may go before the encoder's turn) and hands the packets on
// as MoviePackets.
std::int32_t send_packets(FrameEncoder& encoder, std::int64_t position, std::vector<MoviePacket>& out) {
  std::vector<PacketPtr> packets;
  const std::int32_t r = encoder.send(position, packets);
  for (PacketPtr& p : packets) out.push_back(movie_packet_of(std::move(p)));
  return r;
}

}  // namespace

int workers_within_memory(int threads, int width, int height, std::uint64_t memory_bytes) {
  if (threads <= 1 || memory_bytes == 0 || width <= 0 || height <= 0) return std::max(threads, 1);
  const std::uint64_t per_instance = std::uint64_t(width) * std::uint64_t(height) * 3 * 8;
  const std::uint64_t fit = memory_bytes / 4 / per_instance;
  return int(std::clamp<std::uint64_t>(fit, 1, std::uint64_t(threads)));
}

struct ParallelEncoder::State {
  State(const EncoderConfig& config, int run_length, RunJoin join, const Limits& limits, int workers)
      : config_(config),
        run_length_(std::max(run_length, 1)),
        join_(join),
        limits_(limits),
        reuse_(limits.repeat_bytes, limits.kept_files),
        workers_(workers) {}

  bool has_room(std::int64_t bytes) const;
  void submit(std::int64_t position, const PictureFormat& in, std::shared_ptr<const Dib> picture, PictureUse use);
  bool submit_kept(std::int64_t position, const PictureUse& use);
  // As take_next, waiting until `deadline` when one is given.
  bool take_next(Done& done, bool wait, const std::chrono::steady_clock::time_point* deadline = nullptr);
  std::int64_t queued() const;
  std::int64_t encoded() const;
  // Tells every worker to stop once its frame is done.
  void stop();

  struct Frame {
    std::int64_t position = 0;
    PictureFormat in;
    WaitingPicture picture;
    bool held = false;  // one of its run's held pictures, not started yet
    bool encoded = false;
    Done done;
    std::shared_ptr<const PacketReuse::Entry> repeat_of;  // written again: the packets come from here
    std::shared_ptr<PacketReuse::Entry> repeat;           // kept for later copies once handed back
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

  // Queues the frame at `position` written again from `first`.
  void queue_repeat(std::int64_t position, std::shared_ptr<const PacketReuse::Entry> first);
  void work();
  // What a worker needs of a queued frame, copied out under the lock.
  struct FrameInput {
    WaitingPicture picture;
    PictureFormat in;
    std::int64_t position = 0;
  };
  // Encodes the frame's picture (AVIERR_FILEREAD when it cannot be had).
  static std::int32_t encode_input(FrameEncoder& encoder, const FrameInput& input, std::vector<MoviePacket>& out);
  // Under the lock: the frame lets go of its picture until its worker comes to it.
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
  std::function<void()> encoded_hook_;  // set and called by the thread that takes the frames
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
  PacketReuse reuse_;

  const int workers_;
};


ParallelEncoder::ParallelEncoder(const EncoderConfig& config, int run_length, RunJoin join, const Limits& limits) {
  const int workers = std::max(limits.workers, 1);
  state_ = std::make_shared<State>(config, run_length, join, limits, workers);
  workers_.reserve(std::size_t(workers));
  for (int i = 0; i < workers; ++i) workers_.emplace_back([state = state_] { state->work(); });
}

ParallelEncoder::~ParallelEncoder() {
  state_->stop();
  for (std::thread& t : workers_)
    if (t.joinable()) t.join();
}

void ParallelEncoder::abandon() {
  state_->stop();
  for (std::thread& t : workers_)
    if (t.joinable()) t.detach();
}

bool ParallelEncoder::has_room(std::int64_t bytes) const { return state_->has_room(bytes); }

void ParallelEncoder::queue(std::int64_t position, const PictureFormat& in, std::shared_ptr<const Dib> picture,
                            PictureUse use) {
  state_->submit(position, in, std::move(picture), std::move(use));
}

bool ParallelEncoder::submit_kept(std::int64_t position, const PictureUse& use) {
  return state_->submit_kept(position, use);
}

bool ParallelEncoder::take_next(Done& done, bool wait) { return state_->take_next(done, wait); }

bool ParallelEncoder::take_next_until(Done& done, std::chrono::steady_clock::time_point deadline) {
  return state_->take_next(done, true, &deadline);
}

std::int64_t ParallelEncoder::queued() const { return state_->queued(); }

std::int64_t ParallelEncoder::encoded() const { return state_->encoded(); }

void ParallelEncoder::set_encoded_hook(std::function<void()> hook) { state_->encoded_hook_ = std::move(hook); }

void ParallelEncoder::State::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (const std::shared_ptr<Run>& run : running_) run->frame_ready.notify_all();
  }
  run_ready_.notify_all();
  frame_submitted_.notify_all();
}

bool ParallelEncoder::State::has_room(std::int64_t bytes) const {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return true;
  // Runs longer than one frame keep a run's pictures per worker busy with it; single frames
  // need no more than two per worker to keep every worker fed.
  const std::int64_t frames_wanted = run_length_ == 1 ? 2 * std::int64_t(workers_)
                                                      : std::int64_t(run_length_ + 1) * std::int64_t(workers_);
  return std::int64_t(frames_.size()) < frames_wanted && queued_bytes_ + bytes <= limits_.picture_bytes;
}

void ParallelEncoder::State::submit(std::int64_t position, const PictureFormat& in,
                                    std::shared_ptr<const Dib> picture, PictureUse use) {
  Frame f;
  f.position = position;
  f.in = in;
  f.done.position = position;
  // Known from now on, so that a copy queued before this encoding is done finds it.
  if (run_length_ == 1) f.repeat_of = reuse_.find(picture, in, use, f.repeat);
  if (f.repeat_of) {
    queue_repeat(position, std::move(f.repeat_of));
    return;
  }
  f.bytes = std::int64_t(picture->image_size());
  f.picture = WaitingPicture(std::move(picture), std::move(use.reload));

  std::unique_lock lock(mutex_);
  const std::int64_t index = next_frame_++;
  f.run_start = run_length_ > 1 && index > 0 && index % run_length_ == 0;
  f.needs_check = f.run_start && join_ != RunJoin::Restart;
  if (f.needs_check) {
    const auto joined = std::find(joined_ahead_.begin(), joined_ahead_.end(), index);
    if (joined != joined_ahead_.end()) {
      joined_ahead_.erase(joined);
      f.needs_check = false;
    }
  }
  const bool new_run = !open_run_ || open_run_->submitted == run_length_;
  if (new_run) {
    open_run_ = std::make_shared<Run>();
    runs_.push_back(open_run_);
  }
  queued_bytes_ += f.bytes;
  // A run's worker comes to its later frames long after they are queued: those that can be read
  // again wait without their pictures.
  if (run_length_ > 1 && f.picture.can_let_go() && open_run_->held >= limits_.held_per_run && queued_bytes_ > limits_.held_bytes) {
    drop_picture(f);
  } else if (run_length_ > 1) {
    f.held = true;
    ++open_run_->held;
  }
  frames_.push_back(std::move(f));
  open_run_->frames.push_back(index);
  ++open_run_->submitted;
  const std::shared_ptr<Run> run = open_run_;
  lock.unlock();
  if (run_length_ > 1) frame_submitted_.notify_all();
  if (new_run)
    run_ready_.notify_one();
  else
    run->frame_ready.notify_one();
}

bool ParallelEncoder::State::submit_kept(std::int64_t position, const PictureUse& use) {
  if (run_length_ != 1) return false;
  std::shared_ptr<const PacketReuse::Entry> first = reuse_.find_kept(use);
  if (!first) return false;
  queue_repeat(position, std::move(first));
  return true;
}

void ParallelEncoder::State::queue_repeat(std::int64_t position, std::shared_ptr<const PacketReuse::Entry> first) {
  // Nothing to encode: the packets of its first encoding are written again, and no run is
  // joined (repeats are only for frames that stand alone). Made in its place: a frame is big
  // (its format holds a palette), and a repeated passage queues one at every frame.
  std::lock_guard lock(mutex_);
  Frame& f = frames_.emplace_back();
  f.position = position;
  f.done.position = position;
  f.repeat_of = std::move(first);
  f.encoded = true;
  ++encoded_;
  ++next_frame_;
}

ParallelEncoder::State::FrameInput ParallelEncoder::State::frame_input(std::int64_t index) {
  std::lock_guard lock(mutex_);
  const Frame& f = frame_at(index);
  return {f.picture, f.in, f.position};
}

std::int32_t ParallelEncoder::State::encode_input(FrameEncoder& encoder, const FrameInput& input,
                                                  std::vector<MoviePacket>& out) {
  std::shared_ptr<const Dib> picture = input.picture.get();
  if (!picture) return AVIERR_FILEREAD;
  const std::int32_t r = encoder.fill(input.in, picture->bits(), true);
  // A picture read again for this frame goes before the encoder's turn, which takes longer:
  // otherwise every worker would hold one all along.
  picture.reset();
  return r != AVIERR_OK ? r : send_packets(encoder, input.position, out);
}

void ParallelEncoder::State::drop_picture(Frame& frame) {
  queued_bytes_ -= frame.bytes;
  frame.bytes = 0;
  frame.picture.let_go();
}

void ParallelEncoder::State::release_picture(Frame& frame) {
  if (frame.picture.can_let_go() && (!frame.needs_check || frame.checked)) drop_picture(frame);
}

bool ParallelEncoder::State::encode_frame(FrameEncoder& encoder, std::int64_t index, bool first_of_run) {
  const FrameInput input = frame_input(index);
  Done done;
  done.position = input.position;
  try {
    if (!encoder.is_open()) done.error = encoder.open(config_);
    if (done.error == 0) done.error = encode_input(encoder, input, done.packets);
  } catch (const std::bad_alloc&) {
    done.error = AVIERR_MEMORY;
  }
  bool kept_count = done.error == 0;
  if (!first_of_run)
    for (const MoviePacket& p : done.packets)
      if (p.key_frame) kept_count = false;
  {
    std::lock_guard lock(mutex_);
    Frame& f = frame_at(index);
    f.done = std::move(done);
    f.encoded = true;
    ++encoded_;
    release_picture(f);
  }
  frame_done_.notify_all();
  return kept_count;
}

void ParallelEncoder::State::join_without_check(std::int64_t index) {
  if (index < next_frame_) {
    Frame& f = frame_at(index);
    f.checked = true;  // without a check encoder: its own packets stand
  } else {
    joined_ahead_.push_back(index);
  }
}

void ParallelEncoder::State::check_frame(std::unique_ptr<FrameEncoder> encoder, std::int64_t index) {
  const FrameInput input = frame_input(index);
  Done check;
  check.position = input.position;
  try {
    check.error = encoder->is_open() ? encode_input(*encoder, input, check.packets) : AVIERR_BADHANDLE;
  } catch (const std::bad_alloc&) {
    check.error = AVIERR_MEMORY;
  }
  {
    std::lock_guard lock(mutex_);
    Frame& f = frame_at(index);
    f.check = std::move(check);
    f.check_encoder = std::move(encoder);
    f.checked = true;
    if (f.encoded) release_picture(f);
  }
  frame_done_.notify_all();
}

ParallelEncoder::Done ParallelEncoder::State::encode_here(Frame& frame) {
  Done done;
  done.position = frame.position;
  try {
    done.error = encode_input(*serial_, {frame.picture, frame.in, frame.position}, done.packets);
  } catch (const std::bad_alloc&) {
    done.error = AVIERR_MEMORY;
  }
  return done;
}

void ParallelEncoder::State::work() {
  // An encoder that every frame stands alone for is kept from run to run, and so is one that
  // kept to its key-frame count (its next frame is a key frame that owes nothing to the frames
  // before, as at the start of any run); other runs start with a new one, as a single encoder
  // would be at their first (key) frame.
  std::unique_ptr<FrameEncoder> encoder;
  bool reusable = false;
  std::unique_lock lock(mutex_);
  for (;;) {
    run_ready_.wait(lock, [this] { return stopping_ || !runs_.empty(); });
    if (stopping_) return;
    std::shared_ptr<Run> run = runs_.front();
    runs_.pop_front();
    running_.push_back(run);
    if (!encoder || !reusable) encoder = std::make_unique<FrameEncoder>();
    reusable = false;
    int done = 0;
    std::int64_t last = -1;
    bool kept_count = true;
    while (done < run_length_) {
      run->frame_ready.wait(lock, [&] { return stopping_ || !run->frames.empty(); });
      if (stopping_) return;
      const std::int64_t index = run->frames.front();
      run->frames.pop_front();
      if (Frame& f = frame_at(index); f.held) {
        f.held = false;
        --run->held;
      }
      last = index;
      lock.unlock();
      if (!encode_frame(*encoder, index, done == 0)) kept_count = false;
      ++done;
      lock.lock();
    }
    running_.erase(std::find(running_.begin(), running_.end(), run));
    if (run_length_ == 1) {
      reusable = join_ != RunJoin::Restart;
    } else if (join_ == RunJoin::KeyFlags && kept_count) {
      join_without_check(last + 1);
      reusable = true;
      lock.unlock();
      frame_done_.notify_all();
      lock.lock();
    } else if (join_ == RunJoin::Restart) {
      // A run's own instance is never used for another run: its buffers go now, not when this
      // worker takes its next run (most workers may wait long for one).
      lock.unlock();
      encoder.reset();
      lock.lock();
    } else if (run_length_ > 1) {
      // The frame after the run, as this encoder would go on with it.
      const std::int64_t next = last + 1;
      frame_submitted_.wait(lock, [&] { return stopping_ || next_frame_ > next; });
      if (stopping_) return;
      lock.unlock();
      check_frame(std::move(encoder), next);
      lock.lock();
    }
  }
}

bool ParallelEncoder::State::take_next(Done& done, bool wait, const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock lock(mutex_);
  if (frames_.empty()) return false;
  auto ready = [this] {
    const Frame& f = frames_.front();
    return f.encoded && (!f.needs_check || f.checked);
  };
  if (wait) {
    std::int64_t seen = encoded_;
    while (!ready()) {
      if (!deadline) {
        frame_done_.wait(lock);
      } else if (frame_done_.wait_until(lock, *deadline) == std::cv_status::timeout) {
        break;
      }
      if (encoded_hook_ && encoded_ != seen && !ready()) {
        seen = encoded_;
        lock.unlock();
        encoded_hook_();
        lock.lock();
        if (frames_.empty()) return false;
      }
    }
  }
  if (!ready()) return false;
  Frame f = std::move(frames_.front());
  frames_.pop_front();
  ++first_frame_;
  queued_bytes_ -= f.bytes;
  lock.unlock();

  if (run_length_ > 1) {
    if (serial_) {
      // Going on in this thread; at a run's first frame the run may agree again.
      done = encode_here(f);
      if (f.run_start && done.error == 0 && f.done.error == 0 && same_packets(done.packets, f.done.packets)) {
        serial_.reset();
        done = std::move(f.done);
      }
      return true;
    }
    if (f.needs_check && f.check.error == 0 && f.check_encoder &&
        (f.done.error != 0 || !same_packets(f.check.packets, f.done.packets))) {
      serial_ = std::move(f.check_encoder);
      done = std::move(f.check);
      return true;
    }
    done = std::move(f.done);
    return true;
  }

  if (f.repeat_of) {
    // Its first encoding was handed back before it: the packets are there.
    done.position = f.position;
    done.error = f.repeat_of->error;
    try {
      done.packets = f.repeat_of->packets;
    } catch (const std::bad_alloc&) {
      done.packets.clear();
      done.error = AVIERR_MEMORY;
    }
    return true;
  }
  if (f.repeat) {
    try {
      reuse_.fill(f.repeat, f.done.error, f.done.packets);
    } catch (const std::bad_alloc&) {
      // Not kept: its copies are encoded again.
    }
  }
  done = std::move(f.done);
  return true;
}

std::int64_t ParallelEncoder::State::encoded() const {
  std::lock_guard lock(mutex_);
  return encoded_;
}

std::int64_t ParallelEncoder::State::queued() const {
  std::lock_guard lock(mutex_);
  return std::int64_t(frames_.size());
}

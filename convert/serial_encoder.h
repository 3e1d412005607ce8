#pragma once
// The movie's one encoder in the calling thread: each picture is encoded as it is queued, and
// handed back at the next take. Where every frame stands alone, a picture written again takes
// the packets of its first encoding (PacketReuse), as in ParallelEncoder. The one form for an
// encoder that holds pictures back: its packets then come at later pictures, with their own
// positions, and at finish.
#include <deque>

#include "convert/codec_encoder.h"
#include "convert/frame_encoder.h"
#include "convert/movie_encoder.h"
#include "convert/packet_reuse.h"

class SerialEncoder final : public MovieEncoder {
 public:
  // `run_length` and `join` as codec_parallel_runs and codec_run_join give them (runs of 1: every
  // frame stands alone; RunJoin::Restart: a new instance at each run); `repeat_bytes` the room
  // for the packets of pictures written again.
  // `holds_back`: the encoder may give a picture's packets later (no packet is reused then).
  // `kept_files` is told which files' packets are kept.
  SerialEncoder(const EncoderConfig& config, int run_length, RunJoin join, std::int64_t repeat_bytes,
                bool holds_back = false, std::shared_ptr<KeptPacketFiles> kept_files = nullptr);

  bool has_room(std::int64_t) const override { return true; }
  bool submit_kept(std::int64_t position, const PictureUse& use) override;
  bool take_next(EncodedFrame& done, bool wait) override;
  bool take_next_until(EncodedFrame& done, std::chrono::steady_clock::time_point) override {
    return take_next(done, true);
  }
  std::int64_t queued() const override { return std::int64_t(done_.size()); }
  std::int64_t encoded() const override { return encoded_; }
  // Nothing is ever waited for: each frame is encoded before its call returns.
  void set_encoded_hook(std::function<void()>) override {}
  int workers() const override { return 0; }
  bool finish(EncodedFrame& tail) override;
  void abandon() override { done_.clear(); }

 private:
  void queue(std::int64_t position, const PictureFormat& in, std::shared_ptr<const Dib> picture,
             PictureUse use) override;
  // The frame at `position` as the packets of `first`, its picture's first encoding.
  void queue_copy(std::int64_t position, const PacketReuse::Entry& first);

  const EncoderConfig config_;
  const bool frames_stand_alone_;
  const bool holds_back_;
  const int restart_period_;  // 0: one instance all along
  std::unique_ptr<FrameEncoder> encoder_;
  std::int64_t pictures_encoded_ = 0;
  PacketReuse reuse_;
  std::deque<EncodedFrame> done_;
  std::int64_t encoded_ = 0;
};

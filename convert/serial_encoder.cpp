/*
 * Encodes pictures one after another in the calling thread and keeps the finished frames in done_
 * until take_next removes them in the order they were queued. A repeat found in reuse_ goes
 * through queue_copy and never reaches the encoder; any other picture is encoded in queue, which
 * then fills the entry for later repeats. Failures travel as the frame's error code. finish drains
 * the encoder straight into its tail, bypassing done_.
 */
#include "convert/serial_encoder.h"

#include <new>

#include "convert/avi_errors.h"

SerialEncoder::SerialEncoder(const EncoderConfig& config, int run_length, RunJoin join, std::int64_t repeat_bytes,
                             bool holds_back, std::shared_ptr<KeptPacketFiles> kept_files)
    : config_(config),
      frames_stand_alone_(run_length == 1 && !holds_back),
      holds_back_(holds_back),
      restart_period_(join == RunJoin::Restart && run_length > 0 ? run_length : 0),
      reuse_(repeat_bytes, std::move(kept_files)) {}

bool SerialEncoder::submit_kept(std::int64_t position, const PictureUse& use) {
  // False tells the caller that nothing was queued for this position.
  const std::shared_ptr<const PacketReuse::Entry> kept = frames_stand_alone_ ? reuse_.find_kept(use) : nullptr;
  if (!kept) return false;
  queue_copy(position, *kept);
  return true;
}

void SerialEncoder::queue_copy(std::int64_t position, const PacketReuse::Entry& first) {
  EncodedFrame done;
  done.position = position;
  done.error = first.error;
  done.packets = first.packets;
  // Copies and failed frames count as encoded too.
  ++encoded_;
  done_.push_back(std::move(done));
}

void SerialEncoder::queue(std::int64_t position, const PictureFormat& in, std::shared_ptr<const Dib> picture,
                          PictureUse use) {
  std::shared_ptr<PacketReuse::Entry> fresh;
  const std::shared_ptr<const PacketReuse::Entry> again =
      frames_stand_alone_ ? reuse_.find(picture, in, use, fresh) : nullptr;
  // Encoded when it was queued before: its entry is always ready here.
  if (again) return queue_copy(position, *again);
  EncodedFrame done;
  done.position = position;
  try {
    // An encoder that restarts at each run starts as a new instance there.
    if (!encoder_ || (restart_period_ > 0 && pictures_encoded_ > 0 && pictures_encoded_ % restart_period_ == 0)) {
      auto fresh = std::make_unique<FrameEncoder>();
      done.error = fresh->open(config_);
      // Stored only after a successful open; pictures_encoded_ stays put on failure, so the next
      // picture tries again.
      if (done.error == 0) encoder_ = std::move(fresh);
    }
    std::vector<PacketPtr> packets;
    if (done.error == 0) {
      ++pictures_encoded_;
      done.error = encoder_->encode(in, picture->bits(), position, packets, true);
    }
    for (PacketPtr& p : packets) {
      // The position must be read before the next line moves the packet away.
      if (holds_back_) done.packet_positions.push_back(p->pts);
      done.packets.push_back(movie_packet_of(std::move(p)));
    }
  } catch (const std::bad_alloc&) {
    done.error = AVIERR_MEMORY;
  }
  // Must come before done is moved into the queue. The error is stored too, and queue_copy passes
  // it on.
  if (fresh) reuse_.fill(fresh, done.error, done.packets);
  ++encoded_;
  done_.push_back(std::move(done));
}

bool SerialEncoder::take_next(EncodedFrame& done, bool) {
  if (done_.empty()) return false;
  done = std::move(done_.front());
  done_.pop_front();
  return true;
}

bool SerialEncoder::finish(EncodedFrame& tail) {
  if (!holds_back_ || !encoder_) return false;
  tail = EncodedFrame{};
  std::vector<PacketPtr> packets;
  try {
    tail.error = encoder_->finish(packets);
    for (PacketPtr& p : packets) {
      tail.packet_positions.push_back(p->pts);
      tail.packets.push_back(movie_packet_of(std::move(p)));
    }
  } catch (const std::bad_alloc&) {
    tail.error = AVIERR_MEMORY;
  }
  // A failure counts as a tail even without packets, so the caller sees its error.
  return tail.error != 0 || !tail.packets.empty();
}

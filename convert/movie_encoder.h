#pragma once
// The encoders behind the movie writer, in two forms: SerialEncoder (one encoder in the calling
// thread) and ParallelEncoder (key-frame runs on worker threads). Either takes shared pictures at
// increasing frame positions and gives their packets back in the same order, the same bytes from
// both. A picture is held only while its encoding needs it; the caller must not change it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "convert/picture_format.h"
#include "convert/movie_packet.h"
#include "convert/picture_keeping.h"
#include "image/dib.h"

// One frame's encoding, as handed back.
struct EncodedFrame {
  std::int64_t position = 0;
  std::int32_t error = 0;  // AVIERR_*: the picture could not be encoded
  std::vector<MoviePacket> packets;
  // An encoder that holds pictures back gives packets of earlier pictures: their positions, one
  // for each packet. Empty when every packet is the frame at `position`.
  std::vector<std::int64_t> packet_positions;

  std::int64_t position_of(std::size_t packet) const {
    return packet < packet_positions.size() ? packet_positions[packet] : position;
  }
};

class MovieEncoder {
 public:
  virtual ~MovieEncoder() = default;

  // Whether a picture of `bytes` more may be queued now (always when nothing is queued).
  virtual bool has_room(std::int64_t bytes) const = 0;
  // Queues the picture as the next frame, at `position`, its rows in format `in`. `use` tells
  // where it came from and when it is shown next (so that its packets may be written again),
  // and how to read it again: with a reload, the picture may be dropped while it waits, and a
  // reload that gives nothing fails that frame with AVIERR_FILEREAD.
  void submit(std::int64_t position, const PictureFormat& in, std::shared_ptr<const Dib> picture,
              PictureUse use = {}) {
    queue(position, in, std::move(picture), std::move(use));
  }
  // Queues the next frame, at `position`, as the packets kept for the file `use` names (the
  // picture itself was not read); false, with nothing queued, when none are kept for it.
  virtual bool submit_kept(std::int64_t, const PictureUse&) { return false; }
  // The oldest frame not yet handed back, once it is encoded: true with it; false when nothing is
  // queued, or (without `wait`) when that frame is not encoded yet.
  virtual bool take_next(EncodedFrame& done, bool wait) = 0;
  // The same, waiting until `deadline` at most.
  virtual bool take_next_until(EncodedFrame& done, std::chrono::steady_clock::time_point deadline) = 0;
  // Frames queued and not yet handed back.
  virtual std::int64_t queued() const = 0;
  // Frames whose encoding is done, handed back or not.
  virtual std::int64_t encoded() const = 0;
  // Called, on the thread that waits in take_next, each time a frame is encoded meanwhile.
  virtual void set_encoded_hook(std::function<void()> hook) = 0;
  // Threads encoding side by side; 0 for the calling thread.
  virtual int workers() const = 0;
  // After the last picture: the packets an encoder that holds pictures back still has, as one
  // frame with their positions. False when there are none.
  virtual bool finish(EncodedFrame&) { return false; }
  // Stops without waiting for work in progress (see ParallelEncoder); nothing more may be called
  // but the destructor.
  virtual void abandon() = 0;

 protected:
  virtual void queue(std::int64_t position, const PictureFormat& in, std::shared_ptr<const Dib> picture,
                     PictureUse use) = 0;
};

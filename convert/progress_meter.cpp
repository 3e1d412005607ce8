/*
 * Turns frame counts and a clock, less the time spent waiting, into a rate and a time left;
 * start() sets the total that written() clamps to, so it comes first.
 */
#include "convert/progress_meter.h"

#include <algorithm>

ProgressMeter::ProgressMeter(Clock now) : now_(std::move(now)) { start(0); }

void ProgressMeter::start(std::int64_t frames_total) {
  total_ = std::max<std::int64_t>(frames_total, 0);
  done_ = 0;
  encoded_ = 0;
  start_ = now_();
  waiting_ = false;
  waited_ = Duration::zero();
}

void ProgressMeter::written(std::int64_t frames_done, std::int64_t frames_encoded) {
  done_ = std::clamp<std::int64_t>(frames_done, 0, total_);
  // Uses the clamped done_ as its floor: written(40, 30) of 100 gives 40 encoded.
  encoded_ = std::clamp<std::int64_t>(frames_encoded, done_, total_);
}

void ProgressMeter::set_waiting(bool waiting) {
  // A repeated true would restart wait_start_ and lose the wait so far.
  if (waiting == waiting_) return;
  const auto now = now_();
  if (waiting)
    wait_start_ = now;
  else
    waited_ += now - wait_start_;
  waiting_ = waiting;
}

ProgressMeter::Duration ProgressMeter::working(std::chrono::steady_clock::time_point now) const {
  Duration waited = waited_;
  // A wait still open counts up to now, so the rate holds steady during it.
  if (waiting_) waited += now - wait_start_;
  return std::max(now - start_ - waited, Duration::zero());
}

ProgressFigures ProgressMeter::figures() const {
  ProgressFigures f;
  f.frames_done = done_;
  f.frames_encoded = encoded_;
  f.frames_total = total_;
  f.waiting = waiting_;
  const double seconds = std::chrono::duration<double>(working(now_())).count();
  // 50 of 200 frames encoded in 10 working seconds give 5 per second and 30 seconds left.
  if (encoded_ > 0 && seconds > 0) {
    f.frames_per_second = double(encoded_) / seconds;
    f.seconds_left = double(total_ - encoded_) / f.frames_per_second;
  }
  return f;
}

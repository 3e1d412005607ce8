#pragma once
// The figures of a running conversion: frames in the movie file of the chart's total, the rate
// of the work and the time left at that rate. Frames encoded side by side reach the file only
// once the runs before theirs are done, a whole wave of runs at once, so the rate counts the
// frames encoded: the file's count alone says nothing for the first wave and then jumps. Time
// spent waiting for a picture (-W, -R) counts in no rate: the renderer is slow then, not the
// conversion.
#include <chrono>
#include <cstdint>
#include <functional>

struct ProgressFigures {
  std::int64_t frames_done = 0;     // in the movie file
  std::int64_t frames_encoded = 0;  // in the file or encoded and on their way; at least frames_done
  std::int64_t frames_total = 0;
  bool waiting = false;            // for a picture, now
  double frames_per_second = 0;    // 0 while it cannot be told yet
  double seconds_left = -1;        // below 0 while it cannot be told yet
};

class ProgressMeter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressMeter(Clock now = [] { return std::chrono::steady_clock::now(); });

  // A new run of `frames_total` frames starts now, nothing in the file yet.
  void start(std::int64_t frames_total);
  // `frames_done` frames are in the file now and `frames_encoded` encoded (those in the file
  // included); neither counts more than the total.
  void written(std::int64_t frames_done, std::int64_t frames_encoded);
  // The run starts (true) or stops (false) waiting for a picture.
  void set_waiting(bool waiting);

  ProgressFigures figures() const;

 private:
  using Duration = std::chrono::steady_clock::duration;
  // Working time from the start to `now`, the waits left out.
  Duration working(std::chrono::steady_clock::time_point now) const;

  Clock now_;
  std::int64_t total_ = 0;
  std::int64_t done_ = 0;
  std::int64_t encoded_ = 0;
  std::chrono::steady_clock::time_point start_{};
  bool waiting_ = false;
  std::chrono::steady_clock::time_point wait_start_{};
  Duration waited_{};
};

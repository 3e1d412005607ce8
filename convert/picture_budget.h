#pragma once
// The pixel bytes of the pictures a run holds at once (read ahead, kept for their next frame,
// on show, queued for the encoders), counted from each picture's claim before it is allocated,
// so that two pictures of a gigabyte are never allocated side by side.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "image/dib.h"
#include "image/picture_loader.h"

class PictureBudget {
 public:
  explicit PictureBudget(std::uint64_t limit) : limit_(limit) {}

  // Takes `bytes` when they fit beside those held, or when nothing is held (one picture of the
  // limit's size always fits).
  bool try_take(std::uint64_t bytes);
  void take(std::uint64_t bytes);  // whether they fit or not
  void give_back(std::uint64_t bytes);
  std::uint64_t held() const;
  std::uint64_t limit() const { return limit_; }

 private:
  const std::uint64_t limit_;
  mutable std::mutex mutex_;
  std::uint64_t held_ = 0;
};

// load_picture with its claim counted in `budget` for as long as the picture lives. `admit` decides
// for a claim that does not fit: it may make room and answer true, answer false to refuse the
// picture, or throw. `warn` is load_picture's. The picture gives its bytes back when its last
// holder lets go of it, or at once when the load fails.
std::shared_ptr<const Dib> load_counted_picture(const std::string& path, std::uint64_t max_bytes,
                                                const std::shared_ptr<PictureBudget>& budget,
                                                const std::function<bool(std::uint64_t)>& admit_over_budget,
                                                const std::function<void(const std::string&)>& warn);

/*
 * Counts the bytes of loaded pictures against a shared limit, under one mutex. A load claims its
 * bytes through the admit callback; a failed load returns them at once, a successful one when the
 * last owner drops the picture.
 */
#include "convert/picture_budget.h"

bool PictureBudget::try_take(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // With nothing held, a picture of any size gets in, so one above the limit can still load.
  // Subtracting avoids overflow: limit 100, held 60 admits 40 but refuses 50.
  if (held_ > 0 && (bytes > limit_ || held_ > limit_ - bytes)) return false;
  held_ += bytes;
  return true;
}

void PictureBudget::take(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  held_ += bytes;
}

void PictureBudget::give_back(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  held_ -= std::min(held_, bytes);
}

std::uint64_t PictureBudget::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::shared_ptr<const Dib> load_counted_picture(const std::string& path, std::uint64_t max_bytes,
                                                const std::shared_ptr<PictureBudget>& budget,
                                                const std::function<bool(std::uint64_t)>& admit_over_budget,
                                                const std::function<void(const std::string&)>& warn) {
  std::uint64_t taken = 0;
  PictureLoadOptions options;
  options.max_bytes = max_bytes;
  options.warn = warn;
  options.admit = [&](std::uint64_t claimed) {
    if (!budget->try_take(claimed)) {
      // Asked with the mutex free; without this callback the claim goes over the limit.
      if (admit_over_budget && !admit_over_budget(claimed)) return false;
      budget->take(claimed);
    }
    taken = claimed;
    return true;
  };
  std::unique_ptr<Dib> dib;
  try {
    dib = load_picture(path, options);
  } catch (...) {
    // Still 0 if nothing was admitted.
    budget->give_back(taken);
    throw;
  }
  if (!dib) {
    budget->give_back(taken);
    return nullptr;
  }
  // The deleter's copy of `budget` keeps it alive as long as the picture.
  return std::shared_ptr<const Dib>(dib.release(), [budget, taken](const Dib* picture) {
    delete picture;
    budget->give_back(taken);
  });
}

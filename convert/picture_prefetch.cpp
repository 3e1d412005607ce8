#include "convert/picture_prefetch.h"

#include <algorithm>
#include <system_error>

#include "image/picture_loader.h"
#include "platform/ascii_case.h"
#include "platform/file_lookup.h"
#include "platform/picture_ready.h"
#include "platform/usable_cores.h"

namespace {

constexpr int max_default_workers = 4;
// Frames beyond the encoders' lead before a picture shown again is left to its packets: a frame
// that comes before its packets are in reads the picture again.
constexpr std::int64_t packets_kept_margin = 8;

std::string folded_key(const std::string& frame_file_name) { return ascii_lowered(native_path(frame_file_name)); }

}  // namespace

std::shared_ptr<const Dib> load_picture_shared(const std::string& path) { return load_picture(path); }

std::string picture_path(const std::string& frame_file_name) {
  if (auto found = find_existing_file(frame_file_name)) return *found;
  return native_path(frame_file_name);
}

PicturePrefetch::PicturePrefetch(const PrefetchSettings& settings, Mode mode, const std::atomic<bool>& running)
    : mode_(mode),
      loader_(settings.loader ? settings.loader : PictureLoader(load_picture_shared)),
      bytes_ahead_(settings.bytes_ahead),
      // A picture that may be a new file at its next frame is never kept.
      cache_bytes_(mode == Mode::Plain ? settings.cache_bytes : 0),
      packets_kept_(mode == Mode::Plain ? settings.packets_kept : nullptr),
      running_(running),
      keeping_(cache_bytes_) {
  const int cores = usable_cores();
  const int default_workers =
      settings.decoded ? std::max(std::min(cores, max_default_workers), cores * 2 / 3) : std::min(cores, max_default_workers);
  const int workers = settings.workers < 0 ? default_workers : settings.workers;
  // One picture ahead per worker keeps them busy; more would only be memory.
  pictures_ahead_ = settings.pictures_ahead > 0 ? settings.pictures_ahead : std::max(2, workers);
  threads_.reserve(std::size_t(std::max(0, workers)));
  for (int i = 0; i < workers; ++i) {
    // Where no thread can be made (a limit on processes or address space), fewer workers or
    // none do the job: take() then loads each picture itself.
    try {
      threads_.emplace_back(&PicturePrefetch::work, this);
    } catch (const std::system_error&) {
      break;
    }
  }
}

PicturePrefetch::~PicturePrefetch() {
  cancel();
  for (std::thread& t : threads_) t.join();
}

void PicturePrefetch::cancel() {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    plan_.clear();
    kept_.clear();
    keeping_.clear();
    packets_found_.clear();
    // Frames handed back and not claimed again: nobody will read them now.
    in_flight_ -= int(handed_back_.size());
    handed_back_.clear();
    // Slots still being loaded stay for their worker to finish; the others let go of their pictures.
    for (Slot& slot : slots_)
      if (slot.state == SlotState::Done) slot.taken = Taken{};
    waiting_bytes_ = 0;
  }
  work_ready_.notify_all();
  slot_done_.notify_all();
}

void PicturePrefetch::add_frame(const std::string& frame_file_name) {
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    Planned p;
    p.name = frame_file_name;
    const std::int64_t index = added_;
    auto [at, first] = names_.try_emplace(folded_key(frame_file_name), NameSeen{names_.size(), index});
    p.id = at->second.id;
    if (!first) {
      p.named_before = true;
      const std::int64_t previous = at->second.last_index;
      if (previous >= taken_) {
        plan_[std::size_t(previous - taken_)].next_use = index;
        p.prev_use = previous;
        // Read already, before its next frame was known: kept now.
        if (cache_bytes_ > 0 && previous < next_job_) {
          const Slot& done = slots_[std::size_t(previous - taken_)];
          if (done.state == SlotState::Done && done.cacheable && !packets_come_first(previous, index))
            keep(p.id, Kept{done.taken.picture, done.taken.path, done.identity, index});
        }
      }
      at->second.last_index = index;
    }
    plan_.push_back(std::move(p));
    ++added_;
    // One worker at most can start the frame just added; waking them all for it costs more than
    // the reading of a kept picture. A frame that needs no reading is left to take().
    if (!next_job_ready() || next_job_is_kept()) return;
  }
  work_ready_.notify_one();
}

bool PicturePrefetch::next_job_ready() const {
  if (cancelled_ || !running_.load()) return false;
  if (next_job_ >= added_ || next_job_ >= taken_ + pictures_ahead_) return false;
  if (!slots_.empty()) {
    // Until one picture has shown its size, one is loaded at a time: it may be 4K.
    if (largest_bytes_ == 0) return false;
    if (waiting_bytes_ + std::uint64_t(in_flight_ + 1) * largest_bytes_ > bytes_ahead_) return false;
  }
  // A frame whose name's previous frame is still loading waits for it: it may be kept for this one.
  const std::int64_t previous = planned(next_job_).prev_use;
  if (cache_bytes_ > 0 && previous >= taken_ && slots_[std::size_t(previous - taken_)].state == SlotState::Working)
    return false;
  return true;
}

bool PicturePrefetch::next_job_is_kept() const {
  const std::uint64_t id = planned(next_job_).id;
  // Asked at every frame: a look at one byte, and at the kept pictures only when there are any.
  return (id < packets_found_.size() && packets_found_[id] != 0) || (!kept_.empty() && kept_.count(id) > 0);
}

PicturePrefetch::Job PicturePrefetch::job_for(std::int64_t index) const {
  Job job;
  job.index = index;
  job.planned = planned(index);
  if (cache_bytes_ > 0) {
    if (auto found = kept_.find(job.planned.id); found != kept_.end()) {
      job.has_kept = true;
      job.kept = found->second;
    }
  }
  return job;
}

PicturePrefetch::Job PicturePrefetch::start_job() {
  Job job = job_for(next_job_);
  slots_.emplace_back();
  ++in_flight_;
  ++next_job_;
  return job;
}

PicturePrefetch::Slot PicturePrefetch::run_job(const Job& job) {
  Slot slot;
  slot.state = SlotState::Done;
  Taken& taken = slot.taken;
  taken.named_before = job.planned.named_before;
  if (mode_ == Mode::WhenComplete && job.planned.named_before) return slot;  // left to the caller
  FileIdentity& identity = slot.identity;
  if (mode_ == Mode::Plain) {
    // The name as it stands is the file whenever it exists: one look gives both.
    taken.path = native_path(job.planned.name);
    identity = file_identity(taken.path);
    if (!identity.known) {
      taken.path = picture_path(job.planned.name);
      identity = file_identity(taken.path);
    }
  } else {
    taken.path = picture_path(job.planned.name);
    if (PictureCheck(taken.path).look() != PictureCheck::State::Complete) return slot;
    identity = file_identity(taken.path);
  }
  taken.kind = Taken::Kind::Loaded;

  if (job.has_kept && job.kept.path == taken.path && identity.known && identity == job.kept.identity) {
    taken.picture = job.kept.picture;
    slot.cacheable = true;
  } else if (packets_kept_ && packets_kept_->holds(taken.path, identity)) {
    taken.packets_kept = true;
  } else if (job.look_only) {
    slot.state = SlotState::Working;
    return slot;
  } else {
    try {
      ++loads_;
      taken.picture = loader_(taken.path);
    } catch (const PictureDeferred&) {
      taken = Taken{};
      taken.named_before = job.planned.named_before;
      return slot;
    } catch (...) {
      // std::bad_alloc above all: the frame loop reports it at this frame's place.
      taken.error = std::current_exception();
      taken.picture.reset();
    }
    // A file that changed while it was read is not kept: its next frame reads it again.
    slot.cacheable = taken.picture && identity.known && file_identity(taken.path) == identity;
  }
  if (taken.picture) slot.bytes = taken.picture->image_size();
  return slot;
}

void PicturePrefetch::finish_job(std::int64_t index, Slot slot) {
  --in_flight_;
  if (cancelled_) return;
  largest_bytes_ = std::max(largest_bytes_, slot.bytes);
  waiting_bytes_ += slot.bytes;
  if (packets_kept_) {
    // Its next frame will most likely find the packets too, or find them by then (a picture read
    // whole, known by its file): a look done by take().
    const Planned& p = planned(index);
    const bool found =
        slot.taken.packets_kept || (slot.cacheable && p.next_use >= 0 && packets_come_first(index, p.next_use));
    if (found && p.id >= packets_found_.size()) packets_found_.resize(std::max<std::size_t>(p.id + 1, names_.size()));
    if (p.id < packets_found_.size()) packets_found_[p.id] = found;
  }
  if (cache_bytes_ > 0) {
    const Planned& p = planned(index);
    if (slot.cacheable && p.next_use >= 0 && !packets_come_first(index, p.next_use)) {
      keep(p.id, Kept{slot.taken.picture, slot.taken.path, slot.identity, p.next_use});
    } else if (auto found = kept_.find(p.id); found != kept_.end() && found->second.next_use <= index) {
      keeping_.forget(p.id);
      kept_.erase(found);
    }
  }
  slots_[std::size_t(index - taken_)] = std::move(slot);
}

bool PicturePrefetch::packets_come_first(std::int64_t index, std::int64_t next_use) const {
  if (!packets_kept_) return false;
  const std::int64_t lead = packets_kept_->packets_lead();
  // Read ahead, the picture's frame is queued up to pictures_ahead frames after it is read.
  return lead >= 0 && next_use - index > lead + pictures_ahead_ + packets_kept_margin;
}

void PicturePrefetch::keep(std::uint64_t id, Kept kept) {
  const std::uint64_t bytes = kept.picture->image_size();
  const std::int64_t next_use = kept.next_use;
  kept_.insert_or_assign(id, std::move(kept));
  std::vector<std::uint64_t> gone;
  keeping_.keep(id, bytes, next_use, taken_, gone);
  for (const std::uint64_t g : gone) kept_.erase(g);
}

void PicturePrefetch::work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return cancelled_ || !running_.load() || !handed_back_.empty() || next_job_ready(); });
    if (cancelled_ || !running_.load()) return;
    Job job;
    if (!handed_back_.empty()) {
      job = job_for(handed_back_.front());
      handed_back_.pop_front();
    } else {
      job = start_job();
    }
    // Another frame may be ready as well (the window just moved by more than one).
    if (next_job_ready()) work_ready_.notify_one();
    lock.unlock();
    Slot slot = run_job(job);
    lock.lock();
    const bool awaited = job.index == taken_;
    finish_job(job.index, std::move(slot));
    if (awaited) slot_done_.notify_one();
    // A finished frame frees the frame of its name waiting on it and tells the size of pictures.
    if (next_job_ready()) work_ready_.notify_one();
  }
}

PicturePrefetch::Taken PicturePrefetch::take() {
  std::unique_lock lock(mutex_);
  if (cancelled_ || taken_ >= added_) return Taken{};
  if (next_job_ == taken_) {
    // No worker has started this frame (they are all busy, or there are none): load it here.
    const Job job = start_job();
    lock.unlock();
    Slot slot = run_job(job);
    lock.lock();
    finish_job(job.index, std::move(slot));
  } else {
    // A frame handed back that no worker has claimed yet is read here.
    slot_done_.wait(lock, [this] {
      return slots_.front().state == SlotState::Done || (!handed_back_.empty() && handed_back_.front() == taken_);
    });
    if (slots_.front().state != SlotState::Done) {
      const Job job = job_for(taken_);
      handed_back_.pop_front();
      lock.unlock();
      Slot slot = run_job(job);
      lock.lock();
      finish_job(job.index, std::move(slot));
    }
  }
  Slot slot = std::move(slots_.front());
  if (mode_ == Mode::Plain && (slot.cacheable || slot.taken.packets_kept)) slot.taken.identity = slot.identity;
  slot.taken.frame = taken_;
  slot.taken.next_use = plan_.front().next_use;
  slots_.pop_front();
  plan_.pop_front();
  ++taken_;
  waiting_bytes_ -= std::min(waiting_bytes_, slot.bytes);
  look_ahead(lock);
  const bool more = !handed_back_.empty() || next_job_ready();
  lock.unlock();
  if (more) work_ready_.notify_one();
  return std::move(slot.taken);
}

void PicturePrefetch::look_ahead(std::unique_lock<std::mutex>& lock) {
  // A frame whose picture or packets are kept needs only a look at its file's identity: done
  // here, that costs less than waking a worker for it (a repeated passage would wake one at
  // every frame). Without workers every frame is read by take() when it comes.
  while (handed_back_.empty() && next_job_ready() && next_job_is_kept()) {
    Job job = start_job();
    job.look_only = !threads_.empty();
    lock.unlock();
    Slot slot = run_job(job);
    lock.lock();
    if (slot.state == SlotState::Working) {
      if (!cancelled_) handed_back_.push_back(job.index);
      else --in_flight_;
      return;
    }
    finish_job(job.index, std::move(slot));
  }
}

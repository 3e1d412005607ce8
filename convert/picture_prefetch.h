#pragma once
// Frame pictures loaded on worker threads a few frames ahead of the frame loop, and pictures that
// the chart names again kept decoded until their next use.
//
// The frame loop adds the frame names in running order (a bounded stretch ahead of the frame it
// converts) and takes each frame's picture in the same order. Workers load the frames after the
// last one taken, never more than `pictures_ahead` of them and, once the size of a picture is
// known, never more than `bytes_ahead` bytes of pictures waiting to be taken. A picture whose
// next use is already among the added frames is kept (within `cache_bytes`, as KeptByNextUse
// keeps) and handed out again, as the same object, when its file still has the same device,
// inode, size and time stamps.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "convert/picture_keeping.h"
#include "image/dib.h"

// A picture file in, a bitmap out, or null; may throw std::bad_alloc. Called from worker threads.
using PictureLoader = std::function<std::shared_ptr<const Dib>(const std::string& path)>;

// Thrown by a loader on a worker thread for a picture that must not be allocated now (it would
// go over the run's memory for pictures): the frame is left to the caller, which makes room.
struct PictureDeferred {};

// load_picture behind a PictureLoader.
std::shared_ptr<const Dib> load_picture_shared(const std::string& path);

struct PrefetchSettings {
  int workers = -1;         // -1: one per usable core, at most 4 (see decoded); 0: every picture is loaded by take()
  // The pictures are decoded (PNG, JPEG, ...), which takes several times what encoding them
  // does: without a number of workers, two thirds of the usable cores load (at least 4).
  bool decoded = false;
  int pictures_ahead = -1;  // -1: as many as the workers (at least 2)
  std::uint64_t bytes_ahead = std::uint64_t(64) << 20;
  std::uint64_t cache_bytes = std::uint64_t(512) << 20;  // 0: every frame is read from its file
  PictureLoader loader;                                   // empty: load_picture_shared
  // Plain mode: a frame of a file whose packets these say are kept is not read (unless its
  // picture is kept here): only its identity is looked at.
  std::shared_ptr<const KeptPacketFiles> packets_kept;
};

// The file to read for a frame name: the existing file that the case-insensitive lookup finds,
// or the name in native form when there is none yet.
std::string picture_path(const std::string& frame_file_name);

class PicturePrefetch {
 public:
  enum class Mode {
    Plain,        // read every picture ahead; keep those named again
    WhenComplete  // -W, -R: read ahead only a picture that is complete at the look, and only at
                  // the first frame of its name (a later one may be a new file); keep none
  };
  // Workers stop starting new loads as soon as `running` is false.
  PicturePrefetch(const PrefetchSettings& settings, Mode mode, const std::atomic<bool>& running);
  ~PicturePrefetch();  // cancels and waits for the loads in progress
  PicturePrefetch(const PicturePrefetch&) = delete;
  PicturePrefetch& operator=(const PicturePrefetch&) = delete;

  // The next frame of the running order; ignored after cancel().
  void add_frame(const std::string& frame_file_name);

  struct Taken {
    enum class Kind { Loaded, LeftToCaller };
    Kind kind = Kind::LeftToCaller;
    std::shared_ptr<const Dib> picture;  // null when the loader gave none
    std::exception_ptr error;            // what the loader threw (std::bad_alloc), for the caller
    std::string path;                    // the file read
    bool named_before = false;           // an earlier frame had the same name (any letter case)
    // Known (Plain mode only) when the file did not change while it was read: while the file
    // keeps this identity, reading it again gives the same picture.
    FileIdentity identity;
    std::int64_t frame = -1;     // the frame's index in the running order
    std::int64_t next_use = -1;  // the index of the next frame of the same name, when known
    // Not read (`picture` null): the movie's encoders keep the packets of this file as
    // `identity` names it.
    bool packets_kept = false;
  };
  // The picture of the next frame not taken yet (frames are taken in order, each once); waits
  // for a worker that is loading it, or loads it here when no worker has started it. LeftToCaller
  // means the caller waits for the picture itself (a -W picture not complete at the look).
  Taken take();
  // No further loads start; the frames added are dropped. Safe to call more than once.
  void cancel();

  // Loader calls so far.
  std::int64_t loads() const { return loads_.load(); }
  int workers() const { return int(threads_.size()); }
  int pictures_ahead() const { return pictures_ahead_; }
  const PictureLoader& loader() const { return loader_; }

 private:
  struct Planned {
    std::string name;
    std::uint64_t id = 0;        // the same for every frame of the name in any letter case
    std::int64_t next_use = -1;  // the index of the next frame of that name, when known
    std::int64_t prev_use = -1;  // the index of the previous one, -1 when none or long gone
    bool named_before = false;
  };
  enum class SlotState { Working, Done };
  struct Slot {
    SlotState state = SlotState::Working;
    Taken taken;
    std::uint64_t bytes = 0;
    FileIdentity identity;   // of the file when it was read
    bool cacheable = false;  // it did not change while it was read
  };
  struct Kept {
    std::shared_ptr<const Dib> picture;
    std::string path;
    FileIdentity identity;
    std::int64_t next_use = -1;
  };
  struct Job {
    std::int64_t index = 0;
    Planned planned;
    bool has_kept = false;
    Kept kept;  // the kept picture of that name, copied under the lock
    // Only a look at the file: a picture that would have to be read is left to a worker.
    bool look_only = false;
  };

  void work();
  bool next_job_ready() const;          // under the lock
  bool next_job_is_kept() const;        // under the lock: its name's picture or packets are kept
  Job start_job();                      // under the lock: claims frame next_job_
  Job job_for(std::int64_t index) const;  // under the lock
  // Without the lock. A look only that finds a picture to read returns a slot still Working.
  Slot run_job(const Job& job);
  // Under the lock: the frames ahead that take() looks at for the worker, without waking one
  // for a look; those that turn out to need a read are handed back to the workers.
  void look_ahead(std::unique_lock<std::mutex>& lock);
  void finish_job(std::int64_t index, Slot slot);    // under the lock
  void keep(std::uint64_t id, Kept kept);  // under the lock
  // A picture read at frame `index` and shown again at `next_use` will have its packets kept by then.
  bool packets_come_first(std::int64_t index, std::int64_t next_use) const;
  const Planned& planned(std::int64_t index) const { return plan_[std::size_t(index - taken_)]; }

  Mode mode_;
  PictureLoader loader_;
  int pictures_ahead_ = 2;
  std::uint64_t bytes_ahead_ = 0;
  std::uint64_t cache_bytes_ = 0;
  std::shared_ptr<const KeptPacketFiles> packets_kept_;
  const std::atomic<bool>& running_;

  mutable std::mutex mutex_;
  std::condition_variable work_ready_;  // for the workers: a frame may be started
  std::condition_variable slot_done_;   // for the taker: the frame it waits for is loaded
  bool cancelled_ = false;
  std::deque<Planned> plan_;   // frames taken_ .. taken_ + plan_.size() - 1
  std::deque<Slot> slots_;     // frames taken_ .. next_job_ - 1
  std::int64_t taken_ = 0;     // frames taken so far
  std::int64_t next_job_ = 0;  // the next frame to start loading
  std::int64_t added_ = 0;     // frames added so far
  struct NameSeen {
    std::uint64_t id = 0;
    std::int64_t last_index = 0;  // the last frame added
  };
  std::unordered_map<std::string, NameSeen> names_;  // by the name folded to lower case
  int in_flight_ = 0;
  std::deque<std::int64_t> handed_back_;  // frames started by a look only, to be read
  std::uint64_t waiting_bytes_ = 0;  // of the slots done and not taken
  std::uint64_t largest_bytes_ = 0;  // the largest picture loaded so far
  std::unordered_map<std::uint64_t, Kept> kept_;  // by the name's id
  KeptByNextUse keeping_;  // of kept_
  // Names whose next frame will most likely find its packets kept: its last frame did, or it was
  // read with its next frame far enough ahead that its packets are in by then.
  std::vector<std::uint8_t> packets_found_;  // by the name's id
  std::atomic<std::int64_t> loads_{0};

  std::vector<std::thread> threads_;
};

#pragma once
// What is kept of the pictures a chart names again, decoded (the prefetch) or encoded (the
// packets of pictures written again), and by one rule: within a budget of bytes, and once it is
// full, what is needed farthest ahead goes first. The walk runs ahead of the frame loop, so a
// picture's next frame is known when it is near; a use not known (beyond that, or none) counts
// as farthest, so that on a passage longer than the room what was kept stays until it is used
// and the rest is read or encoded again, instead of each thing going just before its next use.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "convert/picture_reload.h"

// What identifies the contents of a file well enough to read it only once: a file replaced (new
// inode), rewritten (size, modification or change time) or moved elsewhere is not the same.
struct FileIdentity {
  bool known = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity file_identity(const std::string& path);
// One string for a file's path and identity: a key for what was made of its contents.
std::string file_key(const std::string& path, const FileIdentity& identity);

// A file's path and identity as a key of the maps that know a file again, with its hash worked
// out once: a frame's file is looked up in several of them.
std::size_t file_hash(std::string_view path, const FileIdentity& identity);
struct FileKey {
  FileKey() = default;
  FileKey(std::string file_path, const FileIdentity& file_identity)
      : path(std::move(file_path)), identity(file_identity), hash(file_hash(path, identity)) {}
  std::string path;
  FileIdentity identity;
  std::size_t hash = 0;
};
// The same looked up without a copy of the path.
struct FileKeyView {
  FileKeyView(std::string_view file_path, const FileIdentity& file_identity)
      : path(file_path), identity(&file_identity), hash(file_hash(path, file_identity)) {}
  FileKeyView(const FileKey& key) : path(key.path), identity(&key.identity), hash(key.hash) {}  // NOLINT(google-explicit-constructor)
  std::string_view path;
  const FileIdentity* identity;
  std::size_t hash;
};
struct FileKeyHash {
  using is_transparent = void;
  std::size_t operator()(const FileKeyView& key) const { return key.hash; }
};
struct FileKeyEqual {
  using is_transparent = void;
  bool operator()(const FileKeyView& a, const FileKeyView& b) const {
    return a.hash == b.hash && *a.identity == *b.identity && a.path == b.path;
  }
};
template <typename Value>
using FileKeyMap = std::unordered_map<FileKey, Value, FileKeyHash, FileKeyEqual>;

// The files whose packets the movie's encoders keep, for the prefetch to ask from its threads:
// a frame of such a file needs no picture read, only a look at the file's identity. A file may
// be forgotten between the question and its frame; the frame loop then reads it after all.
class KeptPacketFiles {
 public:
  // Whether the movie's encoder keeps packets for pictures written again at all (every frame
  // stands alone), and how many frames after a picture's frame is queued its packets are in at
  // the latest (the frames the encoders hold): a picture written again later than that finds its
  // packets, and keeping it decoded until then would only take memory. -1 while not active.
  std::int64_t packets_lead() const { return lead_.load(std::memory_order_relaxed); }
  void set_packets_lead(std::int64_t frames) { lead_.store(frames, std::memory_order_relaxed); }
  bool holds(const std::string& path, const FileIdentity& identity) const {
    if (!identity.known) return false;
    const FileKeyView key(path, identity);
    std::lock_guard lock(mutex_);
    return keys_.find(key) != keys_.end();
  }
  void add(const FileKey& key) {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
  }
  void remove(const FileKey& key) {
    std::lock_guard lock(mutex_);
    if (const auto found = keys_.find(FileKeyView(key)); found != keys_.end()) keys_.erase(found);
  }

 private:
  std::atomic<std::int64_t> lead_{-1};
  mutable std::mutex mutex_;
  std::unordered_set<FileKey, FileKeyHash, FileKeyEqual> keys_;
};

// What the frame loop knows of a picture it writes, beside the picture itself: where it came
// from (so that a picture read again is known as the same), when it is shown next, and how to
// read it again.
struct PictureUse {
  PictureUse() = default;
  // Only a way to read it again: the picture is known by its object alone.
  PictureUse(PictureReload again) : reload(std::move(again)) {}  // NOLINT(google-explicit-constructor)

  std::string path;       // the file read, with `identity` when it did not change while read
  FileIdentity identity;
  std::int64_t frame = -1;     // this frame's index in the running order; -1 when not counted
  std::int64_t next_use = -1;  // the index of the next frame that shows the picture; -1 unknown
  PictureReload reload;        // empty: it cannot be read again
};

// A picture queued for an encoder, which may let it go while it waits and have it again when its
// turn comes: the same object while someone else still holds it (the prefetch's kept pictures, a
// later frame), else read again. One that cannot be read again is always held.
class WaitingPicture {
 public:
  WaitingPicture() = default;
  WaitingPicture(std::shared_ptr<const Dib> picture, PictureReload reload)
      : held_(std::move(picture)), reload_(std::move(reload)) {}

  bool held() const { return bool(held_); }
  bool can_let_go() const { return held_ && reload_; }
  void let_go() {
    if (!can_let_go()) return;
    elsewhere_ = held_;
    held_.reset();
  }
  // The picture, or null when it is no longer to be had as it was. May read it (on the caller's
  // thread), and throw what the reader throws.
  std::shared_ptr<const Dib> get() const {
    if (held_) return held_;
    if (std::shared_ptr<const Dib> alive = elsewhere_.lock()) return alive;
    return reload_ ? reload_() : nullptr;
  }

 private:
  std::shared_ptr<const Dib> held_;
  std::weak_ptr<const Dib> elsewhere_;
  PictureReload reload_;
};

// The rule itself, over keys the holder chooses (small numbers standing for its pictures, cheap
// to look up at every frame); it holds no pictures, only their sizes and next uses, and says
// which keys go.
class KeptByNextUse {
 public:
  explicit KeptByNextUse(std::uint64_t budget) : budget_(budget) {}

  // Keeps `key` (`bytes`, needed again at frame `next_use`, -1 unknown) at frame `now`; a key kept
  // already is replaced. Over the budget, the keys needed farthest ahead go — first those whose
  // next use has passed (they were not used then), then unknown ones, then the latest — and are
  // appended to `gone`, which may include `key` itself. Returns whether `key` is kept.
  bool keep(std::uint64_t key, std::uint64_t bytes, std::int64_t next_use, std::int64_t now,
            std::vector<std::uint64_t>& gone);
  // `key` was used at frame `now`; it is needed again at `next_use` (-1 unknown).
  void used(std::uint64_t key, std::int64_t next_use);
  void forget(std::uint64_t key);
  bool holds(std::uint64_t key) const { return kept_.count(key) > 0; }
  std::uint64_t bytes() const { return bytes_; }
  std::size_t size() const { return kept_.size(); }
  std::uint64_t budget() const { return budget_; }
  void clear();

 private:
  struct Kept {
    std::uint64_t bytes = 0;
    std::int64_t next_use = 0;  // unknown as INT64_MAX
    std::uint64_t order = 0;    // among equal next uses, the one kept last goes first
  };
  using Rank = std::pair<std::int64_t, std::uint64_t>;  // next use, order
  std::uint64_t budget_;
  std::uint64_t bytes_ = 0;
  std::uint64_t next_order_ = 0;
  std::unordered_map<std::uint64_t, Kept> kept_;
  std::map<Rank, std::uint64_t> ranked_;
};

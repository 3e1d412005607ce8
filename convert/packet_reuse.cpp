#include "convert/packet_reuse.h"

#include <cstdio>

namespace {

// Known by its file when the frame loop says which (and the file did not change while it was
// read), else by the object.
std::string key_of(const Dib* picture, const PictureUse& use, bool& by_object) {
  by_object = use.path.empty() || !use.identity.known;
  if (by_object) {
    char address[2 + 2 * sizeof(void*) + 1];
    std::snprintf(address, sizeof address, "o:%p", static_cast<const void*>(picture));
    return address;
  }
  return file_key(use.path, use.identity);
}

// The frame loop counts its frames and sees no later one of this picture (as far as its walk runs
// ahead): nothing is kept for it.
bool last_use(const PictureUse& use) { return use.frame >= 0 && use.next_use < 0; }

bool same_owner(const std::weak_ptr<const Dib>& a, const std::shared_ptr<const Dib>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

std::shared_ptr<const PacketReuse::Entry> PacketReuse::find(const std::shared_ptr<const Dib>& picture,
                                                            const PictureFormat& in, const PictureUse& use,
                                                            std::shared_ptr<Entry>& fresh) {
  fresh.reset();
  if (use.frame > now_) now_ = use.frame;
  bool by_object = false;
  const std::string key = key_of(picture.get(), use, by_object);
  if (const auto found = entries_.find(key); found != entries_.end()) {
    Slot& s = found->second;
    if ((!s.by_object || same_owner(s.object, picture)) && *s.in == in) {
      std::shared_ptr<const Entry> entry = s.entry;
      noted_use(key, use);
      return entry;
    }
    remove(key);  // another picture at a reused address, or the same file in another format
  }
  fresh = std::make_shared<Entry>();
  Slot s;
  s.entry = fresh;
  s.by_object = by_object;
  if (by_object) s.object = picture;
  if (!format_ || !(*format_ == in)) format_ = std::make_shared<const PictureFormat>(in);
  s.in = format_;
  s.next_use = use.next_use;
  s.last_use = last_use(use);
  keys_.emplace(fresh.get(), key);
  entries_.emplace(key, std::move(s));
  return nullptr;
}

std::shared_ptr<const PacketReuse::Entry> PacketReuse::find_kept(const PictureUse& use) {
  if (use.path.empty() || !use.identity.known) return nullptr;
  if (use.frame > now_) now_ = use.frame;
  const std::string key = file_key(use.path, use.identity);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return nullptr;
  std::shared_ptr<const Entry> entry = found->second.entry;
  noted_use(key, use);
  return entry;
}

void PacketReuse::noted_use(const std::string& key, const PictureUse& use) {
  if (last_use(use)) {
    remove(key);
    return;
  }
  Slot& s = entries_.at(key);
  s.next_use = use.next_use;
  keeping_.used(key, use.next_use);
}

void PacketReuse::remove(const std::string& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  if (kept_files_) kept_files_->remove(key);
  keys_.erase(found->second.entry.get());
  keeping_.forget(key);
  entries_.erase(found);
}

void PacketReuse::fill(const std::shared_ptr<Entry>& entry, std::int32_t error, const std::vector<MoviePacket>& packets) {
  // Copies queued meanwhile take these, whatever is kept.
  entry->error = error;
  entry->packets = packets;
  entry->ready = true;
  const auto k = keys_.find(entry.get());
  if (k == keys_.end()) return;  // replaced meanwhile
  const std::string key = k->second;
  // A failed encoding is never copied to frames queued from now on, nor packets kept that the
  // frame loop says no later frame shows.
  if (error != 0 || entries_.at(key).last_use) {
    remove(key);
    return;
  }
  // What an entry holds besides its packets' bytes, so that small packets count too.
  std::uint64_t bytes = sizeof(Entry) + sizeof(Slot) + 2 * key.size() + 64;
  for (const MoviePacket& p : packets) bytes += p.bytes.size() + sizeof(MoviePacket) + p.palette.size() * 4;
  std::vector<std::string> gone;
  keeping_.keep(key, bytes, entries_.at(key).next_use, now_, gone);
  for (const std::string& g : gone) {
    const auto found = entries_.find(g);
    if (found == entries_.end()) continue;
    if (kept_files_) kept_files_->remove(g);
    keys_.erase(found->second.entry.get());
    entries_.erase(found);
  }
  // Only packets known by their file are found by it.
  if (kept_files_ && keeping_.holds(key) && !entries_.at(key).by_object) kept_files_->add(key);
  sweep();
}

void PacketReuse::sweep() {
  // A picture known by its object that no one holds any more can never be written again: its
  // packets go. Looked for once every few pictures kept, so that the sweep costs a few steps a
  // picture.
  if (++filled_since_sweep_ * 8 < std::int64_t(entries_.size())) return;
  filled_since_sweep_ = 0;
  std::vector<std::string> expired;
  // So do the packets of a picture whose next frame came and went without it (its file changed).
  for (const auto& [key, s] : entries_)
    if (s.entry->ready && ((s.by_object && s.object.expired()) || (s.next_use >= 0 && s.next_use < now_)))
      expired.push_back(key);
  for (const std::string& key : expired) remove(key);
}

#include "convert/packet_reuse.h"

namespace {

// Known by its file when the frame loop says which (and the file did not change while it was
// read), else by the object.
bool known_by_object(const PictureUse& use) { return use.path.empty() || !use.identity.known; }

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
  const bool by_object = known_by_object(use);
  const void* address = picture.get();
  Slots::value_type* found = nullptr;
  if (by_object) {
    if (const auto id = by_object_.find(address); id != by_object_.end()) found = &*slots_.find(id->second);
  } else if (const auto file = by_file_.find(FileKeyView(use.path, use.identity)); file != by_file_.end()) {
    found = file->second;
  }
  if (found) {
    Slot& s = found->second;
    if ((!s.by_object() || same_owner(s.object, picture)) && *s.in == in) {
      std::shared_ptr<const Entry> entry = s.entry;
      noted_use(*found, use);
      return entry;
    }
    remove(slots_.find(found->first));  // another picture at a reused address, or the same file in another format
  }
  fresh = std::make_shared<Entry>();
  const std::uint64_t id = next_id_++;
  Slot s;
  s.entry = fresh;
  if (by_object) {
    s.object = picture;
    s.address = address;
  }
  if (!format_ || !(*format_ == in)) format_ = std::make_shared<const PictureFormat>(in);
  s.in = format_;
  s.next_use = use.next_use;
  s.last_use = last_use(use);
  ids_.emplace(fresh.get(), id);
  if (by_object) {
    by_object_.emplace(address, id);
    slots_.emplace(id, std::move(s));
  } else {
    const auto file = by_file_.emplace(FileKey(use.path, use.identity), nullptr).first;
    s.file = &file->first;
    try {
      file->second = &*slots_.emplace(id, std::move(s)).first;
    } catch (...) {
      by_file_.erase(file);
      throw;
    }
  }
  return nullptr;
}

std::shared_ptr<const PacketReuse::Entry> PacketReuse::find_kept(const PictureUse& use) {
  if (use.path.empty() || !use.identity.known) return nullptr;
  if (use.frame > now_) now_ = use.frame;
  const auto file = by_file_.find(FileKeyView(use.path, use.identity));
  if (file == by_file_.end()) return nullptr;
  Slots::value_type& slot = *file->second;
  std::shared_ptr<const Entry> entry = slot.second.entry;
  noted_use(slot, use);
  return entry;
}

void PacketReuse::noted_use(Slots::value_type& slot, const PictureUse& use) {
  if (last_use(use)) {
    remove(slots_.find(slot.first));
    return;
  }
  slot.second.next_use = use.next_use;
  keeping_.used(slot.first, use.next_use);
}

void PacketReuse::remove(Slots::iterator slot) {
  Slot& s = slot->second;
  if (s.by_object()) {
    by_object_.erase(s.address);
  } else {
    if (kept_files_) kept_files_->remove(*s.file);
    by_file_.erase(by_file_.find(FileKeyView(*s.file)));
  }
  ids_.erase(s.entry.get());
  keeping_.forget(slot->first);
  slots_.erase(slot);
}

void PacketReuse::fill(const std::shared_ptr<Entry>& entry, std::int32_t error, const std::vector<MoviePacket>& packets) {
  // Copies queued meanwhile take these, whatever is kept.
  entry->error = error;
  entry->packets = packets;
  entry->ready = true;
  const auto k = ids_.find(entry.get());
  if (k == ids_.end()) return;  // replaced meanwhile
  const std::uint64_t id = k->second;
  const auto slot = slots_.find(id);
  // A failed encoding is never copied to frames queued from now on, nor packets kept that the
  // frame loop says no later frame shows.
  if (error != 0 || slot->second.last_use) {
    remove(slot);
    return;
  }
  const Slot& s = slot->second;
  // What an entry holds besides its packets' bytes (the slot, and its key where it is found),
  // so that small packets count too.
  const std::size_t key_bytes = s.by_object() ? 2 * sizeof(void*) : sizeof(FileKey) + s.file->path.size();
  std::uint64_t bytes = sizeof(Entry) + sizeof(Slot) + key_bytes + 64;
  for (const MoviePacket& p : packets) bytes += p.bytes.size() + sizeof(MoviePacket) + p.palette.size() * 4;
  const std::int64_t next_use = s.next_use;
  std::vector<std::uint64_t> gone;
  const bool kept = keeping_.keep(id, bytes, next_use, now_, gone);
  // Only packets known by their file are found by it.
  if (kept_files_ && kept && !s.by_object()) kept_files_->add(*s.file);
  for (const std::uint64_t g : gone)
    if (const auto found = slots_.find(g); found != slots_.end()) remove(found);
  sweep();
}

void PacketReuse::sweep() {
  // A picture known by its object that no one holds any more can never be written again: its
  // packets go. Looked for once every few pictures kept, so that the sweep costs a few steps a
  // picture.
  if (++filled_since_sweep_ * 8 < std::int64_t(slots_.size())) return;
  filled_since_sweep_ = 0;
  // So do the packets of a picture whose next frame came and went without it (its file changed).
  for (auto s = slots_.begin(); s != slots_.end();) {
    const Slot& slot = s->second;
    const bool expired =
        slot.entry->ready && ((slot.by_object() && slot.object.expired()) || (slot.next_use >= 0 && slot.next_use < now_));
    if (expired)
      remove(s++);
    else
      ++s;
  }
}

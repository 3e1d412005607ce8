#pragma once
// The packets of pictures written again, for encoders whose every frame stands alone: a picture
// is encoded once however often the chart shows it. A picture is known again by its file (path
// and identity) when the frame loop tells them, so that one read again after the prefetch let it
// go still finds its packets; otherwise by the object itself. What is kept follows
// KeptByNextUse within `room_bytes`; where the frame loop counts its frames and sees no later
// frame of a picture, nothing is kept for it. The files whose packets are kept are told to
// `kept_files` when given, so that a frame of one needs no picture read (find_kept). Used from
// one thread (the one that queues).
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "convert/picture_format.h"
#include "convert/movie_packet.h"
#include "convert/picture_keeping.h"
#include "image/dib.h"

class PacketReuse {
 public:
  // The packets of one picture: pending until its first encoding is handed back.
  struct Entry {
    bool ready = false;
    std::int32_t error = 0;
    std::vector<MoviePacket> packets;
  };

  explicit PacketReuse(std::int64_t room_bytes, std::shared_ptr<KeptPacketFiles> kept_files = nullptr)
      : keeping_(std::uint64_t(room_bytes < 0 ? 0 : room_bytes)), kept_files_(std::move(kept_files)) {}

  // The entry of the picture written at `use` (ready or still pending), its next use noted; or,
  // when there is none, a new pending one in `fresh` (null return), which copies queued before
  // it is ready find as well.
  std::shared_ptr<const Entry> find(const std::shared_ptr<const Dib>& picture, const PictureFormat& in,
                                    const PictureUse& use, std::shared_ptr<Entry>& fresh);
  // The entry of the file `use` names (by path and identity), its next use noted, when it is
  // kept or pending; null when not, or when `use` names no file.
  std::shared_ptr<const Entry> find_kept(const PictureUse& use);
  // The first encoding of `entry` is in: its packets are kept for later copies when it did not
  // fail and there is room (others may go to make it).
  void fill(const std::shared_ptr<Entry>& entry, std::int32_t error, const std::vector<MoviePacket>& packets);

  std::int64_t bytes() const { return std::int64_t(keeping_.bytes()); }
  std::size_t size() const { return slots_.size(); }

 private:
  struct Slot {
    std::shared_ptr<Entry> entry;
    std::weak_ptr<const Dib> object;  // known by the object: compared by owner, its address may be reused
    const void* address = nullptr;    // the object's, where it is known by it
    const FileKey* file = nullptr;    // where it is known by its file: by_file_'s key
    std::shared_ptr<const PictureFormat> in;  // shared by the entries of one format
    std::int64_t next_use = -1;
    bool last_use = false;  // no later frame shows it: its packets are not kept
    bool by_object() const { return address != nullptr; }
  };
  // Each entry has a number of its own, by which the keeping rule knows it; files and objects
  // lead to it (the slots stay where they are made until they go).
  using Slots = std::unordered_map<std::uint64_t, Slot>;
  void remove(Slots::iterator slot);
  void noted_use(Slots::value_type& slot, const PictureUse& use);
  void sweep();

  KeptByNextUse keeping_;
  std::shared_ptr<KeptPacketFiles> kept_files_;
  Slots slots_;
  FileKeyMap<Slots::value_type*> by_file_;  // to the slot itself: one look-up at a kept frame
  std::unordered_map<const void*, std::uint64_t> by_object_;
  std::unordered_map<const Entry*, std::uint64_t> ids_;  // pending and kept entries, to their number
  std::uint64_t next_id_ = 0;
  std::shared_ptr<const PictureFormat> format_;  // the format of the latest new entry
  std::int64_t now_ = 0;  // the latest frame index told
  std::int64_t filled_since_sweep_ = 0;
};

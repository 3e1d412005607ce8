#include "convert/picture_keeping.h"

#include <sys/stat.h>

#include <functional>
#include <limits>

namespace {

std::int64_t nanoseconds(const timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

constexpr std::int64_t unknown_use = std::numeric_limits<std::int64_t>::max();

}  // namespace

FileIdentity file_identity(const std::string& path) {
  struct stat st {};
  FileIdentity id;
  if (::stat(path.c_str(), &st) != 0) return id;
  id.known = true;
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.size = st.st_size;
  id.modified_ns = nanoseconds(st.st_mtim);
  id.changed_ns = nanoseconds(st.st_ctim);
  return id;
}

std::string file_key(const std::string& path, const FileIdentity& id) {
  // The identity's fields as they are held, after the path and its end: one key per file and
  // identity, made at every frame written from kept packets, so without any formatting.
  const std::int64_t fields[] = {std::int64_t(id.device), std::int64_t(id.inode), std::int64_t(id.size),
                                 id.modified_ns, id.changed_ns};
  std::string key;
  key.reserve(2 + path.size() + 1 + sizeof fields);
  key += "f:";
  key += path;
  key += '\0';
  key.append(reinterpret_cast<const char*>(fields), sizeof fields);
  return key;
}

std::size_t file_hash(std::string_view path, const FileIdentity& id) {
  std::size_t h = std::hash<std::string_view>{}(path);
  for (const std::uint64_t v : {std::uint64_t(id.device), std::uint64_t(id.inode), std::uint64_t(id.size),
                                std::uint64_t(id.modified_ns), std::uint64_t(id.changed_ns)})
    h = (h ^ (v + 0x9E3779B97F4A7C15u + (h << 6) + (h >> 2))) * 0xFF51AFD7ED558CCDu;
  return h;
}

bool KeptByNextUse::keep(std::uint64_t key, std::uint64_t bytes, std::int64_t next_use, std::int64_t now,
                         std::vector<std::uint64_t>& gone) {
  forget(key);
  if (bytes > budget_) {
    gone.push_back(key);
    return false;
  }
  const Kept k{bytes, next_use < 0 ? unknown_use : next_use, next_order_++};
  kept_.emplace(key, k);
  try {
    ranked_.emplace(Rank{k.next_use, k.order}, key);
  } catch (...) {
    kept_.erase(key);
    throw;
  }
  bytes_ += bytes;
  bool kept = true;
  while (bytes_ > budget_) {
    // A next use that has passed was not a use of this key (the file changed, or a later frame
    // took its place): it is the farthest of all.
    auto victim = ranked_.begin();
    if (victim->first.first >= now) victim = std::prev(ranked_.end());
    if (victim->second == key) kept = false;
    gone.push_back(victim->second);
    bytes_ -= kept_.at(victim->second).bytes;
    kept_.erase(victim->second);
    ranked_.erase(victim);
  }
  return kept;
}

void KeptByNextUse::used(std::uint64_t key, std::int64_t next_use) {
  const auto found = kept_.find(key);
  if (found == kept_.end()) return;
  Kept& k = found->second;
  auto node = ranked_.extract(Rank{k.next_use, k.order});
  k.next_use = next_use < 0 ? unknown_use : next_use;
  node.key() = Rank{k.next_use, k.order};
  ranked_.insert(std::move(node));
}

void KeptByNextUse::forget(std::uint64_t key) {
  const auto found = kept_.find(key);
  if (found == kept_.end()) return;
  ranked_.erase(Rank{found->second.next_use, found->second.order});
  bytes_ -= found->second.bytes;
  kept_.erase(found);
}

void KeptByNextUse::clear() {
  kept_.clear();
  ranked_.clear();
  bytes_ = 0;
}

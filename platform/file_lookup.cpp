/*
 * Resolves file names that may carry backslashes, the wrong ASCII letter case or Shift-JIS bytes
 * to names that exist on disk. The lookup turns separators into "/", tries the path as it stands,
 * and only if that fails walks it component by component, swapping each missing one for a match
 * from its directory's listing. Listings sit in one cache shared by the whole process and guarded
 * by a mutex; a miss in a cached listing is retried after checking the directory's modification
 * time. Separator search and case folding both step over Shift-JIS pairs, so that a second byte is
 * not taken for a backslash or a letter.
 */
#include "platform/file_lookup.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/ascii_case.h"
#include "platform/shift_jis.h"

namespace {

// Marks, for each byte of `name`, whether it separates components.
std::vector<bool> separator_map(std::string_view name) {
  std::vector<bool> separates(name.size(), false);
  std::size_t begin = 0;
  // The "<=" admits one last empty run when the name is empty or ends in "/"; begin then becomes
  // size + 1 and the loop ends.
  while (begin <= name.size()) {
    std::size_t end = name.find('/', begin);
    if (end == std::string_view::npos) end = name.size();
    const std::string_view run = name.substr(begin, end - begin);
    // The encoding is judged for each run between slashes, so a UTF-8 directory may hold a
    // Shift-JIS file name. Splitting at "/" first is sound because 0x2F is no Shift-JIS second
    // byte.
    const bool shift_jis = !is_valid_utf8(run);
    for (std::size_t i = 0; i < run.size(); ++i) {
      const auto byte = static_cast<unsigned char>(run[i]);
      // "表" is 0x95 0x5C: without this test its second byte would split the name as a backslash.
      if (shift_jis && is_shift_jis_lead_byte(byte) && i + 1 < run.size() &&
          is_shift_jis_trail_byte(static_cast<unsigned char>(run[i + 1]))) {
        ++i;  // the pair is one character, whatever its second byte
      } else if (byte == '\\') {
        separates[begin + i] = true;
      }
    }
    if (end < name.size()) separates[end] = true;
    begin = end + 1;
  }
  return separates;
}

// Follows symbolic links, so a dangling one counts as absent; directories count as present.
bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Lower-cases ASCII letters. In a Shift-JIS name the second byte of a double-byte character
// can be a letter byte ("ア" is 0x83 0x41, "ヂ" 0x83 0x61) and is left alone.
std::string fold_ascii_case(std::string_view text) {
  std::string folded(text);
  const bool shift_jis = !is_valid_utf8(text);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    const auto byte = static_cast<unsigned char>(folded[i]);
    if (shift_jis && is_shift_jis_lead_byte(byte) && i + 1 < folded.size() &&
        is_shift_jis_trail_byte(static_cast<unsigned char>(folded[i + 1]))) {
      ++i;
    } else {
      folded[i] = ascii_lower(folded[i]);
    }
  }
  return folded;
}

struct Listing {
  struct timespec modified {};
  std::unordered_map<std::string, std::string> by_folded_name;  // folded name -> first real name
};

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::shared_ptr<const Listing> read_listing(const std::string& directory) {
  // The time is taken before the names are read: a change during the reading leaves an older stamp
  // here, and the next refresh reads again.
  struct stat info {};
  if (::stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return nullptr;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return nullptr;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view entry_name = entry->d_name;
    if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
  }
  // readdir's order depends on the file system; sorting makes "the first match" repeatable.
  std::sort(names.begin(), names.end());
  auto listing = std::make_shared<Listing>();
  listing->modified = info.st_mtim;
  // emplace keeps the first of equal keys: "README" sorts before "Readme", so "readme" leads to
  // "README".
  for (const std::string& entry_name : names) listing->by_folded_name.emplace(fold_ascii_case(entry_name), entry_name);
  return listing;
}

// The lock is held through a directory read, so other callers wait for it. Listings are shared and
// constant, so one already handed out outlives its replacement or clear().
class ListingCache {
 public:
  // The listing of `directory`; `refresh` re-reads it when the directory changed since.
  std::shared_ptr<const Listing> get(const std::string& directory, bool refresh) {
    std::lock_guard lock(mutex_);
    auto found = listings_.find(directory);
    if (found != listings_.end()) {
      if (!refresh) return found->second;
      struct stat info {};
      if (::stat(directory.c_str(), &info) == 0 && same_time(info.st_mtim, found->second->modified)) return found->second;
    }
    auto listing = read_listing(directory);
    if (listing) {
      listings_[directory] = listing;
    } else if (found != listings_.end()) {
      // A directory that can no longer be read loses its entry; failures are not cached.
      listings_.erase(found);
    }
    return listing;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    listings_.clear();
  }

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const Listing>> listings_;
};

ListingCache& listing_cache() {
  static ListingCache cache;
  return cache;
}

// The real name in `listing` for `component`, trying its CP932 reading too.
std::optional<std::string> match_in(const Listing& listing, const std::string& directory, const std::string& component) {
  // The bytes as given come first, so a name stored in raw Shift-JIS wins over its UTF-8 reading.
  std::vector<std::string> wanted{component};
  if (!is_valid_utf8(component)) {
    if (auto converted = cp932_to_utf8(component)) wanted.push_back(*converted);
  }
  for (const std::string& name : wanted) {
    auto found = listing.by_folded_name.find(fold_ascii_case(name));
    // A cached listing may still name a deleted file, hence the check on disk.
    if (found != listing.by_folded_name.end() && exists(directory + found->second)) return found->second;
  }
  return std::nullopt;
}

// `directory` is "" (the current one) or ends in "/".
std::optional<std::string> find_component(const std::string& directory, const std::string& component) {
  if (component == "." || component == "..") return component;
  if (!is_valid_utf8(component)) {
    if (auto converted = cp932_to_utf8(component); converted && exists(directory + *converted)) return converted;
  }
  // The empty name cannot be opened as a directory, but match_in still gets "", which keeps "./"
  // out of the result.
  const std::string listed = directory.empty() ? std::string(".") : directory;
  // The first pass accepts a cached listing however old; the second reads again only if the
  // directory's time changed, which finds files added since.
  for (bool refresh : {false, true}) {
    auto listing = listing_cache().get(listed, refresh);
    if (!listing) return std::nullopt;
    if (auto match = match_in(*listing, directory, component)) return match;
  }
  return std::nullopt;
}

}  // namespace

bool is_path_separator_at(std::string_view name, std::size_t pos) {
  if (pos >= name.size()) return false;
  if (name[pos] == '/') return true;
  if (name[pos] != '\\') return false;
  // Only a backslash needs the map, since it may be half of a character.
  return separator_map(name)[pos];
}

std::size_t last_path_separator(std::string_view name) {
  const std::vector<bool> separates = separator_map(name);
  for (std::size_t i = name.size(); i-- > 0;) {
    if (separates[i]) return i;
  }
  return std::string_view::npos;
}

std::string native_path(std::string_view name) {
  std::string path(name);
  if (path.find('\\') == std::string::npos) return path;
  // One byte replaces one byte, so the map's positions hold for the path too.
  const std::vector<bool> separates = separator_map(name);
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (separates[i]) path[i] = '/';
  }
  return path;
}

std::optional<std::string> find_existing_file(std::string_view name) {
  if (name.empty()) return std::nullopt;
  const std::string path = native_path(name);
  if (exists(path)) return path;

  std::string resolved = path.front() == '/' ? "/" : "";
  std::size_t begin = 0;
  while (begin < path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(begin, end - begin);
    begin = end + 1;
    if (component.empty()) continue;  // "a//b" or a leading "/"
    std::string real = component;
    // With "data/A.ogg" on disk, "Data\a.OGG" becomes "Data/a.OGG"; "Data" is missing and gives
    // "data/", then "a.OGG" gives "data/A.ogg". A component that exists keeps its spelling, and no
    // earlier choice is revisited.
    if (!exists(resolved + component)) {
      auto found = find_component(resolved, component);
      if (!found) return std::nullopt;
      real = std::move(*found);
    }
    resolved += real;
    if (end < path.size()) resolved += '/';
  }
  // Needed because "." and ".." pass through find_component unchecked.
  if (!exists(resolved)) return std::nullopt;
  return resolved;
}

bool file_exists(std::string_view name) { return find_existing_file(name).has_value(); }

void clear_file_lookup_cache() { listing_cache().clear(); }

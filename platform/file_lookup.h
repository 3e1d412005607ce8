#pragma once
// Opening names written for DOS: "\" separators, any letter case, Shift-JIS bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// True when `name[pos]` separates path components: a "/", or a "\" that is not the second
// byte of a Shift-JIS double-byte character. Each run between two "/" is judged on its own:
// when it is valid UTF-8 every "\" in it separates; otherwise it is read as Shift-JIS, so the
// 0x5C of "表" (0x95 0x5C) stays part of the name.
bool is_path_separator_at(std::string_view name, std::size_t pos);

// Index of the last separator in `name`, or npos.
std::size_t last_path_separator(std::string_view name);

// `name` with every separating "\" turned into "/".
std::string native_path(std::string_view name);

// The native path of `name` when that file exists. Otherwise every component that does not
// exist is looked up in its directory without regard to ASCII case (the first match in byte
// order wins), and a component that is not UTF-8 is also tried converted from CP932 to UTF-8.
// Exact names are always checked on disk. The directory listings behind the other tries are
// cached for the run; a miss reads a listing again when its directory's modification time has
// changed since, so a picture written meanwhile is found without clearing the cache (unless the
// file system's clock is too coarse to show the change). Safe to call from several threads.
std::optional<std::string> find_existing_file(std::string_view name);

// find_existing_file(name).has_value().
bool file_exists(std::string_view name);

// Forgets every cached directory listing (call at the start of a run).
void clear_file_lookup_cache();

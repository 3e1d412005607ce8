#pragma once
// Profile (INI) files with the behaviour of the Windows profile functions: "[section]" lines and
// "key=value" lines, section and key names compared without regard to ASCII case, values
// trimmed of blanks (and of one pair of enclosing quotes). Writing changes only what it must and
// keeps every other byte of the file as it was.
#include <cstddef>
#include <string>
#include <string_view>

// Files larger than this are not profile files of ours: they read as missing and are not written.
inline constexpr std::size_t ProfileFileLimit = 16u << 20;

// The value of `key` in the first section named `section` of the file at `path`, or
// `default_value` when the file, the section or the key does not exist (or cannot be read).
std::string profile_get_string(std::string_view section, std::string_view key, std::string_view default_value,
                               const std::string& path);

// Sets `key` of `section` to `value` in the file at `path`: the key's line is changed in place;
// a new key goes after the last line of its section; a new section goes to the end of the file;
// a missing file (and its missing directories) is created. A value with blanks at either end, or
// one enclosed in quotes, is written in double quotes so that it reads back the same. Line ends follow the file's own
// (CR LF when its first line ends so). The new file replaces the old one by a rename, so a crash
// never leaves half a file; the old file's permissions are kept, and a symbolic link is written
// through. Returns false, with the reason in `error` when given, when the file cannot be read or
// written, or when a name or the value could not stand on one line of the file.
bool profile_write_string(std::string_view section, std::string_view key, std::string_view value,
                          const std::string& path, std::string* error = nullptr);

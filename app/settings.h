#pragma once
// The settings file: the compression options and the source picture extension kept between runs,
// in the section "Quenbel" of a profile file.
#include <string>
#include <string_view>

#include "convert/compress_options.h"

inline constexpr const char* settings_section = "Quenbel";

// The program's path with everything from its last "." replaced by ".INI" (".INI" appended
// when there is no "."): "C:\TOOLS\CONVERT" -> "C:\TOOLS\CONVERT.INI", "C:\MY.DIR\CONVERT" ->
// "C:\MY.INI", "/opt/quenbel/bin/quenbel" -> "/opt/quenbel/bin/quenbel.INI".
std::string SettingsPath(std::string_view module_path);

// What decides where the settings file is; each text may be null (unset).
struct SettingsEnvironment {
  const char* quenbel_ini = nullptr;      // $QUENBEL_INI: this file, whatever else exists
  const char* xdg_config_home = nullptr;  // $XDG_CONFIG_HOME (used only when absolute)
  const char* home = nullptr;             // $HOME, or the home directory of the user
};

// The settings file in use: $QUENBEL_INI when set; else SettingsPath(module_path) when
// `beside_program_exists` says that file exists (a portable install); else
// $XDG_CONFIG_HOME/quenbel/quenbel.INI, or ~/.config/quenbel/quenbel.INI; and when no home is
// known either, the file beside the program.
std::string settings_location(std::string_view module_path, const SettingsEnvironment& environment,
                              bool beside_program_exists);

// settings_location() for this process: its module path, its environment, the disk.
std::string settings_file();

// The application's compression options before the settings are read: all zero but the stream
// type (video) and the flags (AVICOMPRESSF_VALID, which the stored "Flags" then replaces).
CompressOptions default_compress_options();

// Reads "Handler", "KeyFrameEvery", "Quality", "BytesPerSecond", "Flags" into `options` and
// "PictureFormat" into `picture_extension`, each key's default standing for a missing one.
// A stored PictureFormat that cannot be an extension (longer than 15 characters, or holding a
// control character) gives "BMP"; the reason goes to `warning`, or to stderr when it is null.
void LoadSettings(CompressOptions& options, std::string& picture_extension, std::string* warning = nullptr);
void load_settings_from(const std::string& path, CompressOptions& options, std::string& picture_extension,
                        std::string* warning = nullptr);

// Writes "PictureFormat" and, when `options` is given, the five compression keys after it.
// Returns false, with the reason in `error` when given, when the file could not be written.
bool SaveSettings(const CompressOptions* options, const std::string& picture_extension, std::string* error = nullptr);
bool save_settings_to(const std::string& path, const CompressOptions* options, const std::string& picture_extension,
                      std::string* error = nullptr);

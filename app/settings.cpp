/*
 * Finds the settings file, reads the compression options and the picture extension from it, and
 * writes them back one key at a time. settings_file() gathers the module path, the environment and
 * whether a file lies beside the program; settings_location() then chooses a path from those
 * values alone, without asking the system itself. LoadSettings and SaveSettings work the path out
 * anew on each call and hand it to load_settings_from and save_settings_to, which accept any path.
 */
#include "app/settings.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "app/decimal_text.h"
#include "app/picture_extension_check.h"
#include "app/profile.h"
#include "platform/module_path.h"

namespace {

std::string read_key(const std::string& path, const char* key, const char* default_value) {
  return profile_get_string(settings_section, key, default_value, path);
}

// A variable set to the empty text counts as unset, so an empty $QUENBEL_INI falls through to the
// next place.
bool is_set(const char* text) { return text != nullptr && *text != '\0'; }

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); is_set(home)) return home;
  // No $HOME (a service, a cron job): the password database still knows it.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it knows no limit; that, and any size of 1 MiB or more, becomes 16384
  // bytes.
  std::vector<char> buffer(size > 0 && size < (1 << 20) ? std::size_t(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry still gives 0 but leaves `found` null, so both are tested. pw_dir
  // points into `buffer`, and the returned string copies it before the buffer goes.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && is_set(found->pw_dir))
    return found->pw_dir;
  return {};
}

bool regular_file_exists(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file counts; a directory or a failed stat
  // does not.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// "%ld" of the field's 32 bits read as signed, so 2^31 and above come out negative and read back
// to the same bits.
std::string signed_text(std::uint32_t field) { return std::to_string(static_cast<std::int32_t>(field)); }

}  // namespace

std::string SettingsPath(std::string_view module_path) {
  // Without a dot rfind gives npos, and substr(0, npos) is the whole path. An empty path therefore
  // gives just ".INI".
  const std::size_t dot = module_path.rfind('.');
  return std::string(module_path.substr(0, dot)) + ".INI";
}

std::string settings_location(std::string_view module_path, const SettingsEnvironment& environment,
                              bool beside_program_exists) {
  if (is_set(environment.quenbel_ini)) return environment.quenbel_ini;
  const std::string beside_program = SettingsPath(module_path);
  if (beside_program_exists) return beside_program;
  // A relative value would make the file depend on the working directory, so it is passed over in
  // favour of the home directory.
  if (is_set(environment.xdg_config_home) && environment.xdg_config_home[0] == '/')
    return std::string(environment.xdg_config_home) + "/quenbel/quenbel.INI";
  if (is_set(environment.home)) return std::string(environment.home) + "/.config/quenbel/quenbel.INI";
  return beside_program;
}

std::string settings_file() {
  const std::string module_path = module_file_name();
  // This string has to outlive the call to settings_location(), since environment.home points into
  // it.
  const std::string home = home_directory();
  SettingsEnvironment environment;
  environment.quenbel_ini = std::getenv("QUENBEL_INI");
  environment.xdg_config_home = std::getenv("XDG_CONFIG_HOME");
  environment.home = home.empty() ? nullptr : home.c_str();
  // An unknown module path must not reach the disk check: SettingsPath("") is ".INI", and such a
  // file in the working directory would pass for one beside the program.
  const bool beside = !module_path.empty() && regular_file_exists(SettingsPath(module_path));
  return settings_location(module_path, environment, beside);
}

CompressOptions default_compress_options() {
  CompressOptions options;
  options.fccType = streamtypeVIDEO;
  options.dwFlags = AVICOMPRESSF_VALID;
  return options;
}

void load_settings_from(const std::string& path, CompressOptions& options, std::string& picture_extension,
                        std::string* warning) {
  const std::string handler = read_key(path, "Handler", "MSVC");
  // A shorter code cannot be a four-character code: the field keeps what it held.
  if (handler.size() >= 4) options.fccHandler = make_fourcc(handler[0], handler[1], handler[2], handler[3]);
  // The cast to unsigned undoes signed_text: a stored -1 becomes 4294967295 again.
  options.dwKeyFrameEvery = static_cast<std::uint32_t>(read_decimal_prefix(read_key(path, "KeyFrameEvery", "7")));
  options.dwQuality = static_cast<std::uint32_t>(read_decimal_prefix(read_key(path, "Quality", "6500")));
  options.dwBytesPerSecond = static_cast<std::uint32_t>(read_decimal_prefix(read_key(path, "BytesPerSecond", "0")));
  // With no stored "Flags" this is 0, so the AVICOMPRESSF_VALID from default_compress_options()
  // does not outlast a load even then.
  options.dwFlags = static_cast<std::uint32_t>(read_decimal_prefix(read_key(path, "Flags", "0")));

  const std::string extension = read_key(path, "PictureFormat", "BMP");
  const std::string problem = picture_extension_problem(extension);
  if (problem.empty()) {
    picture_extension = extension;
    return;
  }
  // Only the value in memory changes. The file keeps its text, so every load warns again until a
  // save replaces it.
  picture_extension = "BMP";
  const std::string message = "quenbel: PictureFormat in " + path + " " + problem +
                              ", so it cannot be a picture extension; using BMP (choose the picture format again "
                              "to correct the file)";
  if (warning)
    *warning = message;
  else
    std::cerr << message << '\n';
}

void LoadSettings(CompressOptions& options, std::string& picture_extension, std::string* warning) {
  load_settings_from(settings_file(), options, picture_extension, warning);
}

bool save_settings_to(const std::string& path, const CompressOptions* options, const std::string& picture_extension,
                      std::string* error) {
  bool saved = profile_write_string(settings_section, "PictureFormat", picture_extension, path, error);
  if (!options) return saved;
  // The code's bytes, lowest first; a zero byte ends the text (a code of 0 writes "").
  std::string handler;
  // For example 0x4356534D gives 0x4D, 0x53, 0x56, 0x43, which is "MSVC".
  for (int shift = 0; shift < 32; shift += 8) {
    const char byte = static_cast<char>((options->fccHandler >> shift) & 0xFF);
    if (byte == '\0') break;
    handler.push_back(byte);
  }
  const std::pair<const char*, std::string> keys[] = {
      {"Handler", handler},
      {"KeyFrameEvery", signed_text(options->dwKeyFrameEvery)},
      {"Quality", signed_text(options->dwQuality)},
      {"BytesPerSecond", signed_text(options->dwBytesPerSecond)},
      {"Flags", signed_text(options->dwFlags)},
  };
  // A key that fails does not end the loop; the ones after it are still tried.
  for (const auto& [key, value] : keys) {
    std::string key_error;
    if (!profile_write_string(settings_section, key, value, path, &key_error)) {
      // `saved` is still true only at the first failure, so `error` keeps the earliest reason,
      // including one left by PictureFormat above.
      if (error && saved) *error = key_error;
      saved = false;
    }
  }
  return saved;
}

bool SaveSettings(const CompressOptions* options, const std::string& picture_extension, std::string* error) {
  return save_settings_to(settings_file(), options, picture_extension, error);
}

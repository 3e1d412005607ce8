/*
 * Builds the program's version strings under full keys and finds them again by rebuilding the same
 * key. The reader copies the block it is given and uses its first translation pair for every
 * query. Without a block or a pair both members stay empty and each query returns false.
 */
#include "app/gui/project_rc_version.h"

#include <cstdio>
#include <strings.h>

#include "resources/version.h"

VersionInfoBlock own_version_info() {
  VersionInfoBlock block;
  block.translations.emplace_back(0x0409, 0x04E4);
  // Has to spell the translation pair above as eight hex digits, or query() finds none of these
  // strings.
  const char* prefix = "\\StringFileInfo\\040904e4\\";
  const std::pair<const char*, const char*> values[] = {
      {"CompanyName", quenbel_version::CompanyName},
      {"FileDescription", quenbel_version::FileDescription},
      {"FileVersion", quenbel_version::FileVersion},
      {"InternalName", quenbel_version::InternalName},
      {"LegalCopyright", quenbel_version::LegalCopyright},
      {"OriginalFilename", quenbel_version::OriginalFilename},
      {"ProductName", quenbel_version::ProductName},
      {"ProductVersion", quenbel_version::ProductVersion},
      {"SpecialBuild", quenbel_version::SpecialBuild},
  };
  for (const auto& [name, value] : values) {
    // An empty value gets no entry, so its query returns false instead of yielding an empty text.
    if (*value != '\0') block.strings.emplace_back(std::string(prefix) + name, value);
  }
  return block;
}

ProjectRCVersion::ProjectRCVersion(const VersionInfoBlock* module_info) {
  if (module_info == nullptr) return;
  // Without a translation table no string table can be named: the block is given up.
  if (module_info->translations.empty()) return;
  block_ = *module_info;
  const auto [language, code_page] = block_->translations.front();
  // Language in the high half: 0x0409 and 0x04E4 give 0x040904E4.
  translation_ = (std::uint32_t(language) << 16) | code_page;
}

ProjectRCVersion::~ProjectRCVersion() = default;

bool ProjectRCVersion::query(const char* name, const char*& text) const {
  if (!block_ || !translation_) return false;
  char key[128];
  // The padding to eight digits keeps the leading zero, as in 040904e4.
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%08lx\\%s", static_cast<unsigned long>(*translation_), name);
  // Keys are compared without regard to case, as the platform's version functions do.
  for (const auto& [stored_key, value] : block_->strings) {
    if (strcasecmp(stored_key.c_str(), key) == 0) {
      text = value.c_str();
      return true;
    }
  }
  // `text` is left as it was, so the result has to be checked before using it.
  return false;
}

bool ProjectRCVersion::QueryProductName(const char*& text) const { return query("ProductName", text); }
bool ProjectRCVersion::QueryProductVersion(const char*& text) const { return query("ProductVersion", text); }
bool ProjectRCVersion::QueryLegalNotice(const char*& text) const { return query("LegalCopyright", text); }
bool ProjectRCVersion::QuerySpecialBuild(const char*& text) const { return query("SpecialBuild", text); }

#pragma once
// The program's version information and the short-lived reader the About box takes its texts
// from, with the four queries of the version resource.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One version information block: its translation table (language, code page) and its string
// values, each under its full key "\StringFileInfo\<language><code page>\<name>".
struct VersionInfoBlock {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> translations;
  std::vector<std::pair<std::string, std::string>> strings;
};

// The program's own block, built from the generated version strings: one string table for
// US English (0x0409) in code page 1252, no SpecialBuild value unless the build names one.
VersionInfoBlock own_version_info();

class ProjectRCVersion {
 public:
  // Reads `module_info` (null: the module has no version information) into a block of its own.
  explicit ProjectRCVersion(const VersionInfoBlock* module_info);
  virtual ~ProjectRCVersion();
  ProjectRCVersion(const ProjectRCVersion&) = delete;
  ProjectRCVersion& operator=(const ProjectRCVersion&) = delete;

  // Each sets `text` to the value inside the block and returns true when the value exists;
  // `text` stays valid while this object lives.
  bool QueryProductName(const char*& text) const;
  bool QueryProductVersion(const char*& text) const;
  bool QueryLegalNotice(const char*& text) const;
  bool QuerySpecialBuild(const char*& text) const;

 private:
  bool query(const char* name, const char*& text) const;

  std::optional<std::uint32_t> translation_;  // language * 65536 + code page
  std::optional<VersionInfoBlock> block_;
};

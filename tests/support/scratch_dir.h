// A scratch directory for one test, and a guard that works inside another directory.
//
//   ScratchDir dir;                       quenbel-<test name>-XXXXXX under the temporary directory,
//                                         removed with everything in it when `dir` goes
//   ScratchDir dir("tag");                the same, named quenbel-tag-XXXXXX
//   dir.path()                            the directory
//   dir.file("a.bmp"), dir / "a.bmp"      the path of a file in it, as text ("" gives "dir/")
//   dir.write("sub/a.TCH", "bytes")       writes a file, making its folders; gives its path
//
//   WorkingDirectory here(dir.path());    the process works in dir.path() until `here` goes
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quenbel_test {

class ScratchDir {
 public:
  ScratchDir() : ScratchDir(running_test_name()) {}
  explicit ScratchDir(std::string_view tag) {
    std::string leaf = "quenbel-";
    for (char c : tag.substr(0, 120)) leaf += std::isalnum(static_cast<unsigned char>(c)) || c == '-' ? c : '_';
    std::string pattern = (std::filesystem::temp_directory_path() / (leaf + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) != nullptr)
      path_ = pattern;
    else
      ADD_FAILURE() << "cannot make a scratch directory " << pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }
  std::string operator/(std::string_view name) const { return file(name); }

  std::string write(std::string_view name, std::string_view bytes) const {
    const std::filesystem::path target = path_ / name;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << target;
    return target.string();
  }

 private:
  static std::string running_test_name() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return info ? std::string(info->test_suite_name()) + "." + info->name() : "test";
  }

  std::filesystem::path path_;
};

// Relative names resolve against `directory` while this lives; the old working directory comes back.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& directory) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

}  // namespace quenbel_test

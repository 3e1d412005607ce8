#pragma once
// Temp directories, chart files and the running order as text, for the chart tests.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chart/timechart.h"

// A fresh directory that is removed again; while it lives the tests run inside it, so a chart
// loaded by a bare name has an empty chart directory.
class ScratchDirectory {
 public:
  ScratchDirectory() : previous_(std::filesystem::current_path()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenbel-chart-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
    std::filesystem::current_path(path_);
  }
  ~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  void write(const std::string& relative, const std::string& bytes) const {
    const auto file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path path_;
};

// "name wait speed" per frame and "voice name number" per voice, in walk order.
inline std::vector<std::string> running_order(const Timechart& chart, std::string_view extension = "BMP") {
  std::vector<std::string> order;
  WalkTimechart(
      chart, extension,
      [&](const std::string& name, std::int16_t wait, std::int16_t speed) {
        order.push_back(name + " " + std::to_string(wait) + " " + std::to_string(speed));
      },
      [&](const std::string& name, std::int16_t number) { order.push_back("voice " + name + " " + std::to_string(number)); });
  return order;
}

#pragma once
// Scratch directories, chart files and the running order as text, for the chart tests.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "chart/timechart.h"
#include "tests/support/scratch_dir.h"

using quenbel_test::ScratchDir;
using quenbel_test::WorkingDirectory;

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

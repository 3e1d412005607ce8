/*
 * Checks two platform helpers against the running process: the path of its own executable, and a
 * millisecond counter read before and after a short sleep.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/module_path.h"
#include "platform/tick_count.h"

namespace {

TEST(ModuleFileName, NamesThisTestProgram) {
  const std::string path = module_file_name();
  // Must match the name the test executable is built under.
  EXPECT_EQ(std::filesystem::path(path).filename(), "tests_platform");
  EXPECT_TRUE(std::filesystem::path(path).is_absolute());
  EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(GetTickCount, CountsMilliseconds) {
  const std::uint32_t start = GetTickCount();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // From 0xFFFFFFF0 to 0x0000000E, for example, gives 30.
  const std::uint32_t elapsed = GetTickCount() - start;  // unsigned: right across the wrap too
  EXPECT_GE(elapsed, 30u);
  EXPECT_LT(elapsed, 60000u);
}

}  // namespace

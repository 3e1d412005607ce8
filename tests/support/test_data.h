// Where the tests find pictures made by other programs.
//
//   test_data_file("bmpsuite/g/pal8.bmp")   a file of tests/data, part of every clone
//   shared_test_file("pic/SAMPLE1.PIC")     a file of ../shared/testdata, which only some
//                                           machines have beside the clone (see tests/data/README.md)
//
//   ASSERT_TRUE(test_data_present(path));   fails, naming the file, when tests/data lacks it
//   SKIP_UNLESS_SHARED_FILE(path);          skips the test, naming the file, when it is absent
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace quenbel_test {

inline std::filesystem::path test_data_file(std::string_view relative) {
  return std::filesystem::path(QUENBEL_TESTDATA) / relative;
}

inline std::filesystem::path shared_test_file(std::string_view relative) {
  return (std::filesystem::path(QUENBEL_SHARED_TESTDATA) / relative).lexically_normal();
}

inline ::testing::AssertionResult test_data_present(const std::filesystem::path& path) {
  if (std::filesystem::exists(path)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path.string()
                                       << " is missing: the test pictures belong in the clone's tests/data";
}

}  // namespace quenbel_test

// A macro, because GTEST_SKIP must return from the test body itself.
#define SKIP_UNLESS_SHARED_FILE(file)                                                                    \
  do {                                                                                                   \
    if (!std::filesystem::exists(file))                                                                  \
      GTEST_SKIP() << std::filesystem::path(file).string()                                               \
                   << " is missing: this file may not be copied into the project and is only read from " \
                      "../shared/testdata beside the clone";                                             \
  } while (0)

#include "platform/file_lookup.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

class Scratch : public testing::Test {
 protected:
  void SetUp() override { clear_file_lookup_cache(); }
  void touch(const std::string& relative) const {
    fs::create_directories(fs::path(root_ + relative).parent_path());
    std::ofstream(root_ + relative) << "x";
  }
  quenbel_test::ScratchDir dir_;
  const std::string root_ = dir_.file("");
};

TEST(NativePath, TurnsSeparatingBackslashesOnly) {
  const struct {
    std::string name, native;
  } cases[] = {
      {"C:\\ANIM\\pic001.BMP", "C:/ANIM/pic001.BMP"},
      {"a/b\\c", "a/b/c"},
      {"\x95\x5C\\pic001.BMP", "\x95\x5C/pic001.BMP"},           // 表 keeps its 0x5C
      {"\x83\x5C\x83\x74\x83\x67\\x", "\x83\x5C\x83\x74\x83\x67/x"},  // ソフト
      {"\xB1\\x", "\xB1/x"},                                      // half-width kana is one byte
      {"\xE8\xA1\xA8\\x", "\xE8\xA1\xA8/x"},                      // 表 in UTF-8: every "\" separates
      {"\xE3\x82\xA2/\x95\x5C\\a", "\xE3\x82\xA2/\x95\x5C/a"},    // a UTF-8 directory, a Shift-JIS name
      {"\x95", "\x95"},
      {"\x95\\", "\x95\\"},                                        // the lead byte takes the 0x5C
      {"\x95/\\", "\x95//"},                                      // "/" is never a second byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(native_path(c.name), c.native) << testing::PrintToString(c.name);
  }
  EXPECT_EQ(last_path_separator("ab\\\x95\x5C"), 2u);
  EXPECT_EQ(last_path_separator("\x95\x5C"), std::string_view::npos);
  EXPECT_TRUE(is_path_separator_at("a\\b", 1));
  EXPECT_FALSE(is_path_separator_at("\x95\x5C", 1));
}

TEST_F(Scratch, FindsNamesWhateverTheirLetterCase) {
  touch("Anim/Scene1/Pic007.bmp");
  touch("Anim/title.BMP");
  const struct {
    std::string asked;
    std::optional<std::string> found;
  } cases[] = {
      {"Anim/Scene1/Pic007.bmp", "Anim/Scene1/Pic007.bmp"},
      {"ANIM\\SCENE1\\pic007.BMP", "Anim/Scene1/Pic007.bmp"},
      {"anim/title.bmp", "Anim/title.BMP"},
      {"anim//./scene1/../TITLE.bmp", "Anim/./Scene1/../title.BMP"},
      {"anim/pic008.bmp", std::nullopt},
      {"nothing/pic007.bmp", std::nullopt},
      {"anim/title.bmp/x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto found = find_existing_file(root_ + c.asked);
    EXPECT_EQ(found, c.found ? std::optional(root_ + *c.found) : std::nullopt) << c.asked;
    EXPECT_EQ(file_exists(root_ + c.asked), c.found.has_value()) << c.asked;
  }
  EXPECT_EQ(find_existing_file(""), std::nullopt);
}

TEST_F(Scratch, RelativeNamesAreLookedUpInTheCurrentDirectory) {
  touch("Dir/File.BMP");
  const fs::path previous = fs::current_path();
  fs::current_path(root_);
  const auto found = find_existing_file("dir\\file.bmp");
  fs::current_path(previous);
  EXPECT_EQ(found, "Dir/File.BMP");
}

TEST_F(Scratch, FirstMatchInByteOrderWins) {
  touch("x.bmp");
  touch("X.BMP");
  touch("x.Bmp");
  EXPECT_EQ(find_existing_file(root_ + "x.bMP"), root_ + "X.BMP");
  EXPECT_EQ(find_existing_file(root_ + "x.Bmp"), root_ + "x.Bmp");  // an exact name comes first
}

TEST_F(Scratch, LetterCaseOfShiftJisNamesSparesSecondBytes) {
  touch("\x83\x61.bmp");  // ヂ: its second byte is "a"
  EXPECT_EQ(find_existing_file(root_ + "\x83\x41.BMP"), std::nullopt);  // ア is another name
  touch("\x83\x41.bmp");
  EXPECT_EQ(find_existing_file(root_ + "\x83\x41.BMP"), root_ + "\x83\x41.bmp");
}

TEST_F(Scratch, FindsCp932NamesUnderTheirUtf8Names) {
  touch("\xE8\xA1\xA8\xE7\xA4\xBA/\xE7\x94\xBB" "001.BMP");  // 表示/画001.BMP
  const std::string chart_entry = "\x95\x5C\x8E\xA6\\\x89\xE6" "001.bmp";  // as a Japanese chart names it
  EXPECT_EQ(find_existing_file(root_ + chart_entry), root_ + "\xE8\xA1\xA8\xE7\xA4\xBA/\xE7\x94\xBB" "001.BMP");
}

TEST_F(Scratch, CachedListingsAreReadAgainAfterClearOrChange) {
  touch("A.bmp");
  ASSERT_TRUE(file_exists(root_ + "a.BMP"));  // lists the directory

  // A new file changes the directory's time, and a miss reads a changed directory again.
  touch("B.bmp");
  EXPECT_TRUE(file_exists(root_ + "b.BMP"));
  struct stat before {};
  ASSERT_EQ(stat(root_.c_str(), &before), 0);

  // A file whose directory still looks unchanged is not in the cached listing...
  touch("C.bmp");
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, root_.c_str(), times, 0), 0);
  ASSERT_TRUE(file_exists(root_ + "A.BMP"));  // keeps the listing taken before C
  EXPECT_TRUE(file_exists(root_ + "C.bmp"));   // exact names always look at the disk
  EXPECT_FALSE(file_exists(root_ + "c.BMP"));
  // ... until the cache is cleared.
  clear_file_lookup_cache();
  EXPECT_TRUE(file_exists(root_ + "c.BMP"));

  // A cached name whose file went away is not reported.
  fs::remove(root_ + "A.bmp");
  EXPECT_FALSE(file_exists(root_ + "a.BMP"));
}

TEST_F(Scratch, LookupsFromManyThreadsAgree) {
  for (int i = 0; i < 50; ++i) touch("Frames/F" + std::to_string(i) + ".bmp");
  std::atomic<int> wrong = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        const int i = (round + t) % 50;
        const auto found = find_existing_file(root_ + "frames/f" + std::to_string(i) + ".BMP");
        if (found != root_ + "Frames/F" + std::to_string(i) + ".bmp") ++wrong;
        if (t == 0 && round % 50 == 0) clear_file_lookup_cache();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace

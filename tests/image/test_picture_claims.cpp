// What a picture's header claims against what its file holds and the limit a picture may take:
// a claim that the file cannot back is refused before the picture is allocated.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/picture_loader.h"
#include "tests/support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::string;

class PictureClaims : public ::testing::Test {
 protected:
  std::string file(const std::string& name, const Bytes& bytes) { return scratch_.write(name, bytes); }
  // Loads with every warning recorded and every admission counted.
  std::unique_ptr<Dib> load(const std::string& path, std::uint64_t max_bytes = default_max_picture_bytes) {
    PictureLoadOptions options;
    options.max_bytes = max_bytes;
    options.admit = [this](std::uint64_t claimed) {
      admitted_.push_back(claimed);
      return true;
    };
    options.warn = [this](const std::string& text) { warnings_.push_back(text); };
    return load_picture(path, options);
  }

  quenbel_test::ScratchDir scratch_;
  std::vector<std::uint64_t> admitted_;
  std::vector<std::string> warnings_;
};

Bytes raw32_header(const char* width4, const char* height4) {
  Bytes b(1024, '\0');
  b[0] = b[1] = b[2] = char(0xFF);
  b[3] = char(0xF0);
  b.replace(20, 4, width4);
  b.replace(24, 4, height4);
  return b;
}

Bytes bmp24_header(std::uint32_t width, std::uint32_t height) {
  Bytes b(54, '\0');
  auto put32 = [&b](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + std::size_t(i)] = char((v >> (8 * i)) & 0xFF);
  };
  b[0] = 'B', b[1] = 'M';
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  b[26] = 1;
  b[28] = 24;
  return b;
}

// A bit-stream PIC header with no data after it: not even its first run.
Bytes pic_stream_header(unsigned width, unsigned height) {
  Bytes b = {'P', 'I', 'C', 'x', 0x1A, 0x00};
  for (unsigned v : {0u, 15u, width, height}) {
    b.push_back(char(v >> 8));
    b.push_back(char(v & 0xFF));
  }
  return b;
}

struct DamagedCase {
  const char* name;
  Bytes bytes;
  Bytes side_car;  // the .IPR beside a raw RGB picture
};

TEST_F(PictureClaims, HeadersClaimingMoreThanTheFileHoldsAreRefusedBeforeAllocation) {
  const DamagedCase cases[] = {
      // 83 bytes claiming 18000 x 19000 (a gigabyte of pixels).
      {"huge.ppm", "P6\n18000 19000\n255\n" + Bytes(83 - 19, 'x'), ""},
      {"row.ppm", "P6 4 2 255\n" + Bytes(11, 'x'), ""},  // one byte short of a row
      {"huge.raw", raw32_header("4650", "4A38") + Bytes(100, 'x'), ""},
      {"huge.rgb", Bytes(200, 'x'), "18000 19000 0 0\n"},
      {"huge.dat", bmp24_header(18000, 19000) + Bytes(29, 'x'), ""},  // a bitmap under another name
      {"huge.BMP", bmp24_header(18000, 19000) + Bytes(29, 'x'), ""},
      {"huge.pic", pic_stream_header(18000, 19000), ""},
  };
  for (const DamagedCase& c : cases) {
    SCOPED_TRACE(c.name);
    admitted_.clear();
    warnings_.clear();
    const std::string path = file(c.name, c.bytes);
    if (!c.side_car.empty()) file(fs::path(c.name).stem().string() + ".IPR", c.side_car);
    EXPECT_EQ(load(path), nullptr);
    EXPECT_TRUE(admitted_.empty()) << "admitted " << admitted_.front() << " bytes";
    if (std::string(c.name) != "huge.BMP") {  // the bitmap reader refuses without a word
      ASSERT_EQ(warnings_.size(), 1u);
      EXPECT_NE(warnings_[0].find(path), std::string::npos) << warnings_[0];
      EXPECT_NE(warnings_[0].find("damaged"), std::string::npos) << warnings_[0];
    }
  }
}

TEST_F(PictureClaims, TruncatedPictureIsReadWithAWarningNamingTheRowsMissing) {
  // 3 x 4 pixels, of which the file holds one row and a half.
  const std::string ppm = file("cut.ppm", "P6 3 4 255\n" + Bytes(9 + 4, char(200)));
  const auto dib = load(ppm);
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->height(), 4);
  ASSERT_EQ(admitted_.size(), 1u);
  EXPECT_EQ(admitted_[0], dib->image_size());
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_NE(warnings_[0].find(ppm), std::string::npos) << warnings_[0];
  EXPECT_NE(warnings_[0].find("3 of its 4 rows are missing"), std::string::npos) << warnings_[0];
  EXPECT_EQ(dib->row(3)[0], 200);  // the top line is the file's
  EXPECT_EQ(dib->row(0)[0], 0);    // the bottom line is black

  // A complete picture says nothing.
  warnings_.clear();
  ASSERT_NE(load(file("whole.ppm", "P6 3 4 255\n" + Bytes(36, char(9)))), nullptr);
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(PictureClaims, ClaimsAboveTheLimitAreRefusedWithTheLimitNamed) {
  const std::string ppm = file("big.ppm", "P6 100 100 255\n" + Bytes(30000, char(1)));
  const std::string bmp = file("big.BMP", bmp24_header(100, 100) + Bytes(30000, char(1)));
  for (const std::string& path : {ppm, bmp}) {
    SCOPED_TRACE(path);
    warnings_.clear();
    admitted_.clear();
    EXPECT_EQ(load(path, 29999), nullptr);
    EXPECT_TRUE(admitted_.empty());
    ASSERT_EQ(warnings_.size(), 1u);
    EXPECT_NE(warnings_[0].find("29999"), std::string::npos) << warnings_[0];
    EXPECT_NE(warnings_[0].find("QUENBEL_MAX_PICTURE_BYTES"), std::string::npos) << warnings_[0];
    EXPECT_NE(load(path, 30000), nullptr);  // 100 rows of 300 bytes fit exactly
  }
}

TEST(PictureLimit, ByteCountsAndTheEnvironment) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> value;
  };
  const Case cases[] = {
      {"1073741824", 1073741824u}, {"512M", 512u << 20}, {"2g", 2ull << 30}, {"2GiB", 2ull << 30},
      {"64kB", 64u << 10},         {"7B", 7u},           {"", std::nullopt}, {"M", std::nullopt},
      {"1T", std::nullopt},        {"-1", std::nullopt}, {"12 M", std::nullopt},
      {"99999999999999999999", std::nullopt},            {"17179869184G", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_byte_count(c.text), c.value) << c.text;

  std::string problem;
  ASSERT_EQ(setenv("QUENBEL_MAX_PICTURE_BYTES", "256M", 1), 0);
  EXPECT_EQ(max_picture_bytes_from_environment(&problem), 256u << 20);
  EXPECT_EQ(problem, "");
  ASSERT_EQ(setenv("QUENBEL_MAX_PICTURE_BYTES", "lots", 1), 0);
  EXPECT_EQ(max_picture_bytes_from_environment(&problem), default_max_picture_bytes);
  EXPECT_NE(problem.find("lots"), std::string::npos);
  ASSERT_EQ(unsetenv("QUENBEL_MAX_PICTURE_BYTES"), 0);
  EXPECT_EQ(max_picture_bytes_from_environment(), default_max_picture_bytes);
}

}  // namespace

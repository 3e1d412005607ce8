// The bitmap object: sizes it accepts, row layout, cleared padding.
#include <gtest/gtest.h>

#include "image/dib.h"

namespace {

TEST(Dib, StrideAndHeaderFollowWidthAndDepth) {
  struct Case {
    int width, height, bits;
    std::size_t stride;
  };
  // A row is rounded up to a multiple of 4 bytes: five 24-bit pixels take 15 bytes and get 16,
  // while four take 12 and need no padding.
  const Case cases[] = {{1, 1, 24, 4}, {5, 2, 24, 16}, {4, 3, 24, 12}, {1, 1, 8, 4}, {5, 1, 8, 8}, {3840, 2160, 24, 11520}};
  for (const Case& c : cases) {
    const auto dib = Dib::create(c.width, c.height, c.bits);
    ASSERT_NE(dib, nullptr) << c.width;
    EXPECT_EQ(dib->stride(), c.stride) << c.width << "x" << c.height << "x" << c.bits;
    EXPECT_EQ(dib->header().biSizeImage, c.stride * std::size_t(c.height));
    EXPECT_EQ(dib->header().biSize, 40u);
    EXPECT_EQ(dib->header().biHeight, c.height);
    // Rows are numbered in memory order, one stride apart, starting at the first byte of the bits.
    EXPECT_EQ(dib->row(c.height - 1), dib->bits() + c.stride * std::size_t(c.height - 1));
  }
}

TEST(Dib, PaddingBytesStartAsZero) {
  const auto dib = Dib::create(5, 7, 24);
  ASSERT_NE(dib, nullptr);
  // Five pixels fill bytes 0 to 14, which leaves byte 15 as the row's only padding.
  for (int y = 0; y < 7; ++y) EXPECT_EQ(dib->row(y)[15], 0) << y;
  dib->row(3)[15] = 9;
  dib->clear_padding();
  EXPECT_EQ(dib->row(3)[15], 0);
}

TEST(Dib, RefusesUnusableSizes) {
  struct Case {
    int width, height, bits;
    std::size_t colours;
  };
  // Each row breaks one limit. The last two fail on total size: 20000 pixels make a stride of
  // 60000, and 20000 such rows need 1,200,000,000 bytes.
  const Case cases[] = {{0, 1, 24, 0},     {1, 0, 24, 0},     {-1, 5, 24, 0},     {32768, 1, 8, 0},
                        {1, 32768, 8, 0},  {1, 1, 16, 0},     {1, 1, 32, 0},      {1, 1, 8, 257},
                        {1, 1, 24, 2},     {32767, 32767, 24, 0}, {20000, 20000, 24, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(Dib::create(c.width, c.height, c.bits, std::vector<RgbQuad>(c.colours)), nullptr)
        << c.width << "x" << c.height << "x" << c.bits << " with " << c.colours << " colours";
  // The largest accepted picture stays within the cap.
  EXPECT_LE(std::uint64_t(Dib::stride_for(16384, 24)) * 16384, Dib::max_image_bytes);
}

TEST(Dib, ColourTableBelongsToEightBitBitmaps) {
  auto dib = Dib::create(2, 2, 8, std::vector<RgbQuad>(3));
  ASSERT_NE(dib, nullptr);
  EXPECT_EQ(dib->header().biClrUsed, 3u);
  // The new table replaces the old one, and the header's count has to follow it.
  EXPECT_TRUE(dib->set_colours(std::vector<RgbQuad>(256)));
  EXPECT_EQ(dib->header().biClrUsed, 256u);
  EXPECT_FALSE(dib->set_colours(std::vector<RgbQuad>(257)));
  auto deep = Dib::create(2, 2, 24);
  ASSERT_NE(deep, nullptr);
  EXPECT_FALSE(deep->set_colours(std::vector<RgbQuad>(2)));
  // A refused table must leave the header as it was.
  EXPECT_EQ(deep->header().biClrUsed, 0u);
}

}  // namespace

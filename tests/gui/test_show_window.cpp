// The client window's painting, bitmaps turned into images, and the file-dialog filters.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>

#include "app/gui/dib_image.h"
#include "app/gui/show_window.h"
#include "app/gui/user_prompts.h"
#include "image/dib.h"
#include "tests/gui/gui_support.h"

namespace {

// argc and argv are static because QApplication goes on using them for as long as it lives.
class ShowWindowTest : public ::testing::Test {
 protected:
  static inline char arg0_[] = "tests_gui";
  static inline char* argv_[] = {arg0_, nullptr};
  static inline int argc_ = 1;
  QApplication application{argc_, argv_};
};

// A 24-bit bitmap whose top-left pixel is red, bottom-right blue, the rest grey. Rows are
// bottom-up: the picture's top line is the last row in memory.
std::unique_ptr<Dib> corner_picture(int width, int height) {
  auto picture = Dib::create(width, height, 24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = picture->row(y);
    for (int x = 0; x < width; ++x) {
      const int top_y = height - 1 - y;
      std::uint8_t b = 128, g = 128, r = 128;
      if (x == 0 && top_y == 0) b = 0, g = 0, r = 255;
      if (x == width - 1 && top_y == height - 1) b = 255, g = 0, r = 0;
      // The bytes of a 24-bit pixel are stored as blue, green, red.
      row[3 * x] = b, row[3 * x + 1] = g, row[3 * x + 2] = r;
    }
  }
  return picture;
}

}  // namespace

TEST_F(ShowWindowTest, TwentyFourBitRowsComeOutTopDown) {
  // Five pixels take 15 bytes, so each row ends with one unused byte. Code that ignored it would
  // shift the colours a little further with every row.
  const auto picture = corner_picture(5, 3);  // stride 16: rows padded
  const QImage image = image_from_dib(*picture);
  ASSERT_EQ(image.size(), QSize(5, 3));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(4, 2), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(2, 1), QColor(128, 128, 128));
}

TEST_F(ShowWindowTest, EightBitPixelsTakeTheirColourTable) {
  // The fields are blue, green, red and a reserved byte, so index 0 is red and index 1 is green.
  auto picture = Dib::create(4, 2, 8, {RgbQuad{0, 0, 255, 0}, RgbQuad{0, 255, 0, 0}});
  ASSERT_NE(picture, nullptr);
  const std::uint8_t bottom[4] = {0, 1, 0, 1};
  const std::uint8_t top[4] = {1, 1, 200, 0};  // index 200 lies past the table
  // Row 0 in memory is the bottom line and therefore appears at y = 1 in the image.
  std::copy(bottom, bottom + 4, picture->row(0));
  std::copy(top, top + 4, picture->row(1));
  const QImage image = image_from_dib(*picture);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 255, 0));
  // This is the pixel with index 200. The table has two entries, so it is expected to come out
  // black.
  EXPECT_EQ(image.pixelColor(2, 0), QColor(0, 0, 0));
  EXPECT_EQ(image.pixelColor(0, 1), QColor(255, 0, 0));
  EXPECT_EQ(image.pixelColor(3, 1), QColor(0, 255, 0));
}

TEST_F(ShowWindowTest, PicturePaintsAtItsOwnSizeAtTheTopLeftOnWhite) {
  const auto picture = corner_picture(40, 30);
  const std::string status;
  // The window gets its scene from this callback, which refers to the locals above, so they have
  // to outlive it.
  TShowWindow window([&] { return TShowWindow::Scene{picture.get(), &status}; });
  window.resize(100, 80);
  const QImage shot = window.grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(shot.pixelColor(39, 29), QColor(0, 0, 255)) << "not stretched";
  // Columns 0 to 39 and rows 0 to 29 belong to the picture. This point and the next lie one pixel
  // outside its right and bottom edges.
  EXPECT_EQ(shot.pixelColor(40, 29), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(39, 30), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(99, 79), QColor(Qt::white));
}

TEST_F(ShowWindowTest, StatusTextIsDrawnOverThePictureAndPastIt) {
  const auto picture = corner_picture(20, 20);
  const std::string status = "pic001.BMP                              ";
  const std::string no_status;
  // The callback returns whatever this pointer refers to at the time, so one window can be grabbed
  // first without and then with a text.
  const std::string* shown = &no_status;
  TShowWindow window([&] { return TShowWindow::Scene{picture.get(), shown}; });
  window.resize(300, 60);
  const QImage plain = window.grab().toImage();
  shown = &status;
  const QImage with_text = window.grab().toImage();
  int dark_over_picture = 0, dark_past_picture = 0;
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 300; ++x) {
      // Counts dark pixels as text. The picture's grey has lightness 128 and its red and blue
      // corners 127, so none of them falls below 64.
      if (with_text.pixelColor(x, y).lightness() >= 64) continue;
      (x < 20 ? dark_over_picture : dark_past_picture) += 1;
    }
  }
  EXPECT_GT(dark_over_picture, 0);
  EXPECT_GT(dark_past_picture, 0) << "a long status text runs on past the picture";
  EXPECT_NE(plain, with_text);
  // The text's blanks are opaque: the status box covers the grey picture with white.
  EXPECT_EQ(with_text.pixelColor(10, 2).lightness() > 200 || with_text.pixelColor(10, 2).lightness() < 64, true);
}

TEST_F(ShowWindowTest, ShiftJisStatusTextIsShownDecoded) {
  // The second byte of the first character is 0x5C, an ASCII backslash. It comes out right only if
  // both bytes are decoded as a pair.
  const std::string sjis_status = "\x95\x5c\x30\x30\x31";  // "表001" in Shift-JIS
  const std::string utf8_status = "表001";
  const std::string* shown = &sjis_status;
  TShowWindow window([&] { return TShowWindow::Scene{nullptr, shown}; });
  window.resize(120, 30);
  const QImage from_sjis = window.grab().toImage();
  shown = &utf8_status;
  // Comparing two renderings with each other keeps the test independent of the installed font.
  EXPECT_EQ(window.grab().toImage(), from_sjis);
}

TEST(FileFilter, ResourceFiltersBecomeQtFiltersWithBothCases) {
  // Label and pattern alternate between the bars. The pattern in the label's brackets is replaced
  // by one with both cases, since matching may depend on case.
  EXPECT_EQ(qt_file_filter(QStringLiteral("ムービーファイル(*.AVI)|*.AVI|")), QStringLiteral("ムービーファイル(*.AVI *.avi)"));
  EXPECT_EQ(qt_file_filter(QStringLiteral("タイムチャート(*.TCH)|*.TCH|画像ファイル(*.BMP)|*.BMP|")),
            QStringLiteral("タイムチャート(*.TCH *.tch);;画像ファイル(*.BMP *.bmp)"));
  // A label without brackets gets them added, and "*" has no letters, so no lower-case copy
  // follows.
  EXPECT_EQ(qt_file_filter(QStringLiteral("All|*|")), QStringLiteral("All(*)"));
}

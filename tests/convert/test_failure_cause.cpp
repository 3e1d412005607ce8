// The cause lines: one row per kind of failure and per kind of picture that gave nothing.
#include "convert/failure_cause.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "convert/avi_errors.h"
#include "convert/compress_options.h"
#include "image/picture_loader.h"
#include "tests/support/scratch_dir.h"

namespace {

using quenbel_test::ScratchDir;

std::uint32_t code(const char* text) { return make_fourcc(text[0], text[1], text[2], text[3]); }

TEST(FailureCause, EachCodeSaysWhatCausedIt) {
  struct Case {
    FailureFacts facts;
    std::string cause;
  };
  const Case cases[] = {
      {{AVIERR_BADFORMAT, code("cvid"), 642, 480, 24, "/m/out.avi", 0},
       "Cinepak (cvid) の画像は幅と高さが 4 の倍数でなければなりません。この画像は 642x480 です。"},
      {{AVIERR_BADFORMAT, code("H264"), 640, 481, 24, "/m/out.avi", 0},
       "H.264 (x264) (H264) の画像は幅と高さが 2 の倍数でなければなりません。この画像は 640x481 です。"},
      // On the rule, the encoder refused it for a reason of its own.
      {{AVIERR_BADFORMAT, code("MSVC"), 640, 480, 8, "/m/out.avi", 0},
       "Microsoft Video 1 (MSVC) はこの画像 (640x480, 8 ビット) を受け付けません。"},
      {{AVIERR_BADFORMAT, code("MSVC"), 0, 0, 0, "/m/out.avi", 0}, ""},
      {{AVIERR_NOCOMPRESSOR, code("qwer"), 0, 0, 0, "/m/out.avi", 0},
       "圧縮プログラム \"qwer\" はありません。使えるものは quenbel --list-codecs で一覧できます。"},
      {{AVIERR_FILEOPEN, 0, 0, 0, 0, "/m/out.avi", EACCES}, std::string("/m/out.avi を作れません: ") + std::strerror(EACCES)},
      {{AVIERR_FILEOPEN, 0, 0, 0, 0, "/m/out.avi", 0}, "/m/out.avi を作れません。"},
      {{AVIERR_FILEWRITE, 0, 0, 0, 0, "/m/out.avi", EFBIG}, std::string("/m/out.avi に書き込めません: ") + std::strerror(EFBIG)},
      {{AVIERR_FILEWRITE, 0, 0, 0, 0, "/m/out.avi", 0}, "/m/out.avi に書き込めません。"},
      // Codes that say all there is to say.
      {{AVIERR_MEMORY, 0, 0, 0, 0, "/m/out.avi", ENOMEM}, ""},
      {{AVIERR_BADPARAM, 0, 0, 0, 0, "/m/out.avi", 0}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_cause(c.facts), c.cause) << c.cause;
}

TEST(FailureCause, PictureThatGaveNothingIsToldByItsFirstBytes) {
  ScratchDir dir;
  const std::string formats = picture_formats_read();
  struct Case {
    const char* name;
    std::string bytes;  // none: the file is not there
    bool exists;
    std::string cause_after_name;
  };
  const Case cases[] = {
      {"gone.BMP", "", false, std::string(" を読めません: ") + std::strerror(ENOENT)},
      {"empty.png", "", true, " は空です。読める形式: " + formats},
      {"text.pic", "hello, world", true, " の形式はわかりません。読める形式: " + formats},
      // Targa has no signature: a damaged one is told by its name, as is text named as a format read.
      {"cut.tga", std::string("\0\0\x02\0", 4), true, " は名前から TGA のファイルとして読みましたが、壊れているか、TGA ではありません。"},
      {"text.EXR", "hello, world", true, " は名前から OpenEXR のファイルとして読みましたが、壊れているか、OpenEXR ではありません。"},
      {"text.BMP", "hello, world", true, " の形式はわかりません。読める形式: " + formats},
      {"anim.gif", "GIF89a\x01\x00", true, " は GIF の画像で、この形式は読めません。読める形式: " + formats},
      {"broken.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10), true, " は PNG のファイルですが、壊れているか、読めない種類です。"},
      {"short.rgb", std::string(83, '\0'), true, " は RGB のファイルですが、壊れているか、読めない種類です。"},
      {"broken.BMP", "BM not a bitmap", true, " は BMP のファイルですが、壊れているか、読めない種類です。"},
      // A ".BMP" name is read as a Windows bitmap only, whatever else its bytes are.
      {"photo.BMP", "\xff\xd8\xff\xe0", true, " は JPEG の画像ですが、名前が .BMP で終わる画像は BMP としてだけ読みます。"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    if (c.exists) dir.write(c.name, c.bytes);
    EXPECT_EQ(picture_failure_cause(path), path + c.cause_after_name) << c.name;
  }
}

TEST(FailureCause, FormatsReadNameEveryRoad) {
  const std::string formats = picture_formats_read();
  for (const char* format : {"BMP", "PIC", "PPM (P6)", "PNG", "JPEG", "TIFF", "TGA", "OpenEXR", "WebP", "DPX"}) {
    EXPECT_NE(formats.find(format), std::string::npos) << format;
    EXPECT_TRUE(picture_format_is_read(format, "a.pic")) << format;
    EXPECT_EQ(picture_format_is_read(format, "a.BMP"), std::string(format) == "BMP") << format;
  }
  EXPECT_FALSE(picture_format_is_read("GIF", "a.gif"));
}

}  // namespace

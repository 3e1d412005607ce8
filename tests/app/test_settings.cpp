/*
 * Checks where the settings file is placed and how compressor options and the picture extension
 * travel to it and back. The path tests are tables over plain calls, with the environment passed
 * in as a struct. The SettingsFile tests put bytes in a scratch file, load or save, and compare
 * fields or the whole text. Loading works on options that the caller has already filled with
 * default_compress_options, so what a field held before the load can matter to the result.
 */
#include "app/settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "shell_support.h"

namespace {

// The last dot counts wherever it stands, even in a directory name: "/my.dir/convert" is cut at
// ".dir" and becomes "/my.INI". With no dot at all, .INI is appended.
TEST(SettingsPath, ReplacesFromTheLastDot) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\TOOLS\\CONVERT", "C:\\TOOLS\\CONVERT.INI"},
      {"C:\\MY.DIR\\CONVERT", "C:\\MY.INI"},
      {"C:\\TOOLS\\QUENBEL.EXE", "C:\\TOOLS\\QUENBEL.INI"},
      {"/tools/convert", "/tools/convert.INI"},
      {"/my.dir/convert", "/my.INI"},
      {"/usr/bin/quenbel", "/usr/bin/quenbel.INI"},
      {"", ".INI"},
  };
  for (const auto& [module, expected] : cases) EXPECT_EQ(SettingsPath(module), expected) << module;
}

// The rows go down the order of precedence: the override, a file beside the program,
// xdg_config_home, .config under home, and beside the program again when nothing else is set. An
// empty string counts as unset, and a relative xdg_config_home is passed over.
TEST(SettingsLocation, OverrideThenBesideProgramThenConfigHome) {
  struct Case {
    const char* ini;
    const char* xdg;
    const char* home;
    // Passed to settings_location as a flag, so no row needs a real file under /opt/q.
    bool beside;
    const char* expected;
  };
  const Case cases[] = {
      {"/tmp/t.INI", "/x", "/h", true, "/tmp/t.INI"},
      {"", "/x", "/h", true, "/opt/q/quenbel.INI"},
      {nullptr, "/x", "/h", false, "/x/quenbel/quenbel.INI"},
      {nullptr, "relative", "/h", false, "/h/.config/quenbel/quenbel.INI"},
      {nullptr, "", "/h", false, "/h/.config/quenbel/quenbel.INI"},
      {nullptr, nullptr, nullptr, false, "/opt/q/quenbel.INI"},
  };
  for (const Case& c : cases) {
    SettingsEnvironment environment;
    environment.quenbel_ini = c.ini;
    environment.xdg_config_home = c.xdg;
    environment.home = c.home;
    EXPECT_EQ(settings_location("/opt/q/quenbel", environment, c.beside), c.expected);
  }
}

TEST(DefaultCompressOptions, VideoAndValidOnly) {
  const CompressOptions options = default_compress_options();
  EXPECT_EQ(options.fccType, make_fourcc('v', 'i', 'd', 's'));
  EXPECT_EQ(options.dwFlags, 8u);
  // The OR is zero only if each of these fields is, so one comparison checks them all.
  EXPECT_EQ(options.fccHandler | options.dwKeyFrameEvery | options.dwQuality | options.dwBytesPerSecond |
                options.cbFormat | options.cbParms | options.dwInterleaveEvery,
            0u);
}

class SettingsFile : public testing::Test {
 protected:
  std::string path() const { return dir.file("quenbel.INI"); }
  // Each call rewrites the file and starts from fresh options, so table rows can't affect one
  // another. last_warning holds the text of the latest load only.
  CompressOptions load(const std::string& content, std::string* extension_out = nullptr) {
    write_bytes(path(), content);
    CompressOptions options = default_compress_options();
    // A marker that no test expects, so that a load which leaves the extension alone is noticed.
    std::string extension = "unset";
    std::string warning;
    load_settings_from(path(), options, extension, &warning);
    if (extension_out) *extension_out = extension;
    last_warning = warning;
    return options;
  }
  ScratchDir dir;
  std::string last_warning;
};

// The loader has defaults of its own, which differ from those of default_compress_options: the
// handler goes from 0 to MSVC and the flags from 8 to 0.
TEST_F(SettingsFile, MissingFileGivesTheDefaults) {
  CompressOptions options = default_compress_options();
  std::string extension;
  std::string warning;
  load_settings_from(dir.file("absent.INI"), options, extension, &warning);
  EXPECT_EQ(options.fccHandler, make_fourcc('M', 'S', 'V', 'C'));
  EXPECT_EQ(options.dwKeyFrameEvery, 7u);
  EXPECT_EQ(options.dwQuality, 6500u);
  EXPECT_EQ(options.dwBytesPerSecond, 0u);
  EXPECT_EQ(options.dwFlags, 0u);  // the stored default replaces AVICOMPRESSF_VALID
  EXPECT_EQ(options.fccType, streamtypeVIDEO);
  EXPECT_EQ(extension, "BMP");
  EXPECT_TRUE(warning.empty());
}

// A handler takes its first four bytes, the first one lowest: 95 5C 8E A6 becomes 0xA68E5C95. With
// fewer than four, as in IV3, the field keeps the 0 it came with. Numbers are read up to the first
// character that doesn't fit and kept modulo 2^32, so 4294967297 gives 1 and -1 gives 0xFFFFFFFF.
TEST_F(SettingsFile, HandlerAndNumberValues) {
  struct Case {
    const char* line;
    // A pointer to member lets one table check a different field in each row.
    std::uint32_t CompressOptions::*field;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"Handler=cvid", &CompressOptions::fccHandler, make_fourcc('c', 'v', 'i', 'd')},
      {"Handler=IV3", &CompressOptions::fccHandler, 0},
      {"Handler=MSVC2", &CompressOptions::fccHandler, make_fourcc('M', 'S', 'V', 'C')},
      {"Handler=", &CompressOptions::fccHandler, 0},
      {"Handler=\"DIB \"", &CompressOptions::fccHandler, make_fourcc('D', 'I', 'B', ' ')},
      {"Handler=\x95\x5C\x8E\xA6", &CompressOptions::fccHandler, 0xA68E5C95u},
      {"Quality=abc", &CompressOptions::dwQuality, 0},
      {"Quality=7000x", &CompressOptions::dwQuality, 7000},
      {"Quality= -1", &CompressOptions::dwQuality, 0xFFFFFFFFu},
      {"KeyFrameEvery=+15", &CompressOptions::dwKeyFrameEvery, 15},
      {"BytesPerSecond=-2147483648", &CompressOptions::dwBytesPerSecond, 0x80000000u},
      {"BytesPerSecond=4294967297", &CompressOptions::dwBytesPerSecond, 1},
      {"Flags=6", &CompressOptions::dwFlags, 6},
  };
  for (const Case& c : cases) {
    const CompressOptions options = load(std::string("[Quenbel]\n") + c.line + "\n");
    EXPECT_EQ(options.*c.field, c.expected) << c.line;
  }
}

// Fifteen characters are still accepted and sixteen are not; a control character is refused too.
// An empty format is valid and stays empty rather than turning into BMP.
TEST_F(SettingsFile, PictureFormatThatCannotBeAnExtensionGivesBmp) {
  const std::pair<std::string, std::string> cases[] = {
      {"PictureFormat=ppm", "ppm"},
      {"PictureFormat=", ""},
      {"pictureformat=123456789012345", "123456789012345"},
      {"PictureFormat=1234567890123456", "BMP"},
      {"PictureFormat=p\x01m", "BMP"},
  };
  for (const auto& [line, expected] : cases) {
    std::string extension;
    load("[Quenbel]\n" + line + "\n", &extension);
    EXPECT_EQ(extension, expected) << line;
    // A warning must come exactly when the fallback was used. This reads BMP as the sign of a
    // fallback, so a row with BMP as its own valid value would fail here.
    EXPECT_EQ(last_warning.empty(), expected != "BMP") << line << ": " << last_warning;
  }
}

TEST_F(SettingsFile, NewFileListsPictureFormatFirst) {
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('c', 'v', 'i', 'd');
  options.dwKeyFrameEvery = 15;
  options.dwQuality = 10000;
  options.dwBytesPerSecond = 0x80000000u;  // written as %ld: negative
  // The two flags are 4 and 8, hence Flags=12 in the file.
  options.dwFlags = AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_VALID;
  ASSERT_TRUE(save_settings_to(path(), &options, "ppm"));
  EXPECT_EQ(read_text(path()),
            "[Quenbel]\nPictureFormat=ppm\nHandler=cvid\nKeyFrameEvery=15\nQuality=10000\n"
            "BytesPerSecond=-2147483648\nFlags=12\n");

  // Loading what was just saved must give the same bits, including 0x80000000, which passes
  // through the file as a negative number.
  CompressOptions back = default_compress_options();
  std::string extension;
  load_settings_from(path(), back, extension);
  EXPECT_EQ(back.fccHandler, options.fccHandler);
  EXPECT_EQ(back.dwKeyFrameEvery, options.dwKeyFrameEvery);
  EXPECT_EQ(back.dwQuality, options.dwQuality);
  EXPECT_EQ(back.dwBytesPerSecond, options.dwBytesPerSecond);
  EXPECT_EQ(back.dwFlags, options.dwFlags);
  EXPECT_EQ(extension, "ppm");
}

TEST_F(SettingsFile, ShortHandlerCodesEndAtTheirZeroByte) {
  CompressOptions options = default_compress_options();
  options.fccHandler = 0;
  ASSERT_TRUE(save_settings_to(path(), &options, "BMP"));
  // The line breaks on both sides pin the whole line, so a longer value such as Handler=DIB can't
  // match.
  EXPECT_NE(read_text(path()).find("\nHandler=\n"), std::string::npos);
  options.fccHandler = make_fourcc('D', 'I', 'B', '\0');
  // Saves over the file of the first step, so the empty Handler line is changed in place.
  ASSERT_TRUE(save_settings_to(path(), &options, "BMP"));
  EXPECT_NE(read_text(path()).find("\nHandler=DIB\n"), std::string::npos);

  // Read back, neither is four characters: the field keeps the constructor's 0.
  CompressOptions back = default_compress_options();
  std::string extension;
  load_settings_from(path(), back, extension);
  EXPECT_EQ(back.fccHandler, 0u);
}

// The blank survives only because the value is quoted in the file. Trimmed to three characters, it
// would leave the field at 0 on loading.
TEST_F(SettingsFile, HandlerWithABlankRoundTrips) {
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('D', 'I', 'B', ' ');
  ASSERT_TRUE(save_settings_to(path(), &options, "BMP"));
  CompressOptions back = default_compress_options();
  std::string extension;
  load_settings_from(path(), back, extension);
  EXPECT_EQ(back.fccHandler, options.fccHandler);
}

// A null options pointer leaves the compressor keys out altogether instead of writing defaults for
// them.
TEST_F(SettingsFile, WithoutOptionsOnlyPictureFormatIsWritten) {
  ASSERT_TRUE(save_settings_to(path(), nullptr, "PIC"));
  EXPECT_EQ(read_text(path()), "[Quenbel]\nPictureFormat=PIC\n");
}

TEST_F(SettingsFile, ForeignFileKeepsEveryOtherByte) {
  // A file another program wrote: CR LF, comments, other sections, odd spacing, our keys in
  // another order and case, one of them missing.
  const std::string before =
      "; Settings shared with other tools\r\n"
      "[Display]\r\n"
      "Width = 640\r\n"
      "\r\n"
      "[QUENBEL]\r\n"
      "; chosen in 1996\r\n"
      "quality=6000\r\n"
      "Handler = IV32\r\n"
      "Extra=keep me\r\n"
      "KeyFrameEvery=3\r\n"
      "BytesPerSecond=0\r\n"
      "PictureFormat=BMP\r\n"
      "\r\n"
      "[Tail]\r\n"
      "z=1";
  write_bytes(path(), before);
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('M', 'S', 'V', 'C');
  options.dwKeyFrameEvery = 3;
  options.dwQuality = 7500;
  options.dwBytesPerSecond = 0;
  options.dwFlags = 8;
  // Three values differ from the file (quality, Handler and PictureFormat) and Flags is missing
  // from it. Those alone may change: the keys keep their spelling, order and spacing, Flags joins
  // the end of its section with CR LF, and the last line stays without a line end.
  ASSERT_TRUE(save_settings_to(path(), &options, "ppm"));
  const std::string after =
      "; Settings shared with other tools\r\n"
      "[Display]\r\n"
      "Width = 640\r\n"
      "\r\n"
      "[QUENBEL]\r\n"
      "; chosen in 1996\r\n"
      "quality=7500\r\n"
      "Handler = MSVC\r\n"
      "Extra=keep me\r\n"
      "KeyFrameEvery=3\r\n"
      "BytesPerSecond=0\r\n"
      "PictureFormat=ppm\r\n"
      "Flags=8\r\n"
      "\r\n"
      "[Tail]\r\n"
      "z=1";
  EXPECT_EQ(read_text(path()), after);
}

TEST_F(SettingsFile, LoadAndSaveFollowQuenbelIni) {
  // The env directory doesn't exist yet, so saving has to create it.
  const std::string file = dir.file("env/override.INI");
  // The variable belongs to the whole process, so it is removed again as soon as the load is done,
  // ahead of the comparisons.
  ASSERT_EQ(::setenv("QUENBEL_INI", file.c_str(), 1), 0);
  EXPECT_EQ(settings_file(), file);
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('x', '2', '6', '4');
  ASSERT_TRUE(SaveSettings(&options, "pic"));
  CompressOptions back = default_compress_options();
  std::string extension;
  LoadSettings(back, extension);
  ::unsetenv("QUENBEL_INI");
  EXPECT_EQ(back.fccHandler, options.fccHandler);
  EXPECT_EQ(extension, "pic");
  // Searching backwards from position 0 can match only at the very start, which makes this a
  // prefix test.
  EXPECT_EQ(read_text(file).rfind("[Quenbel]\nPictureFormat=pic\n", 0), 0u);
}

TEST_F(SettingsFile, UnwritableLocationIsReported) {
  // A regular file stands where a directory is needed, so the save fails whatever rights the user
  // running the tests has.
  write_bytes(dir.file("plain"), "not a directory");
  std::string error;
  EXPECT_FALSE(save_settings_to(dir.file("plain/quenbel.INI"), nullptr, "BMP", &error));
  EXPECT_FALSE(error.empty());
}

}  // namespace

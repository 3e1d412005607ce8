// A failed console run says its cause on the line under its message; the message itself stays
// as it always was, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "app/console_batch.h"
#include "image/picture_loader.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

// A 1 x 1 GIF: a format that no reader takes.
const std::string gif_picture("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00"
                              "\x00\x02\x02\x44\x01\x00;",
                              35);

CompressOptions options_with(const char* code) {
  CompressOptions options = uncompressed_options();
  options.fccHandler = make_fourcc(code[0], code[1], code[2], code[3]);
  return options;
}

struct CauseCase {
  const char* name;
  // Writes the pictures into `dir`; gives the chart and sets the movie's name and the options.
  std::function<std::string(const ScratchDir& dir, std::string& movie, CompressOptions& options)> setup;
  // The message line and the cause line under it, given the scratch directory.
  std::function<std::string(const ScratchDir& dir)> message, cause;
};

const CauseCase cause_cases[] = {
    {"PictureSizeOffTheCompressorsRule",
     [](const ScratchDir& dir, std::string&, CompressOptions& options) {
       EXPECT_TRUE(write_picture(dir / "wide001.BMP", 854, 480, 10, 20, 30));
       options = options_with("MSVC");
       return std::string("wide001\n");
     },
     [](const ScratchDir&) { return std::string("Quenbel: AVIStreamSetFormat: コンバートに失敗しました。(BADFORMAT)"); },
     [](const ScratchDir&) {
       return std::string("Microsoft Video 1 (MSVC) の画像は幅と高さが 4 の倍数でなければなりません。この画像は 854x480 です。");
     }},
    {"PictureNoReaderTakes",
     [](const ScratchDir& dir, std::string&, CompressOptions&) {
       dir.write("walk001.gif", gif_picture);
       return std::string("walk001.gif\n");
     },
     [](const ScratchDir& dir) { return "Quenbel: ビットマップファイル(" + (dir / "walk001.gif") + ")を開けません"; },
     [](const ScratchDir& dir) {
       return dir / "walk001.gif" + " は GIF の画像で、この形式は読めません。読める形式: " + picture_formats_read();
     }},
    {"MovieFolderMissing",
     [](const ScratchDir& dir, std::string& movie, CompressOptions&) {
       EXPECT_TRUE(write_picture(dir / "a001.BMP", 16, 16, 1, 2, 3));
       movie = dir / "no/such/folder/out.avi";
       return std::string("a001\n");
     },
     [](const ScratchDir&) { return std::string("Quenbel: AVIFileOpen: コンバートに失敗しました。(FILEOPEN)"); },
     [](const ScratchDir& dir) { return dir / "no/such/folder/out.avi" + " を作れません: " + std::strerror(ENOENT); }},
    {"MovieNamedRelativelyIsShownInFull",
     [](const ScratchDir& dir, std::string& movie, CompressOptions&) {
       EXPECT_TRUE(write_picture(dir / "a001.BMP", 16, 16, 1, 2, 3));
       movie = "missing/../missing/out.avi";  // the run works in the scratch directory
       return std::string("a001\n");
     },
     [](const ScratchDir&) { return std::string("Quenbel: AVIFileOpen: コンバートに失敗しました。(FILEOPEN)"); },
     [](const ScratchDir& dir) { return dir / "missing/out.avi" + " を作れません: " + std::strerror(ENOENT); }},
    {"DiskFull",
     [](const ScratchDir& dir, std::string& movie, CompressOptions&) {
       EXPECT_TRUE(write_picture(dir / "a001.BMP", 16, 16, 1, 2, 3));
       movie = "/dev/full";
       return std::string("a001\n");
     },
     [](const ScratchDir&) { return std::string("Quenbel: AVIStreamWrite: コンバートに失敗しました。(FILEWRITED)"); },
     [](const ScratchDir&) { return std::string("/dev/full に書き込めません: ") + std::strerror(ENOSPC); }},
    {"UnknownCompressor",
     [](const ScratchDir& dir, std::string&, CompressOptions& options) {
       EXPECT_TRUE(write_picture(dir / "a001.BMP", 16, 16, 1, 2, 3));
       options = options_with("abcd");
       return std::string("a001\n");
     },
     [](const ScratchDir&) {
       return std::string("Quenbel: AVIMakeCompressedStream: コンバートに失敗しました。(NOCOMPRESS)");
     },
     [](const ScratchDir&) {
       return std::string("圧縮プログラム \"abcd\" はありません。使えるものは quenbel --list-codecs で一覧できます。");
     }},
};

void PrintTo(const CauseCase& c, std::ostream* out) { *out << c.name; }

struct BatchRun {
  int status = -1;
  std::string err;  // everything the run said on stderr
};

// The console batch run of the chart `chart` in `dir`, from inside `dir`.
BatchRun run_batch(const ScratchDir& dir, const std::string& chart, const std::string& movie,
                   const CompressOptions& options) {
  StartupValues values;
  values.ChartName = dir.write("anim.tch", chart);
  values.OutputName = movie;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  testing::internal::CaptureStderr();
  BatchRun run;
  run.status = run_console_batch(values, "BMP", options);
  run.err = testing::internal::GetCapturedStderr();
  fs::current_path(before);
  return run;
}

class CauseTest : public ::testing::TestWithParam<CauseCase> {};

TEST_P(CauseTest, MessageLineUnchangedThenItsCause) {
  const CauseCase& c = GetParam();
  ScratchDir dir;
  std::string movie = dir / "out.avi";
  CompressOptions options = uncompressed_options();
  const std::string chart = c.setup(dir, movie, options);
  const BatchRun run = run_batch(dir, chart, movie, options);
  EXPECT_EQ(run.status, batch_failed);
  const std::string expected = c.message(dir) + "\n  " + c.cause(dir) + "\n";
  // The message and its cause come first; only a picture's failure adds the step that failed.
  EXPECT_EQ(run.err.substr(0, expected.size()), expected) << run.err;
  EXPECT_LE(std::count(run.err.begin(), run.err.end(), '\n'), 3) << run.err;
}

INSTANTIATE_TEST_SUITE_P(Failures, CauseTest, ::testing::ValuesIn(cause_cases),
                         [](const ::testing::TestParamInfo<CauseCase>& info) { return std::string(info.param.name); });

// Each missing picture is a line, up to the sixteenth; past it one line says how many more there
// are and where the log that lists them all is.
class MissingPictures : public ::testing::TestWithParam<int> {};

TEST_P(MissingPictures, SixteenLinesThenHowManyMoreAndTheLog) {
  const int missing = GetParam();
  ScratchDir dir;
  const BatchRun run = run_batch(dir, "m[1-" + std::to_string(missing) + "]\n", dir / "out.avi", uncompressed_options());
  EXPECT_EQ(run.status, batch_failed);
  std::string expected;
  for (int n = 1; n <= std::min(missing, 16); ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "m%03d.BMP", n);
    expected += "Quenbel: ビットマップファイル(" + (dir / name) + ")を開けません\n";
  }
  if (missing > 16)
    expected += "Quenbel: ほかにも " + std::to_string(missing - 16) + " 個の画像が見つかりません。すべて " +
                (dir / "quenbel.log") + " に書きました。\n";
  EXPECT_EQ(run.err, expected);
  const std::string log = read_text(dir / "quenbel.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), missing);
  EXPECT_FALSE(fs::exists(dir / "out.avi"));
}

INSTANTIATE_TEST_SUITE_P(Counts, MissingPictures, ::testing::Values(24, 16, 1));

}  // namespace

// Save As in the window writes the container the name asks for, and refuses a compressor that
// container cannot hold before anything is written.
#include <sys/stat.h>

#include "tests/gui/app_support.h"

using namespace quenbel_menu;

namespace {

TEST_F(AppTest, SaveAsWritesTheContainerTheNameAsksFor) {
  // Set before the window is made. FFV1 is a codec that Matroska can hold, so this conversion is
  // expected to succeed.
  options.fccHandler = make_fourcc('F', 'F', 'V', '1');
  const std::string chart = write_animation(scratch, "anim", 3, 64, 48, ".wait 2\n");
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  const std::string movie = scratch.file("movie.mkv");
  prompts.movie_answer = QString::fromStdString(movie);
  app->action(CM_FILESAVEAS)->trigger();
  // Exactly one message is expected for the whole run, here the one reporting success.
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, QStringLiteral("コンバートに成功しました。"));
  // Reads the format and codec back from the written file, so the test does not rely on the name's
  // extension alone.
  const std::string probe = probe_video(movie, "format=format_name:stream=codec_name");
  EXPECT_NE(probe.find("format_name=matroska"), std::string::npos) << probe;
  EXPECT_NE(probe.find("codec_name=ffv1"), std::string::npos) << probe;
}

TEST_F(AppTest, SaveAsRefusesACompressorTheContainerCannotHold) {
  options.fccHandler = make_fourcc('M', 'S', 'V', 'C');
  const std::string chart = write_animation(scratch, "anim", 3, 64, 48);
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  const std::string movie = scratch.file("movie.mp4");
  prompts.movie_answer = QString::fromStdString(movie);
  app->action(CM_FILESAVEAS)->trigger();
  // The refusal is also a single message. It has to name both sides of the conflict, the container
  // and the compressor.
  ASSERT_EQ(prompts.messages.size(), 1u);
  const std::string text = prompts.messages[0].text.toStdString();
  EXPECT_NE(text.find("MP4"), std::string::npos) << text;
  EXPECT_NE(text.find("Microsoft Video 1"), std::string::npos) << text;
  struct stat info {};
  // stat() returns 0 only if the path exists, so any other result means that the refused run left
  // no file behind.
  EXPECT_NE(stat(movie.c_str(), &info), 0) << "a file was written";
}

}  // namespace

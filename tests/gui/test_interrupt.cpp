// SIGTERM to the window's batch mode: the run stops, the movie is closed and readable, 130.
#include <gtest/gtest.h>

#include <csignal>

#include <QApplication>
#include <QTimer>

#include "app/gui/window_app.h"
#include "app/settings.h"
#include "tests/gui/gui_support.h"

namespace {

// Start-up routines stay registered for every later application of the test program: this one
// acts for the one application it was armed for.
bool terminate_armed = false;

// The signal comes once the run waits for its second picture; it is raised on this thread, which
// holds it back for the window's event loop.
void terminate_while_waiting() {
  if (!terminate_armed) return;
  terminate_armed = false;
  QTimer::singleShot(300, [] { std::raise(SIGTERM); });
}

}  // namespace

TEST(Interrupt, SigtermStopsTheWindowBatchWithItsMovieClosed) {
  Scratch scratch;
  write_ppm(scratch.file("late001.PPM"), 32, 32, [](int, int) { return 0x336699u; });
  write_bytes(scratch.file("late.TCH"), "late[1-2]\n");  // late002 never comes
  StartupValues startup;
  startup.ChartName = scratch.file("late.TCH");
  startup.OutputName = scratch.file("late.avi");
  startup.WaitForPictures = true;
  std::string extension = "PPM";
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('D', 'I', 'B', ' ');
  char arg0[] = "quenbel";
  char* argv[] = {arg0, nullptr};
  int argc = 1;
  terminate_armed = true;
  qAddPreRoutine(&terminate_while_waiting);
  const int status = RunWindowApp(argc, argv, startup, extension, options);
  EXPECT_EQ(status, 130);
  const std::string probe = probe_video(scratch.file("late.avi"), "stream=width,nb_read_packets");
  EXPECT_EQ(probe_number(probe, "width"), 32);
  EXPECT_EQ(probe_number(probe, "nb_read_packets"), 1);
}

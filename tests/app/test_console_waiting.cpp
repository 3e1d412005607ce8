// The console's line while a run waits for a picture, on a real terminal (a pseudo-terminal):
// drawn from the run's state, so that a picture let go with its name still on show is no wait.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pty.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/console_frontend.h"
#include "chart/timechart.h"
#include "convert/conversion_run.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

class Terminal {
 public:
  Terminal() {
    int follower = -1;
    if (openpty(&leader_, &follower, nullptr, nullptr, nullptr) != 0) return;
    out_ = fdopen(follower, "w");
    fcntl(leader_, F_SETFL, O_NONBLOCK);
  }
  ~Terminal() {
    if (out_) std::fclose(out_);
    if (leader_ >= 0) close(leader_);
  }
  std::FILE* out() const { return out_; }
  // What reached the terminal so far.
  std::string read_all() {
    std::string text;
    char buffer[4096];
    for (;;) {
      pollfd p{leader_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) break;
      const ssize_t got = read(leader_, buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, std::size_t(got));
    }
    return text;
  }

 private:
  int leader_ = -1;
  std::FILE* out_ = nullptr;
};

TEST(ConsoleWaiting, LineComesFromTheWaitingStateNotFromAPictureLetGo) {
  Terminal terminal;
  ASSERT_NE(terminal.out(), nullptr);
  ASSERT_TRUE(isatty(fileno(terminal.out())));
  ScratchDir dir;
  Timechart chart;
  ASSERT_EQ(LoadTimechart(chart, write_file(dir / "anim.tch", "a001\na002\n")), 1);
  ASSERT_TRUE(write_picture(dir / "a001.BMP", 16, 8, 1, 2, 3));
  ConsoleFrontend frontend(terminal.out());
  ConversionRun run(chart, "BMP", frontend);
  frontend.set_run(&run);

  // No run is waiting: no picture and a name is what a run shows when it lets go of its picture.
  frontend.ShowPicture(nullptr, "a001.BMP" + std::string(30, ' '));
  EXPECT_EQ(terminal.read_all(), "");

  std::atomic<bool> done{false};
  std::string while_waiting;
  std::thread renderer([&] {
    while (!done.load() && !run.status().waiting()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The line is drawn just after the state changes.
    for (int i = 0; i < 100 && while_waiting.find("a002") == std::string::npos; ++i) while_waiting += terminal.read_all();
    ASSERT_TRUE(write_picture(dir / "a002.BMP", 16, 8, 4, 5, 6));
  });
  const int written = run.ConvertTimechart(dir / "out.avi", uncompressed_options(), true, false);
  done.store(true);
  renderer.join();
  frontend.finish();
  EXPECT_EQ(written, 1);
  EXPECT_NE(while_waiting.find("待機: a002.BMP"), std::string::npos) << while_waiting;
  EXPECT_EQ(while_waiting.find("待機: a001.BMP"), std::string::npos) << while_waiting;
  EXPECT_EQ(terminal.read_all().find("待機"), std::string::npos) << "one wait, one line";
}

}  // namespace

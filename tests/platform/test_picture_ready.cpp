// The complete-picture test and the wait on a directory.
#include "platform/picture_ready.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace fs = std::filesystem;

namespace {

using quenbel_test::write_bytes;

// Another process holding `path` open (for writing) until it is destroyed.
class Holder {
 public:
  // Two pipes keep both processes in step: the child reports over `ready` whether it could open
  // the file, and the constructor blocks until that byte arrives. When it returns with opened()
  // true, the file is already held. If a pipe cannot be made, pid_ stays -1 and opened() false.
  explicit Holder(const fs::path& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      // The child must drop its own copy of the write end, or its read below would never see the
      // end of the pipe.
      close(release[1]);
      // No O_CREAT and no O_TRUNC: a missing file is answered with 'n', and an existing one keeps
      // its bytes.
      const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
      char byte = fd >= 0 ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(2);
      if (read(release[0], &byte, 1) < 0) _exit(3);
      _exit(0);
    }
    // With this copy closed, a child that dies before answering makes the read below return 0
    // instead of blocking for good.
    close(ready[1]);
    close(release[0]);
    release_fd_ = release[1];
    char byte = 0;
    opened_ = read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  // Closing must come before waitpid, since the child exits only after the close. Once waitpid
  // returns, the child's descriptor is gone too, so a test may check the file right after the
  // block.
  ~Holder() {
    if (release_fd_ >= 0) close(release_fd_);  // the child's read returns and it exits
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  bool opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  bool opened_ = false;
};

class PictureReadyTest : public ::testing::Test {
 protected:
  quenbel_test::ScratchDir scratch_;
  // Initialised from scratch_, so it must stay declared after it.
  const fs::path dir_ = scratch_.path();
};

TEST_F(PictureReadyTest, ProcessHoldingTheFileIsSeenByLeaseAndScan) {
  const fs::path file = dir_ / "pic001.BMP";
  write_bytes(file, "BM....");
  EXPECT_FALSE(held_open_elsewhere(file));
  EXPECT_FALSE(held_open_by_scan(file));
  {
    Holder holder(file);
    ASSERT_TRUE(holder.opened());
    EXPECT_TRUE(held_open_elsewhere(file));
    EXPECT_TRUE(held_open_by_scan(file));
  }
  EXPECT_FALSE(held_open_elsewhere(file));
  EXPECT_FALSE(held_open_by_scan(file));
  // A file that does not exist counts as not held, not as an error.
  EXPECT_FALSE(held_open_elsewhere(dir_ / "missing.BMP"));
}

TEST_F(PictureReadyTest, CheckGoesFromMissingThroughEmptyAndHeldToComplete) {
  const fs::path file = dir_ / "a001.BMP";
  // One object follows the file through all its states, and may be made before the file exists.
  PictureCheck check(file);
  EXPECT_EQ(check.look(), PictureCheck::State::Missing);
  write_bytes(file, "");
  EXPECT_EQ(check.look(), PictureCheck::State::Empty);
  write_bytes(file, "some bytes");
  {
    Holder holder(file);
    ASSERT_TRUE(holder.opened());
    EXPECT_EQ(check.look(), PictureCheck::State::HeldOpen);
  }
  EXPECT_EQ(check.look(), PictureCheck::State::Complete);
  EXPECT_FALSE(on_network_file_system(file));

  // A directory bearing a picture's name is no picture, whatever it holds.
  fs::create_directory(dir_ / "b001.BMP");
  EXPECT_EQ(PictureCheck(dir_ / "b001.BMP").look(), PictureCheck::State::Missing);
}

TEST_F(PictureReadyTest, OnANetworkFileSystemThePictureMustKeepItsSizeForASecond) {
  const fs::path file = dir_ / "n001.BMP";
  write_bytes(file, "first part");
  // The flag has the file treated as a network one, wherever the scratch directory lies.
  PictureCheck check(file, true);
  EXPECT_EQ(check.look(), PictureCheck::State::Changing);
  EXPECT_EQ(check.look(), PictureCheck::State::Changing);  // a moment later proves nothing
  std::this_thread::sleep_for(PictureCheck::network_settle_time / 2);
  write_bytes(file, "first part, second part");  // still growing: the clock starts again
  EXPECT_EQ(check.look(), PictureCheck::State::Changing);
  // Counted from the look just above, the first to see the new size; the 100 ms are a margin.
  std::this_thread::sleep_for(PictureCheck::network_settle_time + std::chrono::milliseconds(100));
  EXPECT_EQ(check.look(), PictureCheck::State::Complete);
  // A local file is complete at the first look.
  EXPECT_EQ(PictureCheck(file, false).look(), PictureCheck::State::Complete);
}

TEST_F(PictureReadyTest, WatchWakesOnEachWayAPictureArrives) {
  // Created and closed after writing, renamed in, or the wake descriptor: each ends the wait.
  enum Way { Write, Rename };
  for (Way way : {Write, Rename}) {
    // Made before the thread starts, so no event can slip by, and anew for each way, so events of
    // the first cannot end the second wait. The -1 means there is no wake descriptor.
    DirectoryWatch watch(dir_, -1);
    const fs::path target = dir_ / (way == Write ? "w001.BMP" : "r001.BMP");
    std::thread renderer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (way == Write) {
        write_bytes(target, "picture");
      } else {
        // The suffix is added to the path without a slash: as long as dir_ does not end in one,
        // the file is written beside the watched directory and only the rename touches it.
        const fs::path staging = fs::path(dir_.string() + "-staging");
        write_bytes(staging, "picture");
        fs::rename(staging, target);
      }
    });
    const auto start = std::chrono::steady_clock::now();
    const auto woken = watch.wait(10000);
    const auto waited = std::chrono::steady_clock::now() - start;
    renderer.join();
    EXPECT_EQ(woken, DirectoryWatch::Woken::DirectoryChanged) << "way " << way;
    // Far below the 10 s timeout, so a wait that merely ran out cannot pass.
    EXPECT_LT(waited, std::chrono::seconds(5));
  }
}

TEST_F(PictureReadyTest, WakeSignalEndsAWaitAndTimeoutEndsAQuietOne) {
  WakeSignal wake;
  ASSERT_GE(wake.fd(), 0);
  // The watch uses the signal's descriptor, so the signal is declared first and outlives it.
  DirectoryWatch watch(dir_, wake.fd());
  EXPECT_EQ(watch.wait(20), DirectoryWatch::Woken::Timeout);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    wake.wake();
  });
  EXPECT_EQ(watch.wait(10000), DirectoryWatch::Woken::WakeFd);
  stopper.join();
  wake.clear();
  EXPECT_EQ(watch.wait(0), DirectoryWatch::Woken::Timeout);
  // A directory event is ignored when only the pause is asked for.
  write_bytes(dir_ / "x001.BMP", "x");
  EXPECT_EQ(watch.wait(20, false), DirectoryWatch::Woken::Timeout);
  // Nothing was written since the pause, so the pause must have left the event pending for this
  // wait to find.
  EXPECT_EQ(watch.wait(20, true), DirectoryWatch::Woken::DirectoryChanged);
}

TEST_F(PictureReadyTest, BlockedWaitUsesNoProcessor) {
  DirectoryWatch watch(dir_, -1);
  rusage before {}, after {};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(watch.wait(1000), DirectoryWatch::Woken::Timeout);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  getrusage(RUSAGE_SELF, &after);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  // User plus system time of the whole process. For a wait of 1 s the limit below is about 0.1 s,
  // which a busy loop would far exceed.
  const double cpu = seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) -
                     seconds(before.ru_stime);
  EXPECT_GE(wall, 0.9);
  EXPECT_LT(cpu, 0.1 * wall);
}

TEST(DirectoryOf, KeepsEverythingBeforeTheLastSlash) {
  EXPECT_EQ(directory_of("pic001.BMP"), "");
  EXPECT_EQ(directory_of("anim/pic001.BMP"), "anim");
  // The root keeps its slash, as "" already stands for a name without any directory.
  EXPECT_EQ(directory_of("/pic001.BMP"), "/");
  EXPECT_EQ(directory_of("/a/b/c.BMP"), "/a/b");
}

}  // namespace

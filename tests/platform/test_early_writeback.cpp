// Asking for a file's pages to go to the disk while it is written: the ranges asked for, and
// which files get a thread at all.
#include "platform/early_writeback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

using quenbel_test::ScratchDir;
using Range = std::pair<std::int64_t, std::int64_t>;  // offset, bytes

// The requests as the thread makes them.
struct Requests {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Range> ranges;

  EarlyWriteback::Start recorder() {
    return [this](std::int64_t offset, std::int64_t bytes) {
      std::lock_guard lock(mutex);
      ranges.emplace_back(offset, bytes);
      arrived.notify_all();
    };
  }
  // The requests once there are `count` of them; what there is after a generous wait otherwise,
  // which the comparison then shows.
  std::vector<Range> when(std::size_t count) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, std::chrono::seconds(20), [&] { return ranges.size() >= count; });
    return ranges;
  }
};

TEST(EarlyWriteback, AsksForEachStepWrittenAndNothingTwice) {
  Requests requests;
  {
    EarlyWriteback writeback(requests.recorder(), 100);
    ASSERT_TRUE(writeback.active());
    // The steps as a writer of frames of 60 bytes reaches them: 120 is the first past a step,
    // and the next request covers everything from there to 240.
    for (const std::int64_t end : {60, 120}) writeback.written_up_to(end);
    EXPECT_EQ(requests.when(1), (std::vector<Range>{{0, 120}}));
    writeback.written_up_to(90);  // below what was written already
    for (const std::int64_t end : {180, 240}) writeback.written_up_to(end);
    EXPECT_EQ(requests.when(2), (std::vector<Range>{{0, 120}, {120, 120}}));
    // Less than a step past the last request is left to the close.
    writeback.written_up_to(300);
  }
  EXPECT_EQ(requests.ranges, (std::vector<Range>{{0, 120}, {120, 120}}));
}

TEST(EarlyWriteback, OnlyRegularFilesGetAThread) {
  ScratchDir dir;
  const std::string file = dir.file("movie.avi");
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  {
    EarlyWriteback regular(fd, 4096);
    EarlyWriteback pipe(pipe_fds[1], 4096);
    EarlyWriteback closed(-1, 4096);
    EXPECT_TRUE(regular.active());
    EXPECT_FALSE(pipe.active());
    EXPECT_FALSE(closed.active());
    // The requests for a real file change nothing in it.
    const std::string bytes(3 * 4096 + 17, 'q');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    regular.written_up_to(std::int64_t(bytes.size()));
    pipe.written_up_to(std::int64_t(bytes.size()));
  }
  std::string back(3 * 4096 + 17 + 1, '\0');
  EXPECT_EQ(::pread(fd, back.data(), back.size(), 0), ssize_t(3 * 4096 + 17));
  back.pop_back();
  EXPECT_EQ(back, std::string(3 * 4096 + 17, 'q'));
  ::close(fd);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

}  // namespace

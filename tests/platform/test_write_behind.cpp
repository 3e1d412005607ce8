// Bytes written from a thread of their own: in the order handed over, from where they lie, each
// owner let go once its bytes are in; and a write the system refused kept as the failure.
#include "platform/write_behind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace {

using quenbel_test::ScratchDir;

std::shared_ptr<std::vector<std::uint8_t>> bytes_of(const std::string& text) {
  return std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
}

// The span points into the owner's buffer without copying, and the shared pointer beside it keeps
// that buffer alive. The vector must not be resized afterwards, as its bytes could move.
WriteBehind::Piece piece(const std::shared_ptr<std::vector<std::uint8_t>>& owner, std::size_t from, std::size_t n) {
  return WriteBehind::Piece{owner, std::span<const std::uint8_t>(owner->data() + from, n)};
}

TEST(WriteBehind, WritesPiecesInOrderAndLetsTheirOwnersGo) {
  ScratchDir dir;
  const std::string path = dir.file("out.bin");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  std::vector<std::int64_t> ends;
  std::string expected;
  std::weak_ptr<std::vector<std::uint8_t>> first_owner;
  {
    // `ends` is declared before `behind` and read only after the block has destroyed it.
    WriteBehind behind(fd, [&](std::int64_t end) { ends.push_back(end); });
    // More hand-overs than may wait at once, each of pieces from two owners, one of them split.
    for (int i = 0; i < 3 * int(WriteBehind::max_waiting); ++i) {
      const auto a = bytes_of("frame " + std::to_string(i) + ":");
      const auto b = bytes_of(std::string(std::size_t(1000 + i), char('a' + i % 26)));
      if (i == 0) first_owner = a;
      // For i = 0 this is "fra", 1000 times 'a', then "me 0:", so `end` is 8 + 1000 = 1008.
      // Lengths and letters vary with i, so pieces swapped or lost show up in the file.
      std::vector<WriteBehind::Piece> pieces{piece(a, 0, 3), piece(b, 0, b->size()), piece(a, 3, a->size() - 3)};
      const std::int64_t end = std::int64_t(expected.size() + a->size() + b->size());
      expected += std::string(a->begin(), a->begin() + 3) + std::string(b->begin(), b->end()) +
                  std::string(a->begin() + 3, a->end());
      // The result numbers the hand-overs from 1, the same count that done() reaches.
      EXPECT_EQ(behind.hand_over(pieces, end), i + 1);
      // The caller's vector is emptied, so it holds no owner back; the expired() check below
      // relies on this.
      EXPECT_TRUE(pieces.empty());
    }
    EXPECT_TRUE(behind.drain());
    EXPECT_EQ(behind.done(), 3 * std::int64_t(WriteBehind::max_waiting));
    EXPECT_EQ(behind.error(), 0);
    EXPECT_TRUE(first_owner.expired()) << "a piece written keeps its owner no longer";
  }
  ::close(fd);
  std::ifstream in(path, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, expected);
  ASSERT_EQ(ends.size(), 3 * WriteBehind::max_waiting);
  EXPECT_EQ(ends.back(), std::int64_t(expected.size()));
}

TEST(WriteBehind, AFailedWriteIsKeptAndNothingCountsAsDone) {
  // On Linux each write to this device fails with ENOSPC.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd < 0) GTEST_SKIP() << "no /dev/full here";
  int told = 0;
  {
    WriteBehind behind(fd, [&](std::int64_t) { ++told; });
    std::vector<WriteBehind::Piece> pieces{piece(bytes_of("refused"), 0, 7)};
    behind.hand_over(pieces, 7);
    EXPECT_FALSE(behind.drain());
    EXPECT_EQ(behind.error(), ENOSPC);
    EXPECT_EQ(behind.done(), 0);
    // After a failure this returns false instead of blocking for a hand-over that will never be
    // done.
    EXPECT_FALSE(behind.wait_for(1));
    pieces = {piece(bytes_of("later"), 0, 5)};
    // The end is the running total, 7 + 5 = 12, although the first 7 bytes never got written.
    behind.hand_over(pieces, 12);
    EXPECT_FALSE(behind.drain());
    EXPECT_EQ(behind.done(), 0) << "done() stays where the failure left it";
  }
  // The callback hears only of bytes that were written, so a refused write must not reach it.
  EXPECT_EQ(told, 0);
  ::close(fd);
}

}  // namespace

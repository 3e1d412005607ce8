// A movie that must go back to finish its header (AVI's sizes and index, MP4's and QuickTime's
// index) is refused before anything is written when the output is a pipe; Matroska streams.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "convert/codec_catalogue.h"
#include "convert/compress_options.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr std::uint32_t code(const char* s) { return make_fourcc(s[0], s[1], s[2], s[3]); }

TEST(OutputPipes, ContainersThatSeekAreRefusedForAPipe) {
  quenbel_test::ScratchDir dir;
  const struct {
    const char* name;
    bool pipe;
    bool refused;
  } cases[] = {
      {"p.mp4", true, true},  {"p.MOV", true, true},   {"p.avi", true, true},   {"p", true, true},
      {"p.mkv", true, false}, {"f.mp4", false, false}, {"new.mp4", false, false},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    if (c.pipe) ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    else if (std::string(c.name) != "new.mp4") dir.write(c.name, "old");
    const std::string refusal = container_refusal(path, code("MJPG"));
    EXPECT_EQ(!refusal.empty(), c.refused) << c.name << ": " << refusal;
    if (c.refused) {
      EXPECT_NE(refusal.find(path + " is a pipe"), std::string::npos) << refusal;
      EXPECT_NE(refusal.find(".mkv"), std::string::npos) << refusal;
    }
  }
}

}  // namespace

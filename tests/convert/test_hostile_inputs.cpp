// Runs against what a damaged or hostile set of files can do: a log replaced by a link, an output
// that names an input, pictures whose headers claim more than their files hold.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

#include "chart/timechart.h"
#include "convert/conversion_run.h"
#include "convert/picture_log.h"
#include "tests/convert/conversion_run_support.h"

using namespace run_test;

namespace {

// Each test works in its own scratch directory: it puts charts, pictures or links there, drives a
// ConversionRun or a PictureLog over them, and then judges the outcome by the return value, the
// messages kept by the recording frontend and what is left on disk. The chart has to be loaded
// before a run is built on it, since both share the fixture's chart object. The parameterised
// tests further down reuse this fixture and take their files, output name and expected refusal
// from a table.
class HostileInputTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test writes its files under an
  // empty directory path.
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  void load_chart(const std::string& text, const std::string& name = "anim.tch") {
    chart_path_ = write_file(dir_ / name, text);
    ASSERT_EQ(LoadTimechart(chart_, chart_path_), 1);
  }
  void picture(const std::string& name) { ASSERT_TRUE(write_picture(dir_ / name, 32, 24, 200, 100, 50)) << name; }

  ScratchDir dir_;
  Timechart chart_;
  std::string chart_path_;
  // Messages pile up over all runs of one test, so a test with a second run has to clear them
  // before it can index from 0 again.
  RecordingFrontend frontend_;
  CompressOptions options_ = uncompressed_options();
};

TEST_F(HostileInputTest, LogThatIsASymbolicLinkIsNotFollowed) {
  load_chart("m001\n");
  const std::string victim = write_file(dir_ / "victim.txt", "nine byte");
  const std::string log = dir_ / "quenbel.log";
  ASSERT_EQ(::symlink(victim.c_str(), log.c_str()), 0);
  ConversionRun run(chart_, "BMP", frontend_);
  // The result is 0 because m001 was never made; that missing picture is also what gives the log
  // something to record.
  EXPECT_EQ(run.CheckPictures(log), 0);
  EXPECT_EQ(read_text(victim), "nine byte");
  struct stat st {};
  // lstat looks at the link itself, where stat would report on victim.txt and could not show that
  // the link is still in place.
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  // The missing picture is reported, and so is the log that was not written.
  ASSERT_EQ(frontend_.messages.size(), 2u);
  EXPECT_NE(frontend_.messages[1].find("quenbel.log"), std::string::npos) << frontend_.messages[1];
  EXPECT_NE(frontend_.messages[1].find("symbolic link"), std::string::npos) << frontend_.messages[1];
}

TEST_F(HostileInputTest, LogIsAppendedAndADanglingLinkCreatesNothing) {
  const std::string log = dir_ / "quenbel.log";
  {
    // The inner scopes destroy the first log before the second opens the same path, so finding
    // both names below proves that reopening keeps the earlier text.
    PictureLog first(log);
    first.append_missing("a001.BMP");
  }
  {
    PictureLog second(log);
    second.append_missing("b001.BMP");
    EXPECT_EQ(second.open_error(), "");
  }
  const std::string text = read_text(log);
  EXPECT_NE(text.find("a001.BMP"), std::string::npos);
  EXPECT_NE(text.find("b001.BMP"), std::string::npos);

  const std::string dangling = dir_ / "dangling.log";
  const std::string target = dir_ / "made-through-link";
  // The target does not exist, so an open that followed the link and created files would leave it
  // behind as evidence.
  ASSERT_EQ(::symlink(target.c_str(), dangling.c_str()), 0);
  PictureLog linked(dangling);
  // Appending before the checks makes them hold whether the file is opened on construction or at
  // the first line written.
  linked.append_missing("c001.BMP");
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_NE(linked.open_error().find("symbolic link"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(HostileInputTest, DamagedPictureFailsTheRunWithItsReasonAndATruncatedOneIsWarnedOf) {
  load_chart("a001\nb001.ppm\n");
  picture("a001.BMP");
  // 32 x 24 pixels of which the file holds 10 rows and a little.
  write_file(dir_ / "b001.ppm", "P6 32 24 255\n" + std::string(32 * 3 * 10 + 5, '\x40'));
  {
    ConversionRun run(chart_, "BMP", frontend_);
    ASSERT_EQ(run.ConvertTimechart(dir_ / "out.avi", options_, false, false), 1);
    ASSERT_EQ(frontend_.messages.size(), 1u);
    EXPECT_NE(frontend_.messages[0].find(dir_ / "b001.ppm"), std::string::npos) << frontend_.messages[0];
    // A row takes 32 * 3 = 96 bytes, so the 965 bytes written hold 10 whole rows and 5 bytes; the
    // partial row counts as missing, giving 24 - 10 = 14.
    EXPECT_NE(frontend_.messages[0].find("14 of its 24 rows are missing"), std::string::npos)
        << frontend_.messages[0];
    // The truncated picture still takes its place in the movie, as the second picture at frame 1.
    EXPECT_EQ(probe_movie(dir_ / "out.avi").picture_positions, (std::vector<long>{0, 1}));
  }

  // 83 bytes claiming 18000 x 19000: refused, with the reason, and nothing of it is written.
  write_file(dir_ / "b001.ppm", "P6\n18000 19000\n255\n" + std::string(64, 'x'));
  frontend_.messages.clear();
  ConversionRun run(chart_, "BMP", frontend_);
  EXPECT_EQ(run.ConvertTimechart(dir_ / "out2.avi", options_, false, false), 0);
  ASSERT_GE(frontend_.messages.size(), 2u);
  EXPECT_NE(frontend_.messages[0].find("damaged"), std::string::npos) << frontend_.messages[0];
  EXPECT_NE(frontend_.messages[0].find("18000 x 19000"), std::string::npos) << frontend_.messages[0];
  // Only a001 is in the movie, at frame 0: the failed run leaves a readable file with what came
  // before the refused picture.
  EXPECT_EQ(probe_movie(dir_ / "out2.avi").picture_positions, std::vector<long>{0});
}

}  // namespace

namespace {

struct OverwriteCase {
  const char* name;
  const char* chart;
  std::vector<const char*> pictures;  // made before the check
  const char* output;                 // relative to the scratch directory
  const char* link_to;                // when set, the output is made as a symbolic link to it
  bool hard_link;                     // ... or as a hard link
  const char* input;                  // the input named, "" when the output is no input
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const OverwriteCase& c, std::ostream* os) { *os << c.name; }

class OverwriteTest : public HostileInputTest, public ::testing::WithParamInterface<OverwriteCase> {};

TEST_P(OverwriteTest, MovieOverAnInputIsRefusedBeforeAnythingIsOpened) {
  const OverwriteCase& c = GetParam();
  load_chart(c.chart);
  for (const char* name : c.pictures) picture(name);
  const std::string output = dir_ / c.output;
  if (c.link_to) {
    const std::string target = dir_ / c.link_to;
    // The link is made after the chart and the pictures because a hard link needs an existing
    // target.
    ASSERT_EQ(c.hard_link ? ::link(target.c_str(), output.c_str()) : ::symlink(target.c_str(), output.c_str()), 0);
  }
  // Output and input may spell one file differently: "./f001.BMP" against "f001.BMP", or a link's
  // name against its target. The refusal has to name both spellings.
  const std::string input_path = std::string(c.input).empty() ? "" : dir_ / c.input;
  const std::string before = input_path.empty() ? "" : read_text(input_path);

  ConversionRun run(chart_, "BMP", frontend_);
  run.ChartPath = chart_path_;
  // With waiting on, the refusal must come before any wait: in the case with no pictures made,
  // nothing would ever supply them.
  const int result = run.ConvertTimechart(output, options_, /*wait=*/true, false);
  // An empty input marks the cases that must succeed. F001.BMP is one of them: f001.BMP exists
  // under its exact name, so the output in other letters is a separate file. By contrast, f003.BMP
  // is refused when only f003.bmp is there to serve as that picture.
  if (input_path.empty()) {
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(frontend_.messages.empty()) << frontend_.messages[0];
    return;
  }
  EXPECT_EQ(result, 0);
  ASSERT_EQ(frontend_.messages.size(), 1u);
  EXPECT_NE(frontend_.messages[0].find(output), std::string::npos) << frontend_.messages[0];
  EXPECT_NE(frontend_.messages[0].find(input_path), std::string::npos) << frontend_.messages[0];
  // The picture still to come has no file whose contents could be compared, so only its message is
  // checked.
  if (fs::exists(input_path)) {
    EXPECT_EQ(read_text(input_path), before);
  }
  EXPECT_FALSE(fs::exists(dir_ / "quenbel.log"));
}

// -W is on: pictures not there yet are still waited for, so a missing one is no failure.
INSTANTIATE_TEST_SUITE_P(
    Outputs, OverwriteTest,
    ::testing::Values(
        OverwriteCase{"picture", "f[1-5]\n", {"f001.BMP", "f002.BMP", "f003.BMP", "f004.BMP", "f005.BMP"},
                      "f003.BMP", nullptr, false, "f003.BMP"},
        OverwriteCase{"chart", "f[1-2]\n", {"f001.BMP", "f002.BMP"}, "anim.tch", nullptr, false, "anim.tch"},
        OverwriteCase{"picture_in_a_repeat", ".rep 3\nf001\n.endrep\nf[2-3]\n", {"f001.BMP", "f002.BMP", "f003.BMP"},
                      "./f001.BMP", nullptr, false, "f001.BMP"},
        OverwriteCase{"symbolic_link_to_a_picture", "f[1-2]\n", {"f001.BMP", "f002.BMP"}, "movie.avi", "f002.BMP",
                      false, "f002.BMP"},
        OverwriteCase{"hard_link_to_the_chart", "f[1-2]\n", {"f001.BMP", "f002.BMP"}, "movie.avi", "anim.tch", true,
                      "anim.tch"},
        OverwriteCase{"picture_found_in_another_case", "f[1-3]\n", {"f001.BMP", "f002.BMP", "f003.bmp"}, "f003.BMP",
                      nullptr, false, "f003.bmp"},
        OverwriteCase{"picture_still_to_come", "g[1-3]\n", {}, "G002.bmp", nullptr, false, "g002.BMP"},
        OverwriteCase{"another_name", "f[1-2]\n", {"f001.BMP", "f002.BMP"}, "movie.avi", nullptr, false, ""},
        OverwriteCase{"same_letters_other_file", "f[1-2]\n", {"f001.BMP", "f002.BMP"}, "F001.BMP", nullptr, false,
                      ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

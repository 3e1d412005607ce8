/*
 * Checks the list of warnings that loading a chart can fill in, both for its contents and for
 * having no effect on the chart. Each row of a table gives a chart text and the warnings it should
 * yield as short strings. Two parameterized tests run over the table: one compares the strings,
 * the other the running orders with and without a list. Separate tests cover repeats nested past
 * the walk's limit of 16 and a chart file that is refused.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "chart/timechart.h"
#include "chart_support.h"

namespace {

// "LINE KIND DIRECTIVE ARGUMENT [NUMBER]" per warning.
std::string describe(const ChartWarning& w) {
  // Indexed by w.kind, so the strings must stand in the order of the enumerators of ChartWarning;
  // a kind added in the middle there would shift the words here.
  static const char* const kinds[] = {"unknown", "nan", "partial", "open-rep", "stray-endrep"};
  // An empty argument still leaves the blank in front of it, so expected strings such as "1
  // unknown .foo " end in a space.
  std::string text = std::to_string(w.line) + " " + kinds[w.kind] + " " + w.directive + " " + w.argument;
  if (w.kind == ChartWarning::number_with_text || w.kind == ChartWarning::not_a_number) text += " " + std::to_string(w.number);
  return text;
}

struct WarningCase {
  const char* label;
  std::string text;
  std::vector<std::string> warnings;
};

const WarningCase warning_cases[] = {
    {"clean chart", ".timechart\n.wait 2 .speed -3\n.rep 2\na001\n.endrep\n.V1 bell .opm x\n.endchart\n.foo\n", {}},
    {"unknown directive before a picture", ".timechart\n\n.repeat 100\na001\n", {"3 unknown .repeat 100"}},
    {"unknown directive before a directive", ".foo .wait 3\n.Bar\n", {"1 unknown .foo ", "2 unknown .Bar "}},
    {"numbers that are none", ".wait pic001\n.speed x\n.rep -\n", {"1 nan .wait pic001 0", "2 nan .speed x 0", "3 nan .rep - 0"}},
    {"numbers followed by text", ".wait 3x\n.rep +2a\na001\n.endrep\n", {"1 partial .wait 3x 3", "2 partial .rep +2a 2"}},
    {"rep without endrep", "a001\n.rep 3\nb001\n.rep 2\nc001\n.endrep\n", {"2 open-rep .rep 3"}},
    {"endrep without rep", "a001\n.endrep\n.rep 2 b001 .endrep .ENDREP\n", {"2 stray-endrep .endrep ", "3 stray-endrep .ENDREP "}},
    // .rep 0 appends nothing, so its .endrep closes the .rep around it, as the walk does.
    {"rep 0 gives its endrep to the outer rep", ".rep 2\na001\n.rep 0\nb001\n.endrep\nc001\n.endrep\n",
     {"7 stray-endrep .endrep "}},
    {"in line order", ".rep 2\n.endrep .endrep\n.zz\n", {"2 stray-endrep .endrep ", "3 unknown .zz "}},
    {"open rep sorted among the others", ".rep 2\na001\n.wait x\n", {"1 open-rep .rep 2", "3 nan .wait x 0"}},
};

class ChartWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(ChartWarnings, AreReportedWithTheirLines) {
  const WarningCase& c = GetParam();
  auto chart = std::make_unique<Timechart>();
  std::vector<ChartWarning> warnings;
  ASSERT_EQ(load_timechart_from_bytes(*chart, c.text, "", nullptr, &warnings), 1);
  std::vector<std::string> got;
  for (const ChartWarning& w : warnings) got.push_back(describe(w));
  EXPECT_EQ(got, c.warnings);
}

TEST_P(ChartWarnings, LeaveTheRunningOrderAsItIs) {
  const WarningCase& c = GetParam();
  auto quiet = std::make_unique<Timechart>();
  auto told = std::make_unique<Timechart>();
  std::vector<ChartWarning> warnings;
  ASSERT_EQ(load_timechart_from_bytes(*quiet, c.text, ""), 1);
  ASSERT_EQ(load_timechart_from_bytes(*told, c.text, "", nullptr, &warnings), 1);
  EXPECT_EQ(running_order(*told), running_order(*quiet));
}

INSTANTIATE_TEST_SUITE_P(Cases, ChartWarnings, ::testing::ValuesIn(warning_cases),
                         [](const auto& info) {
                           // gtest takes letters, digits and underscores in these names and wants
                           // them unique, so two labels must differ in more than punctuation.
                           std::string name;
                           for (const char ch : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// The pairing follows the walk: past 16 open repeats a .rep is passed over and its .endrep
// closes the 16th, so the outermost .rep is the one left open.
TEST(ChartWarningsDepth, SeventeenthRepeatIsPassedOverAsInTheWalk) {
  std::string text;
  for (int i = 0; i < 17; ++i) text += ".rep 1\n";
  text += "a001\n";
  for (int i = 0; i < 16; ++i) text += ".endrep\n";
  auto chart = std::make_unique<Timechart>();
  std::vector<ChartWarning> warnings;
  ASSERT_EQ(load_timechart_from_bytes(*chart, text, "", nullptr, &warnings), 1);
  ASSERT_EQ(warnings.size(), 0u) << describe(warnings[0]);
  text += ".endrep\n";
  ASSERT_EQ(load_timechart_from_bytes(*chart, text, "", nullptr, &warnings), 1);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(describe(warnings[0]), "35 stray-endrep .endrep ");
}

TEST(ChartWarningsFile, ARefusedChartLeavesNoWarnings) {
  ScratchDir dir;
  const WorkingDirectory inside(dir.path());  // the chart is loaded by a bare name
  // .foo alone would give a warning, but the 5003-byte name behind it gets the whole chart
  // refused.
  dir.write("long.TCH", ".foo\n" + std::string(5000, 'p') + "001\n");
  auto chart = std::make_unique<Timechart>();
  // Starts with a leftover entry, so an empty list afterwards shows that the load clears what the
  // caller passed in.
  std::vector<ChartWarning> warnings{{ChartWarning::unknown_directive, 9, ".old", "", 0}};
  std::string error;
  EXPECT_EQ(LoadTimechart(*chart, "long", &error, &warnings), 0);
  EXPECT_TRUE(warnings.empty());
  EXPECT_EQ(timechart_file_path("long"), "long.TCH");
  EXPECT_EQ(timechart_file_path("a.tch"), "a.tch");
}

}  // namespace

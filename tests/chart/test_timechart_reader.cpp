/*
 * Checks how chart text becomes an event table: tokens, comments, directives, ranges, repeats,
 * name limits and the lookup of chart files. A table pairs texts with their expected running
 * order; each text is written to a scratch directory, loaded by its bare name and walked back into
 * strings. Other tests feed bytes straight to the reader to look at table entries, the 256-entry
 * limit and refused names. The tests that use files run inside the scratch directory, so a bare
 * chart name puts no directory in front of the frame names.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "chart/timechart.h"
#include "chart_support.h"
#include "platform/file_lookup.h"

namespace {

struct ChartCase {
  const char* label;
  std::string text;
  std::vector<std::string> order;  // "name wait speed" or "voice name number"
};

// Strings with embedded NUL or bytes above 0x7F.
std::string bytes(const char* data, std::size_t size) { return std::string(data, size); }

// A frame plays with wait 1 and speed 2 until a directive says otherwise, and .wait 0 leaves the
// wait as it was. .voice and .V9 both give voice number 4. A range with no last number runs to 0,
// so pic[1-] gives 1 and 0. In these rows a name of up to four bytes without a frame number gets
// no extension: abcd stays as it is, while title becomes title.BMP.
const ChartCase chart_cases[] = {
    {"empty file", "", {}},
    {"only timechart and endchart", ".timechart\n.endchart\n", {}},
    {"last picture without line end", "pic001", {"pic001.BMP 1 2"}},
    {"last picture with line end", "pic001\n", {"pic001.BMP 1 2"}},
    {"range closing the file", "pic[1-2]", {"pic001.BMP 1 2", "pic002.BMP 1 2"}},
    {"single token closing the file", "a001 (", {"a001.BMP 1 2", "( 1 2"}},
    {"directives in any case", ".TIMECHART\n.WAIT 3\npic001\n.Speed 4\n.REP 2\na001\n.EndRep\n",
     {"pic001.BMP 3 2", "a001.BMP 3 4", "a001.BMP 3 4"}},
    {"comment before a range", "pic/*note*/[1-3]\n", {"pic001.BMP 1 2", "pic002.BMP 1 2", "pic003.BMP 1 2"}},
    {"comment after a plain name", "pic001/*note*/\n", {"pic001.BMP 1 2"}},
    {"comments everywhere", "/* c */a001/* x */ /*/ still one comment */ b001\t/*", {"a001.BMP 1 2", "b001.BMP 1 2"}},
    {"comments inside a range", "p /*a*/ [ /*b*/ 4 /*c*/ - /*d*/ 2 /*e*/ ]", {"p004.BMP 1 2", "p003.BMP 1 2", "p002.BMP 1 2"}},
    {"wait 0 keeps the wait", ".wait 4\na001\n.wait 0\na002\n", {"a001.BMP 4 2", "a002.BMP 4 2"}},
    {"negative speed", ".speed -3\na001\n", {"a001.BMP 1 -3"}},
    {"argument taken whatever it is", ".wait pic001\nq001\n.speed .wait\nr001\n", {"q001.BMP 1 2", "r001.BMP 1 2"}},
    {"rep 0 and rep x append nothing", ".rep 0\na001\n.rep x\nb001\n.endrep\n", {"a001.BMP 1 2", "b001.BMP 1 2"}},
    {"voices", ".V2 bell\n.voice bell\n.V9 bell\n.v0 x001\n",
     {"voice bell 2", "voice bell 4", "voice bell 4", "voice x001 0"}},
    {"unknown directive takes no argument", ".foo 5\n", {"5 1 2"}},
    {"opm skips its argument", ".opm a001\nb001\n", {"b001.BMP 1 2"}},
    {"directive missing its argument at the end", "a001 .wait", {"a001.BMP 1 2"}},
    {"absolute and relative paths", "C:\\X\\pic001\n\\X\\pic001\nX\\pic001\n/u/pic002\n",
     {"C:\\X\\pic001.BMP 1 2", "\\X\\pic001.BMP 1 2", "X\\pic001.BMP 1 2", "/u/pic002.BMP 1 2"}},
    {"endchart in the middle", "a001\n.endchart\nb001\n", {"a001.BMP 1 2"}},
    {"endchart in any case", "a001 .EndChart b001", {"a001.BMP 1 2"}},
    {"ascending range with step", "pic[1-10:3]\n", {"pic001.BMP 1 2", "pic004.BMP 1 2", "pic007.BMP 1 2", "pic010.BMP 1 2"}},
    {"descending range with step", "pic[10-1:2]\n",
     {"pic010.BMP 1 2", "pic008.BMP 1 2", "pic006.BMP 1 2", "pic004.BMP 1 2", "pic002.BMP 1 2"}},
    {"blank after the colon loses the step", "pic [ 10 - 7 : 2 ]\n",
     {"pic010.BMP 1 2", "pic009.BMP 1 2", "pic008.BMP 1 2", "pic007.BMP 1 2"}},
    {"step right after the colon", "pic [ 10 - 5 :2 ]\n", {"pic010.BMP 1 2", "pic008.BMP 1 2", "pic006.BMP 1 2"}},
    {"one-frame ranges", "pic[3-3]\npic[5]\n", {"pic003.BMP 1 2", "pic005.BMP 1 2"}},
    {"range without last", "pic[1-]\n", {"pic001.BMP 1 2", "pic000.BMP 1 2"}},
    {"range of frame 0 is a name without number", "pic[0]\nlongname[0]\n", {"pic 1 2", "longname.BMP 1 2"}},
    {"range keeps .BMP in the name", "pic.bmp[7]\n", {"pic.bmp007.BMP 1 2"}},
    {"frame numbers past 999", "p[998-1001:2]\n", {"p998.BMP 1 2", "p1000.BMP 1 2"}},
    {"file ends inside a range", "a001\npic[1-3", {"a001.BMP 1 2"}},
    {"unclosed comment inside a range", "a001 pic[1 /* 2]", {"a001.BMP 1 2"}},
    {"bracket in a comment closes the range", "pic[1-2:1 /* ] */ ]\n",
     {"pic001.BMP 1 2", "pic002.BMP 1 2", "*/ 1 2", "] 1 2"}},
    {"plain names", "title\nabcd\nx.jpeg\npic001.ppm\npic007.bmp\npic000\n",
     {"title.BMP 1 2", "abcd 1 2", "x.jpeg.BMP 1 2", "pic001.ppm 1 2", "pic007.BMP 1 2", "pic000.BMP 1 2"}},
    {"short and odd plain names", "001\na.BMP\nx.bmp.Bmp\npic1234\nab12\n",
     {"001 1 2", "a 1 2", "x.bmp 1 2", "pic1234.BMP 1 2", "ab12 1 2"}},
    {"single-character tokens are pictures", "[\n(\n)\n{\n}\n]\n", {"[ 1 2", "( 1 2", ") 1 2", "{ 1 2", "} 1 2", "] 1 2"}},
    {"a range after a closing bracket swallows it", "] [1-2 a001", {}},
    {"brackets split names", "ab(cd)e001\n", {"ab 1 2", "( 1 2", "cd 1 2", ") 1 2", "e001.BMP 1 2"}},
    {"a single token can have a range", "([2]\n", {"(002.BMP 1 2"}},
    {"repeat three times", ".rep 3\na001\n.endrep\n", {"a001.BMP 1 2", "a001.BMP 1 2", "a001.BMP 1 2"}},
    {"nested repeats", ".rep 2\n.rep 2\na001\n.endrep\nb001\n.endrep\n",
     {"a001.BMP 1 2", "a001.BMP 1 2", "b001.BMP 1 2", "a001.BMP 1 2", "a001.BMP 1 2", "b001.BMP 1 2"}},
    {"repeat once", ".rep 1\na001\n.endrep\n", {"a001.BMP 1 2"}},
    {"endrep without rep", ".endrep\na001\n", {"a001.BMP 1 2"}},
    {"rep without endrep plays once", ".rep 2\na001\n", {"a001.BMP 1 2"}},
    {"negative repeat count plays once", ".rep -2\na001\n.endrep\nb001\n", {"a001.BMP 1 2", "b001.BMP 1 2"}},
    {"extra endrep is passed over", ".rep 2\na001\n.endrep\n.endrep\nb001\n",
     {"a001.BMP 1 2", "a001.BMP 1 2", "b001.BMP 1 2"}},
    {"carriage returns dropped, Ctrl-Z ends", "a001\r\nb0\r01\r\n\x1a c001\n", {"a001.BMP 1 2", "b001.BMP 1 2"}},
    {"NUL is a blank", bytes("a001\0b001", 9), {"a001.BMP 1 2", "b001.BMP 1 2"}},
    {"control characters end a token and start one", "a001\x02" "b001\n", {"a001.BMP 1 2", "\x02" "b001.BMP 1 2"}},
    {"numbers saturate at 16 bits", ".wait +5 a001 .wait 99999 b001 .speed -99999 c001 .wait 7x d001\n",
     {"a001.BMP 5 2", "b001.BMP 32767 2", "c001.BMP 32767 -32768", "d001.BMP 7 -32768"}},
    {"range numbers saturate", "p[99999-32766]\n", {"p32767.BMP 1 2", "p32766.BMP 1 2"}},
    {"range near the limit does not wrap", "p[32760-32767:5]\n", {"p32760.BMP 1 2", "p32765.BMP 1 2"}},
    {"Shift-JIS name with a 0x5C byte", "\x95\x5c\x8e\xa6" "001\n", {"\x95\x5c\x8e\xa6" "001.BMP 1 2"}},
    {"Shift-JIS bytes are read one by one", "a\x81[2]\n", {"a\x81" "002.BMP 1 2"}},
};

class ChartCaseTest : public testing::TestWithParam<ChartCase> {};

// Goes through a real file and LoadTimechart, so finding chart.TCH from the name chart is part of
// what each row checks.
TEST_P(ChartCaseTest, GivesTheRunningOrder) {
  ScratchDir dir;
  // Held in a named variable, since a temporary would be destroyed at the end of this line. Being
  // declared after dir, it is destroyed before it.
  const WorkingDirectory inside(dir.path());  // a chart named bare has an empty chart directory
  dir.write("chart.TCH", GetParam().text);
  Timechart chart;
  std::string error;
  ASSERT_EQ(LoadTimechart(chart, "chart", &error), 1) << error;
  EXPECT_EQ(running_order(chart), GetParam().order);
  // The frame count leaves voices out, so lines that begin with "voice " are taken off the
  // expected number; rfind with position 0 tests just the start of the string.
  EXPECT_EQ(count_timechart_frames(chart), static_cast<std::uint64_t>(std::count_if(
                                             GetParam().order.begin(), GetParam().order.end(),
                                             [](const std::string& s) { return s.rfind("voice ", 0) != 0; })));
}

INSTANTIATE_TEST_SUITE_P(Charts, ChartCaseTest, testing::ValuesIn(chart_cases), [](const auto& info) {
  std::string name;
  for (char c : std::string(info.param.label)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
});

TEST(ChartEvents, RecordWhatTheEntriesSay) {
  Timechart chart;
  ASSERT_EQ(load_timechart_from_bytes(chart, ".wait 3 .speed 5 pic[1-10:3] pic [ 10 - 1 : 2 ] pic[1-] .rep 4 .V1 bell", "D/"), 1);
  // .wait and .speed take no entry of their own; they set values carried by the entries after
  // them. Three ranges, the .rep and the .V1 make five.
  ASSERT_EQ(chart.count, 5);
  const auto& e = chart.events;
  // The directory is joined to picture names as they are read; the voice further down stays plain
  // bell.
  EXPECT_EQ(e[0].Name, "D/pic");
  EXPECT_EQ(std::vector<int>({e[0].Kind, e[0].Wait, e[0].Speed, e[0].First, e[0].Last, e[0].Step}),
            std::vector<int>({Picture, 3, 5, 1, 10, 3}));
  // The blank after the colon drops the step of 2, and as 10 to 1 descends the step becomes -1.
  EXPECT_EQ(std::vector<int>({e[1].First, e[1].Last, e[1].Step}), std::vector<int>({10, 1, -1}));
  // The missing last number reads as 0, which is below 1, so this range descends too.
  EXPECT_EQ(std::vector<int>({e[2].First, e[2].Last, e[2].Step}), std::vector<int>({1, 0, -1}));
  EXPECT_EQ(std::vector<int>({e[3].Kind, e[3].First}), std::vector<int>({Repeat, 4}));
  EXPECT_EQ(std::vector<int>({e[4].Kind, e[4].First}), std::vector<int>({Voice, 1}));
  EXPECT_EQ(e[4].Name, "bell");
}

TEST(ChartDirectory, PrefixesRelativeNamesOnly) {
  struct Case {
    const char* file_name;
    const char* directory;
  } cases[] = {
      {"C:\\ANIM\\anim", "C:\\ANIM\\"}, {"anim", ""},          {"C:anim", "C:"},         {"dir/anim", "dir/"},
      {"a\\b/c.tch", "a\\b/"},          {"/x/y\\z", "/x/y\\"}, {"\x95\x5c.TCH", ""},     {"d/\x95\x5c\\a", "d/\x95\x5c\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(chart_directory_of(c.file_name), c.directory) << c.file_name;

  ScratchDir dir;
  const WorkingDirectory inside(dir.path());  // a chart named bare has an empty chart directory
  dir.write("sub/anim.TCH", "pic001\nC:\\X\\a001\n\\b001\n/c001\n");
  for (const std::string prefix : {"sub/", "sub\\"}) {
    Timechart chart;
    ASSERT_EQ(LoadTimechart(chart, prefix + "anim"), 1) << prefix;
    EXPECT_EQ(running_order(chart), (std::vector<std::string>{prefix + "pic001.BMP 1 2", "C:\\X\\a001.BMP 1 2",
                                                             "\\b001.BMP 1 2", "/c001.BMP 1 2"}));
  }
}

TEST(LoadTimechart, ShiftJisEntriesFindTheirUtf8Pictures) {
  // A chart written on Japanese Windows, unpacked with its file names converted to UTF-8.
  ScratchDir dir;
  const WorkingDirectory inside(dir.path());  // a chart named bare has an empty chart directory
  dir.write("\xE3\x82\xA2\xE3\x83\x8B\xE3\x83\xA1/anim.tch", "\x95\x5c\x8e\xa6" "001\n");  // アニメ/, 表示001
  dir.write("\xE3\x82\xA2\xE3\x83\x8B\xE3\x83\xA1/\xE8\xA1\xA8\xE7\xA4\xBA" "001.bmp", "");
  Timechart chart;
  ASSERT_EQ(LoadTimechart(chart, "\xE3\x82\xA2\xE3\x83\x8B\xE3\x83\xA1/ANIM"), 1);
  const std::string frame = FirstFrameName(chart, "BMP");
  // The name stays a mix: the directory in UTF-8 as the caller gave it, the entry in Shift-JIS
  // bytes as the chart has it. Turning it into the name on disk is left to find_existing_file.
  EXPECT_EQ(frame, "\xE3\x82\xA2\xE3\x83\x8B\xE3\x83\xA1/\x95\x5c\x8e\xa6" "001.BMP");
  EXPECT_EQ(find_existing_file(frame), "\xE3\x82\xA2\xE3\x83\x8B\xE3\x83\xA1/\xE8\xA1\xA8\xE7\xA4\xBA" "001.bmp");
}

TEST(LoadTimechart, AppendsTchOnlyWhenMissing) {
  ScratchDir dir;
  const WorkingDirectory inside(dir.path());  // a chart named bare has an empty chart directory
  // Each file has its own picture, so the first frame tells which file was opened. anim.tch must
  // lead to anim.TCH and not to anim.tch.TCH, whereas anim.txt has no chart extension and gets
  // .TCH added. A name that is nothing but .tch gets it too.
  dir.write("anim.TCH", "a001\n");
  dir.write("anim.tch.TCH", "b001\n");
  dir.write("other.tch", "c001\n");
  dir.write("anim.txt.TCH", "d001\n");
  dir.write(".tch.TCH", "e001\n");
  const struct {
    const char* name;
    const char* first_frame;
  } cases[] = {{"anim", "a001.BMP"}, {"anim.tch", "a001.BMP"}, {"other.tch", "c001.BMP"}, {"other.TCH", "c001.BMP"},
               {"anim.txt", "d001.BMP"}, {".tch", "e001.BMP"}};
  for (const auto& c : cases) {
    Timechart chart;
    ASSERT_EQ(LoadTimechart(chart, c.name), 1) << c.name;
    EXPECT_EQ(FirstFrameName(chart, "BMP"), c.first_frame) << c.name;
  }
}

TEST(LoadTimechart, FindsTheChartWhateverItsLetterCase) {
  ScratchDir dir;
  const WorkingDirectory inside(dir.path());  // a chart named bare has an empty chart directory
  dir.write("Scenes/Anim.Tch", "a001\n");
  Timechart chart;
  std::string error;
  ASSERT_EQ(LoadTimechart(chart, "SCENES\\anim", &error), 1) << error;
  EXPECT_EQ(running_order(chart), std::vector<std::string>{"SCENES\\a001.BMP 1 2"});
}

TEST(LoadTimechart, MissingFileFailsAndEmptiesTheChart) {
  ScratchDir dir;
  const WorkingDirectory inside(dir.path());  // a chart named bare has an empty chart directory
  dir.write("good.TCH", "a001 b001\n");
  Timechart chart;
  // A good chart is loaded first so that count has to fall from 2 to 0 when the next load fails.
  ASSERT_EQ(LoadTimechart(chart, "good"), 1);
  ASSERT_EQ(chart.count, 2);

  std::string error;
  // The failure is printed to stdout as well as put in error. gtest allows one capture at a time,
  // so each CaptureStdout needs its GetCapturedStdout before the next.
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadTimechart(chart, "missing", &error), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "cannot open missing.TCH\n");
  EXPECT_EQ(chart.count, 0);
  EXPECT_NE(error.find("missing.TCH"), std::string::npos) << error;

  std::filesystem::create_directory(dir.path() / "folder.TCH");
  testing::internal::CaptureStdout();
  EXPECT_EQ(LoadTimechart(chart, "folder", &error), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_NE(error.find("directory"), std::string::npos) << error;
}

std::string numbered_entries(int from, int to) {
  std::string text;
  // Adding 1000 and dropping the first digit pads to three places: 7 becomes 1007 and then p007.
  // This holds up to 999; 1000 would come out as p000.
  for (int i = from; i <= to; ++i) text.append("p").append(std::to_string(i + 1000).substr(1)).append("\n");
  return text;
}

TEST(EventTable, KeepsTheFirst256Pictures) {
  Timechart chart;
  ASSERT_EQ(load_timechart_from_bytes(chart, numbered_entries(1, 300), ""), 1);
  // The last slot holds p256, its number split off into First; p257 to p300 are dropped and the
  // load still succeeds.
  ASSERT_EQ(chart.count, 256);
  EXPECT_EQ(chart.events[255].First, 256);
  EXPECT_EQ(count_timechart_frames(chart), 256u);
}

TEST(EventTable, NeverStoresMoreThan256OfAnyKind) {
  for (const char* ending : {".endrep", ".rep 2", ".voice v"}) {
    Timechart chart;
    // The 257 pictures overfill the table before the last line, so the entry of another kind has
    // to be dropped as well and slot 255 still holds p256.
    ASSERT_EQ(load_timechart_from_bytes(chart, numbered_entries(1, 257) + ending + "\n", ""), 1) << ending;
    EXPECT_EQ(chart.count, 256) << ending;
    EXPECT_EQ(chart.events[255].First, 256) << ending;
  }
}

TEST(NameLimits, NamesUpTo4095BytesAreRead) {
  const std::string long_token(4088, 'n');  // a long name, far beyond the old 31-character tokens
  Timechart chart;
  std::string error;
  // The stored name is 4 + 2 + 4088 = 4094 bytes: 001 goes into First and .bmp is dropped, so
  // neither counts toward the limit. The voice is exactly at 4095 and gets no directory.
  ASSERT_EQ(load_timechart_from_bytes(chart, "x/" + long_token + "001.bmp\n.voice " + std::string(4095, 'v'), "abc/", &error), 1)
      << error;
  ASSERT_EQ(chart.count, 2);
  EXPECT_EQ(chart.events[0].Name, "abc/x/" + long_token);
  EXPECT_EQ(chart.events[0].First, 1);
  EXPECT_EQ(chart.events[1].Name.size(), 4095u);
}

TEST(NameLimits, LongerEntriesAreRefusedByLine) {
  // Lengths count the directory but not the range: 3 + 4093 = 4096 is one byte too many, and x
  // with 5000 n gives 3 + 5001 = 5004.
  const struct {
    std::string text;
    const char* what;
  } cases[] = {
      {std::string("a001\n\n").append(4093, 'n'), "line 3: picture path of 4096 bytes"},  // 3 bytes of directory in front
      {std::string("a001\n.voice ").append(4096, 'v'), "line 2: voice name of 4096 bytes"},
      {std::string("x").append(5000, 'n').append("[1-2]"), "line 1: picture path of 5004 bytes"},
  };
  for (const auto& c : cases) {
    Timechart chart;
    std::string error;
    EXPECT_EQ(load_timechart_from_bytes(chart, c.text, "ab/", &error), 0);
    // The a001 read before the long entry is thrown away too, so a refused chart is empty rather
    // than cut short.
    EXPECT_EQ(chart.count, 0);
    EXPECT_EQ(error.rfind(c.what, 0), 0u) << error;
  }

  ScratchDir dir;
  const WorkingDirectory inside(dir.path());  // a chart named bare has an empty chart directory
  std::string error;
  Timechart chart;
  // With .TCH added the file name has 4096 bytes, one more than allowed.
  EXPECT_EQ(LoadTimechart(chart, std::string(4092, 'c'), &error), 0);
  EXPECT_NE(error.find("longer than 4095 bytes"), std::string::npos) << error;
}

}  // namespace

/*
 * Checks the order in which a loaded chart's frames are played and the functions that count frames
 * without playing them. Chart text goes through load() into an event table, which the walk turns
 * into visitor calls, one per frame and, if asked for, one per voice. The counts are compared with
 * fixed numbers and, on random charts, with a real walk. One test fills the table by hand with
 * values the walk must still cope with.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chart/timechart.h"
#include "chart_support.h"

namespace {

// Uses EXPECT_EQ because ASSERT_EQ returns without a value and does not compile in a function that
// returns one. After a failed load the test goes on with whatever chart results.
Timechart load(const std::string& text, std::string_view directory = "") {
  Timechart chart;
  EXPECT_EQ(load_timechart_from_bytes(chart, text, directory), 1);
  return chart;
}

std::uint64_t walked_frames(const Timechart& chart) {
  std::uint64_t frames = 0;
  WalkTimechart(chart, "BMP", [&](const std::string&, std::int16_t, std::int16_t) { ++frames; });
  return frames;
}

TEST(WalkTimechart, SeventeenNestedRepeatsPassOverTheInnermost) {
  std::string text;
  for (int i = 0; i < 17; ++i) text += ".rep 2\n";
  text += "a001\n";
  // The 17th .rep is passed over, so the first 16 .endrep close all the open repeats and the last
  // one is stray. That leaves 2^16 = 65536 plays of a001, then one of b001.
  for (int i = 0; i < 17; ++i) text += ".endrep\n";
  text += "b001\n";
  const Timechart chart = load(text);
  std::vector<std::string> order;
  WalkTimechart(chart, "BMP", [&](const std::string& name, std::int16_t, std::int16_t) { order.push_back(name); });
  ASSERT_EQ(order.size(), 65536u + 1);
  EXPECT_EQ(std::count(order.begin(), order.end(), "a001.BMP"), 65536);
  EXPECT_EQ(order.back(), "b001.BMP");
  EXPECT_EQ(count_timechart_frames(chart), 65537u);
}

// Sixteen nested repeats of 32767 passes around nothing would be 32767^16 empty passes: a pass
// that makes no call is the last, so the walk ends at once with the frames around them. Voices
// count as calls when they are asked for, and then every pass of theirs is played.
TEST(WalkTimechart, RepeatsOfNothingEndAfterOnePass) {
  std::string text = "a001\n";
  for (int i = 0; i < 16; ++i) text += ".rep 32767\n";
  for (int i = 0; i < 16; ++i) text += ".endrep\n";
  // Without a voice visitor the .rep 32767 around bell makes no call, so it and the .rep 3 around
  // it end after one pass each.
  text += ".rep 3\n.rep 32767\n.voice bell\n.endrep\n.endrep\nb001\n";
  const Timechart chart = load(text);
  std::vector<std::string> order;
  WalkTimechart(chart, "BMP", [&](const std::string& name, std::int16_t, std::int16_t) { order.push_back(name); });
  EXPECT_EQ(order, (std::vector<std::string>{"a001.BMP", "b001.BMP"}));
  EXPECT_EQ(count_timechart_frames(chart), 2u);

  // The empty inner .rep 2 ends after one pass, yet the outer one goes on because bell made a call
  // in that pass: three bells, then c001.
  const Timechart voices = load(".rep 3\n.voice bell\n.rep 2\n.endrep\n.endrep\nc001\n");
  int bells = 0, frames = 0;
  WalkTimechart(
      voices, "BMP", [&](const std::string&, std::int16_t, std::int16_t) { ++frames; },
      [&](const std::string&, std::int16_t) { ++bells; });
  EXPECT_EQ(bells, 3);
  EXPECT_EQ(frames, 1);
}

// The name pic001.ppm keeps its own extension in all three rows. An empty extension still leaves
// the dot, so frame 1 of pic becomes "pic001." there.
TEST(WalkTimechart, UsesTheExtensionAsGiven) {
  const Timechart chart = load("pic[1-2] title abcd pic001.ppm", "C:\\A\\");
  const struct {
    const char* extension;
    std::vector<std::string> names;
  } cases[] = {
      {"BMP", {"C:\\A\\pic001.BMP", "C:\\A\\pic002.BMP", "C:\\A\\title.BMP", "C:\\A\\abcd.BMP", "C:\\A\\pic001.ppm"}},
      {"ppm", {"C:\\A\\pic001.ppm", "C:\\A\\pic002.ppm", "C:\\A\\title.ppm", "C:\\A\\abcd.ppm", "C:\\A\\pic001.ppm"}},
      {"", {"C:\\A\\pic001.", "C:\\A\\pic002.", "C:\\A\\title.", "C:\\A\\abcd.", "C:\\A\\pic001.ppm"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    WalkTimechart(chart, c.extension, [&](const std::string& name, std::int16_t, std::int16_t) { names.push_back(name); });
    EXPECT_EQ(names, c.names) << c.extension;
  }
}

TEST(WalkTimechart, ToleratesTablesNotMadeByTheReader) {
  // Steps of the wrong sign or 0, passes at the 16-bit limits, an out-of-range count.
  Timechart chart;
  // Fills the next free entry and leaves Wait and Speed untouched; the six calls below stay far
  // under the 256 entries.
  auto add = [&](ChartEventKind kind, std::int16_t first, std::int16_t last = 0, std::int16_t step = 0) {
    ChartEvent& e = chart.events[static_cast<std::size_t>(chart.count++)];
    e.Kind = kind;
    e.Name = "p";
    e.First = first;
    e.Last = last;
    e.Step = step;
  };
  add(Picture, 1, 3, -5);          // ascending, step below 1: 1, 2, 3
  add(Picture, 3, 1, 7);           // descending, step 0 or above: 3, 2, 1
  // Gives -32768, -1 and 32766; the next step would reach 65533, beyond 16 bits. The -1 is written
  // as p-01, its sign taking one of the three places.
  add(Picture, -32768, 32767, 32767);  // 3 frames, none past the limit
  add(Repeat, INT16_MIN);          // plays once
  add(Picture, 5, 5);
  add(EndRepeat, 0);
  std::vector<std::string> names;
  WalkTimechart(chart, "x", [&](const std::string& name, std::int16_t, std::int16_t) { names.push_back(name); });
  EXPECT_EQ(names, (std::vector<std::string>{"p001.x", "p002.x", "p003.x", "p003.x", "p002.x", "p001.x", "p-32768.x",
                                             "p-01.x", "p32766.x", "p005.x"}));
  EXPECT_EQ(count_timechart_frames(chart), names.size());

  chart.count = 1000;  // more than the table holds: walked as 256
  EXPECT_EQ(walked_frames(chart), count_timechart_frames(chart));
  chart.count = -3;
  EXPECT_EQ(walked_frames(chart), 0u);
}

TEST(walk_timechart_until, StopsWhenTheVisitorSaysSo) {
  const Timechart chart = load(".rep 30000 .rep 30000 .rep 30000 a[1-30000] .endrep .endrep .endrep");
  EXPECT_EQ(count_timechart_frames(chart), 30000ull * 30000 * 30000 * 30000);
  int calls = 0;
  // The fifth call returns false and ends the walk, which then returns false itself; a walk that
  // reaches its end returns true, as in the last check.
  EXPECT_FALSE(walk_timechart_until(chart, "BMP", [&](const std::string&, std::int16_t, std::int16_t) { return ++calls < 5; }));
  EXPECT_EQ(calls, 5);
  EXPECT_TRUE(walk_timechart_until(load("a001 b001"), "BMP", [](const std::string&, std::int16_t, std::int16_t) { return true; }));
}

TEST(count_timechart_frames, SaturatesInsteadOfWrapping) {
  std::string text;
  for (int i = 0; i < 16; ++i) text += ".rep 32767 ";
  text += "a[1-32767] ";
  for (int i = 0; i < 16; ++i) text += ".endrep ";
  // The true product is 32767^17, about 2^255, so the count has to stop at the 64-bit maximum.
  EXPECT_EQ(count_timechart_frames(load(text)), UINT64_MAX);
}

TEST(count_timechart_frames, AgreesWithTheWalkOnRandomCharts) {
  // Unbalanced and over-deep repeats are where counting without walking could go wrong.
  const char* pieces[] = {".rep 2 ", ".rep 3 ", ".rep -1 ", ".endrep ", ".endrep ", "a001 ", "b[1-3] ", "c[9-1:4] ", ".V1 v "};
  // A fixed seed gives the same charts on each run, so a failure can be repeated. .endrep stands
  // twice in the list and so comes up twice as often as any other piece.
  std::mt19937 random(12345);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
    const Timechart chart = load(text);
    const std::uint64_t counted = count_timechart_frames(chart);
    // Counting comes first since it needs no walk: sixteen nested .rep 3 alone would mean 3^16 =
    // 43046721 passes.
    if (counted > 2000000) continue;  // too long to walk here
    ASSERT_EQ(walked_frames(chart), counted) << text;
  }
}

TEST(count_timechart_held_frames, AgreesWithTheWaitsOfTheWalkOnRandomCharts) {
  // A wait below 1 holds its frame for one.
  const char* pieces[] = {".rep 2 ", ".rep 3 ", ".endrep ", "a001 ", "b[1-3] ", ".wait 0 ", ".wait -4 ", ".wait 7 ",
                          ".wait 1 "};
  std::mt19937 random(54321);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    const int length = static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += pieces[random() % std::size(pieces)];
    const Timechart chart = load(text);
    if (count_timechart_frames(chart) > 2000000) continue;  // too long to walk here
    std::uint64_t held = 0;
    // A walk over b[1-3] adds 21 at a wait of 7 and 3 at a wait of -4.
    WalkTimechart(chart, "BMP", [&](const std::string&, std::int16_t wait, std::int16_t) { held += wait < 1 ? 1 : wait; });
    ASSERT_EQ(count_timechart_held_frames(chart), held) << text;
  }
  EXPECT_EQ(count_timechart_held_frames(load(".wait 32767 .rep 32767 .rep 32767 a001 .endrep .endrep")),
            32767ull * 32767 * 32767);
}

// Repeats around a picture do not matter here, and a chart without pictures gives an empty name. A
// lone pic[0] yields no number, while pic[0-5] begins with 000. Bare pic gets no extension, but
// the longer C:\A\pic does.
TEST(FirstFrameName, TakesTheFirstPictureInTableOrder) {
  const struct {
    const char* text;
    const char* directory;
    const char* first;
  } cases[] = {
      {".rep 5\npic[4-9]\n", "", "pic004.BMP"},
      {".V1 bell .wait 3 pic[9-2]", "", "pic009.BMP"},
      {"pic[0]", "", "pic"},
      {"pic[0]", "C:\\A\\", "C:\\A\\pic.BMP"},
      {"pic[0-5]", "", "pic000.BMP"},
      {"title", "", "title.BMP"},
      {".rep 2 .endrep .voice x", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(FirstFrameName(load(c.text, c.directory), "BMP"), c.first) << c.text;
}

TEST(WalkTimechart, PassesEachEntrysWaitAndSpeed) {
  // The second pass gives a001 its wait of 2 again although .wait 5 was read in between: the
  // values are stored with each entry on reading, not changed during the walk.
  const Timechart chart = load(".wait 2 .speed 3 .rep 2 a001 .wait 5 b[1-2] .endrep .speed 0 .speed 4 c001");
  EXPECT_EQ(running_order(chart), (std::vector<std::string>{"a001.BMP 2 3", "b001.BMP 5 3", "b002.BMP 5 3", "a001.BMP 2 3",
                                                            "b001.BMP 5 3", "b002.BMP 5 3", "c001.BMP 5 4"}));
}

}  // namespace

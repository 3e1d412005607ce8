/*
 * Checks how a command line becomes startup values. ExpandArguments replaces response files and
 * wildcard patterns by words and file names, within fixed limits; read_options takes the resulting
 * vector, fills StartupValues and the picture extension and returns messages for the entries it
 * refuses; apply_compression_overrides lays the compression values over those from the settings.
 * Most tests call one of these steps alone, with tables for the regular cases, and two pass the
 * expanded vector on to read_options. Options start at entry 1, after the program's name.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell_support.h"

namespace {

using Arguments = std::vector<std::string>;

// The options `entries` (with `tail` after them) as given after the program's name; the problems
// read_options finds.
std::vector<std::string> read_entries(const Arguments& entries, StartupValues& values, const Arguments& tail = {}) {
  // Entry 0 is the program's place, so a test's own entries must not start there.
  Arguments vector{"q"};
  vector.insert(vector.end(), entries.begin(), entries.end());
  vector.insert(vector.end(), tail.begin(), tail.end());
  std::string extension;
  return read_options(vector, values, extension);
}

// ---- Option reading -------------------------------------------------------------------------

struct OptionCase {
  const char* label;
  Arguments entries;  // entries 1 onwards
  std::string chart;
  // nullopt means that no output option was given; an empty string means one with nothing glued to
  // it, as in BlankAfterOutput, where the next entry becomes the chart.
  std::optional<std::string> output;
  // From here on the members have defaults, so a row can stop at the last one that differs.
  bool wait = false;
  bool remove = false;
  // The low 16 bits of the number, taken as signed: 65541 - 65536 = 5, and 40000 - 65536 = -25536.
  std::int16_t seconds = 0;
  std::string extension = "BMP";  // what the settings gave before the options were read
  bool options_only = false;
};

// GoogleTest finds this by the argument's type, so it has to stay in the same namespace as
// OptionCase; failures then show the label.
void PrintTo(const OptionCase& c, std::ostream* out) { *out << c.label; }


class ReadOptionsTable : public testing::TestWithParam<OptionCase> {};

// Compares every value for each row, so an option that also changes a neighbour's value fails too.
// The extension starts as "BMP" to tell an untouched one from one that "-X" emptied.
TEST_P(ReadOptionsTable, SetsTheStartupValues) {
  const OptionCase& c = GetParam();
  Arguments vector{"/opt/quenbel"};
  vector.insert(vector.end(), c.entries.begin(), c.entries.end());
  StartupValues values;
  std::string extension = "BMP";
  EXPECT_TRUE(read_options(vector, values, extension).empty());
  EXPECT_EQ(values.ChartName, c.chart);
  EXPECT_EQ(values.OutputName, c.output);
  EXPECT_EQ(values.WaitForPictures, c.wait);
  EXPECT_EQ(values.DeletePictures, c.remove);
  EXPECT_EQ(values.WaitSeconds, c.seconds);
  EXPECT_EQ(extension, c.extension);
  EXPECT_EQ(values.OptionsOnly, c.options_only);
}

// The rows fix how an entry is told apart. A dash or a slash starts an option and letter case does
// not matter, but an entry with a second slash, such as "/o/tmp/x.avi", is a path and so a chart
// name. The last bare name wins, even an empty one. "-r" implies waiting as well as deleting. A
// number is read after blanks and a sign up to the first other character, so " -12abc" gives -12,
// and no digits give 0. The Shift-JIS name contains the byte 0x5C, a backslash in ASCII, and must
// come through unchanged.
const OptionCase option_cases[] = {
    {"Nothing", {}, "", std::nullopt},
    {"LowerW", {"-w"}, "", std::nullopt, true},
    {"SlashW", {"/W"}, "", std::nullopt, true},
    {"DashWAIT", {"-WAIT"}, "", std::nullopt, true},
    {"RSetsBoth", {"-r"}, "", std::nullopt, true, true},
    {"RIgnoresItsText", {"/Rplease"}, "", std::nullopt, true, true},
    {"SecondsWithWait", {"-S5", "-W"}, "", std::nullopt, true, false, 5},
    {"SecondsAlone", {"-S"}, "", std::nullopt, false, false, 0},
    {"SecondsNotANumber", {"-Sx"}, "", std::nullopt, false, false, 0},
    {"SecondsBlanksSignDigits", {"/s -12abc"}, "", std::nullopt, false, false, -12},
    {"SecondsLow16Bits", {"-S65541"}, "", std::nullopt, false, false, 5},
    {"SecondsWrapNegative", {"-S40000"}, "", std::nullopt, false, false, -25536},
    {"ExtensionWithDot", {"-X.ppm"}, "", std::nullopt, false, false, 0, "ppm"},
    {"ExtensionWithoutDot", {"-Xppm"}, "", std::nullopt, false, false, 0, "ppm"},
    {"ExtensionCaseKept", {"/x.PiC"}, "", std::nullopt, false, false, 0, "PiC"},
    {"ExtensionEmpty", {"-X"}, "", std::nullopt, false, false, 0, ""},
    {"ExtensionOnlyDot", {"-X."}, "", std::nullopt, false, false, 0, ""},
    {"ExtensionFifteen", {"-X123456789012345"}, "", std::nullopt, false, false, 0, "123456789012345"},
    {"OptionUpper", {"--OPTION"}, "", std::nullopt, false, false, 0, "BMP", true},
    {"OptionLower", {"--option"}, "", std::nullopt, false, false, 0, "BMP", true},
    {"SlashDashOptionIgnored", {"/-option"}, "", std::nullopt},
    {"TwoBareNames", {"first", "second"}, "second", std::nullopt},
    {"OutputGlued", {"anim", "-Oout.avi"}, "anim", "out.avi"},
    {"OutputSlashLower", {"/oMovie.AVI", "anim"}, "anim", "Movie.AVI"},
    {"BlankAfterOutput", {"-O", "out.avi"}, "out.avi", ""},
    {"LoneDashAndSlash", {"-", "/", "anim"}, "anim", std::nullopt},
    {"OtherLetterIgnored", {"-Qx", "-7", "anim"}, "anim", std::nullopt},
    {"EmptyEntryIsAName", {"anim", ""}, "", std::nullopt},
    {"AbsolutePathIsAName", {"/home/me/anim.TCH", "-Oout.avi"}, "/home/me/anim.TCH", "out.avi"},
    {"SlashOptionHasNoSecondSlash", {"/W", "/o/tmp/x.avi"}, "/o/tmp/x.avi", std::nullopt, true},
    {"ShiftJisName", {"\x95\x5C\x8E\xA6"}, "\x95\x5C\x8E\xA6", std::nullopt},
};

// The label becomes part of the test's name, so labels must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Options, ReadOptionsTable, testing::ValuesIn(option_cases),
                         [](const testing::TestParamInfo<OptionCase>& info) { return info.param.label; });

TEST(ReadOptions, LongOptionsSetTheirFlags) {
  StartupValues values;
  std::string extension;
  EXPECT_TRUE(read_options({"q", "--help", "--VERSION", "--console", "--list", "--list-codecs"}, values, extension).empty());
  EXPECT_TRUE(values.Help && values.Version && values.Console && values.List && values.ListCodecs);
  EXPECT_FALSE(values.OptionsOnly);

  // A slash before "-help" does not make it a long option: it is passed over without a problem,
  // whereas an unknown word after two dashes is refused.
  StartupValues slashed;
  EXPECT_TRUE(read_options({"q", "/-help"}, slashed, extension).empty());
  EXPECT_FALSE(slashed.Help);
}

TEST(ReadOptions, RefusesUnknownLongOptions) {
  // Near misses of real options, longer or shorter by a letter, show that the whole word has to
  // match. The "anim" behind each one must not add a second problem.
  for (const char* entry : {"--options", "--lists", "--list-codec", "--codecs=MJPG", "--", "--quality"}) {
    StartupValues values;
    std::string extension = "BMP";
    const auto problems = read_options({"q", entry, "anim"}, values, extension);
    ASSERT_EQ(problems.size(), 1u) << entry;
    // Seven characters are enough to recognise the entry in the message: "--codecs=MJPG" is looked
    // for as "--codec". For the shorter "--", substr stops at the end.
    EXPECT_NE(problems[0].find(std::string_view(entry).substr(0, 7)), std::string::npos) << problems[0];
    EXPECT_FALSE(values.OptionsOnly || values.List || values.ListCodecs) << entry;
    EXPECT_FALSE(values.Compression.Codec || values.Compression.Quality) << entry;
  }
}

// ---- Compression for one run ----------------------------------------------------------------

struct CompressionCase {
  const char* label;
  Arguments entries;
  // In the order codec, quality, key frames, data rate. An empty member was not given and must
  // stay unset, which differs from a given 0.
  CompressionOverrides expected;
  // Also shows that a value standing in an entry of its own, as in "--codec MJPG", is not taken
  // for the chart.
  std::string chart = "anim";
};

void PrintTo(const CompressionCase& c, std::ostream* out) { *out << c.label; }

class CompressionOptionsTable : public testing::TestWithParam<CompressionCase> {};

TEST_P(CompressionOptionsTable, ReadsTheValues) {
  const CompressionCase& c = GetParam();
  StartupValues values;
  const auto problems = read_entries(c.entries, values);
  EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : problems[0]);
  EXPECT_EQ(values.Compression.Codec, c.expected.Codec);
  EXPECT_EQ(values.Compression.Quality, c.expected.Quality);
  EXPECT_EQ(values.Compression.KeyFrames, c.expected.KeyFrames);
  EXPECT_EQ(values.Compression.DataRate, c.expected.DataRate);
  EXPECT_EQ(values.ChartName, c.chart);
}

// Reads exactly four characters, so a shorter code has to spell out its blanks: "DIB" would hand
// over its terminating NUL as the fourth, hence "DIB " in the table.
constexpr std::uint32_t code(const char* s) { return make_fourcc(s[0], s[1], s[2], s[3]); }

// Besides the two ways to give a value, the rows fix its limits: 10000 is still a quality, and
// 4294967295, the largest 32-bit number, still a data rate. Codec names match in either case but
// store the code as the codec has it: "ffv1" becomes FFV1, while "cvid" stays in lower case.
const CompressionCase compression_cases[] = {
    {"CodecGlued", {"--codec=MJPG", "anim"}, {code("MJPG"), {}, {}, {}}},
    {"CodecNextEntryIsNotTheChart", {"--codec", "MJPG", "anim"}, {code("MJPG"), {}, {}, {}}},
    {"CodecLowerCaseSpellingStoresTheCode", {"anim", "--CODEC=ffv1"}, {code("FFV1"), {}, {}, {}}},
    {"CodecShortCodeEndsInBlanks", {"--codec=DIB", "anim"}, {code("DIB "), {}, {}, {}}},
    {"CodecLowerCaseCode", {"--codec=cvid", "anim"}, {code("cvid"), {}, {}, {}}},
    {"AllFour", {"--quality=10000", "--key-frames=25", "--data-rate=500000", "anim", "--codec=H264"},
     {code("H264"), 10000u, 25u, 500000u}},
    {"ZeroesAreValues", {"--quality=0", "--key-frames", "0", "--data-rate=0", "anim"}, {{}, 0u, 0u, 0u}},
    {"LastOneCounts", {"--quality=1", "--quality=2", "anim"}, {{}, 2u, {}, {}}},
    {"LargestDataRate", {"--data-rate=4294967295", "anim"}, {{}, {}, {}, 4294967295u}},
};

INSTANTIATE_TEST_SUITE_P(Compression, CompressionOptionsTable, testing::ValuesIn(compression_cases),
                         [](const testing::TestParamInfo<CompressionCase>& info) { return info.param.label; });

TEST(ReadOptions, RefusesBadCompressionValues) {
  // Each is just outside what is accepted: 10001 is one above the largest quality, and 4294967296
  // is 2^32, which would turn into 0 if cut to 32 bits. Signs, fractions and trailing letters are
  // refused instead of being read up to the first bad character, as "-S" does. The last "--codec"
  // has no entry after it to serve as its value.
  const Arguments refused[] = {
      {"--codec=ABCD"},       {"--codec="},          {"--codec=MJPGX"},        {"--quality=10001"},
      {"--quality=-1"},       {"--quality=5x"},      {"--quality="},           {"--key-frames=1.5"},
      {"--key-frames=+3"},    {"--data-rate=4294967296"}, {"--data-rate=99999999999"}, {"--codec"},
  };
  for (const Arguments& entries : refused) {
    StartupValues values;
    const auto problems = read_entries(entries, values);
    ASSERT_EQ(problems.size(), 1u) << entries[0];
    // Without an "=", find gives npos and substr returns the whole entry, so a bare "--codec"
    // works here too.
    const std::string name = entries[0].substr(0, entries[0].find('='));
    EXPECT_NE(problems[0].find(name), std::string::npos) << problems[0];
    // A refused value must leave nothing behind, not even a part of the number.
    EXPECT_FALSE(values.Compression.Codec || values.Compression.Quality || values.Compression.KeyFrames ||
                 values.Compression.DataRate)
        << entries[0];
  }
}

TEST(ReadOptions, MemoryTakesAByteCountWithItsUnit) {
  // The units are powers of 1024 in either case: "3KiB" is 3 * 1024 = 3072 bytes and "7k" is 7168.
  // A number without a unit counts bytes, and the last of several options wins.
  const std::pair<Arguments, std::uint64_t> read[] = {
      {{"--memory=512M"}, 512ull << 20}, {{"--memory", "2G"}, 2ull << 30},   {{"--MEMORY=3KiB"}, 3ull << 10},
      {{"--memory=1048576"}, 1048576},   {{"--memory=1", "--memory=7k"}, 7ull << 10},
  };
  // The "anim" at the end must still be the chart, so "2G" in an entry of its own has to be
  // consumed as the value.
  for (const auto& [entries, bytes] : read) {
    StartupValues values;
    EXPECT_TRUE(read_entries(entries, values, {"anim"}).empty()) << entries[0];
    EXPECT_EQ(values.EncoderMemory, bytes) << entries[0];
    EXPECT_EQ(values.ChartName, "anim") << entries[0];
  }
  // Zero is refused here, unlike for the compression values. 99999999999 alone fits in 64 bits,
  // but times 2^30 it is about 1.07e20, above the limit of about 1.8e19, so the multiplication has
  // to be checked as well.
  const Arguments refused[] = {{"--memory=0"}, {"--memory="}, {"--memory=5X"}, {"--memory=-1"},
                               {"--memory=1.5G"}, {"--memory=99999999999G"}, {"--memory"}};
  for (const Arguments& entries : refused) {
    StartupValues values;
    const auto problems = read_entries(entries, values);
    ASSERT_EQ(problems.size(), 1u) << entries[0];
    EXPECT_NE(problems[0].find("--memory"), std::string::npos) << problems[0];
    EXPECT_FALSE(values.EncoderMemory) << entries[0];
  }
  // Without the option the value stays unset, so the reader of it can tell "not given" from a
  // number.
  StartupValues none;
  std::string extension;
  read_options({"q", "anim"}, none, extension);
  EXPECT_FALSE(none.EncoderMemory);
}

TEST(ApplyCompressionOverrides, ReplacesOnlyWhatWasGivenAndSetsTheFlags) {
  CompressOptions from_settings;
  from_settings.fccHandler = code("MSVC");
  from_settings.dwQuality = 6500;
  // The key-frame flag is left out below although the interval is 7: empty overrides must keep
  // that combination and not derive the flag from the number.
  from_settings.dwKeyFrameEvery = 7;
  from_settings.dwBytesPerSecond = 1000;
  from_settings.dwFlags = AVICOMPRESSF_VALID | AVICOMPRESSF_DATARATE;

  CompressOptions untouched = from_settings;
  apply_compression_overrides({}, untouched);
  EXPECT_EQ(untouched.fccHandler, from_settings.fccHandler);
  EXPECT_EQ(untouched.dwQuality, 6500u);
  EXPECT_EQ(untouched.dwFlags, from_settings.dwFlags);

  CompressOptions given = from_settings;
  // A given number also decides its flag: 12 key frames set KEYFRAMES, and a data rate of 0 clears
  // the DATARATE flag that came from the settings.
  apply_compression_overrides({code("MJPG"), 9000u, 12u, 0u}, given);
  EXPECT_EQ(given.fccHandler, code("MJPG"));
  EXPECT_EQ(given.dwQuality, 9000u);
  EXPECT_EQ(given.dwKeyFrameEvery, 12u);
  EXPECT_EQ(given.dwBytesPerSecond, 0u);
  EXPECT_EQ(given.dwFlags, AVICOMPRESSF_VALID | AVICOMPRESSF_KEYFRAMES);

  CompressOptions rate = given;
  // The opposite change, made on the previous result: 0 clears KEYFRAMES and 250000 sets DATARATE
  // again. The codec is not given, so MJPG from the earlier call remains.
  apply_compression_overrides({{}, {}, 0u, 250000u}, rate);
  EXPECT_EQ(rate.dwBytesPerSecond, 250000u);
  EXPECT_EQ(rate.dwFlags, AVICOMPRESSF_VALID | AVICOMPRESSF_DATARATE);
  EXPECT_EQ(rate.fccHandler, code("MJPG"));
}

TEST(ReadOptions, AloneHMeansHelp) {
  for (const char* entry : {"-h", "-H", "/h", "/H"}) {
    StartupValues values;
    std::string extension;
    EXPECT_TRUE(read_options({"q", entry}, values, extension).empty());
    EXPECT_TRUE(values.Help) << entry;
  }
  // The single letters O R W S X keep their meanings, and an "h" with text after it is passed over.
  StartupValues values;
  std::string extension = "BMP";
  // "-hx" and "-help", with a single dash, cause neither help nor a problem, and the options after
  // them are still read.
  EXPECT_TRUE(read_options({"q", "-hx", "-help", "-Oa.avi", "-W", "-S3", "-Xppm", "c"}, values, extension).empty());
  EXPECT_FALSE(values.Help);
  EXPECT_EQ(values.OutputName, "a.avi");
  EXPECT_TRUE(values.WaitForPictures && !values.DeletePictures);
  EXPECT_EQ(values.WaitSeconds, 3);
  EXPECT_EQ(extension, "ppm");
}

TEST(ReadOptions, RefusesExtensionsThatCannotBeOne) {
  // The first two have 16 characters, one more than the longest accepted extension; the leading
  // dot is not counted. The others hold a control character: line feed, carriage return, tab or
  // DEL (0x7F).
  const char* refused[] = {"-X1234567890123456", "-X.1234567890123456", "-Xpp\nm", "-X.p\rpm", "-Xp\tp", "-X\x7F"};
  for (const char* entry : refused) {
    StartupValues values;
    std::string extension = "BMP";
    const auto problems = read_options({"q", entry}, values, extension);
    ASSERT_EQ(problems.size(), 1u) << entry;
    EXPECT_NE(problems[0].find("-X"), std::string::npos) << problems[0];
    EXPECT_EQ(problems[0].find('\n'), std::string::npos) << "a control character reached the message";
    // The extension from the settings stays in force when the given one is refused.
    EXPECT_EQ(extension, "BMP") << entry;
  }
}

TEST(ReadOptions, ChartNamesUpToAPathLength) {
  StartupValues values;
  std::string extension;
  // The longest name that is accepted; one more character below makes it too long.
  const std::string longest(ChartNameCapacity, 'a');
  EXPECT_TRUE(read_options({"q", longest}, values, extension).empty());
  EXPECT_EQ(values.ChartName, longest);

  StartupValues too_long;
  const auto problems = read_options({"q", "anim", longest + "b"}, too_long, extension);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("4095"), std::string::npos) << problems[0];
  // The refused name does not clear or replace the earlier one, although the last bare name
  // usually wins.
  EXPECT_EQ(too_long.ChartName, "anim");
}

// ---- Argument expansion ---------------------------------------------------------------------

class ExpandArgumentsTest : public testing::Test {
 protected:
  // Takes the entries by value, since it puts the program's path in front. With no accepted
  // extensions, as by default, wildcard matches are dropped.
  ExpandedArguments expand(Arguments entries, const std::vector<std::string>& accepted = {}) {
    entries.insert(entries.begin(), "/opt/quenbel/quenbel");
    return ExpandArguments(entries, accepted);
  }
  // Builds the expected vector with the same first entry that expand() adds; the two paths must
  // stay equal.
  Arguments with_program(Arguments entries) {
    entries.insert(entries.begin(), "/opt/quenbel/quenbel");
    return entries;
  }
  std::string response(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file(name);
    write_bytes(path, bytes);
    return path;
  }
  // GoogleTest builds a new fixture for each test, so files of one test do not turn up in the
  // wildcard searches of another.
  ScratchDir dir;
};

TEST_F(ExpandArgumentsTest, PlainEntriesStayAsTheyAre) {
  // The "*" in "-S*" does not make it a pattern, because the entry is an option.
  const auto out = expand({"anim", "-Oout.avi", "/W", "-S*"});
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ArgumentVector, with_program({"anim", "-Oout.avi", "/W", "-S*"}));
  EXPECT_EQ(out.pool_used, 0u);
}

TEST_F(ExpandArgumentsTest, ResponseFilesAfterAtAndHash) {
  const std::string path = response("args.txt", "anim -Oout.avi\n");
  for (const char* mark : {"@", "#"}) {
    const auto out = expand({mark + path});
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.ArgumentVector, with_program({"anim", "-Oout.avi"})) << mark;
    // Each word takes its length and a NUL: "anim" needs 4 + 1 and "-Oout.avi" 9 + 1.
    EXPECT_EQ(out.pool_used, 5u + 10u);

    // Words from a file must mean the same to read_options as words typed on the command line.
    StartupValues values;
    std::string extension;
    read_options(out.ArgumentVector, values, extension);
    EXPECT_EQ(values.ChartName, "anim");
    EXPECT_EQ(values.OutputName, "out.avi");
  }
}

TEST_F(ExpandArgumentsTest, MissingResponseFileIsDropped) {
  // A lone "#" or "@" names no file and is dropped in the same way. None of this counts as a
  // failure, so the result stays 0.
  const auto out = expand({"@" + dir.file("missing.txt"), "anim", "#", "@"});
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ArgumentVector, with_program({"anim"}));
}

TEST_F(ExpandArgumentsTest, ResponseWordsSplitAtEveryBlank) {
  // Space, tab, line feed, vertical tab, form feed, CR; bytes 0x80-0xFF are never blanks;
  // NUL separates; the last word needs no line end; "@x" inside is only a word.
  const std::string bytes = std::string("a\tb\r\nc\vd\fe  f\xA0g\x95\x5Ch") + std::string(1, '\0') + "i\n\n@nested";
  // Runs of blanks give no empty words. The NUL is appended separately above because a string made
  // from a literal would end at it.
  const auto out = expand({"@" + response("words.rsp", bytes)});
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ArgumentVector, with_program({"a", "b", "c", "d", "e", "f\xA0g\x95\x5Ch", "i", "@nested"}));
}

TEST_F(ExpandArgumentsTest, LongLinesAreNotCutIntoWords) {
  // With the NULs the three words take 2 + 1001 + 2 = 1005 characters, well within the pool, so
  // only the word's length is put to the test.
  const std::string word(1000, 'w');
  const auto out = expand({"@" + response("long.rsp", "x " + word + " y")});
  EXPECT_EQ(out.ArgumentVector, with_program({"x", word, "y"}));
}

TEST_F(ExpandArgumentsTest, CtrlZEndsAResponseFile) {
  // "-W" stands behind the 0x1A byte and is not read, but the end of the file does not end the
  // command line: "-R" still follows.
  const auto out = expand({"@" + response("dos.rsp", "anim\r\n-Oa.avi\r\n\x1A-W\r\n"), "-R"});
  EXPECT_EQ(out.ArgumentVector, with_program({"anim", "-Oa.avi", "-R"}));
}

TEST_F(ExpandArgumentsTest, WildcardsAreDroppedByTheEntryFunctionsCall) {
  write_bytes(dir.file("anim.TCH"), ".timechart\n");
  write_bytes(dir.file("other.TCH"), ".timechart\n");
  // Both patterns match existing files, so they disappear for lack of an accepted extension, not
  // for lack of a match.
  const auto out = expand({dir.file("*.TCH"), dir.file("anim.TC?")});
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ArgumentVector, with_program({}));

  const auto inside = expand({"@" + response("w.rsp", dir.file("*.TCH") + " anim")});
  EXPECT_EQ(inside.ArgumentVector, with_program({"anim"}));

  StartupValues values;
  std::string extension;
  read_options(out.ArgumentVector, values, extension);
  EXPECT_EQ(values.ChartName, "");
}

TEST_F(ExpandArgumentsTest, WildcardKeepsAcceptedExtensionsWithThePatternsPrefix) {
  // Created out of order to show that matches come out sorted. Only the last extension counts, so
  // "d.bmp.txt" is accepted as ".txt", and the accepted list is compared without regard to case.
  for (const char* name : {"b.BMP", "a.bmp", "c.txt", "noext", "d.bmp.txt", "e.Bmp"}) write_bytes(dir.file(name), "x");
  std::filesystem::create_directory(dir.path() / "sub.bmp");  // not an ordinary file
  const std::string prefix = dir.path().string() + "/";
  // The matches take the pattern's place in the vector, which keeps "anim" behind them.
  const auto out = expand({prefix + "*", "anim"}, {".bmp", ".TXT"});
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ArgumentVector, with_program({prefix + "a.bmp", prefix + "b.BMP", prefix + "c.txt",
                                              prefix + "d.bmp.txt", prefix + "e.Bmp", "anim"}));

  // A backslash prefix is kept as written while the search runs in the directory it names.
  std::string dos_prefix = prefix;
  dos_prefix.back() = '\\';
  // "?" stands for one character, and the pattern itself does regard case: "b.BMP" and "e.Bmp" do
  // not match "?.bmp", although their extensions are accepted.
  const auto dos = expand({dos_prefix + "?.bmp"}, {".bmp"});
  EXPECT_EQ(dos.ArgumentVector, with_program({dos_prefix + "a.bmp"}));

  // "[" is an ordinary character of a name, as in a DOS search.
  write_bytes(dir.file("[x].bmp"), "x");
  // Read as a set, "[x]*" would look for names starting with "x" and miss this file.
  const auto bracket = expand({prefix + "[x]*"}, {".bmp"});
  EXPECT_EQ(bracket.ArgumentVector, with_program({prefix + "[x].bmp"}));
}

TEST_F(ExpandArgumentsTest, VectorStopsAtTwoHundredEntries) {
  // The program's name takes one of the 200 places, so 199 entries fill the vector exactly.
  Arguments exact(ArgumentVectorCapacity - 1, "x");
  const auto full = expand(exact);
  EXPECT_EQ(full.result, 0);
  EXPECT_EQ(full.ArgumentVector.size(), ArgumentVectorCapacity);

  exact.push_back("@" + dir.file("missing"));  // even an entry that adds nothing is past the limit
  const auto over = expand(exact);
  EXPECT_EQ(over.result, -1);
  EXPECT_EQ(over.ArgumentVector.size(), ArgumentVectorCapacity);

  std::string words;
  for (int i = 0; i < 300; ++i) words += "w" + std::to_string(i) + "\n";
  const auto from_file = expand({"first", "@" + response("many.rsp", words), "last"});
  EXPECT_EQ(from_file.result, -1);
  ASSERT_EQ(from_file.ArgumentVector.size(), ArgumentVectorCapacity);
  EXPECT_EQ(from_file.ArgumentVector[1], "first");
  // Places 0 and 1 hold the program and "first", so w0 is at place 2 and place 199 holds w197.
  // What fitted is kept despite the -1, and "last" is not reached.
  EXPECT_EQ(from_file.ArgumentVector.back(), "w197");
}

TEST_F(ExpandArgumentsTest, PoolHoldsFourThousandCharacters) {
  // 80 words of 49 characters and their NULs fill the pool exactly.
  std::string words;
  // 47 + 2 characters and a NUL make 50, and 80 * 50 = 4000. The two letters keep the words
  // distinct: i = 27 gives "Bb".
  for (int i = 0; i < 80; ++i) words += std::string(47, 'p') + char('A' + i % 26) + char('a' + i / 26) + " ";
  const auto exact = expand({"@" + response("exact.rsp", words), "after"});
  EXPECT_EQ(exact.result, 0);
  EXPECT_EQ(exact.pool_used, ArgumentPoolCapacity);
  EXPECT_EQ(exact.ArgumentVector.size(), 1u + 80u + 1u);  // entries of the real command line take no pool

  // "z" would need two more characters. Expansion stops there, so "after" is missing too, although
  // it would take no pool.
  const auto over = expand({"@" + response("over.rsp", words + "z"), "after"});
  EXPECT_EQ(over.result, -1);
  EXPECT_EQ(over.ArgumentVector.size(), 1u + 80u);

  // Matched names count against the pool as well.
  for (int i = 0; i < 3; ++i) write_bytes(dir.file("m" + std::to_string(i) + ".bmp"), "x");
  ExpandedArguments nearly_full;
  nearly_full.ArgumentVector = {"q"};
  // Leaves room for just two of the three names, each with its NUL; the third makes the call
  // return -1, with the first two already added.
  nearly_full.pool_used = ArgumentPoolCapacity - 2 * (dir.file("m0.bmp").size() + 1);
  EXPECT_EQ(ExpandWildcard(dir.file("m*.bmp"), {".bmp"}, nearly_full), -1);
  EXPECT_EQ(nearly_full.ArgumentVector, (Arguments{"q", dir.file("m0.bmp"), dir.file("m1.bmp")}));
}

TEST_F(ExpandArgumentsTest, NoArgumentsAtAll) {
  // Even an empty vector gives one entry, an empty program name, so that entry 0 exists.
  const auto out = ExpandArguments({}, {});
  EXPECT_EQ(out.result, 0);
  EXPECT_EQ(out.ArgumentVector, Arguments{""});
}

}  // namespace

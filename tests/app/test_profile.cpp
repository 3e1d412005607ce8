/*
 * Exercises reading and writing one INI key at a time through profile_get_string and
 * profile_write_string, on real files in a scratch directory. Two tables drive the parameterized
 * suites: one looks keys up in a fixed sample, the other writes to a given starting text, compares
 * the whole file byte for byte and reads the value back. The plain tests cover what a table row
 * can't hold, such as file modes, links, missing directories and refused input. Each test builds
 * its own ScratchDir, so they share no files and may run in any order.
 */
#include "app/profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "shell_support.h"

namespace {

// The rows of read_cases depend on these exact lines: the blanks inside the section brackets, the
// second handler line, the quote that never closes and the later section that differs from the
// first in case and blanks alone.
const char* const sample_file =
    "; written by hand\n"
    "[Other]\n"
    "Quality=1\n"
    "\n"
    "[ quenbel ]\n"
    "  handler =  cvid  \n"
    "Quoted=\"  spaced  \"\n"
    "Single='x'\n"
    "Half=\"open\n"
    "NoEquals\n"
    ";Commented=1\n"
    "Empty=\n"
    "handler=second\n"
    "[Quenbel]\n"
    "Later=1\n";

struct ReadCase {
  const char* label;
  const char* section;
  const char* key;
  std::string expected;
};

// googletest finds this by argument-dependent lookup and prints the label in a failure, where it
// would otherwise dump the struct's raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.label; }


class ProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, FindsTheValueOrTheDefault) {
  ScratchDir dir;
  const std::string path = dir.file("q.INI");
  write_bytes(path, sample_file);
  const ReadCase& c = GetParam();
  // No value in the sample is DEFAULT, so getting it back proves that the key was not found. A key
  // that is present but empty gives "" instead, which keeps the two cases apart.
  EXPECT_EQ(profile_get_string(c.section, c.key, "DEFAULT", path), c.expected);
}

// For example, HANDLER in QUENBEL matches "  handler =  cvid  " in "[ quenbel ]": case is ignored,
// the blanks around key and value go, and the later handler=second loses to the first. Later
// stands under a second [Quenbel], which is not searched, so it gives the default.
const ReadCase read_cases[] = {
    {"SectionAndKeyWithoutCase", "QUENBEL", "HANDLER", "cvid"},
    {"OtherSectionsKeysStayApart", "Other", "Quality", "1"},
    {"KeyOnlyInOtherSection", "Quenbel", "Quality", "DEFAULT"},
    {"QuotesDropped", "Quenbel", "Quoted", "  spaced  "},
    {"SingleQuotesDropped", "Quenbel", "Single", "x"},
    {"UnpairedQuoteKept", "Quenbel", "Half", "\"open"},
    {"LineWithoutEqualsIsNoKey", "Quenbel", "NoEquals", "DEFAULT"},
    {"CommentIsNoKey", "Quenbel", ";Commented", "DEFAULT"},
    {"EmptyValue", "Quenbel", "Empty", ""},
    {"FirstOfTwoKeys", "quenbel", "handler", "cvid"},
    {"OnlyTheFirstSectionOfAName", "Quenbel", "Later", "DEFAULT"},
    {"MissingSection", "Nowhere", "Handler", "DEFAULT"},
};

// The labels become part of the test names, so they must be unique and hold letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Profile, ProfileRead, testing::ValuesIn(read_cases),
                         [](const testing::TestParamInfo<ReadCase>& info) { return info.param.label; });

TEST(ProfileRead, MissingFileAndByteOrderMarkAndCrLf) {
  ScratchDir dir;
  EXPECT_EQ(profile_get_string("Quenbel", "Handler", "MSVC", dir.file("none.INI")), "MSVC");
  // The mark stands right before the bracket and a CR ends each line; if either were taken as
  // text, the section would not match or the value would be "IV50\r".
  write_bytes(dir.file("bom.INI"), "\xEF\xBB\xBF[Quenbel]\r\nHandler=IV50\r\n");
  EXPECT_EQ(profile_get_string("Quenbel", "Handler", "MSVC", dir.file("bom.INI")), "IV50");
}

struct WriteCase {
  const char* label;
  std::optional<std::string> before;  // none: no file
  const char* section;
  const char* key;
  const char* value;
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.label; }


class ProfileWrite : public testing::TestWithParam<WriteCase> {};

// The byte comparison shows that nothing else moved; the read back shows that the reader undoes
// the writer's quoting. "DIB " is stored with quotes because its last blank would otherwise be
// trimmed on reading.
TEST_P(ProfileWrite, ChangesOnlyWhatItMust) {
  ScratchDir dir;
  const std::string path = dir.file("q.INI");
  const WriteCase& c = GetParam();
  if (c.before) write_bytes(path, *c.before);
  std::string error;
  ASSERT_TRUE(profile_write_string(c.section, c.key, c.value, path, &error)) << error;
  EXPECT_EQ(read_text(path), c.after);
  EXPECT_EQ(profile_get_string(c.section, c.key, "?", path), c.value);
}

// A new key goes after the last filled line of its section, so C=3 lands before the blank line
// ahead of [Next]. A new section gets a blank line before it unless the file is new or empty, and
// line ends follow those in the file. In "QUALITY = 10 ; old" the tail counts as part of the value
// and is replaced with it.
const WriteCase write_cases[] = {
    {"NewFile", std::nullopt, "Quenbel", "PictureFormat", "BMP", "[Quenbel]\nPictureFormat=BMP\n"},
    {"EmptyFile", "", "Quenbel", "A", "1", "[Quenbel]\nA=1\n"},
    {"ChangeInPlaceKeepsSpellingAndSpacing", "[quenbel]\n  QUALITY = 10 ; old\nFlags=0\n", "Quenbel", "quality", "7000",
     "[quenbel]\n  QUALITY = 7000\nFlags=0\n"},
    {"NewKeyAfterLastLineOfItsSection", "[Quenbel]\nA=1\n\n[Next]\nB=2\n", "QUENBEL", "C", "3",
     "[Quenbel]\nA=1\nC=3\n\n[Next]\nB=2\n"},
    {"NewKeyInLastSectionWithoutLineEnd", "[Other]\nx=1\n[Quenbel]\nA=1", "Quenbel", "C", "3",
     "[Other]\nx=1\n[Quenbel]\nA=1\nC=3\n"},
    {"NewKeyInEmptySection", "[Quenbel]\n[Next]\n", "Quenbel", "C", "3", "[Quenbel]\nC=3\n[Next]\n"},
    {"NewSectionAtTheEnd", "; comment\n[Other]\nx=1\n", "Quenbel", "A", "1",
     "; comment\n[Other]\nx=1\n\n[Quenbel]\nA=1\n"},
    {"NewSectionAfterMissingLineEnd", "[Other]\nx=1", "Quenbel", "A", "1", "[Other]\nx=1\n\n[Quenbel]\nA=1\n"},
    {"CrLfFileStaysCrLf", "[Other]\r\nx=1\r\n[Quenbel]\r\nA=1\r\n", "Quenbel", "B", "2",
     "[Other]\r\nx=1\r\n[Quenbel]\r\nA=1\r\nB=2\r\n"},
    {"CrLfChangeInPlace", "[Quenbel]\r\nA=1\r\nB=2\r\n", "Quenbel", "A", "99", "[Quenbel]\r\nA=99\r\nB=2\r\n"},
    {"CrLfNewSection", "[Other]\r\nx=1\r\n", "Quenbel", "A", "1", "[Other]\r\nx=1\r\n\r\n[Quenbel]\r\nA=1\r\n"},
    {"ByteOrderMarkKept", "\xEF\xBB\xBF[Quenbel]\nA=1\n", "Quenbel", "A", "2", "\xEF\xBB\xBF[Quenbel]\nA=2\n"},
    {"EmptyValue", "[Quenbel]\nHandler=MSVC\n", "Quenbel", "Handler", "", "[Quenbel]\nHandler=\n"},
    {"BlanksAtTheEndsAreQuoted", "[Quenbel]\nHandler=MSVC\n", "Quenbel", "Handler", "DIB ",
     "[Quenbel]\nHandler=\"DIB \"\n"},
    {"QuotedValueIsQuotedAgain", std::nullopt, "Quenbel", "A", "'x'", "[Quenbel]\nA=\"'x'\"\n"},
    {"InnerBlanksNeedNoQuotes", std::nullopt, "Quenbel", "A", "a b", "[Quenbel]\nA=a b\n"},
    {"KeysBeforeAnySectionAreNotInIt", "A=1\n", "Quenbel", "A", "2", "A=1\n\n[Quenbel]\nA=2\n"},
};

INSTANTIATE_TEST_SUITE_P(Profile, ProfileWrite, testing::ValuesIn(write_cases),
                         [](const testing::TestParamInfo<WriteCase>& info) { return info.param.label; });

TEST(ProfileWriteFile, RefusesWhatCannotBeOneLine) {
  ScratchDir dir;
  const std::string path = dir.file("q.INI");
  const std::string before = "[Quenbel]\nPictureFormat=BMP\n";
  write_bytes(path, before);
  const struct {
    const char* section;
    const char* key;
    // A std::string, unlike the two pointers above, can carry a NUL inside; the row that does so
    // passes its length of 3.
    std::string value;
  } refused[] = {
      {"Quenbel", "PictureFormat", "BMP\nHandler=evil"},
      {"Quenbel", "PictureFormat", "BMP\r"},
      {"Quenbel", "PictureFormat", std::string("B\0P", 3)},
      {"Quenbel", "Picture=Format", "x"},
      {"Quenbel", "Key\n[Other]", "x"},
      {"Quenbel", "", "x"},
      {"Quen]bel", "A", "x"},
      {"Quen\nbel", "A", "x"},
  };
  for (const auto& r : refused) {
    std::string error;
    EXPECT_FALSE(profile_write_string(r.section, r.key, r.value, path, &error)) << r.key;
    EXPECT_FALSE(error.empty());
  }
  // One look after the loop covers all the rows, as any refused write that changed the file would
  // still show here.
  EXPECT_EQ(read_text(path), before);
}

TEST(ProfileWriteFile, CreatesMissingDirectoriesAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.file("a/b/quenbel.INI");
  ASSERT_TRUE(profile_write_string("Quenbel", "A", "1", path));
  EXPECT_EQ(read_text(path), "[Quenbel]\nA=1\n");
  ASSERT_TRUE(profile_write_string("Quenbel", "B", "2", path));
  // The second write met an existing file and the first did not, so a temporary file left by
  // either would raise this count.
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "a/b")) {
    ++files;
    EXPECT_EQ(entry.path().filename(), "quenbel.INI");
  }
  EXPECT_EQ(files, 1u);
}

TEST(ProfileWriteFile, KeepsPermissionsAndWritesThroughLinks) {
  ScratchDir dir;
  const std::string real = dir.file("real.INI");
  const std::string link = dir.file("link.INI");
  write_bytes(real, "[Quenbel]\nA=1\n");
  // Set explicitly so that the umask has no say in the mode compared below.
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  std::filesystem::create_symlink(real, link);
  ASSERT_TRUE(profile_write_string("Quenbel", "A", "2", link));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(read_text(real), "[Quenbel]\nA=2\n");
  struct stat status {};
  ASSERT_EQ(::stat(real.c_str(), &status), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(ProfileWriteFile, CannotWriteIntoAFileThatIsADirectory) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "q.INI");
  std::string error;
  EXPECT_FALSE(profile_write_string("Quenbel", "A", "1", dir.file("q.INI"), &error));
  EXPECT_FALSE(error.empty());
  // Reading has no error to report: a path that can't be read as a file gives the default, just as
  // a missing one does.
  EXPECT_EQ(profile_get_string("Quenbel", "A", "d", dir.file("q.INI")), "d");
}

}  // namespace

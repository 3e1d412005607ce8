// How the movie writer reports failing steps: the step's name and the AVI error code.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "convert/avi_errors.h"
#include "convert/movie_writer.h"
#include "tests/convert/avi_support.h"
#include "tests/support/peak_memory.h"

namespace {

using namespace avi_test;

struct OpenFailure {
  const char* handler;
  int width, height;
  const char* step;
  std::int32_t error;
};

class OpenFailureTest : public ::testing::TestWithParam<OpenFailure> {
 protected:
  ScratchDir dir;
};

TEST_P(OpenFailureTest, ReportsTheStepAndItsCode) {
  const OpenFailure c = GetParam();
  const auto picture = make_picture(c.width, c.height, 24);
  MovieWriter writer;
  EXPECT_EQ(writer.OpenMovie(dir.file("refused.avi"), options_for(c.handler), *picture, 30), 0);
  EXPECT_EQ(writer.error().step, c.step);
  EXPECT_EQ(writer.error().code, c.error);
  EXPECT_STREQ(avi_error_name(writer.error().code), c.error == AVIERR_BADFORMAT ? "(BADFORMAT)" : "(NOCOMPRESS)");
  EXPECT_EQ(writer.CloseMovie(), 0);
  // The movie never started: no empty file that no player opens is left behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("refused.avi")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenFailureTest,
    ::testing::Values(OpenFailure{"MSVC", 322, 240, "AVIStreamSetFormat", AVIERR_BADFORMAT},
                      OpenFailure{"cvid", 320, 242, "AVIStreamSetFormat", AVIERR_BADFORMAT},
                      OpenFailure{"H264", 321, 241, "AVIStreamSetFormat", AVIERR_BADFORMAT},
                      OpenFailure{"ABCD", 320, 240, "AVIMakeCompressedStream", AVIERR_NOCOMPRESSOR},
                      OpenFailure{"Msvc", 320, 240, "AVIMakeCompressedStream", AVIERR_NOCOMPRESSOR}));

TEST(MovieWriterFailure, FileThatCannotBeCreatedFailsAtFileOpen) {
  ScratchDir dir;
  const auto picture = make_picture(16, 16, 24);
  for (const std::string& name : {dir.file("no-such-dir/out.avi"), dir.file(""), std::string()}) {
    MovieWriter writer;
    EXPECT_EQ(writer.OpenMovie(name, options_for("MSVC"), *picture, 30), 0) << name;
    EXPECT_EQ(writer.error().step, "AVIFileOpen") << name;
    EXPECT_EQ(writer.error().code, AVIERR_FILEOPEN) << name;
    EXPECT_STREQ(avi_error_name(writer.error().code), "(FILEOPEN)");
  }
}

// The tests' movie helper passes on each failure with its step, so a test built on it can fail.
TEST(MovieWriterFailure, MovieHelperReportsTheFailingStep) {
  ScratchDir dir;
  const auto picture = make_picture(16, 16, 24), odd = make_picture(18, 16, 24);
  const struct {
    std::string file;
    const Dib& first;
    const char* expected;
  } cases[] = {
      {dir.file("no-such-dir/out.avi"), *picture, "failed at AVIFileOpen"},
      {dir.file("odd.avi"), *odd, "failed at AVIStreamSetFormat"},  // MSVC takes multiples of 4
      {"/dev/full", *picture, "code 0x"},
  };
  for (const auto& c : cases) {
    const ::testing::AssertionResult written = write_movie(c.file, options_for("MSVC"), {{0, c.first}, {1, *picture}});
    EXPECT_FALSE(written) << c.file;
    EXPECT_NE(std::string(written.message()).find(c.expected), std::string::npos) << written.message();
  }
  EXPECT_TRUE(write_movie(dir.file("fine.avi"), options_for("MSVC"), {{0, *picture}, {1, *picture}}));
}

// A speed above 60 gives the run a rate of 0: refused with a code, never divided by.
TEST(MovieWriterFailure, RateZeroFailsAtCreateStream) {
  ScratchDir dir;
  const auto picture = make_picture(16, 16, 24);
  for (const int rate : {0, -5}) {
    MovieWriter writer;
    EXPECT_EQ(writer.OpenMovie(dir.file("rate0.avi"), options_for("MSVC"), *picture, rate), 0);
    EXPECT_EQ(writer.error().step, "AVIFileCreateStream");
    EXPECT_EQ(writer.error().code, AVIERR_BADPARAM);
    EXPECT_EQ(writer.WriteMovieFrame(0, *picture), AVIERR_BADHANDLE);
  }
}

// Output names are paths, never FFmpeg protocols: this one is a file in the current directory.
TEST(MovieWriterFailure, ProtocolLookingNameIsAPlainFile) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("pipe:1"));
  const quenbel_test::WorkingDirectory inside(dir.file("pipe:1"));
  const auto picture = make_picture(16, 16, 24);
  EXPECT_TRUE(write_movie("pipe:1", options_for("DIB "), {{0, *picture}}));
  EXPECT_TRUE(std::filesystem::exists("pipe:1"));
}

// A name written for DOS: its backslashes separate directories.
TEST(MovieWriterFailure, BackslashSeparatesDirectories) {
  ScratchDir dir;
  std::filesystem::create_directories(dir.file("sub"));
  const auto picture = make_picture(16, 16, 24);
  ASSERT_TRUE(write_movie(dir.file("sub") + "\\out.avi", options_for("DIB "), {{0, *picture}}));
  EXPECT_EQ(probe_packets(dir.file("sub/out.avi")).size(), 1u);
}

TEST(MovieWriterFailure, FullDiskFailsAtTheWrite) {
  const auto picture = make_picture(64, 48, 24);
  MovieWriter writer;
  ASSERT_EQ(writer.OpenMovie("/dev/full", options_for("DIB "), *picture, 30), 1);
  EXPECT_EQ(writer.WriteMovieFrame(0, *picture), AVIERR_FILEWRITE);
  EXPECT_EQ(writer.error().code, AVIERR_FILEWRITE);
  EXPECT_STREQ(avi_error_name(writer.error().code), "(FILEWRITED)");
  // Later writes keep failing the same way instead of writing into a broken file.
  EXPECT_EQ(writer.WriteMovieFrame(1, *picture), AVIERR_FILEWRITE);
  EXPECT_EQ(writer.CloseMovie(), AVIERR_FILEWRITE);
  EXPECT_EQ(writer.error().system_error, ENOSPC);
}

// The system's reason behind a movie that cannot be created stays with the writer.
TEST(MovieWriterFailure, FileThatCannotBeCreatedKeepsTheSystemsReason) {
  ScratchDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  const struct {
    std::string name;
    int error;
  } cases[] = {
      {dir.file("no/such/folder/out.avi"), ENOENT},
      {dir.file("folder"), EISDIR},
      {"", ENOENT},
  };
  const auto picture = make_picture(16, 16, 24);
  for (const auto& c : cases) {
    MovieWriter writer;
    EXPECT_EQ(writer.OpenMovie(c.name, options_for("DIB "), *picture, 30), 0) << c.name;
    EXPECT_EQ(writer.error().code, AVIERR_FILEOPEN) << c.name;
    EXPECT_EQ(writer.error().system_error, c.error) << c.name << ": " << std::strerror(writer.error().system_error);
  }
  // A movie that opens has no reason to tell.
  MovieWriter writer;
  ASSERT_EQ(writer.OpenMovie(dir.file("fine.avi"), options_for("DIB "), *picture, 30), 1);
  EXPECT_EQ(writer.error().system_error, 0);
}

// `body`'s exit status, run in a child process whose files may grow to `limit` bytes, a write
// beyond failing as on a full disk (EFBIG) instead of ending the process.
int exit_status_with_file_limit(rlim_t limit, const std::function<int()>& body) {
  return test_support::exit_status_in_child([&] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit bytes{limit, limit};
    setrlimit(RLIMIT_FSIZE, &bytes);
    return body();
  });
}

// A file size limit stops the writes part way, as a disk filling up would: the frames before
// it stay, the failing write says so, and the movie is closed.
TEST(MovieWriterFailure, WriteBeyondFileSizeLimitFailsMidway) {
  ScratchDir dir;
  const std::string file = dir.file("limited.avi");
  const int failed_at = exit_status_with_file_limit(300 * 1024, [&] {
    const auto picture = make_picture(160, 120, 24);  // 57600 bytes a frame
    MovieWriter writer;
    if (!writer.OpenMovie(file, options_for("DIB "), *picture, 30)) return 250;
    int failed = -1;
    for (int i = 0; i < 20 && failed < 0; ++i)
      if (writer.WriteMovieFrame(i, *picture) != 0) failed = i;
    if (failed < 0) return 251;
    if (writer.error().code != AVIERR_FILEWRITE) return 252;
    if (writer.error().system_error != EFBIG) return 253;
    writer.CloseMovie();
    return failed;
  });
  EXPECT_GE(failed_at, 3);
  EXPECT_LE(failed_at, 6);
}

// Small encoded frames go to the file a few at a time; where the file size limit stops them,
// the frames that count as written (whose pictures -R deletes) are all in the file.
TEST(MovieWriterFailure, FramesCountedAsWrittenAreInTheFileWhenTheLimitStopsThem) {
  ScratchDir dir;
  const std::string file = dir.file("limited.avi");
  const int tens_written = exit_status_with_file_limit(700 * 1024, [&] {
    const std::shared_ptr<const Dib> picture = make_picture(160, 120, 24);
    MovieWriter writer;
    writer.set_encode_threads(2);
    if (!writer.OpenMovie(file, options_for("MJPG"), *picture, 30)) return 250;
    std::int32_t r = 0;
    for (int i = 0; i < 2000 && r == 0; ++i) r = writer.WriteMovieFrame(i, picture);
    if (r == 0) r = writer.Flush();
    if (r != AVIERR_FILEWRITE) return 251;
    const std::int64_t written = writer.FramesWritten();
    writer.CloseMovie();
    return int(std::min<std::int64_t>(written / 10, 249));
  });
  ASSERT_GE(tens_written, 0);
  ASSERT_LT(tens_written, 249);
  const std::size_t in_file = probe_packets(file).size();
  EXPECT_GT(tens_written, 0) << "the frames before the limit count as written";
  EXPECT_LE(std::size_t(tens_written) * 10, in_file);
}

// FFmpeg's own complaints (an encoder refusing a size) stay out of the program's output.
TEST(MovieWriterFailure, FfmpegPrintsNothing) {
  ScratchDir dir;
  const std::string log = dir.file("stderr.txt");
  const int saved = dup(2);
  const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  {
    const auto picture = make_picture(322, 240, 24);
    MovieWriter writer;
    writer.OpenMovie(dir.file("quiet.avi"), options_for("MSVC"), *picture, 30);
    writer.CloseMovie();
  }
  dup2(saved, 2);
  close(fd);
  close(saved);
  EXPECT_EQ(std::filesystem::file_size(log), 0u);
}

TEST(MovieWriterFailure, WritesWithoutAnOpenMovieAreRefused) {
  const auto picture = make_picture(16, 16, 24);
  MovieWriter writer;
  EXPECT_EQ(writer.WriteMovieFrame(0, *picture), AVIERR_BADHANDLE);
  EXPECT_EQ(writer.CloseMovie(), 0);
}

}  // namespace

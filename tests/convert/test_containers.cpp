// Movies in Matroska, MP4 and QuickTime beside AVI, chosen by the output name: what the
// container holds, one packet per picture lasting until the next, the writing application.
// Judged by ffprobe, ffmpeg and mediainfo.
#include <gtest/gtest.h>

#include <filesystem>

#include "convert/avi_errors.h"
#include "convert/codec_catalogue.h"
#include "convert/movie_writer.h"
#include "resources/version.h"
#include "tests/convert/avi_support.h"

namespace {

using namespace avi_test;

constexpr std::uint32_t code(const char* s) { return make_fourcc(s[0], s[1], s[2], s[3]); }

TEST(Containers, ChosenByTheNamesExtensionInAnyCase) {
  const std::pair<const char*, Container> cases[] = {
      {"anim.avi", Container::Avi},         {"anim.MKV", Container::Matroska},   {"anim.Mp4", Container::Mp4},
      {"out/anim.mov", Container::QuickTime}, {"anim", Container::Avi},           {"anim.webm", Container::Avi},
      {"anim.mkv.avi", Container::Avi},     {"films.mkv/anim", Container::Avi}, {"C:\\films\\anim.MOV", Container::QuickTime},
      {".mkv", Container::Matroska},        {"anim.mkv.", Container::Avi},
  };
  for (const auto& [name, container] : cases) EXPECT_EQ(container_for_name(name), container) << name;
}

TEST(Containers, RefusalNamesTheCompressorAndTheContainer) {
  const std::string refusal = container_refusal("anim.mp4", code("MSVC"));
  EXPECT_NE(refusal.find("MP4"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("Microsoft Video 1"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("\"MSVC\""), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("H264"), std::string::npos) << "no code the container takes: " << refusal;
  EXPECT_NE(container_refusal("anim.mkv", code("DIB ")).find("Matroska"), std::string::npos);
  for (const CodecChoice& c : codec_choices()) EXPECT_EQ(container_refusal("anim.avi", c.info->fourcc), "");
  EXPECT_EQ(container_refusal("anim.mkv", code("FFV1")), "");
  EXPECT_EQ(container_refusal("anim.mp4", code("H264")), "");
  EXPECT_EQ(container_refusal("anim.mp4", code("NONE")), "") << "an unknown code is the writer's to report";
}

// A refused compressor leaves no file behind, and an existing file of that name as it was.
TEST(Containers, CompressorTheContainerCannotHoldCreatesNoFile) {
  ScratchDir dir;
  const auto picture = make_picture(64, 48, 24);
  MovieWriter writer;
  EXPECT_EQ(writer.OpenMovie(dir.file("anim.mp4"), options_for("MSVC"), *picture, 30), 0);
  EXPECT_EQ(writer.error().step, "AVIMakeCompressedStream");
  EXPECT_EQ(writer.error().code, AVIERR_UNSUPPORTED);
  EXPECT_FALSE(std::filesystem::exists(dir.file("anim.mp4")));

  { std::ofstream(dir.file("kept.mkv")) << "an older movie"; }
  EXPECT_EQ(writer.OpenMovie(dir.file("kept.mkv"), options_for("DIB "), *picture, 30), 0);
  writer.CloseMovie();
  EXPECT_EQ(read_bytes(dir.file("kept.mkv")).size(), 14u);
}

struct ContainerCase {
  const char* extension;
  const char* code;
  const char* format_name;  // as ffprobe names the container
  const char* codec_name;
  bool lossless;
};

void PrintTo(const ContainerCase& c, std::ostream* out) { *out << c.extension << " " << c.code; }

class ContainerMovieTest : public ::testing::TestWithParam<ContainerCase> {};

std::vector<std::string> probe(const std::string& file, const std::string& entries) {
  return lines(run("ffprobe -v error -select_streams v:0 -show_entries " + entries + " -of csv=p=0 " + quoted(file)));
}

// Three pictures at positions 0, 3 and 4 of a 30-per-second movie, the last one held to the
// end of position 8: three packets at 0, 0.1 and 0.133 s, and 0.3 s in all.
TEST_P(ContainerMovieTest, OnePacketPerPictureWithTheChartsTimes) {
  const ContainerCase& c = GetParam();
  ScratchDir dir;
  const std::string file = dir.file(std::string("anim.") + c.extension);
  std::vector<std::shared_ptr<const Dib>> pictures;
  for (int i = 0; i < 3; ++i) pictures.push_back(make_picture(64, 48, 24, 20 * i));
  MovieWriter writer;
  ASSERT_EQ(writer.OpenMovie(file, options_for(c.code), *pictures[0], 30), 1) << writer.error().step;
  EXPECT_EQ(writer.WriteMovieFrame(0, pictures[0]), 0);
  EXPECT_EQ(writer.WriteMovieFrame(3, pictures[1]), 0);
  EXPECT_EQ(writer.WriteMovieFrame(4, pictures[2]), 0);
  EXPECT_EQ(writer.WriteMovieFrame(8, pictures[2]), 0);  // the same picture again: held
  EXPECT_EQ(writer.WriteMovieFrame(8, pictures[2]), AVIERR_BADPARAM);
  EXPECT_EQ(writer.CloseMovie(), 0);
  EXPECT_EQ(writer.FramesWritten(), 4);

  const std::vector<std::string> format = lines(
      run("ffprobe -v error -show_entries format=format_name,duration -of default=nw=1:nk=1 " + quoted(file)));
  ASSERT_EQ(format.size(), 2u);
  EXPECT_EQ(format[0], c.format_name);
  EXPECT_NEAR(std::stod(format[1]), 0.3, 0.002);
  EXPECT_EQ(probe_stream(file, "codec_name"), c.codec_name);
  const std::vector<std::string> times = probe(file, "packet=pts_time");
  ASSERT_EQ(times.size(), 3u) << run("ffprobe -v error -show_packets " + quoted(file));
  const double expected[] = {0.0, 0.1, 4.0 / 30};
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(std::stod(times[i]), expected[i], 0.001) << i;
  EXPECT_EQ(probe(file, "stream=nb_read_frames -count_frames"), std::vector<std::string>{"3"});

  if (c.lossless) {
    std::vector<std::uint8_t> wanted;
    for (const auto& p : pictures) {
      const std::vector<std::uint8_t> rgb = expected_rgb(*p);
      wanted.insert(wanted.end(), rgb.begin(), rgb.end());
    }
    EXPECT_TRUE(ffmpeg_rgb_frames(file) == wanted) << "the pictures do not decode exactly";
  }
  const std::string application = std::string(quenbel_version::ProductName) + " " + quenbel_version::ProductVersion;
  EXPECT_EQ(run("mediainfo --Inform='General;%Encoded_Application%' " + quoted(file)), application + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, ContainerMovieTest,
    ::testing::Values(ContainerCase{"mkv", "FFV1", "matroska,webm", "ffv1", true},
                      ContainerCase{"MKV", "ULRG", "matroska,webm", "utvideo", true},
                      ContainerCase{"mkv", "MPNG", "matroska,webm", "png", true},
                      ContainerCase{"mkv", "H264", "matroska,webm", "h264", false},
                      ContainerCase{"mp4", "H264", "mov,mp4,m4a,3gp,3g2,mj2", "h264", false},
                      ContainerCase{"mp4", "FMP4", "mov,mp4,m4a,3gp,3g2,mj2", "mpeg4", false},
                      ContainerCase{"mp4", "MJPG", "mov,mp4,m4a,3gp,3g2,mj2", "mjpeg", false},
                      ContainerCase{"mp4", "MPNG", "mov,mp4,m4a,3gp,3g2,mj2", "png", true},
                      ContainerCase{"mov", "ULRG", "mov,mp4,m4a,3gp,3g2,mj2", "utvideo", true},
                      ContainerCase{"mov", "FFV1", "mov,mp4,m4a,3gp,3g2,mj2", "ffv1", true},
                      ContainerCase{"mov", "cvid", "mov,mp4,m4a,3gp,3g2,mj2", "cinepak", false},
                      ContainerCase{"mov", "DIB ", "mov,mp4,m4a,3gp,3g2,mj2", "rawvideo", true}),
    [](const ::testing::TestParamInfo<ContainerCase>& info) {
      std::string code = info.param.code;
      if (code.back() == ' ') code.pop_back();
      return std::string(info.param.extension) + "_" + code;
    });

// AVI keeps its empty chunks for held frames; only the writing application is now quenbel's.
TEST(Containers, AviNamesQuenbelAsItsWritingApplication) {
  ScratchDir dir;
  const std::string file = dir.file("anim.avi");
  const auto picture = make_picture(64, 48, 24);
  ASSERT_TRUE(write_movie(file, options_for("MJPG"), {{0, *picture}, {2, *picture}}));
  EXPECT_EQ(probe_stream(file, "nb_frames"), "3");
  EXPECT_EQ(run("ffprobe -v error -show_entries format_tags=software -of default=nw=1:nk=1 " + quoted(file)),
            std::string(quenbel_version::ProductName) + " " + quenbel_version::ProductVersion + "\n");
}

// Matroska gives its frame rate as the track's default duration: players count the movie's frames
// from it and the movie's length (pictures at 0 and 3, the last held to the end of position 8,
// 0.3 s; or of position 6, 0.2333 s, which milliseconds do not hold exactly).
TEST(Containers, MatroskaTellsPlayersItsFrameRate) {
  ScratchDir dir;
  const std::shared_ptr<const Dib> a = make_picture(32, 16, 24, 1), b = make_picture(32, 16, 24, 2);
  for (const int last : {8, 6}) {
    const std::string file = dir.file("rate" + std::to_string(last) + ".mkv");
    ASSERT_TRUE(write_movie(file, options_for("FFV1"), {{0, a}, {3, b}, {last, b}}));
    EXPECT_EQ(probe_stream(file, "avg_frame_rate"), "30/1");
    const double seconds = std::stod(run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(file)));
    EXPECT_GE(seconds, (last + 1) / 30.0) << "the movie ends before its last frame does";
    EXPECT_LT(seconds, (last + 1) / 30.0 + 0.002);
    const std::string mpv = run("timeout 60 mpv --no-config --vo=null --ao=null --untimed "
                                "--term-playing-msg='FRAMES=${estimated-frame-count} FPS=${container-fps}' " +
                                quoted(file) + " 2>&1");
    EXPECT_NE(mpv.find("FRAMES=" + std::to_string(last + 1) + " FPS=30.000"), std::string::npos) << mpv;
    EXPECT_NE(run("gst-discoverer-1.0 " + quoted(file)).find("Frame rate: 30/1"), std::string::npos);
  }
}

// A picture written again at once, in the middle too, is held: players show it for every frame
// of its stretch. PNG frames are encoded side by side where there are cores for it.
TEST(Containers, PictureWrittenAgainIsHeldAcrossItsFrames) {
  ScratchDir dir;
  const std::string file = dir.file("held.mp4");
  const std::shared_ptr<const Dib> a = make_picture(32, 16, 24, 1), b = make_picture(32, 16, 24, 2);
  ASSERT_TRUE(write_movie(file, options_for("MPNG"), {{0, a}, {1, a}, {2, a}, {3, b}, {5, b}}, {.queued = true}));
  EXPECT_EQ(probe(file, "packet=pts_time"), (std::vector<std::string>{"0.000000", "0.100000"}));
  std::vector<std::uint8_t> wanted;
  for (const Dib* p : {a.get(), a.get(), a.get(), b.get(), b.get(), b.get()}) {
    const std::vector<std::uint8_t> rgb = expected_rgb(*p);
    wanted.insert(wanted.end(), rgb.begin(), rgb.end());
  }
  EXPECT_TRUE(ffmpeg_rgb_movie_frames(file, 30) == wanted);
}

// QuickTime's uncompressed frames are 24-bit RGB rows whatever the pictures were: 8-bit ones
// with their own colour tables and odd widths come back exactly, through ffmpeg and GStreamer.
TEST(Containers, QuickTimeStoresUncompressedPicturesAsRgb) {
  ScratchDir dir;
  const std::string file = dir.file("anim.mov");
  const std::vector<std::shared_ptr<const Dib>> pictures = {make_picture(13, 7, 8, 1, 200, 0),
                                                            make_picture(13, 7, 8, 2, 150, 9),
                                                            make_picture(13, 7, 24, 3)};
  ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, pictures[0]}, {2, pictures[1]}, {4, pictures[2]}},
                          {.queued = true}));
  std::vector<std::uint8_t> wanted;
  for (const auto& p : pictures) {
    const std::vector<std::uint8_t> rgb = expected_rgb(*p);
    wanted.insert(wanted.end(), rgb.begin(), rgb.end());
  }
  EXPECT_EQ(probe_stream(file, "pix_fmt"), "rgb24");
  EXPECT_TRUE(ffmpeg_rgb_frames(file) == wanted);
  const std::string gst = file + ".gst.rgb";
  run("gst-launch-1.0 -q filesrc location=" + quoted(file) +
      " ! qtdemux ! videoconvert ! video/x-raw,format=RGB ! filesink location=" + quoted(gst) + " 2>&1");
  // GStreamer pads its RGB rows to 4 bytes.
  const std::vector<std::uint8_t> padded = read_bytes(gst);
  std::vector<std::uint8_t> rows;
  for (std::size_t at = 0; at + 40 <= padded.size(); at += 40)
    rows.insert(rows.end(), padded.begin() + long(at), padded.begin() + long(at + 39));
  EXPECT_TRUE(rows == wanted) << padded.size() << " bytes from GStreamer";
}

}  // namespace

// The program's entry: settings, command line, then one of the ways the program runs.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/chart_warnings.h"
#include "app/command_line.h"
#include "app/console_batch.h"
#include "app/ffmpeg_on_demand.h"
#include "app/running_order.h"
#include "app/settings.h"
#include "app/window_module.h"
#include "app/startup_values.h"
#include "chart/timechart.h"
#include "convert/codec_catalogue.h"
#include "convert/compress_options.h"
#include "platform/memory_release.h"
#include "platform/module_path.h"
#include "platform/shift_jis.h"
#include "platform/translate.h"
#include "resources/version.h"


namespace {

constexpr const char* usage_text =
    "Usage: quenbel [OPTION]... [CHART]\n"
    "Turns the timechart CHART (a .TCH file; \".TCH\" may be left out) and the pictures it names\n"
    "into a movie: AVI, or Matroska, MP4 or QuickTime for a name ending in .mkv, .mp4 or .mov.\n"
    "\n"
    "  quenbel                    open the window\n"
    "  quenbel CHART              open the window with CHART read\n"
    "  quenbel CHART -OMOVIE.avi  convert CHART into MOVIE.avi without asking, then quit\n"
    "\n"
    "Options (a value follows its letter directly; \"/\" may stand for \"-\"; letters in any case):\n"
    "  -OMOVIE      the movie to write (batch mode, with CHART)\n"
    "  -W           wait for each picture until it is complete (pictures still being made)\n"
    "  -R           as -W, and delete each picture once it has been read\n"
    "  -SSECONDS    pause between two looks for a picture that is not complete yet\n"
    "  -XEXT        extension of the pictures, with or without its dot (-Xppm, -X.pic)\n"
    "  --option     only choose the compression options, then quit\n"
    "  --console    convert in the terminal even when a display is there\n"
    "  --list       print the running order of CHART (name, wait, speed; tab-separated; a name\n"
    "               holding a control character is written in $'...' quoting, as bash reads it)\n"
    "  --list-codecs  print the compressors this build offers\n"
    "  --codec=CODE        compress with CODE as --list-codecs prints it (MJPG, FFV1, H264...)\n"
    "  --quality=Q         quality from 0 to 10000, for compressors that take one\n"
    "  --key-frames=N      a key frame at least every N frames (0: as the compressor likes)\n"
    "  --data-rate=BYTES   aim at BYTES per second (0: none; replaces the quality)\n"
    "               (these four hold for this run and are never saved in the settings)\n"
    "  --memory=BYTES      memory the encoders may hold together (512M, 2G...; default: a\n"
    "                      quarter of the machine's); fewer encoders run side by side to fit\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n"
    "  @FILE, #FILE read more arguments from FILE\n"
    "\n"
    "Pictures read: Windows bitmaps (.bmp), PIC, PPM, raw RGB, raw 32-bit; PNG, JPEG, TIFF, TGA,\n"
    "OpenEXR, WebP and DPX (.png .jpg .jpeg .tif .tiff .tga .exr .webp .dpx, any letter case).\n"
    "Settings are kept in $QUENBEL_INI, else in quenbel.INI beside the program when it exists,\n"
    "else in $XDG_CONFIG_HOME/quenbel/quenbel.INI (~/.config/quenbel/quenbel.INI).\n"
    "Exit status: 0 when the movie was written, 1 when it was not, 2 for a bad command line.\n";

bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// Sends standard output to /dev/null while it lives. The timechart reader reports a chart it
// cannot open on standard output, where --list writes nothing but frames; the same report
// reaches stderr through the reader's error text.
class QuietStandardOutput {
 public:
  QuietStandardOutput() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) ::dup2(null, STDOUT_FILENO);
    if (null >= 0) ::close(null);
  }
  ~QuietStandardOutput() {
    std::fflush(stdout);
    if (saved_ < 0) return;
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  QuietStandardOutput(const QuietStandardOutput&) = delete;
  QuietStandardOutput& operator=(const QuietStandardOutput&) = delete;

 private:
  int saved_ = -1;
};

// --list: the running order of the chart, one frame a line, "NAME<TAB>WAIT<TAB>SPEED".
int list_running_order(const std::string& chart_name, const std::string& picture_extension) {
  const auto chart = std::make_unique<Timechart>();
  std::string error;
  std::vector<ChartWarning> warnings;
  bool loaded = false;
  {
    const QuietStandardOutput quiet;
    loaded = LoadTimechart(*chart, chart_name, &error, &warnings) != 0;
  }
  if (!loaded) {
    std::cerr << tr_fill("%1の読み込みに失敗しました。", {display_name(chart_name)}) << '\n';
    if (!error.empty()) std::cerr << "quenbel: " << display_name(error) << '\n';
    return 1;
  }
  report_chart_warnings(stderr, timechart_file_path(chart_name), warnings);
  WalkTimechart(*chart, picture_extension, [](const std::string& name, std::int16_t wait, std::int16_t speed) {
    const std::string line = running_order_line(name, wait, speed);
    std::fwrite(line.data(), 1, line.size(), stdout);
  });
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::cerr << "quenbel: cannot write the running order: " << std::strerror(errno) << '\n';
    return 1;
  }
  return 0;
}

// --list-codecs: the compressors of this build.
int list_codecs() {
  print_codec_catalogue(std::cout);
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quenbel: cannot write the list of compressors\n";
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit (ulimit -f) would end the process at the write that passes it, leaving a
  // movie without its end; ignored, the write fails with EFBIG and takes the full disk's road.
  std::signal(SIGXFSZ, SIG_IGN);
  tune_allocator_for_pictures();
  // The application's compression options and the program-wide picture extension, read from
  // the settings before the command line (whose -X then wins).
  CompressOptions options = default_compress_options();
  std::string PictureExtension;
  LoadSettings(options, PictureExtension);

  std::vector<std::string> arguments(argv, argv + argc);
  const std::string module_path = module_file_name();
  if (arguments.empty()) arguments.emplace_back();
  if (!module_path.empty()) arguments[0] = module_path;
  const ExpandedArguments expanded = ExpandArguments(arguments, {});
  if (expanded.result != 0)
    std::cerr << "quenbel: the command line holds more than " << ArgumentVectorCapacity - 1
              << " arguments or more than " << ArgumentPoolCapacity
              << " characters from response files and wildcards; only the first "
              << expanded.ArgumentVector.size() - 1 << " arguments are used\n";

  StartupValues values;
  const std::vector<std::string> problems = read_options(expanded.ArgumentVector, values, PictureExtension);

  if (values.Help) {
    std::cout << usage_text;
    return 0;
  }
  if (values.Version) {
    std::cout << quenbel_version::ProductName << ' ' << quenbel_version::ProductVersion << '\n';
    return 0;
  }
  if (!problems.empty()) {
    for (const std::string& problem : problems) std::cerr << "quenbel: " << problem << '\n';
    std::cerr << "Try 'quenbel --help' for more information.\n";
    return 2;
  }
  // For this run only: the settings file keeps its own values.
  apply_compression_overrides(values.Compression, options);
  if (values.ListCodecs) return list_codecs();
  if (values.List) {
    if (values.ChartName.empty()) {
      std::cerr << "quenbel: --list needs a timechart: quenbel --list CHART\n";
      return 2;
    }
    return list_running_order(values.ChartName, PictureExtension);
  }

  const bool batch = !values.ChartName.empty() && values.OutputName.has_value() && !values.OptionsOnly;
  const bool window = has_display() && !values.Console;
  // A compressor the movie's container cannot hold is told before any picture is read.
  if (batch) {
    const std::string refusal = container_refusal(*values.OutputName, options.fccHandler);
    if (!refusal.empty()) {
      std::cerr << "quenbel: " << refusal << '\n';
      return 1;
    }
  }
  // Batch mode in the terminal: a chart and -O, with --console or without a display.
  if (batch && !window) {
    // A run that compresses or writes through FFmpeg's muxers loads what it needs of FFmpeg
    // before the movie's file is made: where FFmpeg cannot be loaded, no empty movie is left.
    const CodecInfo* codec = find_codec(options.fccHandler);
    if (container_for_name(*values.OutputName) != Container::Avi)
      load_ffmpeg_muxers();
    else if (codec && codec->kind != CodecKind::Uncompressed)
      load_ffmpeg_codecs();
    return run_console_batch(values, PictureExtension, options);
  }
  if (!window) {
    std::cerr << (values.Console ? "quenbel: --console converts only in batch mode"
                                 : "quenbel: no display")
              << "; use CHART -OMOVIE.avi for batch mode, or --help\n";
    return 1;
  }
  // The window: interactive use, its batch mode, and the options-only run (--option).
  return run_window_module(argc, argv, values, PictureExtension, options);
}

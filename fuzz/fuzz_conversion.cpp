// The whole conversion, chart to movie, over a chart and up to four pictures from the input, in a
// scratch directory (in memory where /dev/shm is there).
//
// Input: a byte choosing the compressor, a byte of run flags (bit 0: one prefetch worker, else none;
// bit 1: no picture on show, as in the console, so that repeats may be written from their packets
// unread; bit 2: wait for pictures, -W; bit 3: delete them, -R; bits 4-7: how many looks the frontend
// lets pass before it stops the run, 0 never), two bytes (little-endian) of chart length, the
// chart, then for p001.BMP, p002.ppm, p003.pic and p004.raw in turn two bytes of length and the
// file's bytes. Pictures may claim 48 KB at most, charts 16 frames and 64 movie positions; the
// encoders run on one thread beside the run (the parallel encoder has a target of its own).
// The run must end (written, failed with a message, or stopped), and a written movie must hold
// as many frames as the chart has.
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_scratch.h"
#include "chart/timechart.h"
#include "convert/compress_options.h"
#include "convert/conversion_run.h"
#include "convert/frontend.h"

namespace {

const std::string& scratch() {
  static const fuzz_scratch::Directory dir("quenbel_fuzz_run");
  return dir.path();
}

// A run that waits watches the picture's directory and lets the watch go afterwards; the kernel
// makes that last watch's end wait for a grace period (about 10 ms), unless another watch stays
// on the directory. This one stays for the target's life on the directories the charts name.
void keep_directories_watched() {
  static const int fd = [] {
    const int watcher = ::inotify_init1(IN_CLOEXEC);
    for (const std::string& dir : {scratch(), std::string("/"), std::filesystem::current_path().string()})
      ::inotify_add_watch(watcher, dir.c_str(), IN_DELETE_SELF);
    return watcher;
  }();
  (void)fd;
}

class StoppingFrontend : public Frontend {
 public:
  StoppingFrontend(int looks, bool shows_pictures) : looks_left_(looks), shows_pictures_(shows_pictures) {}
  bool ShowsPictures() const override { return shows_pictures_; }
  void set_run(ConversionRun* run) { run_ = run; }
  void ProcessMessages() override {
    if (looks_left_ > 0 && --looks_left_ == 0 && run_) run_->stop();
    // A run waiting for a picture looks again when the directory changes, else after a pause:
    // a change made here brings the next look at once instead of a millisecond's sleep.
    if (run_ && run_->status().waiting()) {
      const std::string nudge = scratch() + "/nudge";
      if (std::FILE* f = std::fopen(nudge.c_str(), "wb")) std::fclose(f);
      ::unlink(nudge.c_str());
    }
  }
  void FitToPicture(const Dib& picture) override {
    if (picture.width() < 1 || picture.height() < 1) __builtin_trap();
  }
  void ShowPicture(const Dib*, const std::string&) override {}
  void ShowMessage(const std::string& text) override {
    if (text.empty()) __builtin_trap();
    ++messages;
  }
  // Frames in the file: none yet at a first wait, never more than the chart's, never fewer
  // than told before.
  void ReportProgress(std::int64_t done, std::int64_t total) override {
    if (done < 0 || done > total || done < frames_done) __builtin_trap();
    frames_done = done;
  }
  int MessageInterval() const override { return 1; }
  int messages = 0;
  std::int64_t frames_done = 0;

 private:
  int looks_left_;
  bool shows_pictures_;
  ConversionRun* run_ = nullptr;
};

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t next() { return at < size ? data[at++] : 0; }
  std::string_view take(std::size_t count) {
    count = std::min(count, size - at);
    const std::string_view bytes(reinterpret_cast<const char*>(data + at), count);
    at += count;
    return bytes;
  }
  std::string_view take_counted() {
    const std::size_t count = next() | (std::size_t(next()) << 8);
    return take(count);
  }
};

void put(const std::string& path, std::string_view bytes) {
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("QUENBEL_ENCODE_THREADS", "1", 1);
  keep_directories_watched();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4 || size > 16384) return 0;
  static Timechart chart;
  static const char* const handlers[] = {"DIB ", "MSVC", "MJPG", "ZMBV"};
  Input in{data, size};
  const char* handler = handlers[in.next() % 4];
  const std::uint8_t flags = in.next();
  const std::string dir = scratch() + "/";
  if (!load_timechart_from_bytes(chart, in.take_counted(), dir)) return 0;
  const std::uint64_t frames = count_timechart_frames(chart);
  if (frames > 16) return 0;
  std::int64_t positions = 0;
  WalkTimechart(chart, "BMP", [&](const std::string&, std::int16_t wait, std::int16_t) {
    positions += wait < 1 ? 1 : wait;
  });
  if (positions > 64) return 0;

  static const char* const pictures[] = {"p001.BMP", "p002.ppm", "p003.pic", "p004.raw"};
  for (const char* name : pictures) put(dir + name, in.take_counted());
  ::unlink((dir + "out.avi").c_str());

  CompressOptions options;
  options.fccType = streamtypeVIDEO;
  options.fccHandler = make_fourcc(handler[0], handler[1], handler[2], handler[3]);
  options.dwFlags = AVICOMPRESSF_VALID;
  StoppingFrontend frontend(flags >> 4, (flags & 2) == 0);
  ConversionRun run(chart, "BMP", frontend);
  frontend.set_run(&run);
  run.MaxPictureBytes = 48 << 10;
  run.Prefetch.workers = flags & 1;
  const bool wait = flags & 4, remove = flags & 8;
  // A picture that never comes is waited for until the frontend stops the run.
  if (wait && (flags >> 4) == 0) return 0;
  if (!wait && !remove && !run.CheckPictures(dir + "quenbel.log")) return 0;
  const int written = run.ConvertTimechart(dir + "out.avi", options, wait, remove);
  if (written == 1 && (run.status().stopped() || std::uint64_t(frontend.frames_done) != frames)) __builtin_trap();
  if (written == 0 && !run.status().stopped() && frontend.messages == 0) __builtin_trap();
  if (run.status().running()) __builtin_trap();
  return 0;
}

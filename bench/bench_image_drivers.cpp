// Reading and writing one 1920 × 1080 picture through the image library, per format, the
// colour reducer's modes on one line of that width, and load_picture of a 640 × 480 picture of
// runs 16 pixels long, per format, as the frames of a movie load it.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/colour_reducer.h"
#include "image/image_file.h"
#include "image/picture_loader.h"

namespace {

constexpr int bench_width = 1920;
constexpr int bench_height = 1080;

std::string bench_path(const char* extension) {
  // The process id keeps two runs at the same time from writing over each other's pictures.
  return "/tmp/quenbel_bench_" + std::to_string(::getpid()) + "." + extension;
}

std::vector<PixelWord> bench_line(int y) {
  std::vector<PixelWord> line(bench_width);
  for (int x = 0; x < bench_width; ++x) line[std::size_t(x)] = make_pixel(x * 7 + y, y * 3, x ^ y);
  return line;
}

bool write_picture(const std::string& path, std::int16_t flag) {
  ImageFile* file = image_open_write(path, bench_width, bench_height, flag);
  if (!file) return false;
  // The mask makes the lines repeat every 256 rows. Each line is computed here, inside the call
  // that BM_Write times, so its making is part of the measured write.
  for (int y = 0; y < bench_height; ++y) image_write_line(file, bench_line(y & 0xFF).data());
  return image_close(file) == 1;
}

void BM_Write(benchmark::State& state, const char* extension, std::int16_t flag) {
  const std::string path = bench_path(extension);
  for (auto _ : state) {
    if (!write_picture(path, flag)) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * bench_width * bench_height);
  std::remove(path.c_str());
  // The same base name with the extension IPR is cleared away too; where there is no such file,
  // remove merely fails and its result is ignored.
  std::remove(bench_path("IPR").c_str());
}

void BM_Read(benchmark::State& state, const char* extension, std::int16_t flag) {
  const std::string path = bench_path(extension);
  // The picture is written once, before the timed loop. An error reported here keeps the loop from
  // running at all.
  if (!write_picture(path, flag)) state.SkipWithError("write failed");
  std::vector<PixelWord> line(bench_width);
  for (auto _ : state) {
    ImageFile* file = image_open_read(path);
    if (!file) {
      state.SkipWithError("open failed");
      // SkipWithError does not leave the loop by itself; without the break the null `file` would
      // be used below.
      break;
    }
    for (int y = 0; y < file->height; ++y) image_read_line(file, line.data());
    image_close(file);
  }
  state.SetItemsProcessed(state.iterations() * bench_width * bench_height);
  std::remove(path.c_str());
  std::remove(bench_path("IPR").c_str());
}

// Writes its own smaller picture rather than calling write_picture, then times load_picture alone
// on that one file.
void BM_Load(benchmark::State& state, const char* extension, std::int16_t flag) {
  constexpr int width = 640, height = 480;
  const std::string path = bench_path(extension);
  ImageFile* file = image_open_write(path, width, height, flag);
  std::vector<PixelWord> line(width);
  bool written = file != nullptr;
  for (int y = 0; written && y < height; ++y) {
    // x enters only as x / 16, so a row is 40 runs of 16 equal pixels: x from 0 to 15 adds 0 to
    // the first component, 16 to 31 adds 9.
    for (int x = 0; x < width; ++x) line[std::size_t(x)] = make_pixel(x / 16 * 9 + y / 4, y * 3, (x / 16) ^ y);
    written = image_write_line(file, line.data()) == 1;
  }
  // The order matters: a null file is never closed, while an opened one is closed even when a line
  // failed, because `written` is tested last.
  if (!file || image_close(file) != 1 || !written) state.SkipWithError("write failed");
  for (auto _ : state) {
    auto dib = load_picture(path);
    if (!dib) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(dib->bits());
  }
  state.SetItemsProcessed(state.iterations() * width * height);
  std::remove(path.c_str());
  std::remove(bench_path("IPR").c_str());
}

void BM_Reduce(benchmark::State& state) {
  // The reducer is made once, outside the timing, for lines of exactly bench_width pixels; the
  // benchmark's argument is its mode.
  ColourReducerPtr reducer(colour_reducer_create(bench_width, std::int16_t(state.range(0))));
  const std::vector<PixelWord> source = bench_line(5);
  std::vector<PixelWord> destination(bench_width);
  for (auto _ : state) {
    colour_reducer_apply(reducer.get(), destination.data(), source.data());
    benchmark::DoNotOptimize(destination.data());
  }
  // Items are pixels here as in the other benchmarks, so the rates can be compared across picture
  // sizes.
  state.SetItemsProcessed(state.iterations() * bench_width);
}

}  // namespace

// The arguments after the case name go to the function as extension and flag. The two bmp cases
// differ only in the flag, 0 for bmp24 and 1 for bmp8.
BENCHMARK_CAPTURE(BM_Write, bmp24, "bmp", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, bmp8, "bmp", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Write, ppm, "ppm", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, bmp24, "bmp", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, bmp8, "bmp", 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, ppm, "ppm", 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Read, rgb, "rgb", 0)->Unit(benchmark::kMillisecond);
// These load a 640 x 480 picture and report microseconds, unlike the full-size cases above, which
// report milliseconds.
BENCHMARK_CAPTURE(BM_Load, bmp24, "bmp", 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Load, bmp8, "bmp", 1)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Load, ppm, "ppm", 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Load, rgb, "rgb", 0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Load, pic32, "pic", 4)->Unit(benchmark::kMicrosecond);
// Each Arg registers a run of its own and arrives as state.range(0), so this times modes 1, 2, 3
// and 5 separately.
BENCHMARK(BM_Reduce)->Arg(1)->Arg(2)->Arg(3)->Arg(5);

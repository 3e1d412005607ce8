// Writing 1920 × 1080 pictures into a movie, per compressor: the cost of one WriteMovieFrame
// (conversion to the encoder's format, encoding, muxing) for pictures that change every frame.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <string>

#include "convert/compress_options.h"
#include "convert/movie_writer.h"
#include "image/dib.h"

namespace {

std::unique_ptr<Dib> bench_picture(int width, int height, int bits, int seed) {
  std::vector<RgbQuad> colours;
  if (bits == 8)
    for (int i = 0; i < 256; ++i) colours.push_back(RgbQuad{std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3), 0});
  auto dib = Dib::create(width, height, bits, colours);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dib->row(y);
    for (std::size_t x = 0; x < dib->stride(); ++x) row[x] = std::uint8_t(x * 3 + y + seed);
  }
  return dib;
}

void write_frames(benchmark::State& state, const char* handler, int bits, int width, int height) {
  const std::string path = "/tmp/quenbel_bench_movie_" + std::to_string(::getpid()) + ".avi";
  const auto a = bench_picture(width, height, bits, 0), b = bench_picture(width, height, bits, 1);
  CompressOptions options;
  options.fccType = streamtypeVIDEO;
  options.fccHandler = make_fourcc(handler[0], handler[1], handler[2], handler[3]);
  options.dwQuality = 6500;
  MovieWriter writer;
  if (!writer.OpenMovie(path, options, *a, 30)) {
    state.SkipWithError(("OpenMovie failed at " + writer.FailingStep).c_str());
    return;
  }
  std::int32_t position = 0;
  for (auto _ : state) {
    if (writer.WriteMovieFrame(position, position % 2 ? *b : *a) != 0) {
      state.SkipWithError("WriteMovieFrame failed");
      break;
    }
    ++position;
  }
  writer.CloseMovie();
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(a->image_size()));
}

void BM_WriteUncompressed24(benchmark::State& state) { write_frames(state, "DIB ", 24, 1920, 1080); }
void BM_WriteUncompressed8(benchmark::State& state) { write_frames(state, "DIB ", 8, 1920, 1080); }
void BM_WriteMsvideo1(benchmark::State& state) { write_frames(state, "MSVC", 24, 1920, 1080); }
void BM_WriteMjpeg(benchmark::State& state) { write_frames(state, "MJPG", 24, 1920, 1080); }
void BM_WriteFfv1(benchmark::State& state) { write_frames(state, "FFV1", 24, 1920, 1080); }
void BM_WriteMpeg4From8Bit(benchmark::State& state) { write_frames(state, "FMP4", 8, 1920, 1080); }

BENCHMARK(BM_WriteUncompressed24)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteUncompressed8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMsvideo1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFfv1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteMpeg4From8Bit)->Unit(benchmark::kMillisecond);

}  // namespace

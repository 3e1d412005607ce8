// Writing pictures into a movie, per compressor: the cost of one WriteMovieFrame (conversion to
// the encoder's format, encoding, muxing) for pictures that change every frame; 1920 × 1080 in
// the calling thread, and 640 × 480 through the queue on 1, 2 and 4 encoding threads (and one
// per core: the argument 0). Run under taskset to give the threads as many cores.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <memory>
#include <string>
#include <vector>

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
    state.SkipWithError(("OpenMovie failed at " + writer.error().step).c_str());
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

// 300 moving pictures of 640 x 480 as the comparison with ffmpeg uses (its testsrc2 drawn as
// 24-bit BMP files), read once; synthetic ones when ffmpeg is not there.
const std::vector<std::shared_ptr<const Dib>>& movie_pictures(int width, int height) {
  static const auto pictures = [width, height] {
    std::vector<std::shared_ptr<const Dib>> out;
    const std::string dir = "/tmp/quenbel_bench_pictures_" + std::to_string(::getpid());
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string command = "mkdir -p " + dir + " && ffmpeg -v error -f lavfi -i testsrc2=size=" + size +
                                ":rate=30 -frames:v 300 -pix_fmt bgr24 -c:v bmp " + dir + "/pic%03d.bmp";
    if (std::system(command.c_str()) == 0) {
      for (int i = 1; i <= 300; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/pic%03d.bmp", i);
        if (auto dib = read_dib_file(dir + name)) out.push_back(std::move(dib));
      }
    }
    std::system(("rm -rf " + dir).c_str());
    if (out.size() != 300) {
      out.clear();
      for (int i = 0; i < 300; ++i) out.push_back(bench_picture(width, height, 24, 7 * i));
    }
    return out;
  }();
  return pictures;
}

// One iteration is a whole movie of (up to) 300 pictures through the queued WriteMovieFrame, flushed
// and closed; every picture a different object, so none is a repeat.
void queue_movie(benchmark::State& state, const char* handler, std::size_t frames = 300) {
  const std::string path = "/tmp/quenbel_bench_queue_" + std::to_string(::getpid()) + ".avi";
  const auto& pictures = movie_pictures(640, 480);
  CompressOptions options;
  options.fccType = streamtypeVIDEO;
  options.fccHandler = make_fourcc(handler[0], handler[1], handler[2], handler[3]);
  options.dwQuality = 6500;
  for (auto _ : state) {
    MovieWriter writer;
    writer.set_encode_threads(int(state.range(0)));
    if (!writer.OpenMovie(path, options, *pictures.front(), 30)) {
      state.SkipWithError(("OpenMovie failed at " + writer.error().step).c_str());
      break;
    }
    for (std::size_t i = 0; i < frames; ++i)
      if (writer.WriteMovieFrame(std::int32_t(i), pictures[i]) != 0) state.SkipWithError("WriteMovieFrame failed");
    if (writer.CloseMovie() != 0) state.SkipWithError("CloseMovie failed");
  }
  ::unlink(path.c_str());
  state.SetItemsProcessed(state.iterations() * std::int64_t(frames));
}

void BM_QueueMsvideo1(benchmark::State& state) { queue_movie(state, "MSVC"); }
// Cinepak is slow on these pictures (one encoder, its frames depend on each other): 30 of them.
void BM_QueueCinepak(benchmark::State& state) { queue_movie(state, "cvid", 30); }
void BM_QueueMjpeg(benchmark::State& state) { queue_movie(state, "MJPG"); }
void BM_QueueUncompressed(benchmark::State& state) { queue_movie(state, "DIB "); }

BENCHMARK(BM_QueueMsvideo1)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueCinepak)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueMjpeg)->Arg(1)->Arg(2)->Arg(4)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QueueUncompressed)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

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

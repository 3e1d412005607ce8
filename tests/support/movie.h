// Writes a movie from pictures through MovieWriter, as a conversion run does: opened with the
// first frame's picture, each picture written at its frame position, flushed, then closed.
//
//   ASSERT_TRUE(write_movie(file, options_for("DIB "), {{0, *a}, {3, *b}, {5, *b}}));
//   ASSERT_TRUE(write_movie(file, options, frames, {.rate = 15, .encode_threads = 1}));
//
// The result is a failure naming the step that failed and its AVI error code. With `queued` the
// pictures go through the queued WriteMovieFrame (shared pictures, encoded on worker threads);
// `frames_written`, when given, receives FramesWritten() after the flush.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ios>
#include <memory>
#include <string>
#include <vector>

#include "convert/compress_options.h"
#include "convert/movie_writer.h"
#include "image/dib.h"

namespace quenbel_test {

struct MovieFrame {
  MovieFrame(std::int32_t at, const Dib& dib) : position(at), picture(std::shared_ptr<const Dib>(), &dib) {}
  MovieFrame(std::int32_t at, std::shared_ptr<const Dib> dib) : position(at), picture(std::move(dib)) {}
  std::int32_t position;
  std::shared_ptr<const Dib> picture;  // owns nothing when made from a reference
};

struct MovieSettings {
  int rate = 30;
  int encode_threads = 0;  // 0: the writer's own choice
  bool queued = false;
  std::int64_t* frames_written = nullptr;
};

inline ::testing::AssertionResult write_movie(const std::string& file, const CompressOptions& options,
                                              const std::vector<MovieFrame>& frames, MovieSettings settings = {}) {
  if (frames.empty()) return ::testing::AssertionFailure() << "no frames to write into " << file;
  MovieWriter writer;
  if (settings.encode_threads != 0) writer.set_encode_threads(settings.encode_threads);
  if (writer.OpenMovie(file, options, *frames.front().picture, settings.rate) != 1)
    return ::testing::AssertionFailure() << "opening " << file << " failed at " << writer.error().step << ", code 0x"
                                         << std::hex << writer.error().code;
  for (const MovieFrame& frame : frames) {
    const std::int32_t error = settings.queued ? writer.WriteMovieFrame(frame.position, frame.picture)
                                               : writer.WriteMovieFrame(frame.position, *frame.picture);
    if (error != 0)
      return ::testing::AssertionFailure() << "writing frame " << frame.position << " of " << file << " failed, code 0x"
                                           << std::hex << error;
  }
  const std::int32_t flushed = writer.Flush();
  if (settings.frames_written) *settings.frames_written = writer.FramesWritten();
  if (flushed != 0)
    return ::testing::AssertionFailure() << "flushing " << file << " failed, code 0x" << std::hex << flushed;
  const std::int32_t closed = writer.CloseMovie();
  if (closed != 0)
    return ::testing::AssertionFailure() << "closing " << file << " failed, code 0x" << std::hex << closed;
  return ::testing::AssertionSuccess();
}

}  // namespace quenbel_test

#pragma once
// The thin layer between a conversion run and the AVI file services: one AVI file holding one
// compressed video stream, pictures written at frame positions, closed at the end of every run.
#include <cstdint>
#include <memory>
#include <string>

#include "convert/compress_options.h"
#include "image/dib.h"

class MovieWriter {
 public:
  MovieWriter();
  ~MovieWriter();  // closes what is still open
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // 1 when the movie is ready for writing; 0 after the first failing step, with FailingStep and
  // LastAviError set. The output file is created (or emptied) here, never before.
  int OpenMovie(const std::string& output_name, const CompressOptions& options, const Dib& first_picture, int rate);
  // Writes one picture as the frame at `position`; returns the AVI error code (0 = success),
  // also kept in LastAviError.
  std::int32_t WriteMovieFrame(std::int32_t position, const Dib& picture);
  // Releases whatever is open; never fails. After it the file is complete on disk.
  void CloseMovie();

  std::string FailingStep;
  std::int32_t LastAviError = 0;

 private:
  struct Handles;
  std::unique_ptr<Handles> handles_;
};

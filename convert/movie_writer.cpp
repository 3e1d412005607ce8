#include "convert/movie_writer.h"

#include <new>

#include "convert/avi_errors.h"
#include "convert/avi_file.h"

namespace {

void put16(std::string& out, std::uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

}  // namespace

struct MovieWriter::Handles {
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr;
  PAVISTREAM compressed = nullptr;
  bool library_started = false;
  AVISTREAMINFO info;
  std::string format;     // the BITMAPINFO last given to the compressed stream
  std::string candidate;  // the next picture's, reused from frame to frame
  std::int64_t frames_written = 0;
  std::int32_t first_error = 0;  // of the frames written since OpenMovie
};

void bitmap_info_bytes(const Dib& picture, std::string& bytes) {
  const BitmapInfoHeader& h = picture.header();
  bytes.clear();
  // The header is always written in its 40-byte form, whatever biSize the picture came with.
  put32(bytes, 40);
  put32(bytes, std::uint32_t(h.biWidth));
  put32(bytes, std::uint32_t(h.biHeight));
  put16(bytes, h.biPlanes);
  put16(bytes, h.biBitCount);
  put32(bytes, h.biCompression);
  put32(bytes, std::uint32_t(picture.image_size()));
  put32(bytes, std::uint32_t(h.biXPelsPerMeter));
  put32(bytes, std::uint32_t(h.biYPelsPerMeter));
  // The colour table actually held, so the format's length always covers it.
  put32(bytes, std::uint32_t(picture.colours().size()));
  put32(bytes, h.biClrImportant);
  for (const RgbQuad& q : picture.colours()) {
    bytes += char(q.rgbBlue);
    bytes += char(q.rgbGreen);
    bytes += char(q.rgbRed);
    bytes += char(q.rgbReserved);
  }
}

MovieWriter::MovieWriter() : handles_(std::make_unique<Handles>()) {}

MovieWriter::~MovieWriter() { CloseMovie(); }

int MovieWriter::OpenMovie(const std::string& output_name, const CompressOptions& options, const Dib& first_picture,
                           int rate) {
  CloseMovie();
  Handles& h = *handles_;
  FailingStep.clear();
  LastAviError = 0;
  h.frames_written = 0;
  h.first_error = 0;

  AVIFileInit();
  h.library_started = true;

  LastAviError = AVIFileOpen(&h.file, output_name.c_str(), OF_WRITE | OF_CREATE, nullptr);
  if (LastAviError != 0) {
    FailingStep = "AVIFileOpen";
    return 0;
  }

  h.info = AVISTREAMINFO{};
  h.info.fccType = streamtypeVIDEO;
  h.info.fccHandler = 0;  // the compressor comes from the options
  h.info.dwScale = 1;
  // A rate below 1 (a speed above 60) is the run's to settle; here it is refused, not divided by.
  h.info.dwRate = rate > 0 ? std::uint32_t(rate) : 0;
  h.info.dwSuggestedBufferSize = std::uint32_t(first_picture.image_size());
  h.info.rcFrame = AviRect{0, 0, first_picture.width(), first_picture.height()};

  LastAviError = AVIFileCreateStream(h.file, &h.raw, &h.info);
  if (LastAviError != 0) {
    FailingStep = "AVIFileCreateStream";
    return 0;
  }

  LastAviError = AVIMakeCompressedStream(&h.compressed, h.raw, &options, nullptr);
  if (LastAviError != 0) {
    FailingStep = "AVIMakeCompressedStream";
    return 0;
  }

  bitmap_info_bytes(first_picture, h.format);
  LastAviError = AVIStreamSetFormat(h.compressed, 0, h.format.data(), std::int32_t(h.format.size()));
  if (LastAviError != 0) {
    FailingStep = "AVIStreamSetFormat";
    return 0;
  }
  return 1;
}

std::int32_t MovieWriter::WriteMovieFrame(std::int32_t position, const Dib& picture) {
  Handles& h = *handles_;
  if (!h.compressed) {
    LastAviError = AVIERR_BADHANDLE;
    return LastAviError;
  }
  // A picture whose header or colour table differs from the last one's announces its format
  // first; the services convert it to the movie's.
  bitmap_info_bytes(picture, h.candidate);
  if (h.candidate != h.format) {
    LastAviError = AVIStreamSetFormat(h.compressed, position, h.candidate.data(), std::int32_t(h.candidate.size()));
    if (LastAviError != 0) return LastAviError;
    h.format.swap(h.candidate);
  }
  LastAviError = AVIStreamWrite(h.compressed, position, 1, picture.bits(), std::int32_t(picture.image_size()),
                                AVIIF_KEYFRAME, nullptr, nullptr);
  if (LastAviError == 0) ++h.frames_written;
  else if (h.first_error == 0) h.first_error = LastAviError;
  return LastAviError;
}

std::int32_t MovieWriter::WriteMovieFrame(std::int32_t position, std::shared_ptr<const Dib> picture) {
  if (!picture) {
    LastAviError = AVIERR_BADPARAM;
    return LastAviError;
  }
  return WriteMovieFrame(position, *picture);
}

std::int32_t MovieWriter::Flush() { return handles_->first_error; }

std::int64_t MovieWriter::FramesWritten() const { return handles_->frames_written; }

std::int32_t MovieWriter::CloseMovie() {
  Handles& h = *handles_;
  std::int32_t result = 0;
  auto keep_first_error = [&result](std::int32_t r) {
    if (r < 0 && result == 0) result = r;
  };
  if (h.raw) keep_first_error(AVIStreamRelease(h.raw));
  if (h.compressed) keep_first_error(AVIStreamRelease(h.compressed));
  if (h.file) keep_first_error(AVIFileRelease(h.file));
  if (h.library_started) AVIFileExit();
  h.raw = h.compressed = nullptr;
  h.file = nullptr;
  h.library_started = false;
  h.format.clear();
  return result;
}

#include "convert/movie_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <new>

#include "convert/avi_errors.h"
#include "convert/avi_file.h"
#include "convert/avi_file_packets.h"
#include "convert/codec_catalogue.h"
#include "convert/codec_encoder.h"
#include "convert/parallel_encoder.h"
#include "convert/serial_encoder.h"
#include "convert/worker_split.h"
#include "platform/memory_size.h"
#include "platform/usable_cores.h"

namespace {

void put16(std::string& out, std::uint16_t v) {
  out += char(v & 0xFF);
  out += char(v >> 8);
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// Encoding threads: the writer's setting, else QUENBEL_ENCODE_THREADS, else 0 (none set).
int encode_threads_set(int setting) {
  constexpr int most = 64;
  if (setting > 0) return std::min(setting, most);
  if (const char* env = std::getenv("QUENBEL_ENCODE_THREADS")) {
    const long n = std::strtol(env, nullptr, 10);
    if (n > 0) return int(std::min<long>(n, most));
  }
  return 0;
}

// How often a wait for the encoders asks whether to go on: the window repaints that often while
// it waits, and a stopped run waits that long at most before it lets the queue go.
constexpr auto wait_check_interval = std::chrono::milliseconds(100);

// Pictures queued for the workers, not yet encoded and written.
constexpr std::int64_t queued_picture_bytes = std::int64_t(256) << 20;
// Packets kept for pictures written again.
constexpr std::int64_t repeat_packet_bytes = std::int64_t(256) << 20;

}  // namespace

struct MovieWriter::Handles {
  PAVIFILE file = nullptr;
  PAVISTREAM raw = nullptr;
  PAVISTREAM compressed = nullptr;
  bool library_started = false;
  AVISTREAMINFO info;
  std::string format;     // the BITMAPINFO last given to the compressed stream
  std::string candidate;  // the next picture's, reused from frame to frame
  std::atomic<std::int64_t> frames_written = 0;
  std::int32_t first_error = 0;  // of the frames written since OpenMovie
  int encode_threads = 0;        // 0: as encode_threads_set() and the cores decide
  int loader_threads = 0;
  std::uint64_t encoder_memory = 0;  // 0: a quarter of the machine's
  std::function<void()> progress_hook;
  // The movie's encoder, serial or parallel; none where the stream stores rows as they are or
  // its encoder holds pictures back.
  std::unique_ptr<MovieEncoder> encoder;
  std::int64_t last_position = -1;  // of the frames queued
  PictureFormat input;              // of the pictures queued now, as the stream read it
  // Containers with timestamps: the shared picture written last, which written again at once
  // only makes its packet last longer.
  bool timed = false;
  std::shared_ptr<const Dib> last_picture;

  // Called while the writer waits for its encoders; false ends the wait (see set_wait_check).
  std::function<bool()> go_on;

  void start_encoder();
  void start_parallel(const StreamEncoding& encoding, int runs, RunJoin join);
  bool mux_next(bool wait);
  void mux(EncodedFrame& done);
  int system_error = 0;  // errno behind the first AVIERR_FILEOPEN or AVIERR_FILEWRITE
  std::int32_t fail(std::int32_t error) {
    if (first_error == 0) {
      first_error = error;
      note_reason(error);
    }
    return error;
  }
  // Called right after the AVI call that gave `error`, while errno still holds its reason.
  void note_reason(std::int32_t error) {
    if (system_error == 0 && (error == AVIERR_FILEOPEN || error == AVIERR_FILEWRITE)) system_error = errno;
  }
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
  h.system_error = 0;
  h.last_position = -1;

  AVIFileInit();
  h.library_started = true;

  // A compressor the container cannot hold is refused before the file is created.
  const CodecInfo* codec = find_codec(options.fccHandler);
  if (codec && !container_holds(container_for_name(output_name), *codec)) {
    FailingStep = "AVIMakeCompressedStream";
    LastAviError = AVIERR_UNSUPPORTED;
    return 0;
  }

  LastAviError = AVIFileOpen(&h.file, output_name.c_str(), OF_WRITE | OF_CREATE, nullptr);
  if (LastAviError != 0) {
    h.note_reason(LastAviError);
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
  h.timed = avi_file_has_timestamps(h.file);
  h.start_encoder();
  return 1;
}

void MovieWriter::Handles::start_encoder() {
  StreamEncoding encoding;
  if (avi_stream_encoding(compressed, encoding) != 0 || encoding.uncompressed) return;
  // Every picture must give its packet at once: a held-back one would land in another instance,
  // or at another picture's position.
  const EncoderSetup setup = encoder_setup(*encoding.config.codec);
  if (!setup.codec || (setup.codec->capabilities & AV_CODEC_CAP_DELAY)) return;
  input = encoding.input;
  const int runs = codec_parallel_runs(*encoding.config.codec, encoding.config.options);
  const RunJoin join = codec_run_join(*encoding.config.codec);
  try {
    start_parallel(encoding, runs, join);
    if (!encoder) encoder = std::make_unique<SerialEncoder>(encoding.config, runs, join, repeat_packet_bytes);
  } catch (const std::exception&) {
    return;  // the stream's own encoder, as before
  }
  encoder->set_encoded_hook(progress_hook);
  avi_stream_drop_encoder(compressed);  // the movie encoder's instances encode every picture
}

void MovieWriter::Handles::start_parallel(const StreamEncoding& encoding, int runs, RunJoin join) {
  if (runs <= 0) return;
  const int threads_set = encode_threads_set(encode_threads);
  int threads = threads_set != 0 ? threads_set
                                 : encoder_threads(std::min(usable_cores(), 64), loader_threads, runs == 1);
  // Each worker has an instance of its own: large pictures on many cores get fewer of them.
  threads = workers_within_memory(threads, encoding.input.width, encoding.input.height,
                                  memory_for_encoders(encoder_memory, physical_memory_bytes()));
  // Where one encoder is all there is room for, it still works on a thread of its own unless a
  // number was set or its runs would make it encode frames twice: a stop then need not wait for
  // the frame in progress, which for Cinepak at 720p takes seconds.
  const bool lone_worker = threads_set == 0 && (runs == 1 || join == RunJoin::Restart);
  if (threads < 1 || (threads == 1 && !lone_worker)) return;
  ParallelEncoder::Limits limits;
  limits.workers = threads;
  limits.picture_bytes = queued_picture_bytes;
  limits.repeat_bytes = repeat_packet_bytes;
  try {
    encoder = std::make_unique<ParallelEncoder>(encoding.config, runs, join, limits);
  } catch (const std::system_error&) {
    encoder.reset();  // no threads to be had: one encoder in this thread
  }
}

bool MovieWriter::Handles::mux_next(bool wait) {
  EncodedFrame done;
  if (!wait || !go_on) {
    if (!encoder->take_next(done, wait)) return false;
  } else {
    while (!encoder->take_next_until(done, std::chrono::steady_clock::now() + wait_check_interval)) {
      if (encoder->queued() == 0 || !go_on()) return false;
    }
  }
  mux(done);
  return true;
}

void MovieWriter::Handles::mux(EncodedFrame& done) {
  // After a failure the frames queued behind it are dropped: the movie ends where it failed.
  std::int32_t r = first_error != 0 ? first_error : done.error;
  for (const MoviePacket& p : done.packets) {
    if (r != 0) break;
    r = avi_stream_write_packet(compressed, done.position, p);
  }
  if (r == 0) {
    ++frames_written;
    if (progress_hook) progress_hook();
  } else {
    fail(r);
  }
}

std::int32_t MovieWriter::hold_picture(std::int32_t position) {
  Handles& h = *handles_;
  if (h.first_error != 0) return LastAviError = h.first_error;
  if (position < 0 || position <= h.last_position) return LastAviError = AVIERR_BADPARAM;
  // Frames count as written in the order they were queued: those before it go first.
  if (h.encoder && Flush() != 0) return LastAviError = h.first_error;
  LastAviError = avi_stream_hold(h.compressed, position);
  if (LastAviError == AVIERR_BADPARAM) return LastAviError;
  if (LastAviError == 0)
    ++h.frames_written;
  else
    h.fail(LastAviError);
  h.last_position = position;
  return LastAviError;
}

std::int32_t MovieWriter::WriteMovieFrame(std::int32_t position, const Dib& picture) {
  Handles& h = *handles_;
  h.last_picture.reset();
  if (!h.compressed) {
    LastAviError = AVIERR_BADHANDLE;
    return LastAviError;
  }
  if (h.encoder) {
    // Borrowed only until it is written: the workers are done with it when Flush returns, and
    // a borrowed picture never matches another as a repeat (each gets its own owner).
    const std::int32_t r = WriteMovieFrame(position, std::shared_ptr<const Dib>(&picture, [](const Dib*) {}));
    const std::int32_t f = Flush();
    LastAviError = r != 0 ? r : f;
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
  // A refused call (a position that does not increase) is no failure of the movie.
  if (LastAviError == AVIERR_BADPARAM || LastAviError == AVIERR_BADSIZE) return LastAviError;
  if (LastAviError == 0) {
    ++h.frames_written;
    if (h.progress_hook) h.progress_hook();
  } else {
    h.fail(LastAviError);
  }
  h.last_position = position;
  return LastAviError;
}

std::int32_t MovieWriter::WriteMovieFrame(std::int32_t position, std::shared_ptr<const Dib> picture,
                                         PictureUse use) {
  Handles& h = *handles_;
  if (!picture) {
    LastAviError = AVIERR_BADPARAM;
    return LastAviError;
  }
  if (h.timed && picture == h.last_picture && h.compressed) return hold_picture(position);
  if (!h.encoder) {
    WriteMovieFrame(position, *picture);
    if (LastAviError == 0 && h.timed) h.last_picture = std::move(picture);
    return LastAviError;
  }
  if (h.first_error != 0) {
    LastAviError = h.first_error;
    return LastAviError;
  }
  // Positions only increase, as the stream itself demands. A refused call queues nothing and
  // leaves the frames queued before it alone.
  if (position < 0 || position <= h.last_position) {
    LastAviError = AVIERR_BADPARAM;
    return LastAviError;
  }
  bitmap_info_bytes(*picture, h.candidate);
  if (h.candidate != h.format) {
    LastAviError = AVIStreamSetFormat(h.compressed, position, h.candidate.data(), std::int32_t(h.candidate.size()));
    if (LastAviError != 0) return LastAviError;
    h.format.swap(h.candidate);
    StreamEncoding encoding;
    LastAviError = avi_stream_encoding(h.compressed, encoding);
    if (LastAviError != 0) return LastAviError;
    h.input = encoding.input;
  }
  if (std::int64_t(picture->image_size()) < h.input.image_size) return LastAviError = AVIERR_BADSIZE;
  if (use.reload) {
    // Read again, the picture must be the one queued: the same header and colour table.
    use.reload = [read = std::move(use.reload), format = h.format, size = picture->image_size()]() -> std::shared_ptr<const Dib> {
      std::shared_ptr<const Dib> again = read();
      if (!again || again->image_size() != size) return nullptr;
      std::string bytes;
      bitmap_info_bytes(*again, bytes);
      return bytes == format ? again : nullptr;
    };
  }
  // A full queue is emptied from its oldest end: this thread muxes while the workers encode.
  while (!h.encoder->has_room(std::int64_t(picture->image_size())) && h.mux_next(true)) {
  }
  // The wait was given up: the picture is not queued.
  if (!h.encoder->has_room(std::int64_t(picture->image_size()))) return LastAviError = h.first_error;
  try {
    if (h.timed) h.last_picture = picture;
    h.encoder->submit(position, h.input, std::move(picture), std::move(use));
  } catch (const std::bad_alloc&) {
    return LastAviError = h.fail(AVIERR_MEMORY);
  }
  h.last_position = position;
  while (h.mux_next(false)) {
  }
  LastAviError = h.first_error;
  return LastAviError;
}

std::int32_t MovieWriter::Flush() {
  Handles& h = *handles_;
  if (h.encoder)
    while (h.mux_next(true)) {
    }
  return h.first_error;
}

void MovieWriter::AbandonQueued(std::chrono::steady_clock::time_point deadline) {
  Handles& h = *handles_;
  if (!h.encoder) return;
  EncodedFrame done;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (h.encoder->take_next_until(done, std::min(deadline, now + wait_check_interval))) {
      h.mux(done);
      continue;
    }
    if (h.encoder->queued() == 0 || std::chrono::steady_clock::now() >= deadline) break;
    // The window goes on processing its messages (a second interrupt ends the program at once);
    // the answer changes nothing, the run has stopped.
    if (h.go_on) h.go_on();
  }
  h.encoder->abandon();
  h.encoder.reset();
}

void MovieWriter::set_wait_check(std::function<bool()> go_on) { handles_->go_on = std::move(go_on); }
int MovieWriter::system_error() const { return handles_->system_error; }

std::int64_t MovieWriter::FramesWritten() const { return handles_->frames_written; }

void MovieWriter::set_progress_hook(std::function<void()> hook) {
  handles_->progress_hook = std::move(hook);
  if (handles_->encoder) handles_->encoder->set_encoded_hook(handles_->progress_hook);
}

std::int64_t MovieWriter::FramesEncoded() const {
  const std::int64_t written = handles_->frames_written;
  return handles_->encoder ? std::max(written, handles_->encoder->encoded()) : written;
}

void MovieWriter::set_encode_threads(int threads) { handles_->encode_threads = threads; }

void MovieWriter::set_loader_threads(int threads) { handles_->loader_threads = std::max(threads, 0); }

void MovieWriter::set_encoder_memory(std::uint64_t bytes) { handles_->encoder_memory = bytes; }

int MovieWriter::encode_workers() const { return handles_->encoder ? handles_->encoder->workers() : 0; }

std::int32_t MovieWriter::CloseMovie() {
  Handles& h = *handles_;
  std::int32_t result = 0;
  auto keep_first_error = [&result, &h](std::int32_t r) {
    if (r < 0 && result == 0) {
      result = r;
      h.note_reason(r);
    }
  };
  if (h.encoder) {
    // A frame that fails only now (the disk filled up) is reported here.
    const std::int32_t reported = h.first_error;
    Flush();
    if (reported == 0 && h.first_error < 0) result = h.first_error;  // its reason noted by fail()
    // Frames left queued by a wait given up are not waited for.
    if (h.encoder->queued() > 0) h.encoder->abandon();
    h.encoder.reset();
  }
  if (h.raw) keep_first_error(AVIStreamRelease(h.raw));
  if (h.compressed) keep_first_error(AVIStreamRelease(h.compressed));
  if (h.file) keep_first_error(AVIFileRelease(h.file));
  if (h.library_started) AVIFileExit();
  h.raw = h.compressed = nullptr;
  h.file = nullptr;
  h.library_started = false;
  h.format.clear();
  h.last_picture.reset();
  h.timed = false;
  return result;
}

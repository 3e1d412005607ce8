#include "convert/movie_writer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <new>

#include "convert/avi_errors.h"
#include "convert/codec_catalogue.h"
#include "convert/muxer.h"
#include "convert/parallel_encoder.h"
#include "convert/row_packer.h"
#include "convert/serial_encoder.h"
#include "convert/stream_setup.h"
#include "convert/worker_split.h"
#include "platform/file_lookup.h"
#include "platform/memory_size.h"
#include "platform/usable_cores.h"
#include "resources/version.h"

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
// Encoded frames kept back in the muxer's buffer up to this many bytes before they go to the file.
constexpr std::int64_t pushed_bytes = std::int64_t(256) << 10;
// Packets kept for pictures written again.
constexpr std::int64_t repeat_packet_bytes = std::int64_t(256) << 20;

}  // namespace

struct MovieWriter::Handles {
  MovieError error;  // the first failure since OpenMovie
  std::int32_t first_error = 0;  // of the frames written since OpenMovie
  std::atomic<std::int64_t> frames_written = 0;
  int encode_threads = 0;        // 0: as encode_threads_set() and the cores decide
  int loader_threads = 0;
  std::int64_t expected_frames = 0;  // the frames the movie will be given, 0 when not known
  std::uint64_t encoder_memory = 0;  // 0: a quarter of the machine's
  std::shared_ptr<KeptPacketFiles> kept_files;
  std::function<void()> progress_hook;
  // Called while the writer waits for its encoders; false ends the wait (see set_wait_check).
  std::function<bool()> go_on;

  // The open movie. The file's header goes out with the first frame (or at the end).
  std::unique_ptr<Muxer> muxer;
  bool timed = false;          // Matroska, MP4, QuickTime: packets have timestamps
  bool stream_ready = false;   // the stream is set up: frames may be written
  bool header_written = false;
  bool write_failed = false;
  std::int64_t chunks = 0;     // the next position the file takes
  StreamSetup setup;
  // Uncompressed: the rows go out as they are, or as the packer converts them.
  std::unique_ptr<RowPacker> packer;
  // Compressed: the movie's encoder, serial or parallel.
  std::unique_ptr<MovieEncoder> encoder;
  std::string format;     // the BITMAPINFO of the pictures written now
  std::string candidate;  // the next picture's, reused from frame to frame
  PictureFormat input;    // the format of the pictures written now, as read from `format`
  std::int64_t last_position = -1;  // of the frames written or queued
  // Containers with timestamps: the shared picture written last, which written again at once
  // only makes its packet last longer.
  std::shared_ptr<const Dib> last_picture;
  std::string last_kept_file;  // the same for a frame written from kept packets: its file's key

  std::int32_t open_steps(const std::string& output_name, const CompressOptions& options, const Dib& first,
                          int rate);
  std::int32_t start_encoder();
  // One encoder in the calling thread.
  std::unique_ptr<MovieEncoder> serial_encoder() const {
    return std::make_unique<SerialEncoder>(setup.config, setup.run_length, setup.join, repeat_packet_bytes,
                                           setup.holds_back, kept_files);
  }
  void start_parallel(int threads_set);
  std::int32_t take_format(std::int64_t position, const Dib& picture);
  std::int32_t write_rows(std::int32_t position, const Dib& picture);
  bool mux_next(bool wait);
  void mux(EncodedFrame& done);
  std::int32_t write_header();
  // One packet into the file; `buffered`: it may wait in the muxer's buffer (see push_written).
  std::int32_t write(std::int64_t position, const MoviePacket& packet, bool buffered = false);
  // Encoded frames muxed but kept back in the muxer's buffer: they count as written once pushed.
  std::int64_t unpushed_frames = 0;
  std::int64_t unpushed_bytes = 0;
  // Pushes the frames kept back into the file, where they count as written.
  void push_written();
  // Frames on their way to the file from the muxer's thread: each push's number and its frames.
  struct PushedBehind {
    std::int64_t number;
    std::int64_t frames;
  };
  std::deque<PushedBehind> pushed_behind;
  // Sends the frames kept back on their way without waiting for them.
  void push_behind();
  // The frames pushed behind whose bytes are in the file now count as written.
  void count_pushed();
  // After a failed write: the frames whose bytes are in the file count, the others are let go.
  void drop_unwritten();
  std::int32_t finish_file();
  // The system's reason behind `code`: the file's for a write, errno (just set) for the rest.
  int reason_for(std::int32_t code) const {
    if (code == AVIERR_FILEWRITE) return muxer ? muxer->error_number() : 0;
    return code == AVIERR_FILEOPEN ? errno : 0;
  }
  // The first failure names its step; a later one can only add the system's reason.
  void note(const char* step, std::int32_t code) {
    if (error.failed()) {
      if (error.system_error == 0) error.system_error = reason_for(code);
      return;
    }
    error.step = step;
    error.code = code;
    error.system_error = reason_for(code);
  }
  std::int32_t fail(std::int32_t code) {
    if (first_error == 0) {
      first_error = code;
      note(movie_step::write_frame, code);
    }
    return code;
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
  h.error = MovieError{};
  h.frames_written = 0;
  h.first_error = 0;
  h.last_position = -1;
  try {
    return h.open_steps(output_name, options, first_picture, rate) == AVIERR_OK ? 1 : 0;
  } catch (const std::bad_alloc&) {
    h.note(h.muxer ? movie_step::set_format : movie_step::create_file, AVIERR_MEMORY);
    return 0;
  }
}

std::int32_t MovieWriter::Handles::open_steps(const std::string& output_name, const CompressOptions& options,
                                              const Dib& first, int rate) {
  const Container container = container_for_name(output_name);
  // A compressor the container cannot hold is refused before the file is created.
  const CodecInfo* codec = find_codec(options.fccHandler);
  if (codec && !container_holds(container, *codec)) {
    note(movie_step::choose_codec, AVIERR_UNSUPPORTED);
    return AVIERR_UNSUPPORTED;
  }

  // Names written for DOS separate with "\" (but not the second byte of a Shift-JIS character).
  muxer = create_muxer(native_path(output_name), container);
  if (!muxer) {
    const std::int32_t r = errno == ENOMEM ? AVIERR_MEMORY : AVIERR_FILEOPEN;
    note(movie_step::create_file, r);
    return r;
  }
  timed = container != Container::Avi;

  // A rate below 1 (a speed above 60) is the run's to settle; here it is refused, not divided by.
  if (rate <= 0) {
    note(movie_step::create_stream, AVIERR_BADPARAM);
    return AVIERR_BADPARAM;
  }

  if (!codec || !codec_can_encode(*codec)) {
    note(movie_step::choose_codec, AVIERR_NOCOMPRESSOR);
    return AVIERR_NOCOMPRESSOR;
  }

  bitmap_info_bytes(first, format);
  PictureFormat f;
  std::int32_t r = AVIERR_OK;
  if (!parse_bitmap_format(reinterpret_cast<const std::uint8_t*>(format.data()), format.size(), f))
    r = AVIERR_BADFORMAT;
  if (r == AVIERR_OK)
    r = set_up_stream(*muxer, container, *codec, options, f, std::uint32_t(rate), std::uint32_t(first.image_size()),
                      setup);
  if (r == AVIERR_OK) {
    input = f;
    if (setup.encodes)
      r = start_encoder();
    else
      packer = std::make_unique<RowPacker>(f, setup.rgb_rows);
  }
  if (r != AVIERR_OK) {
    format.clear();
    note(movie_step::set_format, r);
    return r;
  }
  stream_ready = true;
  return AVIERR_OK;
}

std::int32_t MovieWriter::Handles::start_encoder() {
  // An encoder that holds pictures back works in this thread: its packets may belong to any
  // earlier picture, which runs on separate instances could not give.
  if (!setup.holds_back) {
    try {
      start_parallel(encode_threads_set(encode_threads));
    } catch (const std::exception&) {
      encoder.reset();
    }
  }
  if (!encoder) encoder = serial_encoder();
  encoder->set_encoded_hook(progress_hook);
  // A parallel encoder holds two frames a worker (ParallelEncoder::has_room); one more muxes it.
  if (kept_files)
    kept_files->set_packets_lead(setup.run_length == 1 && !setup.holds_back ? 2 * std::int64_t(encoder->workers()) + 2 : -1);
  return AVIERR_OK;
}

void MovieWriter::Handles::start_parallel(int threads_set) {
  const int runs = setup.run_length;
  if (runs <= 0) return;
  const std::int64_t movie_runs = expected_frames > 0 ? (expected_frames + runs - 1) / runs : 0;
  int threads = threads_set != 0 ? threads_set
                                 : encoder_threads(std::min(usable_cores(), 64), loader_threads, runs == 1, movie_runs);
  // Each worker has an instance of its own: large pictures on many cores get fewer of them.
  threads = workers_within_memory(threads, input.width, input.height,
                                  memory_for_encoders(encoder_memory, physical_memory_bytes()));
  // Where one encoder is all there is room for, it still works on a thread of its own unless a
  // number was set or its runs would make it encode frames twice: a stop then need not wait for
  // the frame in progress, which for Cinepak at 720p takes seconds.
  const bool lone_worker = threads_set == 0 && (runs == 1 || setup.join == RunJoin::Restart);
  if (threads < 1 || (threads == 1 && !lone_worker)) return;
  ParallelEncoder::Limits limits;
  limits.workers = threads;
  limits.picture_bytes = queued_picture_bytes;
  limits.repeat_bytes = repeat_packet_bytes;
  limits.kept_files = kept_files;
  try {
    encoder = std::make_unique<ParallelEncoder>(setup.config, runs, setup.join, limits);
  } catch (const std::system_error&) {
    encoder.reset();  // no threads to be had: one encoder in this thread
  }
}

std::int32_t MovieWriter::Handles::write_header() {
  // The writing application: AVI's INFO ISFT, MP4's and QuickTime's encoder tag, Matroska's
  // WritingApp.
  setup.format.application = std::string(quenbel_version::ProductName) + " " + quenbel_version::ProductVersion;
  if (const std::int32_t r = muxer->open(setup.format)) {
    write_failed = true;
    return r;
  }
  header_written = true;
  return AVIERR_OK;
}

std::int32_t MovieWriter::Handles::write(std::int64_t position, const MoviePacket& packet, bool buffered) {
  // Once the file refused data, every write fails the same way.
  if (write_failed) return AVIERR_FILEWRITE;
  if (!header_written) {
    if (const std::int32_t r = write_header()) return r;
  }
  // A packet without bytes in a container with timestamps only makes the frame before last
  // longer; it may come before an encoder's packets for earlier positions.
  const bool hold = timed && packet.bytes.empty();
  if (position < 0 || (position < chunks && !hold)) return AVIERR_BADPARAM;
  const std::int32_t r = buffered ? muxer->write_buffered(position, packet) : muxer->write(position, packet);
  if (r == AVIERR_FILEWRITE) {
    write_failed = true;
    return AVIERR_FILEWRITE;
  }
  if (r == AVIERR_OK && !hold) chunks = position + 1;
  return r;
}

std::int32_t MovieWriter::Handles::finish_file() {
  std::int32_t result = AVIERR_OK;
  // A movie without frames still gets its header, and so is a movie of no length.
  if (stream_ready && !header_written && !write_failed) result = write_header();
  const std::int32_t r = muxer->finish();
  if (r == AVIERR_FILEWRITE || write_failed) return AVIERR_FILEWRITE;
  return result != AVIERR_OK ? result : r;
}

bool MovieWriter::Handles::mux_next(bool wait) {
  EncodedFrame done;
  if (!encoder->take_next(done, false)) {
    if (!wait) return false;
    // Nothing stays kept back in the muxer's buffer while the encoders are waited for.
    push_written();
    if (!go_on) {
      if (!encoder->take_next(done, true)) return false;
    } else {
      while (!encoder->take_next_until(done, std::chrono::steady_clock::now() + wait_check_interval)) {
        if (encoder->queued() == 0 || !go_on()) return false;
      }
    }
  }
  mux(done);
  return true;
}

void MovieWriter::Handles::mux(EncodedFrame& done) {
  count_pushed();
  // After a failure the frames queued behind it are dropped: the movie ends where it failed.
  std::int32_t r = first_error != 0 ? first_error : done.error;
  // A frame that could not be encoded: the frames kept back before it are good.
  if (r != 0 && first_error == 0) push_written();
  for (std::size_t i = 0; i < done.packets.size() && r == 0; ++i) {
    r = write(done.position_of(i), done.packets[i], true);
    unpushed_bytes += std::int64_t(done.packets[i].bytes.size());
  }
  if (r != 0) {
    drop_unwritten();
    fail(r);
    return;
  }
  ++unpushed_frames;
  // Small packets go to the file a few at a time: one write of a few hundred kilobytes costs
  // the system a fraction of what as many writes of one small packet each do. A frame held for
  // many positions brings bytes of its own (an AVI's empty chunks), and goes at once.
  if (std::max(unpushed_bytes, muxer->kept_back_bytes()) >= pushed_bytes) push_behind();
}

void MovieWriter::Handles::push_written() {
  if (unpushed_frames == 0 && pushed_behind.empty()) return;
  // Before the header (an encoder that holds its first pictures back) nothing is in the buffer.
  const std::int32_t r = header_written ? muxer->push() : AVIERR_OK;
  if (r != 0) {
    drop_unwritten();
    write_failed = true;
    fail(r);
    return;
  }
  std::int64_t frames = unpushed_frames;
  for (const PushedBehind& p : pushed_behind) frames += p.frames;
  unpushed_frames = unpushed_bytes = 0;
  pushed_behind.clear();
  frames_written += frames;
  if (progress_hook) progress_hook();
}

void MovieWriter::Handles::push_behind() {
  if (!header_written) {
    push_written();
    return;
  }
  std::int64_t number = 0;
  const std::int32_t r = muxer->push_behind(number);
  if (r != 0) {
    drop_unwritten();
    write_failed = true;
    fail(r);
    return;
  }
  pushed_behind.push_back(PushedBehind{number, unpushed_frames});
  unpushed_frames = unpushed_bytes = 0;
  count_pushed();
}

void MovieWriter::Handles::drop_unwritten() {
  // After a write that failed, what was kept back may not be in the file: it does not count as
  // written, nor does what was pushed behind and is not in the file yet.
  unpushed_frames = unpushed_bytes = 0;
  count_pushed();
  pushed_behind.clear();
}

void MovieWriter::Handles::count_pushed() {
  if (pushed_behind.empty()) return;
  const std::int64_t done = muxer->pushed();
  std::int64_t frames = 0;
  while (!pushed_behind.empty() && pushed_behind.front().number <= done) {
    frames += pushed_behind.front().frames;
    pushed_behind.pop_front();
  }
  if (frames == 0) return;
  frames_written += frames;
  if (progress_hook) progress_hook();
}

// A picture whose header or colour table differs from the last one's brings its own format:
// it is converted to the movie's. AVIERR_BADFORMAT for one the writer cannot read.
std::int32_t MovieWriter::Handles::take_format(std::int64_t position, const Dib& picture) {
  bitmap_info_bytes(picture, candidate);
  if (candidate == format) return AVIERR_OK;
  if (position < 0) return AVIERR_BADPARAM;
  PictureFormat f;
  if (!parse_bitmap_format(reinterpret_cast<const std::uint8_t*>(candidate.data()), candidate.size(), f))
    return AVIERR_BADFORMAT;
  if (position <= last_position) return AVIERR_BADPARAM;
  input = f;
  format.swap(candidate);
  return AVIERR_OK;
}

std::int32_t MovieWriter::Handles::write_rows(std::int32_t position, const Dib& picture) {
  if (const std::int32_t r = take_format(position, picture)) return r;
  // Positions only increase: the muxer would take a repeated one as a second frame. A refused
  // call is no failure of the movie.
  if (position < 0 || position <= last_position) return AVIERR_BADPARAM;
  if (std::int64_t(picture.image_size()) < input.image_size) return AVIERR_BADSIZE;
  std::int32_t r = write_failed ? AVIERR_FILEWRITE : AVIERR_OK;
  if (r == AVIERR_OK) {
    MoviePacket packet;
    r = packer->pack(input, picture.bits(), packet);
    if (r == AVIERR_OK) r = write(position, packet);
  }
  if (r == AVIERR_OK) {
    ++frames_written;
    if (progress_hook) progress_hook();
  } else {
    fail(r);
  }
  last_position = position;
  return r;
}

std::int32_t MovieWriter::hold_picture(std::int32_t position) {
  Handles& h = *handles_;
  if (h.first_error != 0) return h.first_error;
  if (position < 0 || position <= h.last_position) return AVIERR_BADPARAM;
  // Frames count as written in the order they were queued: those before it go first.
  if (h.encoder && Flush() != 0) return h.first_error;
  // No bytes: the packet before lasts up to `position`.
  const std::int32_t r = h.write(position, MoviePacket{});
  if (r == AVIERR_BADPARAM) return r;
  if (r == 0)
    ++h.frames_written;
  else
    h.fail(r);
  h.last_position = position;
  return r;
}

std::int32_t MovieWriter::WriteMovieFrame(std::int32_t position, const Dib& picture) {
  Handles& h = *handles_;
  h.last_picture.reset();
  h.last_kept_file.clear();
  if (!h.stream_ready) return AVIERR_BADHANDLE;
  if (h.encoder) {
    // Borrowed only until it is written: the workers are done with it when Flush returns, and
    // a borrowed picture never matches another as a repeat (each gets its own owner).
    const std::int32_t r = WriteMovieFrame(position, std::shared_ptr<const Dib>(&picture, [](const Dib*) {}));
    const std::int32_t f = Flush();
    return r != 0 ? r : f;
  }
  try {
    return h.write_rows(position, picture);
  } catch (const std::bad_alloc&) {
    return h.fail(AVIERR_MEMORY);
  }
}

std::int32_t MovieWriter::WriteMovieFrame(std::int32_t position, std::shared_ptr<const Dib> picture,
                                         PictureUse use) {
  Handles& h = *handles_;
  if (!picture) return AVIERR_BADPARAM;
  h.last_kept_file.clear();
  if (h.timed && picture == h.last_picture && h.stream_ready) return hold_picture(position);
  if (!h.stream_ready) return AVIERR_BADHANDLE;
  if (!h.encoder) {
    const std::int32_t r = WriteMovieFrame(position, *picture);
    if (r == 0 && h.timed) h.last_picture = std::move(picture);
    return r;
  }
  if (h.first_error != 0) return h.first_error;
  // Positions only increase. A refused call queues nothing and leaves the frames queued before
  // it alone.
  if (position < 0 || position <= h.last_position) return AVIERR_BADPARAM;
  if (const std::int32_t r = h.take_format(position, *picture)) return r;
  if (std::int64_t(picture->image_size()) < h.input.image_size) return AVIERR_BADSIZE;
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
  if (!h.encoder->has_room(std::int64_t(picture->image_size()))) return h.first_error;
  try {
    if (h.timed) h.last_picture = picture;
    h.encoder->submit(position, h.input, std::move(picture), std::move(use));
  } catch (const std::bad_alloc&) {
    return h.fail(AVIERR_MEMORY);
  }
  h.last_position = position;
  while (h.mux_next(false)) {
  }
  return h.first_error;
}

std::int32_t MovieWriter::WriteKeptFrame(std::int32_t position, const PictureUse& use, bool& written) {
  Handles& h = *handles_;
  written = false;
  if (!h.stream_ready || !h.encoder || !use.identity.known) return 0;
  written = true;
  // Only a container with timestamps holds a frame by its file: the key is built for it alone.
  std::string key = h.timed ? file_key(use.path, use.identity) : std::string();
  if (h.timed && key == h.last_kept_file) return hold_picture(position);
  if (h.first_error != 0) return h.first_error;
  if (position < 0 || position <= h.last_position) return AVIERR_BADPARAM;
  while (!h.encoder->has_room(0) && h.mux_next(true)) {
  }
  if (!h.encoder->has_room(0)) return h.first_error;
  try {
    written = h.encoder->submit_kept(position, use);
  } catch (const std::bad_alloc&) {
    return h.fail(AVIERR_MEMORY);
  }
  if (!written) return 0;
  h.last_picture.reset();
  h.last_kept_file = std::move(key);
  h.last_position = position;
  while (h.mux_next(false)) {
  }
  return h.first_error;
}

void MovieWriter::set_kept_packet_files(std::shared_ptr<KeptPacketFiles> files) {
  handles_->kept_files = std::move(files);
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
  h.push_written();
  h.encoder->abandon();
  // Frames written after this are encoded one at a time in this thread, by a new instance.
  h.encoder = h.serial_encoder();
}

void MovieWriter::set_wait_check(std::function<bool()> go_on) { handles_->go_on = std::move(go_on); }

const MovieError& MovieWriter::error() const { return handles_->error; }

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

void MovieWriter::set_expected_frames(std::int64_t frames) { handles_->expected_frames = std::max<std::int64_t>(frames, 0); }

void MovieWriter::set_encoder_memory(std::uint64_t bytes) { handles_->encoder_memory = bytes; }

int MovieWriter::encode_workers() const { return handles_->encoder ? handles_->encoder->workers() : 0; }

std::int32_t MovieWriter::CloseMovie() {
  Handles& h = *handles_;
  std::int32_t result = 0;
  if (h.encoder) {
    // A frame that fails only now (the disk filled up) is reported here.
    const std::int32_t reported = h.first_error;
    Flush();
    if (reported == 0 && h.first_error < 0) result = h.first_error;
    // Frames left queued by a wait given up are not waited for.
    if (h.encoder->queued() > 0) {
      h.encoder->abandon();
    } else if (h.first_error == 0 && !h.write_failed) {
      // The pictures an encoder still holds go out before the file closes.
      EncodedFrame tail;
      if (h.encoder->finish(tail)) {
        std::int32_t r = tail.error;
        for (std::size_t i = 0; i < tail.packets.size() && r == 0; ++i) r = h.write(tail.position_of(i), tail.packets[i]);
        if (r != 0) result = r;
      }
    }
    h.encoder.reset();
  }
  if (h.muxer) {
    const std::int32_t r = h.finish_file();
    if (r != 0 && result == 0) result = r;
  }
  if (result != 0) h.note(movie_step::close_file, result);
  h.pushed_behind.clear();
  h.unpushed_frames = h.unpushed_bytes = 0;
  h.muxer.reset();
  h.packer.reset();
  h.stream_ready = h.header_written = h.write_failed = false;
  h.chunks = 0;
  h.format.clear();
  h.last_picture.reset();
  h.last_kept_file.clear();
  h.timed = false;
  return result;
}

#pragma once
// Where a conversion run's pictures become a movie: one file (AVI, or Matroska, MP4 or
// QuickTime as its name says) holding one video stream, pictures written at frame positions,
// closed at the end of every run. It joins the muxer that the name's container calls for
// (convert/muxer.h), the stream set up from the first picture (convert/stream_setup.h), and
// then either the packing of uncompressed rows (convert/row_packer.h) or the movie's encoder,
// serial or parallel (convert/movie_encoder.h). No FFmpeg type shows here.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "convert/compress_options.h"
#include "convert/movie_error.h"
#include "convert/picture_keeping.h"
#include "image/dib.h"

class MovieWriter {
 public:
  MovieWriter();
  ~MovieWriter();  // closes what is still open
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  // 1 when the movie is ready for writing; 0 after the first failing step, which error() tells.
  // The output file is created (or emptied) here, never before. `rate` is the movie's frames per
  // second.
  int OpenMovie(const std::string& output_name, const CompressOptions& options, const Dib& first_picture, int rate);
  // Writes one picture as the frame at `position` and waits until it is in the file; returns the
  // AVI error code (0 = success). A failure of the movie is also kept in error() (step
  // "AVIStreamWrite"); a call refused for its arguments (a position that does not increase,
  // AVIERR_BADPARAM) is not. Positions must increase; those skipped show the picture before
  // them. A picture of another size or depth than the first is converted to the movie's.
  std::int32_t WriteMovieFrame(std::int32_t position, const Dib& picture);
  // Queues `picture` as the frame at `position` (the caller must not change it afterwards) and
  // returns 0, or the first error of the movie so far: a failure shows at this call or a later
  // one, at Flush or at CloseMovie, and drops the frames queued behind it. Packets reach the
  // file in position order; the call blocks while the queue is full. A position that does not
  // increase is refused (AVIERR_BADPARAM) and queues nothing. A picture written again
  // (the same object, or the same file as `use` says) may have its packets written again; in a
  // container with timestamps the object written last, written again at once, only makes its
  // packet last longer. With `use.reload` a waiting picture may be dropped and read again; one
  // that comes back other than it was fails as AVIERR_FILEREAD.
  std::int32_t WriteMovieFrame(std::int32_t position, std::shared_ptr<const Dib> picture,
                               PictureUse use = {});
  // Queues the frame at `position` as the packets kept of the file `use` names, as if that
  // picture were queued, when the movie's encoder keeps them (see set_kept_packet_files):
  // `written` true, and the result as WriteMovieFrame's. `written` false and nothing queued when
  // none are kept: the caller reads the picture and queues it.
  std::int32_t WriteKeptFrame(std::int32_t position, const PictureUse& use, bool& written);
  // The set the encoders of the movies opened from now on keep up to date with the files whose
  // packets they keep; null (the default): none is kept up to date.
  void set_kept_packet_files(std::shared_ptr<KeptPacketFiles> files);
  // Waits until every queued frame is in the file, or until the wait check gives up; 0 or the
  // first error.
  std::int32_t Flush();
  // While the writer waits for its encoders (room in the queue, Flush, CloseMovie), it calls
  // `go_on` every tenth of a second: false ends the wait. A frame that was waiting for
  // room is then not queued (the call returns 0 all the same), and Flush returns with frames
  // still queued. The window processes its messages in `go_on`, and a stopped run gives up.
  void set_wait_check(std::function<bool()> go_on);
  // For a run that stops: writes the queued frames that are encoded by `deadline`, in order, and
  // abandons the rest; their encoders finish the frame they are on in the background. The wait
  // check is called meanwhile as while any wait. The movie stays open for CloseMovie.
  void AbandonQueued(std::chrono::steady_clock::time_point deadline);
  // How many of the queued frames (counted in call order) are in the file so far.
  std::int64_t FramesWritten() const;
  // How many of them are encoded, in the file or not yet: frames encoded side by side reach the
  // file only once the runs before theirs are done. At least FramesWritten.
  std::int64_t FramesEncoded() const;
  // Called each time a frame reaches the file or, while the writer waits for the oldest frame,
  // another is encoded; on the thread that called WriteMovieFrame, Flush or CloseMovie.
  void set_progress_hook(std::function<void()> hook);
  // Threads that encode for the movies opened from now on: 1 keeps one encoder in the calling
  // thread; 0 (the default) takes QUENBEL_ENCODE_THREADS or else one per usable core (less the
  // loaders' for some encoders, see set_loader_threads). Either way, fewer where a quarter of the
  // machine's memory holds fewer encoder instances. Where that leaves one without a number set,
  // an encoder that never encodes a frame twice still works on a thread of its own, so that a
  // stop need not wait for the frame in progress. The movie is the same whatever the number.
  void set_encode_threads(int threads);
  // Threads that load pictures beside the encoders (the conversion run's prefetch). Where every
  // frame is encoded on its own and quickly, loading is a good part of the work: without a
  // number of threads set, the encoders leave that many cores to the loaders (two at least remain,
  // or one on one core).
  void set_loader_threads(int threads);
  // The frames the movies opened from now on will be given (0, the default: not known). A movie
  // of key-frame runs only a few more than the cores gets a thread for each run.
  void set_expected_frames(std::int64_t frames);
  // The bytes that the encoder instances of the movies opened from now on may hold together; 0
  // (the default): a quarter of the machine's memory. A budget that holds fewer instances than
  // there would be threads gives fewer threads, never fewer than one.
  void set_encoder_memory(std::uint64_t bytes);
  // Threads encoding the open movie side by side; 0 when it is encoded in the calling thread.
  int encode_workers() const;
  // Writes the frames still queued and the packets the encoder still holds, then finishes the
  // file: after it the file is complete on disk. Returns 0, or the AVI error code
  // (AVIERR_FILEWRITE) when the end of the movie, or a queued frame not reported before, could
  // not be written (kept in error() with step "AVIFileRelease" when nothing failed before);
  // callers that need not know may ignore it.
  std::int32_t CloseMovie();

  // The first failure since OpenMovie: its step, code and the system's reason; empty while
  // nothing failed.
  const MovieError& error() const;

 private:
  // A container with timestamps: the picture written last stays up to `position`.
  std::int32_t hold_picture(std::int32_t position);

  struct Handles;
  std::unique_ptr<Handles> handles_;
};

// The BITMAPINFO of a picture as the writer reads its format (parse_bitmap_format): the 40-byte
// header, little-endian, then its biClrUsed colour-table entries.
void bitmap_info_bytes(const Dib& picture, std::string& bytes);

#pragma once
// One conversion run: the pre-check of the pictures, then the frame loop that waits for each
// picture when asked to, loads it, shows it and writes it into the movie.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chart/timechart.h"
#include "convert/compress_options.h"
#include "convert/frontend.h"
#include "convert/movie_summary.h"
#include "convert/picture_prefetch.h"
#include "convert/progress_meter.h"
#include "convert/picture_reload.h"
#include "convert/run_status.h"
#include "image/dib.h"
#include "image/picture_loader.h"
#include "platform/memory_release.h"
#include "platform/picture_ready.h"

class MovieWriter;
class PictureBudget;

class ConversionRun {
 public:
  // The chart and the frontend must outlive the run object.
  ConversionRun(const Timechart& chart, std::string picture_extension, Frontend& frontend);
  ~ConversionRun();
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;

  // 1 when every frame picture of the walk exists; otherwise 0, after a message for each of the
  // first 16 missing pictures and a line in `log_path` for every one. stop() ends it early with 0
  // (status() then tells).
  int CheckPictures(const std::string& log_path = "quenbel.log");

  // False, after a message naming both, when writing `output_name` would overwrite the chart or
  // one of its pictures (see input_overwritten_by); nothing is opened then. ConvertTimechart asks
  // it first. `keep_going`, when given, is asked between names; false ends the search (true).
  bool check_output(const std::string& output_name, const std::function<bool()>& keep_going = {});

  // 1 when the movie was written completely (a chart without pictures writes no file and still
  // succeeds); 0 when the run failed (the frontend has been told) or was stopped (no message).
  int ConvertTimechart(const std::string& output_name, const CompressOptions& options, bool wait_for_pictures,
                       bool delete_pictures);

  // Stops a running pre-check or conversion at its next step, also while it waits for a picture
  // or for its encoders. Safe to call from a signal handler or another thread. Between runs it
  // does nothing: the next run starts.
  void stop() noexcept;

  // What the run is doing, or how the last one ended; safe to call from any thread.
  RunStatus status() const;
  // The picture on show and its status text before the run starts (the window's, handed over so
  // that the run replaces it); status() gives back what is on show at the end.
  void show_at_start(std::shared_ptr<const Dib> picture, std::string status_text);

  // How many frames a walk of the chart gives (repeats played out), worked out without walking;
  // held at the int64 limit.
  std::int64_t count_frames() const;
  // The movie the last run wrote completely; empty (no name) after a failed or stopped run.
  const MovieSummary& last_movie() const { return last_movie_; }

  // How the run is set up; set before it starts.
  // The chart's own file, when known: the movie is never written over it.
  std::string ChartPath;
  std::int16_t WaitSeconds = 0;  // pause between looks at an incomplete picture
  // How pictures are read ahead and kept for their next frame; workers 0 reads each picture when
  // its frame comes. Tests give a loader of their own.
  PrefetchSettings Prefetch;
  // The pixel bytes one picture may claim (QUENBEL_MAX_PICTURE_BYTES, else 1 GiB). The run's own
  // loader also holds all the pictures it has in memory at once to this, counted from their
  // claims: a picture that does not fit beside the others is read only once the frames before it
  // are in the movie and the picture on show is let go.
  std::uint64_t MaxPictureBytes = max_picture_bytes_from_environment();
  // The bytes the movie's encoder instances may hold together (--memory); 0: a quarter of the
  // machine's memory.
  std::uint64_t EncoderMemory = 0;

 private:
  struct Frame {
    std::string name;
    std::int16_t wait = 1;
    std::int16_t speed = 2;
  };
  void ConvertFrame(const Frame& frame);
  // The run fails at `step` ("" for none) with `code`; `detail` is the cause, when known.
  void fail(std::string step, std::int32_t code, std::string detail = {});
  // Changes what status() gives; only the run's own thread changes it.
  template <typename Change>
  void update_status(Change change);
  // The picture on show, and the text over it.
  void set_picture(std::shared_ptr<const Dib> picture);
  void set_status_text(std::string text);
  // The frame's picture; or null with `packets_kept` when the movie's encoders keep its file's
  // packets and the picture need not be read (`use` then names the file).
  std::shared_ptr<const Dib> LoadFramePicture(const std::string& frame_file_name, std::string& loaded_path,
                                              PictureUse& use, bool& packets_kept);
  // Reads the picture of a frame that was to be written from kept packets; `use` loses the
  // file's identity when the file changed since it was looked at.
  std::shared_ptr<const Dib> read_unread_picture(const std::string& path, PictureUse& use);
  bool wait_for_picture(const std::string& frame_file_name);
  void show();
  // The run's own loaders, when the settings give none: one for the frames (it defers pictures
  // that do not fit on the workers and makes room for them on the run's thread), one for reloads.
  void make_loaders();
  // Lets go of what the run holds so that a picture of `bytes` can be read; true to go ahead.
  bool make_room_for_picture();
  // The warnings of the pictures read so far, shown on the run's thread.
  void show_picture_warnings();
  // Tells the frontend the figures when the frames in the file or the waiting have changed
  // since it was last told (and once at the start).
  void report_progress();
  // When a stopped run's encoders must have finished what goes into the movie.
  std::chrono::steady_clock::time_point stop_deadline() const;
  // Queues CurrentPicture at `position`; false after a failure (the run has failed).
  bool write_frame(std::int64_t position);
  // Waits until every queued frame is in the movie; false (the run has failed) when one could not
  // be written. Frames that fail this way fail the run where a synchronous write would have.
  bool settle_writes();
  // The picture of `frame_file_name` could not be read for want of memory: once the frames
  // before it are in the movie, the run says so and fails (or fails at the frame that could not
  // be written).
  void fail_for_memory(const std::string& frame_file_name);
  // Deletes (-R) the pictures whose frames are in the movie, in frame order.
  void delete_written_pictures();

  const Timechart& chart_;
  // Set while a pre-check or conversion runs; stop() clears it, which ends the run at its next step.
  std::atomic<bool> ConversionRunning{false};
  mutable std::mutex status_mutex_;
  RunStatus status_;  // written on the run's thread under status_mutex_, read there without it
  std::string picture_extension_;
  Frontend& frontend_;
  WakeSignal wake_;
  std::atomic<std::int64_t> stop_time_ns_{0};  // CLOCK_MONOTONIC of the run's first stop(), 0 before

  // One run's working state.
  std::unique_ptr<MovieWriter> movie_;
  std::string output_name_;
  const CompressOptions* options_ = nullptr;
  bool wait_for_pictures_ = false;
  bool delete_pictures_ = false;
  int previous_wait_ = -1;
  std::int64_t position_ = 0;
  int rate_ = 0;
  std::int64_t frames_total_ = 0;
  std::uint64_t movie_frames_ = 0;  // the frames of the movie, pictures held as long as they wait
  ProgressMeter progress_;
  MovieSummary last_movie_;
  bool progress_told_ = false;
  bool failure_told_ = false;  // the run's failure has had its own message
  ProgressFigures progress_last_;
  std::unique_ptr<PicturePrefetch> prefetch_;
  // Reads CurrentPicture again from its file while that is unchanged; empty when it may not.
  PictureUse current_use_;  // of CurrentPicture, or of the frame written from kept packets
  // The current frame is written from the packets kept of current_use_'s file: its picture was
  // not read, CurrentPicture is an earlier frame's.
  bool current_packets_kept_ = false;
  FreeMemoryReturn free_memory_return_;
  std::int64_t writes_queued_ = 0;  // WriteMovieFrame calls of this run
  struct Deletion {
    std::string path;
    std::int64_t write = 0;  // the WriteMovieFrame call that must be in the movie first
  };
  std::deque<Deletion> deletions_;
  std::shared_ptr<PictureBudget> budget_;
  std::string output_checked_;  // the output check_output last found to be no input
  PictureLoader frame_loader_;
  PictureLoader reload_loader_;
  std::thread::id run_thread_;
  struct Warnings {
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  std::shared_ptr<Warnings> warnings_ = std::make_shared<Warnings>();
};

// The part of a frame file name after its last separator ("/", or a "\" that is not the second
// byte of a Shift-JIS character).
std::string frame_base_name(const std::string& frame_file_name);

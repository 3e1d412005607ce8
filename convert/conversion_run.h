#pragma once
// One conversion run: the pre-check of the pictures, then the frame loop that waits for each
// picture when asked to, loads it, shows it and writes it into the movie.
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "chart/timechart.h"
#include "convert/compress_options.h"
#include "convert/frontend.h"
#include "convert/picture_prefetch.h"
#include "convert/picture_reload.h"
#include "image/dib.h"
#include "platform/memory_release.h"
#include "platform/picture_ready.h"

class MovieWriter;

class ConversionRun {
 public:
  // The chart and the frontend must outlive the run object.
  ConversionRun(const Timechart& chart, std::string picture_extension, Frontend& frontend);
  ~ConversionRun();
  ConversionRun(const ConversionRun&) = delete;
  ConversionRun& operator=(const ConversionRun&) = delete;

  // 1 when every frame picture of the walk exists; otherwise 0, after a message for each of the
  // first 16 missing pictures and a line in `log_path` for every one.
  int CheckPictures(const std::string& log_path = "quenbel.log");

  // 1 when the movie was written completely (a chart without pictures writes no file and still
  // succeeds); 0 when the run failed (the frontend has been told) or was stopped (no message).
  int ConvertTimechart(const std::string& output_name, const CompressOptions& options, bool wait_for_pictures,
                       bool delete_pictures);

  // Stops a running conversion at its next step, also while it waits for a picture. Safe to call
  // from a signal handler or another thread. Between runs it does nothing: the next run starts.
  void Stop() noexcept;
  // Whether the last run ended because Stop was called.
  bool WasStopped() const { return stopped_; }

  // Whether the run is waiting for a picture that is not complete yet (-W, -R).
  bool WaitingForPicture() const { return waiting_for_picture_; }

  // How many frames a walk of the chart gives (repeats played out).
  std::int64_t CountFrames() const;

  // Run state, readable by the window while it repaints (it runs on the same thread).
  std::atomic<bool> ConversionRunning{false};
  std::shared_ptr<const Dib> CurrentPicture;  // the picture on show; stays after the run
  std::string StatusText;               // painted over the picture's top-left corner
  std::int16_t WaitSeconds = 0;         // pause between looks at an incomplete picture
  std::string FailingStep;              // the step that failed, "" if none
  std::int32_t LastAviError = 0;
  // How pictures are read ahead and kept for their next frame; workers 0 reads each picture when
  // its frame comes. Tests give a loader of their own.
  PrefetchSettings Prefetch;

 private:
  struct Frame {
    std::string name;
    std::int16_t wait = 1;
    std::int16_t speed = 2;
  };
  void ConvertFrame(const Frame& frame);
  std::shared_ptr<const Dib> LoadFramePicture(const std::string& frame_file_name, std::string& loaded_path,
                                              FileIdentity& identity);
  bool WaitForPicture(const std::string& frame_file_name);
  void Show();
  // Queues CurrentPicture at `position`; false after a failure (the run has failed).
  bool WriteFrame(std::int64_t position);
  // Waits until every queued frame is in the movie; false (the run has failed) when one could not
  // be written. Frames that fail this way fail the run where a synchronous write would have.
  bool SettleWrites();
  // Deletes (-R) the pictures whose frames are in the movie, in frame order.
  void DeleteWrittenPictures();

  const Timechart& chart_;
  bool waiting_for_picture_ = false;
  std::string picture_extension_;
  Frontend& frontend_;
  WakeSignal wake_;

  // One run's working state.
  std::unique_ptr<MovieWriter> movie_;
  std::string output_name_;
  const CompressOptions* options_ = nullptr;
  bool wait_for_pictures_ = false;
  bool delete_pictures_ = false;
  int previous_wait_ = -1;
  std::int64_t position_ = 0;
  int rate_ = 0;
  bool failed_ = false;
  bool stopped_ = false;
  std::int64_t frames_done_ = 0;
  std::int64_t frames_total_ = 0;
  std::unique_ptr<PicturePrefetch> prefetch_;
  // Reads CurrentPicture again from its file while that is unchanged; empty when it may not.
  PictureReload current_reload_;
  FreeMemoryReturn free_memory_return_;
  std::int64_t writes_queued_ = 0;  // WriteMovieFrame calls of this run
  struct Deletion {
    std::string path;
    std::int64_t write = 0;  // the WriteMovieFrame call that must be in the movie first
  };
  std::deque<Deletion> deletions_;
};

// The part of a frame file name after its last separator ("/", or a "\" that is not the second
// byte of a Shift-JIS character).
std::string frame_base_name(const std::string& frame_file_name);

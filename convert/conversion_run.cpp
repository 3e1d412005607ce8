#include "convert/conversion_run.h"

#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <new>

#include "convert/avi_errors.h"
#include "convert/failure_cause.h"
#include "convert/movie_size_check.h"
#include "convert/movie_writer.h"
#include "convert/output_guard.h"
#include "convert/picture_budget.h"
#include "convert/picture_log.h"
#include "convert/worker_split.h"
#include "image/picture_decoder.h"
#include "image/picture_loader.h"
#include "platform/file_lookup.h"
#include "platform/shift_jis.h"
#include "platform/translate.h"
#include "platform/usable_cores.h"

namespace {

constexpr int max_missing_messages = 16;
// Without -S the run still looks again once a second: inotify does not see files that another
// host writes into shared storage.
constexpr int look_interval_ms = 1000;

// How far the walk runs ahead of the frame loop: the prefetch sees a picture's next frame within
// this many frames, and the run's memory does not grow with the chart.
constexpr std::size_t frames_planned_ahead = 4096;

// What a stopped run's encoders may still finish for the movie; closing it and ending the
// program take the rest of the two seconds a stop may take.
constexpr auto finish_after_stop = std::chrono::milliseconds(1000);

std::string cannot_open_message(const std::string& frame_file_name) {
  return tr_fill("ビットマップファイル(%1)を開けません", {display_name(frame_file_name)});
}

// The movie would hold `frames` frames, more than the 32-bit frame positions reach.
std::string too_long_message(std::uint64_t frames) {
  const std::string limit = std::to_string(std::uint64_t(std::numeric_limits<std::int32_t>::max()) + 1);
  return tr_fill("ムービーが長すぎます: %1 フレームになりますが、ムービーに入るのは %2 フレームまでです。"
                 "ムービーは作られませんでした。",
                 {frames == UINT64_MAX ? std::string("18446744073709551615+") : std::to_string(frames), limit});
}

// `name` (a "\" separating as "/" does) from the root, for messages that must say where.
std::string full_path(const std::string& name) {
  std::error_code error;
  const std::filesystem::path native = native_path(name);
  const std::filesystem::path full = std::filesystem::absolute(native, error);
  return error ? native.string() : full.lexically_normal().string();
}

// A wait below 1 would write the next picture at the same position; it counts as 1.
int usable_wait(std::int16_t wait) { return wait < 1 ? 1 : wait; }

// 60 / speed frames per second. A speed below 1 (which the chart lets through) takes the
// default speed 2; a speed above 60 would give a rate of 0 and takes the slowest rate, 1.
int movie_rate(std::int16_t speed) {
  const int usable = speed < 1 ? 2 : speed;
  return std::max(1, 60 / usable);
}

// The picture read again from `path` while the file keeps the identity it had when first read.
PictureReload reload_from(const std::string& path, const FileIdentity& identity, const PictureLoader& loader) {
  return [path, identity, loader]() -> std::shared_ptr<const Dib> {
    if (!(file_identity(path) == identity)) return nullptr;
    std::shared_ptr<const Dib> picture = loader(path);
    // Changed while it was read: not the picture shown.
    if (!picture || !(file_identity(path) == identity)) return nullptr;
    return picture;
  };
}

}  // namespace

std::string frame_base_name(const std::string& frame_file_name) {
  // In a name all in ASCII no two-byte character hides a backslash in its second byte: its last
  // slash or backslash separates. This is asked at every frame.
  const bool ascii = std::none_of(frame_file_name.begin(), frame_file_name.end(),
                                  [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  const auto cut = ascii ? frame_file_name.find_last_of("/\\") : last_path_separator(frame_file_name);
  return cut == std::string::npos ? frame_file_name : frame_file_name.substr(cut + 1);
}

namespace {

// The status line of a frame whose picture is in hand: its file's name, padded past what the
// line showed before.
std::string frame_status_text(const std::string& frame_file_name) {
  return frame_base_name(frame_file_name) + std::string(30, ' ');
}

}  // namespace

ConversionRun::ConversionRun(const Timechart& chart, std::string picture_extension, Frontend& frontend)
    : chart_(chart), picture_extension_(std::move(picture_extension)), frontend_(frontend) {}

ConversionRun::~ConversionRun() = default;

RunStatus ConversionRun::status() const {
  const std::lock_guard lock(status_mutex_);
  return status_;
}

template <typename Change>
void ConversionRun::update_status(Change change) {
  const std::lock_guard lock(status_mutex_);
  change(status_);
}

void ConversionRun::show_at_start(std::shared_ptr<const Dib> picture, std::string status_text) {
  update_status([&](RunStatus& s) {
    s.CurrentPicture = std::move(picture);
    s.StatusText = std::move(status_text);
  });
}

void ConversionRun::set_picture(std::shared_ptr<const Dib> picture) {
  // The picture replaced is let go outside the lock.
  update_status([&](RunStatus& s) { s.CurrentPicture.swap(picture); });
}

void ConversionRun::set_status_text(std::string text) {
  update_status([&](RunStatus& s) { s.StatusText.swap(text); });
}

void ConversionRun::fail(std::string step, std::int32_t code, std::string detail) {
  update_status([&](RunStatus& s) {
    s.state = RunStatus::State::Failed;
    s.FailingStep = std::move(step);
    s.LastAviError = code;
    s.detail = std::move(detail);
  });
}

void ConversionRun::stop() noexcept {
  // clock_gettime may be called from a signal handler; the first stop's time counts.
  timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  std::int64_t none = 0;
  stop_time_ns_.compare_exchange_strong(none, std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec);
  ConversionRunning.store(false);
  wake_.wake();
}

std::chrono::steady_clock::time_point ConversionRun::stop_deadline() const {
  // steady_clock is CLOCK_MONOTONIC on Linux.
  const std::int64_t stopped_at = stop_time_ns_.load();
  const auto since_stop = stopped_at == 0 ? std::chrono::nanoseconds(0)
                                          : std::chrono::steady_clock::now().time_since_epoch() -
                                                std::chrono::nanoseconds(stopped_at);
  return std::chrono::steady_clock::now() - since_stop + finish_after_stop;
}

std::int64_t ConversionRun::count_frames() const {
  const std::uint64_t count = count_timechart_frames(chart_);
  return count > std::uint64_t(std::numeric_limits<std::int64_t>::max()) ? std::numeric_limits<std::int64_t>::max()
                                                                        : std::int64_t(count);
}

int ConversionRun::CheckPictures(const std::string& log_path) {
  stop_time_ns_.store(0);
  ConversionRunning.store(true);
  update_status([](RunStatus& s) {
    s.state = RunStatus::State::Checking;
    s.FailingStep.clear();
    s.LastAviError = 0;
    s.detail.clear();
  });
  clear_file_lookup_cache();
  // Every pass of a repeat names the same pictures: a walk with each repeat played once finds
  // whether any is missing, however many frames the repeats make. Only then does the whole walk
  // run, for a message and a log line at every frame that misses its picture.
  Timechart once = chart_;
  for (ChartEvent& event : once.events)
    if (event.Kind == Repeat) event.First = 1;
  bool any_missing = false;
  bool stopped = !walk_timechart_until(once, picture_extension_, [&](const std::string& name, std::int16_t,
                                                                    std::int16_t) {
    frontend_.ProcessMessages();
    if (!ConversionRunning.load()) return false;
    any_missing = !file_exists(name);
    return !any_missing;
  });
  stopped = stopped && !any_missing;
  int missing = 0;
  std::string first_missing;
  if (any_missing) {
    PictureLog log(log_path);
    stopped = !walk_timechart_until(chart_, picture_extension_, [&](const std::string& name, std::int16_t, std::int16_t) {
      frontend_.ProcessMessages();
      if (!ConversionRunning.load()) return false;
      if (file_exists(name)) return true;
      if (missing < max_missing_messages) frontend_.ShowMessage(cannot_open_message(name));
      if (missing == 0) first_missing = name;
      log.append_missing(name);
      ++missing;
      return true;
    });
    if (!log.open_error().empty()) frontend_.ShowMessage(log.open_error());
    if (missing > max_missing_messages && !stopped) {
      const std::string more = std::to_string(missing - max_missing_messages);
      frontend_.ShowConsoleNote(log.open_error().empty()
                                    ? tr_fill("ほかにも %1 個の画像が見つかりません。すべて %2 に書きました。",
                                              {more, full_path(log_path)})
                                    : tr_fill("ほかにも %1 個の画像が見つかりません。", {more}));
    }
  }
  stopped = stopped || !ConversionRunning.load();
  if (stopped)
    update_status([](RunStatus& s) { s.state = RunStatus::State::Stopped; });
  else if (missing > 0)
    fail("", 0, first_missing.empty() ? std::string() : cannot_open_message(first_missing));
  else
    update_status([](RunStatus& s) { s.state = RunStatus::State::Finished; });
  ConversionRunning.store(false);
  return missing == 0 && !stopped ? 1 : 0;
}

bool ConversionRun::check_output(const std::string& output_name, const std::function<bool()>& keep_going) {
  const auto input = input_overwritten_by(output_name, ChartPath, chart_, picture_extension_, keep_going);
  if (!input) {
    if (!keep_going || keep_going()) output_checked_ = output_name;
    return true;
  }
  const bool chart = *input == ChartPath;
  frontend_.ShowMessage("the movie " + display_name(output_name) + " is the " + (chart ? "chart " : "picture ") +
                        display_name(*input) + (chart ? "" : " of the chart") +
                        ", which writing it would destroy; nothing was written: give the movie another name");
  return false;
}

int ConversionRun::ConvertTimechart(const std::string& output_name, const CompressOptions& options,
                                    bool wait_for_pictures, bool delete_pictures) {
  wake_.clear();
  stop_time_ns_.store(0);
  ConversionRunning.store(true);
  last_movie_ = MovieSummary{};
  failure_told_ = false;
  update_status([](RunStatus& s) {
    s.state = RunStatus::State::Converting;
    s.waiting_for.clear();
    s.frames_written = 0;
    s.frames_total = 0;
    s.FailingStep.clear();
    s.LastAviError = 0;
    s.detail.clear();
  });
  // Ends a run before anything was opened.
  const auto end_unopened = [this] {
    if (!ConversionRunning.load()) update_status([](RunStatus& s) { s.state = RunStatus::State::Stopped; });
    ConversionRunning.store(false);
    return 0;
  };
  // A check just made by the caller for this output is not made again. The check of a chart of
  // millions of names is stopped as the run is.
  const bool checked = output_name == output_checked_;
  output_checked_.clear();
  if (!checked && !check_output(output_name, [this] { return ConversionRunning.load(); })) {
    fail("", 0);
    return end_unopened();
  }
  if (!ConversionRunning.load()) return end_unopened();
  // Frame positions are 32-bit: a chart whose frames, held as long as they wait, run past the
  // last one is refused before anything is read or written, instead of failing gigabytes later.
  movie_frames_ = count_timechart_held_frames(chart_);
  if (movie_frames_ > std::uint64_t(std::numeric_limits<std::int32_t>::max()) + 1) {
    const std::string message = too_long_message(movie_frames_);
    fail("", AVIERR_BADPARAM, message);
    frontend_.ShowMessage(message);
    return end_unopened();
  }
  output_name_ = output_name;
  options_ = &options;
  wait_for_pictures_ = wait_for_pictures;
  delete_pictures_ = delete_pictures;
  previous_wait_ = -1;
  position_ = 0;
  rate_ = 0;
  movie_ = std::make_unique<MovieWriter>();
  // A long wait for the encoders still lets the window repaint and take a close request.
  movie_->set_wait_check([this] {
    frontend_.ProcessMessages();
    return ConversionRunning.load();
  });
  frames_total_ = count_frames();
  progress_.start(frames_total_);
  progress_told_ = false;
  movie_->set_progress_hook([this] { report_progress(); });
  movie_->set_encoder_memory(EncoderMemory);
  movie_->set_expected_frames(frames_total_);
  writes_queued_ = 0;
  deletions_.clear();
  clear_file_lookup_cache();
  // Waiting for pictures means they may change under the run: each is read at its own frame, and
  // only when complete.
  const auto mode = wait_for_pictures || delete_pictures ? PicturePrefetch::Mode::WhenComplete
                                                         : PicturePrefetch::Mode::Plain;
  run_thread_ = std::this_thread::get_id();
  make_loaders();
  PrefetchSettings prefetch = Prefetch;
  if (prefetch.workers < 0) prefetch.workers = load_threads_from_environment();
  if (!prefetch.loader) prefetch.loader = frame_loader_;
  prefetch.decoded = picture_format_for_name(FirstFrameName(chart_, picture_extension_)) != PictureFormat::None;
  // Where no picture is on show, a frame whose packets the encoders keep is not read at all.
  if (!frontend_.ShowsPictures()) {
    auto kept = std::make_shared<KeptPacketFiles>();
    movie_->set_kept_packet_files(kept);
    prefetch.packets_kept = std::move(kept);
  }
  prefetch_ = std::make_unique<PicturePrefetch>(prefetch, mode, ConversionRunning);
  movie_->set_loader_threads(loader_cores(usable_cores(), prefetch.decoded));

  // The walk runs a stretch ahead of the frame loop, so that the prefetch knows which pictures
  // come next and which come again; the frames themselves are converted in order, here.
  std::deque<Frame> ahead;
  walk_timechart_until(chart_, picture_extension_, [&](const std::string& name, std::int16_t wait, std::int16_t speed) {
    prefetch_->add_frame(name);
    ahead.push_back(Frame{name, wait, speed});
    if (ahead.size() > frames_planned_ahead) {
      ConvertFrame(ahead.front());
      ahead.pop_front();
    }
    // A stopped or failed run leaves the rest of the walk, which may be billions of frames.
    return ConversionRunning.load() && !status_.failed();
  });
  for (; !ahead.empty(); ahead.pop_front()) ConvertFrame(ahead.front());
  prefetch_->cancel();

  // The last picture is written once more at the end of its stretch so that the stretch counts
  // in the movie's length.
  if (!status_.failed() && ConversionRunning.load() && previous_wait_ > 1 && status_.CurrentPicture)
    write_frame(position_ - 1);
  if (!status_.failed() && ConversionRunning.load()) settle_writes();
  // A stopped run keeps what it wrote: the queued frames go into the movie as far as their
  // encoders finish them within a second of the stop, the rest are abandoned, and with -R the
  // pictures of the frames written are gone, as when the run ends.
  if (!ConversionRunning.load()) movie_->AbandonQueued(stop_deadline());
  if (delete_pictures_) {
    movie_->Flush();
    delete_written_pictures();
  }
  prefetch_.reset();
  // Closing writes the end of the movie (its index); a failure there, such as a full disk, leaves
  // a movie that players cannot read, so it fails the run instead of passing unnoticed.
  const std::int32_t close_error = movie_->CloseMovie();
  if (close_error != 0 && !status_.failed() && ConversionRunning.load()) fail(movie_step::close_file, close_error);
  FailureFacts facts;
  facts.system_error = movie_->error().system_error;
  movie_.reset();
  if (!status_.failed() && ConversionRunning.load() && position_ > 0) {
    last_movie_.name = output_name_;
    last_movie_.frames = position_;
    last_movie_.rate = rate_;
    struct stat st;
    last_movie_.bytes = ::stat(native_path(output_name_).c_str(), &st) == 0 ? std::int64_t(st.st_size) : -1;
    last_movie_.handler = options_->fccHandler;
  }
  options_ = nullptr;
  // The window stays open after a run: what the run's pictures left free goes back now.
  free_memory_return_.release_now();

  if (!ConversionRunning.load()) {
    update_status([](RunStatus& s) { s.state = RunStatus::State::Stopped; });
    return 0;
  }
  if (!status_.failed()) {
    update_status([](RunStatus& s) { s.state = RunStatus::State::Finished; });
    ConversionRunning.store(false);
    return 1;
  }
  std::string message;
  if (!status_.FailingStep.empty()) message = status_.FailingStep + ": ";
  // The error's name follows the sentence in Japanese; in English it comes before the full stop.
  message += tr_fill("コンバートに失敗しました。%1", {avi_error_name(status_.LastAviError)});
  while (!message.empty() && message.back() == ' ') message.pop_back();
  facts.error = status_.LastAviError;
  facts.handler = options.fccHandler;
  if (const Dib* picture = status_.CurrentPicture.get()) {
    facts.width = picture->width();
    facts.height = picture->height();
    facts.bit_count = picture->header().biBitCount;
  }
  facts.movie_path = full_path(output_name);
  const std::string cause = failure_cause(facts);
  if (!cause.empty()) update_status([&](RunStatus& s) { s.detail = cause; });
  // A refusal that said what was wrong and what to do needs no "conversion failed" after it.
  if (!failure_told_) frontend_.ShowMessageWithCause(message, cause);
  ConversionRunning.store(false);
  return 0;
}

bool ConversionRun::write_frame(std::int64_t position) {
  if (current_packets_kept_) {
    bool written = false;
    const std::int32_t error = movie_->WriteKeptFrame(std::int32_t(position), current_use_, written);
    if (written) {
      ++writes_queued_;
      if (error == 0) return true;
      fail(movie_step::write_frame, error);
      return false;
    }
    // The packets went since the prefetch looked: the picture is read after all.
    const std::string path = current_use_.path;
    std::shared_ptr<const Dib> picture;
    try {
      picture = read_unread_picture(path, current_use_);
    } catch (const std::bad_alloc&) {
      fail_for_memory(path);
      return false;
    }
    current_packets_kept_ = false;
    show_picture_warnings();
    if (!picture) {
      // Gone or changed under the run since it was looked at: told as any picture that fails.
      if (!settle_writes()) return false;
      frontend_.ShowMessageWithCause(cannot_open_message(path), picture_failure_cause(path));
      fail("OpenDIB", 0);
      return false;
    }
    set_picture(std::move(picture));
  }
  const std::int32_t error = movie_->WriteMovieFrame(std::int32_t(position), status_.CurrentPicture, current_use_);
  ++writes_queued_;
  if (error == 0) return true;
  fail(movie_step::write_frame, error);
  return false;
}

void ConversionRun::fail_for_memory(const std::string& frame_file_name) {
  if (!settle_writes()) return;
  frontend_.ShowMessage(tr_fill("メモリが足りません: %1", {cannot_open_message(frame_file_name)}));
  set_picture(nullptr);
  set_status_text({});
  show();
  fail("OpenDIB", AVIERR_MEMORY);
}

bool ConversionRun::settle_writes() {
  const std::int32_t error = movie_->Flush();
  delete_written_pictures();
  if (error == 0) return true;
  fail(movie_step::write_frame, error);
  return false;
}

void ConversionRun::delete_written_pictures() {
  const std::int64_t written = movie_->FramesWritten();
  for (; !deletions_.empty() && deletions_.front().write < written; deletions_.pop_front())
    unlink(deletions_.front().path.c_str());
}

void ConversionRun::ConvertFrame(const Frame& frame) {
  frontend_.ProcessMessages();
  free_memory_return_.tick();
  if (!ConversionRunning.load() || status_.failed()) {
    // Nothing more is loaded: the walk only lets the application process its messages.
    prefetch_->cancel();
    return;
  }

  std::string loaded_path;
  PictureUse use;
  std::shared_ptr<const Dib> picture;
  bool packets_kept = false;
  current_use_ = {};
  current_packets_kept_ = false;
  try {
    picture = LoadFramePicture(frame.name, loaded_path, use, packets_kept);
  } catch (const std::bad_alloc&) {
    // The loader passes out-of-memory on; the run fails cleanly and the movie is still closed.
    picture.reset();
    fail_for_memory(frame.name);
    return;
  }
  if (status_.failed()) return;  // an earlier frame could not be written
  if (!picture && !packets_kept) {
    set_picture(nullptr);
    show();
    fail("OpenDIB", 0);
    return;
  }
  // A frame written from kept packets leaves the earlier picture on show.
  if (picture) set_picture(std::move(picture));
  if (use.identity.known) {
    use.path = loaded_path;
    if (!packets_kept) use.reload = reload_from(loaded_path, use.identity, reload_loader_);
  }
  current_use_ = std::move(use);
  current_packets_kept_ = packets_kept;
  show();
  const Dib& shown = *status_.CurrentPicture;
  if (previous_wait_ < 0) frontend_.FitToPicture(shown);

  const int wait = usable_wait(frame.wait);
  previous_wait_ = wait;
  if (position_ + wait - 1 > std::numeric_limits<std::int32_t>::max()) {
    // The movie would run past the last 32-bit frame position.
    fail(movie_step::write_frame, AVIERR_BADPARAM);
    return;
  }
  if (position_ == 0) {
    rate_ = movie_rate(frame.speed);
    const std::string refusal = movie_size_refusal(output_name_, *options_, shown, std::uint64_t(frames_total_),
                                                   movie_frames_);
    if (!refusal.empty()) {
      fail("", AVIERR_BADSIZE, refusal);
      frontend_.ShowMessage(refusal);
      failure_told_ = true;
      return;
    }
    if (!movie_->OpenMovie(output_name_, *options_, shown, rate_)) {
      fail(movie_->error().step, movie_->error().code);
      return;
    }
  }
  if (!write_frame(position_)) return;
  // Deleted only once its frame is in the movie: a failed write keeps the picture.
  if (delete_pictures_) {
    deletions_.push_back(Deletion{loaded_path, writes_queued_ - 1});
    delete_written_pictures();
  }
  position_ += wait;
  report_progress();
}

std::shared_ptr<const Dib> ConversionRun::LoadFramePicture(const std::string& frame_file_name,
                                                           std::string& loaded_path, PictureUse& use,
                                                           bool& packets_kept) {
  PicturePrefetch::Taken taken = prefetch_->take();
  const bool prefetched = taken.kind == PicturePrefetch::Taken::Kind::Loaded;
  packets_kept = false;
  if (prefetched) {
    use.identity = taken.identity;
    use.frame = taken.frame;
    use.next_use = taken.next_use;
  }
  if (prefetched && taken.packets_kept) {
    // The movie's first frame sets its format from a picture, and the window always has one on
    // show: without a picture so far it is read after all.
    if (position_ > 0 && status_.CurrentPicture) {
      loaded_path = std::move(taken.path);
      packets_kept = true;
      show_picture_warnings();
      set_status_text(frame_status_text(frame_file_name));
      return nullptr;
    }
    taken.picture = read_unread_picture(taken.path, use);
  }
  // A load failure, or a wait for a picture, comes only after every earlier frame is known to be
  // in the movie: a frame that could not be written ends the run first, as it always did.
  if (!prefetched || taken.error || !taken.picture) {
    if (!settle_writes()) return nullptr;
  }
  if (wait_for_pictures_) {
    if (prefetched) {
      // It was complete at the look: read at once, as at a first look that finds it complete.
      frontend_.ProcessMessages();
    } else if (!wait_for_picture(frame_file_name)) {
      return nullptr;
    }
  }
  set_status_text({});
  std::shared_ptr<const Dib> picture;
  if (prefetched) {
    if (taken.error) std::rethrow_exception(taken.error);
    picture = std::move(taken.picture);
    loaded_path = std::move(taken.path);
  } else {
    loaded_path = picture_path(frame_file_name);
    picture = prefetch_->loader()(loaded_path);
  }
  show_picture_warnings();
  if (!picture) {
    frontend_.ShowMessageWithCause(cannot_open_message(frame_file_name),
                                   picture_failure_cause(loaded_path.empty() ? picture_path(frame_file_name) : loaded_path));
    return nullptr;
  }
  set_status_text(frame_status_text(frame_file_name));
  return picture;
}

std::shared_ptr<const Dib> ConversionRun::read_unread_picture(const std::string& path, PictureUse& use) {
  std::shared_ptr<const Dib> picture = prefetch_->loader()(path);
  // Changed since it was looked at: its packets are not the ones kept under that identity.
  if (!picture || !(file_identity(path) == use.identity)) use.identity = {};
  return picture;
}

bool ConversionRun::wait_for_picture(const std::string& frame_file_name) {
  PictureCheck check(picture_path(frame_file_name));
  // Unlike a first look that only asks for a file that is there and not empty, a picture that is
  // still held open is waited for even at the first look: reading it would take half a picture.
  if (check.look() == PictureCheck::State::Complete) {
    frontend_.ProcessMessages();
    return true;
  }
  // No picture is on show while the run waits, as the state says.
  std::shared_ptr<const Dib> let_go;
  update_status([&](RunStatus& s) {
    s.state = RunStatus::State::Waiting;
    s.waiting_for = frame_file_name;
    s.StatusText = tr_fill("待機: %1", {frame_base_name(frame_file_name)}) + std::string(25, ' ');
    s.CurrentPicture.swap(let_go);
  });
  let_go.reset();
  show();
  progress_.set_waiting(true);
  report_progress();
  // However the wait ends, its time is no working time.
  struct WaitEnd {
    ConversionRun& run;
    ~WaitEnd() {
      run.progress_.set_waiting(false);
      run.report_progress();
      run.update_status([](RunStatus& s) {
        s.state = RunStatus::State::Converting;
        s.waiting_for.clear();
      });
    }
  } wait_end{*this};

  DirectoryWatch watch(directory_of(native_path(frame_file_name)), wake_.fd());
  // A picture finished between the first look and the start of the watch gives no event.
  bool complete = check.look() == PictureCheck::State::Complete;
  const int interval = std::max(1, frontend_.MessageInterval());
  // -S n pauses n seconds between looks as asked; without it a change in the directory (a file
  // created, closed after writing, moved in) brings the next look at once.
  const bool pause_given = WaitSeconds > 0;
  const std::int64_t pause_ms = pause_given ? std::int64_t(WaitSeconds) * 1000 : look_interval_ms;
  using clock = std::chrono::steady_clock;
  while (!complete) {
    const auto deadline = clock::now() + std::chrono::milliseconds(pause_ms);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
      if (left <= 0) break;
      const auto woken = watch.wait(int(std::min<std::int64_t>(left, interval)), !pause_given);
      if (!ConversionRunning.load()) return false;
      if (woken == DirectoryWatch::Woken::DirectoryChanged) break;
      if (woken == DirectoryWatch::Woken::WakeFd) wake_.clear();  // a stale wake: nothing to stop
      frontend_.ProcessMessages();
      if (!ConversionRunning.load()) return false;
    }
    if (!ConversionRunning.load()) return false;
    frontend_.ProcessMessages();
    if (!ConversionRunning.load()) return false;
    // The name may have appeared in another letter case since the last look.
    clear_file_lookup_cache();
    const std::string path = picture_path(frame_file_name);
    if (path != check.path()) check = PictureCheck(path);
    complete = check.look() == PictureCheck::State::Complete;
  }
  frontend_.ProcessMessages();
  return true;
}

void ConversionRun::make_loaders() {
  budget_ = std::make_shared<PictureBudget>(MaxPictureBytes);
  if (Prefetch.loader) {
    frame_loader_ = reload_loader_ = Prefetch.loader;
    return;
  }
  const std::uint64_t max_bytes = MaxPictureBytes;
  auto warnings = warnings_;
  auto warn = [warnings](const std::string& text) {
    std::lock_guard lock(warnings->mutex);
    warnings->lines.push_back(text);
  };
  auto budget = budget_;
  frame_loader_ = [this, max_bytes, budget, warn](const std::string& path) {
    return load_counted_picture(path, max_bytes, budget, [this](std::uint64_t) {
      // A worker leaves the picture to the run, which can let go of what it holds.
      if (std::this_thread::get_id() != run_thread_) throw PictureDeferred{};
      return make_room_for_picture();
    }, warn);
  };
  // A reload reads a picture whose claim was admitted before; it never waits.
  reload_loader_ = [max_bytes, budget](const std::string& path) {
    return load_counted_picture(path, max_bytes, budget, {}, {});
  };
}

bool ConversionRun::make_room_for_picture() {
  // The frames queued so far hold their pictures until they are in the movie.
  if (!settle_writes()) return false;
  current_use_ = {};
  current_packets_kept_ = false;
  set_picture(nullptr);
  show();
  return true;
}

void ConversionRun::show_picture_warnings() {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(warnings_->mutex);
    lines.swap(warnings_->lines);
  }
  for (const std::string& line : lines) frontend_.ShowMessage(line);
}

void ConversionRun::show() { frontend_.ShowPicture(status_.CurrentPicture.get(), status_.StatusText); }

void ConversionRun::report_progress() {
  if (movie_) progress_.written(movie_->FramesWritten(), movie_->FramesEncoded());
  const ProgressFigures figures = progress_.figures();
  if (figures.frames_done != status_.frames_written || figures.frames_total != status_.frames_total)
    update_status([&](RunStatus& s) {
      s.frames_written = figures.frames_done;
      s.frames_total = figures.frames_total;
    });
  if (progress_told_ && figures.frames_done == progress_last_.frames_done &&
      figures.frames_encoded == progress_last_.frames_encoded && figures.waiting == progress_last_.waiting)
    return;
  progress_told_ = true;
  progress_last_ = figures;
  frontend_.ShowProgress(figures);
}

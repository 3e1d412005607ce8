#include "app/console_batch.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>

#include <atomic>

#include "app/chart_warnings.h"
#include "app/console_frontend.h"
#include "chart/timechart.h"
#include "convert/conversion_run.h"
#include "image/picture_loader.h"
#include "platform/file_lookup.h"
#include "convert/movie_summary.h"
#include "platform/shift_jis.h"
#include "platform/translate.h"

namespace {

// A signal handler can reach only what is global: the flag it sets and the run it stops.
std::atomic<bool> interrupted{false};
std::atomic<ConversionRun*> running_run{nullptr};

extern "C" void on_interrupt(int signal_number) {
  if (interrupted.exchange(true)) {
    // A second interrupt: the user insists, so leave at once.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
    return;
  }
  // Before the run exists (the chart is being read) and after it has closed its movie, nothing
  // needs closing: the program ends here.
  ConversionRun* run = running_run.load();
  if (!run) _exit(batch_interrupted);
  run->stop();
}

// Installs the interrupt handler for the length of one batch run and restores the old one.
class InterruptGuard {
 public:
  InterruptGuard() {
    interrupted.store(false);
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int_);
    sigaction(SIGTERM, &action, &old_term_);
  }
  ~InterruptGuard() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGTERM, &old_term_, nullptr);
  }
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

// The run an interrupt stops, while it lives.
class StoppableRun {
 public:
  explicit StoppableRun(ConversionRun& run) { running_run.store(&run); }
  ~StoppableRun() { running_run.store(nullptr); }
  StoppableRun(const StoppableRun&) = delete;
  StoppableRun& operator=(const StoppableRun&) = delete;
};

}  // namespace

int run_console_batch(const StartupValues& values, const std::string& picture_extension, const CompressOptions& options) {
  const InterruptGuard guard;
  ConsoleFrontend frontend(stderr, &interrupted);
  Timechart chart;
  std::string error;
  std::vector<ChartWarning> warnings;
  if (!LoadTimechart(chart, values.ChartName, &error, &warnings)) {
    frontend.ShowMessage(tr_fill("%1の読み込みに失敗しました。", {display_name(values.ChartName)}));
    if (!error.empty()) std::fprintf(stderr, "  %s\n", terminal_safe(display_name(error)).c_str());
    return batch_failed;
  }
  report_chart_warnings(stderr, timechart_file_path(values.ChartName), warnings);

  ConversionRun run(chart, picture_extension, frontend);
  run.WaitSeconds = values.WaitSeconds;
  run.EncoderMemory = values.EncoderMemory.value_or(0);
  std::string limit_problem;
  run.MaxPictureBytes = max_picture_bytes_from_environment(&limit_problem);
  if (!limit_problem.empty()) frontend.ShowMessage(limit_problem);
  frontend.set_run(&run);
  const StoppableRun stoppable(run);

  if (run.count_frames() == 0) {
    frontend.ShowMessage(tr_fill("%1には画像がありません。ムービーは作られませんでした。", {display_name(values.ChartName)}));
    return batch_failed;
  }
  run.ChartPath = find_existing_file(timechart_file_path(values.ChartName)).value_or(std::string());
  // Before anything is opened, the log included.
  if (!run.check_output(values.OutputName.value_or(std::string()), [] { return !interrupted.load(); }))
    return interrupted.load() ? batch_interrupted : batch_failed;
  if (interrupted.load()) return batch_interrupted;
  if (!values.WaitForPictures && !run.CheckPictures()) return interrupted.load() ? batch_interrupted : batch_failed;
  if (interrupted.load()) return batch_interrupted;

  const int written = run.ConvertTimechart(values.OutputName.value_or(std::string()), options,
                                           values.WaitForPictures, values.DeletePictures);
  frontend.finish();
  if (run.status().stopped() || interrupted.load()) return batch_interrupted;
  if (!written) return batch_failed;
  // Whether or not stderr is a terminal: a job's log keeps what was written.
  if (!run.last_movie().name.empty())
    std::fprintf(stderr, "quenbel: %s\n", terminal_safe(movie_summary_text(run.last_movie())).c_str());
  return batch_written;
}

#pragma once
// The conversion run's surroundings in a terminal: messages are lines on stderr, and a progress
// line is redrawn on stderr while it is a terminal.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "convert/frontend.h"

class ConversionRun;

class ConsoleFrontend : public Frontend {
 public:
  // `interrupted` is set from outside (a signal handler); ProcessMessages then stops the run.
  // `progress` false never draws the progress line (it is drawn only on a terminal anyway).
  explicit ConsoleFrontend(std::FILE* out = stderr, const std::atomic<bool>* interrupted = nullptr,
                           bool progress = true);

  void set_run(ConversionRun* run) { run_ = run; }

  void ProcessMessages() override;
  void FitToPicture(const Dib&) override {}
  void ShowPicture(const Dib* picture, const std::string& status_text) override;
  bool ShowsPictures() const override { return false; }
  void ShowMessage(const std::string& text) override;
  void ShowMessageWithCause(const std::string& text, const std::string& cause) override;
  void ShowConsoleNote(const std::string& text) override { ShowMessage(text); }
  void ReportProgress(std::int64_t, std::int64_t) override {}
  void ShowProgress(const ProgressFigures& figures) override;
  int MessageInterval() const override { return 1000; }

  // Ends the progress line so that what follows starts on a line of its own.
  void finish();

 private:
  void clear_line();

  std::FILE* out_;
  const std::atomic<bool>* interrupted_;
  ConversionRun* run_ = nullptr;
  bool terminal_ = false;
  bool line_drawn_ = false;
  bool started_ = false;
  std::int64_t drawn_done_ = 0;
  std::chrono::steady_clock::time_point last_draw_;
};

// "12/300 フレーム  29.8 fps  残り 0:09"; the speed and time left only once they can be told.
// `text` with every control character (C0, DEL, C1) written as \xHH, so that a name from a
// damaged chart cannot move the cursor or send escape sequences to the terminal.
std::string terminal_safe(std::string_view text);

std::string progress_text(std::int64_t frames_done, std::int64_t frames_total, double seconds_elapsed);
// The same from a run's figures: the rate and time left as they give them.
std::string progress_text(const ProgressFigures& figures);

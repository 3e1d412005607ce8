#pragma once
// The conversion run's surroundings in the window. The run works on a thread of its own, so that
// the window answers (menus, repaints, a close) whatever the run is busy with; every call the run
// makes here is handed to the window's thread. A message box holds the run until it is answered.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include <QObject>
#include <QTimer>

#include "app/gui/show_window.h"
#include "convert/frontend.h"

class ConversionRun;
class Dib;
class UserPrompts;
class quenbelApp;
class quenbelFrame;

class WindowFrontend : public Frontend {
 public:
  // Made on the window's thread.
  WindowFrontend(quenbelApp& app, quenbelFrame& frame, UserPrompts& prompts);

  // The run whose picture and status the window shows; set before the run starts.
  void set_run(const ConversionRun* run) { run_ = run; }

  // Called on the run's thread.
  // The window's thread processes its own messages: nothing is left for the run to do.
  void ProcessMessages() override {}
  void FitToPicture(const Dib& picture) override;
  // The run's picture and status text are handed over for the client to paint. A waiting status
  // is repainted at once; frames coming faster than a screen shows them are repainted at most
  // every repaint_interval, and a frame passed over is painted when the interval is up.
  void ShowPicture(const Dib* picture, const std::string& status_text) override;
  static constexpr std::chrono::milliseconds repaint_interval{33};
  void ShowMessage(const std::string& text) override;
  void ShowMessageWithCause(const std::string& text, const std::string& cause) override;
  void ReportProgress(std::int64_t, std::int64_t) override {}
  void ShowProgress(const ProgressFigures& figures) override;
  // A waiting run comes back this often to see whether it has been stopped.
  int MessageInterval() const override { return 50; }

  // Called on the window's thread: what the client paints, held until the next call.
  TShowWindow::Scene scene();
  // Whether the run waits for a picture, as of the scene last taken.
  bool waiting() const;

 private:
  struct Shown {
    std::shared_ptr<const Dib> picture;
    std::string status;
    bool waiting = false;
  };
  void takeShown();
  void repaintNow();
  void repaintSoon();

  quenbelApp& app_;
  quenbelFrame& frame_;
  UserPrompts& prompts_;
  const ConversionRun* run_ = nullptr;
  // Posted calls carry this as their context: they are dropped once the frontend is gone.
  QObject window_thread_;
  std::mutex shown_mutex_;
  Shown handed_;                         // the run's latest, under shown_mutex_
  Shown shown_;                          // the window's copy, painted
  bool held_ = false;                    // shown_ stays while a progress report is handled
  std::atomic<bool> repaint_posted_{false};
  std::atomic<bool> progress_posted_{false};
  QTimer late_repaint_;
  std::chrono::steady_clock::time_point last_repaint_{};
};

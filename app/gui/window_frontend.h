#pragma once
// The conversion run's surroundings in the window: the run's messages are processed at every
// step, its frames are drawn on the client, its messages are message boxes over the client.
#include <chrono>

#include <QTimer>

#include "convert/frontend.h"

class UserPrompts;
class quenbelApp;
class quenbelFrame;

class WindowFrontend : public Frontend {
 public:
  WindowFrontend(quenbelApp& app, quenbelFrame& frame, UserPrompts& prompts);

  void ProcessMessages() override;
  void FitToPicture(const Dib& picture) override;
  // The client paints the run's picture and status text itself. A waiting status is repainted at
  // once; frames coming faster than a screen shows them are repainted at most every
  // repaint_interval, and a frame passed over is painted when the interval is up (the last one too).
  void ShowPicture(const Dib* picture, const std::string& status_text) override;
  static constexpr std::chrono::milliseconds repaint_interval{33};
  void ShowMessage(const std::string& text) override;
  void ShowMessageWithCause(const std::string& text, const std::string& cause) override;
  void ReportProgress(std::int64_t, std::int64_t) override {}
  void ShowProgress(const ProgressFigures& figures) override;
  // A waiting run comes back this often to keep the window repainting and closable.
  int MessageInterval() const override { return 50; }

 private:
  quenbelApp& app_;
  quenbelFrame& frame_;
  UserPrompts& prompts_;
  void repaintNow();
  QTimer late_repaint_;
  std::chrono::steady_clock::time_point last_repaint_{};
};

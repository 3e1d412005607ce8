#pragma once
// The conversion run's surroundings in the window: the run's messages are processed at every
// step, its frames are drawn on the client, its messages are message boxes over the client.
#include "convert/frontend.h"

class UserPrompts;
class quenbelApp;
class quenbelFrame;

class WindowFrontend : public Frontend {
 public:
  WindowFrontend(quenbelApp& app, quenbelFrame& frame, UserPrompts& prompts);

  void ProcessMessages() override;
  void FitToPicture(const Dib& picture) override;
  // The client paints the run's picture and status text itself; this repaints it at once.
  void ShowPicture(const Dib* picture, const std::string& status_text) override;
  void ShowMessage(const std::string& text) override;
  void ReportProgress(std::int64_t frames_done, std::int64_t frames_total) override;
  // A waiting run comes back this often to keep the window repainting and closable.
  int MessageInterval() const override { return 50; }

 private:
  quenbelApp& app_;
  quenbelFrame& frame_;
  UserPrompts& prompts_;
};

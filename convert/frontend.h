#pragma once
// What a conversion run needs of its surroundings: the window, or the console.
#include <cstdint>
#include <string>

class Dib;

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Let the application process its waiting messages (repaint, a close request).
  virtual void ProcessMessages() = 0;
  // The run's first frame: make the client area exactly the picture's size.
  virtual void FitToPicture(const Dib& picture) = 0;
  // Draw `picture` (or nothing, when null) at the top-left corner with `status_text` over it.
  virtual void ShowPicture(const Dib* picture, const std::string& status_text) = 0;
  // A message box with an OK button and the caption "Quenbel"; a line on stderr in the console.
  virtual void ShowMessage(const std::string& text) = 0;
  // Frames written of the chart's total, after each frame.
  virtual void ReportProgress(std::int64_t frames_done, std::int64_t frames_total) = 0;
};

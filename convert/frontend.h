#pragma once
// What a conversion run needs of its surroundings: the window, or the console.
#include <cstdint>
#include <string>

#include "convert/progress_meter.h"

class Dib;

class Frontend {
 public:
  virtual ~Frontend() = default;
  // Let the application process its waiting messages (repaint, a close request).
  virtual void ProcessMessages() = 0;
  // The run's first frame: make the client area exactly the picture's size.
  virtual void FitToPicture(const Dib& picture) = 0;
  // Draw `picture` (or nothing, when null) at the top-left corner with `status_text` over it.
  // The picture stays alive until the next ShowPicture call or the end of the run object, so a
  // repaint in between may draw it again.
  virtual void ShowPicture(const Dib* picture, const std::string& status_text) = 0;
  // Whether ShowPicture shows the pictures: where it does not, frames need no picture of their
  // own when the movie has its packets already.
  virtual bool ShowsPictures() const { return true; }
  // A message box with an OK button and the caption "Quenbel"; a line on stderr in the console.
  virtual void ShowMessage(const std::string& text) = 0;
  // A message and, when not empty, its cause: a second paragraph of the same box in the window,
  // one more line on stderr in the console. The first line stays `text` exactly, so that what
  // looks for it still finds it. By default the cause follows on a line of its own.
  virtual void ShowMessageWithCause(const std::string& text, const std::string& cause) {
    ShowMessage(cause.empty() ? text : text + "\n" + cause);
  }
  // A line for the console alone, which the window's boxes leave out (how many missing pictures
  // were not shown, and where the log lists them).
  virtual void ShowConsoleNote(const std::string&) {}
  // Frames in the movie file of the chart's total: after each frame queued, as queued frames
  // reach the file, and when the run starts or stops waiting for a picture.
  virtual void ReportProgress(std::int64_t frames_done, std::int64_t frames_total) = 0;
  // The same moments with the rate and the time left; by default only the frame counts.
  virtual void ShowProgress(const ProgressFigures& figures) {
    ReportProgress(figures.frames_done, figures.frames_total);
  }
  // Longest time, in milliseconds, the run may block while it waits for a picture before it lets
  // the application process its messages again.
  virtual int MessageInterval() const { return 100; }
};

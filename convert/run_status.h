#pragma once
// What a conversion run is doing, as one value. The window and the console read it through
// ConversionRun::status() and decide from `state`, never from the text the run shows.
#include <cstdint>
#include <memory>
#include <string>

class Dib;

struct RunStatus {
  enum class State {
    Idle,        // nothing has run yet
    Checking,    // the pre-check looks for every picture
    Converting,  // frames are read, encoded and written
    Waiting,     // the conversion waits for `waiting_for` to be complete
    Finished,    // the last pre-check found every picture, or the last conversion wrote its movie
    Failed,      // the last pre-check or conversion failed; see FailingStep, LastAviError, detail
    Stopped,     // the last pre-check or conversion was stopped
  };
  State state = State::Idle;
  // The frame file name, as the chart gives it, of the picture waited for.
  std::string waiting_for;
  // Frames in the movie file, of the chart's frames.
  std::int64_t frames_written = 0;
  std::int64_t frames_total = 0;
  // The step that failed ("" when no movie step did: a missing picture, a refused output) and the
  // code it gave; `detail` is what the failure message shows under its first line, "" if nothing.
  std::string FailingStep;
  std::int32_t LastAviError = 0;
  std::string detail;
  // The picture on show (none while waiting) and the text painted over its top-left corner; the
  // last frame stays after the run.
  std::shared_ptr<const Dib> CurrentPicture;
  std::string StatusText;

  bool running() const { return state == State::Checking || state == State::Converting || state == State::Waiting; }
  bool waiting() const { return state == State::Waiting; }
  bool failed() const { return state == State::Failed; }
  bool stopped() const { return state == State::Stopped; }
};

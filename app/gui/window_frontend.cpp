#include "app/gui/window_frontend.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "app/gui/main_frame.h"
#include "app/gui/quenbel_app.h"
#include "app/gui/user_prompts.h"
#include "convert/conversion_run.h"

WindowFrontend::WindowFrontend(quenbelApp& app, quenbelFrame& frame, UserPrompts& prompts)
    : app_(app), frame_(frame), prompts_(prompts) {
  late_repaint_.setSingleShot(true);
  QObject::connect(&late_repaint_, &QTimer::timeout, &window_thread_, [this] { repaintNow(); });
}

void WindowFrontend::FitToPicture(const Dib& picture) {
  const QSize size(picture.width(), picture.height());
  QMetaObject::invokeMethod(&window_thread_, [this, size] { frame_.fitClientTo(size); }, Qt::QueuedConnection);
}

void WindowFrontend::ShowPicture(const Dib*, const std::string& status_text) {
  {
    // The run's own shared picture, so that the window keeps what it paints alive.
    const std::lock_guard<std::mutex> lock(shown_mutex_);
    const RunStatus status = run_ != nullptr ? run_->status() : RunStatus{};
    handed_.picture = status.CurrentPicture;
    handed_.status = status_text;
    handed_.waiting = status.waiting();
  }
  if (!repaint_posted_.exchange(true))
    QMetaObject::invokeMethod(&window_thread_, [this] { repaintSoon(); }, Qt::QueuedConnection);
}

void WindowFrontend::ShowMessage(const std::string& text) {
  const QString message = QString::fromUtf8(text.data(), qsizetype(text.size()));
  // The run waits for the answer; the window's thread serves it until the run has ended.
  QMetaObject::invokeMethod(
      &window_thread_,
      [this, message] {
        // Once the window is closing the run ends without a word, the pre-check included.
        if (!app_.closing()) prompts_.showMessage(frame_.client(), QStringLiteral("Quenbel"), message);
      },
      Qt::BlockingQueuedConnection);
}

void WindowFrontend::ShowMessageWithCause(const std::string& text, const std::string& cause) {
  ShowMessage(cause.empty() ? text : text + "\n\n" + cause);
}

void WindowFrontend::ShowProgress(const ProgressFigures& figures) {
  Shown at_report;
  {
    const std::lock_guard<std::mutex> lock(shown_mutex_);
    at_report = handed_;
  }
  // One report at a time: the run goes no further than a frame beyond what the window has
  // taken in, so that a close request stops it at the frame the user saw. The window never
  // waits for the run.
  while (progress_posted_.exchange(true)) progress_posted_.wait(true);
  // While the progress is reported the window shows what the run showed when it reported it.
  QMetaObject::invokeMethod(
      &window_thread_,
      [this, figures, at_report = std::move(at_report)] {
        shown_ = at_report;
        held_ = true;
        app_.reportProgress(figures);
        held_ = false;
        progress_posted_.store(false);
        progress_posted_.notify_one();
      },
      Qt::QueuedConnection);
}

void WindowFrontend::takeShown() {
  if (held_) return;
  const std::lock_guard<std::mutex> lock(shown_mutex_);
  shown_ = handed_;
}

TShowWindow::Scene WindowFrontend::scene() {
  takeShown();
  return TShowWindow::Scene{shown_.picture.get(), &shown_.status};
}

bool WindowFrontend::waiting() const { return shown_.waiting; }

void WindowFrontend::repaintNow() {
  last_repaint_ = std::chrono::steady_clock::now();
  frame_.client()->repaint();
}

void WindowFrontend::repaintSoon() {
  repaint_posted_.store(false);
  bool without_picture = false;
  {
    const std::lock_guard<std::mutex> lock(shown_mutex_);
    without_picture = handed_.picture == nullptr;
  }
  const auto since = std::chrono::steady_clock::now() - last_repaint_;
  if (without_picture || since >= repaint_interval) {
    late_repaint_.stop();
    repaintNow();
    return;
  }
  if (!late_repaint_.isActive())
    late_repaint_.start(int(std::chrono::duration_cast<std::chrono::milliseconds>(repaint_interval - since).count()) + 1);
}

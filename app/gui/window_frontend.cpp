#include "app/gui/window_frontend.h"

#include <QCoreApplication>

#include "app/gui/main_frame.h"
#include "app/gui/quenbel_app.h"
#include "app/gui/user_prompts.h"

WindowFrontend::WindowFrontend(quenbelApp& app, quenbelFrame& frame, UserPrompts& prompts)
    : app_(app), frame_(frame), prompts_(prompts) {
  late_repaint_.setSingleShot(true);
  QObject::connect(&late_repaint_, &QTimer::timeout, [this] { repaintNow(); });
}

void WindowFrontend::repaintNow() {
  last_repaint_ = std::chrono::steady_clock::now();
  frame_.client()->repaint();
}

void WindowFrontend::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void WindowFrontend::FitToPicture(const Dib& picture) {
  frame_.fitClientTo(QSize(picture.width(), picture.height()));
}

void WindowFrontend::ShowPicture(const Dib* picture, const std::string&) {
  const auto since = std::chrono::steady_clock::now() - last_repaint_;
  if (picture == nullptr || since >= repaint_interval) {
    late_repaint_.stop();
    repaintNow();
    return;
  }
  // The timer fires while the run lets the application process its messages.
  if (!late_repaint_.isActive())
    late_repaint_.start(int(std::chrono::duration_cast<std::chrono::milliseconds>(repaint_interval - since).count()) + 1);
}

void WindowFrontend::ShowMessage(const std::string& text) {
  // Once the window is closing the run ends without a word, the pre-check included.
  if (app_.closing()) return;
  prompts_.showMessage(frame_.client(), QStringLiteral("Quenbel"), QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void WindowFrontend::ShowMessageWithCause(const std::string& text, const std::string& cause) {
  ShowMessage(cause.empty() ? text : text + "\n\n" + cause);
}

void WindowFrontend::ShowProgress(const ProgressFigures& figures) { app_.reportProgress(figures); }

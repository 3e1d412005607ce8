#include "app/gui/window_frontend.h"

#include <QCoreApplication>

#include "app/gui/main_frame.h"
#include "app/gui/quenbel_app.h"
#include "app/gui/user_prompts.h"

WindowFrontend::WindowFrontend(quenbelApp& app, quenbelFrame& frame, UserPrompts& prompts)
    : app_(app), frame_(frame), prompts_(prompts) {}

void WindowFrontend::ProcessMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

void WindowFrontend::FitToPicture(const Dib& picture) {
  frame_.fitClientTo(QSize(picture.width(), picture.height()));
}

void WindowFrontend::ShowPicture(const Dib*, const std::string&) { frame_.client()->repaint(); }

void WindowFrontend::ShowMessage(const std::string& text) {
  // Once the window is closing the run ends without a word, the pre-check included.
  if (app_.closing()) return;
  prompts_.showMessage(frame_.client(), QStringLiteral("Quenbel"), QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void WindowFrontend::ReportProgress(std::int64_t frames_done, std::int64_t frames_total) {
  app_.reportProgress(frames_done, frames_total);
}

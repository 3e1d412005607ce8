#include "app/gui/show_window.h"

#include <QPaintEvent>
#include <QPainter>

#include "app/gui/dib_image.h"
#include "platform/shift_jis.h"

TShowWindow::TShowWindow(SceneSource source, QWidget* parent) : QWidget(parent), source_(std::move(source)) {
  setObjectName(QStringLiteral("TShowWindow"));
  setAttribute(Qt::WA_OpaquePaintEvent);  // every pixel is painted below
  resize(320, 240);
}

TShowWindow::~TShowWindow() = default;

void TShowWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), Qt::white);
  const Scene scene = source_ ? source_() : Scene{};
  if (scene.picture != nullptr) {
    const QImage image = image_from_dib(*scene.picture);
    if (!image.isNull()) painter.drawImage(QPoint(0, 0), image);
  }
  if (scene.status_text != nullptr && !scene.status_text->empty()) {
    // Drawn like the platform's default text output: black on an opaque white box, so the
    // trailing blanks of the status text wipe out what a longer earlier text left.
    painter.setPen(Qt::black);
    painter.setBackgroundMode(Qt::OpaqueMode);
    painter.setBackground(Qt::white);
    const QString text = QString::fromStdString(display_name(*scene.status_text));
    painter.drawText(QPoint(0, painter.fontMetrics().ascent()), text);
  }
}

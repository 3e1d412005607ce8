#include "app/gui/main_frame.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QPalette>
#include <QScreen>
#include <QTimer>
#include <QUrl>

namespace {

QStringList local_files(const QMimeData* data) {
  QStringList names;
  if (data == nullptr || !data->hasUrls()) return names;
  for (const QUrl& url : data->urls()) {
    if (url.isLocalFile()) names.append(url.toLocalFile());
  }
  return names;
}

}  // namespace

quenbelFrame::quenbelFrame(TShowWindow* client, Handlers handlers, QWidget* parent)
    : QMainWindow(parent), client_(client), view_(new QScrollArea(this)), handlers_(std::move(handlers)) {
  setObjectName(QStringLiteral("quenbelFrame"));
  // The client keeps the picture's own size; the view around it scrolls when the window is
  // smaller, and is white where the window is larger.
  view_->setObjectName(QStringLiteral("clientView"));
  view_->setFrameShape(QFrame::NoFrame);
  view_->setWidgetResizable(false);
  view_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  view_->setBackgroundRole(QPalette::Base);
  QPalette white = view_->palette();
  white.setColor(QPalette::Base, Qt::white);
  view_->setPalette(white);
  view_->setWidget(client_);
  setCentralWidget(view_);
  setAcceptDrops(true);
}

quenbelFrame::~quenbelFrame() = default;

void quenbelFrame::fitClientTo(QSize size) {
  client_->resize(size);
  const QScreen* shown_on = screen();
  const QRect available = shown_on != nullptr ? shown_on->availableGeometry() : QRect();
  // What the window manager's frame adds (nothing until the window has been decorated).
  const QSize decoration = frameGeometry().size() - geometry().size();
  // The menu bar's height can depend on the width it gets; a second pass settles it.
  for (int pass = 0; pass < 3; ++pass) {
    if (layout() != nullptr) layout()->activate();
    const QSize around = this->size() - view_->viewport()->size();
    // A picture larger than the screen is shown at its own size, part of it at a time.
    const QSize shown = available.isValid() ? size.boundedTo(available.size() - decoration - around) : size;
    resize(around + shown);
    if (layout() != nullptr) layout()->activate();
    if (view_->viewport()->size() == shown) break;
  }
  keepOnScreen();
  // A window manager tells the size of its decoration only once it has decorated the window:
  // the frame is looked at again then, so that its bottom and right edges stay on the screen.
  if (decoration.isEmpty() && isVisible()) QTimer::singleShot(300, this, [this] { keepOnScreen(); });
  client_->repaint();
}

void quenbelFrame::keepOnScreen() {
  const QScreen* shown_on = screen();
  if (shown_on == nullptr) return;
  const QRect available = shown_on->availableGeometry();
  const QSize decoration = frameGeometry().size() - geometry().size();
  const QSize largest = available.size() - decoration;
  if (size().width() > largest.width() || size().height() > largest.height()) resize(size().boundedTo(largest));
  // The corner stays where the whole frame still fits on the screen; else it moves only as far
  // as it has to.
  QPoint corner = pos();
  const QSize outer = size() + decoration;
  corner.setX(std::max(available.left(), std::min(corner.x(), available.left() + available.width() - outer.width())));
  corner.setY(std::max(available.top(), std::min(corner.y(), available.top() + available.height() - outer.height())));
  if (corner != pos()) move(corner);
}

void quenbelFrame::closeEvent(QCloseEvent* event) {
  if (handlers_.can_close && !handlers_.can_close()) {
    event->ignore();
    return;
  }
  event->accept();
}

void quenbelFrame::dragEnterEvent(QDragEnterEvent* event) {
  // Refused at once while nothing may be opened, so the pointer shows it.
  if (handlers_.can_drop && !handlers_.can_drop()) return;
  if (!local_files(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void quenbelFrame::dropEvent(QDropEvent* event) {
  const QStringList names = local_files(event->mimeData());
  if (names.isEmpty()) return;
  event->acceptProposedAction();
  // Opened once the drop is over: a message box inside the drop would hold the drag source.
  if (handlers_.drop_files) {
    QMetaObject::invokeMethod(
        this, [this, names] { handlers_.drop_files(names); }, Qt::QueuedConnection);
  }
}

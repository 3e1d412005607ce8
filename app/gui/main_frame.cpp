#include "app/gui/main_frame.h"

#include <algorithm>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLayout>
#include <QMimeData>
#include <QScreen>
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
    : QMainWindow(parent), client_(client), handlers_(std::move(handlers)) {
  setObjectName(QStringLiteral("quenbelFrame"));
  setCentralWidget(client_);
  setAcceptDrops(true);
}

quenbelFrame::~quenbelFrame() = default;

void quenbelFrame::fitClientTo(QSize size) {
  QPoint corner = pos();
  const QScreen* shown_on = screen();
  const QRect available = shown_on != nullptr ? shown_on->availableGeometry() : QRect();
  // What the window manager's frame adds (nothing until the window has been decorated).
  const QSize decoration = frameGeometry().size() - geometry().size();
  QSize client_size = size;
  // The menu bar's height can depend on the width it gets; a second pass settles it.
  for (int pass = 0; pass < 3; ++pass) {
    if (layout() != nullptr) layout()->activate();
    const QSize around = this->size() - client_->size();
    // A picture larger than the screen is shown at its own size, clipped at the client's edge.
    client_size = available.isValid() ? size.boundedTo(available.size() - decoration - around) : size;
    resize(around + client_size);
    if (layout() != nullptr) layout()->activate();
    if (client_->size() == client_size) break;
  }
  if (available.isValid()) {
    // The corner stays where the whole frame still fits on the screen; else it moves only as far
    // as it has to.
    const QSize outer = this->size() + decoration;
    corner.setX(std::max(available.left(), std::min(corner.x(), available.left() + available.width() - outer.width())));
    corner.setY(std::max(available.top(), std::min(corner.y(), available.top() + available.height() - outer.height())));
  }
  move(corner);
  client_->repaint();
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

#pragma once
// The main frame window: caption, icon, menu bar, the client TShowWindow; it hands its close
// requests and dropped files to the application object.
#include <functional>

#include <QMainWindow>
#include <QScrollArea>
#include <QStringList>

#include "app/gui/show_window.h"

class quenbelFrame : public QMainWindow {
  Q_OBJECT
 public:
  struct Handlers {
    std::function<bool()> can_close;                       // asked before the window closes
    std::function<bool()> can_drop;                        // whether a drag may be dropped now
    std::function<void(const QStringList&)> drop_files;    // local files dropped, in order
  };

  quenbelFrame(TShowWindow* client, Handlers handlers, QWidget* parent = nullptr);
  ~quenbelFrame() override;

  TShowWindow* client() const { return client_; }
  // The part of the client on show, which scrolls over a client larger than the window.
  QScrollArea* clientView() const { return view_; }

  // Makes the client exactly `size` and the frame just large enough to show it, the frame's
  // top-left corner staying where it is. A frame that would not fit in its screen's available
  // area is made as large as that area and shows part of the client, which scrolls; the corner
  // then moves only as far as the frame needs to be wholly on the screen, its window manager's
  // decoration included (looked at again once the window manager has told its size).
  void fitClientTo(QSize size);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  // Bounds the frame by the screen's available area and moves its corner onto it.
  void keepOnScreen();

  TShowWindow* client_;
  QScrollArea* view_;
  Handlers handlers_;
};

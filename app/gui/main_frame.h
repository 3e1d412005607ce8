#pragma once
// The main frame window: caption, icon, menu bar, the client TShowWindow; it hands its close
// requests and dropped files to the application object.
#include <functional>

#include <QMainWindow>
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

  // Resizes the frame so that its client is exactly `size`, the frame's top-left corner staying
  // where it is: the new frame size is `size` plus what the frame adds around its client. A
  // frame that would not fit in its screen's available area is made as large as that area and
  // its client smaller than `size`; the corner then moves only as far as the frame needs to be
  // wholly on the screen.
  void fitClientTo(QSize size);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  TShowWindow* client_;
  Handlers handlers_;
};

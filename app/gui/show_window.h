#pragma once
// The main window's client: white, the picture on show at its own size at the top-left corner
// (never stretched), and the status text over it.
#include <functional>
#include <string>

#include <QWidget>

#include "image/dib.h"

class TShowWindow : public QWidget {
  Q_OBJECT
 public:
  // What to paint, asked at every paint: the picture and the status text live elsewhere and
  // change while a conversion runs, so the window keeps no copy of its own.
  struct Scene {
    const Dib* picture = nullptr;
    const std::string* status_text = nullptr;
  };
  using SceneSource = std::function<Scene()>;

  explicit TShowWindow(SceneSource source, QWidget* parent = nullptr);
  ~TShowWindow() override;

  QSize sizeHint() const override { return QSize(320, 240); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SceneSource source_;
};

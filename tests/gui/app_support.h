#pragma once
// A quenbelApp on the offscreen platform with scripted prompts, in a scratch directory.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>

#include "app/gui/main_frame.h"
#include "app/gui/quenbel_app.h"
#include "app/gui/show_window.h"
#include "app/settings.h"
#include "resources/menu_resource.h"
#include "tests/gui/gui_support.h"

class AppTest : public ::testing::Test {
 protected:
  // Uncompressed frames keep the movies of the tests quick to write.
  AppTest() { options.fccHandler = make_fourcc('D', 'I', 'B', ' '); }

  void make_app() {
    app = std::make_unique<quenbelApp>(argc_, argv_, startup, extension, options, &prompts);
    // A test ends with the window closed; no event loop is to be quit.
    app->setQuitOnLastWindowClosed(false);
  }
  // The application with its window shown, as Run has it before the event loop starts.
  void show_window() {
    if (!app) make_app();
    app->InitInstance();
    QCoreApplication::processEvents();
  }
  QMenu* popup(int index) const {
    const auto menus = app->mainFrame()->menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
    return index < menus.size() ? menus[index] : nullptr;
  }
  // Opens every popup's enablers as a menu about to be shown does.
  void open_menus() const {
    for (QMenu* menu : app->mainFrame()->menuBar()->findChildren<QMenu*>()) emit menu->aboutToShow();
  }
  bool enabled(int command) const { return app->action(command)->isEnabled(); }

  Scratch scratch;
  ScriptedPrompts prompts;
  StartupValues startup;
  std::string extension = "PPM";
  CompressOptions options = default_compress_options();
  std::unique_ptr<quenbelApp> app;

 private:
  static inline char arg0_[] = "quenbel";
  static inline char* argv_[] = {arg0_, nullptr};
  static inline int argc_ = 1;
};

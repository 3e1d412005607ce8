#pragma once
// The application object: the chart name, the compression options and the start-up flag, the
// main window and its menu commands, and the first-idle work of the command line.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <QApplication>
#include <QStringList>

#include "app/startup_values.h"
#include "chart/timechart.h"
#include "convert/compress_options.h"
#include "convert/movie_summary.h"
#include "convert/progress_meter.h"
#include "platform/translate.h"
#include "image/dib.h"

class ConversionRun;
class QAction;
class QMenu;
class QTranslator;
class TShowWindow;
class UserPrompts;
class WindowFrontend;
class quenbelFrame;

// The open dialog's data: the name of the current timechart ("" = none) and the dialog's filter
// in the resource's "text|pattern|" form.
struct OpenSaveDialogData {
  std::string FileName;
  std::string Filter;
};

class quenbelApp : public QApplication {
  Q_OBJECT
 public:
  // The settings and the command line have been read by the caller: `options` and
  // `picture_extension` hold them. `picture_extension` is the program-wide extension and must
  // outlive the object; the picture-format commands change it. `prompts` null: real dialogs.
  quenbelApp(int& argc, char** argv, const StartupValues& startup, std::string& picture_extension,
             const ::CompressOptions& options, UserPrompts* prompts = nullptr);
  ~quenbelApp() override;

  OpenSaveDialogData ChartFileData;
  ::CompressOptions CompressOptions;
  bool StartupDone = false;

  // Creates and shows the main window, queues the first-idle work, runs the event loop; returns
  // the exit status (in batch mode 0 only when the movie was written).
  int Run();
  // InitMainWindow, then shows the frame and lets it accept dropped files.
  void InitInstance();
  void InitMainWindow();
  // Clears ConversionRunning (a running conversion stops at its next step); the window may close.
  bool CanClose();
  // The first-idle work: open the chart named on the command line and, in batch mode, convert
  // it and quit. Runs once; later calls do nothing.
  void IdleAction();
  // Reads a timechart. With `name` (copied into ChartFileData.FileName unless it is that very
  // string) no preview is shown; with null the name in FileName is used and the first picture
  // is shown with the window fitted to it.
  void OpenChart(const std::string* name);

  // The menu commands.
  void FileOpen();
  void FileConvert();
  void EditOptions();
  void SelectPictureFormat(const char* extension);
  void SelectOtherPictureFormat();
  void ShowAbout();
  // Dropped files: the first is opened like File Open; nothing during a conversion.
  void DropFiles(const QStringList& names);
  // Sets what the menu's items are enabled for and which format item carries the check mark.
  void UpdateCommandEnablers();

  // True from the start of a pre-check to the end of the conversion after it.
  bool conversionRunning() const;
  // The running conversion, or null.
  ConversionRun* conversionRun() const { return run_; }
  // The status text on show, and whether the running conversion waits for a picture; read on
  // the window's thread while the run works on its own.
  std::string shownStatusText() const;
  bool conversionWaiting() const;
  quenbelFrame* mainFrame() const { return frame_.get(); }
  TShowWindow* client() const;
  QAction* action(int command) const;
  const Dib* currentPicture() const;
  const std::string& pictureExtension() const { return picture_extension_; }
  UserPrompts& prompts() const { return *prompts_; }
  // The status the program ends with (batch mode: 1 until a movie has been written).
  int exitStatus() const { return exit_status_; }
  // Batch mode: a chart name and an output name on the command line.
  bool batchMode() const;

  // SIGINT or SIGTERM: every dialog and the window close, a running conversion stops with its
  // movie closed, and the program ends with status 130.
  void Interrupt();
  bool interrupted() const { return interrupted_; }
  // The window has been asked to close: no conversion starts and no message box comes up any more.
  bool closing() const { return closing_; }

  // Called by the window's frontend as frames reach the movie file and as waits start and end.
  void reportProgress(const ProgressFigures& figures);
  // The part of the window's width its title cannot use: the window manager's icon and buttons.
  static constexpr int title_bar_reserve = 120;

 signals:
  void progressReported(qint64 frames_done, qint64 frames_total);

 private:
  void createMenu();
  void runCommand(int command);
  // The pre-check (when asked) and the conversion, with CurrentPicture handed to the run and
  // back. 1 when the movie was written. `need_frames`: a chart without a frame is reported and
  // no movie is written (the batch mode's rule; Save As writes such a chart's empty run).
  int ConvertChart(const std::string& output_name, bool wait_for_pictures, bool delete_pictures, bool check_first,
                   bool need_frames = false);
  // The title of a running conversion: its progress, or while it waits for a picture, that it waits.
  void updateProgressTitle() const;
  // The first of `forms` that fits the title bar of the window as wide as it is now.
  QString fittedTitle(const QStringList& forms) const;
  void savePictureFormat();
  // Installs the translators of `language`, for the window's texts and Qt's own.
  void useTextLanguage(TextLanguage language);
  void message(const QString& caption, const QString& text);

  const StartupValues& startup_;
  std::string& picture_extension_;
  Timechart chart_;
  std::shared_ptr<const Dib> current_picture_;  // CurrentPicture while no conversion holds it
  std::string status_text_;               // StatusText likewise
  ConversionRun* run_ = nullptr;
  std::atomic<bool> closing_{false};  // the window was asked to close: no conversion starts any more
  WindowFrontend* frontend_ = nullptr;  // the running conversion's
  bool interrupted_ = false;
  std::unique_ptr<UserPrompts> own_prompts_;
  UserPrompts* prompts_;
  std::unique_ptr<quenbelFrame> frame_;
  std::map<int, QAction*> actions_;
  MovieSummary last_movie_;  // of the last conversion that wrote its movie
  QString waiting_title_;   // the same counts while the run waits for a picture
  QString progress_title_;  // the running conversion's title, "" before its first figures
  std::unique_ptr<QTranslator> qt_translator_;
  std::unique_ptr<QTranslator> window_translator_;
  int exit_status_ = 0;
};

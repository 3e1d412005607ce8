#include "app/gui/quenbel_app.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <functional>
#include <new>
#include <thread>

#include <QAction>
#include <QDialog>
#include <QEventLoop>
#include <QFont>
#include <QFontMetrics>
#include <QMetaObject>
#include <QFile>
#include <QIcon>
#include <QKeySequence>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <QTranslator>
#include <QWindow>

#include "app/console_frontend.h"
#include "app/gui/compression_dialog.h"
#include "app/gui/main_frame.h"
#include "app/gui/show_window.h"
#include "app/gui/user_prompts.h"
#include "app/gui/window_frontend.h"
#include "app/picture_extension_check.h"
#include "app/settings.h"
#include "convert/codec_catalogue.h"
#include "convert/conversion_run.h"
#include "image/picture_loader.h"
#include "platform/ascii_case.h"
#include "platform/file_lookup.h"
#include "platform/shift_jis.h"
#include "platform/translate.h"
#include "resources/menu_resource.h"
#include "resources/version.h"

using namespace quenbel_menu;

// The window's English catalogue: quenbel_en.ts compiled by lrelease, built in as bytes.
extern const unsigned char quenbel_window_english_catalogue[];
extern const std::size_t quenbel_window_english_catalogue_size;

// Q_INIT_RESOURCE must be called outside any namespace.
static void register_resources() { Q_INIT_RESOURCE(quenbel); }

namespace {

const char* const chart_filter = QT_TRANSLATE_NOOP("quenbelApp", "タイムチャート(*.TCH)|*.TCH|画像ファイル(*.BMP)|*.BMP|");
// The container is chosen by the name's extension, as on the command line; the filter offers each.
const char* const movie_filter = QT_TRANSLATE_NOOP(
    "quenbelApp",
    "ムービーファイル(*.AVI)|*.AVI|Matroska ムービー(*.MKV)|*.MKV|MP4 ムービー(*.MP4)|*.MP4|QuickTime ムービー(*.MOV)|*.MOV|");
constexpr int interrupted_status = 130;  // as a shell reports a program ended by SIGINT

QString shown(const std::string& bytes) { return QString::fromStdString(display_name(bytes)); }

// A name from a dialog or a drop as the bytes the file system knows it by.
std::string local_bytes(const QString& name) { return QFile::encodeName(name).toStdString(); }

// Runs `then` once, from the event loop, as soon as `window` is on the screen. A window manager
// places a new window only when it maps it: a message box centred over the window before that
// would be centred over a window still at the screen's corner.
class WhenExposed : public QObject {
 public:
  WhenExposed(QWindow* window, std::function<void()> then) : QObject(window), then_(std::move(then)) {
    window->installEventFilter(this);
    if (window->isExposed()) start();
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed()) start();
    return false;
  }

 private:
  void start() {
    if (!then_) return;
    QTimer::singleShot(0, parent(), std::move(then_));
    then_ = nullptr;
    deleteLater();
  }
  std::function<void()> then_;
};

}  // namespace

quenbelApp::quenbelApp(int& argc, char** argv, const StartupValues& startup, std::string& picture_extension,
                       const ::CompressOptions& options, UserPrompts* prompts)
    : QApplication(argc, argv), CompressOptions(options), startup_(startup), picture_extension_(picture_extension) {
  register_resources();
  setApplicationName(QStringLiteral("quenbel"));
  setApplicationVersion(QString::fromUtf8(quenbel_version::ProductVersion));
  QIcon icon;
  for (const char* size : {"32", "48", "256"}) icon.addFile(QStringLiteral(":/quenbel/icons/quenbel-%1.png").arg(size));
  setWindowIcon(icon);
  useTextLanguage(text_language());

  ChartFileData.Filter = chart_filter;
  ChartFileData.FileName = startup.ChartName;
  if (prompts == nullptr) {
    own_prompts_ = std::make_unique<WidgetPrompts>();
    prompts = own_prompts_.get();
  }
  prompts_ = prompts;
}

void quenbelApp::useTextLanguage(TextLanguage language) {
  // The window speaks the console's language, and Qt's own dialogs and buttons with it: its
  // Japanese texts are the source's, the English ones come from the built-in catalogue. Dates,
  // sizes and numbers in the file dialogs follow the same language.
  if (qt_translator_) removeTranslator(qt_translator_.get());
  if (window_translator_) removeTranslator(window_translator_.get());
  qt_translator_.reset();
  window_translator_.reset();
  if (language == TextLanguage::English) {
    window_translator_ = std::make_unique<QTranslator>();
    if (window_translator_->load(quenbel_window_english_catalogue, int(quenbel_window_english_catalogue_size)))
      installTranslator(window_translator_.get());
    QLocale::setDefault(QLocale(QLocale::English, QLocale::system().territory()));
  } else {
    qt_translator_ = std::make_unique<QTranslator>();
    if (qt_translator_->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
      installTranslator(qt_translator_.get());
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
  }
}

quenbelApp::~quenbelApp() {
  // The last picture first, then the window.
  current_picture_.reset();
  actions_.clear();
  frame_.reset();
}

bool quenbelApp::batchMode() const { return !startup_.ChartName.empty() && startup_.OutputName.has_value(); }

int quenbelApp::Run() {
  InitInstance();
  // The command line's work waits until the window is on the screen and the event loop runs, so
  // that its message boxes come up over the window. A window that is never shown (a window
  // manager may start it minimized) holds the work up for a second at most.
  if (QWindow* window = frame_->windowHandle()) new WhenExposed(window, [this] { IdleAction(); });
  QTimer::singleShot(1000, this, [this] { IdleAction(); });
  const int loop_status = exec();
  if (interrupted_) return interrupted_status;
  return exit_status_ != 0 ? exit_status_ : loop_status;
}

void quenbelApp::Interrupt() {
  interrupted_ = true;
  if (auto* dialog = qobject_cast<QDialog*>(activeModalWidget())) dialog->reject();
  if (frame_) frame_->close();
  QCoreApplication::exit(interrupted_status);
}

void quenbelApp::InitInstance() {
  InitMainWindow();
  // The start state: a frame is shown normal (Linux hands a program no start state of its own;
  // a window manager that starts windows minimized still may).
  frame_->showNormal();
  frame_->fitClientTo(QSize(320, 240));
}

void quenbelApp::InitMainWindow() {
  auto* client = new TShowWindow([this] {
    if (frontend_ != nullptr) {
      // A run repaints the client whenever its status changes, a wait for a picture included.
      const TShowWindow::Scene scene = frontend_->scene();
      updateProgressTitle();
      return scene;
    }
    return TShowWindow::Scene{current_picture_.get(), &status_text_};
  });
  quenbelFrame::Handlers handlers;
  handlers.can_close = [this] { return CanClose(); };
  handlers.can_drop = [this] { return !conversionRunning(); };
  handlers.drop_files = [this](const QStringList& names) { DropFiles(names); };
  frame_ = std::make_unique<quenbelFrame>(client, std::move(handlers));
  frame_->setWindowTitle(QStringLiteral("quenbel"));
  frame_->setWindowIcon(windowIcon());
  // In batch mode the window has no menu.
  if (!batchMode()) createMenu();
  frame_->resize(frame_->sizeHint());
}

void quenbelApp::createMenu() {
  QMenuBar* bar = frame_->menuBar();
  for (const Popup& popup : Menu100) {
    QMenu* menu = bar->addMenu(QCoreApplication::translate(MenuContext, popup.text));
    connect(menu, &QMenu::aboutToShow, this, &quenbelApp::UpdateCommandEnablers);
    for (int i = 0; i < popup.count; ++i) {
      const MenuItem& item = popup.items[i];
      if (item.text == nullptr) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QCoreApplication::translate(MenuContext, item.text));
      const int command = item.command;
      action->setObjectName(QStringLiteral("command%1").arg(command));
      action->setData(command);
      action->setEnabled(!item.grayed);
      if (command >= CM_FORMAT_OTHER && command <= CM_FORMAT_PIC) action->setCheckable(true);
      // The menu text names Alt+F4 itself; the key also works where no window manager does it.
      if (command == CM_EXIT) action->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
      connect(action, &QAction::triggered, this, [this, command] { runCommand(command); });
      actions_[command] = action;
    }
  }
}

void quenbelApp::runCommand(int command) {
  switch (command) {
    case CM_FILEOPEN: FileOpen(); break;
    case CM_FILESAVEAS: FileConvert(); break;
    case CM_OPTIONS: EditOptions(); break;
    case CM_EXIT: frame_->close(); break;
    case CM_FORMAT_BMP: SelectPictureFormat("BMP"); break;
    case CM_FORMAT_PPM: SelectPictureFormat("PPM"); break;
    case CM_FORMAT_PIC: SelectPictureFormat("PIC"); break;
    case CM_FORMAT_OTHER: SelectOtherPictureFormat(); break;
    case CM_HELPABOUT: ShowAbout(); break;
    default: break;
  }
  UpdateCommandEnablers();
}

QAction* quenbelApp::action(int command) const {
  const auto found = actions_.find(command);
  return found == actions_.end() ? nullptr : found->second;
}

TShowWindow* quenbelApp::client() const { return frame_ ? frame_->client() : nullptr; }

const Dib* quenbelApp::currentPicture() const {
  if (frontend_ == nullptr) return current_picture_.get();
  const Dib* picture = frontend_->scene().picture;
  updateProgressTitle();
  return picture;
}

std::string quenbelApp::shownStatusText() const {
  if (frontend_ == nullptr) return status_text_;
  std::string text = *frontend_->scene().status_text;
  updateProgressTitle();
  return text;
}

bool quenbelApp::conversionWaiting() const {
  if (frontend_ == nullptr) return false;
  frontend_->scene();
  updateProgressTitle();
  return frontend_->waiting();
}

bool quenbelApp::conversionRunning() const { return run_ != nullptr; }

bool quenbelApp::CanClose() {
  closing_ = true;
  if (run_ != nullptr) run_->stop();
  return true;
}

void quenbelApp::IdleAction() {
  if (StartupDone) return;
  StartupDone = true;
  if (!ChartFileData.FileName.empty()) OpenChart(&ChartFileData.FileName);
  if (batchMode()) exit_status_ = 1;  // until the movie is written
  // An unreadable chart leaves the batch window open, as the user has been told.
  if (ChartFileData.FileName.empty() || !startup_.OutputName) return;
  const bool written = ConvertChart(*startup_.OutputName, startup_.WaitForPictures, startup_.DeletePictures,
                                    !startup_.WaitForPictures, true) == 1;
  exit_status_ = written ? 0 : 1;
  // As the console's batch run ends: a job's log keeps what was written.
  if (written && !last_movie_.name.empty())
    std::fprintf(stderr, "quenbel: %s\n", terminal_safe(movie_summary_text(last_movie_)).c_str());
  QCoreApplication::exit(exit_status_);
}

void quenbelApp::OpenChart(const std::string* name) {
  if (!frame_ || conversionRunning()) return;  // the chart is read only with a window, never during a run
  if (name != nullptr && name != &ChartFileData.FileName) ChartFileData.FileName = *name;
  std::string error;
  if (!LoadTimechart(chart_, ChartFileData.FileName, &error)) {
    // The box says it in the interface's words; the reader's reason goes to the error output.
    if (!error.empty()) std::fprintf(stderr, "quenbel: %s\n", display_name(error).c_str());
    message(QStringLiteral("Quenbel"), tr("%1の読み込みに失敗しました。").arg(shown(ChartFileData.FileName)));
    ChartFileData.FileName.clear();
    return;
  }
  current_picture_.reset();
  // The status line named a frame of the chart read before: it goes with that chart's picture.
  status_text_.clear();
  client()->update();
  if (name != nullptr) return;

  const std::string first = FirstFrameName(chart_, picture_extension_);
  if (first.empty()) return;
  const std::string path = find_existing_file(first).value_or(native_path(first));
  try {
    current_picture_ = load_picture(path);
  } catch (const std::bad_alloc&) {
    current_picture_.reset();
    message(QStringLiteral("Quenbel"),
            tr("メモリが足りないため、%1 を表示できません。").arg(shown(first)));
  }
  // A first picture that cannot be loaded shows nothing: the picture format may not match.
  if (!current_picture_) return;
  frame_->fitClientTo(QSize(current_picture_->width(), current_picture_->height()));
  client()->repaint();
}

void quenbelApp::FileOpen() {
  if (conversionRunning()) return;
  // The dialog starts with no name; a cancelled one leaves no chart loaded.
  ChartFileData.FileName.clear();
  if (client() == nullptr) return;
  const auto chosen = prompts_->chooseChart(frame_.get(), qt_file_filter(tr(ChartFileData.Filter.c_str())));
  if (!chosen) return;
  ChartFileData.FileName = local_bytes(*chosen);
  OpenChart(nullptr);
}

void quenbelApp::FileConvert() {
  if (conversionRunning() || ChartFileData.FileName.empty()) return;
  const auto chosen =
      prompts_->chooseMovie(frame_.get(), qt_file_filter(tr(movie_filter)), QStringLiteral("AVI"));
  if (!chosen) return;
  // A compressor the chosen container cannot hold is told before any picture is read.
  if (const std::string refusal = container_refusal(local_bytes(*chosen), CompressOptions.fccHandler);
      !refusal.empty()) {
    message(QStringLiteral("Quenbel"), QString::fromStdString(refusal));
    return;
  }
  if (ConvertChart(local_bytes(*chosen), false, false, true) == 1)
    message(QStringLiteral("quenbel"), tr("コンバートに成功しました。"));
}

int quenbelApp::ConvertChart(const std::string& output_name, bool wait_for_pictures, bool delete_pictures,
                             bool check_first, bool need_frames) {
  if (closing_ || run_ != nullptr) return 0;
  WindowFrontend frontend(*this, *frame_, *prompts_);
  ConversionRun run(chart_, picture_extension_, frontend);
  frontend.set_run(&run);
  run.WaitSeconds = startup_.WaitSeconds;
  run.EncoderMemory = startup_.EncoderMemory.value_or(0);
  // The movie is never written over the chart.
  run.ChartPath = find_existing_file(timechart_file_path(ChartFileData.FileName)).value_or(std::string());
  run.show_at_start(std::move(current_picture_), std::move(status_text_));
  const RunStatus start = run.status();
  frontend.ShowPicture(start.CurrentPicture.get(), start.StatusText);
  run_ = &run;
  frontend_ = &frontend;
  progress_title_.clear();
  waiting_title_.clear();
  UpdateCommandEnablers();

  // The run works on a thread of its own while this one goes on answering the window: its
  // pictures are read, waited for and encoded there, however long each takes.
  enum class Outcome { Ran, NoFrames, Failed };
  Outcome outcome = Outcome::Ran;
  std::string failure;
  int result = 0;
  std::atomic<bool> finished{false};
  QEventLoop loop;
  std::thread worker([&] {
    try {
      if (need_frames && run.count_frames() == 0) {
        outcome = Outcome::NoFrames;
      } else {
        result = check_first ? run.CheckPictures() : 1;
      }
      // A close request during the pre-check means no conversion at all.
      if (result == 1)
        result = closing_.load() ? 0 : run.ConvertTimechart(output_name, CompressOptions, wait_for_pictures,
                                                            delete_pictures);
    } catch (const std::exception& e) {
      run.stop();
      result = 0;
      outcome = Outcome::Failed;
      failure = e.what();
    }
    finished.store(true);
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  // QCoreApplication::exit ends every event loop, this one too: the run is stopped then, and its
  // calls (a message box it waits on) are still served until it has ended.
  if (!finished.load()) run.stop();
  while (!finished.load()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  worker.join();
  // The run's last progress and picture, posted just before it ended.
  QCoreApplication::sendPostedEvents();
  frontend_ = nullptr;
  if (outcome == Outcome::NoFrames)
    message(QStringLiteral("Quenbel"),
            tr("%1には画像がありません。ムービーは作られませんでした。").arg(shown(ChartFileData.FileName)));
  if (outcome == Outcome::Failed)
    message(QStringLiteral("Quenbel"), tr("コンバートに失敗しました。(%1)").arg(QString::fromUtf8(failure)));

  const RunStatus ended = run.status();
  current_picture_ = ended.CurrentPicture;
  status_text_ = ended.StatusText;
  last_movie_ = run.last_movie();
  run_ = nullptr;
  frame_->setWindowTitle(QStringLiteral("quenbel"));
  UpdateCommandEnablers();
  client()->update();
  return result;
}

QString quenbelApp::fittedTitle(const QStringList& forms) const {
  // The window manager's buttons and icon take part of the title bar, and titles are often
  // bold: what is left is measured in the bold form of the interface's font.
  QFont title_font = QApplication::font();
  title_font.setBold(true);
  const QFontMetrics metrics(title_font);
  const int room = frame_->width() - title_bar_reserve;
  for (const QString& form : forms)
    if (metrics.horizontalAdvance(form) <= room) return form;
  return forms.back();
}

void quenbelApp::reportProgress(const ProgressFigures& figures) {
  // Longest first, the shortest when the window is narrow: "quenbel - 12/300 フレーム  29.8 fps
  // 残り 0:09", the same without the program's name, without the rate, then "12/300", "4%".
  ProgressFigures counts;
  counts.frames_done = figures.frames_done;
  counts.frames_total = figures.frames_total;
  const QString full = QString::fromStdString(progress_text(figures));
  const QString frames = QString::fromStdString(progress_text(counts));
  const QString fraction = QStringLiteral("%1/%2").arg(figures.frames_done).arg(figures.frames_total);
  const QString percent = QStringLiteral("%1%").arg(figures.frames_total > 0 ? figures.frames_done * 100 / figures.frames_total : 0);
  const QString name = QStringLiteral("quenbel - ");
  // While it waits for a picture: the frames so far, with no rate and no time left.
  waiting_title_ = fittedTitle({name + frames + tr("  待機中"), frames + tr("  待機中"), fraction + tr("  待機中"), fraction});
  progress_title_ = figures.waiting ? waiting_title_ : fittedTitle({name + full, full, name + frames, frames, fraction, percent});
  updateProgressTitle();
  emit progressReported(figures.frames_done, figures.frames_total);
}

void quenbelApp::updateProgressTitle() const {
  if (frontend_ == nullptr) return;
  // The run's progress reaches the window a moment after its picture and status: a wait on
  // show is a wait in the title too.
  if (frontend_->waiting())
    frame_->setWindowTitle(waiting_title_.isEmpty() ? tr("quenbel - 待機中") : waiting_title_);
  else if (!progress_title_.isEmpty())
    frame_->setWindowTitle(progress_title_);
}

void quenbelApp::EditOptions() {
  if (conversionRunning()) return;
  // The sample is the picture on show while its chart is loaded; a chart read from the command
  // line shows none until it runs, and its first picture, which the movie starts with, stands in.
  std::shared_ptr<const Dib> first_picture;
  const Dib* sample = nullptr;
  if (!ChartFileData.FileName.empty()) {
    sample = current_picture_.get();
    if (sample == nullptr) {
      const std::string first = FirstFrameName(chart_, picture_extension_);
      if (!first.empty()) {
        try {
          first_picture = load_picture(find_existing_file(first).value_or(native_path(first)));
        } catch (const std::bad_alloc&) {
          first_picture.reset();  // the dialog goes on with the default sample
        }
      }
      sample = first_picture.get();
    }
  }
  std::string error;
  if (!EditCompressionOptions(*prompts_, frame_.get(), CompressOptions, sample, picture_extension_, &error))
    message(QStringLiteral("Quenbel"), tr("設定ファイルに書き込めません。\n%1").arg(shown(error)));
}

void quenbelApp::savePictureFormat() {
  std::string error;
  if (!SaveSettings(nullptr, picture_extension_, &error))
    message(QStringLiteral("Quenbel"), tr("設定ファイルに書き込めません。\n%1").arg(shown(error)));
}

void quenbelApp::SelectPictureFormat(const char* extension) {
  if (conversionRunning()) return;
  picture_extension_ = extension;
  savePictureFormat();
}

void quenbelApp::SelectOtherPictureFormat() {
  if (conversionRunning()) return;
  const auto text = prompts_->askText(frame_.get(), tr("画像形式指定(その他)"),
                                      tr("読み込む画像の拡張子を指定してください"),
                                      shown(picture_extension_), int(PictureExtensionCapacity));
  if (!text) return;
  std::string extension = text->toStdString();
  if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);  // one dot only
  if (!picture_extension_problem(extension).empty()) {
    message(QStringLiteral("Quenbel"),
            extension.size() > PictureExtensionCapacity
                ? tr("拡張子は %1 バイトまでです。").arg(PictureExtensionCapacity)
                : tr("拡張子に制御文字は使えません。"));
    return;
  }
  picture_extension_ = extension;
  savePictureFormat();
}

void quenbelApp::ShowAbout() { prompts_->showAbout(frame_.get()); }

void quenbelApp::DropFiles(const QStringList& names) {
  // Nothing is opened while a conversion reads the chart; of several files the first counts.
  if (conversionRunning() || names.isEmpty()) return;
  ChartFileData.FileName = local_bytes(names.constFirst());
  OpenChart(nullptr);
}

void quenbelApp::UpdateCommandEnablers() {
  const bool idle = !conversionRunning();
  const auto enable = [this](int command, bool enabled) {
    if (QAction* found = action(command)) found->setEnabled(enabled);
  };
  const auto check = [this](int command, bool checked) {
    if (QAction* found = action(command)) found->setChecked(checked);
  };
  enable(CM_FILEOPEN, idle);
  enable(CM_FILESAVEAS, idle && !ChartFileData.FileName.empty());
  enable(CM_OPTIONS, idle);
  const bool bmp = equal_ignoring_ascii_case(picture_extension_, "BMP");
  const bool ppm = equal_ignoring_ascii_case(picture_extension_, "PPM");
  const bool pic = equal_ignoring_ascii_case(picture_extension_, "PIC");
  check(CM_FORMAT_BMP, bmp);
  check(CM_FORMAT_PPM, ppm);
  check(CM_FORMAT_PIC, pic);
  check(CM_FORMAT_OTHER, !bmp && !ppm && !pic);
  for (int command : {CM_FORMAT_BMP, CM_FORMAT_PPM, CM_FORMAT_PIC, CM_FORMAT_OTHER}) enable(command, idle);
}

void quenbelApp::message(const QString& caption, const QString& text) {
  prompts_->showMessage(client(), caption, text);
}

// The main window: fitting to the first picture, dropped files, closing during a run, the
// batch mode, the options command and Save As.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <algorithm>

#include <QApplication>
#include <QDropEvent>
#include <QFont>
#include <QFontMetrics>
#include <QFile>
#include <QLibraryInfo>
#include <QMimeData>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include "convert/conversion_run.h"
#include "tests/gui/app_support.h"

using namespace quenbel_menu;

namespace {

// Any stat failure counts as absent, and a directory counts as present. The tests use it for
// movies and the log, where the plain question is whether something was left at that path.
bool file_exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// Drags `paths` onto `target` and drops them there; returns whether the window took the drag.
bool drop_on(QWidget* target, const QStringList& paths) {
  // Both events go out through sendEvent, which returns only after the window has handled them, so
  // the urls and the mime data can live on this stack frame. The result is the answer to the drag
  // entering, not to the drop itself.
  QList<QUrl> urls;
  for (const QString& path : paths) urls.append(QUrl::fromLocalFile(path));
  QMimeData data;
  data.setUrls(urls);
  // A drop comes after the drag entered the window, which has to accept it.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // Sent whether or not the drag was accepted, so a test of refusal also puts the window's drop
  // handling to work. Callers must still process events before they look for the opened chart,
  // because the open is queued.
  QCoreApplication::sendEvent(target, &drop);
  return enter.isAccepted();
}

}  // namespace

// The parameter is the size of the picture, which the client is expected to take over exactly. The
// values lie both above and below the 320 by 240 client the window starts with, so growing and
// shrinking are covered, down to 8 by 8.
class FitTest : public AppTest, public ::testing::WithParamInterface<QSize> {};

TEST_P(FitTest, OpeningAChartFitsTheClientToItsFirstPictureKeepingTheCorner) {
  const QSize size = GetParam();
  // One red pixel on a green ground marks the origin. A picture drawn even one pixel off would put
  // green at (0, 0) or leave something other than green in the last corner.
  write_ppm(scratch.file("big001.PPM"), size.width(), size.height(),
            [](int x, int y) { return x == 0 && y == 0 ? 0xFF0000u : 0x00FF00u; });
  write_bytes(scratch.file("big.TCH"), "big001\n");
  show_window();
  app->mainFrame()->move(40, 30);
  // The corner is read back rather than assumed to be (40, 30), so the later comparison measures
  // what opening the chart does and not how the platform carried out the move.
  const QPoint corner = app->mainFrame()->pos();
  prompts.chart_answer = QString::fromStdString(scratch.file("big.TCH"));
  app->action(CM_FILEOPEN)->trigger();

  ASSERT_NE(app->currentPicture(), nullptr);
  EXPECT_EQ(app->client()->size(), size);
  EXPECT_EQ(app->mainFrame()->pos(), corner);
  // Grabbing renders the client widget itself, without frame or menu, so pixel (0, 0) of the shot
  // is the client's own top-left.
  const QImage shot = app->client()->grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(255, 0, 0)) << "the picture's top-left pixel at the client's";
  EXPECT_EQ(shot.pixelColor(size.width() - 1, size.height() - 1), QColor(0, 255, 0));
  EXPECT_TRUE(prompts.messages.empty());
}

INSTANTIATE_TEST_SUITE_P(Sizes, FitTest, ::testing::Values(QSize(640, 480), QSize(64, 48), QSize(8, 8)));

struct Oversize {
  QSize picture;
  QPoint corner;  // where the frame is before the chart is opened
};

// Each case pairs a picture with a starting corner, because the expected place of the frame
// depends on both: an axis on which the picture is small keeps the corner, and one on which it is
// too large goes to the edge of the screen.
class OversizeTest : public AppTest, public ::testing::WithParamInterface<Oversize> {};

TEST_P(OversizeTest, PictureLargerThanTheScreenKeepsTheWindowOnItAndIsClippedNotStretched) {
  const QSize size = GetParam().picture;
  // A checkerboard with a red top-left pixel: any scaling would blend its squares.
  write_ppm(scratch.file("huge001.PPM"), size.width(), size.height(), [](int x, int y) {
    // The corner is tested first because its sum is 0, which is even and would otherwise make it
    // green. After that the parity of x + y gives the colour: (1, 0) is blue and (1, 1) is green.
    if (x == 0 && y == 0) return 0xFF0000u;
    return (x + y) % 2 == 0 ? 0x00FF00u : 0x0000FFu;
  });
  write_bytes(scratch.file("huge.TCH"), "huge001\n");
  show_window();
  // The screen's available area is asked for at run time, so the expectations below hold for
  // whatever screen the platform offers.
  const QRect available = app->mainFrame()->screen()->availableGeometry();
  // On a screen that could hold the picture the checks below would prove nothing, so the test
  // stops here. One side being too large is enough, as with 1500 by 60.
  ASSERT_TRUE(size.width() > available.width() || size.height() > available.height()) << "the screen is too large";
  app->mainFrame()->move(GetParam().corner);
  prompts.chart_answer = QString::fromStdString(scratch.file("huge.TCH"));
  app->action(CM_FILEOPEN)->trigger();

  ASSERT_NE(app->currentPicture(), nullptr);
  const QRect frame = app->mainFrame()->frameGeometry();
  EXPECT_TRUE(available.contains(frame)) << "frame " << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                                         << frame.height() << " on " << available.width() << "x" << available.height();
  const QSize client = app->client()->size();
  // boundedTo takes the smaller value on each axis, so the result equals the client just when
  // neither of its sides exceeds the picture's. For a 1500 by 60 picture, a client 61 high would
  // give 60 here and fail.
  EXPECT_EQ(client, size.boundedTo(client)) << "the client is no larger than the picture";
  // Being on the screen is not enough, since a window shrunk to almost nothing would be too. With
  // a picture 60 pixels high the client must be at least 167 wide to pass, as 60 times 166 is
  // 9960.
  EXPECT_GT(client.width() * client.height(), 100 * 100) << "the window is still of use";
  // The corner moves only as far as the frame has to.
  const QPoint corner = GetParam().corner;
  // A picture of at most half the screen's width leaves the frame no reason to move sideways: the
  // 60 by 1500 one, placed at (200, 150), must keep x at 200. Widths between half and the whole
  // screen are not checked, as borders and starting corner may force a move there.
  if (size.width() <= available.width() / 2) {
    EXPECT_EQ(frame.x(), corner.x());
  }
  if (size.height() <= available.height() / 2) {
    EXPECT_EQ(frame.y(), corner.y());
  }
  // When the picture is wider than the screen, the frame must start at the left edge of the
  // available area, whatever corner it had before. The next check asks the same of the top edge.
  if (size.width() > available.width()) {
    EXPECT_EQ(frame.x(), available.x());
  }
  if (size.height() > available.height()) {
    EXPECT_EQ(frame.y(), available.y());
  }

  const QImage shot = app->client()->grab().toImage();
  ASSERT_EQ(shot.size(), client);
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(255, 0, 0));
  // Points at both ends of the client are sampled, because a small scaling error adds up with
  // distance and would show at the far end first. In a client of 1500 by 60 the last pixel is
  // (1499, 59) with sum 1558, so green, and (1498, 3) has sum 1501, so blue.
  for (const QPoint at : {QPoint(1, 0), QPoint(client.width() - 1, client.height() - 1), QPoint(client.width() - 2, 3)}) {
    const QColor expected = (at.x() + at.y()) % 2 == 0 ? QColor(0, 255, 0) : QColor(0, 0, 255);
    EXPECT_EQ(shot.pixelColor(at), expected) << "at " << at.x() << "," << at.y() << ": at its own size";
  }
  EXPECT_TRUE(prompts.messages.empty());
}

// The first two cases are large on both axes. The last two are mirror images, long on one axis and
// 60 on the other, so that each axis is also tested while the other has no need to move.
INSTANTIATE_TEST_SUITE_P(Sizes, OversizeTest,
                         ::testing::Values(Oversize{QSize(2000, 1500), QPoint(40, 30)},
                                           Oversize{QSize(3840, 2160), QPoint(0, 0)},
                                           Oversize{QSize(1500, 60), QPoint(200, 150)},
                                           Oversize{QSize(60, 1500), QPoint(200, 150)}));

TEST_F(AppTest, MissingFirstPictureShowsNothingAndKeepsTheSize) {
  // The chart can be read but names a picture that is never written. That separates a missing
  // picture, which is passed over in silence here, from an unreadable chart, which the next test
  // expects to be reported.
  write_bytes(scratch.file("gone.TCH"), "gone001\n");
  show_window();
  prompts.chart_answer = QString::fromStdString(scratch.file("gone.TCH"));
  app->action(CM_FILEOPEN)->trigger();
  EXPECT_EQ(app->currentPicture(), nullptr);
  EXPECT_EQ(app->client()->size(), QSize(320, 240));
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_EQ(app->ChartFileData.FileName, scratch.file("gone.TCH")) << "the chart stays loaded";
}

TEST_F(AppTest, UnreadableChartIsReportedAndForgotten) {
  show_window();
  // Nothing is written under this name, so the reading of the chart itself fails. The message must
  // equal the name followed by the fixed sentence, which leaves no room for further detail.
  const std::string name = scratch.file("nothing");
  prompts.chart_answer = QString::fromStdString(name);
  app->action(CM_FILEOPEN)->trigger();
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("Quenbel"));
  EXPECT_EQ(prompts.messages[0].text, QString::fromStdString(name) + QStringLiteral("の読み込みに失敗しました。"))
      << "the reader's reason is not shown";
  EXPECT_EQ(prompts.messages[0].parent, app->client());
  // The failed name must not linger in ChartFileData: an empty name is what marks that no chart is
  // loaded, and Save As has to be disabled along with it.
  EXPECT_TRUE(app->ChartFileData.FileName.empty());
  open_menus();
  EXPECT_FALSE(enabled(CM_FILESAVEAS));
}

TEST_F(AppTest, CommandLineChartIsReadWithoutPreview) {
  write_animation(scratch, "anim", 2, 64, 48);
  // The startup record is filled in before make_app, as in the other tests that use it, so that
  // the application begins with these values.
  startup.ChartName = scratch.file("anim");  // ".TCH" is added by the reader
  make_app();
  show_window();
  // IdleAction is called directly instead of running the event loop, so the test decides exactly
  // when the startup chart is read. Without an output name it reads the chart and starts no
  // conversion.
  app->IdleAction();
  EXPECT_EQ(app->ChartFileData.FileName, startup.ChartName);
  EXPECT_EQ(app->currentPicture(), nullptr);
  EXPECT_EQ(app->client()->size(), QSize(320, 240));
  open_menus();
  EXPECT_TRUE(enabled(CM_FILESAVEAS));
  // The first idle work runs once only.
  app->ChartFileData.FileName.clear();
  app->IdleAction();
  EXPECT_TRUE(app->ChartFileData.FileName.empty());
}

TEST_F(AppTest, OnlyTheFirstDroppedFileIsOpened) {
  const std::string first = write_animation(scratch, "first", 1, 32, 24);
  const std::string second = write_animation(scratch, "second", 1, 48, 40);
  show_window();
  // The third file does not exist, so trying to open it would bring up a message. The two real
  // ones differ in size, so the client's 32 by 24 tells which of them was opened.
  EXPECT_TRUE(drop_on(app->mainFrame(), {QString::fromStdString(first), QString::fromStdString(second),
                                         QString::fromStdString(scratch.file("third.TCH"))}));
  // The drop only queues the opening of the file; without this call the chart name would still be
  // empty at the checks.
  QCoreApplication::processEvents();
  EXPECT_EQ(app->ChartFileData.FileName, first);
  EXPECT_EQ(app->client()->size(), QSize(32, 24)) << "opened with its preview";
  EXPECT_TRUE(prompts.messages.empty());
}

TEST_F(AppTest, DropsDuringARunAreIgnored) {
  const std::string chart = write_animation(scratch, "anim", 4, 16, 16);
  const std::string other = write_animation(scratch, "other", 1, 16, 16);
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  prompts.movie_answer = QString::fromStdString(scratch.file("out.avi"));
  bool dropped = false;
  // Starts as true, the opposite of what is expected, so the later check can pass only if drop_on
  // really returned a refusal.
  bool taken = true;
  QObject::connect(app.get(), &quenbelApp::progressReported, app.get(), [&] {
    // Progress is reported for each of the four pictures, but one attempt is enough, so later
    // reports return at once.
    if (dropped) return;
    dropped = true;
    taken = drop_on(app->mainFrame(), {QString::fromStdString(other)});
    // Even a drop that comes through is not opened while the run goes on.
    app->DropFiles({QString::fromStdString(other)});
  });
  // The trigger returns only once the conversion is over, with the progress lambda called from
  // inside it. That is why the results can be checked straight afterwards without waiting.
  app->action(CM_FILESAVEAS)->trigger();
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(taken) << "the drag is refused during a run";
  QCoreApplication::processEvents();  // the drop's queued open, should it still be waiting
  EXPECT_EQ(app->ChartFileData.FileName, chart);
  // Four packets match the four pictures of the chart being converted. The other chart has just
  // one, so a run cut short or switched over would give a different count.
  EXPECT_EQ(probe_number(probe_video(scratch.file("out.avi"), "stream=nb_read_packets"), "nb_read_packets"), 4);
}

TEST_F(AppTest, SaveAsConvertsAndReportsSuccess) {
  const std::string chart = write_animation(scratch, "anim", 3, 64, 48, ".wait 2\n");
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  const std::string movie = scratch.file("movie.AVI");
  prompts.movie_answer = QString::fromStdString(movie);
  app->action(CM_FILESAVEAS)->trigger();

  EXPECT_EQ(prompts.movie_filter, QStringLiteral("ムービーファイル(*.AVI *.avi);;Matroska ムービー(*.MKV *.mkv);;"
                                                 "MP4 ムービー(*.MP4 *.mp4);;QuickTime ムービー(*.MOV *.mov)"));
  EXPECT_EQ(prompts.movie_suffix, QStringLiteral("AVI"));
  ASSERT_EQ(prompts.messages.size(), 1u);
  // The caption matters down to its case: success is captioned "quenbel", while the failure
  // messages checked in the other tests carry "Quenbel".
  EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("quenbel"));
  EXPECT_EQ(prompts.messages[0].text, QStringLiteral("コンバートに成功しました。"));
  EXPECT_EQ(prompts.messages[0].parent, app->client());
  const std::string probe = probe_video(movie, "stream=width,height,nb_frames");
  EXPECT_EQ(probe_number(probe, "width"), 64);
  EXPECT_EQ(probe_number(probe, "height"), 48);
  EXPECT_EQ(probe_number(probe, "nb_frames"), 6) << "three pictures of two frames each";
  // During a run the title carries the progress, so the plain name here shows that it was put back
  // at the end.
  EXPECT_EQ(app->mainFrame()->windowTitle(), QStringLiteral("quenbel"));
  ASSERT_NE(app->currentPicture(), nullptr) << "the last frame stays on show";
}

TEST_F(AppTest, FramesAreDrawnWithTheirStatusTextDuringARun) {
  // The pictures are pure white, so a dark pixel in the client can come only from the status text
  // drawn over them.
  for (int i = 1; i <= 2; ++i)
    write_ppm(scratch.file("white00" + std::to_string(i) + ".PPM"), 200, 60, [](int, int) { return 0xFFFFFFu; });
  write_bytes(scratch.file("white.TCH"), "white[1-2]\n");
  show_window();
  app->ChartFileData.FileName = scratch.file("white.TCH");
  // The name is set by hand and OpenChart is called with a null argument, so this chart is loaded
  // without going through the Open command and its prompt.
  app->OpenChart(nullptr);
  open_menus();
  prompts.movie_answer = QString::fromStdString(scratch.file("white.avi"));
  std::vector<std::string> statuses;
  std::vector<int> dark_pixels;
  QObject::connect(app.get(), &quenbelApp::progressReported, app.get(), [&] {
    // The text and the picture are taken inside the same report, so each count of dark pixels
    // belongs to the status recorded with it.
    statuses.push_back(app->shownStatusText());
    const QImage shot = app->client()->grab().toImage();
    int dark = 0;
    // Lightness runs from 0 to 255. A limit of 100 leaves out the pale edges of smoothed letters,
    // and more than 20 dark pixels are asked for below, so a few stray ones do not pass as text.
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) dark += shot.pixelColor(x, y).lightness() < 100 ? 1 : 0;
    dark_pixels.push_back(dark);
  });
  app->action(CM_FILESAVEAS)->trigger();
  ASSERT_EQ(statuses.size(), 2u);
  // rfind with start position 0 can match only at the very beginning, so this is a test for a
  // prefix: the picture's name comes first and the rest of the status is left open.
  EXPECT_EQ(statuses[0].rfind("white001.PPM", 0), 0u) << statuses[0];
  EXPECT_EQ(statuses[1].rfind("white002.PPM", 0), 0u) << statuses[1];
  for (int dark : dark_pixels) EXPECT_GT(dark, 20) << "the status text over the white picture";
}

TEST_F(AppTest, SaveAsCancelledDoesNothing) {
  const std::string chart = write_animation(scratch, "anim", 1, 16, 16);
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  // No movie_answer has been set, which stands for a cancelled prompt. The missing log file shows
  // that the command gave up before any conversion was begun.
  app->action(CM_FILESAVEAS)->trigger();
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_FALSE(file_exists(scratch.file("quenbel.log")));
}

TEST_F(AppTest, MissingPicturesStopSaveAsBeforeAnyMovie) {
  const std::string chart = scratch.file("holes.TCH");
  // The range names three pictures and none is written. Three messages are expected, one for each,
  // so the check goes through the whole chart instead of stopping at the first gap.
  write_bytes(chart, "hole[1-3]\n");
  show_window();
  app->ChartFileData.FileName = chart;
  app->OpenChart(nullptr);
  open_menus();
  const std::string movie = scratch.file("movie.AVI");
  prompts.movie_answer = QString::fromStdString(movie);
  app->action(CM_FILESAVEAS)->trigger();
  ASSERT_EQ(prompts.messages.size(), 3u);
  for (const ShownMessage& message : prompts.messages) {
    EXPECT_EQ(message.caption, QStringLiteral("Quenbel"));
    EXPECT_TRUE(message.text.startsWith(QStringLiteral("ビットマップファイル(")));
  }
  // The two files tell how far the command got: the log has been started, but the movie was not
  // even created, so no empty one is left behind.
  EXPECT_FALSE(file_exists(movie));
  EXPECT_TRUE(file_exists(scratch.file("quenbel.log")));
}

// Two ways to end the program during a run: the window's close button and the Exit command.
class CloseDuringRunTest : public AppTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CloseDuringRunTest, RunStopsAndLeavesAReadableMovie) {
  const bool by_exit_command = GetParam();
  // Forty pictures leave plenty of run after the request at the third, so a run that ignored it
  // would end with last_done at 40, far from the limit of 10 below.
  const std::string chart = write_animation(scratch, "anim", 40, 32, 32);
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  const std::string movie = scratch.file("stopped.avi");
  prompts.movie_answer = QString::fromStdString(movie);
  std::int64_t last_done = 0;
  QObject::connect(app.get(), &quenbelApp::progressReported, app.get(), [&](qint64 done, qint64) {
    last_done = done;
    // Reports after the third still update last_done but post no second request. The equality
    // makes sure the close or exit is queued once.
    if (done != 3) return;
    // The request comes in through the event queue, as a click would.
    if (by_exit_command) {
      // With a direct call the window would close inside the progress report, in the middle of a
      // frame. Queued, the request waits until the run next lets events through.
      QMetaObject::invokeMethod(app->action(CM_EXIT), "trigger", Qt::QueuedConnection);
    } else {
      QMetaObject::invokeMethod(app->mainFrame(), "close", Qt::QueuedConnection);
    }
  });
  app->action(CM_FILESAVEAS)->trigger();

  EXPECT_FALSE(app->mainFrame()->isVisible());
  EXPECT_FALSE(app->conversionRunning());
  EXPECT_TRUE(prompts.messages.empty()) << "a stopped run shows no message";
  // A few more frames may be written before the queued request is handled, so an upper limit is
  // checked and not exactly 3.
  EXPECT_LT(last_done, 10);
  const long packets = probe_number(probe_video(movie, "stream=nb_read_packets"), "nb_read_packets");
  EXPECT_GE(packets, 3);
  // A run stopped after five frames, say, must have reported 5 and left 5 packets in a file that
  // can be read. Fewer packets would mean that frames were lost when the movie was closed.
  EXPECT_EQ(packets, last_done) << "every frame written is in the closed file";
}

INSTANTIATE_TEST_SUITE_P(Ways, CloseDuringRunTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ExitCommand" : "CloseButton"; });

TEST_F(AppTest, ClosingWhileWaitingForAPictureEndsTheRunAtOnce) {
  write_bytes(scratch.file("late.TCH"), "late[1-2]\n");
  startup.ChartName = scratch.file("late.TCH");
  startup.OutputName = scratch.file("late.avi");
  startup.WaitForPictures = true;
  make_app();
  show_window();
  // The timer has to be set before IdleAction, which does not return until the run has ended. It
  // fires while the run waits for late001, a picture that never comes, so it also proves that
  // waiting lets events through.
  QTimer::singleShot(200, app->mainFrame(), [this] { app->mainFrame()->close(); });
  app->IdleAction();
  EXPECT_EQ(app->exitStatus(), 1);
  EXPECT_TRUE(prompts.messages.empty());
  EXPECT_FALSE(app->conversionRunning());
}

TEST_F(AppTest, BatchModeConvertsAndQuitsWithStatusZero) {
  write_animation(scratch, "anim", 3, 64, 48);
  startup.ChartName = scratch.file("anim");
  startup.OutputName = scratch.file("batch.avi");
  make_app();
  std::vector<QSize> client_sizes;
  // The client's size is recorded at each report, and the first entry is the one of interest: the
  // window must already have left its starting size when the first frame is reported.
  QObject::connect(app.get(), &quenbelApp::progressReported, app.get(),
                   [&] { client_sizes.push_back(app->client()->size()); });
  EXPECT_EQ(app->Run(), 0);
  EXPECT_TRUE(prompts.messages.empty()) << "no success message in batch mode";
  ASSERT_FALSE(client_sizes.empty());
  EXPECT_EQ(client_sizes.front(), QSize(64, 48)) << "the window fits the first frame";
  EXPECT_EQ(probe_number(probe_video(scratch.file("batch.avi"), "stream=nb_frames"), "nb_frames"), 3);
}

// As in the console, a job's log keeps what was written: one line on stderr.
TEST_F(AppTest, BatchModeEndsWithTheSummaryLineOnStderr) {
  write_animation(scratch, "anim", 3, 64, 48);
  startup.ChartName = scratch.file("anim");
  startup.OutputName = scratch.file("batch.avi");
  make_app();
  // Only Run is captured, and the text is fetched before the checks. Three frames in 0.10 seconds
  // follow from 30 frames a second.
  testing::internal::CaptureStderr();
  const int status = app->Run();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 0);
  // The size is taken from the finished file, so the summary must give its final length. A search
  // is used instead of equality because the line goes on after the last comma with text that is
  // not checked here.
  EXPECT_NE(err.find("quenbel: " + scratch.file("batch.avi") + " を書き出しました: 3 フレーム, 0.10 秒, " +
                     std::to_string(std::filesystem::file_size(scratch.file("batch.avi"))) + " バイト, "),
            std::string::npos)
      << err;
}

// The message's first paragraph is the one it always was; the cause is the second.
TEST_F(AppTest, BatchModeFailureShowsItsCauseAsASecondParagraph) {
  write_animation(scratch, "anim", 3, 64, 48);
  startup.ChartName = scratch.file("anim");
  // The chart and its pictures are good, so the missing folder is the one thing that can fail. The
  // cause is expected through strerror(ENOENT), which keeps the test free of the system library's
  // own wording.
  const std::string movie = scratch.file("no/such/folder/batch.avi");
  startup.OutputName = movie;
  make_app();
  EXPECT_EQ(app->Run(), 1);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("Quenbel"));
  EXPECT_EQ(prompts.messages[0].text.toStdString(), "AVIFileOpen: コンバートに失敗しました。(FILEOPEN)\n\n" + movie +
                                                        " を作れません: " + std::strerror(ENOENT));
}

TEST_F(AppTest, BatchModeWithMissingPicturesQuitsWithStatusOne) {
  write_bytes(scratch.file("holes.TCH"), "hole[1-2]\n");
  startup.ChartName = scratch.file("holes.TCH");
  startup.OutputName = scratch.file("batch.avi");
  make_app();
  EXPECT_EQ(app->Run(), 1);
  // One message for each of the two missing pictures. Unlike the unreadable chart in the next
  // test, this ends the batch run without anyone closing the window.
  EXPECT_EQ(prompts.messages.size(), 2u);
  EXPECT_FALSE(file_exists(scratch.file("batch.avi")));
}

TEST_F(AppTest, BatchModeWithAnUnreadableChartStaysOpenUntilClosed) {
  startup.ChartName = scratch.file("nothing");
  startup.OutputName = scratch.file("batch.avi");
  make_app();
  bool was_open = false;
  bool exposed_at_message = false;
  // Once the message has been shown, the window is still there; the user then closes it.
  prompts.on_message = [&] {
    // The box comes up over a window already on the screen, where it is centred.
    exposed_at_message = app->mainFrame()->windowHandle() != nullptr && app->mainFrame()->windowHandle()->isExposed();
    // The delay lets the message return first, so was_open tells whether the window outlived it.
    // Close and quit then end the event loop, without which Run would not come back.
    QTimer::singleShot(50, app.get(), [&] {
      was_open = app->mainFrame()->isVisible();
      app->mainFrame()->close();
      QCoreApplication::quit();
    });
  };
  EXPECT_EQ(app->Run(), 1);
  EXPECT_TRUE(was_open);
  EXPECT_TRUE(exposed_at_message);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_FALSE(file_exists(scratch.file("batch.avi")));
}

TEST_F(AppTest, BatchModeWithAChartWithoutPicturesWritesNoMovieAndQuitsWithStatusOne) {
  // The chart is well formed but holds no picture, so neither the reading error nor the missing
  // picture message applies, and a message of its own is expected.
  write_bytes(scratch.file("empty.TCH"), ".timechart\n.endchart\n");
  startup.ChartName = scratch.file("empty.TCH");
  startup.OutputName = scratch.file("batch.avi");
  make_app();
  EXPECT_EQ(app->Run(), 1);
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].caption, QStringLiteral("Quenbel"));
  EXPECT_EQ(prompts.messages[0].text,
            QString::fromStdString(startup.ChartName) + QStringLiteral("には画像がありません。ムービーは作られませんでした。"));
  EXPECT_FALSE(file_exists(scratch.file("batch.avi")));
}

TEST_F(AppTest, SaveAsOfAChartWithoutPicturesStillSucceeds) {
  // The same chart ends a batch run with status 1, but chosen by hand it must report success. A
  // change to how empty charts are handled has to keep the two ways apart.
  write_bytes(scratch.file("empty.TCH"), ".timechart\n.endchart\n");
  show_window();
  prompts.chart_answer = QString::fromStdString(scratch.file("empty.TCH"));
  app->action(CM_FILEOPEN)->trigger();
  prompts.movie_answer = QString::fromStdString(scratch.file("empty.avi"));
  app->action(CM_FILESAVEAS)->trigger();
  ASSERT_EQ(prompts.messages.size(), 1u);
  EXPECT_EQ(prompts.messages[0].text, QStringLiteral("コンバートに成功しました。"));
}

TEST_F(AppTest, TitleShowsNoTimeLeftWhileWaitingForAPicture) {
  // Wide enough for the whole progress line in the title.
  write_ppm(scratch.file("late001.PPM"), 640, 32, [](int, int) { return 0x808080u; });
  // The first picture exists and the second is never written, so the run converts one frame and
  // then waits. That gives one title with progress and one from the waiting state.
  write_bytes(scratch.file("late.TCH"), "late[1-2]\n");
  startup.ChartName = scratch.file("late.TCH");
  startup.OutputName = scratch.file("late.avi");
  startup.WaitForPictures = true;
  make_app();
  show_window();
  QString title_after_frame, title_while_waiting;
  // Looked at whenever the run lets events through, until it waits for the second picture.
  std::function<void()> look = [&] {
    // Once the run is gone there is nothing left to wait for; without this the function would go
    // on rescheduling itself.
    if (app->conversionRun() == nullptr) return;
    // Both signs are required, the waiting state and a status text already changed to it. Looking
    // at the title between the two could catch the one left from the first frame.
    if (!app->conversionWaiting() || app->shownStatusText().rfind("待機: ", 0) != 0) {
      QTimer::singleShot(0, app.get(), look);
      return;
    }
    title_while_waiting = app->mainFrame()->windowTitle();
    // The second picture never arrives, so closing the window is what ends the run and lets
    // IdleAction return.
    app->mainFrame()->close();
  };
  QObject::connect(app.get(), &quenbelApp::progressReported, app.get(), [&] {
    if (!title_after_frame.isEmpty()) return;
    title_after_frame = app->mainFrame()->windowTitle();
    // Polling begins after the first frame has been reported, so title_after_frame is set before
    // the waiting title is looked for.
    QTimer::singleShot(0, app.get(), look);
  });
  app->IdleAction();
  EXPECT_TRUE(title_after_frame.startsWith(QStringLiteral("quenbel - 1/2 フレーム"))) << title_after_frame.toStdString();
  EXPECT_TRUE(title_while_waiting.contains(QStringLiteral("待機中"))) << title_while_waiting.toStdString();
  EXPECT_FALSE(title_while_waiting.contains(QStringLiteral("残り"))) << title_while_waiting.toStdString();
  EXPECT_FALSE(title_while_waiting.contains(QStringLiteral("fps"))) << title_while_waiting.toStdString();
}

TEST_F(AppTest, QtsOwnDialogTextIsJapanese) {
  const QString catalog = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_ja.qm");
  if (!QFile::exists(catalog)) GTEST_SKIP() << "no " << catalog.toStdString() << " (qt6-translations-l10n)";
  // Checked before make_app to show that the text starts out in English. The Japanese text
  // afterwards is then the work of creating the application and not of the surroundings.
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("Cancel")) << "before the app";
  make_app();
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), QStringLiteral("キャンセル"));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Save As"), QStringLiteral("Save As"));
}

TEST_F(AppTest, OptionsCancelKeepsTheOptionsAndSavesAllSixKeys) {
  // Values unlike one another are used, so that two fields swapped in saving would show up in the
  // comparison of the keys.
  options.dwQuality = 1234;
  options.dwKeyFrameEvery = 9;
  options.dwBytesPerSecond = 5000;
  options.dwFlags = AVICOMPRESSF_KEYFRAMES;
  show_window();
  prompts.compression_answer = [](CompressOptions& chosen) {
    (void)chosen;  // Cancel: the dialog gives the record back as it was
    return false;
  };
  app->action(CM_OPTIONS)->trigger();
  EXPECT_EQ(prompts.compression_runs, 1);
  EXPECT_EQ(app->CompressOptions.dwQuality, 1234u);
  // The test sets no handler, so this is the default, four characters with a blank at the end. The
  // blank must survive in the saved "DIB " as well.
  EXPECT_EQ(app->CompressOptions.fccHandler, make_fourcc('D', 'I', 'B', ' '));
  const auto saved = scratch.settings();
  const std::map<std::string, std::string> expected = {
      {"PictureFormat", "PPM"}, {"Handler", "DIB "},     {"KeyFrameEvery", "9"},
      {"Quality", "1234"},      {"BytesPerSecond", "5000"}, {"Flags", "4"}};
  // Whole maps are compared, so an extra key fails just as a missing or wrong one does. The 4
  // under Flags is AVICOMPRESSF_KEYFRAMES written as a decimal number.
  EXPECT_EQ(saved, expected);
  EXPECT_EQ(prompts.compression_sample.width, 256) << "no picture on show";
  EXPECT_EQ(prompts.compression_sample.height, 256);
  // With no picture to go by, the dialog is given a sample of 256 by 256 at three bytes a pixel:
  // 256 * 256 * 3 = 196608.
  EXPECT_EQ(prompts.compression_sample.image_size, 196608u);
}

TEST_F(AppTest, OptionsAreToldTheFirstPictureOfAChartFromTheCommandLine) {
  // A width of 854 is chosen because its rows need padding: 854 * 3 = 2562 bytes go up to 2564,
  // and 480 rows make 1230720. A size worked out without padding would be 960 bytes short.
  write_animation(scratch, "wide", 2, 854, 480);
  startup.ChartName = scratch.file("wide.TCH");
  make_app();
  show_window();
  // This reads the chart without a preview, so no picture is on show and the sample's size has to
  // come from the chart's first picture.
  app->IdleAction();
  ASSERT_FALSE(app->ChartFileData.FileName.empty());
  prompts.compression_answer = [](CompressOptions&) { return false; };
  app->action(CM_OPTIONS)->trigger();
  ASSERT_EQ(prompts.compression_runs, 1);
  EXPECT_EQ(prompts.compression_sample.width, 854);
  EXPECT_EQ(prompts.compression_sample.height, 480);
  EXPECT_EQ(prompts.compression_sample.image_size, (854u * 3u + 3u) / 4u * 4u * 480u) << "rows padded to four bytes";
}

TEST_F(AppTest, OptionsOkSavesTheChoiceAndIsToldThePictureOnShow) {
  const std::string chart = write_animation(scratch, "anim", 1, 320, 240);
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  prompts.compression_answer = [](CompressOptions& chosen) {
    chosen.fccHandler = make_fourcc('M', 'J', 'P', 'G');
    chosen.dwQuality = 8000;
    // True stands for OK, so the changes made to the record have to reach both the application's
    // options and the saved settings.
    return true;
  };
  app->action(CM_OPTIONS)->trigger();
  EXPECT_EQ(app->CompressOptions.fccHandler, make_fourcc('M', 'J', 'P', 'G'));
  EXPECT_EQ(scratch.settings().at("Handler"), "MJPG");
  EXPECT_EQ(scratch.settings().at("Quality"), "8000");
  EXPECT_EQ(prompts.compression_sample.width, 320);
  EXPECT_EQ(prompts.compression_sample.height, 240);
  // Rows of 320 pixels take 960 bytes, already a multiple of four, so no padding enters into this
  // size.
  EXPECT_EQ(prompts.compression_sample.image_size, 320u * 240u * 3u);
}

// The progress in the title fits the title bar: the whole line in a wide window, a shorter form
// in the 320-pixel one.
TEST_F(AppTest, ProgressTitleFitsTheWindow) {
  for (const int width : {320, 1400}) {
    const std::string name = "fit" + std::to_string(width);
    const std::string chart = write_animation(scratch, name, 12, width, 60);
    show_window();
    prompts.chart_answer = QString::fromStdString(chart);
    app->action(CM_FILEOPEN)->trigger();
    prompts.movie_answer = QString::fromStdString(scratch.file(name + ".avi"));
    QStringList titles;
    int frame_width = 0;
    // The connection is kept so that it can be cut at the end of the pass. The lambda refers to
    // locals of the loop body, and the second width uses the same application, whose reports would
    // otherwise reach variables that no longer exist.
    const auto connection = QObject::connect(app.get(), &quenbelApp::progressReported, app.get(), [&] {
      titles << app->mainFrame()->windowTitle();
      frame_width = app->mainFrame()->width();
    });
    app->action(CM_FILESAVEAS)->trigger();
    QObject::disconnect(connection);
    ASSERT_FALSE(titles.isEmpty()) << width;
    // Titles are measured in a bold version of the application's font, the wider case, so that a
    // bold title bar would still have room for them.
    QFont bold = QApplication::font();
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    for (const QString& title : titles)
      EXPECT_LE(metrics.horizontalAdvance(title), frame_width - quenbelApp::title_bar_reserve)
          << width << ": " << title.toStdString();
    if (width > 1000) {
      // One title with the frame rate is enough, since not each report has to carry it. The narrow
      // window is held only to the width limit, as it may use a shorter form.
      const bool whole = std::any_of(titles.begin(), titles.end(), [](const QString& title) {
        return title.startsWith(QStringLiteral("quenbel - ")) && title.contains(QStringLiteral("fps"));
      });
      EXPECT_TRUE(whole) << titles.join(QStringLiteral(" | ")).toStdString();
    }
    prompts.messages.clear();
  }
}

// A picture larger than the screen is shown at its own size and scrolls: its far corner can be
// brought into the window.
TEST_F(AppTest, PictureLargerThanTheScreenScrollsToItsFarCorner) {
  const QSize size(3000, 2000);
  write_ppm(scratch.file("huge001.PPM"), size.width(), size.height(), [&](int x, int y) {
    // Only the pixel at (2999, 1999) is red, so finding it in the last place of the view proves
    // that scrolling reaches the very end on both axes.
    if (x == size.width() - 1 && y == size.height() - 1) return 0xFF0000u;
    return 0x00FF00u;
  });
  write_bytes(scratch.file("huge.TCH"), "huge001\n");
  show_window();
  prompts.chart_answer = QString::fromStdString(scratch.file("huge.TCH"));
  app->action(CM_FILEOPEN)->trigger();
  ASSERT_NE(app->currentPicture(), nullptr);
  // The client keeps the picture's full size while the frame stays within the screen; the scroll
  // area between them takes up the difference.
  EXPECT_EQ(app->client()->size(), size) << "at its own size";
  QScrollArea* view = app->mainFrame()->clientView();
  const QRect available = app->mainFrame()->screen()->availableGeometry();
  EXPECT_TRUE(available.contains(app->mainFrame()->frameGeometry()));
  // A range of 0 would mean that there is nothing to scroll, and setting the bar to its maximum
  // would then prove nothing, so both axes are required to have room.
  ASSERT_GT(view->horizontalScrollBar()->maximum(), 0);
  ASSERT_GT(view->verticalScrollBar()->maximum(), 0);
  view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
  view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
  QCoreApplication::processEvents();
  // The viewport is grabbed and not the client, because the client holds the whole picture
  // wherever it is scrolled to. The viewport shows just the part that is in the window.
  const QImage shot = view->viewport()->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  EXPECT_EQ(shot.pixelColor(shot.width() - 1, shot.height() - 1), QColor(255, 0, 0)) << "the far corner on show";
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(0, 255, 0));
}

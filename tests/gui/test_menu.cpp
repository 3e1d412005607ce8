// Menu 100: its texts and commands, the enablers outside and during a run, the format marks.
#include <set>

#include "tests/gui/app_support.h"

using namespace quenbel_menu;

namespace {

// One expected entry of the menu. `popup` is an index into popup_titles and into the menu bar; a
// separator has a null text and command 0.
struct MenuRow {
  int popup;
  const char* text;
  int command;  // 0: separator
};

// As the resource has them, left to right and top to bottom.
const MenuRow menu_rows[] = {
    {0, "開く(&O)...", 24332},
    {0, nullptr, 0},
    {0, "名前を付けて保存(&A)...", 24334},
    {0, "オプション(&O)...", 24335},
    {0, nullptr, 0},
    {0, "終了(&X)\tAlt+F4", 24310},
    {1, "Windows &Bitmap(*.BMP)", 2001},
    {1, "&Portable Pixmap(*.PPM)", 2002},
    {1, "&Korv Picture Format(*.PIC)", 2003},
    {1, "その他(&X)...", 2000},
    {2, "quenbel について(&A)...", 2009},
};

// The position in this list is the number that MenuRow::popup refers to.
const char* popup_titles[] = {"ﾌｧｲﾙ(&F)", "画像形式(&P)", "ﾍﾙﾌﾟ(&H)"};

// Tests walk all four to show that one item is marked and the other three are not.
const int format_commands[] = {2001, 2002, 2003, 2000};

}  // namespace

TEST_F(AppTest, MenuHasEveryItemWithItsTextAndCommand) {
  show_window();
  const QList<QAction*> bar = app->mainFrame()->menuBar()->actions();
  ASSERT_EQ(bar.size(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(bar[i]->text(), QString::fromUtf8(popup_titles[i]));

  std::vector<QList<QAction*>> items;
  for (QAction* title : bar) items.push_back(title->menu()->actions());
  // One read position per popup. Separators advance it too, so the third row of popup 0 is
  // compared with the item at index 2, and a separator in the wrong place fails the test.
  std::vector<int> seen(3, 0);
  for (const MenuRow& row : menu_rows) {
    // Stops the test when a popup has too few items, before the index below would run past its
    // list.
    ASSERT_LT(seen[row.popup], items[row.popup].size());
    QAction* item = items[row.popup][seen[row.popup]++];
    if (row.text == nullptr) {
      EXPECT_TRUE(item->isSeparator());
      continue;
    }
    EXPECT_EQ(item->text(), QString::fromUtf8(row.text));
    EXPECT_EQ(item->data().toInt(), row.command);
  }
  // The rows only prove that the expected items exist. Comparing the final positions with the list
  // sizes catches items left over at the end.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i], items[i].size()) << "popup " << i << " has extra items";
  // The "\tAlt+F4" in the item's text is only a label, so the key binding itself is checked
  // separately.
  EXPECT_EQ(app->action(24310)->shortcut(), QKeySequence(Qt::ALT | Qt::Key_F4));
}

TEST_F(AppTest, StartsAsAWhiteWindowCaptionedQuenbelWithSaveAsGrey) {
  show_window();
  EXPECT_EQ(app->mainFrame()->windowTitle(), QStringLiteral("quenbel"));
  EXPECT_FALSE(app->mainFrame()->windowIcon().isNull());
  EXPECT_EQ(app->client()->size(), QSize(320, 240));
  const QImage shot = app->client()->grab().toImage();
  EXPECT_EQ(shot.pixelColor(0, 0), QColor(Qt::white));
  EXPECT_EQ(shot.pixelColor(319, 239), QColor(Qt::white));
  // Checked before and after open_menus(): Save As is grey from the start, not only once the menus
  // have been opened.
  EXPECT_FALSE(enabled(CM_FILESAVEAS));
  open_menus();
  EXPECT_FALSE(enabled(CM_FILESAVEAS));
  EXPECT_TRUE(enabled(CM_FILEOPEN));
  EXPECT_TRUE(enabled(CM_OPTIONS));
}

// A chart name together with an output name makes a batch run. Its window has no menu bar, and
// action() gives null for the menu commands.
TEST_F(AppTest, BatchModeWindowHasNoMenu) {
  startup.ChartName = "anim";
  startup.OutputName = "out.avi";
  show_window();
  EXPECT_EQ(app->mainFrame()->findChild<QMenuBar*>(), nullptr);
  EXPECT_EQ(app->action(CM_FILEOPEN), nullptr);
}

TEST_F(AppTest, OutputNameWithoutChartIsInteractiveWithMenu) {
  startup.OutputName = "out.avi";
  show_window();
  EXPECT_NE(app->action(CM_FILEOPEN), nullptr);
}

TEST_F(AppTest, SaveAsFollowsTheChartName) {
  const std::string chart = write_animation(scratch, "anim", 2, 16, 16);
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  open_menus();
  EXPECT_TRUE(enabled(CM_FILESAVEAS));
  // Open again and cancel: the chart name is gone, the old picture stays.
  prompts.chart_answer.reset();
  // With the answer reset, the prompt acts as if the user had cancelled. The chart name is cleared
  // by the attempt itself, which is why Save As turns grey although a picture is still shown.
  app->action(CM_FILEOPEN)->trigger();
  open_menus();
  EXPECT_FALSE(enabled(CM_FILESAVEAS));
  EXPECT_NE(app->currentPicture(), nullptr);
}

TEST_F(AppTest, EverythingButAboutAndExitIsGreyDuringARun) {
  // Wide enough for the whole progress line in the title.
  const std::string chart = write_animation(scratch, "anim", 3, 640, 16);
  show_window();
  prompts.chart_answer = QString::fromStdString(chart);
  app->action(CM_FILEOPEN)->trigger();
  prompts.movie_answer = QString::fromStdString(scratch.file("out.avi"));

  std::set<int> enabled_during_run;
  int frames_seen = 0;
  QString title_during_run;
  // Connected before Save As is triggered, because the reports arrive while trigger() is still
  // running. The menu state has to be sampled from inside the run; after trigger() returns the
  // items are enabled again.
  QObject::connect(app.get(), &quenbelApp::progressReported, app.get(), [&] {
    // Only the second report is used: the counter is 0 on the first call and 1 on the second. That
    // matches the "2/3" expected in the title for a chart of three frames.
    if (frames_seen++ != 1) return;
    title_during_run = app->mainFrame()->windowTitle();
    open_menus();
    for (const MenuRow& row : menu_rows)
      if (row.command != 0 && enabled(row.command)) enabled_during_run.insert(row.command);
  });
  app->action(CM_FILESAVEAS)->trigger();
  // Shows that the second report came, so the set and the title below were really filled.
  ASSERT_GT(frames_seen, 1);
  // Comparing whole sets checks both directions: these two stay enabled, and no other command in
  // the table does.
  EXPECT_EQ(enabled_during_run, (std::set<int>{CM_EXIT, CM_HELPABOUT}));
  EXPECT_TRUE(title_during_run.startsWith(QStringLiteral("quenbel - 2/3"))) << title_during_run.toStdString();
  EXPECT_EQ(app->mainFrame()->windowTitle(), QStringLiteral("quenbel"));
  // And back afterwards.
  open_menus();
  for (int command : {24332, 24334, 24335, 2000, 2001, 2002, 2003}) EXPECT_TRUE(enabled(command));
}

struct MarkCase {
  const char* extension;
  int checked;
};

class FormatMarkTest : public AppTest, public ::testing::WithParamInterface<MarkCase> {};

// The extension is set before the window exists, so this covers the mark for a starting value
// rather than for a menu choice.
TEST_P(FormatMarkTest, ExactlyOneFormatItemCarriesTheCheckMark) {
  extension = GetParam().extension;
  show_window();
  open_menus();
  for (int command : format_commands) {
    EXPECT_EQ(app->action(command)->isChecked(), command == GetParam().checked) << "command " << command;
  }
}

// Matching ignores case but needs the whole extension: "bmp" marks 2001, while "BMPX", "BM" and
// the empty text fall to 2000, the item for other formats.
INSTANTIATE_TEST_SUITE_P(Extensions, FormatMarkTest,
                         ::testing::Values(MarkCase{"BMP", 2001}, MarkCase{"bmp", 2001}, MarkCase{"PPM", 2002},
                                           MarkCase{"ppm", 2002}, MarkCase{"Pic", 2003}, MarkCase{"tga", 2000},
                                           MarkCase{"", 2000}, MarkCase{"BMPX", 2000}, MarkCase{"BM", 2000}));

TEST_F(AppTest, FormatCommandsSetTheExtensionAndSaveOnlyIt) {
  show_window();
  // The fixture starts with PPM, so with PPM last each command really changes the value: PPM to
  // BMP, BMP to PIC, PIC to PPM.
  const std::pair<int, const char*> commands[] = {{2001, "BMP"}, {2003, "PIC"}, {2002, "PPM"}};
  for (const auto& [command, expected] : commands) {
    app->action(command)->trigger();
    EXPECT_EQ(extension, expected);
    const auto saved = scratch.settings();
    EXPECT_EQ(saved.at("PictureFormat"), expected);
    EXPECT_EQ(saved.size(), 1u) << "only PictureFormat is written";
    open_menus();
    int marks = 0;
    for (int other : format_commands) marks += app->action(other)->isChecked() ? 1 : 0;
    EXPECT_EQ(marks, 1);
    EXPECT_TRUE(app->action(command)->isChecked());
  }
}

struct OtherFormatCase {
  const char* typed;
  const char* extension;  // what the extension becomes
  int checked;
};

class OtherFormatTest : public AppTest, public ::testing::WithParamInterface<OtherFormatCase> {};

// Only one dot is removed, so "..x" becomes ".x" and "." becomes empty. An empty extension is
// accepted and saved like any other.
TEST_P(OtherFormatTest, TypedExtensionLosesOneLeadingDot) {
  show_window();
  prompts.text_answer = QString::fromUtf8(GetParam().typed);
  app->action(2000)->trigger();
  EXPECT_EQ(prompts.text_caption, QStringLiteral("画像形式指定(その他)"));
  EXPECT_EQ(prompts.text_prompt, QStringLiteral("読み込む画像の拡張子を指定してください"));
  // The input box is offered the extension currently in force, which is the fixture's PPM.
  EXPECT_EQ(prompts.text_initial, QStringLiteral("PPM"));
  EXPECT_EQ(prompts.text_max_length, 15);
  EXPECT_EQ(extension, GetParam().extension);
  EXPECT_EQ(scratch.settings().at("PictureFormat"), GetParam().extension);
  open_menus();
  for (int command : format_commands) EXPECT_EQ(app->action(command)->isChecked(), command == GetParam().checked);
}

// The mark follows the resulting extension, not the command used: "bmp" typed through 2000 puts
// the mark on 2001.
INSTANTIATE_TEST_SUITE_P(Typed, OtherFormatTest,
                         ::testing::Values(OtherFormatCase{".tga", "tga", 2000}, OtherFormatCase{"..x", ".x", 2000},
                                           OtherFormatCase{"", "", 2000}, OtherFormatCase{"bmp", "bmp", 2001},
                                           OtherFormatCase{".", "", 2000}));

TEST_F(AppTest, OtherFormatRefusesControlCharactersAndCancelChangesNothing) {
  show_window();
  // A newline and a tab stand for control characters. Each refused text brings up one message and
  // leaves the extension as it was, which gives the count of 2 below.
  for (const char* typed : {"pp\nm", "a\tb"}) {
    prompts.text_answer = QString::fromUtf8(typed);
    app->action(2000)->trigger();
    EXPECT_EQ(extension, "PPM");
  }
  EXPECT_EQ(prompts.messages.size(), 2u);
  // No answer at all means cancel. That differs from an empty answer, which is a valid choice and
  // would be saved.
  prompts.text_answer.reset();
  app->action(2000)->trigger();
  EXPECT_EQ(extension, "PPM");
  EXPECT_TRUE(scratch.settings().empty()) << "nothing was written";
}

TEST_F(AppTest, AboutCommandRunsTheAboutBox) {
  show_window();
  app->action(CM_HELPABOUT)->trigger();
  EXPECT_EQ(prompts.about_runs, 1);
}

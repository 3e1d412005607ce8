// The real dialogs behind the prompts, driven as a user would: found while modal, typed into,
// answered.
#include <gtest/gtest.h>

#include <functional>

#include <QApplication>
#include <QCheckBox>
#include <QSpinBox>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QValidator>

#include "app/gui/compression_dialog.h"
#include "app/gui/user_prompts.h"
#include "app/gui/window_app.h"
#include "app/settings.h"
#include "tests/gui/gui_support.h"

namespace {

// Gives each test its own QApplication. QApplication keeps a reference to argc and uses argv for
// its whole life, so both are static. `application` is declared before `prompts`, so it exists
// first and is destroyed last.
class PromptsTest : public ::testing::Test {
 protected:
  static inline char arg0_[] = "tests_gui";
  static inline char* argv_[] = {arg0_, nullptr};
  static inline int argc_ = 1;
  QApplication application{argc_, argv_};
  WidgetPrompts prompts;
};

// Calls `act` with the modal dialog of type T once one is up (polling; nothing blocks if it
// never comes: the test then fails on its own expectations and the dialog is rejected).
template <typename T>
void when_modal(std::function<void(T*)> act, int tries = 200) {
  // The timer fires inside the event loop of the dialog that is being waited for, so this has to
  // be called before the blocking prompt. 200 tries give 201 looks, about two seconds.
  QTimer::singleShot(10, [act, tries] {
    if (auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget())) {
      act(dialog);
    } else if (tries > 0) {
      when_modal<T>(act, tries - 1);
    } else if (auto* other = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      // A dialog of another type is left alone until the tries run out, since the wanted one may
      // still follow it. Rejecting it then lets the blocked prompt return.
      ADD_FAILURE() << "another dialog came up";
      other->reject();
    }
  });
}

// Types `name` into a save dialog's name field and presses Save. (selectFile would not do: it
// leaves the field alone once the field has the focus.) A dialog that stays open fails the test
// instead of hanging it.
void type_and_save(QFileDialog* dialog, const QString& name) {
  // The field is found by the object name Qt gives it inside its own, non-native file dialog.
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  if (edit == nullptr) {
    ADD_FAILURE() << "the save dialog has no name field";
    dialog->reject();
    return;
  }
  edit->setText(name);
  // QFileDialog declares accept() protected, while it is public in QDialog. The call is virtual,
  // so the file dialog's own checks, such as the question about replacing a file, still run.
  static_cast<QDialog*>(dialog)->accept();
  // With the dialog as context object, the timer is dropped if the dialog is destroyed first, so
  // the lambda never uses a dead pointer.
  QTimer::singleShot(2000, dialog, [dialog] {
    if (!dialog->isVisible()) return;
    ADD_FAILURE() << "the save dialog stayed open";
    dialog->reject();
  });
}

}  // namespace

TEST_F(PromptsTest, MessageBoxHasTheCaptionTextAndOneOkButton) {
  QWidget parent;
  parent.show();
  QString caption, text;
  int buttons = 0;
  QWidget* box_parent = nullptr;
  // The values are copied out while the box is open and compared after showMessage() returns, when
  // the box can no longer be asked.
  when_modal<QMessageBox>([&](QMessageBox* box) {
    caption = box->windowTitle();
    text = box->text();
    buttons = int(box->buttons().size());
    box_parent = box->parentWidget();
    // Clicking OK ends the modal loop and so lets showMessage() return.
    box->button(QMessageBox::Ok)->click();
  });
  prompts.showMessage(&parent, QStringLiteral("Quenbel"), QStringLiteral("コンバートに失敗しました。"));
  EXPECT_EQ(caption, QStringLiteral("Quenbel"));
  EXPECT_EQ(text, QStringLiteral("コンバートに失敗しました。"));
  EXPECT_EQ(buttons, 1);
  EXPECT_EQ(box_parent, &parent);
}

TEST_F(PromptsTest, SaveDialogAddsTheDefaultExtension) {
  Scratch scratch;
  when_modal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->setDirectory(QString::fromStdString(scratch.path()));
    type_and_save(dialog, QStringLiteral("movie"));
  });
  const auto chosen = prompts.chooseMovie(nullptr, qt_file_filter(QStringLiteral("ムービーファイル(*.AVI)|*.AVI|")),
                                          QStringLiteral("AVI"));
  ASSERT_TRUE(chosen.has_value());
  // The extension is added in the case it was passed in: "movie" becomes "movie.AVI", not
  // "movie.avi".
  EXPECT_EQ(*chosen, QString::fromStdString(scratch.file("movie.AVI")));
}

TEST_F(PromptsTest, SaveDialogGivesABareNameTheChosenFiltersExtension) {
  const QString filter = qt_file_filter(QStringLiteral("ムービーファイル(*.AVI)|*.AVI|Matroska(*.MKV)|*.MKV|MP4(*.MP4)|*.MP4|"));
  // `filter` is the index in the type list: 0 AVI, 1 Matroska, 2 MP4. The last case shows that a
  // typed extension wins: "movie.mov" stays as it is although Matroska is chosen.
  const struct {
    int filter;
    const char* typed;
    const char* chosen;
  } cases[] = {{1, "movie", "movie.MKV"}, {2, "movie", "movie.MP4"}, {0, "movie", "movie.AVI"},
               {1, "movie.mov", "movie.mov"}};
  for (const auto& c : cases) {
    // A new directory for each case keeps the files of one from affecting the next.
    Scratch scratch;
    when_modal<QFileDialog>([&](QFileDialog* dialog) {
      dialog->setDirectory(QString::fromStdString(scratch.path()));
      // As a person chooses it: the type list's entry, then the name.
      auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
      ASSERT_NE(types, nullptr);
      types->setCurrentIndex(c.filter);
      // setCurrentIndex() alone does not emit these signals, which QComboBox sends only for a
      // user's choice. They are emitted by hand so that the dialog reacts to the new type.
      emit types->activated(c.filter);
      emit types->textActivated(types->itemText(c.filter));
      type_and_save(dialog, QString::fromUtf8(c.typed));
    });
    const auto chosen = prompts.chooseMovie(nullptr, filter, QStringLiteral("AVI"));
    ASSERT_TRUE(chosen.has_value()) << c.chosen;
    EXPECT_EQ(chosen->toStdString(), scratch.file(c.chosen)) << c.filter;
  }
}

TEST_F(PromptsTest, SaveDialogAsksBeforeReplacingAFile) {
  Scratch scratch;
  write_bytes(scratch.file("old.AVI"), "RIFF");
  bool asked = false;
  when_modal<QFileDialog>([&](QFileDialog* dialog) {
    dialog->setDirectory(QString::fromStdString(scratch.path()));
    // The question comes up over the dialog; "No" keeps the dialog open, which is then cancelled.
    when_modal<QMessageBox>([&, dialog](QMessageBox* question) {
      asked = true;
      question->button(QMessageBox::No)->click();
      // Rejecting is put off to a later event, so that the question can close and accept() can
      // return to the file dialog first.
      QTimer::singleShot(10, dialog, &QDialog::reject);
    });
    // accept() blocks inside this call until the question is answered, so the watcher for the
    // question has to be armed already.
    type_and_save(dialog, QStringLiteral("old.AVI"));
  });
  const auto chosen = prompts.chooseMovie(nullptr, QStringLiteral("ムービーファイル(*.AVI *.avi)"), QStringLiteral("AVI"));
  // Without this check, a dialog that was merely cancelled would look the same as one whose
  // question was answered with No.
  EXPECT_TRUE(asked);
  EXPECT_FALSE(chosen.has_value());
}

TEST_F(PromptsTest, TextInputTakesFifteenCharactersAndNoControlCharacters) {
  int max_length = 0;
  // Starts with the value the test must not end with, so the check fails if the callback never
  // runs.
  QValidator::State control_state = QValidator::Acceptable;
  QString caption, label;
  when_modal<QInputDialog>([&](QInputDialog* dialog) {
    caption = dialog->windowTitle();
    label = dialog->labelText();
    auto* edit = dialog->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    max_length = edit->maxLength();
    // The z also ends the hex escape. A letter such as b would be read as part of it and give one
    // character, 0x1B.
    QString pasted = QStringLiteral("a\x01z");
    int position = 0;
    control_state = edit->validator()->validate(pasted, position);
    // Removes the initial "BMP", which would otherwise use up three of the fifteen places.
    edit->clear();
    // 27 characters are typed and the field stops at 15: the dot and the fourteen letters from a
    // to n.
    QTest::keyClicks(edit, QStringLiteral(".abcdefghijklmnopqrstuvwxyz"));
    dialog->accept();
  });
  const auto text = prompts.askText(nullptr, QStringLiteral("画像形式指定(その他)"),
                                    QStringLiteral("読み込む画像の拡張子を指定してください"), QStringLiteral("BMP"), 15);
  EXPECT_EQ(caption, QStringLiteral("画像形式指定(その他)"));
  EXPECT_EQ(label, QStringLiteral("読み込む画像の拡張子を指定してください"));
  EXPECT_EQ(max_length, 15);
  EXPECT_EQ(control_state, QValidator::Invalid);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, QStringLiteral(".abcdefghijklmn"));
}

TEST_F(PromptsTest, CancelledTextInputGivesNothing) {
  when_modal<QInputDialog>([](QInputDialog* dialog) { dialog->reject(); });
  EXPECT_FALSE(prompts.askText(nullptr, QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("BMP"), 15));
}

TEST_F(PromptsTest, CompressionDialogCancelKeepsAndOkTakesTheChoice) {
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('D', 'I', 'B', ' ');
  options.dwQuality = 5000;
  const CompressOptions before = options;
  // The box is ticked before cancelling, so the unchanged flags below show that the dialog does
  // not write an abandoned choice into `options`.
  when_modal<CompressionDialog>([](CompressionDialog* dialog) {
    dialog->keyFrameCheck()->setChecked(true);
    dialog->reject();
  });
  EXPECT_FALSE(prompts.editCompression(nullptr, options, CompressionSample{}));
  EXPECT_EQ(options.dwFlags, before.dwFlags);
  EXPECT_EQ(options.dwQuality, before.dwQuality);

  when_modal<CompressionDialog>([](CompressionDialog* dialog) {
    dialog->keyFrameCheck()->setChecked(true);
    dialog->keyFrameBox()->setValue(12);
    dialog->accept();
  });
  EXPECT_TRUE(prompts.editCompression(nullptr, options, CompressionSample{}));
  EXPECT_EQ(options.dwKeyFrameEvery, 12u);
  // Masked, because the field may hold other flags as well.
  EXPECT_EQ(options.dwFlags & AVICOMPRESSF_KEYFRAMES, AVICOMPRESSF_KEYFRAMES);
}

namespace {

// An options-only run makes its own application inside RunWindowApp; the dialog is looked for
// from a start-up routine of that application.
struct OptionsOnlyProbe {
  bool dialog_seen = false;
  // Stays at -1 if the dialog never came up, so the expected 0 cannot be met by accident.
  int other_windows = -1;
};
// Global because both the start-up routine and the timer callback are used without captures. Null
// means that no probe is active, and both then do nothing.
OptionsOnlyProbe* options_only_probe = nullptr;

void answer_compression_dialog() {
  if (options_only_probe == nullptr) return;
  if (auto* dialog = qobject_cast<CompressionDialog*>(QApplication::activeModalWidget())) {
    options_only_probe->dialog_seen = true;
    options_only_probe->other_windows = 0;
    // topLevelWidgets() also lists hidden widgets, so only visible ones other than the dialog are
    // counted.
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (widget != dialog && widget->isVisible()) ++options_only_probe->other_windows;
    dialog->reject();
    return;
  }
  // Looks again in 10 ms, without a limit, until the dialog is up or the probe is withdrawn.
  QTimer::singleShot(10, &answer_compression_dialog);
}

}  // namespace

// A plain TEST without the fixture: RunWindowApp() creates the application itself, and Qt allows
// only one at a time.
TEST(OptionsOnlyRun, ShowsOnlyTheDialogAndSavesTheSettingsAfterCancel) {
  Scratch scratch;
  StartupValues startup;
  startup.OptionsOnly = true;
  startup.ChartName = "anim";  // no effect in an options-only run
  std::string extension = "ppm";
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc('M', 'S', 'V', 'C');
  options.dwQuality = 6500;
  char arg0[] = "quenbel";
  char* argv[] = {arg0, nullptr};
  int argc = 1;
  OptionsOnlyProbe probe;
  options_only_probe = &probe;
  // Qt runs this routine while the application object is being constructed. The timer set there
  // fires once the event loop runs, which is the way into a call that otherwise returns only at
  // the end.
  qAddPreRoutine([] {
    if (options_only_probe != nullptr) QTimer::singleShot(10, &answer_compression_dialog);
  });
  const int status = RunWindowApp(argc, argv, startup, extension, options);
  // The routine stays registered for the rest of the process and runs again for later
  // applications. Clearing the pointer keeps it from reaching `probe` after this test has ended.
  options_only_probe = nullptr;

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(probe.dialog_seen);
  EXPECT_EQ(probe.other_windows, 0) << "no main window in an options-only run";
  // Comparing the whole map also rules out further keys. The compressor is stored as its four
  // characters, and the values are saved although the dialog was cancelled.
  const std::map<std::string, std::string> expected = {
      {"PictureFormat", "ppm"}, {"Handler", "MSVC"},      {"KeyFrameEvery", "0"},
      {"Quality", "6500"},      {"BytesPerSecond", "0"}, {"Flags", "8"}};
  EXPECT_EQ(scratch.settings(), expected);
}

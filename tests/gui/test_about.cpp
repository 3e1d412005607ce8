// The About box: its texts from the version information, and what a block without some of it
// leaves in the dialog.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include "app/gui/about_dialog.h"
#include "app/gui/project_rc_version.h"
#include "tests/gui/gui_support.h"

namespace {

// Builds About dialogs from version blocks, complete, trimmed, extended or absent, and compares
// the three text lines with what each block should give. A table supplies the blocks and the
// expected texts, and one test walks it with a fresh dialog for each row. Another test checks the
// controls and the OK button, and a last one queries the version reader directly, without a
// window. The fixture holds a QApplication for each dialog test, since widgets cannot exist
// without one.
class AboutTest : public ::testing::Test {
 protected:
  // QApplication keeps references to argc and argv, so these are static and outlive it.
  static inline char arg0_[] = "tests_gui";
  static inline char* argv_[] = {arg0_, nullptr};
  static inline int argc_ = 1;
  QApplication application{argc_, argv_};
};

// Matches on the end of the key, so the entry goes whatever language and code page its path names.
VersionInfoBlock without(const char* name) {
  VersionInfoBlock block = own_version_info();
  std::erase_if(block.strings, [name](const auto& entry) { return entry.first.ends_with(name); });
  return block;
}

struct AboutCase {
  const char* title;
  // A function rather than a stored block, so each row builds its own when the loop reaches it.
  std::function<std::optional<VersionInfoBlock>()> block;  // nullopt: no version information
  const char* version_line;
  const char* legal_line;
  const char* special_line;
};

const AboutCase about_cases[] = {
    {"own", [] { return std::optional(own_version_info()); }, "quenbel Version 1.04",
     "Copyright (C) 2026 the quenbel developers", ""},
    {"no ProductVersion", [] { return std::optional(without("ProductVersion")); }, "Version",
     "Copyright (C) 2026 the quenbel developers", ""},
    {"no translation table",
     [] {
       // The strings stay in the block, yet the row expects empty texts: they are only reached
       // through a listed translation.
       VersionInfoBlock block = own_version_info();
       block.translations.clear();
       return std::optional(block);
     },
     "Version", "", ""},
    {"no version information", [] { return std::optional<VersionInfoBlock>(); }, "Version", "", ""},
    {"special build",
     [] {
       VersionInfoBlock block = own_version_info();
       block.strings.emplace_back("\\StringFileInfo\\040904E4\\SPECIALBUILD", "nightly");
       return std::optional(block);
     },
     "quenbel Version 1.04", "Copyright (C) 2026 the quenbel developers", "nightly"},
};

}  // namespace

TEST_F(AboutTest, LinesComeFromTheVersionInformation) {
  for (const AboutCase& row : about_cases) {
    SCOPED_TRACE(row.title);
    const std::optional<VersionInfoBlock> block = row.block();
    // The block is declared before the dialog and so outlives it, which keeps the pointer valid
    // throughout.
    quenbelAboutDlg dialog(nullptr, block ? &*block : nullptr);
    EXPECT_EQ(dialog.versionLine()->text(), QString::fromUtf8(row.version_line));
    EXPECT_EQ(dialog.legalLine()->text(), QString::fromUtf8(row.legal_line));
    EXPECT_EQ(dialog.specialBuildLine()->text(), QString::fromUtf8(row.special_line));
  }
}

TEST_F(AboutTest, DialogHasItsCaptionControlsAndDefaultButton) {
  quenbelAboutDlg dialog(nullptr);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("quenbel プログラムについて"));
  EXPECT_EQ(dialog.versionLine()->objectName(), QStringLiteral("22001"));
  EXPECT_EQ(dialog.legalLine()->objectName(), QStringLiteral("22002"));
  EXPECT_EQ(dialog.specialBuildLine()->objectName(), QStringLiteral("22003"));
  EXPECT_TRUE(dialog.versionLine()->alignment() & Qt::AlignHCenter);
  EXPECT_TRUE(dialog.specialBuildLine()->alignment() & Qt::AlignRight);
  auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("1"));
  ASSERT_NE(ok, nullptr);
  EXPECT_TRUE(ok->isDefault());
  EXPECT_EQ(ok->text(), QStringLiteral("OK"));
  // Every control lies inside the box.
  for (QWidget* child : dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
    EXPECT_TRUE(dialog.rect().contains(child->geometry())) << child->objectName().toStdString();
  dialog.show();
  // click() runs the connected slots before it returns, so the result can be read without an event
  // loop. A new dialog's result is Rejected, so Accepted has to come from this click.
  ok->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST(ProjectRCVersion, KeysAreComparedWithoutRegardToCase) {
  VersionInfoBlock block;
  // The pair becomes the eight hex digits 041103A4 in the key below, whose names are in lower case
  // to differ from the usual spelling.
  block.translations.emplace_back(0x0411, 0x03A4);
  block.strings.emplace_back("\\stringfileinfo\\041103A4\\productname", "kuenberu");
  const ProjectRCVersion version(&block);
  const char* text = nullptr;
  ASSERT_TRUE(version.QueryProductName(text));
  EXPECT_STREQ(text, "kuenberu");
  EXPECT_FALSE(version.QueryProductVersion(text));
  EXPECT_FALSE(version.QueryLegalNotice(text));
}

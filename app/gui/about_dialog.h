#pragma once
// The About box (dialog 22000): the program's icon and full name, the version line and the
// legal notice read from the version information, and an OK button.
#include <QDialog>

#include "app/gui/project_rc_version.h"

class QLabel;

class quenbelAboutDlg : public QDialog {
  Q_OBJECT
 public:
  // `version_info`: the block the texts are read from (the program's own when null is not
  // wanted; null means no version information at all).
  explicit quenbelAboutDlg(QWidget* parent, const VersionInfoBlock* version_info);
  explicit quenbelAboutDlg(QWidget* parent);
  ~quenbelAboutDlg() override;

  // The controls 22001 (version line), 22002 (legal line) and 22003 (special-build line).
  QLabel* versionLine() const { return version_line_; }
  QLabel* legalLine() const { return legal_line_; }
  QLabel* specialBuildLine() const { return special_build_line_; }

 private:
  void buildControls();
  void SetupWindow(const VersionInfoBlock* version_info);

  QLabel* version_line_ = nullptr;
  QLabel* legal_line_ = nullptr;
  QLabel* special_build_line_ = nullptr;
};

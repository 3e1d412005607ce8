#include "app/gui/user_prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QStringList>

#include "app/gui/about_dialog.h"
#include "app/gui/compression_dialog.h"

QString qt_file_filter(const QString& resource_filter) {
  const QStringList parts = resource_filter.split(QLatin1Char('|'), Qt::SkipEmptyParts);
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString text = parts[i];
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    const QStringList given = patterns;
    for (const QString& pattern : given) {
      if (pattern.toLower() != pattern) patterns.append(pattern.toLower());
    }
    // "ムービーファイル(*.AVI)" already names its pattern: that part is replaced, not repeated.
    const QString named = QLatin1Char('(') + parts[i + 1] + QLatin1Char(')');
    if (text.endsWith(named)) text.chop(named.size());
    entries.append(text + QLatin1Char('(') + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
  }
  return entries.join(QStringLiteral(";;"));
}

void WidgetPrompts::showMessage(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, parent);
  box.exec();
}

std::optional<QString> WidgetPrompts::chooseChart(QWidget* owner, const QString& filter) {
  const QString name = QFileDialog::getOpenFileName(owner, QString(), QString(), filter);
  if (name.isEmpty()) return std::nullopt;
  return name;
}

std::optional<QString> WidgetPrompts::chooseMovie(QWidget* owner, const QString& filter,
                                                  const QString& default_suffix) {
  QFileDialog dialog(owner, QString(), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_suffix);  // also turns "movie" into "movie.AVI"
  // Replacing an existing file is asked about (Qt's default for a save dialog).
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

std::optional<QString> WidgetPrompts::askText(QWidget* owner, const QString& caption, const QString& prompt,
                                              const QString& initial, int max_length) {
  QInputDialog dialog(owner);
  dialog.setWindowTitle(caption);
  dialog.setLabelText(prompt);
  dialog.setInputMode(QInputDialog::TextInput);
  dialog.setTextValue(initial.left(max_length));
  if (auto* edit = dialog.findChild<QLineEdit*>()) {
    edit->setMaxLength(max_length);
    // No control characters: the text becomes part of file names and one line of the settings.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^\\x00-\\x1f\\x7f]*")), edit));
  }
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.textValue();
}

bool WidgetPrompts::editCompression(QWidget* owner, CompressOptions& options, const CompressionSample& sample) {
  CompressionDialog dialog(options, sample, owner);
  if (dialog.exec() != QDialog::Accepted) return false;
  options = dialog.chosenOptions();
  return true;
}

void WidgetPrompts::showAbout(QWidget* owner) {
  quenbelAboutDlg dialog(owner);
  dialog.exec();
}

#include "app/gui/user_prompts.h"

#include <algorithm>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QSplitter>
#include <QTreeView>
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

namespace {

// Qt's file list writes sizes and dates in the system's locale, which is "C" (English) when the
// program speaks Japanese in the C locale. This shows them in the program's language instead;
// everything else, sorting included, is the file list's own.
class LocalisedFileDetails : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (role != Qt::DisplayRole || files == nullptr || (index.column() != 1 && index.column() != 3))
      return QIdentityProxyModel::data(index, role);
    const QModelIndex source = mapToSource(index);
    const QLocale locale;
    if (index.column() == 3) return locale.toString(files->lastModified(source), QLocale::ShortFormat);
    if (files->isDir(source)) return QIdentityProxyModel::data(index, role);
    return locale.formattedDataSize(files->size(source));
  }
};

// Qt's own dialog, not the desktop's: it speaks the language the program chose (its translation
// is loaded with the window's), where a desktop's dialog would speak the desktop's. It opens
// wide enough for its name, size, type and date columns, and in the detail view that shows them.
void prepare_file_dialog(QFileDialog& dialog) {
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setViewMode(QFileDialog::Detail);
  dialog.setProxyModel(new LocalisedFileDetails(&dialog));
  const QSize hint = dialog.sizeHint();
  dialog.resize(std::max(hint.width(), 800), std::max(hint.height(), 460));
  // The name takes what the size, type and date leave; those are as wide as their texts.
  if (auto* details = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setMinimumSectionSize(std::max(header->minimumSectionSize(), 80));
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
  // The places on the left keep their names whole ("Computer", "コンピュータ").
  if (auto* splitter = dialog.findChild<QSplitter*>(QStringLiteral("splitter"))) {
    const int places = 150;
    splitter->setSizes({places, std::max(dialog.width() - places, places)});
  }
}

}  // namespace

std::optional<QString> WidgetPrompts::chooseChart(QWidget* owner, const QString& filter) {
  QFileDialog dialog(owner, QString(), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  prepare_file_dialog(dialog);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

std::optional<QString> WidgetPrompts::chooseMovie(QWidget* owner, const QString& filter,
                                                  const QString& default_suffix) {
  QFileDialog dialog(owner, QString(), QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(default_suffix);  // also turns "movie" into "movie.AVI"
  // A name typed without an extension gets the chosen filter's ("movie" under the Matroska filter
  // becomes "movie.MKV"), so that the filter chooses the container as the extension does.
  QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog, default_suffix](const QString& chosen) {
    static const QRegularExpression first_pattern(QStringLiteral("\\(\\*\\.([^ )*]+)"));
    const QRegularExpressionMatch match = first_pattern.match(chosen);
    dialog.setDefaultSuffix(match.hasMatch() ? match.captured(1) : default_suffix);
  });
  prepare_file_dialog(dialog);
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

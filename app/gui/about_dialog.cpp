#include "app/gui/about_dialog.h"

#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>

#include "resources/version.h"

namespace {

// Dialog units: a quarter of the average character width across, an eighth of the character
// height down, so the box keeps its proportions with any font.
class DialogUnits {
 public:
  explicit DialogUnits(const QFontMetrics& metrics)
      : base_x_(std::max(1, metrics.horizontalAdvance(
                                QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")) /
                                52)),
        base_y_(std::max(1, metrics.height())) {}
  QRect rect(int x, int y, int width, int height) const {
    return QRect(x * base_x_ / 4, y * base_y_ / 8, width * base_x_ / 4, height * base_y_ / 8);
  }

 private:
  int base_x_;
  int base_y_;
};

QLabel* make_static(QWidget* parent, const DialogUnits& units, int id, const QRect& dlu, const QString& text,
                    Qt::Alignment alignment) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QString::number(id));
  label->setGeometry(units.rect(dlu.x(), dlu.y(), dlu.width(), dlu.height()));
  label->setAlignment(alignment | Qt::AlignTop);
  label->setTextFormat(Qt::PlainText);  // no prefix character, no markup
  return label;
}

// The program's full name, translated as the window's other texts; lupdate reads it here.
constexpr const char* full_name_text = QT_TRANSLATE_NOOP("quenbelAboutDlg", "quenbel タイムチャート AVI コンバータ");
static_assert(std::string_view(full_name_text) == quenbel_version::FullName);

}  // namespace

quenbelAboutDlg::quenbelAboutDlg(QWidget* parent, const VersionInfoBlock* version_info) : QDialog(parent) {
  buildControls();
  SetupWindow(version_info);
}

quenbelAboutDlg::quenbelAboutDlg(QWidget* parent) : QDialog(parent) {
  buildControls();
  const VersionInfoBlock own = own_version_info();
  SetupWindow(&own);
}

quenbelAboutDlg::~quenbelAboutDlg() = default;

void quenbelAboutDlg::buildControls() {
  setObjectName(QStringLiteral("22000"));
  setWindowTitle(tr("quenbel プログラムについて"));
  setModal(true);
  const DialogUnits units(fontMetrics());
  setFixedSize(units.rect(0, 0, 204, 65).size());

  // In the order of the template; the icon lies under the left end of the centred lines.
  version_line_ = make_static(this, units, 22001, QRect(2, 14, 200, 8), QStringLiteral("Version"), Qt::AlignHCenter);
  make_static(this, units, -1, QRect(2, 4, 200, 8), tr(full_name_text), Qt::AlignHCenter);
  legal_line_ = make_static(this, units, 22002, QRect(2, 27, 200, 17), QString(), Qt::AlignHCenter);
  legal_line_->setWordWrap(true);
  special_build_line_ = make_static(this, units, 22003, QRect(136, 55, 66, 8), QString(), Qt::AlignRight);

  auto* icon = new QLabel(this);
  icon->setGeometry(units.rect(2, 2, 34, 34));
  icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("1"));
  ok->setGeometry(units.rect(82, 48, 40, 14));
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // Only the OK button takes the focus from the keyboard.
  for (QLabel* label : findChildren<QLabel*>()) label->setFocusPolicy(Qt::NoFocus);
}

void quenbelAboutDlg::SetupWindow(const VersionInfoBlock* version_info) {
  const ProjectRCVersion version(version_info);
  const char* product_name = nullptr;
  const char* product_version = nullptr;
  if (version.QueryProductName(product_name) && version.QueryProductVersion(product_version)) {
    // The line's own text ("Version") between the name and the number; at most 127 characters.
    const QString middle = version_line_->text().left(127);
    const QString line = QStringLiteral("%1 %2 %3")
                             .arg(QString::fromUtf8(product_name), middle, QString::fromUtf8(product_version));
    version_line_->setText(line.left(127));
  }
  const char* text = nullptr;
  if (version.QueryLegalNotice(text)) legal_line_->setText(QString::fromUtf8(text).left(255));
  if (version.QuerySpecialBuild(text)) special_build_line_->setText(QString::fromUtf8(text).left(255));
}

/*
 * Shows a record of video compression options as the controls of a dialog and reads those controls
 * back into a record. The constructor fills the boxes from the options, and updateControls then
 * enables those that the chosen compressor honours. chosenOptions starts from a copy of the record
 * it was given and overwrites what the controls stand for. EditCompressionOptions has the dialog
 * run through UserPrompts and stores the outcome in the settings.
 */
#include "app/gui/compression_dialog.h"

#include <algorithm>
#include <climits>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/settings.h"
#include "convert/codec_catalogue.h"
#include "image/dib.h"

namespace {

// dwQuality above this means "the compressor's default"; the box shows it as its lowest value.
constexpr int quality_maximum = 10000;
// One below the real range: QSpinBox shows its special text only at the minimum, so the quality
// range must start here.
constexpr int quality_default_value = -1;
// Written back for the default, so a stored 20000 also returns as this value.
constexpr std::uint32_t quality_default = 0xFFFFFFFFu;

// Compares unsigned before narrowing: 0x80000000 with a maximum of INT_MAX gives 2147483647, not a
// negative number.
int to_box(std::uint32_t value, int maximum) { return int(std::min<std::uint32_t>(value, std::uint32_t(maximum))); }

// Null when nothing is selected; updateControls takes null as a compressor that honours no
// setting.
const CodecInfo* codec_of(const QComboBox* box) {
  const QVariant data = box->currentData();
  return data.isValid() ? find_codec(data.toUInt()) : nullptr;
}

}  // namespace

CompressionSample compression_sample(const Dib* sample_picture) {
  CompressionSample sample;
  if (sample_picture != nullptr) {
    sample.width = sample_picture->width();
    sample.height = sample_picture->height();
    // Capped before narrowing, since an image of exactly 4 GiB would otherwise be reported as 0
    // bytes.
    sample.image_size = std::uint32_t(std::min<std::size_t>(sample_picture->image_size(), 0xFFFFFFFFu));
  }
  return sample;
}

CompressionDialog::CompressionDialog(const CompressOptions& options, const CompressionSample& sample, QWidget* parent)
    : QDialog(parent), given_(options) {
  setObjectName(QStringLiteral("CompressionDialog"));
  setWindowTitle(tr("ビデオの圧縮"));

  compressor_ = new QComboBox(this);
  compressor_->setObjectName(QStringLiteral("compressor"));
  bool listed = false;
  for (const CodecChoice& choice : codec_choices()) {
    if (!choice.can_encode) continue;
    const QString text = QStringLiteral("%1 (%2)")
                             .arg(QString::fromUtf8(choice.info->name), QString::fromUtf8(choice.info->code).trimmed());
    compressor_->addItem(text, QVariant::fromValue<uint>(choice.info->fourcc));
    // Catalogue entries are compared, not codes, so a stored code that differs from the entry's
    // own fourcc still selects it if find_codec leads there.
    if (find_codec(options.fccHandler) == choice.info) {
      compressor_->setCurrentIndex(compressor_->count() - 1);
      listed = true;
    }
  }
  // A stored code this build cannot write stays chosen, so that OK without a change keeps it.
  if (!listed) {
    compressor_->insertItem(0,
                            tr("%1 (この環境では使えません)")
                                .arg(QString::fromStdString(fourcc_text(options.fccHandler))),
                            QVariant::fromValue<uint>(options.fccHandler));
    // The box made its first added item current by itself, and inserting before that item moves
    // the selection along with it, so index 0 must be set explicitly.
    compressor_->setCurrentIndex(0);
  }

  quality_ = new QSpinBox(this);
  quality_->setObjectName(QStringLiteral("quality"));
  // The range comes before the value: a new QSpinBox spans 0 to 99 and would clamp a quality of
  // 7500 to 99.
  quality_->setRange(quality_default_value, quality_maximum);
  quality_->setSpecialValueText(tr("既定"));
  quality_->setValue(options.dwQuality > std::uint32_t(quality_maximum) ? quality_default_value
                                                                        : int(options.dwQuality));

  key_frames_check_ = new QCheckBox(tr("キーフレーム(&K)"), this);
  key_frames_check_->setObjectName(QStringLiteral("keyFramesCheck"));
  key_frames_check_->setChecked((options.dwFlags & AVICOMPRESSF_KEYFRAMES) != 0);
  key_frames_ = new QSpinBox(this);
  key_frames_->setObjectName(QStringLiteral("keyFrames"));
  key_frames_->setRange(0, INT_MAX);
  key_frames_->setSuffix(tr(" フレームごと"));
  key_frames_->setValue(to_box(options.dwKeyFrameEvery, INT_MAX));

  data_rate_check_ = new QCheckBox(tr("データレート(&D)"), this);
  data_rate_check_->setObjectName(QStringLiteral("dataRateCheck"));
  data_rate_check_->setChecked((options.dwFlags & AVICOMPRESSF_DATARATE) != 0);
  data_rate_ = new QSpinBox(this);
  data_rate_->setObjectName(QStringLiteral("dataRate"));
  // At most 4194303, which times 1024 is 4294966272 and still fits 32 bits.
  data_rate_->setRange(0, int(0xFFFFFFFFu / 1024));
  data_rate_->setSuffix(tr(" KB/秒"));
  // Set before valueChanged is connected, so that filling the box does not count as an edit.
  // 150000 bytes show as 146, which would come back as 149504.
  data_rate_->setValue(int(options.dwBytesPerSecond / 1024));
  // The box counts kilobytes; a stored byte count that is no multiple of 1024 is kept exactly
  // unless the user changes the box.
  connect(data_rate_, &QSpinBox::valueChanged, this, [this] { data_rate_edited_ = true; });

  sample_line_ = new QLabel(
      tr("%1 × %2、%3 バイト").arg(sample.width).arg(sample.height).arg(sample.image_size), this);
  sample_line_->setObjectName(QStringLiteral("sample"));

  auto* form = new QFormLayout;
  form->addRow(tr("圧縮プログラム(&C):"), compressor_);
  form->addRow(tr("圧縮の品質(&Q):"), quality_);
  form->addRow(key_frames_check_, key_frames_);
  form->addRow(data_rate_check_, data_rate_);
  form->addRow(tr("画像:"), sample_line_);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);

  // Connected only now: updateControls uses all the setting boxes, and a signal sent while the
  // compressor list was filling would have met null pointers.
  connect(compressor_, &QComboBox::currentIndexChanged, this, &CompressionDialog::updateControls);
  connect(key_frames_check_, &QCheckBox::toggled, this, &CompressionDialog::updateControls);
  connect(data_rate_check_, &QCheckBox::toggled, this, &CompressionDialog::updateControls);
  // The signals report changes only, so the initial state needs this call.
  updateControls();
}

CompressionDialog::~CompressionDialog() = default;

void CompressionDialog::updateControls() {
  // Settings the chosen compressor does not honour are greyed; their values are kept.
  const CodecInfo* codec = codec_of(compressor_);
  const bool quality = codec != nullptr && codec->honours_quality;
  const bool key_frames = codec != nullptr && codec->honours_key_frames;
  const bool data_rate = codec != nullptr && codec->honours_data_rate;
  quality_->setEnabled(quality);
  key_frames_check_->setEnabled(key_frames);
  // The number needs both a compressor that honours it and a ticked check box.
  key_frames_->setEnabled(key_frames && key_frames_check_->isChecked());
  data_rate_check_->setEnabled(data_rate);
  data_rate_->setEnabled(data_rate && data_rate_check_->isChecked());
}

CompressOptions CompressionDialog::chosenOptions() const {
  CompressOptions chosen = given_;
  chosen.fccHandler = compressor_->currentData().toUInt();
  chosen.dwQuality = quality_->value() == quality_default_value ? quality_default : std::uint32_t(quality_->value());
  chosen.dwKeyFrameEvery = std::uint32_t(key_frames_->value());
  // Once edited, the box counts even if its old number is typed in again: 150000 then becomes
  // 149504.
  if (data_rate_edited_) chosen.dwBytesPerSecond = std::uint32_t(data_rate_->value()) * 1024u;
  // Only these two bits are rebuilt; other flags pass through. A greyed check box still reports
  // its tick, so its flag outlasts a compressor that ignores it.
  chosen.dwFlags &= ~(AVICOMPRESSF_KEYFRAMES | AVICOMPRESSF_DATARATE);
  if (key_frames_check_->isChecked()) chosen.dwFlags |= AVICOMPRESSF_KEYFRAMES;
  if (data_rate_check_->isChecked()) chosen.dwFlags |= AVICOMPRESSF_DATARATE;
  chosen.dwFlags |= AVICOMPRESSF_VALID;  // the record now holds a choice
  return chosen;
}

// The result tells only whether saving worked, not whether the user chose OK or Cancel.
bool EditCompressionOptions(UserPrompts& prompts, QWidget* owner, CompressOptions& options, const Dib* sample_picture,
                            const std::string& picture_extension, std::string* error) {
  // No temporary movie is made for the dialog: it is told the sample's size directly.
  prompts.editCompression(owner, options, compression_sample(sample_picture));
  return SaveSettings(&options, picture_extension, error);
}

#pragma once
// The compression-options dialog: the compressor (those of the codec catalogue this build can
// write into AVI, with their four-character codes), the quality, a key frame every N frames and
// the data rate, each with the check box of its flag where the compressor honours it.
#include <QDialog>

#include "app/gui/user_prompts.h"
#include "convert/compress_options.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QSpinBox;

class CompressionDialog : public QDialog {
  Q_OBJECT
 public:
  // Shows `options` as they are; `sample` is the picture the movie will start with.
  CompressionDialog(const CompressOptions& options, const CompressionSample& sample, QWidget* parent = nullptr);
  ~CompressionDialog() override;

  // The options as the controls now say: what OK gives. Fields the dialog has no control for
  // (the stream type, the format and parameter blocks, the interleave) are those it was given.
  CompressOptions chosenOptions() const;

  QComboBox* compressorBox() const { return compressor_; }
  QSpinBox* qualityBox() const { return quality_; }
  QCheckBox* keyFrameCheck() const { return key_frames_check_; }
  QSpinBox* keyFrameBox() const { return key_frames_; }
  QCheckBox* dataRateCheck() const { return data_rate_check_; }
  QSpinBox* dataRateBox() const { return data_rate_; }
  QLabel* sampleLine() const { return sample_line_; }

 private:
  void updateControls();

  CompressOptions given_;
  QComboBox* compressor_ = nullptr;
  QSpinBox* quality_ = nullptr;
  QCheckBox* key_frames_check_ = nullptr;
  QSpinBox* key_frames_ = nullptr;
  QCheckBox* data_rate_check_ = nullptr;
  QSpinBox* data_rate_ = nullptr;
  QLabel* sample_line_ = nullptr;
  bool data_rate_edited_ = false;
};

class Dib;

// The sample the dialog is told of: the picture's size and image size, or 256 x 256 and
// 196608 bytes without one.
CompressionSample compression_sample(const Dib* sample_picture);

// Runs the dialog on `options` through `prompts` and then saves all six settings, also after
// Cancel (the options then unchanged). Returns false, with the reason in `error` when given,
// when the settings file could not be written.
bool EditCompressionOptions(UserPrompts& prompts, QWidget* owner, CompressOptions& options, const Dib* sample_picture,
                            const std::string& picture_extension, std::string* error = nullptr);

#pragma once
// Every modal question and message of the window goes through this interface, so that tests
// can answer them without a dialog blocking.
#include <cstdint>
#include <optional>

#include <QString>

#include "convert/compress_options.h"

class QWidget;

// What the compression-options dialog is told of the picture it compresses.
struct CompressionSample {
  int width = 256;
  int height = 256;
  std::uint32_t image_size = 0x30000;  // the suggested buffer size: the picture's bytes
};

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;
  // A message box with an OK button.
  virtual void showMessage(QWidget* parent, const QString& caption, const QString& text) = 0;
  // The File Open dialog on `filter` (Qt's "text (patterns);;..." form): an existing file, or
  // nullopt when cancelled.
  virtual std::optional<QString> chooseChart(QWidget* owner, const QString& filter) = 0;
  // The Save As dialog: a movie name with `default_suffix` added when the user typed none; an
  // existing file is replaced only after the user agreed. nullopt when cancelled.
  virtual std::optional<QString> chooseMovie(QWidget* owner, const QString& filter, const QString& default_suffix) = 0;
  // A one-line text input of at most `max_length` characters; nullopt when cancelled.
  virtual std::optional<QString> askText(QWidget* owner, const QString& caption, const QString& prompt,
                                         const QString& initial, int max_length) = 0;
  // The compression-options dialog on `options`: true (OK) with `options` changed, or false
  // (Cancel) with `options` as it was.
  virtual bool editCompression(QWidget* owner, CompressOptions& options, const CompressionSample& sample) = 0;
  // The About box, modal.
  virtual void showAbout(QWidget* owner) = 0;
};

// The real dialogs of Qt Widgets.
class WidgetPrompts : public UserPrompts {
 public:
  void showMessage(QWidget* parent, const QString& caption, const QString& text) override;
  std::optional<QString> chooseChart(QWidget* owner, const QString& filter) override;
  std::optional<QString> chooseMovie(QWidget* owner, const QString& filter, const QString& default_suffix) override;
  std::optional<QString> askText(QWidget* owner, const QString& caption, const QString& prompt, const QString& initial,
                                 int max_length) override;
  bool editCompression(QWidget* owner, CompressOptions& options, const CompressionSample& sample) override;
  void showAbout(QWidget* owner) override;
};

// Qt's filter form of a resource filter "text|pattern|text|pattern|": one "text (patterns)"
// entry per pair, the patterns also in lower case, since names on Linux keep their case.
QString qt_file_filter(const QString& resource_filter);

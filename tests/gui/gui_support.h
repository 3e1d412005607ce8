#pragma once
// Shared pieces of the window tests: Qt on its offscreen platform, a scratch directory with its
// own settings file, pictures and charts written in it, and prompts answered from a script.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QWidget>

#include "app/gui/user_prompts.h"
#include "app/settings.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

// The tests run without a display; this has to be set before any application object exists.
inline const bool gui_tests_run_offscreen = [] {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants a runtime directory of the user's own; without one it warns in every test.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    const QByteArray runtime = QDir::tempPath().toUtf8() + "/quenbel-tests-runtime-" + QByteArray::number(getuid());
    QDir().mkpath(QString::fromUtf8(runtime));
    QFile::setPermissions(QString::fromUtf8(runtime), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime);
  }
  return true;
}();

// A directory of its own for one test: the current directory while the test runs (so
// quenbel.log lands there) and the home of the settings file ($QUENBEL_INI).
class Scratch {
 public:
  Scratch() { setenv("QUENBEL_INI", ini_.c_str(), 1); }
  ~Scratch() { unsetenv("QUENBEL_INI"); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return dir_.file(name); }
  const std::string& ini() const { return ini_; }

  // The settings file's "key=value" lines, values as read back; empty when it does not exist.
  std::map<std::string, std::string> settings() const {
    std::map<std::string, std::string> values;
    std::ifstream in(ini_);
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto equals = line.find('=');
      if (equals == std::string::npos) continue;
      std::string value = line.substr(equals + 1);
      // A value with blanks at its ends is kept in quotes, which reading takes off again.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      values[line.substr(0, equals)] = value;
    }
    return values;
  }

 private:
  quenbel_test::ScratchDir dir_;
  quenbel_test::WorkingDirectory inside_{dir_.path()};
  std::string path_ = dir_.path().string();
  std::string ini_ = dir_.file("quenbel.INI");
};

using quenbel_test::write_bytes;

// A binary PPM (P6) of `width` x `height`, each pixel's colour given by `colour(x, y)` as 0xRRGGBB.
inline void write_ppm(const std::string& path, int width, int height, const std::function<unsigned(int, int)>& colour) {
  std::string bytes = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const unsigned rgb = colour(x, y);
      bytes += char((rgb >> 16) & 0xFF);
      bytes += char((rgb >> 8) & 0xFF);
      bytes += char(rgb & 0xFF);
    }
  }
  write_bytes(path, bytes);
}

// Pictures NAME001.PPM ... NAME<count>.PPM of one size, each a plain colour of its own, and a
// chart NAME.TCH listing them as a range.
inline std::string write_animation(const Scratch& scratch, const std::string& name, int count, int width, int height,
                                   const std::string& directives = "") {
  for (int i = 1; i <= count; ++i) {
    char frame[16];
    std::snprintf(frame, sizeof frame, "%03d", i);
    const unsigned colour = 0x102030u * unsigned(i) & 0xFFFFFFu;
    write_ppm(scratch.file(name + frame + ".PPM"), width, height, [colour](int, int) { return colour; });
  }
  const std::string chart = scratch.file(name + ".TCH");
  write_bytes(chart, ".timechart\n" + directives + name + "[1-" + std::to_string(count) + "]\n.endchart\n");
  return chart;
}

struct ShownMessage {
  QWidget* parent;
  QString caption;
  QString text;
};

// Answers every question from what the test set beforehand, and records the messages.
class ScriptedPrompts : public UserPrompts {
 public:
  void showMessage(QWidget* parent, const QString& caption, const QString& text) override {
    messages.push_back({parent, caption, text});
    if (on_message) on_message();
  }
  std::optional<QString> chooseChart(QWidget*, const QString& filter) override {
    chart_filter = filter;
    return chart_answer;
  }
  std::optional<QString> chooseMovie(QWidget*, const QString& filter, const QString& default_suffix) override {
    movie_filter = filter;
    movie_suffix = default_suffix;
    return movie_answer;
  }
  std::optional<QString> askText(QWidget*, const QString& caption, const QString& prompt, const QString& initial,
                                 int max_length) override {
    text_caption = caption;
    text_prompt = prompt;
    text_initial = initial;
    text_max_length = max_length;
    return text_answer;
  }
  bool editCompression(QWidget*, CompressOptions& options, const CompressionSample& sample) override {
    ++compression_runs;
    compression_sample = sample;
    return compression_answer ? compression_answer(options) : false;
  }
  void showAbout(QWidget*) override { ++about_runs; }

  std::vector<ShownMessage> messages;
  std::function<void()> on_message;
  std::optional<QString> chart_answer;
  std::optional<QString> movie_answer;
  std::optional<QString> text_answer;
  std::function<bool(CompressOptions&)> compression_answer;
  QString chart_filter, movie_filter, movie_suffix;
  QString text_caption, text_prompt, text_initial;
  int text_max_length = 0;
  int compression_runs = 0;
  CompressionSample compression_sample;
  int about_runs = 0;
};

// What ffprobe reads of the first video stream of `path`: "" when it cannot read it.
inline std::string probe_video(const std::string& path, const std::string& entries) {
  const std::string command = "ffprobe -v error -select_streams v:0 -count_packets -show_entries " + entries +
                              " -of default=noprint_wrappers=1 '" + path + "' 2>/dev/null";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    if (pclose(pipe) != 0) output.clear();
  }
  return output;
}

// One value ("width", "nb_read_packets", ...) of probe_video's "key=value" lines, or -1.
inline long probe_number(const std::string& probe, const std::string& key) {
  std::istringstream in(probe);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

// How late the window answers while it converts: a timer asks every 10 ms, and the time between
// two of its ticks beyond 10 ms is how long an event (a key press, a repaint, a close) waited.
// quenbel-window-latency [FOURCC] [FRAMES] [WIDTH] [HEIGHT]   (default cvid 48 1280 720)
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <QAction>
#include <QTemporaryDir>
#include <QTimer>

#include "app/gui/quenbel_app.h"
#include "app/gui/user_prompts.h"
#include "app/settings.h"
#include "app/startup_values.h"
#include "convert/compress_options.h"

namespace {

class SilentPrompts : public UserPrompts {
 public:
  explicit SilentPrompts(QString movie) : movie_(std::move(movie)) {}
  void showMessage(QWidget*, const QString&, const QString& text) override {
    std::fprintf(stderr, "message: %s\n", text.toUtf8().constData());
  }
  std::optional<QString> chooseChart(QWidget*, const QString&) override { return std::nullopt; }
  std::optional<QString> chooseMovie(QWidget*, const QString&, const QString&) override { return movie_; }
  std::optional<QString> askText(QWidget*, const QString&, const QString&, const QString&, int) override {
    return std::nullopt;
  }
  bool editCompression(QWidget*, CompressOptions&, const CompressionSample&) override { return false; }
  void showAbout(QWidget*) override {}

 private:
  QString movie_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string code = argc > 1 ? argv[1] : "cvid";
  const int frames = argc > 2 ? std::atoi(argv[2]) : 48;
  const int width = argc > 3 ? std::atoi(argv[3]) : 1280;
  const int height = argc > 4 ? std::atoi(argv[4]) : 720;
  if (code.size() != 4 || frames < 1 || width < 1 || height < 1) {
    std::fprintf(stderr, "usage: quenbel-window-latency [FOURCC] [FRAMES] [WIDTH] [HEIGHT]\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir dir;
  const std::string base = dir.path().toStdString() + "/noise";
  // Noise pictures, each its own, so that no compressor has an easy time.
  std::mt19937 random(1);
  for (int i = 1; i <= frames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.PPM", i);
    std::FILE* out = std::fopen((base + name).c_str(), "wb");
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    std::vector<unsigned char> row(std::size_t(width) * 3);
    for (int y = 0; y < height; ++y) {
      for (auto& byte : row) byte = static_cast<unsigned char>(random() >> 24);
      std::fwrite(row.data(), 1, row.size(), out);
    }
    std::fclose(out);
  }
  std::FILE* chart = std::fopen((base + ".TCH").c_str(), "wb");
  std::fprintf(chart, "noise[1-%d]\n", frames);
  std::fclose(chart);

  StartupValues startup;
  std::string extension = "PPM";
  CompressOptions options = default_compress_options();
  options.fccHandler = make_fourcc(code[0], code[1], code[2], code[3]);
  SilentPrompts prompts(dir.path() + QStringLiteral("/noise.avi"));
  quenbelApp app(argc, argv, startup, extension, options, &prompts);
  app.setQuitOnLastWindowClosed(false);
  app.InitInstance();
  app.ChartFileData.FileName = base + ".TCH";
  app.OpenChart(nullptr);

  using clock = std::chrono::steady_clock;
  std::vector<double> late_ms;
  auto last = clock::now();
  QTimer probe;
  probe.setInterval(10);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const auto now = clock::now();
    late_ms.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - last).count() - 10.0));
    last = now;
  });
  probe.start();
  const auto start = clock::now();
  app.UpdateCommandEnablers();
  app.action(24334)->trigger();  // File > Save As
  const auto end = clock::now();
  const double seconds = std::chrono::duration<double>(end - start).count();
  probe.stop();
  // The wait from the last tick to the end of the run counts too: a window that never ticks
  // waited the whole run.
  late_ms.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(end - last).count() - 10.0));
  std::sort(late_ms.begin(), late_ms.end());
  const auto at = [&](double share) { return late_ms[std::min(late_ms.size() - 1, std::size_t(share * late_ms.size()))]; };
  std::printf("%s %d x %d, %d frames in %.2f s: %zu ticks, events late by median %.1f ms, 99%% %.1f ms, max %.1f ms\n",
              code.c_str(), width, height, frames, seconds, late_ms.size(), at(0.5), at(0.99), late_ms.back());
  return 0;
}

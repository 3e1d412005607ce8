#include "app/console_frontend.h"

#include <unistd.h>

#include <cinttypes>
#include <algorithm>
#include <cmath>

#include "convert/conversion_run.h"
#include "platform/ascii_case.h"
#include "platform/shift_jis.h"
#include "platform/translate.h"

namespace {

// The progress line is redrawn at most this often.
constexpr auto redraw_interval = std::chrono::milliseconds(100);

std::string clock_text(double seconds) {
  const auto total = static_cast<std::int64_t>(std::llround(seconds));
  char text[48];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", total / 3600, int(total / 60 % 60), int(total % 60));
  else
    std::snprintf(text, sizeof text, "%d:%02d", int(total / 60), int(total % 60));
  return text;
}

}  // namespace

std::string progress_text(std::int64_t frames_done, std::int64_t frames_total, double seconds_elapsed) {
  ProgressFigures figures;
  figures.frames_done = frames_done;
  figures.frames_total = frames_total;
  if (frames_done > 0 && seconds_elapsed > 0) {
    figures.frames_per_second = double(frames_done) / seconds_elapsed;
    if (frames_total >= frames_done) figures.seconds_left = double(frames_total - frames_done) / figures.frames_per_second;
  }
  return progress_text(figures);
}

std::string progress_text(const ProgressFigures& figures) {
  char text[96];
  std::string line =
      tr_fill("%1/%2 フレーム", {std::to_string(figures.frames_done), std::to_string(figures.frames_total)});
  if (figures.frames_per_second > 0) {
    std::snprintf(text, sizeof text, "  %.1f fps", figures.frames_per_second);
    line += text;
    if (figures.seconds_left >= 0) line += tr_fill("  残り %1", {clock_text(figures.seconds_left)});
  }
  return line;
}

std::string terminal_safe(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // C1 controls arrive in UTF-8 as C2 80..C2 9F; some terminals act on them like ESC [.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (ascii_control(byte) || c1) {
      const unsigned value = c1 ? static_cast<unsigned char>(text[++i]) : byte;
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", value);
      shown += escaped;
    } else {
      shown += char(byte);
    }
  }
  return shown;
}

ConsoleFrontend::ConsoleFrontend(std::FILE* out, const std::atomic<bool>* interrupted, bool progress)
    : out_(out),
      interrupted_(interrupted),
      terminal_(progress && out && isatty(fileno(out))) {}

void ConsoleFrontend::ProcessMessages() {
  // The console's only message is an interrupt; it does what closing the window does.
  if (interrupted_ && interrupted_->load() && run_) run_->stop();
}

void ConsoleFrontend::clear_line() {
  if (line_drawn_) {
    std::fputs("\r\033[K", out_);
    line_drawn_ = false;
  }
}

void ConsoleFrontend::ShowPicture(const Dib*, const std::string& status_text) {
  // Only the wait for a picture is worth a line: everything else is in the progress line.
  if (!terminal_ || !run_ || !run_->status().waiting() || status_text.empty()) return;
  // The status holds the picture's name as the chart spells it, possibly in Shift-JIS.
  std::string text = terminal_safe(display_name(status_text));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  clear_line();
  std::fputs(text.c_str(), out_);
  std::fflush(out_);
  line_drawn_ = true;
}

void ConsoleFrontend::ShowMessage(const std::string& text) {
  clear_line();
  std::fprintf(out_, "Quenbel: %s\n", terminal_safe(text).c_str());
  std::fflush(out_);
}

void ConsoleFrontend::ShowMessageWithCause(const std::string& text, const std::string& cause) {
  ShowMessage(text);
  if (cause.empty()) return;
  std::fprintf(out_, "  %s\n", terminal_safe(cause).c_str());
  std::fflush(out_);
}

void ConsoleFrontend::ShowProgress(const ProgressFigures& figures) {
  // While the run waits, the line says what it waits for (ShowPicture).
  if (!terminal_ || figures.waiting) return;
  const auto now = std::chrono::steady_clock::now();
  // Frames may reach the file in a burst and then none for a long while (whole key-frame runs
  // encoded side by side): a line left behind by more than a hundredth of the frames is drawn
  // however recent the last one is.
  const std::int64_t behind = figures.frames_done - drawn_done_;
  if (started_ && now - last_draw_ < redraw_interval && figures.frames_done < figures.frames_total &&
      behind < std::max<std::int64_t>(1, figures.frames_total / 100))
    return;
  started_ = true;
  last_draw_ = now;
  drawn_done_ = figures.frames_done;
  clear_line();
  std::fputs(progress_text(figures).c_str(), out_);
  std::fflush(out_);
  line_drawn_ = true;
}

void ConsoleFrontend::finish() {
  if (line_drawn_) {
    std::fputc('\n', out_);
    std::fflush(out_);
    line_drawn_ = false;
  }
}

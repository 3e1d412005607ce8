/*
 * Gives the conversion run tests their input, an observer and a judge. write_picture and
 * write_file put source files on disk, RecordingFrontend stands where the user interface would and
 * keeps what a run reports to it, and probe_movie and decoded_colours start ffprobe and ffmpeg
 * through run_command to read the movie from outside the test process. Paths pass through quoted
 * before they enter a command line. The helpers share nothing but the files on disk, so a movie
 * has to be finished before it is probed.
 */
#pragma once
// What the conversion run tests share: a scratch directory, pictures written through the image
// library, a frontend that records what the run shows, and ffprobe/ffmpeg as judges of movies.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "convert/compress_options.h"
#include "convert/frontend.h"
#include "image/dib.h"
#include "image/image_file.h"
#include "tests/support/files.h"
#include "tests/support/scratch_dir.h"

namespace run_test {

namespace fs = std::filesystem;

using quenbel_test::read_text;
using quenbel_test::ScratchDir;

// A picture of one colour, in the format its extension names (BMP 24 bits, PPM ...).
inline bool write_picture(const std::string& path, int width, int height, unsigned red, unsigned green,
                          unsigned blue) {
  // Both sizes are narrowed to 16 bits, so they have to stay within 32767 to arrive as given.
  ImageFile* file = image_open_write(path, std::int16_t(width), std::int16_t(height), 0);
  if (!file) return false;
  std::vector<PixelWord> line(std::size_t(width), make_pixel(red, green, blue));
  bool ok = true;
  // The write stands before "&& ok", so later lines still go out after a failure, and one failed
  // line keeps the result false.
  for (int y = 0; y < height; ++y) ok = image_write_line(file, line.data()) == 1 && ok;
  // The close comes first in the expression; the other way round, a failed line would skip it and
  // leave the file open.
  return image_close(file) == 1 && ok;
}

inline std::string write_file(const std::string& path, const std::string& bytes) {
  // Binary mode keeps line ends as given. The stream closes when the function returns, before the
  // caller uses the path.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path;
}

// Uncompressed frames: every written picture is one packet of its own, whatever else it holds.
inline CompressOptions uncompressed_options() {
  CompressOptions options;
  options.fccType = streamtypeVIDEO;
  options.fccHandler = make_fourcc('D', 'I', 'B', ' ');
  options.dwFlags = AVICOMPRESSF_VALID;
  return options;
}

// Plain counters and lists that a test reads after the run, or from on_process while it is still
// going.
struct RecordingFrontend : Frontend {
  std::vector<std::string> messages;
  std::vector<std::string> status_texts;  // every ShowPicture's text
  int pictures_shown = 0;
  int fits = 0, fit_width = 0, fit_height = 0;
  int process_calls = 0;
  // -1 tells "nothing reported yet" from a reported 0.
  std::int64_t progress_done = -1, progress_total = -1;
  std::function<void()> on_process;
  bool shows_pictures = true;

  bool ShowsPictures() const override { return shows_pictures; }
  void ProcessMessages() override {
    // Counted before the hook runs, so on_process sees 1 during the first call and can act at a
    // chosen one.
    ++process_calls;
    if (on_process) on_process();
  }
  void FitToPicture(const Dib& picture) override {
    ++fits;
    fit_width = picture.width();
    fit_height = picture.height();
  }
  void ShowPicture(const Dib* picture, const std::string& status_text) override {
    // A null picture still records its text, so status_texts can be longer than pictures_shown.
    if (picture) ++pictures_shown;
    status_texts.push_back(status_text);
  }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ReportProgress(std::int64_t done, std::int64_t total) override {
    // Only the latest pair is kept.
    progress_done = done;
    progress_total = total;
  }
};

// Collects stdout only. A pipe that cannot be opened gives an empty string, and the exit status is
// dropped, so callers judge by the text.
inline std::string run_command(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    std::array<char, 4096> buffer;
    std::size_t got;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), got);
    pclose(pipe);
  }
  return output;
}

// Closes the quotes around each apostrophe and escapes it: it's becomes 'it'\''s'.
inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// What ffprobe reads of a movie's video stream.
struct MovieProbe {
  bool readable = false;
  std::string frame_rate;                 // "30/1"
  // Stays -1 when ffprobe gives no count or "N/A".
  long frames = -1;                       // the stream's length in frames
  int width = 0, height = 0;
  std::vector<long> picture_positions;    // pts of the packets that hold a picture (size > 0)
};

inline MovieProbe probe_movie(const std::string& path) {
  MovieProbe probe;
  const std::string stream = run_command("ffprobe -v error -select_streams v:0 -show_entries "
                                         "stream=r_frame_rate,nb_frames,width,height -of default=nw=1 " +
                                         quoted(path) + " 2>/dev/null");
  std::istringstream lines(stream);
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "r_frame_rate") probe.frame_rate = value;
    // std::stol throws on text without a number, hence the test for "N/A".
    if (key == "nb_frames" && value != "N/A") probe.frames = std::stol(value);
    if (key == "width") probe.width = std::stoi(value);
    if (key == "height") probe.height = std::stoi(value);
  }
  probe.readable = !probe.frame_rate.empty();
  const std::string packets = run_command("ffprobe -v error -select_streams v:0 -show_entries packet=pts,size "
                                          "-of csv=p=0 " + quoted(path) + " 2>/dev/null");
  std::istringstream rows(packets);
  for (std::string row; std::getline(rows, row);) {
    const auto comma = row.find(',');
    if (comma == std::string::npos) continue;
    // A row is "pts,size": "6,812" adds position 6, while "5,0" is an empty chunk and adds
    // nothing.
    if (std::stol(row.substr(comma + 1)) > 0) probe.picture_positions.push_back(std::stol(row.substr(0, comma)));
  }
  return probe;
}

// The colour of the top-left pixel of every picture packet, decoded by ffmpeg, in movie order.
inline std::vector<std::array<int, 3>> decoded_colours(const std::string& path, int width, int height) {
  const std::string raw = run_command("ffmpeg -v error -i " + quoted(path) +
                                      " -vsync passthrough -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
  std::vector<std::array<int, 3>> colours;
  // Width and height must be the movie's own, or the cuts between frames fall in the wrong places;
  // 4 by 2 pixels make 24 bytes.
  const std::size_t frame_size = std::size_t(width) * std::size_t(height) * 3;
  // A frame size of 0 would never advance, so it ends the loop at once. An incomplete last frame
  // is left out.
  for (std::size_t at = 0; frame_size && at + frame_size <= raw.size(); at += frame_size)
    colours.push_back({int(std::uint8_t(raw[at])), int(std::uint8_t(raw[at + 1])), int(std::uint8_t(raw[at + 2]))});
  return colours;
}

}  // namespace run_test

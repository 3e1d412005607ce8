#pragma once
// Helpers of the movie tests: small pictures built in the test, a scratch directory, and the
// independent readers (ffprobe, ffmpeg, GStreamer) that judge the files.
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "convert/compress_options.h"
#include "image/dib.h"
#include "tests/support/files.h"
#include "tests/support/movie.h"
#include "tests/support/scratch_dir.h"

namespace avi_test {

using quenbel_test::read_bytes;
using quenbel_test::ScratchDir;
using quenbel_test::write_movie;

// Runs a shell command (paths inside it are our own scratch names) and gives its stdout.
inline std::string run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  std::size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

inline std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// ffprobe's view of the video packets: one "dts,size,flags" line each (the AVI reader gives H.264
// no pts), empty chunks left out. `pts` holds the frame position.
struct ProbePacket {
  long pts;
  long size;
  bool key;
};
inline std::vector<ProbePacket> probe_packets(const std::string& file) {
  std::vector<ProbePacket> out;
  for (const std::string& line :
       lines(run("ffprobe -v error -select_streams v:0 -show_entries packet=dts,size,flags -of csv=p=0 " +
                 quoted(file)))) {
    ProbePacket p{};
    char flags[16] = {};
    if (std::sscanf(line.c_str(), "%ld,%ld,%15s", &p.pts, &p.size, flags) >= 2) {
      p.key = flags[0] == 'K';
      if (p.size > 0) out.push_back(p);
    }
  }
  return out;
}

// One stream entry of ffprobe, e.g. "codec_name", "width", "r_frame_rate", "nb_frames".
inline std::string probe_stream(const std::string& file, const std::string& entry) {
  std::string v = run("ffprobe -v error -select_streams v:0 -show_entries stream=" + entry +
                      " -of default=nw=1:nk=1 " + quoted(file));
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.pop_back();
  return v;
}

// Every decoded picture as top-down RGB rows, no padding, in decoding order (no frames repeated
// for the empty chunks), through ffmpeg.
inline std::vector<std::uint8_t> ffmpeg_rgb_frames(const std::string& file) {
  const std::string out = file + ".ffmpeg.rgb";
  run("ffmpeg -v error -y -i " + quoted(file) + " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 " + quoted(out));
  return read_bytes(out);
}

// Every movie frame as a player shows it, one per frame position at `rate` frames a second:
// ffmpeg's fps filter holds each picture until the next one's time.
inline std::vector<std::uint8_t> ffmpeg_rgb_movie_frames(const std::string& file, int rate) {
  const std::string out = file + ".held.rgb";
  run("ffmpeg -v error -y -i " + quoted(file) + " -vf fps=" + std::to_string(rate) +
      " -fps_mode passthrough -f rawvideo -pix_fmt rgb24 " + quoted(out));
  return read_bytes(out);
}

// The same through GStreamer's own AVI demuxer and converter; its RGB rows are padded to 4 bytes,
// which is taken out here.
inline std::vector<std::uint8_t> gstreamer_rgb_frames(const std::string& file, int width) {
  const std::string out = file + ".gst.rgb";
  run("gst-launch-1.0 -q filesrc location=" + quoted(file) +
      " ! avidemux ! videoconvert ! video/x-raw,format=RGB ! filesink location=" + quoted(out) + " 2>&1");
  const std::vector<std::uint8_t> padded = read_bytes(out);
  const std::size_t row = std::size_t(width) * 3, stride = (row + 3) & ~std::size_t(3);
  std::vector<std::uint8_t> rows;
  for (std::size_t at = 0; at + stride <= padded.size(); at += stride)
    rows.insert(rows.end(), padded.begin() + long(at), padded.begin() + long(at + row));
  return rows;
}

// A test picture whose every pixel depends on x, y and `seed`. 8-bit pictures get a colour table
// of `colours` distinct colours chosen by `palette_seed`.
inline std::unique_ptr<Dib> make_picture(int width, int height, int bits, int seed = 0, int colours = 256,
                                         int palette_seed = 0) {
  std::vector<RgbQuad> table;
  if (bits == 8)
    for (int i = 0; i < colours; ++i)
      table.push_back(RgbQuad{std::uint8_t(i * 3 + palette_seed), std::uint8_t(255 - i),
                              std::uint8_t(i * 7 + 11 * palette_seed), 0});
  auto dib = Dib::create(width, height, bits, table);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dib->row(y);
    std::fill(row, row + dib->stride(), std::uint8_t(0));
    for (int x = 0; x < width; ++x) {
      if (bits == 8) {
        row[x] = std::uint8_t((x + 3 * y + seed) % colours);
      } else {
        row[3 * x] = std::uint8_t(x * 5 + y + seed);
        row[3 * x + 1] = std::uint8_t(y * 9 + seed * 3);
        row[3 * x + 2] = std::uint8_t((x ^ y) * 3 + seed * 7);
      }
    }
  }
  return dib;
}

// One colour all over.
inline std::unique_ptr<Dib> make_uniform(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto dib = Dib::create(width, height, 24);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = dib->row(y);
    std::fill(row, row + dib->stride(), std::uint8_t(0));
    for (int x = 0; x < width; ++x) {
      row[3 * x] = b;
      row[3 * x + 1] = g;
      row[3 * x + 2] = r;
    }
  }
  return dib;
}

// The picture as a decoder should give it back: top-down RGB rows without padding.
inline std::vector<std::uint8_t> expected_rgb(const Dib& dib) {
  std::vector<std::uint8_t> out;
  for (int t = 0; t < dib.height(); ++t) {
    const std::uint8_t* row = dib.row(dib.height() - 1 - t);
    for (int x = 0; x < dib.width(); ++x) {
      if (dib.bit_count() == 8) {
        const RgbQuad& q = dib.colours()[row[x]];
        out.insert(out.end(), {q.rgbRed, q.rgbGreen, q.rgbBlue});
      } else {
        out.insert(out.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
      }
    }
  }
  return out;
}

inline CompressOptions options_for(const char* code) {
  CompressOptions o;
  o.fccType = streamtypeVIDEO;
  o.fccHandler = make_fourcc(code[0], code[1], code[2], code[3]);
  o.dwKeyFrameEvery = 7;
  o.dwQuality = 6500;
  o.dwFlags = 0;
  return o;
}

// The fields of the AVI headers a test looks at, read from the file's first bytes.
struct AviHeaders {
  bool found = false;
  std::uint32_t avih_max_bytes_per_sec = 0, avih_total_frames = 0;
  std::uint32_t strh_type = 0, strh_handler = 0, strh_flags = 0, strh_scale = 0, strh_rate = 0, strh_start = 0,
                strh_length = 0, strh_buffer_size = 0, strh_quality = 0;
  std::int16_t rc_left = 0, rc_top = 0, rc_right = 0, rc_bottom = 0;
  std::uint32_t strf_size = 0, bi_size = 0, bi_clr_used = 0;
  std::int32_t bi_width = 0, bi_height = 0;
  std::uint16_t bi_bit_count = 0;
  std::vector<std::uint8_t> colour_table;
};

inline std::uint32_t le32(const std::vector<std::uint8_t>& d, std::size_t at) {
  return at + 4 <= d.size() ? std::uint32_t(d[at]) | (std::uint32_t(d[at + 1]) << 8) |
                                  (std::uint32_t(d[at + 2]) << 16) | (std::uint32_t(d[at + 3]) << 24)
                            : 0;
}
inline std::uint16_t le16(const std::vector<std::uint8_t>& d, std::size_t at) {
  return at + 2 <= d.size() ? std::uint16_t(d[at] | (d[at + 1] << 8)) : 0;
}

inline AviHeaders read_avi_headers(const std::string& file) {
  AviHeaders h;
  const std::vector<std::uint8_t> d = read_bytes(file);
  auto id = [&](std::size_t at, const char* s) { return at + 4 <= d.size() && std::equal(s, s + 4, d.begin() + long(at)); };
  if (!id(0, "RIFF") || !id(8, "AVI ") || !id(12, "LIST") || !id(20, "hdrl")) return h;
  const std::size_t end = std::min(d.size(), std::size_t(20 + le32(d, 16)));
  for (std::size_t p = 24; p + 8 <= end; p += 8 + ((le32(d, p + 4) + 1) & ~1u)) {
    if (id(p, "avih")) {
      h.avih_max_bytes_per_sec = le32(d, p + 12);
      h.avih_total_frames = le32(d, p + 8 + 16);
    }
    if (!id(p, "LIST") || !id(p + 8, "strl")) continue;
    const std::size_t strl_end = std::min(end, std::size_t(p + 8 + le32(d, p + 4)));
    for (std::size_t q = p + 12; q + 8 <= strl_end; q += 8 + ((le32(d, q + 4) + 1) & ~1u)) {
      const std::size_t s = q + 8;
      if (id(q, "strh")) {
        h.found = true;
        h.strh_type = le32(d, s);
        h.strh_handler = le32(d, s + 4);
        h.strh_flags = le32(d, s + 8);
        h.strh_scale = le32(d, s + 20);
        h.strh_rate = le32(d, s + 24);
        h.strh_start = le32(d, s + 28);
        h.strh_length = le32(d, s + 32);
        h.strh_buffer_size = le32(d, s + 36);
        h.strh_quality = le32(d, s + 40);
        h.rc_left = std::int16_t(le16(d, s + 48));
        h.rc_top = std::int16_t(le16(d, s + 50));
        h.rc_right = std::int16_t(le16(d, s + 52));
        h.rc_bottom = std::int16_t(le16(d, s + 54));
      } else if (id(q, "strf")) {
        h.strf_size = le32(d, q + 4);
        h.bi_size = le32(d, s);
        h.bi_width = std::int32_t(le32(d, s + 4));
        h.bi_height = std::int32_t(le32(d, s + 8));
        h.bi_bit_count = le16(d, s + 14);
        h.bi_clr_used = le32(d, s + 32);
        if (s + h.strf_size <= d.size() && h.strf_size > 40)
          h.colour_table.assign(d.begin() + long(s + 40), d.begin() + long(s + h.strf_size));
      }
    }
  }
  return h;
}

}  // namespace avi_test

// Draws the pictures of examples/anim.tch into a directory: a ball bouncing on a floor, 320 x 240,
// as 24-bit Windows bitmaps, and a title card as a Portable Pixmap. Written through the image
// library's own writers.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "image/image_file.h"

namespace {

constexpr int width = 320;
constexpr int height = 240;
constexpr int frames = 24;
constexpr int floor_y = 200;
constexpr int radius = 24;
constexpr double pi = 3.14159265358979323846;

struct Colour {
  int red, green, blue;
};

Colour mix(Colour a, Colour b, double t) {
  auto channel = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
  return {channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)};
}

// The ball's centre and squash in picture `frame` (1 to 24) of one bounce: it leaves the floor
// at the first picture, is highest half-way and lands at the last.
struct Ball {
  double x, y, squash;
};

Ball ball_at(int frame) {
  const double t = double(frame - 1) / double(frames - 1);
  const double height_above = 150.0 * 4.0 * t * (1.0 - t);
  const double squash = height_above < 8.0 ? 1.0 - (8.0 - height_above) / 32.0 : 1.0;
  const double x = width / 2.0 + 90.0 * std::sin(2.0 * pi * t);
  return {x, floor_y - radius * squash - height_above, squash};
}

Colour background(int x, int y) {
  if (y >= floor_y) return ((x / 16 + y / 16) % 2) ? Colour{90, 70, 50} : Colour{110, 88, 64};
  return mix(Colour{40, 90, 200}, Colour{200, 225, 255}, double(y) / floor_y);
}

Colour pixel_of_frame(const Ball& ball, int x, int y) {
  // A shadow on the floor that shrinks as the ball rises.
  const double rise = (floor_y - radius - ball.y) / 150.0;
  const double shadow_rx = radius * (1.2 - 0.6 * rise), shadow_ry = 5.0;
  const double sx = (x - ball.x) / shadow_rx, sy = (y - (floor_y + 3)) / shadow_ry;
  Colour c = background(x, y);
  if (sx * sx + sy * sy <= 1.0) c = mix(c, Colour{0, 0, 0}, 0.5);
  const double rx = radius / ball.squash, ry = radius * ball.squash;
  const double dx = (x - ball.x) / rx, dy = (y - ball.y) / ry;
  const double d = dx * dx + dy * dy;
  if (d <= 1.0) {
    // Lit from the top left.
    const double light = std::max(0.0, 1.0 - std::hypot(dx + 0.4, dy + 0.4) / 1.6);
    c = mix(Colour{170, 20, 30}, Colour{255, 230, 230}, light * light);
  }
  return c;
}

Colour pixel_of_title(int x, int y) {
  // Concentric rings around a ball resting in the middle.
  const double dx = x - width / 2.0, dy = y - height / 2.0;
  const double r = std::hypot(dx, dy);
  if (r < 40) return mix(Colour{170, 20, 30}, Colour{255, 230, 230}, std::max(0.0, 1.0 - std::hypot(dx + 15, dy + 15) / 55));
  return (int(r) / 12) % 2 ? Colour{20, 30, 80} : Colour{240, 200, 60};
}

template <typename PixelFn>
bool write_picture(const std::string& path, PixelFn pixel) {
  ImageFile* file = image_open_write(path, width, height, 0);
  if (!file) {
    std::fprintf(stderr, "make-example-pictures: cannot create %s\n", path.c_str());
    return false;
  }
  std::vector<PixelWord> line(width);
  bool ok = true;
  for (int y = 0; y < height && ok; ++y) {  // the writers take the top line first
    for (int x = 0; x < width; ++x) {
      const Colour c = pixel(x, y);
      line[std::size_t(x)] = make_pixel(unsigned(c.red), unsigned(c.green), unsigned(c.blue));
    }
    ok = image_write_line(file, line.data()) == 1;
  }
  if (image_close(file) != 1) ok = false;
  if (!ok) std::fprintf(stderr, "make-example-pictures: cannot write %s\n", path.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-example-pictures DIRECTORY\n"
                         "Draws ball001.BMP ... ball024.BMP and title.ppm for examples/anim.tch.\n");
    return 2;
  }
  std::string dir = argv[1];
  if (!dir.empty() && dir.back() != '/') dir += '/';
  bool ok = write_picture(dir + "title.ppm", pixel_of_title);
  for (int frame = 1; frame <= frames && ok; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "ball%03d.BMP", frame);
    const Ball ball = ball_at(frame);
    ok = write_picture(dir + name, [&ball](int x, int y) { return pixel_of_frame(ball, x, y); });
  }
  return ok ? 0 : 1;
}

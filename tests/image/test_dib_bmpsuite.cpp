// The bitmap reader against bmpsuite 2.8: every good file decodes to the colours an independent
// reader gives, every questionable file is read or refused as decided here, every bad file is
// refused or read into a well-formed bitmap (the sanitizer build judges that nothing faults).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "image/dib.h"
#include "tests/image/dib_support.h"
#include "tests/support/test_data.h"

namespace fs = std::filesystem;

namespace {

const fs::path suite = quenbel_test::test_data_file("bmpsuite");

struct SuiteFile {
  const char* path;
  bool read;          // false: the reader refuses the file
  const char* judge;  // reader of dib_reference.py, or null for no pixel comparison
  int tolerance;      // largest difference allowed per colour byte
};

// Where readers disagree the judge is chosen with care: Pillow and ImageMagick truncate 5- and
// 6-bit channels where we round (bmpsuite's own renderings round, so rgb16 white is 255), Pillow
// 9.4 misreads pal4rle and ImageMagick 6 shifts 4-bit palettes, so those take bmpsuite's own
// rendering of the same picture. Channels wider than 8 bits round differently by one unit.
const SuiteFile suite_files[] = {
    {"g/pal1.bmp", true, "pillow", 0},
    {"g/pal1bg.bmp", true, "pillow", 0},
    {"g/pal1wb.bmp", true, "pillow", 0},
    {"g/pal4.bmp", true, "pillow", 0},
    {"g/pal4gs.bmp", true, "pillow", 0},
    {"g/pal4rle.bmp", true, "suite:pal4", 0},
    {"g/pal8-0.bmp", true, "pillow", 0},
    {"g/pal8.bmp", true, "pillow", 0},
    {"g/pal8gs.bmp", true, "pillow", 0},
    {"g/pal8nonsquare.bmp", true, "pillow", 0},
    {"g/pal8os2.bmp", true, "pillow", 0},
    {"g/pal8rle.bmp", true, "pillow", 0},
    {"g/pal8topdown.bmp", true, "pillow", 0},
    {"g/pal8v4.bmp", true, "pillow", 0},
    {"g/pal8v5.bmp", true, "pillow", 0},
    {"g/pal8w124.bmp", true, "pillow", 0},
    {"g/pal8w125.bmp", true, "pillow", 0},
    {"g/pal8w126.bmp", true, "pillow", 0},
    {"g/rgb16-565.bmp", true, "suite:rgb16-565", 0},
    {"g/rgb16-565pal.bmp", true, "suite:rgb16-565", 0},
    {"g/rgb16.bmp", true, "suite:rgb16", 0},
    {"g/rgb16bfdef.bmp", true, "suite:rgb16", 0},
    {"g/rgb24.bmp", true, "pillow", 0},
    {"g/rgb24pal.bmp", true, "pillow", 0},
    {"g/rgb32.bmp", true, "pillow", 0},
    {"g/rgb32bf.bmp", true, "magick", 0},
    {"g/rgb32bfdef.bmp", true, "pillow", 0},

    {"q/pal1huffmsb.bmp", false, nullptr, 0},  // OS/2 Huffman 1D compression
    {"q/pal1p1.bmp", true, "suite:pal1p1", 0},  // one-colour table: index 1 shows black
    {"q/pal2.bmp", true, "suite:pal2", 0},
    {"q/pal2color.bmp", true, "suite:pal2color", 0},
    {"q/pal4rlecut.bmp", true, "suite:pal4rlecut-0", 0},  // skipped pixels are index 0
    {"q/pal4rletrns.bmp", true, "suite:pal4rletrns-0", 0},
    {"q/pal8offs.bmp", true, "pillow", 0},
    {"q/pal8os2-hs.bmp", true, "pillow", 0},
    {"q/pal8os2-sz.bmp", true, "pillow", 0},
    {"q/pal8os2sp.bmp", true, "pillow", 0},
    {"q/pal8os2v2-16.bmp", true, "magick", 0},
    {"q/pal8os2v2-40sz.bmp", true, "pillow", 0},
    {"q/pal8os2v2-sz.bmp", true, "pillow", 0},
    {"q/pal8os2v2.bmp", true, "pillow", 0},
    {"q/pal8oversizepal.bmp", true, "suite:pal8", 0},  // the first 256 of 300 entries
    {"q/pal8rlecut.bmp", true, "suite:pal8rlecut-0", 0},
    {"q/pal8rletrns.bmp", true, "suite:pal8rletrns-0", 0},
    {"q/rgb16-231.bmp", true, "suite:rgb16-231", 0},
    {"q/rgb16-3103.bmp", true, "suite:rgb16-3103", 0},
    {"q/rgb16faketrns.bmp", true, "suite:rgb16", 0},
    {"q/rgb24jpeg.bmp", false, nullptr, 0},   // embedded JPEG
    {"q/rgb24largepal.bmp", true, "pillow", 0},
    {"q/rgb24lprof.bmp", true, "pillow", 0},  // colour profiles are not applied
    {"q/rgb24png.bmp", false, nullptr, 0},    // embedded PNG
    {"q/rgb24prof.bmp", true, "pillow", 0},
    {"q/rgb24prof2.bmp", true, "pillow", 0},
    {"q/rgb24rle24.bmp", false, nullptr, 0},  // OS/2 RLE24
    {"q/rgb32-111110.bmp", true, "magick", 1},
    {"q/rgb32-7187.bmp", true, "suite:rgb32-7187", 1},
    {"q/rgb32-xbgr.bmp", true, "pillow", 0},
    {"q/rgb32fakealpha.bmp", true, "pillow", 0},
    {"q/rgb32h52.bmp", true, "magick", 0},
    // Alpha is dropped; the references disagree on the colour under transparent pixels.
    {"q/rgba16-1924.bmp", true, nullptr, 0},
    {"q/rgba16-4444.bmp", true, nullptr, 0},
    {"q/rgba16-5551.bmp", true, "pillow", 1},
    {"q/rgba32-1.bmp", true, "pillow", 0},
    {"q/rgba32-1010102.bmp", true, "magick", 1},
    {"q/rgba32-2.bmp", true, "magick", 0},
    {"q/rgba32-61754.bmp", true, "suite:rgba32-61754", 1},
    {"q/rgba32-81284.bmp", true, "magick", 1},
    {"q/rgba32abf.bmp", true, nullptr, 0},
    {"q/rgba32h56.bmp", true, "magick", 0},
    {"q/rgba64.bmp", false, nullptr, 0},  // 64 bits per pixel

    {"b/badbitcount.bmp", false, nullptr, 0},
    {"b/badbitssize.bmp", true, nullptr, 0},  // the image-size field is not needed
    {"b/baddens1.bmp", true, nullptr, 0},
    {"b/baddens2.bmp", true, nullptr, 0},
    {"b/badfilesize.bmp", true, nullptr, 0},
    {"b/badheadersize.bmp", false, nullptr, 0},
    {"b/badpalettesize.bmp", true, nullptr, 0},  // the table is cut to 256 entries
    {"b/badplanes.bmp", false, nullptr, 0},
    {"b/badrle.bmp", true, nullptr, 0},  // runs past the edges are cut
    {"b/badrle4.bmp", true, nullptr, 0},
    {"b/badrle4bis.bmp", true, nullptr, 0},
    {"b/badrle4ter.bmp", true, nullptr, 0},
    {"b/badrlebis.bmp", true, nullptr, 0},
    {"b/badrleter.bmp", true, nullptr, 0},
    {"b/badwidth.bmp", false, nullptr, 0},
    {"b/pal8badindex.bmp", true, nullptr, 0},  // missing entries show black
    {"b/reallybig.bmp", false, nullptr, 0},
    {"b/rgb16-880.bmp", true, nullptr, 0},  // no blue bits: blue is 0
    {"b/rletopdown.bmp", false, nullptr, 0},
    {"b/shortfile.bmp", false, nullptr, 0},  // truncated pixel data
};

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;  // top line first
};

Picture read_ppm(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxval = 0;
  Picture p;
  in >> magic >> p.width >> p.height >> maxval;
  in.get();
  if (magic != "P6" || maxval != 255 || p.width < 1 || p.height < 1) return {};
  p.rgb.resize(std::size_t(p.width) * std::size_t(p.height) * 3);
  in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
  if (!in) return {};
  return p;
}

Picture reference(const char* judge, const fs::path& source, const fs::path& output) {
  const std::string command = std::string("/usr/bin/python3 '") + QUENBEL_SOURCE_DIR +
                              "/tests/image/dib_reference.py' '" + judge + "' '" + source.string() + "' '" +
                              output.string() + "'";
  if (std::system(command.c_str()) != 0) return {};
  return read_ppm(output);
}

void expect_well_formed(const Dib& dib) {
  EXPECT_EQ(dib.header().biSize, 40u);
  EXPECT_EQ(dib.header().biCompression, 0u);
  EXPECT_GT(dib.height(), 0);
  ASSERT_TRUE(dib.bit_count() == 8 || dib.bit_count() == 24);
  const std::size_t used = std::size_t(dib.width()) * std::size_t(dib.bit_count() / 8);
  for (int y = 0; y < dib.height(); ++y) {
    const std::uint8_t* row = dib.row(y);
    for (std::size_t i = used; i < dib.stride(); ++i) ASSERT_EQ(row[i], 0) << "padding of row " << y;
    if (dib.bit_count() == 8) {
      for (int x = 0; x < dib.width(); ++x) ASSERT_LT(row[x], dib.colours().size()) << "index at " << x << "," << y;
    }
  }
}

class BmpsuiteFile : public ::testing::TestWithParam<SuiteFile> {};

TEST_P(BmpsuiteFile, ReadOrRefusedAsDecided) {
  const SuiteFile& f = GetParam();
  const fs::path path = suite / f.path;
  ASSERT_TRUE(quenbel_test::test_data_present(path));
  const auto dib = read_dib_file(path.string());
  ASSERT_EQ(dib != nullptr, f.read) << (f.read ? "refused " : "read ") << f.path;
  if (!dib) return;
  expect_well_formed(*dib);
  if (f.judge == nullptr) return;

  dib_test::ScratchDir work(std::string("bmpsuite-") + fs::path(f.path).stem().string());
  const Picture ref = reference(f.judge, path, work.path() / "reference.ppm");
  ASSERT_FALSE(ref.rgb.empty()) << f.judge << " could not decode " << f.path;
  ASSERT_EQ(dib->width(), ref.width);
  ASSERT_EQ(dib->height(), ref.height);
  int differing = 0;
  std::string first;
  for (int y = 0; y < ref.height; ++y) {
    for (int x = 0; x < ref.width; ++x) {
      const dib_test::Rgb ours = dib_test::colour_at(*dib, x, y);
      const std::uint8_t* theirs = &ref.rgb[(std::size_t(y) * std::size_t(ref.width) + std::size_t(x)) * 3];
      const int d = std::max({std::abs(ours.r - theirs[0]), std::abs(ours.g - theirs[1]), std::abs(ours.b - theirs[2])});
      if (d > f.tolerance && differing++ == 0)
        first = "at " + std::to_string(x) + "," + std::to_string(y) + " ours " + std::to_string(ours.r) + " " +
                std::to_string(ours.g) + " " + std::to_string(ours.b) + ", " + f.judge + " " +
                std::to_string(theirs[0]) + " " + std::to_string(theirs[1]) + " " + std::to_string(theirs[2]);
    }
  }
  EXPECT_EQ(differing, 0) << "pixels differ from " << f.judge << ", first " << first;
}

INSTANTIATE_TEST_SUITE_P(Bmpsuite, BmpsuiteFile, ::testing::ValuesIn(suite_files), [](const auto& info) {
  std::string name = info.param.path;
  name.resize(name.size() - 4);
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

TEST(Bmpsuite, EveryFileOfTheSuiteHasADecision) {
  for (const char* folder : {"g", "q", "b"}) ASSERT_TRUE(quenbel_test::test_data_present(suite / folder));
  std::set<std::string> listed;
  for (const SuiteFile& f : suite_files) listed.insert(f.path);
  for (const char* folder : {"g", "q", "b"})
    for (const auto& entry : fs::directory_iterator(suite / folder))
      if (entry.path().extension() == ".bmp") {
        EXPECT_TRUE(listed.count(std::string(folder) + "/" + entry.path().filename().string()))
            << entry.path() << " has no row in suite_files";
      }
}

}  // namespace

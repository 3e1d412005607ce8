// The decoder road: which names and first bytes choose it, small PNGs written here byte by byte,
// and files that must be refused with a reason instead of a crash. Pictures written by real
// programs are judged against Pillow and ImageMagick in tests/convert/test_picture_formats.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "image/picture_decoder.h"
#include "image/picture_loader.h"
#include "tests/image/dib_support.h"
#include "tests/image/png_support.h"

using namespace dib_test;

namespace {

using namespace png_test;

// A PNG of `width` x `height` pixels with `channels` 8-bit samples each (2 grey + alpha, 3 RGB,
// 4 RGBA), its rows unfiltered in one stored deflate block.
Bytes png(std::uint32_t width, std::uint32_t height, int channels, const Bytes& samples) {
  Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  put32_be(header, width);
  put32_be(header, height);
  // PNG numbers its colour types by content: 4 is grey with alpha, 2 is RGB and 6 is RGBA, the
  // choice for any other channel count.
  const std::uint8_t colour_type = channels == 2 ? 4 : channels == 3 ? 2 : 6;
  // Bit depth 8 and the colour type, then zeros for the compression method, the filter method and
  // no interlacing.
  header.insert(header.end(), {8, colour_type, 0, 0, 0});
  chunk(out, "IHDR", header);
  Bytes raw;
  const std::size_t row = std::size_t(width) * std::size_t(channels);
  // Empty samples skip the loop, which gives a well-formed PNG whose header claims a size that its
  // data does not hold. Otherwise there must be height times row samples.
  for (std::size_t y = 0; y < height && !samples.empty(); ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), samples.begin() + std::ptrdiff_t(y * row), samples.begin() + std::ptrdiff_t((y + 1) * row));
  }
  chunk(out, "IDAT", zlib_stored(raw));
  chunk(out, "IEND", {});
  return out;
}

// Blue, green, red of the picture's pixel x on line y (top line 0).
std::vector<int> bgr(const Dib& dib, int x, int y) {
  const std::uint8_t* p = dib.row(dib.height() - 1 - y) + 3 * x;
  return {p[0], p[1], p[2]};
}

TEST(PictureDecoderNames, TheExtensionChoosesTheFormatInAnyCase) {
  // The whole last extension must match: a trailing blank, a longer word or a bare "png" gives
  // None, and in ".png.pic" only "pic" counts.
  const std::pair<const char*, PictureFormat> cases[] = {
      {"a.png", PictureFormat::Png},       {"A.PNG", PictureFormat::Png},      {"x/y.Png", PictureFormat::Png},
      {"a.jpg", PictureFormat::Jpeg},      {"a.JPEG", PictureFormat::Jpeg},    {"a.tif", PictureFormat::Tiff},
      {"a.TIFF", PictureFormat::Tiff},     {"a.tga", PictureFormat::Targa},    {"a.Exr", PictureFormat::OpenExr},
      {"a.webp", PictureFormat::WebP},     {"a.DPX", PictureFormat::Dpx},      {"png", PictureFormat::None},
      {"a.png ", PictureFormat::None},     {"a.pngx", PictureFormat::None},    {"a.bmp", PictureFormat::None},
      {"a.jpe", PictureFormat::None},      {"", PictureFormat::None},          {".png.pic", PictureFormat::None},
  };
  for (const auto& [name, format] : cases) EXPECT_EQ(picture_format_for_name(name), format) << '"' << name << '"';
}

TEST(PictureDecoderNames, FirstBytesShowTheFormatsWithASignature) {
  // A signature must be complete: seven of PNG's eight bytes are not enough, and RIFF counts only
  // with WEBP at offset 8, since other kinds of file share that start. TIFF and DPX are recognised
  // in both byte orders.
  const std::pair<Bytes, PictureFormat> cases[] = {
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0}, PictureFormat::Png},
      {{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A}, PictureFormat::None},  // one byte short
      {{0xFF, 0xD8, 0xFF, 0xE0}, PictureFormat::Jpeg},
      {{'I', 'I', 42, 0, 8, 0, 0, 0}, PictureFormat::Tiff},
      {{'M', 'M', 0, 42, 0, 0, 0, 8}, PictureFormat::Tiff},
      {{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}, PictureFormat::OpenExr},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'}, PictureFormat::WebP},
      {{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, PictureFormat::None},
      {{'S', 'D', 'P', 'X'}, PictureFormat::Dpx},
      {{'X', 'P', 'D', 'S'}, PictureFormat::Dpx},
      {{'B', 'M', 0, 0}, PictureFormat::None},
      {{'P', '6', '\n'}, PictureFormat::None},
      {{}, PictureFormat::None},
  };
  // The message prints -1 for the empty case, as there is no first byte to read.
  for (const auto& [bytes, format] : cases)
    EXPECT_EQ(picture_format_for_bytes(bytes), format) << "first byte " << (bytes.empty() ? -1 : bytes[0]);
}

TEST(PictureDecoder, RgbAndAlphaOverBlack) {
  // Line 0: red, half-transparent white; line 1: transparent green, opaque (10, 20, 30).
  const Bytes samples = {255, 0, 0, 255, 255, 255, 255, 128, 0, 255, 0, 0, 10, 20, 30, 255};
  const DecodedPicture picture = decode_picture(png(2, 2, 4, samples), PictureFormat::Png);
  ASSERT_NE(picture.dib, nullptr) << picture.problem;
  EXPECT_EQ(picture.dib->bit_count(), 24);
  EXPECT_EQ(bgr(*picture.dib, 0, 0), (std::vector<int>{0, 0, 255}));
  // White at alpha 128 over black keeps 128 in each channel; at alpha 0 the green on the next line
  // vanishes altogether.
  EXPECT_EQ(bgr(*picture.dib, 1, 0), (std::vector<int>{128, 128, 128}));  // 255 * 128 / 255
  EXPECT_EQ(bgr(*picture.dib, 0, 1), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(bgr(*picture.dib, 1, 1), (std::vector<int>{30, 20, 10}));
}

TEST(PictureDecoder, GreyWithAlphaIsExpanded) {
  const DecodedPicture picture = decode_picture(png(2, 1, 2, {200, 255, 200, 51}), PictureFormat::Png);
  ASSERT_NE(picture.dib, nullptr) << picture.problem;
  EXPECT_EQ(bgr(*picture.dib, 0, 0), (std::vector<int>{200, 200, 200}));
  // The single grey value is copied to all three channels and scaled by alpha: 200 * 51 / 255 =
  // 40.
  EXPECT_EQ(bgr(*picture.dib, 1, 0), (std::vector<int>{40, 40, 40}));  // 200 * 51 / 255
}

TEST(PictureDecoder, DamagedFilesAreRefusedWithAReason) {
  const Bytes good = png(3, 2, 3, Bytes(18, 99));
  Bytes bad_crc = good;
  // The signature, chunk length and chunk type take 16 bytes and the IHDR data 13, so byte 30
  // falls in the stored CRC. Width and height stay readable, and only the checksum gives the
  // damage away.
  bad_crc[30] ^= 0x40;  // a byte inside IHDR's data
  Bytes short_data = good;
  // IEND takes 12 of these bytes; the other 8 are the CRC of IDAT and the checksum that ends its
  // zlib stream.
  short_data.resize(good.size() - 20);  // IDAT cut, no IEND
  const struct {
    const char* name;
    Bytes bytes;
    PictureFormat format;
    // A piece of the expected message, not all of it, so that the wording around it may change.
    const char* reason;
  } cases[] = {
      {"empty", {}, PictureFormat::Png, "empty"},
      {"signature only", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}, PictureFormat::Png, "PNG decoder"},
      {"header crc", bad_crc, PictureFormat::Png, "damaged"},
      {"cut in its data", short_data, PictureFormat::Png, "damaged"},
      {"text as a PNG", {'h', 'e', 'l', 'l', 'o'}, PictureFormat::Png, "not a PNG picture"},
      {"text as a JPEG", {'h', 'e', 'l', 'l', 'o'}, PictureFormat::Jpeg, "JPEG decoder"},
      {"JPEG start only", {0xFF, 0xD8, 0xFF, 0xE0, 0, 16}, PictureFormat::Jpeg, "JPEG decoder"},
      {"text as a TIFF", {'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F}, PictureFormat::Tiff, "TIFF decoder"},
      {"zeros as a TGA", Bytes(18, 0), PictureFormat::Targa, "TGA decoder"},
      {"EXR magic only", {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}, PictureFormat::OpenExr, "OpenEXR decoder"},
      {"WebP header only", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P'}, PictureFormat::WebP, "WebP"},
      {"DPX magic only", {'S', 'D', 'P', 'X', 0, 0, 0, 0}, PictureFormat::Dpx, "DPX decoder"},
  };
  // Every refusal must give both signs, a null picture and a reason the user can read.
  for (const auto& c : cases) {
    const DecodedPicture picture = decode_picture(c.bytes, c.format);
    EXPECT_EQ(picture.dib, nullptr) << c.name;
    EXPECT_NE(picture.problem.find(c.reason), std::string::npos) << c.name << ": " << picture.problem;
  }
  // The undamaged file has to decode; otherwise the refusals above would prove nothing about the
  // damage.
  EXPECT_NE(decode_picture(good, PictureFormat::Png).dib, nullptr);
}

TEST(PictureDecoder, SizesAreCheckedBeforeTheDecoderAllocates) {
  // The header claims 40000 x 40000 (and 30000 x 30000) pixels; the data holds none of them.
  for (std::uint32_t side : {40000u, 30000u}) {
    // With no samples the file stays tiny while its header claims 1600 or 900 million pixels, so
    // the refusal has to come from the claim or from the missing data.
    const DecodedPicture picture = decode_picture(png(side, side, 3, {}), PictureFormat::Png);
    EXPECT_EQ(picture.dib, nullptr) << side;
    EXPECT_FALSE(picture.problem.empty()) << side;
  }
  PictureDecodeLimits small;
  // One less than the 3 x 2 = 6 pixels of the picture.
  small.max_pixels = 5;
  EXPECT_EQ(decode_picture(png(3, 2, 3, Bytes(18, 1)), PictureFormat::Png, small).dib, nullptr);
  // The decoder asks for its buffers at an aligned size; a limit a little above the picture's holds it.
  small.max_pixels = 1000;
  EXPECT_NE(decode_picture(png(3, 2, 3, Bytes(18, 1)), PictureFormat::Png, small).dib, nullptr);
  PictureDecodeLimits short_files;
  // The signature and the IHDR chunk alone take 33 bytes, so any PNG is over this limit.
  short_files.max_file_bytes = 20;
  const DecodedPicture refused = decode_picture(png(3, 2, 3, Bytes(18, 1)), PictureFormat::Png, short_files);
  EXPECT_EQ(refused.dib, nullptr);
  EXPECT_NE(refused.problem.find("larger than 20 bytes"), std::string::npos) << refused.problem;
}

class PictureDecoderFiles : public ::testing::Test {
 protected:
  // Returns the full path, which the loader needs and which its messages are expected to name.
  std::string file(const std::string& name, const Bytes& bytes) {
    write_bytes(dir_.path() / name, bytes);
    return (dir_.path() / name).string();
  }
  // The loader's account of what it refused, one line each.
  std::unique_ptr<Dib> load(const std::string& name) {
    // Only the warning callback is set; the size limit and the admission keep their defaults.
    PictureLoadOptions options;
    options.warn = [this](const std::string& text) { said_.push_back(text); };
    return load_picture(name, options);
  }
  // Grows over the loads of one test, so a test that counts messages clears it between them. Each
  // test gets a fixture of its own and starts with it empty.
  std::vector<std::string> said_;
  ScratchDir dir_{"picture-decoder"};
};

TEST_F(PictureDecoderFiles, TheLoaderTakesTheDecoderRoadByNameOrContents) {
  const Bytes picture = png(2, 1, 3, {1, 2, 3, 250, 251, 252});
  // The first two names point to the decoder by themselves; .pic and .dat do not, so those files
  // get there only by their first bytes.
  const std::string names[] = {"f001.png", "F002.PNG", "f003.pic", "f004.dat"};
  for (const std::string& name : names) {
    const auto dib = load(file(name, picture));
    ASSERT_NE(dib, nullptr) << name;
    EXPECT_EQ(dib->bit_count(), 24) << name;
    // The second pixel is stored as 250, 251, 252 in RGB order and comes out reversed.
    EXPECT_EQ(bgr(*dib, 1, 0), (std::vector<int>{252, 251, 250})) << name;
  }
  // A PNG saved under a JPEG's name.
  ASSERT_NE(load(file("f005.jpg", picture)), nullptr);
  // The wrong extension passes without a word: the contents win over the name, and a picture that
  // loads gives no warning.
  EXPECT_TRUE(said_.empty()) << said_.front();
  // Named as one of the library's formats with its own first bytes, it is still the library's.
  EXPECT_NE(load_picture(file("f.ppm", {'P', '6', ' ', '1', ' ', '1', ' ', '2', '5', '5', '\n', 1, 2, 3})), nullptr);
}

TEST_F(PictureDecoderFiles, ADamagedFileSaysWhyOnce) {
  Bytes cut = png(4, 4, 3, Bytes(48, 7));
  // Half the file keeps the signature and the header, so it is still known as a PNG and fails in
  // its data.
  cut.resize(cut.size() / 2);
  const std::string damaged = file("cut.png", cut);
  EXPECT_EQ(load(damaged), nullptr);
  // Exactly one message: the decoder's reason must not be repeated by the loader that passes it
  // on.
  ASSERT_EQ(said_.size(), 1u);
  // Position 0 means that the message starts with the file's path.
  EXPECT_EQ(said_[0].find(damaged + ": the PNG decoder finds it damaged"), 0u) << said_[0];
  said_.clear();
  EXPECT_EQ(load((dir_.path() / "none.png").string()), nullptr);
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find("no such file"), std::string::npos) << said_[0];
}

TEST_F(PictureDecoderFiles, TheClaimIsCountedBeforeTheDecoderAllocates) {
  const std::string name = file("f.png", png(5, 3, 3, Bytes(45, 9)));
  // The claim is counted in bytes of the finished bitmap, stride times rows, and not in file bytes
  // or samples.
  const std::uint64_t bitmap_bytes = Dib::stride_for(5, 24) * 3;
  std::vector<std::uint64_t> claims;
  PictureLoadOptions options;
  options.admit = [&](std::uint64_t claimed) {
    claims.push_back(claimed);
    // Returning false turns the picture down, so the load must end here with the claim recorded
    // once.
    return false;
  };
  options.warn = [this](const std::string& text) { said_.push_back(text); };
  EXPECT_EQ(load_picture(name, options), nullptr);
  EXPECT_EQ(claims, std::vector<std::uint64_t>{bitmap_bytes});
  EXPECT_TRUE(said_.empty()) << said_.front();  // the refusal is the caller's to tell

  // An exception from the callback has to pass through the loader unchanged instead of becoming a
  // warning. The return type is spelled out because a lambda that only throws would otherwise
  // return void.
  options.admit = [](std::uint64_t) -> bool { throw std::runtime_error("deferred"); };
  EXPECT_THROW(load_picture(name, options), std::runtime_error);

  // Without a callback only max_bytes decides, and this refusal does give a message.
  options.admit = {};
  // One byte under the claim is refused and, further down, the exact claim is accepted, so the
  // limit itself is still allowed.
  options.max_bytes = bitmap_bytes - 1;
  EXPECT_EQ(load_picture(name, options), nullptr);
  ASSERT_EQ(said_.size(), 1u);
  EXPECT_NE(said_[0].find("more than the limit of " + std::to_string(bitmap_bytes - 1)), std::string::npos)
      << said_[0];
  options.max_bytes = bitmap_bytes;
  EXPECT_NE(load_picture(name, options), nullptr);
}

}  // namespace

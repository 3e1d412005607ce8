/*
 * Builds the sentence that tells the user why a conversion failed. failure_cause works only from
 * the facts handed to it and switches on the error code, with an empty string where it has nothing
 * to add. picture_failure_cause opens the picture again and goes by what it finds at that moment:
 * first the system error, then missing bytes, then the format shown by the first bytes or, failing
 * that, by the name.
 */
#include "convert/failure_cause.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "convert/avi_errors.h"
#include "convert/codec_catalogue.h"
#include "image/picture_decoder.h"
#include "image/picture_loader.h"
#include "image/picture_sniff.h"
#include "platform/ascii_case.h"
#include "platform/shift_jis.h"
#include "platform/translate.h"

namespace {

// The code in parentheses is the catalogue entry's own; a handler without an entry is shown as its
// bare code.
std::string codec_label(std::uint32_t handler) {
  const CodecInfo* codec = find_codec(handler);
  if (!codec) return fourcc_text(handler);
  return std::string(codec->name) + " (" + fourcc_text(codec->fourcc) + ")";
}

std::string size_text(int width, int height) { return std::to_string(width) + "x" + std::to_string(height); }

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

std::string failure_cause(const FailureFacts& facts) {
  const std::string path = display_name(facts.movie_path);
  switch (facts.error) {
    case AVIERR_NOCOMPRESSOR: {
      const CodecInfo* codec = find_codec(facts.handler);
      if (codec)
        return tr_fill("圧縮プログラム %1 はこのビルドの libavcodec にありません。使えるものは quenbel --list-codecs で一覧できます。",
                       {codec_label(facts.handler)});
      return tr_fill("圧縮プログラム \"%1\" はありません。使えるものは quenbel --list-codecs で一覧できます。",
                     {fourcc_text(facts.handler)});
    }
    case AVIERR_BADFORMAT: {
      if (facts.width <= 0 || facts.height <= 0) return "";
      const CodecInfo* codec = find_codec(facts.handler);
      // An unknown handler counts as multiple 1, which skips the size rule. With a multiple of 4,
      // 642x480 is named here because 642 % 4 is 2; 640x480 falls through to the general sentence.
      const int multiple = codec ? codec_size_multiple(*codec) : 1;
      if (multiple > 1 && (facts.width % multiple != 0 || facts.height % multiple != 0))
        return tr_fill("%1 の画像は幅と高さが %2 の倍数でなければなりません。この画像は %3 です。",
                       {codec_label(facts.handler), std::to_string(multiple), size_text(facts.width, facts.height)});
      return tr_fill("%1 はこの画像 (%2, %3 ビット) を受け付けません。",
                     {codec_label(facts.handler), size_text(facts.width, facts.height), std::to_string(facts.bit_count)});
    }
    case AVIERR_FILEOPEN:
      // 0 means the cause is unknown; strerror(0) would print a text for success.
      if (facts.system_error == 0) return tr_fill("%1 を作れません。", {path});
      return tr_fill("%1 を作れません: %2", {path, std::strerror(facts.system_error)});
    case AVIERR_FILEWRITE:
      if (facts.system_error == 0) return tr_fill("%1 に書き込めません。", {path});
      return tr_fill("%1 に書き込めません: %2", {path, std::strerror(facts.system_error)});
    default:
      return "";
  }
}

std::string picture_failure_cause(const std::string& path) {
  const std::string shown = display_name(path);
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    // Saved first, since the calls that build the message may change errno.
    const int error = errno;
    return tr_fill("%1 を読めません: %2", {shown, std::strerror(error)});
  }
  std::uint8_t head[picture_sniff_bytes] = {};
  const std::size_t got = std::fread(head, 1, sizeof head, file.get());
  if (got == 0) return tr_fill("%1 は空です。読める形式: %2", {shown, picture_formats_read()});
  const char* format = sniff_picture_format(head, got);
  // Raw RGB has no signature: its name and side-car say what it is.
  if (!format && ends_with_ignoring_ascii_case(path, ".rgb")) format = "RGB";
  if (!format) {
    // Targa has no signature, so a damaged one shows nothing in its first bytes; its name (or
    // that of another format read) still says what it was meant to be and which reader refused it.
    const PictureFormat named = is_bmp_name(path) ? PictureFormat::None : picture_format_for_name(path);
    // A .BMP name was set to None above, so such a file gets the general sentence below.
    if (named != PictureFormat::None)
      return tr_fill("%1 は名前から %2 のファイルとして読みましたが、壊れているか、%2 ではありません。",
                     {shown, picture_format_label(named)});
    return tr_fill("%1 の形式はわかりません。読める形式: %2", {shown, picture_formats_read()});
  }
  if (picture_format_is_read(format, path))
    return tr_fill("%1 は %2 のファイルですが、壊れているか、読めない種類です。", {shown, format});
  // An empty name asks about the format alone: if that passes where the path failed, only the .BMP
  // name stands in the way.
  if (is_bmp_name(path) && picture_format_is_read(format, ""))
    return tr_fill("%1 は %2 の画像ですが、名前が .BMP で終わる画像は BMP としてだけ読みます。", {shown, format});
  return tr_fill("%1 は %2 の画像で、この形式は読めません。読める形式: %3", {shown, format, picture_formats_read()});
}

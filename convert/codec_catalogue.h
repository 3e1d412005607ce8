#pragma once
// The compressors this program offers: four-character code <-> libavcodec encoder, and which of
// the compression settings each one honours. FFmpeg-free, so the options dialog can include it.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

enum class CodecKind {
  Uncompressed,  // rows stored as they are, in the first picture's own 8- or 24-bit format
  Encoder,       // a libavcodec encoder
};

struct CodecInfo {
  std::uint32_t fourcc;    // the code; the stream header stores it (uncompressed rows store 0, BI_RGB)
  const char* code;        // the code as the settings file spells it, "MSVC", "DIB "
  const char* name;        // for people: "Microsoft Video 1"
  CodecKind kind;
  const char* encoder;     // libavcodec encoder name; null for uncompressed
  bool honours_quality;    // dwQuality (0-10000, 0xFFFFFFFF = the encoder's default)
  bool honours_key_frames; // dwKeyFrameEvery, in force with AVICOMPRESSF_KEYFRAMES
  bool honours_data_rate;  // dwBytesPerSecond, in force with AVICOMPRESSF_DATARATE
};

// The entry for a handler code, or null for a code this program does not know. Codes compare as
// four-character codes, with the lower- and upper-case spellings users type accepted ("msvc" and
// "MSVC"); 0 and "DIB " mean uncompressed.
const CodecInfo* find_codec(std::uint32_t fcc_handler);

// Whether this build's libavcodec has the encoder (uncompressed: always).
bool codec_can_encode(const CodecInfo& codec);

// Pictures for this codec must have a width and height that are multiples of this (4 for
// Microsoft Video 1 and Cinepak, 2 for H.264, else 1); others fail with AVIERR_BADFORMAT.
int codec_size_multiple(const CodecInfo& codec);

struct CodecChoice {
  const CodecInfo* info;
  bool can_encode;
};
// Every entry in the order the options dialog lists them (the default "MSVC" first).
std::vector<CodecChoice> codec_choices();

// A four-character code as text: "MSVC"; 0 as "0"; bytes outside printable ASCII as \xNN.
std::string fourcc_text(std::uint32_t fourcc);

// The containers movies are written in, chosen by the output name's extension.
enum class Container {
  Avi,        // .avi, and every name that is none of the others
  Matroska,   // .mkv
  Mp4,        // .mp4
  QuickTime,  // .mov
};

// The container for an output name: its extension in any letter case.
Container container_for_name(std::string_view output_name);
// For people: "AVI (.avi)", "Matroska (.mkv)"...
const char* container_label(Container container);
// Whether the container stores and times this codec's frames (AVI takes every code; the others
// the encoders their muxers take; uncompressed rows AVI, and QuickTime as 24-bit RGB).
bool container_holds(Container container, const CodecInfo& codec);
// Empty when a movie named `output_name` can hold the frames of `fcc_handler` (or the handler is
// unknown, which the movie writer reports itself) and can be written there; else a message that
// names both (or the pipe that an AVI, MP4 or QuickTime movie cannot be finished in) and says
// what to do.
std::string container_refusal(std::string_view output_name, std::uint32_t fcc_handler);

// The catalogue as `quenbel --list-codecs` prints it: code, name, whether this build can encode
// it, the settings it honours and the containers that take it, one line per code.
void print_codec_catalogue(std::ostream& out);

#pragma once
// The AVI file services the movie writer and the options dialog rely on: one AVI file holding one
// video stream, a compressing stream laid over it, samples written at frame positions. Written
// by our AVI writer (avi_muxer.h) with libavcodec's encoders and libswscale; no FFmpeg type
// shows here. A file named .mkv, .mp4 or .mov is written by libavformat's Matroska, MP4 or
// QuickTime muxer instead (see container_for_name): the same operations, each picture one
// packet with its duration.
//
// Results are AVIERR_* codes (convert/avi_errors.h), 0 for success. A call that fails with
// AVIERR_FILEOPEN or AVIERR_FILEWRITE leaves the system's reason in errno (0 when it gave none).
#include <cstdint>

#include "convert/avi_errors.h"
#include "convert/compress_options.h"

struct AviFile;
struct AviStream;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;

inline constexpr std::uint32_t OF_WRITE = 0x0001;
inline constexpr std::uint32_t OF_CREATE = 0x1000;
inline constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;

struct AviRect {
  std::int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct AVISTREAMINFO {
  std::uint32_t fccType = 0;
  std::uint32_t fccHandler = 0;
  std::uint32_t dwFlags = 0;
  std::uint32_t dwCaps = 0;
  std::uint16_t wPriority = 0;
  std::uint16_t wLanguage = 0;
  std::uint32_t dwScale = 0;
  std::uint32_t dwRate = 0;  // frames per second = dwRate / dwScale
  std::uint32_t dwStart = 0;
  std::uint32_t dwLength = 0;
  std::uint32_t dwInitialFrames = 0;
  std::uint32_t dwSuggestedBufferSize = 0;
  std::uint32_t dwQuality = 0;
  std::uint32_t dwSampleSize = 0;
  AviRect rcFrame;
  std::uint32_t dwEditCount = 0;
  std::uint32_t dwFormatChangeCount = 0;
  char szName[64] = {};
};

// Start and end the services around each use. AVIFileInit also silences FFmpeg's own log, so a
// run prints only this program's messages.
void AVIFileInit();
void AVIFileExit();

// Creates `file_name` for writing, or empties it if it exists (mode OF_WRITE | OF_CREATE; no
// other mode is offered). The name is a plain path, never a URL or protocol; a "\" in it
// separates directories as "/" does; its extension chooses the container. `handler` must be
// null. AVIERR_FILEOPEN when the file cannot be created.
std::int32_t AVIFileOpen(PAVIFILE* file, const char* file_name, std::uint32_t mode, const void* handler);

// The file's one video stream (fccType "vids"), uncompressed until a compressed stream is laid
// over it. Its rate and scale become the time base; its buffer size and quality go into the
// stream header. AVIERR_BADPARAM for a zero rate or scale, AVIERR_UNSUPPORTED for a second stream.
std::int32_t AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFO* info);

// A stream that compresses every sample written to it with the options' handler (see the codec
// catalogue) and settings. AVIERR_NOCOMPRESSOR for a handler this build cannot encode,
// AVIERR_UNSUPPORTED for one the file's container cannot hold.
std::int32_t AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const CompressOptions* options,
                                     const void* handler);

// The format of the samples from `position` on: a BITMAPINFO (40-byte header, colour table for
// 8 bits) of an uncompressed 8- or 24-bit picture, its rows bottom-up (or top-down for a negative
// height). The first call fixes the movie's size and format and opens the encoder
// (AVIERR_BADFORMAT when it refuses them); a later call at a later position announces pictures
// of another size, depth or colour table, which are then converted to the movie's.
std::int32_t AVIStreamSetFormat(PAVISTREAM stream, std::int32_t position, const void* format,
                                std::int32_t format_size);

// Stores one picture (`samples` must be 1) as the frame at `start`; positions must increase, and
// the positions skipped in between become empty frames that show the picture before them.
// `buffer` holds the rows in the current format, at least `buffer_size` bytes. `flags` is taken
// for its platform meaning but key frames are flagged where the encoder made them: marking delta
// frames as key frames would make players seek into garbage. AVIERR_FILEWRITE when the disk
// refuses the data.
std::int32_t AVIStreamWrite(PAVISTREAM stream, std::int32_t start, std::int32_t samples, const void* buffer,
                            std::int32_t buffer_size, std::uint32_t flags, std::int32_t* samples_written,
                            std::int32_t* bytes_written);

// Drop one reference. A compressed stream's last release flushes the encoder; the file's last
// release (its streams hold references too) finishes the file on disk. Returns the references
// left, or a negative AVIERR_* code when the last release could not write what it had to.
std::int32_t AVIStreamRelease(PAVISTREAM stream);
std::int32_t AVIFileRelease(PAVIFILE file);

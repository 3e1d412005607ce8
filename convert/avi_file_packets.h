#pragma once
// What the movie writer needs of a compressed stream to encode its pictures elsewhere (on
// worker threads, with encoders of its own) and to mux the packets they give. Part of the AVI
// layer; unlike avi_file.h it shows FFmpeg types.
#include <cstdint>

#include "convert/avi_file.h"
#include "convert/picture_format.h"
#include "convert/frame_encoder.h"
#include "convert/movie_packet.h"

struct StreamEncoding {
  bool uncompressed = false;  // rows are stored as they are: nothing to encode
  EncoderConfig config;       // how the stream's own encoder was set up
  PictureFormat input;        // the format of the pictures written now
};

// The settings of a compressed stream whose format is set. AVIERR_BADHANDLE before that,
// AVIERR_FILEWRITE once a write has failed.
std::int32_t avi_stream_encoding(PAVISTREAM stream, StreamEncoding& encoding);

// Frees the stream's own encoder while the packets come from encoders elsewhere; a picture
// written through AVIStreamWrite after it opens a new one (which starts as a new instance).
void avi_stream_drop_encoder(PAVISTREAM stream);

// Muxes one packet of an encoder set up as avi_stream_encoding says, as the frame at `position`.
// Positions never go back (AVIERR_BADPARAM); gaps are filled as AVIStreamWrite fills them.
// AVIERR_FILEWRITE when the disk refuses the data.
std::int32_t avi_stream_write_packet(PAVISTREAM stream, std::int64_t position, const MoviePacket& packet);

// Containers with timestamps: the picture written last stays in the movie up to `position`
// (included), its packet lasting that much longer, instead of being written again.
// AVIERR_UNSUPPORTED for AVI, AVIERR_BADPARAM for a position that does not increase.
std::int32_t avi_stream_hold(PAVISTREAM stream, std::int64_t position);

// Whether the file's container times its packets (Matroska, MP4, QuickTime) rather than
// filling held frames with empty chunks (AVI).
bool avi_file_has_timestamps(PAVIFILE file);

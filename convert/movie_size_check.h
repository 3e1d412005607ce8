#pragma once
// A movie too large for its format is refused before its file is made, instead of failing
// gigabytes later. Only uncompressed AVI frames have a size known ahead: every picture written
// is a chunk of the movie's picture size, every frame position an index entry.
#include <cstdint>
#include <string>

#include "convert/compress_options.h"
#include "image/dib.h"

// The bytes an uncompressed AVI movie takes at least: `pictures` chunks of `stored_bytes` each,
// over `frames` frame positions (those between pictures are empty chunks).
std::uint64_t uncompressed_avi_bytes(std::uint64_t pictures, std::uint64_t frames, std::uint64_t stored_bytes);

// The bytes of such frames an AVI movie of `frames` frame positions surely holds: every RIFF
// full but for the room of a chunk or two that would not fit it, less the RIFFs that close at
// their frame limit; for frames too large for two to share a RIFF, one picture a RIFF.
std::uint64_t uncompressed_avi_capacity(std::uint64_t stored_bytes, std::uint64_t frames = 0);

// Empty when a movie named `output_name`, compressed with `options`, of `pictures` pictures over
// `frames` frame positions, each stored as `first_picture` is, fits what its format can hold;
// else the message that says so, with the counts, and what to do.
std::string movie_size_refusal(const std::string& output_name, const CompressOptions& options,
                               const Dib& first_picture, std::uint64_t pictures, std::uint64_t frames);

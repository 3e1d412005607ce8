#pragma once
// One encoded frame as the encoders give it and the muxers take it. No FFmpeg type shows here:
// the bytes belong to whoever `owner` keeps alive (an encoder's packet buffer, a picture whose
// rows are the frame as they stand), so handing a packet on copies nothing.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

struct MoviePacket {
  std::shared_ptr<const void> owner;     // keeps `bytes` valid
  std::span<const std::uint8_t> bytes;   // empty: a frame that shows the one before it
  bool key_frame = false;                // a player may start decoding here
  // 8-bit movies: the colours from this frame on (256 entries, 0x00RRGGBB) when they differ
  // from those before; empty otherwise.
  std::vector<std::uint32_t> palette;
};

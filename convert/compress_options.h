#pragma once
// The compression options record every conversion uses; fields in the platform record's order.
#include <cstdint>
#include <vector>

constexpr std::uint32_t make_fourcc(char a, char b, char c, char d) {
  return std::uint32_t(std::uint8_t(a)) | (std::uint32_t(std::uint8_t(b)) << 8) |
         (std::uint32_t(std::uint8_t(c)) << 16) | (std::uint32_t(std::uint8_t(d)) << 24);
}

inline constexpr std::uint32_t streamtypeVIDEO = make_fourcc('v', 'i', 'd', 's');
inline constexpr std::uint32_t AVICOMPRESSF_INTERLEAVE = 0x01;
inline constexpr std::uint32_t AVICOMPRESSF_DATARATE = 0x02;
inline constexpr std::uint32_t AVICOMPRESSF_KEYFRAMES = 0x04;
inline constexpr std::uint32_t AVICOMPRESSF_VALID = 0x08;

struct CompressOptions {
  std::uint32_t fccType = 0;
  std::uint32_t fccHandler = 0;
  std::uint32_t dwKeyFrameEvery = 0;
  std::uint32_t dwQuality = 0;
  std::uint32_t dwBytesPerSecond = 0;
  std::uint32_t dwFlags = 0;
  std::vector<std::uint8_t> lpFormat;  // blocks the options dialog may attach; cbFormat is its size
  std::uint32_t cbFormat = 0;
  std::uint32_t cbParms = 0;            // 0: no encoder here takes a parameter block
  std::uint32_t dwInterleaveEvery = 0;  // 0: a movie has one stream, nothing to interleave
};

#pragma once
// Bounded access to bitmap-file bytes held in memory: every read says whether its bytes were
// there, so a short or corrupt file is a returned false and never a read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <span>

class DibBytes {
 public:
  explicit DibBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  bool u8(std::uint8_t& value) {
    if (position_ >= bytes_.size()) return false;
    value = bytes_[position_++];
    return true;
  }
  bool skip(std::size_t count) {
    if (count > bytes_.size() - position_) return false;
    position_ += count;
    return true;
  }
  std::size_t remaining() const { return bytes_.size() - position_; }

  // Little-endian fields at a fixed offset; a field the bytes do not reach reads as 0, which is
  // what the short OS/2 2.x headers mean by leaving fields out.
  std::uint16_t le16_at(std::size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 2) return 0;
    return std::uint16_t(bytes_[offset] | (bytes_[offset + 1] << 8));
  }
  std::uint32_t le32_at(std::size_t offset) const {
    if (offset > bytes_.size() || bytes_.size() - offset < 4) return 0;
    return std::uint32_t(bytes_[offset]) | (std::uint32_t(bytes_[offset + 1]) << 8) |
           (std::uint32_t(bytes_[offset + 2]) << 16) | (std::uint32_t(bytes_[offset + 3]) << 24);
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
};

#pragma once
// Bounded, block-buffered access to a picture file for driver code.
//
// BlockReader hands out the bytes of a FILE* through a buffer of at least one block; every read
// says whether it got its bytes, so a truncated or corrupt file shows up as a returned false and
// never as a read outside the buffer. BlockWriter collects output bytes and writes them a block
// at a time. Neither owns the stream: the driver that holds the stream closes it.
// No member throws; a buffer that cannot be allocated makes attach() answer false.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

inline constexpr std::size_t default_block_size = 4096;

class BlockReader {
 public:
  BlockReader() = default;
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Starts reading at the stream's current position. The block holds at least block_size bytes
  // (never fewer than default_block_size). False when the buffer cannot be allocated.
  bool attach(std::FILE* stream, std::size_t block_size = default_block_size);

  // Moves to an absolute file offset, dropping the buffered bytes. False on a stream error.
  bool seek(std::uint64_t offset);

  // Each answers false when the data ends first or the stream reports an error; the value is then
  // left as 0 (for the bytes: the bytes that were not there are 0).
  bool read_u8(std::uint8_t& value);
  bool peek_u8(std::uint8_t& value);  // the next byte, without consuming it
  bool read_le16(std::uint16_t& value);
  bool read_le32(std::uint32_t& value);
  bool read_be16(std::uint16_t& value) {
    // Run-length drivers read a record or two per run: bytes at hand take no call.
    if (filled_ - position_ < 2 || error_) return read_be16_slow(value);
    const std::uint8_t* b = block_.get() + position_;
    value = std::uint16_t((b[0] << 8) | b[1]);
    position_ += 2;
    last_count_ = 2;
    return true;
  }
  bool read_be32(std::uint32_t& value) {
    if (filled_ - position_ < 4 || error_) return read_be32_slow(value);
    const std::uint8_t* b = block_.get() + position_;
    value = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
    position_ += 4;
    last_count_ = 4;
    return true;
  }
  bool read_bytes(std::uint8_t* destination, std::size_t count);
  // The next `count` bytes where they lie in the block, read without a copy, when the block
  // holds them all; null (and nothing read) when it does not or the stream failed, and the
  // caller reads them with read_bytes. Valid until the next call.
  const std::uint8_t* read_in_place(std::size_t count);
  bool skip(std::uint64_t count);

  // How many of the last read_bytes() count were delivered from the file (the rest are 0).
  std::size_t last_count() const { return last_count_; }

  std::uint64_t position() const { return block_start_ + position_; }  // file offset of the next byte
  std::size_t buffered() const { return filled_ - position_; }  // bytes read ahead, not yet handed out
  // The buffered bytes themselves, for a caller that decodes records in place and then hands
  // `count` of them out (at most buffered()) with consume(), as read_bytes would have.
  const std::uint8_t* buffered_bytes() const { return block_.get() + position_; }
  void consume(std::size_t count) {
    position_ += count;
    last_count_ = count;
  }
  bool at_end();              // no further byte (end of file or a stream error)
  bool error() const { return error_; }  // the stream reported an error at some point

 private:
  bool refill();  // keeps nothing: called only when every buffered byte has been consumed
  bool read_be16_slow(std::uint16_t& value);
  bool read_be32_slow(std::uint32_t& value);

  std::FILE* stream_ = nullptr;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;    // valid bytes in the block
  std::size_t position_ = 0;  // next byte in the block
  std::uint64_t block_start_ = 0;
  std::size_t last_count_ = 0;
  bool end_ = false;
  bool error_ = false;
};

class BlockWriter {
 public:
  BlockWriter() = default;
  BlockWriter(const BlockWriter&) = delete;
  BlockWriter& operator=(const BlockWriter&) = delete;

  // Writes at the stream's current position; false when the buffer cannot be allocated.
  bool attach(std::FILE* stream, std::size_t block_size = default_block_size);

  // Each answers false once the stream has reported an error (the flag sticks).
  bool put_u8(std::uint8_t value);
  bool put_le16(std::uint16_t value);
  bool put_le32(std::uint32_t value);
  bool put_be16(std::uint16_t value);
  bool put_be32(std::uint32_t value);
  bool put_bytes(const std::uint8_t* source, std::size_t count);

  // Writes the buffered bytes out (and fflush()es the stream). False on a stream error.
  bool flush();
  bool error() const { return error_; }

 private:
  std::FILE* stream_ = nullptr;
  std::unique_ptr<std::uint8_t[]> block_;
  std::size_t capacity_ = 0;
  std::size_t filled_ = 0;
  bool error_ = false;
};

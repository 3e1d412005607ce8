/*
 * Moves bytes between a FILE* and a heap block. Reads that may need more bytes pass through
 * at_end(), which calls refill() once the block is used up; the multi-byte reads here build on
 * read_bytes(), which joins pieces of neighbouring blocks. Every put goes through put_bytes(), and
 * the tail of the output needs flush() to reach the stream. attach() comes first on either class
 * and is what clears a recorded stream error.
 */
#include "image/block_reader.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

namespace {

// Nothrow new turns a lack of memory into a null pointer, which both attach() calls test.
std::unique_ptr<std::uint8_t[]> allocate_block(std::size_t size) {
  return std::unique_ptr<std::uint8_t[]>(new (std::nothrow) std::uint8_t[size]);
}

}  // namespace

bool BlockReader::attach(std::FILE* stream, std::size_t block_size) {
  capacity_ = std::max(block_size, default_block_size);
  block_ = allocate_block(capacity_);
  stream_ = stream;
  filled_ = position_ = last_count_ = 0;
  end_ = error_ = false;
  if (!block_ || !stream_) {
    // With no capacity, a later refill() asks fread for 0 bytes and never writes through a null
    // block.
    capacity_ = 0;
    return false;
  }
  // A stream without a file position answers -1; offsets then count from 0.
  const off_t here = ftello(stream_);
  block_start_ = here < 0 ? 0 : std::uint64_t(here);
  return true;
}

bool BlockReader::seek(std::uint64_t offset) {
  if (!stream_) return false;
  filled_ = position_ = 0;
  // refill() refuses to read while end_ is set, so seeking back from the end of the file must
  // clear it.
  end_ = false;
  if (offset > std::uint64_t(std::numeric_limits<off_t>::max()) || fseeko(stream_, off_t(offset), SEEK_SET) != 0) {
    error_ = true;
    return false;
  }
  block_start_ = offset;
  return true;
}

bool BlockReader::refill() {
  if (!stream_ || end_) return false;
  // Must run before filled_ is overwritten: it keeps position() a file offset, going from 0 to
  // 4096 after a first full 4096-byte block.
  block_start_ += filled_;
  position_ = 0;
  filled_ = std::fread(block_.get(), 1, capacity_, stream_);
  // fread comes up short only at the end of the file or on an error; the bytes it did deliver are
  // still handed out.
  if (filled_ < capacity_) {
    end_ = true;
    if (std::ferror(stream_)) error_ = true;
  }
  return filled_ > 0;
}

bool BlockReader::at_end() {
  return position_ >= filled_ && !refill();
}

bool BlockReader::peek_u8(std::uint8_t& value) {
  value = 0;
  if (at_end()) return false;
  value = block_[position_];
  return true;
}

bool BlockReader::read_u8(std::uint8_t& value) {
  if (!peek_u8(value)) return false;
  ++position_;
  return true;
}

// A request may span blocks: 4 bytes with 1 left in the block copy 1, refill, then copy 3. An
// earlier stream error makes the answer false even when all bytes came.
bool BlockReader::read_bytes(std::uint8_t* destination, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (at_end()) break;
    const std::size_t take = std::min(count - done, filled_ - position_);
    std::memcpy(destination + done, block_.get() + position_, take);
    position_ += take;
    done += take;
  }
  last_count_ = done;
  if (done < count) std::memset(destination + done, 0, count - done);
  return done == count && !error_;
}

const std::uint8_t* BlockReader::read_in_place(std::size_t count) {
  if (error_ || at_end() || filled_ - position_ < count) return nullptr;
  const std::uint8_t* bytes = block_.get() + position_;
  position_ += count;
  last_count_ = count;
  return bytes;
}

// Reads through the bytes instead of seeking, so a file that ends too early is noticed.
bool BlockReader::skip(std::uint64_t count) {
  while (count > 0) {
    if (at_end()) return false;
    const std::size_t take = std::size_t(std::min<std::uint64_t>(count, filled_ - position_));
    position_ += take;
    count -= take;
  }
  return true;
}

bool BlockReader::read_le16(std::uint16_t& value) {
  std::uint8_t b[2];
  const bool ok = read_bytes(b, 2);
  value = ok ? std::uint16_t(b[0] | (b[1] << 8)) : 0;
  return ok;
}

bool BlockReader::read_be16_slow(std::uint16_t& value) {
  std::uint8_t b[2];
  const bool ok = read_bytes(b, 2);
  value = ok ? std::uint16_t((b[0] << 8) | b[1]) : 0;
  return ok;
}

bool BlockReader::read_le32(std::uint32_t& value) {
  std::uint8_t b[4];
  const bool ok = read_bytes(b, 4);
  value = ok ? (std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
                (std::uint32_t(b[3]) << 24))
             : 0;
  return ok;
}

bool BlockReader::read_be32_slow(std::uint32_t& value) {
  std::uint8_t b[4];
  const bool ok = read_bytes(b, 4);
  value = ok ? ((std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) |
                std::uint32_t(b[3]))
             : 0;
  return ok;
}

bool BlockWriter::attach(std::FILE* stream, std::size_t block_size) {
  capacity_ = std::max(block_size, default_block_size);
  block_ = allocate_block(capacity_);
  stream_ = stream;
  filled_ = 0;
  error_ = false;
  if (!block_ || !stream_) {
    capacity_ = 0;
    return false;
  }
  return true;
}

bool BlockWriter::flush() {
  if (!stream_ || error_) return false;
  if (filled_ > 0 && std::fwrite(block_.get(), 1, filled_, stream_) != filled_) error_ = true;
  filled_ = 0;
  // fwrite may leave bytes in stdio's own buffer, so a failed write can first show up here.
  if (std::fflush(stream_) != 0 || std::ferror(stream_)) error_ = true;
  return !error_;
}

bool BlockWriter::put_bytes(const std::uint8_t* source, std::size_t count) {
  if (!stream_ || error_) return false;
  while (count > 0) {
    // A full block is written only when another byte arrives; one that was just filled waits for
    // the next put or flush().
    if (filled_ == capacity_) {
      if (std::fwrite(block_.get(), 1, filled_, stream_) != filled_) {
        error_ = true;
        return false;
      }
      filled_ = 0;
    }
    const std::size_t take = std::min(count, capacity_ - filled_);
    std::memcpy(block_.get() + filled_, source, take);
    filled_ += take;
    source += take;
    count -= take;
  }
  return true;
}

bool BlockWriter::put_u8(std::uint8_t value) { return put_bytes(&value, 1); }

bool BlockWriter::put_le16(std::uint16_t value) {
  const std::uint8_t b[2] = {std::uint8_t(value), std::uint8_t(value >> 8)};
  return put_bytes(b, 2);
}

bool BlockWriter::put_be16(std::uint16_t value) {
  const std::uint8_t b[2] = {std::uint8_t(value >> 8), std::uint8_t(value)};
  return put_bytes(b, 2);
}

bool BlockWriter::put_le32(std::uint32_t value) {
  const std::uint8_t b[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                             std::uint8_t(value >> 24)};
  return put_bytes(b, 4);
}

// The shifts fix the byte order whatever the host's: 0x12345678 goes out as 12 34 56 78.
bool BlockWriter::put_be32(std::uint32_t value) {
  const std::uint8_t b[4] = {std::uint8_t(value >> 24), std::uint8_t(value >> 16), std::uint8_t(value >> 8),
                             std::uint8_t(value)};
  return put_bytes(b, 4);
}

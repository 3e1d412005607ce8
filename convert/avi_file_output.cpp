#include "convert/avi_file_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace {

// Big enough that a 4K frame goes out in a few writes.
constexpr int buffer_size = 1 << 20;
// The muxer's header list (main header, stream header and format with a 256-entry palette, the
// OpenDML master index it reserves) lies well inside this.
constexpr std::size_t header_scan_bytes = 64 * 1024;
constexpr std::int64_t direct_write_bytes = 256 * 1024;

std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}
void put_le32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
bool is_id(const std::uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

// The offset of the first video 'strh' chunk's data inside RIFF AVI / LIST hdrl / LIST strl, or
// 0 when there is none within `data`.
std::size_t find_video_strh(const std::vector<std::uint8_t>& data) {
  const std::size_t n = data.size();
  if (n < 24 || !is_id(&data[0], "RIFF") || !is_id(&data[8], "AVI ") || !is_id(&data[12], "LIST") ||
      !is_id(&data[20], "hdrl"))
    return 0;
  const std::size_t hdrl_end = std::min<std::size_t>(n, 20 + std::size_t(le32(&data[16])));
  for (std::size_t p = 24; p + 8 <= hdrl_end;) {
    const std::size_t size = le32(&data[p + 4]);
    if (is_id(&data[p], "LIST") && p + 12 <= hdrl_end && is_id(&data[p + 8], "strl")) {
      const std::size_t strl_end = std::min(hdrl_end, p + 8 + size);
      for (std::size_t q = p + 12; q + 8 <= strl_end;) {
        const std::size_t inner = le32(&data[q + 4]);
        if (is_id(&data[q], "strh") && inner >= 48 && q + 8 + 48 <= strl_end && is_id(&data[q + 8], "vids"))
          return q + 8;
        q += 8 + ((inner + 1) & ~std::size_t(1));
      }
    }
    p += 8 + ((size + 1) & ~std::size_t(1));
  }
  return 0;
}

}  // namespace

std::unique_ptr<FileOutput> FileOutput::create(const char* path) {
  if (!path || !*path) {
    errno = ENOENT;
    return nullptr;
  }
  const int fd = ::open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  std::unique_ptr<FileOutput> out(new FileOutput(fd, path));
  auto* buffer = static_cast<unsigned char*>(av_malloc(buffer_size));
  if (!buffer) {
    errno = ENOMEM;
    return nullptr;
  }
  // Only a seekable file gets the seek callback: the muxer then goes back to fill in sizes and
  // writes its index; on a pipe it writes a stream without them.
  const bool seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
  out->seekable_ = seekable;
  out->avio_ = avio_alloc_context(buffer, buffer_size, 1, out.get(), nullptr, &FileOutput::write_packet,
                                  seekable ? &FileOutput::seek : nullptr);
  if (!out->avio_) {
    av_free(buffer);
    errno = ENOMEM;
    return nullptr;
  }
  out->avio_->direct = 1;
  return out;
}

FileOutput::~FileOutput() {
  if (avio_) {
    av_freep(&avio_->buffer);
    avio_context_free(&avio_);
  }
  if (fd_ >= 0) ::close(fd_);
}

int FileOutput::write_packet(void* opaque, std::uint8_t* buf, int size) {
  auto* self = static_cast<FileOutput*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(self->fd_, buf + done, std::size_t(size - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      self->write_failed_ = true;
      self->note_error(n < 0 ? errno : EIO);
      return n < 0 ? AVERROR(errno) : AVERROR(EIO);
    }
    done += int(n);
  }
  return done;
}

std::int64_t FileOutput::seek(void* opaque, std::int64_t offset, int whence) {
  auto* self = static_cast<FileOutput*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(self->fd_, &st) == 0 ? std::int64_t(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(self->fd_, off_t(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : std::int64_t(at);
}

void FileOutput::prepare_chunk(std::int64_t data_bytes) {
  // A large frame's data goes from the packet to the file in one write instead of through the
  // buffer (an uncompressed 1080p frame is 6 MB); a small one goes through the buffer with its
  // chunk header and padding, and the flush after it writes them in one call.
  avio_->direct = data_bytes >= direct_write_bytes ? 1 : 0;
}

bool FileOutput::flush() {
  avio_flush(avio_);
  return !failed() && !write_failed_;
}

bool FileOutput::patch_stream_header(std::uint32_t buffer_size_wanted, std::uint32_t quality) {
  if (!flush()) return false;
  std::vector<std::uint8_t> head;
  try {
    head.resize(header_scan_bytes);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!seekable_) return true;  // a pipe: the muxer went without sizes and index as well
  const ssize_t got = ::pread(fd_, head.data(), head.size(), 0);
  if (got < 0) {
    note_error(errno);
    return false;
  }
  head.resize(std::size_t(got));
  const std::size_t strh = find_video_strh(head);
  if (strh == 0) return true;  // a device such as /dev/null keeps nothing to patch
  // dwSuggestedBufferSize and dwQuality follow each other at offsets 36 and 40.
  std::uint8_t fields[8];
  put_le32(fields, std::max(buffer_size_wanted, le32(&head[strh + 36])));
  put_le32(fields + 4, quality);
  if (::pwrite(fd_, fields, sizeof fields, off_t(strh + 36)) == ssize_t(sizeof fields)) return true;
  note_error(errno ? errno : EIO);
  return false;
}

void FileOutput::remove_if_empty() {
  struct stat st;
  if (fd_ < 0 && ::lstat(path_.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(path_.c_str());
}

bool FileOutput::close() {
  bool ok = flush();
  if (fd_ >= 0) {
    // A network file system may report a failed write only here.
    if (::close(fd_) != 0) {
      note_error(errno);
      ok = false;
    }
    fd_ = -1;
  }
  return ok;
}

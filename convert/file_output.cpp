#include "convert/file_output.h"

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
constexpr std::int64_t direct_write_bytes = 256 * 1024;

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

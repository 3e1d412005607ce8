#include "convert/picture_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/shift_jis.h"

PictureLog::PictureLog(std::string path) : path_(std::move(path)) {}

PictureLog::~PictureLog() {
  if (file_) std::fclose(file_);
}

void PictureLog::append_missing(const std::string& picture_name) {
  if (!file_ && !tried_) {
    tried_ = true;
    const int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) {
      const int error = errno;
      open_error_ = display_name(path_) + ": ";
      // O_NOFOLLOW answers ELOOP for a link in the log's place.
      open_error_ += error == ELOOP ? "is a symbolic link; the list of missing pictures is not written to it"
                                    : std::string("cannot be written: ") + std::strerror(error);
      return;
    }
    // Binary append: the line ends are written as CR LF by hand.
    file_ = ::fdopen(fd, "ab");
    if (!file_) {
      ::close(fd);
      open_error_ = display_name(path_) + ": cannot be written: " + std::strerror(errno);
      return;
    }
  }
  if (!file_) return;
  // The fixed text is ours and always converts.
  static const std::string before = utf8_to_cp932("ビットマップファイル(").value_or("");
  static const std::string after = utf8_to_cp932(")を開けません").value_or("");
  std::string line = before + picture_name + after + "\r\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

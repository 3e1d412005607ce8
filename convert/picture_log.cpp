#include "convert/picture_log.h"

#include "platform/shift_jis.h"

PictureLog::PictureLog(std::string path) : path_(std::move(path)) {}

PictureLog::~PictureLog() {
  if (file_) std::fclose(file_);
}

void PictureLog::append_missing(const std::string& picture_name) {
  if (!file_ && !tried_) {
    tried_ = true;
    // Binary append: the line ends are written as CR LF by hand.
    file_ = std::fopen(path_.c_str(), "ab");
  }
  if (!file_) return;
  // The fixed text is ours and always converts.
  static const std::string before = utf8_to_cp932("ビットマップファイル(").value_or("");
  static const std::string after = utf8_to_cp932(")を開けません").value_or("");
  std::string line = before + picture_name + after + "\r\n";
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
}

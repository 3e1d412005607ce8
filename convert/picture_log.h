#pragma once
// "quenbel.log": one Shift-JIS (CP932) line per missing picture, appended by the pre-check.
#include <cstdio>
#include <string>

class PictureLog {
 public:
  // The log is opened at the first line, so a pre-check that finds nothing missing leaves it alone.
  explicit PictureLog(std::string path = "quenbel.log");
  ~PictureLog();
  PictureLog(const PictureLog&) = delete;
  PictureLog& operator=(const PictureLog&) = delete;

  // Appends "ビットマップファイル(NAME)を開けません" and CR LF: the fixed text in CP932, the
  // picture name as its own bytes. A log that cannot be opened is passed over.
  void append_missing(const std::string& picture_name);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool tried_ = false;
};

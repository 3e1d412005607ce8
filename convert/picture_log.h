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
  // picture name as its own bytes. The log is only ever appended to, never truncated, and a
  // symbolic link in its place is not followed (another user's link could aim it at any file
  // of ours). A log that cannot be opened is passed over; open_error() then says why.
  void append_missing(const std::string& picture_name);

  // Why the log could not be opened, naming it; "" while it is open or has not been tried.
  const std::string& open_error() const { return open_error_; }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool tried_ = false;
  std::string open_error_;
};

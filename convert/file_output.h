#pragma once
// A Matroska, MP4 or QuickTime file on disk: a descriptor opened by us (so a name is only ever a
// path, never one of FFmpeg's URL protocols) behind an AVIOContext for libavformat's muxer.
#include <cstdint>
#include <memory>
#include <string>

extern "C" {
#include <libavformat/avio.h>
}

class FileOutput {
 public:
  // Creates or empties `path`. Null with errno set when it cannot be opened.
  static std::unique_ptr<FileOutput> create(const char* path);
  ~FileOutput();
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;

  AVIOContext* avio() { return avio_; }
  // Pushes buffered bytes to the file; false once any write has failed (ENOSPC, EFBIG...).
  bool flush();
  // Before a chunk of `data_bytes` is muxed: how its bytes go to the file.
  void prepare_chunk(std::int64_t data_bytes);
  bool failed() const { return avio_->error < 0; }
  // The errno of the first write, flush or close that failed; 0 while none has.
  int error_number() const { return error_number_; }

  // Flushes and closes the file; false when anything could not be written.
  bool close();
  // After close: deletes the file when it is a regular file that stayed empty (the movie never
  // got its header), so a failed start leaves no 0-byte ".avi" that no player can open.
  void remove_if_empty();

 private:
  FileOutput(int fd, const char* path) : fd_(fd), path_(path) {}
  static int write_packet(void* opaque, std::uint8_t* buf, int size);
  void note_error(int error) {
    if (error_number_ == 0) error_number_ = error;
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence);

  int fd_ = -1;
  std::string path_;
  AVIOContext* avio_ = nullptr;
  bool write_failed_ = false;
  int error_number_ = 0;
  bool seekable_ = false;
};

#pragma once
// Our AVI writer: RIFF 'AVI ' with its header list (main header, stream header, bitmap format,
// OpenDML super index and extended header, the writing application), the frames in 'movi', the
// AVI 1.0 index (idx1) after the first RIFF and one OpenDML standard index (ix00) in every RIFF;
// RIFF 'AVIX' lists hold the frames past the first gigabyte. Positions skipped become empty
// chunks, which players show as the frame before them.
//
// Memory stays flat whatever the frame count: each chunk's index entry goes to an unnamed
// temporary file and is copied into the movie when its RIFF closes. A RIFF closes at about a
// gigabyte of data and index, or at `Limits::riff_frames` chunks, so closing one copies a few
// tens of megabytes at most.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "convert/muxer.h"

class AviMuxer final : public Muxer {
 public:
  struct Limits {
    std::int64_t riff_bytes = std::int64_t(1) << 30;  // data and index of one RIFF
    std::int64_t riff_frames = std::int64_t(1) << 22;
    int super_index_entries = 1024;  // one per RIFF: the movie holds this many RIFFs
  };
  // The largest movie the limits allow, in bytes: every RIFF full.
  static std::int64_t capacity_bytes(const Limits& limits) {
    return std::int64_t(limits.super_index_entries) * limits.riff_bytes;
  }

  // Creates `path` or empties it. Null with errno set when it cannot be created.
  static std::unique_ptr<AviMuxer> create(const std::string& path, Limits limits);
  static std::unique_ptr<AviMuxer> create(const std::string& path) { return create(path, Limits{}); }
  ~AviMuxer() override;
  AviMuxer(const AviMuxer&) = delete;
  AviMuxer& operator=(const AviMuxer&) = delete;

  std::int32_t open(const MovieFormat& format) override;
  // Past the last RIFF the super index holds, AVIERR_FILEWRITE with errno EFBIG.
  std::int32_t write(std::int64_t position, const MoviePacket& packet) override;
  std::int32_t write_buffered(std::int64_t position, const MoviePacket& packet) override;
  std::int32_t push() override;
  std::int32_t push_behind(std::int64_t& number) override;
  std::int64_t pushed() const override;
  std::int64_t kept_back_bytes() const override;
  std::int32_t finish() override;
  int error_number() const override { return error_number_; }

  struct Impl;

 private:
  AviMuxer(int fd, std::string path, Limits limits);
  std::int32_t write_error();
  std::unique_ptr<Impl> impl_;
  int error_number_ = 0;
};

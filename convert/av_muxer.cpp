#include "convert/av_muxer.h"

#include <algorithm>
#include <cstdint>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "convert/av_handles.h"
#include "convert/avi_errors.h"
#include "convert/file_output.h"
#include "convert/codec_encoder.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mathematics.h>
}

namespace {

// Keeps a packet's owner alive for as long as libavformat holds its bytes.
void release_owner(void* opaque, std::uint8_t*) { delete static_cast<std::shared_ptr<const void>*>(opaque); }

}  // namespace

struct AvMuxer::Impl {
  Container container = Container::Matroska;
  // Declared before the muxer so that the muxer, which points at its AVIOContext, goes first.
  std::unique_ptr<FileOutput> output;
  FormatContextPtr muxer;
  AVStream* video = nullptr;
  AVRational position_base{1, 1};  // positions count in scale / rate seconds
  bool stream_set = false;
  bool header_written = false;
  bool failed = false;
  std::int64_t next = 0;  // the next position a packet may take
  // Each packet waits here for the next one's position (or the end) to know its duration.
  bool pending = false;
  std::int64_t pending_position = 0;
  MoviePacket pending_packet;
  std::int64_t end_position = 0;           // positions up to here belong to the movie

  std::int32_t write_pending(std::int64_t until, bool last = false);
};

std::unique_ptr<AvMuxer> AvMuxer::create(const std::string& path, Container container) {
  const char* name = container == Container::Mp4 ? "mp4" : container == Container::QuickTime ? "mov" : "matroska";
  const AVOutputFormat* format = av_guess_format(name, nullptr, nullptr);
  if (!format || container == Container::Avi) {
    errno = EINVAL;
    return nullptr;
  }
  try {
    auto impl = std::make_unique<Impl>();
    impl->container = container;
    impl->output = FileOutput::create(path.c_str());
    if (!impl->output) return nullptr;
    AVFormatContext* ctx = nullptr;
    if (avformat_alloc_output_context2(&ctx, format, nullptr, nullptr) < 0 || !ctx) {
      errno = ENOMEM;
      return nullptr;
    }
    impl->muxer.reset(ctx);
    ctx->pb = impl->output->avio();
    ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    return std::unique_ptr<AvMuxer>(new AvMuxer(std::move(impl)));
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return nullptr;
  }
}

AvMuxer::AvMuxer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AvMuxer::~AvMuxer() = default;

int AvMuxer::error_number() const { return impl_->output ? impl_->output->error_number() : 0; }

std::int32_t AvMuxer::write_error() const {
  errno = error_number();
  return AVIERR_FILEWRITE;
}

bool AvMuxer::wants_global_header() const { return (impl_->muxer->oformat->flags & AVFMT_GLOBALHEADER) != 0; }

std::int32_t AvMuxer::set_stream(const AVCodecParameters& parameters, std::uint32_t fourcc, std::uint32_t rate,
                                 std::uint32_t scale) {
  Impl& m = *impl_;
  if (m.stream_set) return AVIERR_UNSUPPORTED;
  if (rate == 0 || scale == 0 || rate > INT32_MAX || scale > INT32_MAX) return AVIERR_BADPARAM;
  AVStream* st = avformat_new_stream(m.muxer.get(), nullptr);
  if (!st) return AVIERR_MEMORY;
  m.video = st;
  m.position_base = AVRational{int(scale), int(rate)};
  st->time_base = m.position_base;
  // Matroska writes it as the track's default duration, from which players count the frames.
  st->avg_frame_rate = AVRational{int(rate), int(scale)};
  const int copied = avcodec_parameters_copy(st->codecpar, &parameters);
  if (copied < 0) return memory_or(copied, AVIERR_INTERNAL);
  // The catalogue's code where the container's table gives it this codec; else the encoder's
  // own code stays (Ut Video's tells RGB from RGBA), or none, which the muxer fills in.
  if (fourcc != 0 && av_codec_get_id(m.muxer->oformat->codec_tag, fourcc) == st->codecpar->codec_id)
    st->codecpar->codec_tag = fourcc;
  const int ret = avformat_init_output(m.muxer.get(), nullptr);
  if (ret < 0) return memory_or(ret, AVIERR_BADFORMAT);
  m.stream_set = true;
  return AVIERR_OK;
}

std::int32_t AvMuxer::open(const MovieFormat& format) {
  Impl& m = *impl_;
  if (!m.stream_set || m.header_written) return AVIERR_BADHANDLE;
  // The writing application (MP4's and QuickTime's encoder tag, Matroska's WritingApp), set
  // after avformat_init_output, which puts libavformat's own name there.
  av_dict_set(&m.muxer->metadata, "encoder", format.application.c_str(), 0);
  av_dict_set(&m.muxer->metadata, "encoding_tool", format.application.c_str(), 0);
  if (avformat_write_header(m.muxer.get(), nullptr) < 0) {
    m.failed = true;
    return m.output->failed() ? write_error() : AVIERR_BADFORMAT;
  }
  m.header_written = true;
  return AVIERR_OK;
}

// The pending packet goes out lasting until `until` (a position); `last` when that is the movie's end.
std::int32_t AvMuxer::Impl::write_pending(std::int64_t until, bool last) {
  pending = false;
  PacketPtr packet(av_packet_alloc());
  if (!packet) return AVIERR_MEMORY;
  const std::span<const std::uint8_t> bytes = pending_packet.bytes;
  auto* owner = new std::shared_ptr<const void>(std::move(pending_packet.owner));
  packet->buf = av_buffer_create(const_cast<std::uint8_t*>(bytes.data()), bytes.size(), release_owner, owner,
                                 AV_BUFFER_FLAG_READONLY);
  if (!packet->buf) {
    delete owner;
    return AVIERR_MEMORY;
  }
  packet->flags = pending_packet.key_frame ? AV_PKT_FLAG_KEY : 0;
  pending_packet = MoviePacket{};
  packet->data = const_cast<std::uint8_t*>(bytes.data());
  packet->size = int(bytes.size());
  // Start and end are brought to the container's time base each on its own, so that a picture
  // ends where the next begins. The movie's end is rounded up: Matroska counts milliseconds, and
  // 178 frames at 30 a second that end at 5933 ms would be 177.99 frames to a player that counts
  // them from the duration and the rate; at 5934 ms it finds all 178.
  const std::int64_t start = av_rescale_q(pending_position, position_base, video->time_base);
  const std::int64_t end = last ? av_rescale_q_rnd(until, position_base, video->time_base, AV_ROUND_UP)
                                : av_rescale_q(until, position_base, video->time_base);
  packet->pts = packet->dts = start;
  packet->duration = end - start;
  packet->stream_index = video->index;
  output->prepare_chunk(packet->size);
  const int ret = av_write_frame(muxer.get(), packet.get());
  const bool flushed = output->flush();
  if (ret < 0 || !flushed) {
    failed = true;
    if (!flushed || output->failed()) {
      errno = output->error_number();
      return AVIERR_FILEWRITE;
    }
    return memory_or(ret, AVIERR_INTERNAL);
  }
  return AVIERR_OK;
}

std::int32_t AvMuxer::write(std::int64_t position, const MoviePacket& packet) try {
  Impl& m = *impl_;
  if (!m.header_written) return AVIERR_BADHANDLE;
  if (m.failed) return write_error();
  m.end_position = std::max(m.end_position, position + 1);
  // The movie lasts longer; an encoder's packets may still come for positions before it.
  if (packet.bytes.empty()) return AVIERR_OK;
  if (position < m.next) return AVIERR_BADPARAM;
  m.next = position + 1;
  if (m.pending) {
    if (const std::int32_t r = m.write_pending(position)) return r;
  }
  m.pending_packet.key_frame = packet.key_frame;
  if (packet.owner) {
    m.pending_packet.owner = packet.owner;
    m.pending_packet.bytes = packet.bytes;
  } else {
    // Bytes only lent for the call: the packet waits for its duration in a copy.
    auto copy = std::make_shared<std::vector<std::uint8_t>>(packet.bytes.begin(), packet.bytes.end());
    m.pending_packet.bytes = *copy;
    m.pending_packet.owner = std::move(copy);
  }
  m.pending_position = position;
  m.pending = true;
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t AvMuxer::finish() {
  Impl& m = *impl_;
  std::int32_t result = AVIERR_OK;
  if (m.header_written && !m.failed && m.pending) result = m.write_pending(m.end_position, true);
  if (m.header_written && !m.failed) {
    if (av_write_trailer(m.muxer.get()) < 0 || !m.output->flush()) m.failed = true;
  }
  if (m.failed) result = AVIERR_FILEWRITE;
  if (!m.output->close() && result == AVIERR_OK) result = AVIERR_FILEWRITE;
  // The unlink of an empty file must not take the place of the write's reason.
  const int reason = m.output->error_number();
  if (!m.header_written) m.output->remove_if_empty();
  if (result == AVIERR_FILEWRITE) {
    errno = reason;
    return AVIERR_FILEWRITE;
  }
  return result;
}

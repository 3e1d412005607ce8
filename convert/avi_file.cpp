#include "convert/avi_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "convert/picture_convert.h"
#include "convert/picture_format.h"
#include "convert/avi_file_packets.h"
#include "convert/av_muxer.h"
#include "convert/avi_muxer.h"
#include "convert/av_handles.h"
#include "convert/frame_encoder.h"
#include "convert/codec_catalogue.h"
#include "convert/codec_encoder.h"
#include "platform/file_lookup.h"
#include "resources/version.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

struct AviFile {
  int references = 1;
  Container container = Container::Avi;
  // Our AVI writer, or libavformat's muxer for the other containers (`av` then points at it).
  std::unique_ptr<Muxer> muxer;
  AvMuxer* av = nullptr;
  MovieFormat format;  // the stream's, complete once its format is set
  bool has_stream = false;
  AVRational position_base{1, 1};  // positions count in dwScale / dwRate seconds
  bool muxer_ready = false;  // stream parameters known
  bool header_written = false;
  bool write_failed = false;
  std::int64_t chunks = 0;  // the next position the file takes

  bool timed() const { return container != Container::Avi; }
  // AVIERR_FILEWRITE, with errno the system's reason for the first write that failed (0 when
  // none was given).
  std::int32_t write_error() const {
    errno = muxer ? muxer->error_number() : 0;
    return AVIERR_FILEWRITE;
  }
  std::int32_t write_header();
  std::int32_t mux(AVPacket* packet);
  std::int32_t write(std::int64_t position, const MoviePacket& packet);
  std::int32_t finish();
};

struct AviStream {
  int references = 1;
  AviFile* file = nullptr;      // a raw stream: the file it lives in (holds one reference)
  AviStream* source = nullptr;  // a compressed stream: the raw stream under it (holds one reference)
  bool compressed_over = false;  // a raw stream that a compressed stream writes through
  AVISTREAMINFO info;
  const CodecInfo* codec = nullptr;
  CompressOptions options;

  // From the first AVIStreamSetFormat on.
  bool format_set = false;
  PictureFormat movie;  // the movie's own size and format
  PictureFormat input;  // the format of the pictures written now
  std::int64_t last_position = -1;
  // Uncompressed: the rows go out as they are, or as the packer converts them.
  std::unique_ptr<UncompressedPacker> packer;
  PacketPtr raw_packet;
  bool palette_sent = false;
  // QuickTime stores uncompressed pictures as top-down RGB rows of 24 bits, whatever they were.
  FramePtr rgb_frame;
  FrameFiller rgb_filler;
  std::vector<std::uint8_t> rgb_rows;
  // Compressed: one encoder, configured as `encoding` says.
  EncoderConfig encoding;
  bool encodes = false;  // a compressed format is set: pictures go through an encoder
  std::unique_ptr<FrameEncoder> encoder;  // null while another place encodes (avi_stream_drop_encoder)
  std::vector<PacketPtr> packets;  // reused from frame to frame
  // Encoders whose state would carry over a key frame start afresh every so many pictures.
  int restart_period = 0;
  std::int64_t pictures_encoded = 0;

  AviFile* target() { return source ? source->file : file; }
  std::int32_t set_movie_format(const PictureFormat& f);
  std::int32_t open_encoder(const PictureFormat& f);
  std::int32_t mux_packets();
  std::int32_t write_uncompressed(std::int64_t position, const std::uint8_t* rows);
  std::int32_t write_rgb(std::int64_t position, const std::uint8_t* rows);
  std::int32_t write_compressed(std::int64_t position, const std::uint8_t* rows);
};

std::int32_t AviFile::write_header() {
  // The writing application: AVI's INFO ISFT, MP4's and QuickTime's encoder tag, Matroska's
  // WritingApp.
  format.application = std::string(quenbel_version::ProductName) + " " + quenbel_version::ProductVersion;
  if (const std::int32_t r = muxer->open(format)) {
    write_failed = true;
    return r == AVIERR_FILEWRITE ? write_error() : r;
  }
  header_written = true;
  return AVIERR_OK;
}

std::int32_t AviFile::write(std::int64_t position, const MoviePacket& packet) {
  if (write_failed) return write_error();
  if (!header_written) {
    if (const std::int32_t r = write_header()) return r;
  }
  if (position < chunks && !(timed() && packet.bytes.empty())) return AVIERR_BADPARAM;
  const std::int32_t r = muxer->write(position, packet);
  if (r == AVIERR_FILEWRITE) {
    write_failed = true;
    return write_error();
  }
  if (r == AVIERR_OK && !(timed() && packet.bytes.empty())) chunks = position + 1;
  return r;
}

// An encoder's packet, or rows the caller lends, as the muxers take them: the pts is the frame
// position, the palette side data an 8-bit frame's new colours.
std::int32_t AviFile::mux(AVPacket* packet) {
  MoviePacket p;
  p.bytes = std::span<const std::uint8_t>(packet->data, std::size_t(std::max(packet->size, 0)));
  p.key_frame = (packet->flags & AV_PKT_FLAG_KEY) != 0;
  if (packet->buf) {
    // A packet of an encoder's: its reference keeps the bytes for a muxer that holds them.
    AVPacket* kept = av_packet_clone(packet);
    if (!kept) return AVIERR_MEMORY;
    p.owner = std::shared_ptr<const void>(kept, [](const void* k) {
      AVPacket* q = static_cast<AVPacket*>(const_cast<void*>(k));
      av_packet_free(&q);
    });
    p.bytes = std::span<const std::uint8_t>(kept->data, std::size_t(std::max(kept->size, 0)));
  }
  std::size_t side_size = 0;
  if (const std::uint8_t* side = av_packet_get_side_data(packet, AV_PKT_DATA_PALETTE, &side_size);
      side && side_size >= AVPALETTE_SIZE) {
    p.palette.resize(AVPALETTE_COUNT);
    std::memcpy(p.palette.data(), side, AVPALETTE_SIZE);
    for (std::uint32_t& c : p.palette) c &= 0xFFFFFF;
  }
  return write(packet->pts, p);
}

std::int32_t AviFile::finish() {
  std::int32_t result = AVIERR_OK;
  if (muxer_ready && !header_written && !write_failed) result = write_header();
  const std::int32_t r = muxer->finish();
  if (r == AVIERR_FILEWRITE || write_failed) return write_error();
  return result != AVIERR_OK ? result : r;
}

std::int32_t AviStream::set_movie_format(const PictureFormat& f) {
  AviFile* out = target();
  if (!out || !out->has_stream) return AVIERR_BADHANDLE;
  MovieFormat& m = out->format;
  m.width = f.width;
  m.height = f.height;
  m.rate = info.dwRate;
  m.scale = info.dwScale;
  m.suggested_buffer_size = info.dwSuggestedBufferSize;
  m.quality = info.dwQuality;
  CodecParametersPtr par(avcodec_parameters_alloc());
  if (!par) return AVIERR_MEMORY;
  if (codec->kind == CodecKind::Uncompressed && out->container == Container::QuickTime) {
    // QuickTime stores uncompressed pictures as top-down RGB rows of 24 bits.
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AV_CODEC_ID_RAWVIDEO;
    par->codec_tag = 0;  // "raw "
    par->width = f.width;
    par->height = f.height;
    par->format = AV_PIX_FMT_RGB24;
    par->bits_per_coded_sample = 24;
    rgb_frame.reset(av_frame_alloc());
    raw_packet.reset(av_packet_alloc());
    if (!rgb_frame || !raw_packet) return AVIERR_MEMORY;
    rgb_frame->width = f.width;
    rgb_frame->height = f.height;
    rgb_frame->format = AV_PIX_FMT_RGB24;
    if (av_frame_get_buffer(rgb_frame.get(), 0) < 0) return AVIERR_MEMORY;
    rgb_rows.resize(std::size_t(f.width) * 3 * std::size_t(f.height));
  } else if (codec->kind == CodecKind::Uncompressed) {
    // AVI: bottom-up rows as a DIB holds them, under a positive height; 8 bits with the colour
    // table in the stream format, so the first packet carries none of its own.
    m.bit_count = f.bit_count;
    m.compression = m.handler = 0;  // BI_RGB
    m.palette.clear();
    if (f.bit_count == 8)
      for (const std::uint32_t c : f.palette) m.palette.push_back(c & 0xFFFFFF);
    PictureFormat stored = f;
    stored.top_down = false;
    packer = std::make_unique<UncompressedPacker>(stored);
    raw_packet.reset(av_packet_alloc());
    if (!raw_packet) return AVIERR_MEMORY;
    palette_sent = true;
  } else {
    if (const std::int32_t r = open_encoder(f)) return r;
    encodes = true;
    const AVCodecContext* ctx = encoder->context();
    const int ret = avcodec_parameters_from_context(par.get(), ctx);
    if (ret < 0) return memory_or(ret, AVIERR_INTERNAL);
    m.bit_count = ctx->bits_per_coded_sample > 0 ? ctx->bits_per_coded_sample : 24;
    m.compression = m.handler = codec->fourcc;  // AVI stores the catalogue's code
    m.extradata.assign(ctx->extradata, ctx->extradata + std::max(ctx->extradata_size, 0));
    m.bytes_per_second = std::uint32_t(std::clamp<std::int64_t>(ctx->bit_rate / 8, 0, 0xFFFFFFFF));
  }
  if (out->av) {
    const std::int32_t r = out->av->set_stream(*par, encodes ? codec->fourcc : 0, info.dwRate, info.dwScale);
    if (r != AVIERR_OK) return r;
  }
  out->muxer_ready = true;
  input = f;
  movie = f;
  movie.top_down = false;  // the stream stores rows bottom-up whatever order they come in
  format_set = true;
  return AVIERR_OK;
}

std::int32_t AviStream::open_encoder(const PictureFormat& f) {
  const AviFile* out = target();
  encoding.codec = codec;
  encoding.options = options;
  encoding.width = f.width;
  encoding.height = f.height;
  encoding.time_base = out->position_base;
  encoding.global_header = out->av && out->av->wants_global_header();
  const int runs = codec_parallel_runs(*codec, options);
  encoding.thread_count = runs > 0 ? 1 : 0;
  restart_period = codec_run_join(*codec) == RunJoin::Restart ? runs : 0;
  pictures_encoded = 0;
  encoder = std::make_unique<FrameEncoder>();
  return encoder->open(encoding);
}

std::int32_t AviStream::mux_packets() {
  std::int32_t result = AVIERR_OK;
  AviFile* out = target();
  for (PacketPtr& p : packets) {
    const std::int32_t r = out->mux(p.get());
    if (r != AVIERR_OK && result == AVIERR_OK) result = r;
  }
  packets.clear();
  return result;
}

std::int32_t AviStream::write_rgb(std::int64_t position, const std::uint8_t* rows) {
  AVFrame* frame = rgb_frame.get();
  if (!rgb_filler.fill(input, rows, frame)) return AVIERR_BADFORMAT;
  const std::size_t row_bytes = std::size_t(movie.width) * 3;
  for (int y = 0; y < movie.height; ++y)
    std::memcpy(rgb_rows.data() + row_bytes * std::size_t(y), frame->data[0] + std::ptrdiff_t(frame->linesize[0]) * y,
                row_bytes);
  AVPacket* p = raw_packet.get();
  p->data = rgb_rows.data();
  p->size = int(rgb_rows.size());
  p->pts = position;
  p->flags = AV_PKT_FLAG_KEY;
  const std::int32_t r = target()->mux(p);
  p->data = nullptr;
  p->size = 0;
  return r;
}

std::int32_t AviStream::write_uncompressed(std::int64_t position, const std::uint8_t* rows) {
  if (rgb_frame) return write_rgb(position, rows);
  // An 8-bit picture of the movie's size keeps its own colours: its table goes out with it as
  // a palette change, instead of its colours being mapped onto the table before it.
  if (movie.bit_count == 8 && input.bit_count == 8 && input.width == movie.width && input.height == movie.height &&
      input.palette != movie.palette) {
    movie.palette = input.palette;
    packer = std::make_unique<UncompressedPacker>(movie);
    palette_sent = false;
  }
  const std::uint8_t* bytes = packer->pack(input, rows);
  if (!bytes) return AVIERR_MEMORY;
  AVPacket* p = raw_packet.get();
  // The packet only lends the rows to the muxer, which writes them before returning.
  p->data = const_cast<std::uint8_t*>(bytes);
  p->size = int(movie.image_size);
  p->pts = position;
  p->flags = AV_PKT_FLAG_KEY;
  if (movie.bit_count == 8 && !palette_sent) {
    // The muxer takes the stream format's colour table from the first packet's palette, and
    // writes a palette-change chunk before a later packet whose palette differs.
    std::uint8_t* side = av_packet_new_side_data(p, AV_PKT_DATA_PALETTE, AVPALETTE_SIZE);
    if (!side) return AVIERR_MEMORY;
    std::memcpy(side, movie.palette.data(), AVPALETTE_SIZE);
    palette_sent = true;
  }
  const std::int32_t r = target()->mux(p);
  av_packet_free_side_data(p);
  p->data = nullptr;
  p->size = 0;
  return r;
}

std::int32_t AviStream::write_compressed(std::int64_t position, const std::uint8_t* rows) {
  packets.clear();
  if (!encoder || (restart_period > 0 && pictures_encoded > 0 && pictures_encoded % restart_period == 0)) {
    auto fresh = std::make_unique<FrameEncoder>();
    if (const std::int32_t r = fresh->open(encoding)) return r;
    encoder = std::move(fresh);
  }
  ++pictures_encoded;
  const std::int32_t r = encoder->encode(input, rows, position, packets);
  const std::int32_t m = mux_packets();
  return r != AVIERR_OK ? r : m;
}

void AVIFileInit() {
  // FFmpeg's own messages would go to stderr between this program's; its failures come back
  // as AVIERR_* codes instead.
  av_log_set_level(AV_LOG_QUIET);
}

void AVIFileExit() {}

std::int32_t AVIFileOpen(PAVIFILE* file, const char* file_name, std::uint32_t mode, const void* handler) try {
  if (!file) return AVIERR_BADPARAM;
  *file = nullptr;
  if (handler) return AVIERR_UNSUPPORTED;
  if ((mode & (OF_WRITE | OF_CREATE)) != (OF_WRITE | OF_CREATE)) return AVIERR_UNSUPPORTED;
  if (!file_name) return AVIERR_FILEOPEN;
  auto f = std::make_unique<AviFile>();
  f->container = container_for_name(file_name);
  // Names written for DOS separate with "\" (but not the second byte of a Shift-JIS character).
  const std::string path = native_path(file_name);
  if (f->container == Container::Avi) {
    f->muxer = AviMuxer::create(path);
  } else {
    std::unique_ptr<AvMuxer> av = AvMuxer::create(path, f->container);
    f->av = av.get();
    f->muxer = std::move(av);
  }
  if (!f->muxer) return errno == ENOMEM ? AVIERR_MEMORY : AVIERR_FILEOPEN;
  *file = f.release();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t AVIFileCreateStream(PAVIFILE file, PAVISTREAM* stream, const AVISTREAMINFO* info) try {
  if (!stream) return AVIERR_BADPARAM;
  *stream = nullptr;
  if (!file) return AVIERR_BADHANDLE;
  if (!info) return AVIERR_BADPARAM;
  if (info->fccType != streamtypeVIDEO || file->has_stream) return AVIERR_UNSUPPORTED;
  if (info->dwRate == 0 || info->dwScale == 0 || info->dwRate > INT_MAX || info->dwScale > INT_MAX)
    return AVIERR_BADPARAM;
  auto s = std::make_unique<AviStream>();
  file->position_base = AVRational{int(info->dwScale), int(info->dwRate)};
  file->has_stream = true;
  s->file = file;
  s->info = *info;
  s->codec = find_codec(0);  // written to directly, the stream stores uncompressed rows
  ++file->references;
  *stream = s.release();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t AVIMakeCompressedStream(PAVISTREAM* compressed, PAVISTREAM source, const CompressOptions* options,
                                     const void* handler) try {
  if (!compressed) return AVIERR_BADPARAM;
  *compressed = nullptr;
  if (!source || source->source) return AVIERR_BADHANDLE;
  if (!options) return AVIERR_BADPARAM;
  if (handler) return AVIERR_UNSUPPORTED;
  if (source->compressed_over || source->format_set) return AVIERR_UNSUPPORTED;
  const CodecInfo* codec = find_codec(options->fccHandler);
  if (!codec || !codec_can_encode(*codec)) return AVIERR_NOCOMPRESSOR;
  if (source->file && !container_holds(source->file->container, *codec)) return AVIERR_UNSUPPORTED;
  auto s = std::make_unique<AviStream>();
  s->source = source;
  s->info = source->info;
  s->codec = codec;
  s->options = *options;
  ++source->references;
  source->compressed_over = true;
  *compressed = s.release();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t AVIStreamSetFormat(PAVISTREAM stream, std::int32_t position, const void* format,
                                std::int32_t format_size) try {
  if (!stream) return AVIERR_BADHANDLE;
  if (position < 0 || !format || format_size < 0) return AVIERR_BADPARAM;
  if (stream->compressed_over) return AVIERR_UNSUPPORTED;
  PictureFormat f;
  if (!parse_bitmap_format(static_cast<const std::uint8_t*>(format), std::size_t(format_size), f))
    return AVIERR_BADFORMAT;
  if (stream->format_set) {
    // A later format describes the pictures from `position` on; they are converted to the movie's.
    if (position <= stream->last_position) return AVIERR_BADPARAM;
    stream->input = f;
    return AVIERR_OK;
  }
  return stream->set_movie_format(f);
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t AVIStreamWrite(PAVISTREAM stream, std::int32_t start, std::int32_t samples, const void* buffer,
                            std::int32_t buffer_size, std::uint32_t /*flags*/, std::int32_t* samples_written,
                            std::int32_t* bytes_written) try {
  if (samples_written) *samples_written = 0;
  if (bytes_written) *bytes_written = 0;
  if (!stream) return AVIERR_BADHANDLE;
  if (samples != 1 || start < 0 || !buffer) return AVIERR_BADPARAM;
  // Positions only increase: the muxer would take a repeated one as a second frame.
  if (start <= stream->last_position) return AVIERR_BADPARAM;
  if (stream->compressed_over) return AVIERR_UNSUPPORTED;
  if (!stream->format_set) return AVIERR_BADFORMAT;
  if (buffer_size < stream->input.image_size) return AVIERR_BADSIZE;
  if (stream->target()->write_failed) return stream->target()->write_error();
  const auto* rows = static_cast<const std::uint8_t*>(buffer);
  stream->last_position = start;
  const std::int32_t r = stream->encodes ? stream->write_compressed(start, rows) : stream->write_uncompressed(start, rows);
  if (r == AVIERR_OK) {
    if (samples_written) *samples_written = 1;
    if (bytes_written) *bytes_written = std::int32_t(stream->input.image_size);
  }
  return r;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t AVIStreamRelease(PAVISTREAM stream) {
  if (!stream) return 0;
  if (--stream->references > 0) return stream->references;
  std::int32_t result = AVIERR_OK;
  // The pictures an encoder still holds go out before the stream closes.
  if (stream->encoder && stream->format_set && !stream->target()->write_failed) {
    stream->packets.clear();
    result = stream->encoder->finish(stream->packets);
    const std::int32_t m = stream->mux_packets();
    if (result == AVIERR_OK) result = m;
  }
  AviStream* source = stream->source;
  AviFile* file = stream->file;
  delete stream;
  if (source) {
    source->compressed_over = false;
    const std::int32_t r = AVIStreamRelease(source);
    if (r < 0 && result == AVIERR_OK) result = r;
  }
  if (file) {
    const std::int32_t r = AVIFileRelease(file);
    if (r < 0 && result == AVIERR_OK) result = r;
  }
  return result;
}

std::int32_t AVIFileRelease(PAVIFILE file) {
  if (!file) return 0;
  if (--file->references > 0) return file->references;
  const std::int32_t result = file->finish();
  const int reason = errno;  // of a failed write, for the caller
  delete file;
  errno = reason;
  return result;
}

std::int32_t avi_stream_encoding(PAVISTREAM stream, StreamEncoding& encoding) {
  if (!stream || !stream->source || !stream->format_set) return AVIERR_BADHANDLE;
  if (stream->target()->write_failed) return stream->target()->write_error();
  encoding.uncompressed = !stream->encodes;
  encoding.config = stream->encoding;
  encoding.input = stream->input;
  return AVIERR_OK;
}

void avi_stream_drop_encoder(PAVISTREAM stream) {
  if (stream) stream->encoder.reset();
}

std::int32_t avi_stream_write_packet(PAVISTREAM stream, std::int64_t position, const MoviePacket& packet) try {
  if (!stream) return AVIERR_BADHANDLE;
  if (!stream->encodes || !stream->format_set) return AVIERR_UNSUPPORTED;
  // Packets come in position order; an encoder may give several for one picture.
  if (position < stream->last_position || position < 0) return AVIERR_BADPARAM;
  if (stream->target()->write_failed) return stream->target()->write_error();
  stream->last_position = position;
  return stream->target()->write(position, packet);
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t avi_stream_hold(PAVISTREAM stream, std::int64_t position) try {
  if (!stream || !stream->format_set) return AVIERR_BADHANDLE;
  AviFile* out = stream->target();
  if (!out || !out->timed()) return AVIERR_UNSUPPORTED;
  if (position <= stream->last_position) return AVIERR_BADPARAM;
  if (out->write_failed) return out->write_error();
  stream->last_position = position;
  // No bytes: the packet before lasts up to `position`.
  return out->write(position, MoviePacket{});
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

bool avi_file_has_timestamps(PAVIFILE file) { return file && file->timed(); }

#include "convert/avi_muxer.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "convert/avi_errors.h"
#include "platform/early_writeback.h"
#include "platform/write_behind.h"

namespace {

constexpr std::size_t buffer_bytes = std::size_t(1) << 20;
// Bytes this many, without an owner that keeps them, go to the file in a write of their own.
constexpr std::size_t direct_bytes = 256 * 1024;
// A packet this large whose owner keeps it is written from where it is, not copied.
constexpr std::size_t shared_bytes = 4096;
// Pieces of one hand-over to the writing thread at most: one writev() takes 1024.
constexpr std::size_t max_pieces = 512;
// Blocks reserved ahead of the writing: as much again as the file holds, within these bounds.
constexpr std::int64_t reserve_least = std::int64_t(4) << 20;
constexpr std::int64_t reserve_most = std::int64_t(64) << 20;
// The largest chunk: its size and every offset into a RIFF must stay within 32 bits.
constexpr std::size_t max_chunk_bytes = 0x7FFFFFFF - 1024;

constexpr std::uint32_t AVIF_HASINDEX = 0x10;
constexpr std::uint32_t AVIF_ISINTERLEAVED = 0x100;
constexpr std::uint32_t AVIF_TRUSTCKTYPE = 0x800;
constexpr std::uint32_t AVISF_VIDEO_PALCHANGES = 0x10000;
constexpr std::uint32_t AVIIF_KEYFRAME = 0x10;
constexpr std::uint32_t AVIIF_NO_TIME = 0x100;
constexpr std::uint32_t delta_frame_bit = 0x80000000u;  // an OpenDML index entry's size: not a key frame
constexpr std::uint8_t AVI_INDEX_OF_INDEXES = 0;
constexpr std::uint8_t AVI_INDEX_OF_CHUNKS = 1;
constexpr std::uint32_t dmlh_bytes = 248;
constexpr std::uint32_t avih_bytes = 56;
constexpr std::uint32_t strh_bytes = 56;
constexpr std::uint32_t bitmap_header_bytes = 40;
constexpr std::uint32_t index_header_bytes = 24;  // of indx and ix00, after the chunk header
constexpr std::uint32_t super_entry_bytes = 16;
constexpr std::uint32_t chunk_entry_bytes = 8;
constexpr std::uint32_t idx1_entry_bytes = 16;
constexpr std::uint32_t palette_chunk_bytes = 4 + 256 * 4;

std::uint32_t even(std::uint32_t n) { return n + (n & 1); }

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(std::uint8_t(v));
  out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
void put64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  put32(out, std::uint32_t(v));
  put32(out, std::uint32_t(v >> 32));
}
void put_id(std::vector<std::uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(id[i]));
}
void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + std::size_t(i)] = std::uint8_t(v >> (8 * i));
}

// One chunk of the movi list as its RIFF's indexes need it.
enum class ChunkKind : std::uint32_t { Delta = 0, Key = 1, Palette = 2 };
struct SpoolEntry {
  std::uint32_t offset;  // of the chunk header, from the movi list's 'movi'
  std::uint32_t size;
  std::uint32_t kind;
};

// Writes all `n` bytes: at offset `at`, or at the file's position when `at` is negative.
bool write_all(int fd, const std::uint8_t* data, std::size_t n, off_t at, int& error) {
  while (n > 0) {
    const ssize_t w = at < 0 ? ::write(fd, data, n) : ::pwrite(fd, data, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      error = w < 0 ? errno : EIO;
      return false;
    }
    data += w;
    n -= std::size_t(w);
    if (at >= 0) at += w;
  }
  return true;
}

// An unnamed file for the index entries: beside a movie that is a regular file (on its disk, not
// in memory as a tmpfs /tmp would be), else in TMPDIR or /tmp. -1 when none can be made.
int open_spool(const std::string& movie_path, bool beside) {
  std::vector<std::string> dirs;
  const std::size_t slash = movie_path.rfind('/');
  if (beside) dirs.push_back(slash == std::string::npos ? "." : slash == 0 ? "/" : movie_path.substr(0, slash));
  if (const char* t = std::getenv("TMPDIR"); t && *t) dirs.emplace_back(t);
  dirs.emplace_back("/tmp");
  for (const std::string& dir : dirs) {
#ifdef O_TMPFILE
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
#endif
    std::string name = dir + "/.quenbel-index-XXXXXX";
    const int named = ::mkostemp(name.data(), O_CLOEXEC);
    if (named >= 0) {
      ::unlink(name.c_str());
      return named;
    }
  }
  return -1;
}

}  // namespace

struct AviMuxer::Impl {
  int fd = -1;
  std::string path;
  Limits limits;
  bool seekable = false;
  bool opened = false;
  bool failed = false;
  int error = 0;

  // What goes to the file: pieces of the buffer, which holds the container's own bytes, and the
  // packets' own bytes where they are. `flushed` bytes have left for the file, `pending` wait.
  std::shared_ptr<std::vector<std::uint8_t>> buffer;  // never grows past buffer_bytes: pieces point into it
  std::size_t sealed = 0;  // the buffer's bytes already in `pieces`
  std::vector<WriteBehind::Piece> pieces;
  std::int64_t pending = 0;
  std::int64_t flushed = 0;
  // The frames in the file go on to the disk while the next ones are written.
  std::unique_ptr<EarlyWriteback> writeback;
  // The pieces go to the file from a thread of its own, while the next ones gather.
  std::unique_ptr<WriteBehind> behind;
  std::int64_t handed = 0;  // the number of the last hand-over to `behind`
  // The file's blocks reserved ahead of the writing (a regular file where the system can): a
  // buffered write into blocks that are there skips their allocation page by page, which is
  // half of what it costs on ext4. The size stays what is written; the close lets go of the
  // blocks reserved past it.
  bool reserving = false;
  std::int64_t reserved = 0;
  std::int64_t reserve_limit = INT64_MAX;  // the process's file size limit

  // The index entries of the open RIFF, in a temporary file and the last few in memory.
  int spool_fd = -1;
  std::vector<SpoolEntry> spool_tail;
  std::int64_t spooled = 0;  // entries in the file

  MovieFormat format;
  std::vector<std::uint32_t> palette;  // 8 bits: the colours in force
  std::vector<std::uint8_t> header;    // everything before the first frame, rewritten as counts grow
  std::size_t avih_at = 0, strh_at = 0, indx_at = 0, dmlh_at = 0, first_movi_size_at = 0;

  bool riff_open = false;
  std::int64_t riff_start = 0;     // its 'RIFF'
  std::int64_t movi_size_at = 0;   // its movi list's size field
  std::int64_t movi_base = 0;      // its 'movi', from where the indexes count offsets
  std::int64_t riff_chunks = 0;    // chunks in the open RIFF, palette changes included
  std::int64_t riff_frames = 0;    // frames in the open RIFF
  std::int64_t first_riff_frames = -1;  // once the first RIFF is closed
  std::uint32_t first_riff_size = 0, first_movi_size = 0;  // 0 while it is open
  std::int64_t frames = 0;         // the next position
  std::uint32_t largest_chunk = 0;
  bool palette_changes = false;

  struct SuperEntry {
    std::int64_t offset;
    std::uint32_t size;
    std::uint32_t duration;
  };
  std::vector<SuperEntry> supers;

  std::int64_t position() const { return flushed + pending; }
  bool fail(int e) {
    if (!failed) error = e;
    failed = true;
    return false;
  }
  void seal() {
    if (buffer->size() == sealed) return;
    pieces.push_back(WriteBehind::Piece{buffer, std::span<const std::uint8_t>(buffer->data() + sealed, buffer->size() - sealed)});
    sealed = buffer->size();
  }
  void reserve_for(std::int64_t end) {
    if (!reserving || end <= reserved) return;
    const std::int64_t ahead = std::clamp(reserved, reserve_least, reserve_most);
    const std::int64_t to = std::min(end + ahead, reserve_limit);
    // A system that refuses (no room for the blocks, a file system without it) writes as before.
    if (to <= reserved || ::fallocate(fd, FALLOC_FL_KEEP_SIZE, off_t(reserved), off_t(to - reserved)) != 0) {
      reserving = false;
      return;
    }
    reserved = to;
  }
  // The blocks reserved past the end go back to the file system.
  void let_go_of_reserve() {
    if (reserved == 0) return;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size < reserved) ::ftruncate(fd, st.st_size);
    reserved = 0;
    reserving = false;
  }
  // What waits goes on its way to the file.
  bool flush() {
    if (failed) return false;
    if (!behind) return true;  // not open: nothing waits
    if (behind->error() != 0) return fail(behind->error());
    seal();
    if (pieces.empty()) return true;
    flushed += pending;
    pending = 0;
    reserve_for(flushed);
    handed = behind->hand_over(pieces, flushed);
    next_buffer();
    return true;
  }
  // Every byte so far in the file. What still waits, with nothing on its way before it, is
  // written here: handing it to the other thread would only add its waking up.
  bool settle() {
    if (failed) return false;
    if (!behind) return true;
    if (!behind->drain()) return fail(behind->error());
    seal();
    if (pieces.empty()) return true;
    reserve_for(flushed + pending);
    int e = 0;
    if (!WriteBehind::write_pieces(fd, pieces, e)) return fail(e);
    flushed += pending;
    pending = 0;
    pieces.clear();
    next_buffer();
    writeback->written_up_to(flushed);
    return true;
  }
  void next_buffer() {
    // The writing thread may still hold the buffer; the next bytes then go to a new one.
    if (buffer.use_count() > 1) {
      buffer = std::make_shared<std::vector<std::uint8_t>>();
      buffer->reserve(buffer_bytes);
    } else {
      // The writing thread let go of it after its write: what it read comes before what goes in now.
      std::atomic_thread_fence(std::memory_order_acquire);
      buffer->clear();
    }
    sealed = 0;
  }
  // Copied into the buffer, or written at once from where they are when large.
  void put(const std::uint8_t* data, std::size_t n) {
    if (n >= direct_bytes) {
      seal();
      pieces.push_back(WriteBehind::Piece{nullptr, std::span<const std::uint8_t>(data, n)});
      pending += std::int64_t(n);
      settle();
      return;
    }
    if (buffer->size() + n > buffer_bytes) flush();
    buffer->insert(buffer->end(), data, data + n);
    pending += std::int64_t(n);
  }
  // Written from where they are while `owner` keeps them; small or unowned ones are copied.
  void put_shared(const std::shared_ptr<const void>& owner, const std::uint8_t* data, std::size_t n) {
    if (!owner || n < shared_bytes) {
      put(data, n);
      return;
    }
    seal();
    pieces.push_back(WriteBehind::Piece{owner, std::span<const std::uint8_t>(data, n)});
    pending += std::int64_t(n);
    if (pieces.size() >= max_pieces) flush();
  }
  // Bytes already in the file (after a flush) written again at `at`; a pipe has no going back.
  bool patch(std::int64_t at, const std::vector<std::uint8_t>& bytes) {
    if (!settle()) return false;
    if (!seekable) return true;
    int e = 0;
    return write_all(fd, bytes.data(), bytes.size(), off_t(at), e) || fail(e);
  }
  bool patch32(std::int64_t at, std::uint32_t v) {
    std::vector<std::uint8_t> b;
    put32(b, v);
    return patch(at, b);
  }

  void build_header();
  bool rewrite_header() { return patch(0, header); }
  bool spool(const SpoolEntry& e);
  bool spool_flush();
  template <class Emit>
  bool replay_spool(Emit emit);
  bool open_riff();
  bool close_riff();
  bool chunk(const char* id, const std::uint8_t* data, std::uint32_t size, ChunkKind kind,
             const std::shared_ptr<const void>& owner = {});
  bool palette_chunk(const std::vector<std::uint32_t>& colours);
};

void AviMuxer::Impl::build_header() {
  const MovieFormat& f = format;
  std::vector<std::uint8_t>& h = header;
  h.clear();
  const bool more_riffs = supers.size() > 1;
  const std::int64_t total_in_first = first_riff_frames >= 0 ? first_riff_frames : frames;
  const std::uint32_t buffer_size = std::max(f.suggested_buffer_size, largest_chunk);

  put_id(h, "RIFF");
  put32(h, first_riff_size);
  put_id(h, "AVI ");
  put_id(h, "LIST");
  const std::size_t hdrl_size_at = h.size();
  put32(h, 0);
  put_id(h, "hdrl");

  put_id(h, "avih");
  put32(h, avih_bytes);
  avih_at = h.size();
  const std::uint64_t us_per_frame = f.rate ? (std::uint64_t(f.scale) * 1000000 + f.rate / 2) / f.rate : 0;
  put32(h, std::uint32_t(us_per_frame));
  put32(h, f.bytes_per_second);
  put32(h, 0);  // padding granularity
  put32(h, AVIF_HASINDEX | AVIF_ISINTERLEAVED | AVIF_TRUSTCKTYPE);
  // AVI 1.0 readers see the first RIFF alone: its frames; the extended header has them all.
  put32(h, std::uint32_t(more_riffs ? total_in_first : frames));
  put32(h, 0);  // initial frames
  put32(h, 1);  // streams
  put32(h, buffer_size);
  put32(h, std::uint32_t(f.width));
  put32(h, std::uint32_t(f.height));
  for (int i = 0; i < 4; ++i) put32(h, 0);

  put_id(h, "LIST");
  const std::size_t strl_size_at = h.size();
  put32(h, 0);
  put_id(h, "strl");

  put_id(h, "strh");
  put32(h, strh_bytes);
  strh_at = h.size();
  put_id(h, "vids");
  put32(h, f.handler);
  put32(h, palette_changes ? AVISF_VIDEO_PALCHANGES : 0);
  put16(h, 0);  // priority
  put16(h, 0);  // language
  put32(h, 0);  // initial frames
  put32(h, f.scale);
  put32(h, f.rate);
  put32(h, 0);  // start
  put32(h, std::uint32_t(frames));
  put32(h, buffer_size);
  put32(h, f.quality);
  put32(h, 0);  // sample size: frames vary
  put16(h, 0);
  put16(h, 0);
  put16(h, std::uint16_t(f.width));
  put16(h, std::uint16_t(f.height));

  const std::uint32_t strf_size =
      bitmap_header_bytes + std::uint32_t(f.extradata.size()) + 4 * std::uint32_t(f.palette.size());
  put_id(h, "strf");
  put32(h, strf_size);
  put32(h, bitmap_header_bytes + std::uint32_t(f.extradata.size()));
  put32(h, std::uint32_t(f.width));
  put32(h, std::uint32_t(f.height));  // positive: rows stored bottom-up
  put16(h, 1);
  put16(h, std::uint16_t(f.bit_count));
  put32(h, f.compression);
  const std::uint64_t stride = (std::uint64_t(f.width) * std::uint64_t(f.bit_count) + 31) / 32 * 4;
  put32(h, std::uint32_t(stride * std::uint64_t(f.height)));
  put32(h, 0);
  put32(h, 0);
  put32(h, std::uint32_t(f.palette.size()));
  put32(h, 0);
  h.insert(h.end(), f.extradata.begin(), f.extradata.end());
  for (const std::uint32_t c : f.palette) {
    h.push_back(std::uint8_t(c));        // blue
    h.push_back(std::uint8_t(c >> 8));   // green
    h.push_back(std::uint8_t(c >> 16));  // red
    h.push_back(0);
  }
  if (strf_size & 1) h.push_back(0);

  put_id(h, "indx");
  put32(h, index_header_bytes + super_entry_bytes * std::uint32_t(limits.super_index_entries));
  indx_at = h.size();
  put16(h, 4);  // longs per entry
  h.push_back(0);
  h.push_back(AVI_INDEX_OF_INDEXES);
  put32(h, std::uint32_t(supers.size()));
  put_id(h, "00dc");
  for (int i = 0; i < 3; ++i) put32(h, 0);
  // The entries not used yet stay zero; the header is built twice a movie at least, and byte by
  // byte 1024 entries took longer than the rest of a short movie.
  const std::size_t entries_at = h.size();
  h.resize(entries_at + std::size_t(super_entry_bytes) * std::size_t(limits.super_index_entries), 0);
  for (std::size_t i = 0; i < supers.size() && i < std::size_t(limits.super_index_entries); ++i) {
    const std::size_t at = entries_at + std::size_t(super_entry_bytes) * i;
    set32(h, at, std::uint32_t(std::uint64_t(supers[i].offset)));
    set32(h, at + 4, std::uint32_t(std::uint64_t(supers[i].offset) >> 32));
    set32(h, at + 8, supers[i].size);
    set32(h, at + 12, supers[i].duration);
  }
  set32(h, strl_size_at, std::uint32_t(h.size() - strl_size_at - 4));

  put_id(h, "LIST");
  put32(h, 4 + 8 + dmlh_bytes);
  put_id(h, "odml");
  put_id(h, "dmlh");
  put32(h, dmlh_bytes);
  dmlh_at = h.size();
  put32(h, std::uint32_t(frames));
  h.resize(h.size() + dmlh_bytes - 4, 0);
  set32(h, hdrl_size_at, std::uint32_t(h.size() - hdrl_size_at - 4));

  const std::uint32_t name_bytes = std::uint32_t(f.application.size()) + 1;
  put_id(h, "LIST");
  put32(h, 4 + 8 + even(name_bytes));
  put_id(h, "INFO");
  put_id(h, "ISFT");
  put32(h, name_bytes);
  h.insert(h.end(), f.application.begin(), f.application.end());
  h.push_back(0);
  if (name_bytes & 1) h.push_back(0);

  put_id(h, "LIST");
  first_movi_size_at = h.size();
  put32(h, first_movi_size);
  put_id(h, "movi");
}

bool AviMuxer::Impl::spool_flush() {
  if (spool_tail.empty()) return true;
  int e = 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(spool_tail.data());
  if (!write_all(spool_fd, bytes, spool_tail.size() * sizeof(SpoolEntry),
                 off_t(spooled * std::int64_t(sizeof(SpoolEntry))), e))
    return fail(e);
  spooled += std::int64_t(spool_tail.size());
  spool_tail.clear();
  return true;
}

bool AviMuxer::Impl::spool(const SpoolEntry& e) {
  spool_tail.push_back(e);
  return spool_tail.size() < 4096 || spool_flush();
}

// Calls `emit` for every entry of the open RIFF, in order, reading the spool in blocks.
template <class Emit>
bool AviMuxer::Impl::replay_spool(Emit emit) {
  if (!spool_flush()) return false;
  // A block of at most 65536 entries, no larger than what is spooled: a short movie closes
  // without clearing 768 KB twice.
  std::vector<SpoolEntry> block(std::size_t(std::min<std::int64_t>(spooled, std::int64_t(1) << 16)));
  for (std::int64_t done = 0; done < spooled;) {
    const std::size_t want = std::size_t(std::min<std::int64_t>(spooled - done, std::int64_t(block.size())));
    const std::size_t bytes = want * sizeof(SpoolEntry);
    std::size_t got = 0;
    while (got < bytes) {
      const ssize_t r = ::pread(spool_fd, reinterpret_cast<std::uint8_t*>(block.data()) + got, bytes - got,
                                off_t(done * std::int64_t(sizeof(SpoolEntry)) + std::int64_t(got)));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return fail(r < 0 ? errno : EIO);
      got += std::size_t(r);
    }
    for (std::size_t i = 0; i < want; ++i) emit(block[i]);
    done += std::int64_t(want);
  }
  return !failed;
}

bool AviMuxer::Impl::open_riff() {
  if (supers.size() >= std::size_t(limits.super_index_entries)) return fail(EFBIG);
  riff_start = position();
  if (riff_start == 0) {
    build_header();
    put(header.data(), header.size());
    movi_size_at = std::int64_t(first_movi_size_at);
  } else {
    std::vector<std::uint8_t> h;
    put_id(h, "RIFF");
    put32(h, 0);
    put_id(h, "AVIX");
    put_id(h, "LIST");
    put32(h, 0);
    put_id(h, "movi");
    put(h.data(), h.size());
    movi_size_at = riff_start + 16;
  }
  movi_base = movi_size_at + 4;
  riff_open = true;
  riff_chunks = riff_frames = 0;
  spooled = 0;
  spool_tail.clear();
  return !failed;
}

bool AviMuxer::Impl::close_riff() {
  if (!riff_open) return !failed;
  riff_open = false;
  // The standard index, at the end of the movi list.
  const std::int64_t ix_at = position();
  const std::uint32_t ix_size = index_header_bytes + chunk_entry_bytes * std::uint32_t(riff_frames);
  std::vector<std::uint8_t> out;
  put_id(out, "ix00");
  put32(out, ix_size);
  put16(out, 2);  // longs per entry
  out.push_back(0);
  out.push_back(AVI_INDEX_OF_CHUNKS);
  put32(out, std::uint32_t(riff_frames));
  put_id(out, "00dc");
  put64(out, std::uint64_t(movi_base));
  put32(out, 0);
  const auto drain = [&] {
    if (out.size() >= buffer_bytes / 2) {
      put(out.data(), out.size());
      out.clear();
    }
  };
  if (!replay_spool([&](const SpoolEntry& e) {
        if (e.kind == std::uint32_t(ChunkKind::Palette)) return;
        put32(out, e.offset + 8);  // the entry points at the data
        put32(out, e.size | (e.kind == std::uint32_t(ChunkKind::Key) ? 0 : delta_frame_bit));
        drain();
      }))
    return false;
  put(out.data(), out.size());
  out.clear();
  supers.push_back(SuperEntry{ix_at, 8 + ix_size, std::uint32_t(riff_frames)});
  const std::int64_t movi_end = position();
  if (!patch32(movi_size_at, std::uint32_t(movi_end - movi_size_at - 4))) return false;

  if (riff_start == 0) {
    // The AVI 1.0 index of the first RIFF, after its movi list.
    put_id(out, "idx1");
    put32(out, idx1_entry_bytes * std::uint32_t(riff_chunks));
    if (!replay_spool([&](const SpoolEntry& e) {
          const bool palette = e.kind == std::uint32_t(ChunkKind::Palette);
          put_id(out, palette ? "00pc" : "00dc");
          put32(out, palette ? AVIIF_NO_TIME : e.kind == std::uint32_t(ChunkKind::Key) ? AVIIF_KEYFRAME : 0);
          put32(out, e.offset);
          put32(out, e.size);
          drain();
        }))
      return false;
    put(out.data(), out.size());
    first_riff_frames = riff_frames;
  }
  if (!patch32(riff_start + 4, std::uint32_t(position() - riff_start - 8))) return false;
  if (riff_start == 0) {
    // The first RIFF's sizes are in the header that is rewritten from now on.
    first_riff_size = std::uint32_t(position() - 8);
    first_movi_size = std::uint32_t(movi_end - movi_size_at - 4);
  }
  spooled = 0;
  spool_tail.clear();
  if (::ftruncate(spool_fd, 0) != 0) return fail(errno);
  return true;
}

bool AviMuxer::Impl::chunk(const char* id, const std::uint8_t* data, std::uint32_t size, ChunkKind kind,
                           const std::shared_ptr<const void>& owner) {
  const std::int64_t bytes = 8 + std::int64_t(even(size));
  if (riff_open && riff_chunks > 0) {
    const std::int64_t index = 8 + index_header_bytes + chunk_entry_bytes * (riff_frames + 1) +
                               (riff_start == 0 ? 8 + idx1_entry_bytes * (riff_chunks + 1) : 0);
    if (position() - riff_start + bytes + index > limits.riff_bytes || riff_frames >= limits.riff_frames) {
      if (!close_riff()) return false;
      // Rewritten at once, so that a movie cut short by a crash still finds its index so far.
      build_header();
      if (!rewrite_header()) return false;
    }
  }
  if (!riff_open && !open_riff()) return false;
  if (position() - movi_base > std::int64_t(0xFFFFFFFF) - bytes) return fail(EFBIG);
  const std::uint32_t offset = std::uint32_t(position() - movi_base);
  std::uint8_t head[8];
  std::memcpy(head, id, 4);
  for (int i = 0; i < 4; ++i) head[4 + i] = std::uint8_t(size >> (8 * i));
  put(head, 8);
  if (size > 0) put_shared(owner, data, size);
  if (size & 1) {
    const std::uint8_t pad = 0;
    put(&pad, 1);
  }
  if (!spool(SpoolEntry{offset, size, std::uint32_t(kind)})) return false;
  ++riff_chunks;
  if (kind != ChunkKind::Palette) {
    ++riff_frames;
    ++frames;
    largest_chunk = std::max(largest_chunk, size);
  }
  return !failed;
}

bool AviMuxer::Impl::palette_chunk(const std::vector<std::uint32_t>& colours) {
  // First entry 0, 256 entries (written as 0), no flags, then red, green, blue, flags each.
  std::vector<std::uint8_t> body;
  body.reserve(palette_chunk_bytes);
  put32(body, 0);
  for (std::size_t i = 0; i < 256; ++i) {
    const std::uint32_t c = i < colours.size() ? colours[i] : 0;
    body.push_back(std::uint8_t(c >> 16));
    body.push_back(std::uint8_t(c >> 8));
    body.push_back(std::uint8_t(c));
    body.push_back(0);
  }
  palette_changes = true;
  return chunk("00pc", body.data(), std::uint32_t(body.size()), ChunkKind::Palette);
}

std::unique_ptr<AviMuxer> AviMuxer::create(const std::string& path, Limits limits) {
  if (path.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  try {
    return std::unique_ptr<AviMuxer>(new AviMuxer(fd, path, limits));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    errno = ENOMEM;
    return nullptr;
  }
}

AviMuxer::AviMuxer(int fd, std::string path, Limits limits) : impl_(std::make_unique<Impl>()) {
  impl_->fd = fd;
  impl_->path = std::move(path);
  impl_->limits = limits;
  impl_->seekable = ::lseek(fd, 0, SEEK_CUR) >= 0;
}

AviMuxer::~AviMuxer() {
  impl_->behind.reset();
  impl_->writeback.reset();
  if (impl_->fd >= 0) impl_->let_go_of_reserve();
  if (impl_->fd >= 0) ::close(impl_->fd);
  if (impl_->spool_fd >= 0) ::close(impl_->spool_fd);
}

std::int32_t AviMuxer::write_error() {
  if (error_number_ == 0) error_number_ = impl_->error;
  errno = error_number_;
  return AVIERR_FILEWRITE;
}

std::int32_t AviMuxer::open(const MovieFormat& format) try {
  Impl& m = *impl_;
  if (m.opened || m.fd < 0) return AVIERR_BADHANDLE;
  if (format.width <= 0 || format.height <= 0 || format.width > 0xFFFF || format.height > 0xFFFF ||
      format.rate == 0 || format.scale == 0 || format.palette.size() > 256 || format.extradata.size() > (1 << 20))
    return AVIERR_BADFORMAT;
  struct stat st;
  const bool regular = ::fstat(m.fd, &st) == 0 && S_ISREG(st.st_mode);
  m.spool_fd = open_spool(m.path, regular);
  if (regular) {
    m.reserving = true;
    m.reserved = st.st_size;
    // Blocks reserved past the limit would fail with EFBIG (or raise SIGXFSZ) before any frame does.
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      m.reserve_limit = std::int64_t(std::min<rlim_t>(limit.rlim_cur, INT64_MAX));
  }
  if (m.spool_fd < 0) {
    m.fail(errno);
    return write_error();
  }
  m.format = format;
  m.palette = format.palette;
  m.buffer = std::make_shared<std::vector<std::uint8_t>>();
  m.buffer->reserve(buffer_bytes);
  m.writeback = std::make_unique<EarlyWriteback>(m.fd);
  m.behind = std::make_unique<WriteBehind>(m.fd, [writeback = m.writeback.get()](std::int64_t end) {
    writeback->written_up_to(end);
  });
  m.opened = true;
  if (!m.open_riff() || !m.settle()) return write_error();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t AviMuxer::write(std::int64_t position, const MoviePacket& packet) {
  // Pushed to the disk at once, so that a full disk shows at the write that hit it.
  const std::int32_t r = write_buffered(position, packet);
  return r != AVIERR_OK ? r : push();
}

std::int32_t AviMuxer::push() {
  Impl& m = *impl_;
  if (!m.opened) return AVIERR_BADHANDLE;
  if (!m.settle()) return write_error();
  return AVIERR_OK;
}

std::int32_t AviMuxer::push_behind(std::int64_t& number) {
  Impl& m = *impl_;
  if (!m.opened) return AVIERR_BADHANDLE;
  // Two pushes on their way at most: the writing thread goes from one to the next without
  // waiting for this one, and the frames of those before them count as written from now on.
  if (!m.behind->wait_for(m.handed - 1)) {
    m.fail(m.behind->error());
    return write_error();
  }
  if (!m.flush()) return write_error();
  number = m.handed;
  return AVIERR_OK;
}

std::int64_t AviMuxer::pushed() const { return impl_->behind ? impl_->behind->done() : 0; }

std::int64_t AviMuxer::kept_back_bytes() const { return impl_->pending; }

std::int32_t AviMuxer::write_buffered(std::int64_t position, const MoviePacket& packet) try {
  Impl& m = *impl_;
  if (!m.opened) return AVIERR_BADHANDLE;
  if (m.failed) return write_error();
  if (position < m.frames || position > std::int64_t(0xFFFFFFFF)) return AVIERR_BADPARAM;
  if (packet.bytes.size() > max_chunk_bytes) return AVIERR_BADSIZE;
  while (m.frames < position && !m.failed) m.chunk("00dc", nullptr, 0, ChunkKind::Delta);
  if (!packet.palette.empty() && packet.palette != m.palette && !m.failed) {
    m.palette = packet.palette;
    m.palette_chunk(m.palette);
  }
  if (!m.failed)
    m.chunk("00dc", packet.bytes.data(), std::uint32_t(packet.bytes.size()),
            packet.key_frame ? ChunkKind::Key : ChunkKind::Delta, packet.owner);
  if (m.failed) return write_error();
  return AVIERR_OK;
} catch (const std::bad_alloc&) {
  return AVIERR_MEMORY;
}

std::int32_t AviMuxer::finish() {
  Impl& m = *impl_;
  if (m.fd < 0) return AVIERR_BADHANDLE;
  if (m.opened && !m.failed) {
    try {
      if (m.close_riff()) {
        m.build_header();
        m.rewrite_header();
      }
    } catch (const std::bad_alloc&) {
      m.fail(ENOMEM);
    }
  }
  m.settle();
  // Their threads are done with the file before it closes.
  m.behind.reset();
  m.writeback.reset();
  m.let_go_of_reserve();
  // A network file system may report a failed write only here.
  if (::close(m.fd) != 0) m.fail(errno);
  m.fd = -1;
  if (!m.opened) {
    struct stat st;
    if (::lstat(m.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) ::unlink(m.path.c_str());
  }
  return m.failed ? write_error() : AVIERR_OK;
}

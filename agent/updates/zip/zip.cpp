// Zip archives in memory; see zip.h.
#include "agent/updates/zip/zip.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

namespace hvx::pipeline {

zip_exception::~zip_exception() = default;

namespace {

constexpr uint32_t local_signature = 0x04034b50;
constexpr uint32_t central_signature = 0x02014b50;
constexpr uint32_t end_signature = 0x06054b50;
constexpr uint32_t descriptor_signature = 0x08074b50;
// Flag bit 3: the member's CRC and sizes follow its data, in a data descriptor.
constexpr uint16_t descriptor_flag = 0x0008;
// A 32-bit field at this value stands for the zip64 field of the same name, where the member's
// extra field holds one (header 0x0001) or the end record has a zip64 locator before it; without
// either it is a size like any other.
constexpr uint32_t zip64_marker = 0xFFFFFFFF;
constexpr uint16_t zip64_extra_id = 0x0001;
constexpr size_t zip64_locator_size = 20;
constexpr size_t end_record_size = 22;
// The end record plus the longest comment it may carry.
constexpr size_t end_search_window = end_record_size + 65535;
constexpr size_t max_members = 65535;
// zlib's buffers; the sizes are ours, large enough for inflate's fast path.
constexpr size_t chunk = 64 * 1024;
// Deflate cannot expand data by more than this factor, so a declared size
// beyond it is not reserved up front.
constexpr uint64_t max_deflate_ratio = 1032;

constexpr char no_message[] = "No error message available";

[[noreturn]] void fail(const char* message) { throw zip_exception(message); }
[[noreturn]] void fail_zlib(const z_stream& stream) { fail(stream.msg != nullptr ? stream.msg : no_message); }
[[noreturn]] void fail_zip64() { fail("find_central_header: the archive needs zip64, which is not supported"); }
[[noreturn]] void fail_disagree(const std::string& name, const char* what) {
  throw zip_exception("uncompress_data: " + std::string(what) + " of [" + name + "] disagrees with the central directory");
}
[[noreturn]] void fail_limit(size_t limit) {
  throw zip_exception("uncompress_data: member exceeds its limit of " + std::to_string(limit) + " bytes");
}

void put16(std::string& out, uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

void put32(std::string& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// Little-endian reads over the archive that refuse to run past its end.
class cursor {
 public:
  cursor(const std::string& bytes, size_t at, const char* overrun) : bytes_(bytes), at_(at), overrun_(overrun) {
    if (at_ > bytes_.size()) fail(overrun_);
  }

  uint16_t u16() {
    need(2);
    uint16_t v = static_cast<uint16_t>(byte(0) | (byte(1) << 8));
    at_ += 2;
    return v;
  }
  uint32_t u32() {
    need(4);
    uint32_t v = byte(0) | (byte(1) << 8) | (byte(2) << 16) | (static_cast<uint32_t>(byte(3)) << 24);
    at_ += 4;
    return v;
  }
  std::string text(size_t length) {
    need(length);
    std::string v = bytes_.substr(at_, length);
    at_ += length;
    return v;
  }
  void skip(size_t length) {
    need(length);
    at_ += length;
  }
  size_t position() const { return at_; }
  size_t left() const { return bytes_.size() - at_; }

 private:
  uint32_t byte(size_t i) const { return static_cast<unsigned char>(bytes_[at_ + i]); }
  void need(size_t length) const {
    if (length > left()) fail(overrun_);
  }

  const std::string& bytes_;
  size_t at_;
  const char* overrun_;
};

// The fields both headers hold, from "version needed" to the extra-field length.
void put_shared_fields(std::string& out, const zip_entry& e) {
  put16(out, e.version);
  put16(out, e.flags);
  put16(out, e.method);
  put16(out, e.time);
  put16(out, e.date);
  put32(out, e.crc32);
  put32(out, e.compressed_size);
  put32(out, e.uncompressed_size);
  put16(out, static_cast<uint16_t>(e.name.size()));
  put16(out, 0);  // extra field
}

void write_local_header(std::string& out, const zip_entry& e) {
  put32(out, local_signature);
  put_shared_fields(out, e);
  out += e.name;
}

void write_central_header(std::string& out, const zip_entry& e) {
  put32(out, central_signature);
  put16(out, 0);  // made by
  put_shared_fields(out, e);
  put16(out, 0);  // comment
  put16(out, 0);  // disk number start
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, e.offset);
  out += e.name;
}

struct name_and_extra {
  uint16_t name_length = 0;
  uint16_t extra_length = 0;
};

// Reads what put_shared_fields writes; the version needed is not kept.
name_and_extra read_shared_fields(cursor& c, zip_entry& e) {
  c.u16();
  e.flags = c.u16();
  e.method = c.u16();
  e.time = c.u16();
  e.date = c.u16();
  e.crc32 = c.u32();
  e.compressed_size = c.u32();
  e.uncompressed_size = c.u32();
  name_and_extra lengths;
  lengths.name_length = c.u16();
  lengths.extra_length = c.u16();
  return lengths;
}

// A member whose bytes are not those its CRC-32 was made of (cut, patched, or read from the
// wrong place) is never handed out.
void check_crc(const std::string& content, const zip_entry& e) {
  const auto crc = ::crc32_z(0L, reinterpret_cast<const Bytef*>(content.data()), content.size());
  if (crc != e.crc32) fail("uncompress_data: CRC-32 does not match the member's data");
}

// Whether an extra field holds a zip64 field; a malformed extra field is skipped, as before.
bool has_zip64_field(const std::string& extra) {
  size_t at = 0;
  while (extra.size() - at >= 4) {
    const auto id = static_cast<uint16_t>(static_cast<unsigned char>(extra[at]) | (static_cast<unsigned char>(extra[at + 1]) << 8));
    const auto length = static_cast<size_t>(static_cast<unsigned char>(extra[at + 2]) | (static_cast<unsigned char>(extra[at + 3]) << 8));
    if (id == zip64_extra_id) return true;
    at += 4 + std::min(length, extra.size() - at - 4);
  }
  return false;
}

bool uses_zip64(const zip_entry& e, const std::string& extra) {
  return (e.compressed_size == zip64_marker || e.uncompressed_size == zip64_marker || e.offset == zip64_marker) &&
         has_zip64_field(extra);
}

uint32_t checked32(uint64_t value) {
  if (value > std::numeric_limits<uint32_t>::max()) fail("zip_writer: archive exceeds 4 GiB");
  return static_cast<uint32_t>(value);
}

// Deflates one member into out right after its provisional local header and
// then writes the header again with the CRC and sizes.
void compress_data(std::string& out, zip_entry& e) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    fail("compress_data: failed to deflateInit2()!");
  }
  struct ender {
    z_stream* s;
    ~ender() { deflateEnd(s); }
  } end{&stream};

  e.offset = checked32(out.size());
  write_local_header(out, e);
  e.crc32 = static_cast<uint32_t>(::crc32_z(0L, reinterpret_cast<const Bytef*>(e.data.data()), e.data.size()));
  e.uncompressed_size = checked32(e.data.size());
  e.compressed_size = 0;

  auto* input = reinterpret_cast<Bytef*>(e.data.data());
  size_t remaining = e.data.size();
  unsigned char buffer[chunk];
  uint64_t produced_total = 0;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (stream.avail_in == 0 && remaining > 0) {
      size_t take = std::min<size_t>(remaining, std::numeric_limits<uInt>::max());
      stream.next_in = input;
      stream.avail_in = static_cast<uInt>(take);
      input += take;
      remaining -= take;
    }
    int flush = (remaining == 0 && stream.avail_in == 0) ? Z_FINISH : Z_NO_FLUSH;
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    result = deflate(&stream, flush);
    if (result == Z_STREAM_ERROR || result == Z_BUF_ERROR) fail_zlib(stream);
    size_t produced = sizeof buffer - stream.avail_out;
    out.append(reinterpret_cast<const char*>(buffer), produced);
    produced_total += produced;
  }
  e.compressed_size = checked32(produced_total);
  std::string header;
  write_local_header(header, e);
  out.replace(e.offset, header.size(), header);
}

// The member is read as the central directory describes it; its local header must say the same,
// or leave the CRC and sizes to a data descriptor behind the data, which must then say them.
void check_local_header(const zip_entry& local, const zip_entry& central, const std::string& archive,
                        size_t data_start) {
  if (local.method != central.method) fail_disagree(central.name, "the local header's method");
  const bool described_after = (local.flags & descriptor_flag) != 0;
  const bool left_to_descriptor =
      described_after && local.crc32 == 0 && local.compressed_size == 0 && local.uncompressed_size == 0;
  if (!left_to_descriptor && (local.crc32 != central.crc32 || local.compressed_size != central.compressed_size ||
                              local.uncompressed_size != central.uncompressed_size)) {
    fail_disagree(central.name, "the local header's CRC-32 or sizes");
  }
  if (!described_after) return;
  if (central.compressed_size > archive.size() - data_start) return;  // refused below as data past the archive
  const size_t at = data_start + central.compressed_size;
  if (archive.size() - at < 12) fail("uncompress_data: data descriptor runs past the archive");
  // CRC-32, compressed and uncompressed size, after a signature that writers may leave out.
  const auto agrees = [&](size_t from) {
    if (archive.size() - from < 12) return false;
    cursor d(archive, from, "uncompress_data: data descriptor runs past the archive");
    return d.u32() == central.crc32 && d.u32() == central.compressed_size && d.u32() == central.uncompressed_size;
  };
  cursor signature(archive, at, "uncompress_data: data descriptor runs past the archive");
  const bool has_signature = signature.u32() == descriptor_signature;
  if (!(has_signature && agrees(at + 4)) && !agrees(at)) fail_disagree(central.name, "the data descriptor");
}

}  // namespace

// --- writer --------------------------------------------------------------------

zip_writer::zip_writer() : entries_(std::make_unique<std::vector<zip_entry>>()) {}
zip_writer::~zip_writer() = default;

void zip_writer::add_file(const std::string& name, const std::string& data) {
  if (!entries_) fail("zip writer already created output stream!");
  if (names_.count(name) != 0) fail("zip_writer: cannot add the same file twice!");
  if (entries_->size() == max_members) fail("zip_writer: more than 65535 members");
  if (name.size() > std::numeric_limits<uint16_t>::max()) fail("zip_writer: name too long");
  names_.insert(name);
  zip_entry e;
  e.name = name;
  e.data = data;
  entries_->push_back(std::move(e));
}

std::string zip_writer::create_archive() {
  if (!entries_) fail("zip writer already created output stream!");
  std::string out;
  for (auto& e : *entries_) compress_data(out, e);
  uint32_t start = checked32(out.size());
  for (const auto& e : *entries_) write_central_header(out, e);
  uint32_t end = checked32(out.size());
  put32(out, end_signature);
  put16(out, 0);
  put16(out, 0);
  put16(out, static_cast<uint16_t>(entries_->size()));
  put16(out, static_cast<uint16_t>(entries_->size()));
  put32(out, end - start);
  put32(out, start);
  put16(out, 0);
  checked32(out.size());
  entries_.reset();
  return out;
}

// --- reader --------------------------------------------------------------------

zip_reader::zip_reader(const std::string& archive) : archive_(archive) {}
zip_reader::~zip_reader() = default;

std::unique_ptr<zip_reader> zip_reader::open(const std::string& archive) {
  try {
    std::unique_ptr<zip_reader> reader(new zip_reader(archive));
    reader->find_central_header();
    return reader;
  } catch (const std::bad_alloc&) {
    fail("find_central_header: out of memory");
  }
}

// The end record is the one whose comment ends the archive, searched from the end: a member's
// bytes before it (a stored zip, or any data holding the signature) may look like one too. An
// archive with bytes after its comment, or whose comment is not as long as its field says, is
// read as unzip and python's zipfile read it: by the last whole end record of the window.
void zip_reader::find_central_header() {
  const size_t size = archive_.size();
  if (size == 0) fail("find_central_header: invalid read buffer size");
  const size_t window_start = size > end_search_window ? size - end_search_window : 0;
  static const char marker[] = {'P', 'K', 5, 6};
  static const char truncated[] = "find_central_header: truncated end of central directory";
  size_t match = std::string::npos;
  size_t last_whole = std::string::npos;
  bool cut = false;
  for (size_t after = size; after >= window_start + 4; --after) {
    const size_t i = after - 4;
    if (std::memcmp(archive_.data() + i, marker, 4) != 0) continue;
    if (size - i < end_record_size) {
      cut = true;
      continue;
    }
    if (last_whole == std::string::npos) last_whole = i;
    // The record's last field: the length of the comment behind it.
    cursor comment_length(archive_, i + end_record_size - 2, truncated);
    if (size - i - end_record_size == comment_length.u16()) {
      match = i;
      break;
    }
  }
  if (match == std::string::npos) match = last_whole;
  if (match == std::string::npos) {
    fail(cut ? truncated : "find_central_header: Failed to find zip header");
  }
  // A zip64 end record announces itself by the locator right before the end record.
  static const char locator[] = {'P', 'K', 6, 7};
  if (match >= zip64_locator_size && std::memcmp(archive_.data() + match - zip64_locator_size, locator, 4) == 0) {
    fail_zip64();
  }

  cursor end(archive_, match, truncated);
  end.u32();
  uint16_t this_disk = end.u16();
  uint16_t directory_disk = end.u16();
  if (this_disk != 0 || directory_disk != 0) fail("find_central_header: multiple disk zip files are not supported");
  uint16_t on_disk = end.u16();
  uint16_t total = end.u16();
  if (on_disk != total) fail("find_central_header: multi disk zip files are not supported");
  uint32_t directory_size = end.u32();
  uint32_t directory_offset = end.u32();
  if (directory_size == zip64_marker || directory_offset == zip64_marker) fail_zip64();

  cursor c(archive_, directory_offset, "find_central_header: central directory runs past the archive");
  for (uint16_t i = 0; i < total; ++i) {
    if (c.u32() != central_signature) fail("Did not find global header signature");
    zip_entry e;
    c.u16();  // made by
    auto lengths = read_shared_fields(c, e);
    uint16_t comment_length = c.u16();
    c.u16();  // disk number start
    c.u16();  // internal attributes
    c.u32();  // external attributes
    e.offset = c.u32();
    e.name = c.text(lengths.name_length);
    if (uses_zip64(e, c.text(lengths.extra_length))) fail_zip64();
    c.skip(comment_length);
    entries_[e.name] = std::move(e);
  }
  // A directory with more members than its end record counts (a count that wrapped past
  // 65,535) would otherwise be listed short.
  if (c.position() - directory_offset != directory_size) {
    fail("find_central_header: the central directory's size is not that of its members");
  }
}

std::vector<std::string> zip_reader::file_names() const {
  std::vector<std::string> names;
  names.reserve(entries_.size());
  for (const auto& [name, entry] : entries_) names.push_back(name);
  return names;
}

bool zip_reader::contains(const std::string& name) const { return entries_.count(name) != 0; }

std::string zip_reader::extract(const std::string& name, std::size_t limit) const {
  auto found = entries_.find(name);
  if (found == entries_.end()) fail("cannot extract unknown file!");
  try {
    return uncompress_data(found->second, limit);
  } catch (const std::bad_alloc&) {
    fail("uncompress_data: out of memory");
  } catch (const std::length_error&) {
    fail("uncompress_data: out of memory");
  }
}

std::string zip_reader::uncompress_data(zip_entry e, std::size_t limit) const {
  cursor c(archive_, e.offset, "uncompress_data: local header runs past the archive");
  if (c.u32() != local_signature) fail("Did not find local header signature");
  zip_entry local;
  auto lengths = read_shared_fields(c, local);
  if (c.text(lengths.name_length) != e.name) fail_disagree(e.name, "the local header's name");
  if (uses_zip64(local, c.text(lengths.extra_length))) {
    throw zip_exception("uncompress_data: the local header of [" + e.name + "] needs zip64, which is not supported");
  }
  check_local_header(local, e, archive_, c.position());

  if (e.method == 0) {
    if (e.uncompressed_size > c.left()) fail("uncompress_data: stored data runs past the archive");
    if (e.uncompressed_size > limit) fail_limit(limit);
    if (e.compressed_size != e.uncompressed_size) fail("uncompress_data: stored member's sizes differ");
    std::string content = archive_.substr(c.position(), e.uncompressed_size);
    check_crc(content, e);
    return content;
  }
  if (e.method != 8) fail("uncompress_data: unrecognized compression type!");

  // The compressed bytes are all inside the archive or the member is refused.
  if (e.compressed_size > c.left()) fail("failed to read compressed data!");
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) fail_zlib(stream);
  struct ender {
    z_stream* s;
    ~ender() { inflateEnd(s); }
  } end{&stream};

  // What the member may grow to: its declared size, never more than the caller's limit. Only
  // that much is ever held, and only what deflate can make of the compressed bytes is reserved.
  const size_t allowed = std::min<uint64_t>(e.uncompressed_size, limit);
  std::string content;
  content.reserve(static_cast<size_t>(std::min<uint64_t>(allowed, uint64_t{e.compressed_size} * max_deflate_ratio + 1024)));
  const auto* input = reinterpret_cast<const Bytef*>(archive_.data() + c.position());
  size_t remaining = e.compressed_size;
  unsigned char buffer[chunk];
  for (;;) {
    if (stream.avail_in == 0 && remaining > 0) {
      size_t take = std::min(remaining, chunk);
      stream.next_in = const_cast<Bytef*>(input);
      stream.avail_in = static_cast<uInt>(take);
      input += take;
      remaining -= take;
    }
    const uInt in_before = stream.avail_in;
    stream.next_out = buffer;
    stream.avail_out = sizeof buffer;
    int result = inflate(&stream, remaining == 0 ? Z_FULL_FLUSH : Z_NO_FLUSH);
    switch (result) {
      case Z_NEED_DICT:
      case Z_DATA_ERROR:
      case Z_MEM_ERROR:
        fail_zlib(stream);
      case Z_STREAM_ERROR:
        fail("uncompress data: stream error!");
      default:
        break;
    }
    const size_t produced = sizeof buffer - stream.avail_out;
    if (produced > allowed - content.size()) {
      if (content.size() + produced > e.uncompressed_size) fail("uncompress_data: member inflates past its declared size");
      fail_limit(limit);
    }
    content.append(reinterpret_cast<const char*>(buffer), produced);
    if (result == Z_STREAM_END) {
      if (remaining != 0 || stream.avail_in != 0) fail("uncompress_data: deflate stream ends before its compressed size");
      if (content.size() != e.uncompressed_size) fail("uncompress_data: member inflates to less than its declared size");
      break;
    }
    const bool consumed = stream.avail_in != in_before;
    // Without new input inflate can only go on while it still produces.
    if (produced == 0 && !consumed && (remaining == 0 || stream.avail_in > 0)) {
      fail("uncompress_data: compressed data ends before the deflate stream");
    }
  }
  check_crc(content, e);
  return content;
}

}  // namespace hvx::pipeline

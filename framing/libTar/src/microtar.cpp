// The tar records: reading and checking headers, walking entries and reading their data from a
// file or from memory, and writing headers, data and the end of an archive.
#include "microtar.h"

#include <cstdio>
#include <cstring>
#include <limits>

namespace {

// Tar archives are read and written here through callbacks stored in the mtar_t, so the same
// walking code serves a stdio file and a block of memory. A header read leaves the position on the
// header, which lets callers look at an entry and then either skip it or read its data. The field
// remaining_data links calls: it counts the bytes of the current entry still to be read or
// written, and zero means no entry is in progress. Positions are 32-bit, so sums are formed in 64
// bits and checked before they are stored.
constexpr std::size_t kRecord = 512;

// Offsets and widths of the header record's fields.
constexpr std::size_t kName = 0, kNameWidth = 100;
constexpr std::size_t kMode = 100, kModeWidth = 8;
constexpr std::size_t kOwner = 108, kOwnerWidth = 8;
constexpr std::size_t kSize = 124, kSizeWidth = 12;
constexpr std::size_t kMtime = 136, kMtimeWidth = 12;
constexpr std::size_t kChecksum = 148, kChecksumWidth = 8;
constexpr std::size_t kType = 156;
constexpr std::size_t kLinkname = 157, kLinknameWidth = 100;

// Rounds up to a multiple: 0 stays 0, 512 stays 512, and 513 has rest 1 and becomes 513 + 512 - 1
// = 1024.
std::uint64_t RoundUp(std::uint64_t n, std::uint64_t increment) {
  std::uint64_t rest = n % increment;
  return rest == 0 ? n : n + increment - rest;
}

// Octal text of a field: leading white space, then octal digits up to the first other character.
// False when the field holds a number beyond 32 bits or the binary form GNU tar uses for large
// values (its first byte has the top bit set): the reader's positions cannot carry them.
bool ReadOctal(const unsigned char* field, std::size_t width, std::uint32_t* out) {
  if (width > 0 && (field[0] & 0x80) != 0) return false;
  std::size_t i = 0;
  while (i < width && (field[i] == ' ' || field[i] == '\t' || field[i] == '\n' || field[i] == '\v' ||
                       field[i] == '\f' || field[i] == '\r')) {
    ++i;
  }
  std::uint64_t value = 0;
  for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i) {
    value = value * 8 + static_cast<std::uint64_t>(field[i] - '0');
    // Tested after every digit, so the 64-bit value cannot wrap. The largest accepted text is
    // 37777777777, which is 4294967295.
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
  }
  *out = static_cast<std::uint32_t>(value);
  // A blank field or one without digits arrives here with the value 0 and counts as valid.
  return true;
}

// 256 plus every byte but the eight of the checksum field, which count as spaces.
std::uint32_t Checksum(const unsigned char* record) {
  // The 256 stands for the eight checksum bytes taken as spaces, 8 * 32.
  std::uint32_t sum = 256;
  for (std::size_t i = 0; i < kChecksum; ++i) sum += record[i];
  for (std::size_t i = kChecksum + kChecksumWidth; i < kRecord; ++i) sum += record[i];
  return sum;
}

// Writes the value as octal text with a terminating zero; false when it does not fit the field.
bool WriteOctal(unsigned char* field, std::size_t width, std::uint32_t value) {
  char text[16];
  int n = std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(value));
  // A length equal to the width is refused too, as the terminating zero needs a byte: a field of 8
  // holds at most 7 digits.
  if (n < 0 || static_cast<std::size_t>(n) >= width) return false;
  std::memcpy(field, text, static_cast<std::size_t>(n) + 1);
  return true;
}

// A field filled to its last byte has no terminator, so the output must have room for width + 1
// bytes.
void CopyText(char* out, const unsigned char* field, std::size_t width) {
  std::size_t n = 0;
  while (n < width && field[n] != 0) ++n;
  std::memcpy(out, field, n);
  out[n] = 0;
}

int Read(mtar_t* tar, void* data, std::uint32_t size) {
  // The callback runs before the position moves because MemoryRead copies from tar->pos. The
  // position advances even on an error, so seek before reading again.
  int err = tar->read(tar, data, size);
  tar->pos += size;
  return err;
}

int Write(mtar_t* tar, const void* data, std::uint32_t size) {
  // Archives opened from memory have no write callback and end up here.
  if (tar->write == nullptr) return MTAR_EWRITEFAIL;
  int err = tar->write(tar, data, size);
  tar->pos += size;
  return err;
}

int WriteNull(mtar_t* tar, std::uint64_t count) {
  int err = MTAR_ESUCCESS;
  const unsigned char zero = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    err = Write(tar, &zero, 1);
    if (err != MTAR_ESUCCESS) break;
  }
  return err;
}

int FileRead(mtar_t* tar, void* data, std::uint32_t size) {
  std::size_t n = std::fread(data, 1, size, static_cast<std::FILE*>(tar->stream));
  // A short read is a failure, so the end of the file is reported in the same way as a read error.
  return n == size ? MTAR_ESUCCESS : MTAR_EREADFAIL;
}

int FileWrite(mtar_t* tar, const void* data, std::uint32_t size) {
  std::size_t n = std::fwrite(data, 1, size, static_cast<std::FILE*>(tar->stream));
  return n == size ? MTAR_ESUCCESS : MTAR_EWRITEFAIL;
}

int FileSeek(mtar_t* tar, std::uint32_t pos) {
  int err = std::fseek(static_cast<std::FILE*>(tar->stream), static_cast<long>(pos), SEEK_SET);
  return err == 0 ? MTAR_ESUCCESS : MTAR_ESEEKFAIL;
}

int FileClose(mtar_t* tar) {
  std::fclose(static_cast<std::FILE*>(tar->stream));
  return MTAR_ESUCCESS;
}

int MemoryRead(mtar_t* tar, void* data, std::uint32_t size) {
  // An empty read succeeds wherever the position is, even past the end.
  if (size == 0) return MTAR_ESUCCESS;
  auto* memory = static_cast<mtar_memory_t*>(tar->stream);
  // Widened so that a position near 4 GiB plus the size cannot wrap and pass the test. Seeking in
  // memory checks nothing, so a position past the end is caught here.
  if (static_cast<std::uint64_t>(tar->pos) + size > memory->size) return MTAR_EREADFAIL;
  std::memcpy(data, memory->data + tar->pos, size);
  return MTAR_ESUCCESS;
}

// The position is kept by mtar_seek; memory needs nothing else.
int MemorySeek(mtar_t*, std::uint32_t) { return MTAR_ESUCCESS; }

}  // namespace

const char* mtar_strerror(int err) {
  switch (err) {
    case MTAR_ESUCCESS: return "success";
    case MTAR_EFAILURE: return "failure";
    case MTAR_EOPENFAIL: return "could not open";
    case MTAR_EREADFAIL: return "could not read";
    case MTAR_EWRITEFAIL: return "could not write";
    case MTAR_ESEEKFAIL: return "could not seek";
    case MTAR_EBADCHKSUM: return "bad checksum";
    case MTAR_ENULLRECORD: return "null record";
    case MTAR_ENOTFOUND: return "file not found";
  }
  return "unknown error";
}

int mtar_open(mtar_t* tar, const char* filename, const char* mode) {
  // Zeroing also starts the position, the last header and the remaining data at 0.
  std::memset(tar, 0, sizeof *tar);
  tar->read = FileRead;
  tar->write = FileWrite;
  tar->seek = FileSeek;
  tar->close = FileClose;
  const char* file_mode = "rb";
  // Later matches override earlier ones: with several letters in the mode, 'a' wins over 'w' and
  // 'w' over 'r'.
  if (std::strchr(mode, 'r')) file_mode = "rb";
  if (std::strchr(mode, 'w')) file_mode = "wb";
  if (std::strchr(mode, 'a')) file_mode = "ab";
  tar->stream = std::fopen(filename, file_mode);
  if (tar->stream == nullptr) return MTAR_EOPENFAIL;
  // Reading demands a valid first header, so an empty file or an archive that starts with its end
  // record does not open. The header read seeks back, leaving the position at 0.
  if (std::strchr(mode, 'r')) {
    mtar_header_t h;
    int err = mtar_read_header(tar, &h);
    if (err != MTAR_ESUCCESS) {
      // The stream is closed here, so the caller must not call mtar_close after a failed open.
      mtar_close(tar);
      return err;
    }
  }
  return MTAR_ESUCCESS;
}

int mtar_close(mtar_t* tar) {
  // Memory archives set no close callback and return a failure here; they hold nothing to release.
  if (tar->close == nullptr) return MTAR_EFAILURE;
  return tar->close(tar);
}

void mtar_open_memory(mtar_t* tar, mtar_memory_t* memory) {
  std::memset(tar, 0, sizeof *tar);
  tar->read = MemoryRead;
  tar->seek = MemorySeek;
  // The descriptor is borrowed and must outlive the mtar_t. Unlike mtar_open, no header is checked
  // here, so bad data shows at the first read.
  tar->stream = memory;
}

int mtar_seek(mtar_t* tar, std::uint32_t pos) {
  int err = tar->seek(tar, pos);
  tar->pos = pos;
  return err;
}

int mtar_rewind(mtar_t* tar) {
  // Otherwise the next data read would carry on with the old entry instead of starting from a
  // header.
  tar->remaining_data = 0;
  tar->last_header = 0;
  return mtar_seek(tar, 0);
}

// The position must be on a header, as it is after a rewind, a previous step or a data read that
// reached the entry's end.
int mtar_next(mtar_t* tar) {
  mtar_header_t h;
  int err = mtar_read_header(tar, &h);
  if (err != MTAR_ESUCCESS) return err;
  // Header plus padded data: an entry at 0 with 700 bytes gives 0 + 512 + 1024 = 1536.
  std::uint64_t next = static_cast<std::uint64_t>(tar->pos) + kRecord + RoundUp(h.size, kRecord);
  if (next > std::numeric_limits<std::uint32_t>::max()) return MTAR_ESEEKFAIL;
  return mtar_seek(tar, static_cast<std::uint32_t>(next));
}

int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h) {
  int err = mtar_rewind(tar);
  if (err != MTAR_ESUCCESS) return err;
  mtar_header_t header;
  while ((err = mtar_read_header(tar, &header)) == MTAR_ESUCCESS) {
    // The first exact match wins when names repeat. The position stays on its header, so
    // mtar_read_data can follow at once.
    if (std::strcmp(header.name, name) == 0) {
      if (h != nullptr) *h = header;
      return MTAR_ESUCCESS;
    }
    err = mtar_next(tar);
    if (err != MTAR_ESUCCESS) return err;
  }
  // A null record is the regular end of the archive, so reaching it means the name is absent;
  // other errors pass through unchanged.
  return err == MTAR_ENULLRECORD ? MTAR_ENOTFOUND : err;
}

int mtar_read_header(mtar_t* tar, mtar_header_t* h) {
  unsigned char record[kRecord];
  // Kept for the seek back below, and for mtar_read_data, which returns here once the entry is
  // consumed.
  tar->last_header = tar->pos;
  int err = Read(tar, record, kRecord);
  if (err != MTAR_ESUCCESS) return err;
  err = mtar_seek(tar, tar->last_header);
  if (err != MTAR_ESUCCESS) return err;

  // Comes before the checksum test, which an all-zero end record would fail: its sum is 256 while
  // its field reads as 0.
  if (record[kChecksum] == 0) return MTAR_ENULLRECORD;
  std::uint32_t stored = 0;
  if (!ReadOctal(record + kChecksum, kChecksumWidth, &stored) || stored != Checksum(record)) return MTAR_EBADCHKSUM;

  // An unreadable size ends the read, since the place of the next header depends on it.
  if (!ReadOctal(record + kSize, kSizeWidth, &h->size)) return MTAR_EFAILURE;
  ReadOctal(record + kMode, kModeWidth, &h->mode);
  ReadOctal(record + kOwner, kOwnerWidth, &h->owner);
  // Times past 2106 do not fit; the reader does not use them.
  if (!ReadOctal(record + kMtime, kMtimeWidth, &h->mtime)) h->mtime = 0;
  h->type = static_cast<signed char>(record[kType]);
  CopyText(h->name, record + kName, kNameWidth);
  CopyText(h->linkname, record + kLinkname, kLinknameWidth);
  return MTAR_ESUCCESS;
}

int mtar_read_data(mtar_t* tar, void* ptr, std::uint32_t size) {
  // Zero means a new entry: its header is read and stepped over, and its size becomes the budget.
  // Later calls continue from there, so 700 bytes can be read as 512 and then 188.
  if (tar->remaining_data == 0) {
    mtar_header_t h;
    int err = mtar_read_header(tar, &h);
    if (err != MTAR_ESUCCESS) return err;
    std::uint64_t data = static_cast<std::uint64_t>(tar->pos) + kRecord;
    if (data > std::numeric_limits<std::uint32_t>::max()) return MTAR_ESEEKFAIL;
    err = mtar_seek(tar, static_cast<std::uint32_t>(data));
    if (err != MTAR_ESUCCESS) return err;
    tar->remaining_data = h.size;
  }
  // More than the entry holds would read the next header as data.
  if (size > tar->remaining_data) return MTAR_EREADFAIL;
  if (static_cast<std::uint64_t>(tar->pos) + size > std::numeric_limits<std::uint32_t>::max()) return MTAR_EREADFAIL;
  int err = Read(tar, ptr, size);
  if (err != MTAR_ESUCCESS) return err;
  tar->remaining_data -= size;
  // Back to the header, so mtar_next can find the following entry. Another data read would start
  // the same entry again.
  if (tar->remaining_data == 0) return mtar_seek(tar, tar->last_header);
  return MTAR_ESUCCESS;
}

int mtar_write_header(mtar_t* tar, const mtar_header_t* h) {
  unsigned char record[kRecord] = {};
  // A number too large for its field fails here, before anything reaches the archive.
  if (!WriteOctal(record + kMode, kModeWidth, h->mode) || !WriteOctal(record + kOwner, kOwnerWidth, h->owner) ||
      !WriteOctal(record + kSize, kSizeWidth, h->size) || !WriteOctal(record + kMtime, kMtimeWidth, h->mtime)) {
    return MTAR_EFAILURE;
  }
  record[kType] = static_cast<unsigned char>(h->type != 0 ? h->type : MTAR_TREG);
  // A name of exactly 100 bytes fills the field without a terminator, which CopyText accepts when
  // reading.
  std::memcpy(record + kName, h->name, ::strnlen(h->name, kNameWidth));
  std::memcpy(record + kLinkname, h->linkname, ::strnlen(h->linkname, kLinknameWidth));
  // The checksum field is still zero here; the rule counts it as spaces.
  std::uint32_t sum = Checksum(record);
  char text[8];
  // Six digits are enough: the largest possible sum, 256 + 504 * 255 = 128776, is 373410 in octal.
  // With the zero and the space they fill the eight bytes.
  std::snprintf(text, sizeof text, "%06o", static_cast<unsigned>(sum & 0777777));
  std::memcpy(record + kChecksum, text, 7);
  record[kChecksum + 7] = ' ';
  // Sets how much mtar_write_data will accept for this entry.
  tar->remaining_data = h->size;
  return Write(tar, record, kRecord);
}

int mtar_write_file_header(mtar_t* tar, const char* name, std::uint32_t size) {
  mtar_header_t h{};
  // The struct starts zeroed and its last byte is not copied to, so the name stays terminated.
  std::strncpy(h.name, name, sizeof h.name - 1);
  h.size = size;
  h.type = MTAR_TREG;
  h.mode = 0664;
  return mtar_write_header(tar, &h);
}

int mtar_write_dir_header(mtar_t* tar, const char* name) {
  mtar_header_t h{};
  std::strncpy(h.name, name, sizeof h.name - 1);
  // The size stays 0, so no data follows and the next header can be written directly.
  h.type = MTAR_TDIR;
  h.mode = 0775;
  return mtar_write_header(tar, &h);
}

int mtar_write_data(mtar_t* tar, const void* data, std::uint32_t size) {
  // More than the header announced would make the archive unreadable.
  if (size > tar->remaining_data) return MTAR_EWRITEFAIL;
  int err = Write(tar, data, size);
  if (err != MTAR_ESUCCESS) return err;
  tar->remaining_data -= size;
  // Padding is written once the announced size is complete, which may take several calls. With the
  // header at 0 and 700 bytes of data the position is 1212, so 324 zeros bring it to 1536.
  if (tar->remaining_data == 0) return WriteNull(tar, RoundUp(tar->pos, kRecord) - tar->pos);
  return MTAR_ESUCCESS;
}

// Two zero records end the archive; call this after the last entry's data is complete. When
// reading, the first of them already gives MTAR_ENULLRECORD.
int mtar_finalize(mtar_t* tar) { return WriteNull(tar, kRecord * 2); }

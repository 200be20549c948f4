// A small record-oriented tar reader and writer with a plain-function interface over one stream
// record. Positions and sizes are 32-bit: archives and entries lie within the first 4 GiB.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
  MTAR_ESUCCESS = 0,
  MTAR_EFAILURE = -1,
  MTAR_EOPENFAIL = -2,
  MTAR_EREADFAIL = -3,
  MTAR_EWRITEFAIL = -4,
  MTAR_ESEEKFAIL = -5,
  MTAR_EBADCHKSUM = -6,
  MTAR_ENULLRECORD = -7,
  MTAR_ENOTFOUND = -8,
};

enum {
  MTAR_TREG = '0',
  MTAR_TLNK = '1',
  MTAR_TSYM = '2',
  MTAR_TCHR = '3',
  MTAR_TBLK = '4',
  MTAR_TDIR = '5',
  MTAR_TFIFO = '6',
};

// One header. The text fields hold all 100 bytes of a name that fills its field without a
// terminating zero, plus the zero.
struct mtar_header_t {
  std::uint32_t mode;
  std::uint32_t owner;
  std::uint32_t size;
  std::uint32_t mtime;
  std::int32_t type;
  char name[101];
  char linkname[101];
};

// The bytes of an archive held in memory.
struct mtar_memory_t {
  const std::uint8_t* data;
  std::size_t size;
};

struct mtar_t {
  int (*read)(mtar_t* tar, void* data, std::uint32_t size);
  int (*write)(mtar_t* tar, const void* data, std::uint32_t size);
  int (*seek)(mtar_t* tar, std::uint32_t pos);
  int (*close)(mtar_t* tar);
  void* stream;
  std::uint32_t pos;
  std::uint32_t remaining_data;
  std::uint32_t last_header;
};

const char* mtar_strerror(int err);

int mtar_open(mtar_t* tar, const char* filename, const char* mode);
int mtar_close(mtar_t* tar);
// Installs the in-memory operations over the bytes (which the caller keeps) and rewinds.
void mtar_open_memory(mtar_t* tar, mtar_memory_t* memory);

int mtar_seek(mtar_t* tar, std::uint32_t pos);
int mtar_rewind(mtar_t* tar);
int mtar_next(mtar_t* tar);
int mtar_find(mtar_t* tar, const char* name, mtar_header_t* h);
int mtar_read_header(mtar_t* tar, mtar_header_t* h);
int mtar_read_data(mtar_t* tar, void* ptr, std::uint32_t size);

int mtar_write_header(mtar_t* tar, const mtar_header_t* h);
int mtar_write_file_header(mtar_t* tar, const char* name, std::uint32_t size);
int mtar_write_dir_header(mtar_t* tar, const char* name);
int mtar_write_data(mtar_t* tar, const void* data, std::uint32_t size);
int mtar_finalize(mtar_t* tar);

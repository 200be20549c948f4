// Whole-archive zip reading and writing on zlib's raw deflate: the update
// packages that administrators place (manifest, signature, images) are read
// with zip_reader, and diagnostics reports are written with zip_writer. No
// ZIP64 (refused with a line), no encryption, one disk; the reader takes a
// member's CRC and sizes from the central directory, which its local header
// (or, behind its data, its data descriptor) must repeat.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace hvx::pipeline {

// Every failure of the reader and the writer.
class zip_exception : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~zip_exception() override;
};

// One member, as the writer writes it and as the reader finds it.
struct zip_entry {
  uint16_t version = 20;
  uint16_t flags = 0;
  uint16_t method = 8;  // 0 stored, 8 deflate
  uint16_t time = 0;
  uint16_t date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  std::string name;
  uint32_t offset = 0;  // of the member's local header
  std::string data;
};

class zip_writer {
 public:
  zip_writer();
  ~zip_writer();
  zip_writer(const zip_writer&) = delete;
  zip_writer& operator=(const zip_writer&) = delete;

  // Raises for a name already added, for a 65,536th member and after create_archive.
  void add_file(const std::string& name, const std::string& data);
  // The archive's bytes; once only. Raises when the members do not fit the
  // format's 32-bit sizes and offsets.
  std::string create_archive();

 private:
  std::unique_ptr<std::vector<zip_entry>> entries_;
  std::set<std::string> names_;
};

class zip_reader {
 public:
  // Reads the central directory at once, from the end record whose comment
  // ends the archive (searched backwards, so that a member holding the end
  // record's signature is not taken for it; without one, the last whole end
  // record, as unzip takes it); raises when the archive is unusable, needs
  // zip64, holds more members than its end record counts (or there is no
  // memory for it).
  static std::unique_ptr<zip_reader> open(const std::string& archive);
  ~zip_reader();
  zip_reader(const zip_reader&) = delete;
  zip_reader& operator=(const zip_reader&) = delete;

  // In ascending byte order.
  std::vector<std::string> file_names() const;
  bool contains(const std::string& name) const;
  // The member's content, of at most `limit` bytes: the caller's bound for
  // what it reads (a manifest, a signature, an image of a known size), which
  // inflation never passes and the buffer never outgrows, whatever size the
  // member declares. Raises for an unknown name, an unknown method, a member
  // larger than the limit, and a member whose data is cut short, overruns the
  // archive, does not come to its declared sizes (a stored member's two sizes
  // differ, a deflated one inflates to more or less, its stream ends before its
  // compressed size) or whose CRC-32 is not that of its bytes, and a member
  // whose local header (name, method, CRC-32, sizes) or data descriptor
  // disagrees with the central directory; memory that cannot be had is raised
  // as a zip_exception too.
  std::string extract(const std::string& name, std::size_t limit) const;

 private:
  explicit zip_reader(const std::string& archive);
  void find_central_header();
  std::string uncompress_data(zip_entry entry, std::size_t limit) const;

  std::string archive_;
  std::map<std::string, zip_entry> entries_;
};

}  // namespace hvx::pipeline

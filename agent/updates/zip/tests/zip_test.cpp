// The zip reader against archives that python's zipfile and the zip tool
// make, the writer against unzip and zipfile, and archives whose sizes lie.
#include "agent/updates/zip/zip.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <random>

#include "common/testing/cadro_root_test.h"

// The largest single allocation of the test program since it was last set to 0.
std::atomic<std::size_t> largest_allocation{0};

void* operator new(std::size_t size) {
  std::size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using hvx::pipeline::zip_exception;
using hvx::pipeline::zip_reader;
using hvx::pipeline::zip_writer;
using hvx::testing::read_file;
using hvx::testing::run_command;
using hvx::testing::write_file;
using ::testing::ElementsAre;

std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 generator(seed);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

// Text that deflates well, so deflated members are much smaller than their content.
std::string compressible(size_t n) {
  std::string out;
  for (size_t i = 0; out.size() < n; ++i) out += "line " + std::to_string(i % 97) + " of the firmware notes\n";
  out.resize(n);
  return out;
}

// A bound larger than any member of these tests.
constexpr size_t any_size = 64u << 20;

std::string message_of(const std::function<void()>& action) {
  try {
    action();
  } catch (const zip_exception& e) {
    return e.what();
  }
  return "<no zip_exception>";
}

void put32(std::string& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The member's local header starts at `local`, its central header at `central`; a field of the
// local header at `field` sits two bytes further in the central one (behind "made by"). A size
// or CRC that lies in both headers alike is one the reader cannot tell from the truth by them.
void put32_both(std::string& bytes, size_t local, size_t central, size_t field, uint32_t value) {
  put32(bytes, local + field, value);
  put32(bytes, central + field + 2, value);
}

size_t central_header(const std::string& archive) {
  const size_t at = archive.find(std::string("PK\1\2", 4));
  EXPECT_NE(at, std::string::npos);
  return at;
}

// One change made to a good archive, and the zip error its member's extraction must then raise
// (any zip error for none).
struct changed_archive {
  const char* what;
  std::function<void(std::string&)> change;
  const char* message;
};

void expect_extraction_refused(const std::string& good, const std::string& member,
                               const std::vector<changed_archive>& rows) {
  for (const auto& r : rows) {
    std::string archive = good;
    r.change(archive);
    auto reader = zip_reader::open(archive);
    const std::string message = message_of([&] { reader->extract(member, any_size); });
    if (r.message != nullptr) {
      EXPECT_EQ(message, r.message) << r.what;
    } else {
      EXPECT_NE(message, "<no zip_exception>") << r.what;
    }
  }
}

class zip : public hvx::testing::cadro_root_test {
 protected:
  // Runs a python program with zipfile imported and the test folder as cwd.
  void python(const std::string& program) {
    write_file(root() / "make.py", "import zipfile, io, sys\n" + program);
    auto r = run_command("cd " + root().string() + " && /usr/bin/python3 make.py 2>&1");
    ASSERT_EQ(r.status, 0) << r.output;
  }
};

TEST_F(zip, reads_what_python_zipfile_writes_stored_deflated_with_comments_and_extra_fields) {
  const std::string firmware = random_bytes(70000, 1);
  const std::string notes = compressible(200000);
  write_file(root() / "firmware.bin", firmware);
  write_file(root() / "notes.txt", notes);
  python(
      "z = zipfile.ZipFile('made.zip', 'w')\n"
      "z.comment = b'archive comment with PK bytes'\n"
      "i = zipfile.ZipInfo('image.bin'); i.compress_type = zipfile.ZIP_STORED\n"
      "i.extra = b'\\xfe\\xca\\x04\\x00abcd'; i.comment = b'member comment'\n"
      "z.writestr(i, open('firmware.bin','rb').read())\n"
      "z.write('notes.txt', 'docs/notes.txt', compress_type=zipfile.ZIP_DEFLATED)\n"
      "z.writestr('empty', b'', compress_type=zipfile.ZIP_DEFLATED)\n"
      "z.writestr('manifest.json', b'{\"ver\":\"1.2.3\"}', compress_type=zipfile.ZIP_DEFLATED)\n"
      "z.close()\n");
  auto reader = zip_reader::open(read_file(root() / "made.zip"));
  EXPECT_THAT(reader->file_names(), ElementsAre("docs/notes.txt", "empty", "image.bin", "manifest.json"));
  EXPECT_TRUE(reader->contains("image.bin"));
  EXPECT_FALSE(reader->contains("IMAGE.BIN"));
  EXPECT_EQ(reader->extract("image.bin", any_size), firmware);
  EXPECT_EQ(reader->extract("docs/notes.txt", any_size), notes);
  EXPECT_EQ(reader->extract("docs/notes.txt", any_size), notes) << "a second extraction gives the content once, not twice";
  EXPECT_EQ(reader->extract("empty", any_size), "");
  EXPECT_EQ(reader->extract("manifest.json", any_size), "{\"ver\":\"1.2.3\"}");
}

// The end record is the last one, whose comment ends the archive: zip(1) and python's zipfile
// store a zip member as it is, end record included, and any stored member may hold the
// signature. Each archive lists every member and gives each back whole.
TEST_F(zip, an_archive_whose_members_hold_an_end_record_lists_every_member) {
  const std::string firmware = random_bytes(5000, 3);
  write_file(root() / "firmware.bin", firmware);
  // Bytes that read as an end record of no member, a disk of none.
  const std::string look_alike = "release PK\x05\x06" + std::string(18, '\0') + " notes";
  write_file(root() / "look-alike.txt", look_alike);
  python(
      "inner = zipfile.ZipFile('inner.zip', 'w')\n"
      "inner.writestr('inner/firmware.bin', open('firmware.bin','rb').read())\n"
      "inner.close()\n"
      "z = zipfile.ZipFile('python.zip', 'w')\n"  // stored, zipfile's default
      "z.writestr('manifest.json', b'{}')\n"
      "z.write('inner.zip', 'package.zip')\n"
      "z.close()\n"
      "z = zipfile.ZipFile('look-alike.zip', 'w')\n"
      "z.writestr('manifest.json', b'{}')\n"
      "z.write('look-alike.txt', 'notes.txt')\n"
      "z.writestr('manifest.sig', b'signature=AAAA')\n"
      "z.close()\n");
  // zip(1) stores a .zip member and deflates the rest.
  auto made = run_command("cd " + root().string() + " && printf '{}' > manifest.json && zip -q tool.zip manifest.json inner.zip 2>&1");
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string inner = read_file(root() / "inner.zip");

  struct row {
    const char* archive;
    std::vector<std::pair<std::string, std::string>> members;
  };
  const row rows[] = {
      {"python.zip", {{"manifest.json", "{}"}, {"package.zip", inner}}},
      {"tool.zip", {{"inner.zip", inner}, {"manifest.json", "{}"}}},
      {"look-alike.zip", {{"manifest.json", "{}"}, {"manifest.sig", "signature=AAAA"}, {"notes.txt", look_alike}}},
  };
  for (const auto& r : rows) {
    auto unzip = run_command("unzip -t " + (root() / r.archive).string() + " 2>&1");
    ASSERT_EQ(unzip.status, 0) << unzip.output;
    std::unique_ptr<zip_reader> reader;
    ASSERT_EQ(message_of([&] { reader = zip_reader::open(read_file(root() / r.archive)); }), "<no zip_exception>")
        << r.archive;
    std::vector<std::string> names;
    for (const auto& [name, content] : r.members) names.push_back(name);
    EXPECT_EQ(reader->file_names(), names) << r.archive;
    for (const auto& [name, content] : r.members) EXPECT_EQ(reader->extract(name, any_size), content) << r.archive;
  }
  // The stored zip is one in its own right.
  EXPECT_EQ(zip_reader::open(inner)->extract("inner/firmware.bin", any_size), firmware);
}

// A member is handed out only as its headers describe it: a stored member whose sizes python's
// zipfile wrote say less than it holds, or whose CRC-32 is changed, is refused, never cut.
TEST_F(zip, a_stored_member_that_declares_less_than_it_holds_is_refused) {
  const std::string firmware = random_bytes(4000, 5);
  write_file(root() / "firmware.bin", firmware);
  python(
      "z = zipfile.ZipFile('made.zip', 'w')\n"
      "z.write('firmware.bin', 'image.bin')\n"
      "z.close()\n");
  const std::string good = read_file(root() / "made.zip");
  ASSERT_EQ(zip_reader::open(good)->extract("image.bin", any_size), firmware);
  const size_t central = good.find(std::string("PK\1\2", 4));
  ASSERT_NE(central, std::string::npos);
  expect_extraction_refused(good, "image.bin", {
      {"both sizes, both headers",
       [&](std::string& a) {
         for (size_t at : {size_t{18}, size_t{22}, central + 20, central + 24}) put32(a, at, 1000);
       },
       "uncompress_data: CRC-32 does not match the member's data"},
      {"the uncompressed size in both headers",
       [&](std::string& a) { put32_both(a, 0, central, 22, 1000); },
       "uncompress_data: stored member's sizes differ"},
      {"the CRC-32 in both headers",
       [&](std::string& a) {
         a[14] = static_cast<char>(a[14] ^ 0x01);
         a[central + 16] = static_cast<char>(a[central + 16] ^ 0x01);
       },
       "uncompress_data: CRC-32 does not match the member's data"},
  });
}

// python's zipfile writing to a stream it cannot seek puts each member's CRC-32 and sizes in a
// data descriptor behind its data and zeros in its local header; the central directory holds
// them too. Such members come back whole and checked, as unzip reads them; a descriptor or a
// central directory that says otherwise is refused.
TEST_F(zip, members_written_with_a_data_descriptor_are_read_by_their_real_sizes) {
  const std::string notes = compressible(40000);
  write_file(root() / "notes.txt", notes);
  python(
      "class Sink(io.RawIOBase):\n"
      "  def __init__(s): s.data = b''\n"
      "  def writable(s): return True\n"
      "  def write(s, b): s.data += bytes(b); return len(b)\n"
      "def streamed(path, members):\n"
      "  s = Sink()\n"
      "  z = zipfile.ZipFile(s, 'w')\n"
      "  for name, data, method in members: z.writestr(name, data, compress_type=method)\n"
      "  z.close()\n"
      "  open(path, 'wb').write(s.data)\n"
      "streamed('stored.zip', [('a', b'hello', zipfile.ZIP_STORED)])\n"
      "streamed('both.zip', [('a', b'hello hello hello hello', zipfile.ZIP_DEFLATED),\n"
      "                      ('docs/notes.txt', open('notes.txt','rb').read(), zipfile.ZIP_DEFLATED),\n"
      "                      ('empty', b'', zipfile.ZIP_STORED)])\n");
  const std::string stored = read_file(root() / "stored.zip");
  ASSERT_EQ(stored.size(), 121u) << "one stored member of 5 bytes, its descriptor signed";
  ASSERT_EQ(stored[6] & 0x08, 0x08) << "flag bit 3";
  for (const char* archive : {"stored.zip", "both.zip"}) {
    auto unzip = run_command("unzip -t " + (root() / archive).string() + " 2>&1");
    ASSERT_EQ(unzip.status, 0) << unzip.output;
  }
  EXPECT_EQ(zip_reader::open(stored)->extract("a", any_size), "hello");
  auto both = zip_reader::open(read_file(root() / "both.zip"));
  EXPECT_EQ(both->extract("a", any_size), "hello hello hello hello");
  EXPECT_EQ(both->extract("docs/notes.txt", any_size), notes);
  EXPECT_EQ(both->extract("empty", any_size), "");

  // The stored member's data runs from 31 to 36, its descriptor (signature, CRC-32, sizes) from
  // 36 to 52; its central header follows.
  const size_t central = central_header(stored);
  ASSERT_EQ(central, 52u);
  expect_extraction_refused(stored, "a", {
      {"the descriptor's CRC-32", [](std::string& a) { a[40] = static_cast<char>(a[40] ^ 0x01); },
       "uncompress_data: the data descriptor of [a] disagrees with the central directory"},
      {"the descriptor's size", [](std::string& a) { put32(a, 48, 4); },
       "uncompress_data: the data descriptor of [a] disagrees with the central directory"},
      {"the central CRC-32", [&](std::string& a) { a[central + 16] = static_cast<char>(a[central + 16] ^ 0x01); },
       "uncompress_data: the data descriptor of [a] disagrees with the central directory"},
      {"the central CRC-32 and the descriptor's alike",
       [&](std::string& a) {
         a[40] = static_cast<char>(a[40] ^ 0x01);
         a[central + 16] = static_cast<char>(a[central + 16] ^ 0x01);
       },
       "uncompress_data: CRC-32 does not match the member's data"},
      {"both central sizes, taking in the descriptor's signature",
       [&](std::string& a) {
         put32(a, central + 20, 9);
         put32(a, central + 24, 9);
       },
       "uncompress_data: the data descriptor of [a] disagrees with the central directory"},
  });
}

// A member is read as the central directory describes it, and its local header must say the
// same: a CRC-32, a size, a method or a name changed in one of them refuses the member.
TEST_F(zip, a_member_whose_local_header_and_central_directory_disagree_is_refused) {
  const std::string firmware = random_bytes(3000, 9);
  write_file(root() / "firmware.bin", firmware);
  python(
      "z = zipfile.ZipFile('made.zip', 'w')\n"
      "z.write('firmware.bin', 'image.bin', compress_type=zipfile.ZIP_DEFLATED)\n"
      "z.close()\n");
  const std::string good = read_file(root() / "made.zip");
  ASSERT_EQ(zip_reader::open(good)->extract("image.bin", any_size), firmware);
  const size_t central = central_header(good);
  const char* sizes = "uncompress_data: the local header's CRC-32 or sizes of [image.bin] disagrees with the central directory";
  expect_extraction_refused(good, "image.bin", {
      {"the central CRC-32", [&](std::string& a) { a[central + 16] = static_cast<char>(a[central + 16] ^ 0x01); }, sizes},
      {"the local CRC-32", [](std::string& a) { a[14] = static_cast<char>(a[14] ^ 0x01); }, sizes},
      {"the central compressed size", [&](std::string& a) { put32(a, central + 20, 100); }, sizes},
      {"the local uncompressed size", [](std::string& a) { put32(a, 22, 100); }, sizes},
      {"the local method", [](std::string& a) { a[8] = 0; },
       "uncompress_data: the local header's method of [image.bin] disagrees with the central directory"},
      {"the local name", [](std::string& a) { a[30] = 'I'; },
       "uncompress_data: the local header's name of [image.bin] disagrees with the central directory"},
      {"a local data descriptor flag with the sizes kept", [](std::string& a) { a[6] = static_cast<char>(a[6] | 0x08); },
       "uncompress_data: the data descriptor of [image.bin] disagrees with the central directory"},
  });
}

// zip64 is not read: an archive with a zip64 end record (python's zipfile past 65,534 members,
// zip(1) streaming from standard input) or a member that keeps its sizes in a zip64 field is
// refused with a line that says so, never listed short or read by the markers' value.
TEST_F(zip, an_archive_that_needs_zip64_is_refused_as_such) {
  python(
      "z = zipfile.ZipFile('many.zip', 'w')\n"
      "for i in range(70000): z.writestr('m%05d' % i, b'')\n"
      "z.close()\n"
      "import struct, zlib\n"
      "# One member whose sizes stand in a zip64 field, in both headers or in its local one only.\n"
      "def sized64(path, central64):\n"
      "  data = b'firmware'; name = b'image.bin'; crc = zlib.crc32(data)\n"
      "  z64 = struct.pack('<HHQQ', 1, 16, len(data), len(data))\n"
      "  local = b'PK\\x03\\x04' + struct.pack('<HHHHHIIIHH', 45, 0, 0, 0, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF, len(name), len(z64)) + name + z64\n"
      "  size = 0xFFFFFFFF if central64 else len(data); extra = z64 if central64 else b''\n"
      "  central = b'PK\\x01\\x02' + struct.pack('<HHHHHHIIIHHHHHII', 45, 45, 0, 0, 0, 0, crc, size, size, len(name), len(extra), 0, 0, 0, 0, 0) + name + extra\n"
      "  body = local + data\n"
      "  end = b'PK\\x05\\x06' + struct.pack('<HHHHIIH', 0, 0, 1, 1, len(central), len(body), 0)\n"
      "  open(path, 'wb').write(body + central + end)\n"
      "sized64('central64.zip', True)\n"
      "sized64('local64.zip', False)\n");
  auto made = run_command("cd " + root().string() + " && printf x | zip -q - - > streamed.zip");
  ASSERT_EQ(made.status, 0);
  for (const char* archive : {"many.zip", "streamed.zip", "central64.zip"}) {
    EXPECT_EQ(message_of([&] { zip_reader::open(read_file(root() / archive)); }),
              "find_central_header: the archive needs zip64, which is not supported")
        << archive;
  }
  auto local64 = zip_reader::open(read_file(root() / "local64.zip"));
  EXPECT_EQ(message_of([&] { local64->extract("image.bin", any_size); }),
            "uncompress_data: the local header of [image.bin] needs zip64, which is not supported");

  // 65,535 members fit the end record without zip64, as the writer writes them.
  zip_writer writer;
  for (int i = 0; i < 65535; ++i) writer.add_file(std::to_string(i), "");
  EXPECT_EQ(zip_reader::open(writer.create_archive())->file_names().size(), 65535u);
}

// Bytes behind the end record, and a comment that is longer or shorter than its field says, do
// not make the archive unreadable: unzip and python's zipfile take the last whole end record.
TEST_F(zip, an_archive_with_bytes_after_its_end_record_reads_as_unzip_reads_it) {
  zip_writer writer;
  writer.add_file("manifest.json", "{}");
  writer.add_file("image.bin", compressible(3000));
  const std::string good = writer.create_archive();
  std::string comment_longer_than_its_field = good;
  comment_longer_than_its_field[good.size() - 2] = 2;
  comment_longer_than_its_field += "abcdef";
  std::string comment_shorter_than_its_field = good;
  comment_shorter_than_its_field[good.size() - 2] = 10;
  comment_shorter_than_its_field += "abc";
  struct row {
    const char* what;
    std::string archive;
  };
  const row rows[] = {
      {"trailing bytes", good + "GARBAGE"},
      {"a comment longer than its field", comment_longer_than_its_field},
      {"a comment shorter than its field", comment_shorter_than_its_field},
  };
  for (const auto& r : rows) {
    write_file(root() / "odd.zip", r.archive);
    auto unzip = run_command("unzip -l " + (root() / "odd.zip").string() + " 2>&1");
    ASSERT_NE(unzip.output.find("2 files"), std::string::npos) << r.what << ": " << unzip.output;
    std::unique_ptr<zip_reader> reader;
    ASSERT_EQ(message_of([&] { reader = zip_reader::open(r.archive); }), "<no zip_exception>") << r.what;
    EXPECT_THAT(reader->file_names(), ElementsAre("image.bin", "manifest.json")) << r.what;
    EXPECT_EQ(reader->extract("image.bin", any_size), compressible(3000)) << r.what;
  }
}

TEST_F(zip, archives_whose_structure_is_broken_are_refused_with_the_reason) {
  zip_writer writer;
  writer.add_file("a", compressible(5000));
  const std::string good = writer.create_archive();
  const size_t end = good.size() - 22;

  struct row {
    const char* what;
    std::string archive;
    const char* message;
  };
  std::string two_disks = good;
  two_disks[end + 4] = 1;
  std::string counts_differ = good;
  counts_differ[end + 8] = 2;
  std::string directory_past_end = good;
  put32(directory_past_end, end + 16, static_cast<uint32_t>(good.size() + 10));
  std::string more_entries_than_written = good;
  more_entries_than_written[end + 8] = 3;
  more_entries_than_written[end + 10] = 3;
  // Two members counted as one, as a count that wrapped past 65,535 would have it.
  zip_writer two;
  two.add_file("a", "1");
  two.add_file("b", "2");
  std::string counted_short = two.create_archive();
  counted_short[counted_short.size() - 22 + 8] = 1;
  counted_short[counted_short.size() - 22 + 10] = 1;
  std::string bad_central_signature = good;
  bad_central_signature[good.find(std::string("PK\1\2", 4))] = 'Q';
  const row rows[] = {
      {"empty", "", "find_central_header: invalid read buffer size"},
      {"three bytes", "PK\5", "find_central_header: Failed to find zip header"},
      {"no end record", compressible(100000), "find_central_header: Failed to find zip header"},
      {"end record cut", good.substr(0, good.size() - 5), "find_central_header: truncated end of central directory"},
      {"second disk", two_disks, "find_central_header: multiple disk zip files are not supported"},
      {"entry counts differ", counts_differ, "find_central_header: multi disk zip files are not supported"},
      {"directory past the end", directory_past_end, "find_central_header: central directory runs past the archive"},
      {"more entries than written", more_entries_than_written, "Did not find global header signature"},
      {"bad central signature", bad_central_signature, "Did not find global header signature"},
      {"more members than counted", counted_short,
       "find_central_header: the central directory's size is not that of its members"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(message_of([&] { zip_reader::open(r.archive); }), r.message) << r.what;
  }
}

TEST_F(zip, members_whose_sizes_lie_are_refused_instead_of_overrunning_or_growing) {
  const std::string content = compressible(300000);
  zip_writer writer;
  writer.add_file("image", content);
  const std::string good = writer.create_archive();
  // Local header of the only member at 0: method at 8, CRC-32 at 14, sizes at 18 and 22; each
  // lie is told by both headers alike.
  ASSERT_EQ(zip_reader::open(good)->extract("image", any_size), content);
  uint32_t compressed = 0;
  for (int i = 3; i >= 0; --i) compressed = (compressed << 8) | static_cast<unsigned char>(good[18 + i]);
  const size_t central = central_header(good);
  const auto method = [central](std::string& a, char value) {
    a[8] = value;
    a[central + 10] = value;
  };

  expect_extraction_refused(good, "image", {
      {"inflates past its declared size", [&](std::string& a) { put32_both(a, 0, central, 22, 1000); },
       "uncompress_data: member inflates past its declared size"},
      {"compressed bytes cut short", [&](std::string& a) { put32_both(a, 0, central, 18, compressed / 2); },
       "uncompress_data: compressed data ends before the deflate stream"},
      {"compressed size past the archive", [&](std::string& a) { put32_both(a, 0, central, 18, 0x7FFFFFFF); },
       "failed to read compressed data!"},
      {"stored size past the archive",
       [&](std::string& a) {
         method(a, 0);
         put32_both(a, 0, central, 22, 0x7FFFFFFF);
       },
       "uncompress_data: stored data runs past the archive"},
      {"inflates to less than its declared size",
       [&](std::string& a) { put32_both(a, 0, central, 22, static_cast<uint32_t>(content.size() + 1)); },
       "uncompress_data: member inflates to less than its declared size"},
      {"compressed size past its deflate stream", [&](std::string& a) { put32_both(a, 0, central, 18, compressed + 1); },
       "uncompress_data: deflate stream ends before its compressed size"},
      {"crc changed",
       [&](std::string& a) {
         a[14] = static_cast<char>(a[14] ^ 0x40);
         a[central + 16] = static_cast<char>(a[central + 16] ^ 0x40);
       },
       "uncompress_data: CRC-32 does not match the member's data"},
      {"stored with two sizes",
       [&](std::string& a) {
         method(a, 0);
         put32_both(a, 0, central, 22, compressed - 1);
       },
       "uncompress_data: stored member's sizes differ"},
      {"unknown method", [&](std::string& a) { method(a, 12); }, "uncompress_data: unrecognized compression type!"},
      {"bad local signature", [](std::string& a) { a[0] = 'Q'; }, "Did not find local header signature"},
      {"corrupt deflate data",
       [](std::string& a) {
         for (int i = 30 + 5; i < 30 + 5 + 64; ++i) a[i] = static_cast<char>(0xFF);
       },
       nullptr},
  });
  EXPECT_EQ(message_of([&] { zip_reader::open(good)->extract("other", any_size); }), "cannot extract unknown file!");
}

// A member never grows past the bound its caller gives, whatever size it declares: 64 MiB of
// deflated zeros declaring 0xFFFFFFFF, and 2 MiB stored, are refused at a 1 MiB bound with
// a zip error; the same zeros declaring their size, and the stored member, are read whole
// under a bound that holds them, and the one declaring 0xFFFFFFFF is refused there for its size.
TEST_F(zip, a_member_is_read_only_up_to_the_callers_bound) {
  python(
      "import zlib, struct\n"
      "# Members written by hand, so that a member can declare a size it does not hold.\n"
      "def archive(path, members):\n"
      "  out = b''; central = b''\n"
      "  for name, method, body, declared, crc in members:\n"
      "    fields = struct.pack('<HHHHHIIIHH', 20, 0, method, 0, 0, crc, len(body), declared, len(name), 0)\n"
      "    central += b'PK\\x01\\x02' + struct.pack('<H', 20) + fields + struct.pack('<HHHII', 0, 0, 0, 0, len(out)) + name\n"
      "    out += b'PK\\x03\\x04' + fields + name + body\n"
      "  end = b'PK\\x05\\x06' + struct.pack('<HHHHIIH', 0, 0, len(members), len(members), len(central), len(out), 0)\n"
      "  open(path, 'wb').write(out + central + end)\n"
      "zeros = bytes(64 << 20)\n"
      "deflated = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
      "body = deflated.compress(zeros) + deflated.flush()\n"
      "stored = bytes(2 << 20)\n"
      "archive('bomb.zip', [(b'manifest.json', 8, body, 0xFFFFFFFF, zlib.crc32(zeros)),\n"
      "                     (b'zeros', 8, body, len(zeros), zlib.crc32(zeros)),\n"
      "                     (b'stored', 0, stored, len(stored), zlib.crc32(stored))])\n");
  const std::string bomb = read_file(root() / "bomb.zip");
  ASSERT_LT(bomb.size(), (2u << 20) + 200000) << "64 MiB of zeros deflate to a small member";
  auto reader = zip_reader::open(bomb);
  EXPECT_EQ(message_of([&] { reader->extract("manifest.json", 1u << 20); }),
            "uncompress_data: member exceeds its limit of 1048576 bytes");
  EXPECT_EQ(message_of([&] { reader->extract("stored", 1u << 20); }),
            "uncompress_data: member exceeds its limit of 1048576 bytes");
  EXPECT_EQ(message_of([&] { reader->extract("manifest.json", 64u << 20); }),
            "uncompress_data: member inflates to less than its declared size");
  EXPECT_EQ(reader->extract("zeros", 64u << 20), std::string(64u << 20, '\0'));
  EXPECT_EQ(reader->extract("stored", 2u << 20), std::string(2u << 20, '\0'));
}

// What the reader holds comes from the bytes it inflates and the caller's bound, never from
// the size a member declares: 300 KB that declare 4 GiB take no more than their bound, and are
// refused for not coming to that size.
TEST_F(zip, a_declared_size_allocates_nothing_beyond_the_callers_bound) {
  const std::string content = random_bytes(300000, 11);
  zip_writer writer;
  writer.add_file("image", content);
  std::string archive = writer.create_archive();
  put32(archive, 22, 0xFFFFFFFF);
  put32(archive, archive.find(std::string("PK\1\2", 4)) + 24, 0xFFFFFFFF);
  auto reader = zip_reader::open(archive);
  largest_allocation = 0;
  EXPECT_EQ(message_of([&] { reader->extract("image", 512 * 1024); }),
            "uncompress_data: member inflates to less than its declared size");
  EXPECT_LE(largest_allocation.load(), std::size_t{1} << 20);
  largest_allocation = 0;
  EXPECT_EQ(message_of([&] { reader->extract("image", 100000); }),
            "uncompress_data: member exceeds its limit of 100000 bytes");
  EXPECT_LE(largest_allocation.load(), std::size_t{1} << 20);
}

TEST_F(zip, what_the_writer_makes_passes_unzip_and_python_zipfile) {
  const std::string image = random_bytes(100000, 7);
  const std::string log = compressible(250000);
  zip_writer writer;
  writer.add_file("logs/agent.log", log);
  writer.add_file("recording.raw", image);
  writer.add_file("Recording.raw", "case differs");
  writer.add_file("empty.txt", "");
  write_file(root() / "out.zip", writer.create_archive());

  auto unzip = run_command("unzip -t " + (root() / "out.zip").string() + " 2>&1");
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;

  write_file(root() / "log.expected", log);
  write_file(root() / "image.expected", image);
  python(
      "z = zipfile.ZipFile('out.zip')\n"
      "assert z.testzip() is None\n"
      "assert z.namelist() == ['logs/agent.log', 'recording.raw', 'Recording.raw', 'empty.txt'], z.namelist()\n"
      "assert z.read('logs/agent.log') == open('log.expected','rb').read()\n"
      "assert z.read('recording.raw') == open('image.expected','rb').read()\n"
      "assert z.read('Recording.raw') == b'case differs'\n"
      "assert z.read('empty.txt') == b''\n"
      "assert all(i.compress_type == zipfile.ZIP_DEFLATED for i in z.infolist())\n"
      "assert z.getinfo('logs/agent.log').compress_size < 250000 / 4\n");

  auto back = zip_reader::open(read_file(root() / "out.zip"));
  EXPECT_EQ(back->extract("logs/agent.log", any_size), log);
  EXPECT_EQ(back->extract("recording.raw", any_size), image);
}

TEST_F(zip, the_writer_refuses_what_the_format_cannot_hold_and_a_second_archive) {
  zip_writer writer;
  writer.add_file("a", "1");
  EXPECT_EQ(message_of([&] { writer.add_file("a", "2"); }), "zip_writer: cannot add the same file twice!");
  writer.add_file("A", "3");
  EXPECT_EQ(message_of([&] { writer.add_file(std::string(65536, 'n'), ""); }), "zip_writer: name too long");
  for (int i = 2; i < 65535; ++i) writer.add_file(std::to_string(i), "");
  EXPECT_EQ(message_of([&] { writer.add_file("one too many", ""); }), "zip_writer: more than 65535 members");
  writer.create_archive();
  EXPECT_EQ(message_of([&] { writer.create_archive(); }), "zip writer already created output stream!");
  EXPECT_EQ(message_of([&] { writer.add_file("b", ""); }), "zip writer already created output stream!");
}

TEST_F(zip, an_empty_writer_gives_only_the_end_record) {
  zip_writer writer;
  const std::string archive = writer.create_archive();
  EXPECT_EQ(archive, std::string("PK\5\6", 4) + std::string(18, '\0'));
  EXPECT_TRUE(zip_reader::open(archive)->file_names().empty());
}

}  // namespace

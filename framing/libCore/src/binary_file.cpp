// Whole-file writes, capped reads and comparisons.
#include "hvx/core/binary_file.hpp"

#include <algorithm>
#include <array>
#include <fstream>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"

namespace hvx {
namespace {

// Writes a block of bytes as a whole file, reads files up to a size cap, and compares a file with
// another file or with memory. Both reads share one opening step that finds the size and applies
// the cap. Both comparisons check the sizes first and then go through the content in pieces of
// this size, so no file is loaded whole. Reads and writes report failure by throwing, whereas a
// comparison returns false for a file it cannot open or read.
constexpr std::size_t Chunk = 4096;

std::uint64_t OpenForReading(std::ifstream& file, const std::string& path, std::uint64_t cap) {
  // Opening at the end makes tellg give the file size; the seek below goes back to the start for
  // the caller's read.
  file.open(path, std::ios::binary | std::ios::ate);
  if (!file) throw RuntimeErrorWithStackTrace("Can't open file for reading: " + path);
  // Switched on only after the open check, so that a failed open gets the message with the path.
  // From here on a short or failed read, the caller's included, throws std::ios_base::failure.
  file.exceptions(std::ios::failbit | std::ios::badbit);
  auto size = static_cast<std::uint64_t>(file.tellg());
  if (size > cap) {
    logger::MessageLogger::Get().warning.Fmt({__FILE__, "ReadBinaryFile", static_cast<std::uint32_t>(__LINE__)},
                                             "File will be read partially. Actual size {}, will be read: {}, path: {}",
                                             size, cap, path);
    size = cap;
  }
  file.seekg(0);
  return size;
}

// Compares what `next` yields chunk by chunk with the stream's bytes; both have `size` bytes.
template <typename Next>
bool ChunksMatch(std::ifstream& file, std::uint64_t size, Next next) {
  std::array<char, Chunk> buffer;
  std::uint64_t done = 0;
  while (done < size) {
    // A size of 10000 gives pieces of 4096, 4096 and 1808 bytes. Size 0 skips the loop and counts
    // as a match.
    std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(Chunk, size - done));
    if (!file.read(buffer.data(), static_cast<std::streamsize>(chunk)) ||
        file.gcount() != static_cast<std::streamsize>(chunk)) {
      return false;
    }
    if (!next(buffer.data(), done, chunk)) return false;
    done += chunk;
  }
  return true;
}

// Leaves the stream at the start, ready for ChunksMatch. A stream that cannot tell its position
// gives -1, which the callers test for.
std::int64_t OpenedSize(std::ifstream& file) {
  file.seekg(0, std::ios::end);
  std::int64_t size = file.tellg();
  file.seekg(0);
  return size;
}

}  // namespace

void WriteBinaryFile(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file) throw RuntimeErrorWithStackTrace("WriteBinaryFile: failed to open '" + path + "' for writing");
  file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may fail only when they reach the file, so they are flushed before the state is
  // tested; the destructor would not report such an error.
  file.flush();
  if (!file) throw RuntimeErrorWithStackTrace("WriteBinaryFile: failed write content into a file '" + path + "'");
}

void ReadBinaryFile(std::vector<std::uint8_t>& output, const std::string& path, std::uint64_t max_size) {
  std::ifstream file;
  std::uint64_t size = OpenForReading(file, path, max_size);
  output.resize(static_cast<std::size_t>(size));
  file.read(reinterpret_cast<char*>(output.data()), static_cast<std::streamsize>(size));
}

// The view is the capacity on entry and the bytes read on return. With room for 100 bytes, a
// 40-byte file shrinks it to 40, and a 250-byte file fills all 100 and logs the warning.
void ReadBinaryFile(std::span<std::uint8_t>& view, const std::string& path) {
  std::ifstream file;
  std::uint64_t size = OpenForReading(file, path, view.size());
  file.read(reinterpret_cast<char*>(view.data()), static_cast<std::streamsize>(size));
  view = view.first(static_cast<std::size_t>(size));
}

bool FileContentMatches(const std::string& path_a, const std::string& path_b) {
  std::ifstream a(path_a, std::ios::binary);
  std::ifstream b(path_b, std::ios::binary);
  if (!a || !b) return false;
  std::int64_t size = OpenedSize(a);
  if (size < 0 || size != OpenedSize(b)) return false;
  std::array<char, Chunk> other;
  return ChunksMatch(a, static_cast<std::uint64_t>(size), [&](const char* data, std::uint64_t, std::size_t chunk) {
    // The second file is read in step with the first, one equal piece per call, so both streams
    // stay at the same offset.
    return b.read(other.data(), static_cast<std::streamsize>(chunk)) &&
           b.gcount() == static_cast<std::streamsize>(chunk) && std::equal(data, data + chunk, other.data());
  });
}

bool FileContentMatches(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::int64_t size = OpenedSize(file);
  // Equal sizes keep `offset + chunk` within `bytes` in the comparison below.
  if (size < 0 || static_cast<std::uint64_t>(size) != bytes.size()) return false;
  return ChunksMatch(file, bytes.size(), [&](const char* data, std::uint64_t offset, std::size_t chunk) {
    return std::equal(data, data + chunk, reinterpret_cast<const char*>(bytes.data() + offset));
  });
}

}  // namespace hvx

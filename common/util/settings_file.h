// What a settings store reads of its file, told apart by why a read failed, and where it sets a
// file it cannot read aside: shared by the stores that keep such a file (settings.json, the
// framing daemon's user defaults), so that a want of descriptors never costs a setting.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace hvx::util::settings_file {

// Whether a failure to open or read a file is of the moment and says nothing of what the file
// holds (EMFILE, ENFILE, ENOMEM, EIO, EINTR). Such a file is not unreadable: it stays where it
// is, and the store writes nothing over it until it has read it.
bool passing_failure(int error);

// What a file held when it was read.
struct content {
  enum class kind {
    missing,     // no file at the name
    held_back,   // it could not be read for a passing failure (error)
    unreadable,  // it stands and cannot be read: no regular file, larger than the bound, or refused (error)
    text,        // its whole bytes are in text
  };
  kind state = kind::missing;
  int error = 0;  // errno of the failure, 0 when none
  std::string text;
  bool operator==(const content&) const = default;
};

// Reads the file without waiting on a FIFO planted at its name; with a bound (0: none), a file
// larger than it is unreadable and is not read past it.
content read(const std::filesystem::path& file, std::size_t bound = 0);

// An unreadable file is kept beside itself under the first free one of these names, in this
// order: "<name>.bad", then "<name>.bad.1" up to "<name>.bad.7". None replaces another copy of
// other bytes; once all of them stand, a new unreadable file stays where it is.
inline constexpr const char* aside_suffix = ".bad";
inline constexpr int aside_copies = 8;

// The name of the copy of that index (0 to aside_copies - 1).
std::filesystem::path aside_name(const std::filesystem::path& file, int index);

// Where a file was kept, or why it could not be.
struct aside {
  std::filesystem::path name;  // empty when the file was not moved
  int error = 0;               // errno of the failure; EEXIST when every name holds other bytes
  // The text of the failure, as a log line says it.
  std::string reason() const;
};

// Moves the file to the first free aside name, or over a copy that holds the same bytes. A file
// gone meanwhile is no failure: nothing had to be kept (name empty, error ENOENT).
aside set_aside(const std::filesystem::path& file);

}  // namespace hvx::util::settings_file

// Files that OpenCV's FileStorage reads (a cascade's weights): the bytes it would read of a path,
// and whether they stay within a size and a nesting depth, checked before its reader, which
// recurses once per level and ends the program on its stack past a few tens of thousands.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace hvx::platform::coreml {

// The formats FileStorage tells apart by a file's head (after a UTF-8 byte-order mark):
// "<?xml", "{" and "%YAML".
enum class StorageFormat { Xml, Json, Yaml, Unknown };

StorageFormat StorageFormatOf(std::string_view text);

// How deep a text's collections nest as FileStorage reads it (XML elements, JSON arrays and
// objects, YAML flow and block collections), counted up to one level past the limit, where the
// count stops. Empty with a problem when the text cannot be followed as the reader follows it:
// a NUL byte or a carriage return without a line feed (the reader's lines end elsewhere than a
// scan's), an unknown head, a JSON string with an escaped quote (a key ends there, a value does
// not), or YAML the reader itself would refuse.
struct StorageNesting {
  int depth = 0;
  std::string problem;
};

StorageNesting StorageNestingOf(std::string_view text, int limit);

struct StorageBounds {
  std::size_t max_bytes;
  int max_depth;
};

// Reads what FileStorage would read when it opens `path` (the name up to its last '?', what
// follows being its options; unpacked when it ends in ".gz", or ".gz" and a digit, which the
// name then loses), at most `max_bytes` + 1 bytes of it, and judges it. Empty when FileStorage
// may read it; otherwise the reason, naming the file as `path`.
std::optional<std::string> StorageFileProblem(const std::string& path, const StorageBounds& bounds);

}  // namespace hvx::platform::coreml

// What OpenCV's FileStorage would read of a file, and how deep its collections nest, found without
// recursion (or, for YAML, with a recursion that stops one level past the limit) before the
// reader itself sees it.
#include "storage_file.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/util/json_scan.h"
#include "platform/files.h"

namespace hvx::platform::coreml {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The reader's character classes: "printable" is every byte from the space up.
bool IsPrint(char c) { return static_cast<unsigned char>(c) >= ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAlnum(char c) { return IsDigit(c) || IsAlpha(c); }

std::string_view WithoutMark(std::string_view text) {
  return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? text.substr(kByteOrderMark.size()) : text;
}

// Base64 data (an XML element of type_id "binary", a JSON string from "$base64$", a YAML value
// typed "binary") whose header names no element type has the reader loop for ever, whatever
// follows: a cascade holds none, so none is taken.
constexpr char kBase64[] = "holds base64 data, on which the reader can loop for ever";

// XML as FileStorage reads it: a string or number of an element's content ends at '<' (a quoted
// one may not hold it), so every '<' outside a comment or a tag's quoted value opens a tag, and
// the depth is that of the elements.
StorageNesting XmlNesting(std::string_view t, int limit) {
  const std::size_t n = t.size();
  int depth = 0, deepest = 0;
  std::size_t i = 0;
  while (i < n && deepest <= limit) {
    if (t[i] != '<') {
      ++i;
      continue;
    }
    if (t.compare(i, 4, "<!--") == 0) {
      const std::size_t end = t.find("-->", i + 4);
      if (end == std::string_view::npos) break;
      i = end + 3;
      continue;
    }
    const char kind = i + 1 < n ? t[i + 1] : '\0';
    // The tag up to its '>', its values quoted; the last name read is the attribute a value is of.
    std::size_t j = i + 1;
    std::string_view attribute;
    bool empty = false, closed = false;
    while (j < n) {
      const char c = t[j];
      if (c == '"' || c == '\'') {
        const std::size_t end = t.find(c, j + 1);
        if (end == std::string_view::npos) {
          j = n;
          break;
        }
        if (attribute == "type_id" && t.substr(j + 1, end - j - 1) == "binary") return {deepest, kBase64};
        attribute = {};
        j = end + 1;
      } else if (c == '>') {
        empty = t[j - 1] == '/';
        closed = true;
        ++j;
        break;
      } else if (IsAlpha(c) || c == '_') {
        const std::size_t start = j;
        while (j < n && (IsAlnum(t[j]) || t[j] == '_' || t[j] == '-')) ++j;
        attribute = t.substr(start, j - start);
      } else {
        ++j;
      }
    }
    // The reader takes no file that ends in a tag, and reading one where an attribute's '=' is
    // followed by nothing but white space it follows a null pointer.
    if (!closed) return {deepest, "ends inside a tag"};
    if (kind == '/') {
      if (depth > 0) --depth;
    } else if ((IsAlnum(kind) || kind == '_') && !empty) {
      deepest = std::max(deepest, ++depth);
    }
    i = j;
  }
  return {deepest, {}};
}

// YAML as FileStorage reads it, followed step by step without building anything: its lines (with
// what the reader writes into them), its branches and its errors, each flow or block collection
// counted as the level it opens. The recursion is the reader's, stopped one level past the limit.
// Where the reader raises an error the walk stops with it as the problem, and where the reader
// would read past a line's end into what earlier lines left, or go round for ever, it stops too.
class YamlNesting {
 public:
  YamlNesting(std::string_view text, int limit) : text_(text), limit_(limit), buffer_(40, '\0') {}

  StorageNesting Run() {
    // The reader opens a file from its first byte with an empty line in its buffer.
    Parse(Start());
    return {deepest_, problem_};
  }

 private:
  enum class Type { None, String, Int, Real, Seq, Map };

  char* Start() { return buffer_.data(); }
  // The reader's end of a file, as feof has it: set once a read came short of a line's '\n'.
  bool Eof() const { return eof_ || past_end_; }

  // The reader raises an error here.
  char* Fail(const char* what) { return Stop(std::string("is YAML the reader refuses: ") + what + " (line "); }
  // The reader would go on past its line's end into what earlier lines left there.
  char* PastLine() { return Stop("is YAML the reader would read past the end of a line in (line "); }

  char* Stop(const std::string& problem) {
    if (problem_.empty() && deepest_ <= limit_) problem_ = problem + std::to_string(line_) + ")";
    return nullptr;
  }

  // A collection opens a level; false once the count is past the limit.
  bool Enter() {
    deepest_ = std::max(deepest_, ++depth_);
    return deepest_ <= limit_;
  }

  // The next line with its '\n' in the buffer, as the reader reads it; null at the end.
  char* Gets() {
    std::size_t end = text_.find('\n', next_);
    end = end == std::string_view::npos ? text_.size() : end + 1;
    const std::size_t count = end - next_;
    buffer_.resize(std::max(buffer_.size(), count + 8));
    std::memcpy(buffer_.data(), text_.data() + next_, count);
    buffer_[count] = '\0';
    next_ = end;
    past_end_ = count == 0 || buffer_[count - 1] != '\n';
    if (count == 0) {
      eof_ = true;
      return nullptr;
    }
    if (buffer_[count - 1] != '\n' && buffer_[count - 1] != '\r' && !Eof()) {
      buffer_[count] = '\n';
      buffer_[count + 1] = '\0';
    }
    ++line_;
    return buffer_.data();
  }

  char* SkipSpaces(char* ptr, int min_indent) {
    if (!ptr) return Fail("Invalid input");
    for (;;) {
      while (*ptr == ' ') ptr++;
      if (*ptr == '#') {
        *ptr = '\0';
      } else if (IsPrint(*ptr)) {
        if (ptr - Start() < min_indent) return Fail("Incorrect indentation");
        break;
      }
      if (*ptr == '\0' || *ptr == '\n' || *ptr == '\r') {
        ptr = Gets();
        if (!ptr) {
          // The reader's end of the stream.
          ptr = Start();
          ptr[0] = ptr[1] = ptr[2] = '.';
          ptr[3] = '\0';
          eof_ = true;
          break;
        }
        const std::size_t l = std::strlen(ptr);
        if (ptr[l - 1] != '\n' && ptr[l - 1] != '\r' && !Eof()) {
          return Fail("Too long string or a last string w/o newline");
        }
      } else {
        return Fail(*ptr == '\t' ? "Tabs are prohibited in YAML!" : "Invalid character");
      }
    }
    return ptr;
  }

  char* ParseKey(char* ptr) {
    if (!ptr) return Fail("Invalid input");
    if (*ptr == '-') return Fail("Key may not start with '-'");
    char c;
    char* endptr = ptr - 1;
    do c = *++endptr;
    while (IsPrint(c) && c != ':');
    if (c != ':') return Fail("Missing ':'");
    char* saveptr = endptr + 1;
    do {
      if (endptr == Start()) return Fail("An empty key");
      c = *--endptr;
    } while (c == ' ');
    ++endptr;
    if (endptr <= ptr) return Fail("An empty key");
    return saveptr;
  }

  // The reader's floating-point number: strtod, tried again with ',' where it stopped at '.' (a
  // locale's decimal point), and ".inf" or ".nan" where it read nothing or stopped at a letter.
  char* Real(char* ptr) {
    char* endptr = nullptr;
    std::strtod(ptr, &endptr);
    if (*endptr == '.') {
      char* dot = endptr;
      *dot = ',';
      std::strtod(ptr, &endptr);
      *dot = '.';
      if (endptr <= dot) endptr = dot;
    }
    if (endptr == ptr || IsAlpha(*endptr)) {
      char* buf = ptr;
      char c = buf[0];
      if (c == '-' || c == '+') c = *++buf;
      if (c != '.') return Fail("Bad format of floating-point constant");
      auto upper = [](char x) { return static_cast<char>(x >= 'a' && x <= 'z' ? x - 'a' + 'A' : x); };
      if (!(upper(buf[1]) == 'I' && upper(buf[2]) == 'N' && upper(buf[3]) == 'F') &&
          !(upper(buf[1]) == 'N' && upper(buf[2]) == 'A' && upper(buf[3]) == 'N')) {
        return Fail("Bad format of floating-point constant");
      }
      endptr = buf + 4;
    }
    return endptr;
  }

  char* Number(char* ptr, bool real) {
    char* endptr = nullptr;
    if (real) {
      endptr = Real(ptr);
      if (!endptr) return nullptr;
    } else {
      std::strtol(ptr, &endptr, 0);
    }
    if (!endptr || endptr == ptr) return Fail("Invalid numeric value (inconsistent explicit type specification?)");
    return endptr;
  }

  char* Quoted(char* ptr, char quote) {
    int len = 0;
    char c, d;
    if (quote == '\'') {
      while (len < kMaxString) {
        c = *++ptr;
        if (IsAlnum(c) || (c != '\'' && IsPrint(c))) {
          ++len;
        } else if (c == '\'') {
          c = *++ptr;
          if (c != '\'') break;
          ++len;
        } else {
          return Fail("Invalid character");
        }
      }
    } else {
      while (len < kMaxString) {
        c = *++ptr;
        if (IsAlnum(c) || (c != '\\' && c != '"' && IsPrint(c))) {
          ++len;
        } else if (c == '"') {
          ++ptr;
          break;
        } else if (c == '\\') {
          d = *++ptr;
          // A backslash that ends the buffer's line would have the reader go on past it.
          if (d == '\0') return PastLine();
          if (d == '\'' || d == '"' || d == '\\' || d == 'n' || d == 'r' || d == 't') {
            ++len;
          } else if (d == 'x' || (IsDigit(d) && d < '8')) {
            const int is_hex = d == 'x';
            char* endptr = nullptr;
            c = ptr[3];
            ptr[3] = '\0';
            // The reader's bases, as it has them.
            std::strtol(ptr + is_hex, &endptr, is_hex ? 8 : 16);
            ptr[3] = c;
            ++len;
            if (endptr != ptr + is_hex) ptr = endptr;
            if (*ptr == '\0') return PastLine();
          }
        } else {
          return Fail("Invalid character");
        }
      }
    }
    if (len >= kMaxString) return Fail("Too long string literal");
    return ptr;
  }

  char* Flow(char* ptr, int min_indent, bool is_parent_flow) {
    if (!Enter()) return nullptr;
    const int new_min_indent = min_indent + !is_parent_flow;
    const bool map = *ptr == '{';
    const char closing = map ? '}' : ']';
    ++ptr;
    for (int elements = 0;; ++elements) {
      ptr = SkipSpaces(ptr, new_min_indent);
      if (!ptr) return nullptr;
      if (*ptr == '}' || *ptr == ']') {
        if (*ptr != closing) return Fail("The wrong closing bracket");
        ptr++;
        break;
      }
      if (elements != 0) {
        if (*ptr != ',') return Fail("Missing , between the elements");
        ptr = SkipSpaces(ptr + 1, new_min_indent);
        if (!ptr) return nullptr;
      }
      if (map) {
        ptr = SkipSpaces(ParseKey(ptr), new_min_indent);
      } else if (*ptr == ']') {
        // Left for the collection around it, as the reader leaves it.
        break;
      }
      ptr = ParseValue(ptr, new_min_indent, true, nullptr);
      if (!ptr) return nullptr;
    }
    --depth_;
    return ptr;
  }

  char* Block(char* ptr, bool map) {
    if (!Enter()) return nullptr;
    const long indent = ptr - Start();
    for (;;) {
      if (map) {
        ptr = ParseKey(ptr);
      } else if (*ptr++ != '-') {
        return Fail("Block sequence elements must be preceded with '-'");
      }
      ptr = SkipSpaces(ptr, static_cast<int>(indent + 1));
      ptr = ParseValue(ptr, static_cast<int>(indent + 1), false, nullptr);
      ptr = SkipSpaces(ptr, 0);
      if (!ptr) return nullptr;
      if (ptr - Start() != indent) {
        if (ptr - Start() < indent) break;
        return Fail("Incorrect indentation");
      }
      if (std::memcmp(ptr, "...", 3) == 0) break;
    }
    --depth_;
    return ptr;
  }

  // An implicit one-line string, or, before ':' outside a flow, the first key of a block map.
  char* PlainOrBlockMap(char* ptr, bool is_parent_flow, Type value_type, bool* collection) {
    char c;
    char* endptr = ptr - 1;
    do c = *++endptr;
    while (IsPrint(c) && (!is_parent_flow || (c != ',' && c != '}' && c != ']')) &&
           (is_parent_flow || c != ':' || value_type == Type::String));
    if (endptr == ptr) return Fail("Invalid character");
    if (is_parent_flow || c != ':') return endptr;
    if (collection) *collection = true;
    return Block(ptr, true);
  }

  // One value; `collection` tells whether it became a sequence or a map.
  char* ParseValue(char* ptr, int min_indent, bool is_parent_flow, bool* collection) {
    if (collection) *collection = false;
    if (!ptr) return Fail("Invalid input");
    char* endptr = nullptr;
    char c = ptr[0], d = ptr[1];
    Type value_type = Type::None;
    bool is_user = false;

    if (c == '!') {  // an explicit type
      if (d == '!' || d == '^') {
        ptr++;
        is_user = true;
      }
      if (d == '<') {
        static constexpr char kHeading[] = "<tag:yaml.org,2002:";
        constexpr std::size_t kHeadingLength = sizeof kHeading - 1;
        char* type_end = ++ptr;
        do d = *++type_end;
        while (IsPrint(d) && d != ' ' && d != '>');
        if (d == '>' && static_cast<std::size_t>(type_end - ptr) > kHeadingLength &&
            std::memcmp(ptr, kHeading, kHeadingLength) == 0) {
          *type_end = ' ';
          ptr += kHeadingLength - 1;
          is_user = true;
        }
      }
      endptr = ptr++;
      do d = *++endptr;
      while (IsPrint(d) && d != ' ');
      const long len = endptr - ptr;
      if (len == 0) return Fail("Empty type name");
      d = *endptr;
      *endptr = '\0';
      if (len == 3 && !is_user) {
        if (std::memcmp(ptr, "str", 3) == 0) value_type = Type::String;
        else if (std::memcmp(ptr, "int", 3) == 0) value_type = Type::Int;
        else if (std::memcmp(ptr, "seq", 3) == 0) value_type = Type::Seq;
        else if (std::memcmp(ptr, "map", 3) == 0) value_type = Type::Map;
      } else if (len == 5 && !is_user) {
        if (std::memcmp(ptr, "float", 5) == 0) value_type = Type::Real;
      } else if (len == 6 && is_user && std::memcmp(ptr, "binary", 6) == 0) {
        if (problem_.empty()) problem_ = kBase64;
        return nullptr;
      }
      *endptr = d;
      ptr = SkipSpaces(endptr, min_indent);
      if (!ptr) return nullptr;
      c = *ptr;
      if (!is_user) {
        if (value_type == Type::String && c != '\'' && c != '"') {
          return PlainOrBlockMap(ptr, is_parent_flow, value_type, collection);
        }
        if (value_type == Type::Int || value_type == Type::Real) return Number(ptr, value_type == Type::Real);
      }
    }

    if (IsDigit(c) || ((c == '-' || c == '+') && (IsDigit(d) || d == '.')) || (c == '.' && IsAlnum(d))) {
      endptr = ptr + (c == '-' || c == '+');
      while (IsDigit(*endptr)) endptr++;
      return Number(ptr, *endptr == '.' || *endptr == 'e');
    }
    if (c == '\'' || c == '"') return Quoted(ptr, c);
    if (c == '[' || c == '{') {
      if (collection) *collection = true;
      return Flow(ptr, min_indent, is_parent_flow);
    }
    if (is_parent_flow || c != '-') {
      if (!is_parent_flow) {
        if (c == '?') return Fail("Complex keys are not supported");
        if (c == '|' || c == '>') return Fail("Multi-line text literals are not supported");
      }
      return PlainOrBlockMap(ptr, is_parent_flow, value_type, collection);
    }
    if (collection) *collection = true;
    return Block(ptr, false);
  }

  // The streams of the file: directives, "---" before each but the first, a collection each.
  void Parse(char* ptr) {
    bool first = true;
    for (;;) {
      for (;;) {
        ptr = SkipSpaces(ptr, 0);
        if (!ptr) return;
        if (*ptr == '\0') break;
        if (*ptr == '%') {
          if (std::memcmp(ptr, "%YAML", 5) == 0 && std::memcmp(ptr, "%YAML:1.", 8) != 0 &&
              std::memcmp(ptr, "%YAML 1.", 8) != 0) {
            Fail("Unsupported YAML version (it must be 1.x)");
            return;
          }
          *ptr = '\0';
        } else if (*ptr == '-') {
          if (std::memcmp(ptr, "---", 3) == 0) {
            ptr += 3;
            break;
          }
          if (first) break;
          // The reader would stay at this '-' for ever.
          Stop("is YAML the reader would loop on for ever (line ");
          return;
        } else if (IsAlnum(*ptr) || *ptr == '_') {
          if (!first) {
            Fail("The YAML streams must start with '---', except the first one");
            return;
          }
          break;
        } else if (Eof()) {
          break;
        } else {
          Fail("Invalid or unsupported syntax");
          return;
        }
      }
      ptr = SkipSpaces(ptr, 0);
      if (!ptr || !ptr[0]) return;
      if (std::memcmp(ptr, "...", 3) != 0) {
        bool collection = false;
        ptr = ParseValue(ptr, 0, false, &collection);
        if (!ptr) return;
        if (!collection) {
          Fail("Only collections as YAML streams are supported by this parser");
          return;
        }
        ptr = SkipSpaces(ptr, 0);
        if (!ptr) return;
      }
      if (Eof()) return;
      // The reader steps over three bytes, whatever they are.
      if (ptr[0] == '\0' || ptr[1] == '\0' || ptr[2] == '\0') {
        PastLine();
        return;
      }
      ptr += 3;
      first = false;
    }
  }

  // The reader's longest string.
  static constexpr int kMaxString = 4096;

  std::string_view text_;
  int limit_;
  std::vector<char> buffer_;
  std::size_t next_ = 0;
  bool eof_ = false, past_end_ = false;
  int line_ = 0;
  int depth_ = 0, deepest_ = 0;
  std::string problem_;
};

// What FileStorage opens for a path, and whether it unpacks it.
struct Opened {
  std::string path;
  bool gzip = false;
};

Opened OpenedFor(const std::string& path) {
  Opened opened{path.substr(0, path.find_last_of('?')), false};
  const std::size_t dot = opened.path.rfind('.');
  if (dot != std::string::npos && opened.path.compare(dot, 3, ".gz") == 0) {
    const std::size_t rest = opened.path.size() - dot;
    if (rest == 3 || (rest == 4 && IsDigit(opened.path.back()))) {
      opened.gzip = true;
      // The digit is the compression level, cut from the name.
      opened.path.resize(dot + 3);
    }
  }
  return opened;
}

// At most `limit` bytes; false with errno's text when the file cannot be read.
bool ReadAtMost(const Opened& opened, std::size_t limit, std::string& bytes, std::string& error) {
  bytes.clear();
  char piece[64 * 1024];
  if (opened.gzip) {
    // gzread passes a file that is not compressed through as it stands, as the reader's gzgets does.
    gzFile file = ::gzopen(opened.path.c_str(), "rb");
    if (!file) {
      error = std::strerror(errno != 0 ? errno : ENOENT);
      return false;
    }
    int n = 0;
    while (bytes.size() < limit && (n = ::gzread(file, piece, sizeof piece)) > 0) {
      bytes.append(piece, static_cast<std::size_t>(n));
    }
    int code = Z_OK;
    const char* text = n < 0 ? ::gzerror(file, &code) : nullptr;
    ::gzclose(file);
    if (n < 0) {
      error = code == Z_ERRNO ? std::strerror(errno) : text;
      return false;
    }
    return true;
  }
  const int fd = ::open(opened.path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  const int failed = read_at_most(fd, limit, bytes);
  ::close(fd);
  if (failed != 0) {
    error = std::strerror(failed);
    return false;
  }
  return true;
}

}  // namespace

StorageFormat StorageFormatOf(std::string_view text) {
  const std::string_view head = WithoutMark(text);
  if (head.substr(0, 5) == "%YAML") return StorageFormat::Yaml;
  if (head.substr(0, 1) == "{") return StorageFormat::Json;
  if (head.substr(0, 5) == "<?xml") return StorageFormat::Xml;
  return StorageFormat::Unknown;
}

StorageNesting StorageNestingOf(std::string_view text, int limit) {
  if (text.find('\0') != std::string_view::npos) return {0, "holds a NUL byte"};
  for (std::size_t cr = text.find('\r'); cr != std::string_view::npos; cr = text.find('\r', cr + 1)) {
    if (cr + 1 >= text.size() || text[cr + 1] != '\n') return {0, "holds a carriage return without a line feed"};
  }
  switch (StorageFormatOf(text)) {
    case StorageFormat::Xml: return XmlNesting(text, limit);
    case StorageFormat::Json: {
      if (text.find("\"$base64$") != std::string_view::npos) return {0, kBase64};
      const auto depth = hvx::util::json_nesting(text, limit, hvx::util::json_reader::file_storage);
      if (!depth) return {0, "holds a JSON string with an escaped quote, where a key and a value would end apart"};
      return {*depth, {}};
    }
    case StorageFormat::Yaml: return YamlNesting(text, limit).Run();
    case StorageFormat::Unknown: break;
  }
  return {0, "is neither XML, JSON nor YAML (its head is not \"<?xml\", \"{\" or \"%YAML\")"};
}

std::optional<std::string> StorageFileProblem(const std::string& path, const StorageBounds& bounds) {
  std::string bytes, error;
  if (!ReadAtMost(OpenedFor(path), bounds.max_bytes + 1, bytes, error)) return path + " cannot be read: " + error;
  if (bytes.size() > bounds.max_bytes) return path + " is larger than " + std::to_string(bounds.max_bytes) + " bytes";
  const StorageNesting nesting = StorageNestingOf(bytes, bounds.max_depth);
  if (!nesting.problem.empty()) return path + " " + nesting.problem;
  if (nesting.depth > bounds.max_depth) {
    return path + " is nested deeper than " + std::to_string(bounds.max_depth) + " levels";
  }
  return std::nullopt;
}

}  // namespace hvx::platform::coreml

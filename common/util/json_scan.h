// Looking at the structure of JSON text without parsing it: whether a byte
// stands inside a string, and how deep arrays and objects nest. Readers of
// outside input use them before a parser whose value types recurse.
#pragma once

#include <optional>
#include <string_view>

namespace hvx::util {

class json_string_scan {
public:
    // Takes the next byte; true when it stands outside every string and is no
    // quote that opens or closes one.
    bool outside(char c) {
        if (in_string_) {
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"') {
                in_string_ = false;
            }
            return false;
        }
        if (c == '"') {
            in_string_ = true;
            return false;
        }
        return true;
    }

    void reset() { in_string_ = escaped_ = false; }

    // True after a backslash inside a string: the next byte is escaped.
    bool escaping() const { return escaped_; }

private:
    bool in_string_ = false;
    bool escaped_ = false;
};

// The JSON a reader takes: plain, or as OpenCV's FileStorage reads it, with
// comments ("//" to the end of the line, "/* */") and each key taken up to its
// first quote, where a value goes on past an escaped one.
enum class json_reader { plain, file_storage };

// How deep arrays and objects nest, counted up to one level past the limit,
// where the scan stops; strings (and the FileStorage reader's comments) are
// skipped, nothing else is checked. One pass, no recursion. Empty for a
// FileStorage text whose string holds an escaped quote: as a key it ends
// there, as a value it does not, so where it ends depends on the grammar.
inline std::optional<int> json_nesting(std::string_view text, int limit, json_reader reader = json_reader::plain) {
    const bool file_storage = reader == json_reader::file_storage;
    int depth = 0, deepest = 0;
    json_string_scan strings;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (file_storage && strings.escaping() && c == '"') return std::nullopt;
        if (!strings.outside(c)) continue;
        if (file_storage && c == '/' && i + 1 < text.size() && (text[i + 1] == '/' || text[i + 1] == '*')) {
            const bool line = text[i + 1] == '/';
            const std::size_t end = line ? text.find_first_of("\n\r", i + 2) : text.find("*/", i + 2);
            if (end == std::string_view::npos) break;
            i = line ? end : end + 1;
        } else if (c == '{' || c == '[') {
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) break;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// True when arrays and objects nest deeper than the limit; strings are
// skipped, nothing else is checked. One pass, no recursion.
inline bool json_nests_deeper_than(std::string_view text, int limit) {
    return *json_nesting(text, limit) > limit;
}

}  // namespace hvx::util

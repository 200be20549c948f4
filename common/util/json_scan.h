// Looking at the structure of JSON text without parsing it: whether a byte
// stands inside a string, and how deep arrays and objects nest. Readers of
// outside input use them before a parser whose value types recurse.
#pragma once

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

private:
    bool in_string_ = false;
    bool escaped_ = false;
};

// True when arrays and objects nest deeper than the limit; strings are
// skipped, nothing else is checked. One pass, no recursion.
inline bool json_nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    json_string_scan strings;
    for (char c : text) {
        if (!strings.outside(c)) continue;
        if (c == '{' || c == '[') {
            if (++depth > limit) return true;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return false;
}

}  // namespace hvx::util

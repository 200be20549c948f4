// Tells, byte by byte, whether a JSON text stands inside a string, for code
// that looks for structure (braces, brackets) without parsing.
#pragma once

namespace hvx::ipc {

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

}  // namespace hvx::ipc

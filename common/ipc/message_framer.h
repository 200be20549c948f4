// Cuts a byte stream of JSON messages into single messages, for every stream
// reader of the suite (API server channels, IPC endpoints over pipes).
#pragma once

#include "common/util/json_scan.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hvx::ipc {

// A message ends at a closing brace followed by two line feeds ("}\n\n", kept
// with the message) or by the opening brace of the next message ("}{", the
// brace stays for the next one). Braces inside JSON strings never end a
// message. No message may grow past the limit: a peer that sends more without
// a message end loses its buffer and learns of it through `overflow`.
class message_framer {
public:
    // Large enough for any message of the protocol (application icons and
    // diagnostics reports are the biggest), small enough to bound memory.
    static constexpr std::size_t default_limit = 16 * 1024 * 1024;

    struct result {
        std::vector<std::string> messages;  // complete messages, in stream order
        bool overflow = false;              // the buffer passed the limit and was dropped
    };

    explicit message_framer(std::size_t limit = default_limit);

    // Appends the text and returns every message completed by it.
    result feed(std::string_view text);

    // Drops whatever waits in the buffer.
    void reset();

    std::size_t buffered() const { return buffer_.size(); }
    std::size_t limit() const { return limit_; }

private:
    std::size_t limit_;
    std::string buffer_;
    // Scan state, kept between feeds so that no byte is scanned twice.
    std::size_t scan_ = 0;
    bool in_message_ = false;
    hvx::util::json_string_scan strings_;
};

}  // namespace hvx::ipc

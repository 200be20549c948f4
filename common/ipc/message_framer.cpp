// Cuts a byte stream of JSON messages into single messages.
#include "common/ipc/message_framer.h"

namespace hvx::ipc {

message_framer::message_framer(std::size_t limit) : limit_(limit == 0 ? default_limit : limit) {}

void message_framer::reset() {
    buffer_.clear();
    scan_ = 0;
    in_message_ = false;
    strings_.reset();
}

message_framer::result message_framer::feed(std::string_view text) {
    result out;
    buffer_.append(text.data(), text.size());

    std::size_t start = 0;  // first byte of the message being scanned
    std::size_t i = scan_;
    auto const size = buffer_.size();
    while (i < size) {
        char const c = buffer_[i];
        // Quotes before the first brace are junk between messages, not a
        // string: they must not hide the separators that follow.
        if (in_message_ && !strings_.outside(c)) {
            ++i;
            continue;
        }
        if (c == '{') {
            in_message_ = true;
        } else if (c == '}') {
            std::size_t end = 0;  // one past the message's last byte
            std::size_t next = 0; // where the next message starts
            if (i + 1 >= size) break;  // need to see what follows
            if (buffer_[i + 1] == '{') {
                end = next = i + 1;
            } else if (buffer_[i + 1] == '\n') {
                if (i + 2 >= size) break;
                if (buffer_[i + 2] == '\n') end = next = i + 3;
            }
            if (end != 0) {
                if (end - start > limit_) {
                    out.overflow = true;
                } else {
                    out.messages.emplace_back(buffer_, start, end - start);
                }
                start = next;
                i = next;
                in_message_ = false;
                continue;
            }
        }
        ++i;
    }

    buffer_.erase(0, start);
    scan_ = i - start;
    if (buffer_.size() > limit_) {
        reset();
        out.overflow = true;
    }
    return out;
}

}  // namespace hvx::ipc

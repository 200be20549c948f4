// Our own one-pass reader of the JSON form of protobuf messages, for the
// plain forms that the wire carries. It decides nothing on its own: text that
// it is not sure protobuf 3.21's JsonStringToMessage takes, with unknown
// members refused, into the very same message (other spellings, enumerator
// numbers, nulls, special numbers, repeated members, nested Any, deep
// nesting, anything that is not strict JSON) makes it give up, and the
// caller hands the text to the full conversion, which accepts or refuses it.
#pragma once

#include <functional>
#include <string_view>

namespace google::protobuf {
class Message;
}

namespace hvx::util::protobuf {

// A member of the top-level object that the reader does not read into the
// message: its value is only checked to be JSON, and its text handed back.
struct json_member_aside {
    explicit json_member_aside(std::string_view member) : name(member) {}
    std::string_view name;
    // Asked when the member is met: a message to read its value into, as an
    // object of that message's type whose members named skipped are skipped;
    // none (or no function) keeps the value's text instead.
    std::function<google::protobuf::Message*()> read_into;
    std::string_view skipped;
    bool found = false;
    bool read = false;       // the value went into read_into's message
    std::string_view text;  // the value's text, when found and not read; with keep false, the last one skipped
    // When read: whether the value held a member named skipped, and the last such member's text.
    bool skipped_found = false;
    std::string_view skipped_text;
};

// Clears the message and reads the JSON object of text into it; true when
// done, false when the text is left to protobuf (the message then holds part
// of it). Members named by aside are not read: with keep false they are
// skipped wherever and however often they stand (found and text tell the
// last one), otherwise the one such member is handed back (more than one
// gives up).
bool read_json(std::string_view text, google::protobuf::Message& message, json_member_aside* aside = nullptr,
               bool keep = true);

}  // namespace hvx::util::protobuf

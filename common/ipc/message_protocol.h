// The two directions between a protocol message and its text on the wire,
// and the one-line form of a message in the debug log.
#pragma once

#include "proto/hvx/protocol/message.pb.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace google::protobuf {
class Message;
}

namespace hvx::router {

class message_protocol {
public:
    message_protocol();
    virtual ~message_protocol() = default;

    // True when the text was parsed into a message valid for the wire.
    virtual bool decode(std::string_view text, hvx::protocol::Message& message) = 0;
    // The text, or an empty text when the message is not valid for the wire.
    virtual std::string encode(hvx::protocol::Message const& message) = 0;

    // A known verb (GET to OPTIONS) and a non-empty path.
    bool valid_for_wire(hvx::protocol::Message const& message) const;

protected:
    // GET 1 to OPTIONS 7 by name. One table for every protocol object: one is
    // made for each message read or written.
    std::map<int, std::string> const& verbs() const { return verbs_; }

private:
    std::map<int, std::string> const& verbs_;
};

// The JSON wire form of every transport: indented protobuf JSON with every
// primitive field. The payload's type is the one the local route declares.
class message_protocol_json : public message_protocol {
public:
    // Deeper documents are refused before they reach a recursive writer.
    static constexpr int max_nesting = 100;

    bool decode(std::string_view text, hvx::protocol::Message& message) override;
    std::string encode(hvx::protocol::Message const& message) override;

    // The payload's text of the message decoded last, when no route of its verb and path gave
    // the payload a type while it was read (that message then has no payload): the route may
    // come before the message is routed, and the router reads the text as the route it meets
    // takes it (router::push). None otherwise.
    std::optional<std::string> take_untyped_payload() { return std::exchange(untyped_payload_, std::nullopt); }

    // Reads the JSON text of a payload of the path into the payload's type, as decode reads a
    // payload: "@type" members skipped, a well-known type from its "value" member. False, with
    // the log lines of decode, when its members do not fit the type.
    static bool read_payload(std::string const& path, std::string_view text, google::protobuf::Message& payload);

    // The two ways decode takes. Our own reader reads the envelope and the
    // payload in one pass each; false when it left the text to protobuf.
    bool decode_in_one_pass(std::string_view text, hvx::protocol::Message& message);
    // Parses, takes the payload out, then lets protobuf parse the envelope
    // and the payload: the conversion that decides every text, logging why
    // it refuses one.
    bool decode_with_protobuf(std::string_view text, hvx::protocol::Message& message);

private:
    std::optional<std::string> untyped_payload_;
};

// "label: origin VERB /path " and the message's JSON from its payload on, cut
// at 256 characters; empty for "/process_chain" paths, which are never logged.
std::string message_to_log_text(std::string const& label, hvx::protocol::Message const& message);

// Logs that text at debug level, when debug logging is on, as one line: the line feeds that end
// it (the JSON's own and the text's) end the line, instead of showing in it; those inside show
// escaped as in every line.
void log_message_text(std::string const& label, hvx::protocol::Message const& message);

}  // namespace hvx::router

// Random messages of any schema type, filled through reflection with the
// values that stress a JSON form: special numbers, unknown enumerators, every
// kind of character a string escape cares about, oneofs, optional fields,
// maps, nested and odd Any payloads. Each message says which of its parts
// only protobuf's own conversions may handle, so tests know what to expect
// of ours.
#pragma once

#include <google/protobuf/message.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace hvx::ipc_testing {

struct random_message {
    std::unique_ptr<google::protobuf::Message> message;
    // Holds a part our printer leaves to protobuf's (a well-known type other
    // than Any, a map of two or more entries, text that is not UTF-8, an Any
    // that is unknown, empty of a type, of a well-known type or not in its
    // canonical binary form).
    bool printed_by_protobuf = false;
    // Holds a value whose printed form our reader leaves to protobuf's (an
    // Any, a well-known type, an unknown enumerator, a non-finite or negative
    // zero floating-point value) or that the printer leaves to protobuf.
    bool read_by_protobuf = false;
};

class random_messages {
public:
    explicit random_messages(std::uint64_t seed) : random_(seed) {}

    // Every message type of the schema's files, nested ones included.
    static std::vector<google::protobuf::Descriptor const*> schema_types();

    random_message make(google::protobuf::Descriptor const* type);

private:
    void fill(google::protobuf::Message& message, int depth, random_message& info);
    void fill_field(google::protobuf::Message& message, google::protobuf::FieldDescriptor const* field, int depth,
                    random_message& info);
    void fill_any(google::protobuf::Message& any, int depth, random_message& info);
    void set_scalar(google::protobuf::Message& message, google::protobuf::FieldDescriptor const* field,
                    random_message& info);
    std::string text(random_message& info);
    std::string bytes();
    double real(random_message& info);
    bool chance(int percent);
    int below(int n);

    std::mt19937_64 random_;
};

}  // namespace hvx::ipc_testing

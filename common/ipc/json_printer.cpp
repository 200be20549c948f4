// Our own JSON printer on protobuf reflection. With every primitive field
// printed, protobuf 3.21 lists a message's fields in declaration order with
// their defaults, except the scalar members of oneofs (proto3 optional fields
// among them), which follow the others in number order when set; without
// defaults it lists the fields present in number order. An Any is its "@type"
// followed by the payload's own members.
#include "common/ipc/json_printer.h"

#include "common/ipc/json_schema.h"

#include <google/protobuf/arena.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace hvx::util::protobuf {

namespace {

using detail::json_field;
using detail::json_type;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

constexpr char base64_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Shortest of 15 or 17 significant digits that reads back as the value.
void append_double(std::string& out, double value) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15).ptr;
    double back = 0;
    auto const read = std::from_chars(buffer, end, back);
    if (read.ec != std::errc() || back != value) {
        end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17).ptr;
    }
    out.append(buffer, end);
}

// 6 significant digits, or 9 when those do not read back as the value
// without a range error (as for most subnormal values).
void append_float(std::string& out, float value) {
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6).ptr;
    *end = 0;
    char* rest = nullptr;
    errno = 0;
    float const back = std::strtof(buffer, &rest);
    if (rest != end || errno != 0 || back != value) {
        end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 9).ptr;
    }
    out.append(buffer, end);
}

template <class Integer>
void append_integer(std::string& out, Integer value, bool quoted) {
    char buffer[24];
    auto const end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    if (quoted) out.push_back('"');
    out.append(buffer, end);
    if (quoted) out.push_back('"');
}

void append_base64(std::string& out, std::string_view bytes) {
    out.push_back('"');
    std::size_t i = 0;
    auto const at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        unsigned const v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        char const quad[4] = {base64_alphabet[v >> 18], base64_alphabet[(v >> 12) & 63],
                              base64_alphabet[(v >> 6) & 63], base64_alphabet[v & 63]};
        out.append(quad, 4);
    }
    if (auto const left = bytes.size() - i; left > 0) {
        unsigned const v = (at(i) << 16) | (left == 2 ? at(i + 1) << 8 : 0);
        char const quad[4] = {base64_alphabet[v >> 18], base64_alphabet[(v >> 12) & 63],
                              left == 2 ? base64_alphabet[(v >> 6) & 63] : '=', '='};
        out.append(quad, 4);
    }
    out.push_back('"');
}

// Where the canonical-form check of an Any payload writes its bytes.
thread_local std::string canonical_scratch;

// The text of the last large Any payload a thread printed: the same bytes at
// the same place print the same text, and the same answer (the route listing,
// a device that did not change) is often sent again and again.
struct printed_any {
    static constexpr std::size_t smallest = 256;
    // A larger payload (a release-notes page) is seldom sent twice, and the thread would hold
    // its bytes and its text, several times its size, for as long as it runs.
    static constexpr std::size_t largest = 256 * 1024;
    std::string url, value, text;
    bool defaults = false, spaced = false;
    int level = -1, depth = -1;

    bool holds(std::string const& u, std::string const& v, bool d, bool s, int l, int n) const {
        return level == l && depth == n && defaults == d && spaced == s && value == v && url == u;
    }
};
thread_local printed_any last_printed_any;

// The type an Any's URL names, when it names a generated one; the last few a
// thread met are kept (replies carry a handful of payload types).
detail::json_type const* payload_type_of(std::string const& url) {
    struct known_url {
        std::string url;
        detail::json_type const* type = nullptr;
    };
    thread_local known_url recent[4];
    thread_local std::size_t next_slot = 0;
    for (auto const& k : recent) {
        if (k.type && k.url == url) return k.type;
    }
    std::string_view const name(url);
    if (!name.starts_with(detail::type_url_prefix)) return nullptr;
    auto const* descriptor =
        DescriptorPool::generated_pool()->FindMessageTypeByName(std::string(name.substr(detail::type_url_prefix.size())));
    if (!descriptor) return nullptr;
    auto const* type = &detail::json_type_of(descriptor);
    auto& slot = recent[next_slot++ % std::size(recent)];
    slot.url = url;
    slot.type = type;
    return type;
}

class printer {
public:
    printer(bool defaults, bool whitespace, std::string& out, std::size_t limit)
        : defaults_(defaults), spaced_(whitespace), out_(out), limit_(limit) {}

    bool cut() const { return cut_; }

    bool top(Message const& message) {
        auto const& type = detail::json_type_of(message.GetDescriptor());
        // The generated class only: reflection is taken from the type.
        if (!type.supported || type.any || message.GetReflection() != type.reflection) return false;
        if (!object(message, type)) return false;
        if (spaced_) out_.push_back('\n');
        return true;
    }

private:
    // Separators and indentation. An object or list opened at some level
    // holds its members one level deeper; each member goes on a line of its
    // own when spaced; empty ones stay "{}" and "[]".
    void open(char bracket, bool& first) {
        out_.push_back(bracket);
        ++level_;
        first = true;
    }
    // False once the output has reached the limit: nothing more is printed.
    bool next(bool& first) {
        if (out_.size() >= limit_) {
            cut_ = true;
            return false;
        }
        if (!first) out_.push_back(',');
        first = false;
        if (spaced_) new_line();
        return true;
    }
    void close(char bracket, bool first) {
        --level_;
        if (!first && spaced_) new_line();
        out_.push_back(bracket);
    }
    void new_line() {
        out_.push_back('\n');
        out_.append(static_cast<std::size_t>(level_), ' ');
    }
    bool key(json_field const& field, bool& first) {
        if (!next(first)) return false;
        out_.append(spaced_ ? field.key_spaced : field.key_compact);
        return true;
    }
    bool key(std::string_view name, bool& first) {
        if (!next(first)) return false;
        detail::append_json_string(out_, name);
        out_.append(spaced_ ? ": " : ":");
        return true;
    }

    bool object(Message const& message, json_type const& type) {
        if (!type.supported) return false;
        if (type.any) return any(message, type);
        if (++depth_ > detail::max_json_depth) return false;
        bool first;
        open('{', first);
        if (!members(message, type, first)) return false;
        close('}', first);
        --depth_;
        return true;
    }

    bool members(Message const& message, json_type const& type, bool& first) {
        auto const* reflection = type.reflection;
        if (defaults_) {
            for (auto const* field : type.declared) {
                if (!field->repeated && field->cpp_type == FieldDescriptor::CPPTYPE_MESSAGE &&
                    !reflection->HasField(message, field->field)) {
                    continue;
                }
                if (!member(message, type, *field, first)) return false;
            }
            for (auto const* field : type.appended) {
                if (reflection->HasField(message, field->field) && !member(message, type, *field, first)) return false;
            }
            return true;
        }
        for (auto const* field : type.by_number) {
            bool const present = field->repeated ? reflection->FieldSize(message, field->field) > 0
                                                 : reflection->HasField(message, field->field);
            if (present && !member(message, type, *field, first)) return false;
        }
        return true;
    }

    bool member(Message const& message, json_type const& type, json_field const& field, bool& first) {
        auto const* f = field.field;
        auto const* reflection = type.reflection;
        if (field.map) {
            auto const size = reflection->FieldSize(message, f);
            // The binary form, and so protobuf's text, lists entries in the
            // map's own order, which nothing here can reproduce.
            if (size > 1) return false;
            if (!key(field, first)) return false;
            bool inner;
            open('{', inner);
            if (size == 1 && !map_entry(reflection->GetRepeatedMessage(message, f, 0), field, inner)) return false;
            close('}', inner);
            return true;
        }
        if (!key(field, first)) return false;
        if (field.repeated) {
            auto const size = reflection->FieldSize(message, f);
            bool inner;
            open('[', inner);
            if (field.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
                auto const* element_type = detail::message_type_of(field);
                if (!element_type) return false;
                for (int i = 0; i < size; ++i) {
                    if (!next(inner) || !object(reflection->GetRepeatedMessage(message, f, i), *element_type)) {
                        return false;
                    }
                }
            } else {
                for (int i = 0; i < size; ++i) {
                    if (!next(inner) || !scalar(message, *reflection, field, i)) return false;
                }
            }
            close(']', inner);
            return true;
        }
        if (field.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
            auto const* sub = detail::message_type_of(field);
            return sub && object(reflection->GetMessage(message, f), *sub);
        }
        return scalar(message, *reflection, field, -1);
    }

    bool map_entry(Message const& entry, json_field const& field, bool& first) {
        auto const* entry_type = field.field->message_type();
        auto const* key_field = entry_type->map_key();
        auto const* value_field = entry_type->map_value();
        auto const* reflection = entry.GetReflection();
        std::string name;
        switch (key_field->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            append_integer(name, reflection->GetInt32(entry, key_field), false);
            break;
        case FieldDescriptor::CPPTYPE_INT64:
            append_integer(name, reflection->GetInt64(entry, key_field), false);
            break;
        case FieldDescriptor::CPPTYPE_UINT32:
            append_integer(name, reflection->GetUInt32(entry, key_field), false);
            break;
        case FieldDescriptor::CPPTYPE_UINT64:
            append_integer(name, reflection->GetUInt64(entry, key_field), false);
            break;
        case FieldDescriptor::CPPTYPE_BOOL:
            name = reflection->GetBool(entry, key_field) ? "true" : "false";
            break;
        case FieldDescriptor::CPPTYPE_STRING:
            name = reflection->GetString(entry, key_field);
            break;
        default:
            return false;
        }
        if (!next(first) || !detail::append_json_string(out_, name)) return false;
        out_.append(spaced_ ? ": " : ":");
        if (value_field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
            auto const* type = detail::message_type_of(field);
            return type && object(reflection->GetMessage(entry, value_field), *type);
        }
        auto const& entry_description = detail::json_type_of(entry_type);
        return scalar(entry, *reflection, entry_description.fields[static_cast<std::size_t>(value_field->index())], -1);
    }

    // One scalar: of a singular field when index is negative, else of a repeated one.
    bool scalar(Message const& message, Reflection const& r, json_field const& field, int index) {
        auto const* f = field.field;
        bool const one = index < 0;
        switch (field.cpp_type) {
        case FieldDescriptor::CPPTYPE_INT32:
            append_integer(out_, one ? r.GetInt32(message, f) : r.GetRepeatedInt32(message, f, index), false);
            return true;
        case FieldDescriptor::CPPTYPE_INT64:
            append_integer(out_, one ? r.GetInt64(message, f) : r.GetRepeatedInt64(message, f, index), true);
            return true;
        case FieldDescriptor::CPPTYPE_UINT32:
            append_integer(out_, one ? r.GetUInt32(message, f) : r.GetRepeatedUInt32(message, f, index), false);
            return true;
        case FieldDescriptor::CPPTYPE_UINT64:
            append_integer(out_, one ? r.GetUInt64(message, f) : r.GetRepeatedUInt64(message, f, index), true);
            return true;
        case FieldDescriptor::CPPTYPE_DOUBLE:
            real(one ? r.GetDouble(message, f) : r.GetRepeatedDouble(message, f, index), false);
            return true;
        case FieldDescriptor::CPPTYPE_FLOAT:
            real(one ? r.GetFloat(message, f) : r.GetRepeatedFloat(message, f, index), true);
            return true;
        case FieldDescriptor::CPPTYPE_BOOL:
            out_.append((one ? r.GetBool(message, f) : r.GetRepeatedBool(message, f, index)) ? "true" : "false");
            return true;
        case FieldDescriptor::CPPTYPE_ENUM: {
            auto const number = one ? r.GetEnumValue(message, f) : r.GetRepeatedEnumValue(message, f, index);
            if (auto const* quoted = field.enum_name(number)) {
                out_.append(*quoted);
                return true;
            }
            if (auto const* known = f->enum_type()->FindValueByNumber(number)) {
                return detail::append_json_string(out_, known->name());
            }
            append_integer(out_, number, false);
            return true;
        }
        case FieldDescriptor::CPPTYPE_STRING: {
            std::string scratch;
            auto const& text =
                one ? r.GetStringReference(message, f, &scratch) : r.GetRepeatedStringReference(message, f, index, &scratch);
            if (field.bytes) {
                append_base64(out_, text);
                return true;
            }
            return detail::append_json_string(out_, text);
        }
        default:
            return false;
        }
    }

    template <class Real>
    void real(Real value, bool single) {
        if (std::isnan(value)) {
            out_.append("\"NaN\"");
        } else if (std::isinf(value)) {
            out_.append(value > 0 ? "\"Infinity\"" : "\"-Infinity\"");
        } else if (single) {
            append_float(out_, static_cast<float>(value));
        } else {
            append_double(out_, static_cast<double>(value));
        }
    }

    bool any(Message const& message, json_type const& type) {
        auto const* reflection = type.reflection;
        auto const* url_field = type.descriptor->FindFieldByNumber(1);
        auto const* value_field = type.descriptor->FindFieldByNumber(2);
        if (!url_field || !value_field) return false;
        std::string url_scratch, value_scratch;
        auto const& url = reflection->GetStringReference(message, url_field, &url_scratch);
        auto const& value = reflection->GetStringReference(message, value_field, &value_scratch);
        bool first;
        if (url.empty() && value.empty()) {
            open('{', first);
            close('}', first);
            return true;
        }
        auto const* found = payload_type_of(url);
        if (!found) return false;
        auto const& payload_type = *found;
        // A payload of a well-known type is printed in its own special form.
        if (!payload_type.supported || payload_type.any) return false;
        bool const memo = value.size() >= printed_any::smallest && value.size() <= printed_any::largest &&
                          limit_ == std::string::npos;
        auto& last = last_printed_any;
        if (memo && last.holds(url, value, defaults_, spaced_, level_, depth_)) {
            out_.append(last.text);
            return true;
        }
        auto const start = out_.size();
        auto const level = level_;
        auto const depth = depth_;
        if (++depth_ > detail::max_json_depth) return false;

        // An arena keeps the parsed payload's many small parts off the heap.
        alignas(8) char initial_block[4096];
        google::protobuf::ArenaOptions options;
        options.initial_block = initial_block;
        options.initial_block_size = sizeof initial_block;
        google::protobuf::Arena arena(options);
        Message* payload = nullptr;
        if (!value.empty()) {
            payload = payload_type.prototype->New(&arena);
            if (!payload->ParseFromString(value)) return false;
            // Protobuf prints what the bytes hold in the order they hold it:
            // only bytes we would write ourselves are sure to print alike.
            if (!payload_type.reflection->GetUnknownFields(*payload).empty()) return false;
            auto const size = payload->ByteSizeLong();
            if (size != value.size()) return false;
            // Past the memo's bound the bytes go into a buffer of this call, not the thread's.
            std::string large_scratch;
            auto& scratch = size > printed_any::largest ? large_scratch : canonical_scratch;
            scratch.resize(size);
            payload->SerializeWithCachedSizesToArray(reinterpret_cast<std::uint8_t*>(scratch.data()));
            if (scratch != value) return false;
        }
        open('{', first);
        if (!key("@type", first) || !detail::append_json_string(out_, url)) return false;
        // Without payload bytes protobuf prints the type alone, defaults or not.
        if (payload && !members(*payload, payload_type, first)) return false;
        close('}', first);
        --depth_;
        if (memo) {
            last.url = url;
            last.value = value;
            last.text.assign(out_, start, std::string::npos);
            last.defaults = defaults_;
            last.spaced = spaced_;
            last.level = level;
            last.depth = depth;
        }
        return true;
    }

    bool const defaults_;
    bool const spaced_;
    std::string& out_;
    std::size_t const limit_;
    bool cut_ = false;
    int level_ = 0;
    int depth_ = 0;
};

}  // namespace

bool print_json(Message const& message, bool always_print_primitive_fields, bool add_whitespace, std::string& text) {
    return printer(always_print_primitive_fields, add_whitespace, text, std::string::npos).top(message);
}

json_prefix print_json_prefix(Message const& message, bool always_print_primitive_fields, bool add_whitespace,
                              std::string& text, std::size_t limit) {
    printer p(always_print_primitive_fields, add_whitespace, text, limit);
    if (p.top(message)) return json_prefix::whole;
    return p.cut() ? json_prefix::cut : json_prefix::unsure;
}

}  // namespace hvx::util::protobuf

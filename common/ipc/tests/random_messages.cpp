// Random schema messages for the comparisons of our JSON conversions with protobuf's.
#include "common/ipc/tests/random_messages.h"

#include "common/ipc/json_schema.h"
#include "proto/tests/schema_files.h"

#include <google/protobuf/any.pb.h>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>

namespace hvx::ipc_testing {

namespace {

using hvx::util::protobuf::detail::append_utf8;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::MessageFactory;

// Builds random protobuf messages through reflection and records which of their parts have to go
// through protobuf's own JSON conversions. make() starts with an empty message and lets fill() and
// fill_field() call each other down the tree, to the depth limit set here; set_scalar() and the
// text, bytes and number makers supply the leaves, and fill_any() builds payloads. One
// random_message is handed down all the way and its flags are only ever raised, so a single odd
// leaf marks the whole message. All draws come from one seeded generator, so changing their order
// changes what a seed yields.
constexpr int max_depth = 4;
constexpr char const* url_prefix = "type.googleapis.com/";

// Walks in preorder, so a type stands before those nested in it. For a map field protobuf declares
// a hidden nested entry type; it is skipped, because fill_field() builds entries itself.
void add_nested(Descriptor const* type, std::vector<Descriptor const*>& out) {
    if (type->options().map_entry()) return;
    out.push_back(type);
    for (int i = 0; i < type->nested_type_count(); ++i) add_nested(type->nested_type(i), out);
}

// Goes by the path of the declaring file, so Any counts as well-known too.
bool well_known(Descriptor const* type) {
    return std::string_view(type->file()->name()).starts_with("google/protobuf/");
}

// The factory keeps the prototype; New() makes an empty message that the caller owns. It is of the
// compiled class, which the cast in fill_any() relies on.
std::unique_ptr<Message> new_message(Descriptor const* type) {
    return std::unique_ptr<Message>(MessageFactory::generated_factory()->GetPrototype(type)->New());
}

}  // namespace

std::vector<Descriptor const*> random_messages::schema_types() {
    std::vector<Descriptor const*> out;
    for (auto name : hvx::protocol::testing::schema_files) {
        auto const* file = DescriptorPool::generated_pool()->FindFileByName(std::string(name));
        // A name the generated pool does not know adds no types.
        if (!file) continue;
        for (int i = 0; i < file->message_type_count(); ++i) add_nested(file->message_type(i), out);
    }
    return out;
}

// below(100) gives 0 to 99, so chance(55) holds for the 55 draws 0 to 54.
bool random_messages::chance(int percent) { return below(100) < percent; }

// The result lies in 0 to n - 1: a raw draw of 10 with n = 4 gives 2. n must be positive, or the
// modulo divides by zero. Plain modulo gives the same values with every standard library, which
// std::uniform_int_distribution does not promise.
int random_messages::below(int n) { return static_cast<int>(random_() % static_cast<std::uint64_t>(n)); }

random_message random_messages::make(Descriptor const* type) {
    random_message info;
    info.message = new_message(type);
    fill(*info.message, 0, info);
    // Applied last, when the whole tree has had its chance to raise the first flag: what needs
    // protobuf's printer is left to protobuf's reader as well.
    if (info.printed_by_protobuf) info.read_by_protobuf = true;
    return info;
}

void random_messages::fill(Message& message, int depth, random_message& info) {
    auto const* type = message.GetDescriptor();
    // Must come before the well_known() test, which Any would pass too and then stay empty.
    if (type->full_name() == "google.protobuf.Any") {
        fill_any(message, depth, info);
        return;
    }
    if (well_known(type)) {
        info.printed_by_protobuf = info.read_by_protobuf = true;
        return;  // left empty: only its presence matters here
    }
    for (int i = 0; i < type->field_count(); ++i) {
        // Setting a member of a oneof clears the member set before it, so of several the last one
        // set survives.
        if (chance(55)) fill_field(message, type->field(i), depth, info);
    }
}

void random_messages::fill_field(Message& message, FieldDescriptor const* field, int depth, random_message& info) {
    auto const* reflection = message.GetReflection();
    // Maps come first because protobuf reports a map field as repeated too; in the branch below,
    // its entries would be filled like ordinary messages, with no control over their keys.
    if (field->is_map()) {
        auto const* entry_type = field->message_type();
        auto const* key = entry_type->map_key();
        auto const* value = entry_type->map_value();
        // At most two entries, so k is 0 or 1. A higher bound would need more keys in the switch,
        // which only tells k = 0 from the rest.
        int const count = below(3);
        for (int k = 0; k < count; ++k) {
            auto* entry = reflection->AddMessage(&message, field);
            auto const* r = entry->GetReflection();
            // Distinct keys, so that the map holds as many entries as were added.
            switch (key->cpp_type()) {
            case FieldDescriptor::CPPTYPE_STRING: r->SetString(entry, key, (k ? "k" : "") + text(info)); break;
            case FieldDescriptor::CPPTYPE_BOOL: r->SetBool(entry, key, k == 0); break;
            case FieldDescriptor::CPPTYPE_INT32: r->SetInt32(entry, key, k ? -7 : 0); break;
            case FieldDescriptor::CPPTYPE_INT64: r->SetInt64(entry, key, k ? -70000000000 : 0); break;
            case FieldDescriptor::CPPTYPE_UINT32: r->SetUInt32(entry, key, k ? 4294967295u : 0); break;
            case FieldDescriptor::CPPTYPE_UINT64: r->SetUInt64(entry, key, k ? 18446744073709551615ull : 0); break;
            default: break;
            }
            if (value->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                if (depth < max_depth) fill(*r->MutableMessage(entry, value), depth + 1, info);
            } else {
                set_scalar(*entry, value, info);
            }
        }
        // Protobuf leaves the order of map entries unspecified, so two entries have no single
        // expected text; none or one needs no flag.
        if (count > 1) info.printed_by_protobuf = true;
        return;
    }
    if (field->is_repeated()) {
        int const count = below(4);
        for (int k = 0; k < count; ++k) {
            if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
                auto* element = reflection->AddMessage(&message, field);
                // The element has been added already, so the list keeps its drawn length even at
                // the depth limit. fill() is not called there, so the flags it would raise for a
                // well-known type or an Any are raised by hand.
                if (depth < max_depth) {
                    fill(*element, depth + 1, info);
                } else if (well_known(element->GetDescriptor()) &&
                           element->GetDescriptor()->full_name() != "google.protobuf.Any") {
                    info.printed_by_protobuf = true;
                } else if (element->GetDescriptor()->full_name() == "google.protobuf.Any") {
                    info.read_by_protobuf = true;
                }
            } else {
                set_scalar(message, field, info);
            }
        }
        return;
    }
    if (field->cpp_type() == FieldDescriptor::CPPTYPE_MESSAGE) {
        // Checked before MutableMessage(), whose mere call makes the field present. At depth 4 the
        // field stays absent, which also ends the recursion for types that contain themselves.
        if (depth >= max_depth) return;
        fill(*reflection->MutableMessage(&message, field), depth + 1, info);
        return;
    }
    set_scalar(message, field, info);
}

void random_messages::fill_any(Message& message, int depth, random_message& info) {
    auto& any = static_cast<google::protobuf::Any&>(message);
    info.read_by_protobuf = true;
    // Computed once and shared by all generators. The list must not be empty, or below() would
    // divide by zero.
    static auto const types = schema_types();
    auto const* payload_type = types[static_cast<std::size_t>(below(static_cast<int>(types.size())))];
    // Nine equally likely draws: three pack a real payload, each other form gets one, and 8 is the
    // only draw that reaches default.
    switch (below(9)) {
    case 0:
        break;  // present, but with neither type nor value
    case 1:
    case 2:
    case 3: {
        auto payload = new_message(payload_type);
        // The payload shares info, so an odd value inside it marks the outer message as well. At
        // the depth limit it is packed with no field set.
        if (depth < max_depth) fill(*payload, depth + 1, info);
        any.PackFrom(*payload);
        // Packed empty: protobuf prints the type alone, so do we.
        break;
    }
    case 4:
        any.set_type_url(url_prefix + payload_type->full_name());
        break;
    case 5:
        any.set_type_url(std::string(url_prefix).append("hvx.protocol.NoSuchType"));
        any.set_value(std::string("\x08\x01", 2));
        info.printed_by_protobuf = true;
        break;
    case 6:
        any.set_type_url("example.com/" + payload_type->full_name());
        any.set_value(std::string("\x08\x01", 2));
        info.printed_by_protobuf = true;
        break;
    case 7: {
        // Twice the same bytes: one message to a parser, not the bytes it writes.
        auto payload = new_message(payload_type);
        // Starting at max_depth leaves singular message fields absent, while scalars are still
        // filled.
        fill(*payload, max_depth, info);
        auto const once = payload->SerializeAsString();
        any.set_type_url(url_prefix + payload_type->full_name());
        // A parser merges joined encodings, so repeated fields double. With 5 bytes in once and a
        // tail of 3 the value has 13 bytes; the tail of 0 to 7 random bytes can also make it
        // unparseable.
        any.set_value(once + once + bytes());
        info.printed_by_protobuf = true;
        break;
    }
    default:
        any.set_type_url(std::string(url_prefix).append("google.protobuf.ListValue"));
        any.set_value(std::string("\x0a\x02\x20\x01", 4));
        info.printed_by_protobuf = true;
        break;
    }
}

std::string random_messages::text(random_message& info) {
    static constexpr char32_t specials[] = {
        'a', 'Z', '0', ' ', '"', '\\', '/', '<', '>', '&', '\'', '\n', '\t', '\r', '\b', '\f', 0x01, 0x1f, 0x7f,
        0, 0xe9, 0x4e2d, 0x1f600, 0x2028, 0x2029, 0xad, 0xfeff, 0xe0041, 0x85, 0x9f, 0xa0, 0x600, 0x17b4, 0x200b,
        0x206f, 0xfffb, 0xfffc, 0x1d173, 0x1d17b, 0xe007f, 0xe0080, 0x10ffff, 0xffff,
    };
    std::string out;
    int const length = below(10);
    for (int i = 0; i < length; ++i) {
        switch (below(4)) {
        case 0: {
            char32_t cp = static_cast<char32_t>(below(0x10000));
            // Surrogates have no valid UTF-8 form; left in, they would spoil the text without
            // raising the flags that the deliberate damage below raises.
            if (cp >= 0xd800 && cp <= 0xdfff) cp = 'x';
            append_utf8(out, cp);
            break;
        }
        case 1:
            // Spans 0x10000 to 0x10ffff, the last code point of Unicode.
            append_utf8(out, static_cast<char32_t>(0x10000 + below(0x100000)));
            break;
        default:
            append_utf8(out, specials[below(static_cast<int>(std::size(specials)))]);
        }
    }
    if (chance(2)) {
        // A stray continuation byte or a cut sequence: not UTF-8 at all.
        out += chance(50) ? "\xbf" : "\xe2\x82";
        info.printed_by_protobuf = info.read_by_protobuf = true;
    }
    return out;
}

// Raises no flag, since a bytes field may hold any octets, NUL and broken UTF-8 included. The
// length is 0 to 7.
std::string random_messages::bytes() {
    std::string out(static_cast<std::size_t>(below(8)), '\0');
    for (auto& c : out) c = static_cast<char>(below(256));
    return out;
}

double random_messages::real(random_message& info) {
    // All finite, and the zero among them is positive, so a pick from here needs no flag.
    static constexpr double plain[] = {0.0, 1.0, -2.5, 0.1, 100.0, 1e15, 1e16, 1e20, 1e21, 1e-5, 1e-7, 3.0,
                                       0.30000000000000004, 1.0 / 3, 123456789012345678.0,
                                       1.7976931348623157e308, 2.2250738585072014e-308};
    switch (below(8)) {
    case 0:
        info.read_by_protobuf = true;
        switch (below(4)) {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        default: return -0.0;
        }
    case 1:
    case 2: {
        // Reinterpreting 64 random bits spreads the values over the whole exponent range and can
        // yield NaN or infinity, hence the check. Comparing with 0 matches both zeros, so a
        // positive one is flagged too.
        auto const value = std::bit_cast<double>(static_cast<std::uint64_t>(random_()));
        if (!std::isfinite(value) || value == 0) info.read_by_protobuf = true;
        return value;
    }
    case 3:
        // Thousandths from -1000 to 1000: a draw of 1234567 gives 234.567. The draw 1000000 gives
        // a positive zero, so no flag is needed.
        return (static_cast<double>(below(2000001)) - 1000000.0) / 1000.0;
    default:
        return plain[below(static_cast<int>(std::size(plain)))];
    }
}

// Appends to a repeated field and sets a singular one, so a list takes one call per element. Only
// floating-point numbers, enums and text can raise flags here.
void random_messages::set_scalar(Message& message, FieldDescriptor const* field, random_message& info) {
    auto const* r = message.GetReflection();
    bool const add = field->is_repeated();
    // Each integer table ends with a fresh random number that is drawn whether or not it gets
    // picked, so an integer field uses up two draws in every case.
    auto const pick = [&](auto const& values) { return values[below(static_cast<int>(std::size(values)))]; };
    switch (field->cpp_type()) {
    case FieldDescriptor::CPPTYPE_INT32: {
        std::int32_t const values[] = {0, 1, -1, std::numeric_limits<std::int32_t>::min(),
                                       std::numeric_limits<std::int32_t>::max(), static_cast<std::int32_t>(random_())};
        auto const v = pick(values);
        add ? r->AddInt32(&message, field, v) : r->SetInt32(&message, field, v);
        break;
    }
    case FieldDescriptor::CPPTYPE_INT64: {
        // 2^53 + 1 is the first positive whole number a double cannot hold: a conversion that went
        // through one would give back 9007199254740992.
        std::int64_t const values[] = {0, -1, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max(), (std::int64_t{1} << 53) + 1,
                                       static_cast<std::int64_t>(random_())};
        auto const v = pick(values);
        add ? r->AddInt64(&message, field, v) : r->SetInt64(&message, field, v);
        break;
    }
    case FieldDescriptor::CPPTYPE_UINT32: {
        std::uint32_t const values[] = {0, 1, 4294967295u, static_cast<std::uint32_t>(random_())};
        auto const v = pick(values);
        add ? r->AddUInt32(&message, field, v) : r->SetUInt32(&message, field, v);
        break;
    }
    case FieldDescriptor::CPPTYPE_UINT64: {
        std::uint64_t const values[] = {0, 1, 18446744073709551615ull, random_()};
        auto const v = pick(values);
        add ? r->AddUInt64(&message, field, v) : r->SetUInt64(&message, field, v);
        break;
    }
    case FieldDescriptor::CPPTYPE_DOUBLE: {
        auto const v = real(info);
        add ? r->AddDouble(&message, field, v) : r->SetDouble(&message, field, v);
        break;
    }
    case FieldDescriptor::CPPTYPE_FLOAT: {
        // Narrowing can change what the flag is about: -1e-300 becomes negative zero as a float.
        // So the verdict on the double is dropped and made anew on the final float.
        random_message ignored;
        auto v = static_cast<float>(real(ignored));
        if (chance(25)) v = std::bit_cast<float>(static_cast<std::uint32_t>(random_()));
        if (!std::isfinite(v) || (v == 0 && std::signbit(v))) info.read_by_protobuf = true;
        add ? r->AddFloat(&message, field, v) : r->SetFloat(&message, field, v);
        break;
    }
    case FieldDescriptor::CPPTYPE_BOOL: {
        bool const v = chance(50);
        add ? r->AddBool(&message, field, v) : r->SetBool(&message, field, v);
        break;
    }
    case FieldDescriptor::CPPTYPE_ENUM: {
        auto const* type = field->enum_type();
        int number;
        if (chance(85)) {
            // Picks by index and then asks for the number, since the numbers of an enum may have
            // gaps.
            number = type->value(below(type->value_count()))->number();
        } else {
            number = chance(50) ? 12345 : -7;
            if (!type->FindValueByNumber(number)) info.read_by_protobuf = true;
        }
        add ? r->AddEnumValue(&message, field, number) : r->SetEnumValue(&message, field, number);
        break;
    }
    case FieldDescriptor::CPPTYPE_STRING: {
        // String and bytes fields share this C++ type, but only a string field is bound to UTF-8,
        // so only text() gets info.
        auto v = field->type() == FieldDescriptor::TYPE_BYTES ? bytes() : text(info);
        add ? r->AddString(&message, field, std::move(v)) : r->SetString(&message, field, std::move(v));
        break;
    }
    // Nothing is set: fill_field() handles message fields itself and does not pass them here.
    case FieldDescriptor::CPPTYPE_MESSAGE:
        break;
    }
}

}  // namespace hvx::ipc_testing

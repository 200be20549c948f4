// Our own one-pass JSON reader on protobuf reflection. Every "give up" below
// is a form that protobuf reads otherwise, or may: the full conversion then
// decides, so what we accept is always what protobuf accepts, read alike.
#include "common/ipc/json_reader.h"

#include "common/ipc/json_schema.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace hvx::util::protobuf {

namespace {

using detail::append_utf8;
using detail::json_field;
using detail::json_type;
using google::protobuf::FieldDescriptor;
using google::protobuf::Message;
using google::protobuf::Reflection;

// Integers up to this size convert to a double exactly.
constexpr std::int64_t exact_in_double = std::int64_t{1} << 53;

// Takes both letter cases. The -1 lies outside 0 to 15, so unit can tell a bad digit from the
// digit 0.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The padding sign gets -1 like any foreign character, so decode_base64 must count the padding
// first and leave those positions out; an equals sign anywhere else then fails the whole text.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Padded standard base64 whose unused bits are zero, as protobuf prints it.
bool decode_base64(std::string_view text, std::string& out) {
    // The length must be a multiple of four, so text without its padding is refused. Empty text
    // passes and gives empty bytes.
    if (text.size() % 4 != 0) return false;
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool const last = i + 4 == text.size();
        // Only the last group may be padded, and its third character counts as padding only when
        // the fourth is padding too. "TQ==" gives 2 and "TWE=" gives 1, while "T===" also gives 2
        // and then fails on its second character.
        int const pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        int v[4] = {0, 0, 0, 0};
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = base64_value(text[i + k]);
            if (v[k] < 0) return false;
        }
        // Four 6-bit values make 24 bits, first character highest; padded places stay zero. "TWE="
        // gives 19, 22, 4 and 0, so bits is 0x4d6100 and the bytes are 0x4d and 0x61.
        unsigned const bits = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<char>(bits >> 16));
        if (pad == 2) {
            if (bits & 0xffff) return false;
            break;
        }
        out.push_back(static_cast<char>((bits >> 8) & 0xff));
        if (pad == 1) {
            // The bits below the last whole byte must be zero, so that each byte string has one
            // accepted spelling: "TWF=" gives 0x4d6140, whose low byte 0x40 is not zero, and is
            // refused.
            if (bits & 0xff) return false;
            break;
        }
        out.push_back(static_cast<char>(bits & 0xff));
    }
    return true;
}

// A JSON number as written: integer literals apart from the others.
struct number {
    std::string_view text;
    // False once the token has a fraction or an exponent, even when its value is whole: 1.0 and
    // 1e2 are not integral here.
    bool integral = false;
};

// A recursive descent over one text: object finds the field of each member, member sends its value
// to map, scalar or object again. The first false ends the whole read, since the callers pass it
// straight up; so failing paths need not restore pos_ or depth_, nor take back what they have
// already stored in the message.
class reader {
public:
    explicit reader(std::string_view text) : text_(text) {}

    // Reads one object that must fill the text but for whitespace around it: "{} x" gives false,
    // although the message has been filled by then. The aside is only for members of this
    // outermost object, because member calls object without one.
    bool top(Message& message, json_member_aside* aside, bool keep) {
        auto const& type = detail::json_type_of(message.GetDescriptor());
        // The generated class only: reflection is taken from the type.
        if (!type.supported || type.any || message.GetReflection() != type.reflection) return false;
        skip_space();
        if (!object(message, type, aside, keep)) return false;
        skip_space();
        return pos_ == text_.size();
    }

private:
    void skip_space() {
        while (pos_ < text_.size()) {
            auto const c = text_[pos_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
            ++pos_;
        }
    }
    // Whitespace is skipped before the character, not after it, so a caller that needs the exact
    // start of the next value has to call skip_space itself.
    bool take(char c) {
        skip_space();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    // Gives 0 at the end of the text. No JSON value starts with that byte, so callers can switch
    // on the result without a separate check for the end.
    char peek() {
        skip_space();
        return pos_ < text_.size() ? text_[pos_] : 0;
    }
    // Does not skip whitespace, so the caller must have done so. It does not look at what follows
    // the word either: in "truex" the x is left for the next take, which then fails.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // The end of the run of printable ASCII characters other than the quote
    // and the backslash that starts at pos, eight bytes at a time.
    std::size_t skip_plain(std::size_t pos) const {
        static_assert(std::endian::native == std::endian::little, "the first byte is the lowest");
        constexpr std::uint64_t ones = 0x0101010101010101ull;
        constexpr std::uint64_t highs = 0x8080808080808080ull;
        // Sets the high bit of each byte that is zero. The subtraction can borrow out of a zero
        // byte and mark the byte above it wrongly, but the lowest mark is right, and only that one
        // is used.
        auto const zero_byte = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
        while (pos + 8 <= text_.size()) {
            std::uint64_t v;
            std::memcpy(&v, text_.data() + pos, 8);
            // A byte below 0x20, a quote, a backslash or a byte of 0x80 or more.
            auto const stop = ((v - ones * 0x20) & ~v & highs) | zero_byte(v ^ (ones * '"')) |
                              zero_byte(v ^ (ones * '\\')) | (v & highs);
            // Marks sit in bit 7 of their bytes, so dividing by 8 gives the byte's place: a first
            // mark in bit 23 means byte 2, and the run ends at pos + 2.
            if (stop) return pos + static_cast<std::size_t>(std::countr_zero(stop) / 8);
            pos += 8;
        }
        // The last one to seven bytes go one at a time, since a load of eight would read beyond
        // the text.
        while (pos < text_.size()) {
            auto const c = static_cast<unsigned char>(text_[pos]);
            if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') break;
            ++pos;
        }
        return pos;
    }

    // A strict JSON string with well-formed UTF-8 and paired surrogates.
    // The text, as a view of the input when it holds no escape, otherwise
    // decoded into the reader's scratch buffer (valid until the next string).
    bool string(std::string_view& out) {
        // Anything but an opening quote gives false, which is how numbers, nulls and nested values
        // are refused where a string or a name is wanted.
        if (!take('"')) return false;
        auto const start = pos_;
        bool escaped = false;
        while (pos_ < text_.size()) {
            pos_ = skip_plain(pos_);
            if (pos_ >= text_.size()) break;
            auto const c = static_cast<unsigned char>(text_[pos_]);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                escaped = true;
                // Steps over the escaped character too, so that an escaped quote does not end the
                // string. Whether the escape is a known one is left to unescape. A backslash at
                // the very end moves pos_ past the text, which ends the loop and gives false.
                pos_ += 2;
                continue;
            }
            char32_t cp = 0;
            auto const length = detail::decode_utf8(text_.substr(pos_), cp);
            if (length == 0) return false;
            pos_ += length;
        }
        if (pos_ >= text_.size()) return false;
        auto const raw = text_.substr(start, pos_ - start);
        ++pos_;
        if (!escaped) {
            out = raw;
            return true;
        }
        if (!unescape(raw, scratch_)) return false;
        // The view points into scratch_, so a caller must use or copy it before anything else is
        // read by string, skipped values included.
        out = scratch_;
        return true;
    }

    // The escapes of a string whose other bytes have been checked.
    static bool unescape(std::string_view raw, std::string& out) {
        out.clear();
        std::size_t i = 0;
        while (i < raw.size()) {
            auto const backslash = raw.find('\\', i);
            if (backslash == std::string_view::npos) {
                out.append(raw.substr(i));
                break;
            }
            out.append(raw.substr(i, backslash - i));
            i = backslash + 1;
            if (i >= raw.size()) return false;
            switch (raw[i++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                char32_t cp = 0;
                if (!unit(raw, i, cp)) return false;
                // A low surrogate may only come second; one standing first has no partner.
                if (cp >= 0xdc00 && cp <= 0xdfff) return false;
                if (cp >= 0xd800 && cp <= 0xdbff) {
                    char32_t low = 0;
                    if (raw.substr(i, 2) != "\\u") return false;
                    i += 2;
                    if (!unit(raw, i, low) || low < 0xdc00 || low > 0xdfff) return false;
                    // Each half carries ten bits: d83d and de00 give 0x10000 + (0x3d << 10) +
                    // 0x200 = 0x1f600.
                    cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
                }
                append_utf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return true;
    }
    static bool unit(std::string_view raw, std::size_t& i, char32_t& cp) {
        if (i + 4 > raw.size()) return false;
        cp = 0;
        for (int k = 0; k < 4; ++k) {
            auto const v = hex_value(raw[i++]);
            if (v < 0) return false;
            cp = (cp << 4) | static_cast<char32_t>(v);
        }
        return true;
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number_token(number& n) {
        skip_space();
        auto const start = pos_;
        auto const digits = [&] {
            auto const from = pos_;
            while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
            return pos_ - from;
        };
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        auto const first = pos_;
        auto const whole = digits();
        // Refuses a missing whole part, as in ".5" or a lone minus, and a leading zero, as in
        // "01", whose whole part is two digits long and starts with 0.
        if (whole == 0 || (whole > 1 && text_[first] == '0')) return false;
        n.integral = true;
        if (pos_ < text_.size() && text_[pos_] == '.') {
            ++pos_;
            if (digits() == 0) return false;
            n.integral = false;
        }
        if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) ++pos_;
            if (digits() == 0) return false;
            n.integral = false;
        }
        n.text = text_.substr(start, pos_ - start);
        // "-0" reads as the integer 0 on one side and may not on the other.
        if (n.integral && n.text == "-0") return false;
        return true;
    }

    // Checks one JSON value without keeping it.
    bool skip_value() {
        if (++depth_ > detail::max_json_depth) return false;
        switch (peek()) {
        case '"': {
            std::string_view ignored;
            if (!string(ignored)) return false;
            break;
        }
        case '{': {
            ++pos_;
            if (!take('}')) {
                do {
                    std::string_view ignored;
                    if (!string(ignored) || !take(':') || !skip_value()) return false;
                } while (take(','));
                if (!take('}')) return false;
            }
            break;
        }
        case '[': {
            ++pos_;
            if (!take(']')) {
                do {
                    if (!skip_value()) return false;
                } while (take(','));
                if (!take(']')) return false;
            }
            break;
        }
        case 't':
            if (!literal("true")) return false;
            break;
        case 'f':
            if (!literal("false")) return false;
            break;
        case 'n':
            if (!literal("null")) return false;
            break;
        // Also reached at the end of the text, where peek gives 0; number_token then finds no
        // digit and fails.
        default: {
            number ignored;
            if (!number_token(ignored)) return false;
        }
        }
        --depth_;
        return true;
    }

    // Fills message from one object; type must describe the message's own class, since its
    // reflection is used on it. Refusing type.any here is what makes an Any give up at every
    // depth. Names match by JSON name alone, and an unknown name gives up.
    bool object(Message& message, json_type const& type, json_member_aside* aside = nullptr, bool keep = true) {
        if (!type.supported || type.any) return false;
        if (++depth_ > detail::max_json_depth) return false;
        if (!take('{')) return false;
        // Members seen, by field index, and oneofs set: a second one is read
        // by protobuf in ways of its own.
        constexpr std::size_t max_fields = 256;
        // Both bit sets have a fixed size: four words for 256 fields and one word for 64 oneofs. A
        // larger type would index past them, so it is left to protobuf. The oneofs that protobuf
        // makes up for proto3 optional fields count here too.
        if (type.field_count > max_fields || type.descriptor->oneof_decl_count() > 64) return false;
        std::uint64_t seen[max_fields / 64] = {};
        std::uint64_t oneofs = 0;
        // Members mostly come in declaration order: the field after the last
        // one is tried before the names are looked up.
        std::size_t expected = 0;
        if (!take('}')) {
            std::string_view name;
            do {
                if (!string(name) || !take(':')) return false;
                // Tested before the fields, so an aside name wins over a field of the same name.
                // The continue goes on to the loop's condition, so the comma after the member is
                // still taken.
                if (aside && name == aside->name) {
                    if (!set_aside(*aside, keep)) return false;
                    continue;
                }
                json_field const* field = nullptr;
                // The bound matters after the last field, when expected equals field_count. The
                // name may be a view of scratch_ and has to be settled here, before member reads
                // the value and perhaps overwrites it.
                if (expected < type.field_count && type.fields[expected].field->json_name() == name) {
                    field = &type.fields[expected];
                } else {
                    auto const it = type.by_json_name.find(name);
                    if (it == type.by_json_name.end()) return false;
                    field = it->second;
                }
                auto const index = static_cast<std::size_t>(field->field->index());
                expected = index + 1;
                // Field 70, for instance, has its mark in word 1, bit 6.
                if (seen[index / 64] & (std::uint64_t{1} << (index % 64))) return false;
                seen[index / 64] |= std::uint64_t{1} << (index % 64);
                if (auto const* oneof = field->field->containing_oneof()) {
                    auto const bit = std::uint64_t{1} << oneof->index();
                    if (oneofs & bit) return false;
                    oneofs |= bit;
                }
                if (!member(message, type, *field)) return false;
            } while (take(','));
            if (!take('}')) return false;
        }
        --depth_;
        return true;
    }

    // Handles the value of a member that matches the aside, with pos_ just after the colon. The
    // texts handed back are raw JSON and views of the input, not of scratch_, so they stay good
    // for as long as the caller's text does.
    bool set_aside(json_member_aside& aside, bool keep) {
        // In this mode later members overwrite earlier ones, so the last one's text remains.
        if (!keep) {
            skip_space();
            auto const start = pos_;
            if (!skip_value()) return false;
            aside.found = true;
            aside.text = text_.substr(start, pos_ - start);
            return true;
        }
        if (aside.found) return false;
        aside.found = true;
        if (aside.read_into) {
            // Both an empty function and a null result fall through to keeping the text. The
            // target is not cleared here, so what it held before stays and repeated fields grow;
            // read_into has to hand out an empty message if only the members read here are wanted.
            if (auto* target = aside.read_into()) {
                aside.read = true;
                auto const& type = detail::json_type_of(target->GetDescriptor());
                // The same demand as in top: the accessors come from the type's description, so a
                // message with another reflection cannot be filled through them.
                if (target->GetReflection() != type.reflection) return false;
                json_member_aside type_member(aside.skipped);
                bool const read = object(*target, type, &type_member, false);
                aside.skipped_found = type_member.found;
                aside.skipped_text = type_member.text;
                return read;
            }
        }
        // Skipping whitespace first makes the text start at the value itself; skip_value stops
        // right after its last character.
        skip_space();
        auto const start = pos_;
        if (!skip_value()) return false;
        aside.text = text_.substr(start, pos_ - start);
        return true;
    }

    // Chooses the reading of a value by the field's description. Maps are tested before repeated
    // fields because protobuf counts a map field as repeated too, though its JSON is an object and
    // not an array.
    bool member(Message& message, json_type const& type, json_field const& field) {
        auto const* f = field.field;
        auto const* reflection = type.reflection;
        if (peek() == 'n') return false;  // null clears a field, or is a value of its own
        if (field.map) return map(message, reflection, field);
        if (field.repeated) {
            if (!take('[')) return false;
            // An empty array adds nothing, so the field stays as it was. Testing for it first lets
            // the loops demand an element after each comma, which refuses "[1,]".
            if (take(']')) return true;
            if (field.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
                auto const* element_type = detail::message_type_of(field);
                if (!element_type) return false;
                do {
                    if (!object(*reflection->AddMessage(&message, f), *element_type)) return false;
                } while (take(','));
            } else {
                do {
                    if (!scalar(message, reflection, field, true)) return false;
                } while (take(','));
            }
            return take(']');
        }
        if (field.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
            auto const* sub = detail::message_type_of(field);
            // MutableMessage creates the submessage before its members are read, so the value {}
            // still leaves the field present.
            return sub && object(*reflection->MutableMessage(&message, f), *sub);
        }
        return scalar(message, reflection, field, false);
    }

    // Fills a map through its repeated form, one entry message for each member: the key goes into
    // field 1 of the entry and the value into field 2.
    bool map(Message& message, Reflection const* reflection, json_field const& field) {
        auto const* entry_type = field.field->message_type();
        auto const& entry_description = detail::json_type_of(entry_type);
        if (!entry_description.supported) return false;
        auto const& key_field = entry_description.fields[0];
        auto const& value_field = entry_description.fields[1];
        if (key_field.field->number() != 1 || value_field.field->number() != 2) return false;
        if (!take('{')) return false;
        if (take('}')) return true;
        // Adding entries does not check for an equal key, so the keys met are kept and compared.
        // They are copies because the value's strings may overwrite scratch_. The search is
        // linear, so time grows with the square of the entry count.
        std::vector<std::string> keys;
        do {
            std::string_view key;
            if (!string(key) || !take(':')) return false;
            for (auto const& earlier : keys) {
                if (earlier == key) return false;
            }
            keys.emplace_back(key);
            if (peek() == 'n') return false;
            auto* entry = reflection->AddMessage(&message, field.field);
            if (!map_key(*entry, key_field.field, keys.back())) return false;
            if (value_field.cpp_type == FieldDescriptor::CPPTYPE_MESSAGE) {
                // Asked of the map field itself, for which message_type_of gives the type of the
                // values, not of the entry.
                auto const* type = detail::message_type_of(field);
                if (!type || !object(*entry_description.reflection->MutableMessage(entry, value_field.field), *type)) {
                    return false;
                }
            } else if (!scalar(*entry, entry_description.reflection, value_field, false)) {
                return false;
            }
        } while (take(','));
        return take('}');
    }

    // JSON writes every key as a string, so numbers and booleans are parsed from the key's text.
    // Strings and booleans are done first; the second switch shares i and u among the integer
    // types.
    static bool map_key(Message& entry, FieldDescriptor const* f, std::string const& key) {
        auto const* r = entry.GetReflection();
        switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_STRING:
            r->SetString(&entry, f, key);
            return true;
        case FieldDescriptor::CPPTYPE_BOOL:
            if (key != "true" && key != "false") return false;
            r->SetBool(&entry, f, key == "true");
            return true;
        default:
            break;
        }
        std::int64_t i = 0;
        std::uint64_t u = 0;
        switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_INT32:
            if (!integer_text(key, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
                              i)) {
                return false;
            }
            r->SetInt32(&entry, f, static_cast<std::int32_t>(i));
            return true;
        case FieldDescriptor::CPPTYPE_INT64:
            if (!integer_text(key, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(),
                              i)) {
                return false;
            }
            r->SetInt64(&entry, f, i);
            return true;
        case FieldDescriptor::CPPTYPE_UINT32:
            if (!unsigned_text(key, std::numeric_limits<std::uint32_t>::max(), u)) return false;
            r->SetUInt32(&entry, f, static_cast<std::uint32_t>(u));
            return true;
        case FieldDescriptor::CPPTYPE_UINT64:
            if (!unsigned_text(key, std::numeric_limits<std::uint64_t>::max(), u)) return false;
            r->SetUInt64(&entry, f, u);
            return true;
        default:
            return false;
        }
    }

    // A decimal integer as JSON writes one (no sign but "-", no leading zero, not "-0").
    static bool plain_integer(std::string_view text) {
        auto digits = text;
        if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
        if (digits.empty() || (digits.size() > 1 && digits.front() == '0') || text == "-0") return false;
        for (auto c : digits) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    }
    // Parses in 64 bits and then applies the field's own limits: for an int32 field 2147483648
    // parses but exceeds high. A number beyond 64 bits already fails in from_chars.
    static bool integer_text(std::string_view text, std::int64_t low, std::int64_t high, std::int64_t& value) {
        if (!plain_integer(text)) return false;
        auto const r = std::from_chars(text.data(), text.data() + text.size(), value);
        return r.ec == std::errc() && r.ptr == text.data() + text.size() && value >= low && value <= high;
    }
    static bool unsigned_text(std::string_view text, std::uint64_t high, std::uint64_t& value) {
        // plain_integer comes first because it refuses empty text, on which front must not be
        // called.
        if (!plain_integer(text) || text.front() == '-') return false;
        auto const r = std::from_chars(text.data(), text.data() + text.size(), value);
        return r.ec == std::errc() && r.ptr == text.data() + text.size() && value <= high;
    }

    // The integer of a number or of a string holding one.
    bool integer_value(std::string_view& digits) {
        // The string's content is not checked here; integer_text or unsigned_text does that, and
        // must do so before another string is read, as digits may view scratch_.
        if (peek() == '"') return string(digits);
        number n;
        if (!number_token(n) || !n.integral) return false;
        digits = n.text;
        return true;
    }

    // An integer token is taken only when the field's type holds it
    // exactly: whether protobuf refuses or rounds one that it does not hold
    // is its own affair.
    bool real_value(double& value, bool single) {
        number n;
        if (!number_token(n)) return false;
        if (n.integral) {
            std::int64_t i = 0;
            auto const r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), i);
            if (r.ec != std::errc() || i > exact_in_double || i < -exact_in_double) return false;
            value = static_cast<double>(i);
            // For a float field 16777216 passes, while 16777217 becomes 16777216 as a float,
            // differs, and is left to protobuf. Fractions and exponents do not take this test and
            // may round.
            return !single || static_cast<double>(static_cast<float>(value)) == value;
        }
        auto const r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), value);
        return r.ec == std::errc() && r.ptr == n.text.data() + n.text.size() && std::isfinite(value);
    }

    // Reads one value that is not a message; add appends to a repeated field, otherwise the single
    // field is set. The value is parsed and checked in full before the message is touched.
    bool scalar(Message& message, Reflection const* r, json_field const& field, bool add) {
        auto const* f = field.field;
        switch (field.cpp_type) {
        case FieldDescriptor::CPPTYPE_INT32:
        case FieldDescriptor::CPPTYPE_INT64: {
            std::string_view digits;
            std::int64_t v = 0;
            bool const wide = field.cpp_type == FieldDescriptor::CPPTYPE_INT64;
            auto const low = wide ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int32_t>::min();
            auto const high = wide ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int32_t>::max();
            if (!integer_value(digits) || !integer_text(digits, low, high, v)) return false;
            if (wide) {
                add ? r->AddInt64(&message, f, v) : r->SetInt64(&message, f, v);
            } else {
                add ? r->AddInt32(&message, f, static_cast<std::int32_t>(v))
                    : r->SetInt32(&message, f, static_cast<std::int32_t>(v));
            }
            return true;
        }
        case FieldDescriptor::CPPTYPE_UINT32:
        case FieldDescriptor::CPPTYPE_UINT64: {
            std::string_view digits;
            std::uint64_t v = 0;
            bool const wide = field.cpp_type == FieldDescriptor::CPPTYPE_UINT64;
            auto const high = wide ? std::numeric_limits<std::uint64_t>::max() : std::numeric_limits<std::uint32_t>::max();
            if (!integer_value(digits) || !unsigned_text(digits, high, v)) return false;
            if (wide) {
                add ? r->AddUInt64(&message, f, v) : r->SetUInt64(&message, f, v);
            } else {
                add ? r->AddUInt32(&message, f, static_cast<std::uint32_t>(v))
                    : r->SetUInt32(&message, f, static_cast<std::uint32_t>(v));
            }
            return true;
        }
        case FieldDescriptor::CPPTYPE_DOUBLE: {
            double v = 0;
            if (!real_value(v, false)) return false;
            add ? r->AddDouble(&message, f, v) : r->SetDouble(&message, f, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_FLOAT: {
            double v = 0;
            if (!real_value(v, true)) return false;
            // Checked before the cast, because converting a double outside float's range is
            // undefined: 3.5e38 is finite as a double but too large here.
            if (v > std::numeric_limits<float>::max() || v < -std::numeric_limits<float>::max()) return false;
            auto const single = static_cast<float>(v);
            add ? r->AddFloat(&message, f, single) : r->SetFloat(&message, f, single);
            return true;
        }
        case FieldDescriptor::CPPTYPE_BOOL: {
            // literal compares right at pos_, so whitespace in front has to go first.
            skip_space();
            bool v;
            if (literal("true")) {
                v = true;
            } else if (literal("false")) {
                v = false;
            } else {
                return false;
            }
            add ? r->AddBool(&message, f, v) : r->SetBool(&message, f, v);
            return true;
        }
        case FieldDescriptor::CPPTYPE_ENUM: {
            std::string_view name;
            if (!string(name)) return false;
            // The name must match an enumerator exactly; a bare number has already failed in
            // string, and a number in quotes finds no such name.
            auto const* value = f->enum_type()->FindValueByName(std::string(name));
            if (!value) return false;
            add ? r->AddEnumValue(&message, f, value->number()) : r->SetEnumValue(&message, f, value->number());
            return true;
        }
        case FieldDescriptor::CPPTYPE_STRING: {
            // string has checked the UTF-8 by now, so the text can go into the field as it is.
            std::string_view text;
            if (!string(text)) return false;
            if (field.bytes) {
                std::string bytes;
                if (!decode_base64(text, bytes)) return false;
                add ? r->AddString(&message, f, std::move(bytes)) : r->SetString(&message, f, std::move(bytes));
            } else {
                add ? r->AddString(&message, f, std::string(text)) : r->SetString(&message, f, std::string(text));
            }
            return true;
        }
        default:
            return false;
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    // Open levels of object and skip_value together; each adds one on entry and takes it back only
    // on success.
    int depth_ = 0;
    std::string scratch_;
};

}  // namespace

bool read_json(std::string_view text, Message& message, json_member_aside* aside, bool keep) {
    // Cleared even when the text then turns out unreadable, so the message's earlier content is
    // gone either way.
    message.Clear();
    if (aside) {
        // Only the results are reset; name, read_into and skipped are the caller's settings and
        // stay, so one aside can serve several calls.
        aside->found = aside->read = aside->skipped_found = false;
        aside->text = aside->skipped_text = {};
    }
    return reader(text).top(message, aside, keep);
}

}  // namespace hvx::util::protobuf

// Per-type descriptions for our JSON printer and reader, and the escaping of strings.
#include "common/ipc/json_schema.h"

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <mutex>

namespace hvx::util::protobuf::detail {

namespace {

using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

constexpr std::string_view any_type = "google.protobuf.Any";
constexpr std::string_view null_value_type = "google.protobuf.NullValue";
constexpr std::string_view well_known_folder = "google/protobuf/";

constexpr char hex_digits[] = "0123456789abcdef";

// The escape of each ASCII character, empty when it stands as it is: the
// control characters, the quote and the backslash as JSON requires, "<" and
// ">" so that the text is safe inside HTML, and DEL.
struct ascii_escapes {
    char text[128][7] = {};
    constexpr ascii_escapes() {
        for (int c = 0; c < 0x20; ++c) set_unicode(c);
        set_short('\b', 'b');
        set_short('\t', 't');
        set_short('\n', 'n');
        set_short('\f', 'f');
        set_short('\r', 'r');
        set_short('"', '"');
        set_short('\\', '\\');
        set_unicode('<');
        set_unicode('>');
        set_unicode(0x7f);
    }
    constexpr void set_short(int c, char letter) {
        text[c][0] = '\\';
        text[c][1] = letter;
        text[c][2] = 0;
    }
    constexpr void set_unicode(int c) {
        char const form[7] = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 15], 0};
        for (int i = 0; i < 7; ++i) text[c][i] = form[i];
    }
};
constexpr ascii_escapes ascii_escape;

// Code points beyond ASCII that are written as \u escapes: the C1 controls
// and the invisible format characters (soft hyphen, the Arabic and Syriac
// marks, zero-width and direction marks, line and paragraph separators,
// invisible operators, the byte order mark, interlinear annotations, musical
// formatting and the language tags).
struct code_point_range {
    // Both ends belong to the range.
    char32_t first, last;
};
// Must stay sorted and without overlap, since escaped stops at the first range that starts above
// the code point.
constexpr code_point_range escaped_ranges[] = {
    {0x80, 0x9f},       {0xad, 0xad},       {0x600, 0x603},     {0x6dd, 0x6dd},   {0x70f, 0x70f},
    {0x17b4, 0x17b5},   {0x200b, 0x200f},   {0x2028, 0x202e},   {0x2060, 0x2064}, {0x206a, 0x206f},
    {0xfeff, 0xfeff},   {0xfff9, 0xfffb},   {0x1d173, 0x1d17a}, {0xe0001, 0xe0001}, {0xe0020, 0xe007f},
};

// For 0x100 the first two ranges end below it and the third starts above it, at 0x600, so the
// answer is no after three steps.
bool escaped(char32_t cp) {
    for (auto const& range : escaped_ranges) {
        if (cp < range.first) return false;
        if (cp <= range.last) return true;
    }
    return false;
}

// Writes the low 16 bits only, so a code point from 0x10000 up has to be split into two surrogates
// by the caller.
void append_unit(std::string& out, unsigned unit) {
    char const form[6] = {'\\', 'u', hex_digits[(unit >> 12) & 15], hex_digits[(unit >> 8) & 15],
                          hex_digits[(unit >> 4) & 15], hex_digits[unit & 15]};
    out.append(form, sizeof form);
}

}  // namespace

// Decodes the one sequence at the start of text and gives its length, or 0 when it is malformed;
// cp then holds nothing useful. The text must not be empty, and an ASCII lead also gives 0, so
// callers deal with ASCII first. The bytes e2 82 ac give 2, then 0x82, then 0x20ac.
std::size_t decode_utf8(std::string_view text, char32_t& cp) {
    auto const byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    auto const lead = byte(0);
    std::size_t length;
    // Limits of the second byte, narrowed for four leads: e0 and f0 would otherwise allow overlong
    // forms, ed the surrogates, and f4 values above 0x10ffff. The leads c0 and c1 could only start
    // overlong forms and are left out altogether.
    unsigned char low = 0x80, high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
        cp = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        cp = lead & 0x0f;
        if (lead == 0xe0) low = 0xa0;
        if (lead == 0xed) high = 0x9f;
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        cp = lead & 0x07;
        if (lead == 0xf0) low = 0x90;
        if (lead == 0xf4) high = 0x8f;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        auto const b = byte(i);
        if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xbf)) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    return length;
}

namespace {

bool well_known(FileDescriptor const* file) { return std::string_view(file->name()).starts_with(well_known_folder); }

// The names of an enumeration of at most this many numbers are looked up in a table.
constexpr long long widest_enum_table = 256;

// Builds a table of quoted names indexed by number minus the lowest one: numbers -1, 0 and 5 give
// seven slots, with 5 at index 6. Numbers without an enumerator keep an empty slot. On an early
// return the entry is left without a table.
void describe_enum(google::protobuf::EnumDescriptor const& values, json_field& entry) {
    if (values.value_count() == 0) return;
    // Wider than int, because the distance between two 32-bit numbers may not fit in one.
    long long lowest = values.value(0)->number(), highest = lowest;
    for (int i = 1; i < values.value_count(); ++i) {
        lowest = std::min<long long>(lowest, values.value(i)->number());
        highest = std::max<long long>(highest, values.value(i)->number());
    }
    if (highest - lowest >= widest_enum_table) return;
    std::vector<std::string> names(static_cast<std::size_t>(highest - lowest + 1));
    for (long long number = lowest; number <= highest; ++number) {
        // As the printer would ask: the first value of the number, for aliases too.
        auto const* value = values.FindValueByNumber(static_cast<int>(number));
        if (!value) continue;
        auto& name = names[static_cast<std::size_t>(number - lowest)];
        if (!append_json_string(name, value->name())) return;
    }
    entry.enum_lowest = static_cast<int>(lowest);
    entry.enum_names = std::move(names);
}

// Called with the lock of json_type_of held, so it must not call that function itself. Types of
// submessages are left for message_type_of to find later, which also lets a message contain its
// own type.
std::unique_ptr<json_type> describe(Descriptor const* descriptor) {
    auto type = std::make_unique<json_type>();
    type->descriptor = descriptor;
    auto const* file = descriptor->file();
    type->any = descriptor->full_name() == any_type;
    // Any lives in the well-known folder as well and would be refused with the rest without its
    // own test.
    type->supported = file->pool() == DescriptorPool::generated_pool() &&
                      file->syntax() == FileDescriptor::SYNTAX_PROTO3 && (type->any || !well_known(file));
    if (type->supported) {
        type->prototype = google::protobuf::MessageFactory::generated_factory()->GetPrototype(descriptor);
        if (type->prototype) {
            type->reflection = type->prototype->GetReflection();
        } else {
            type->supported = false;
        }
    }
    type->field_count = static_cast<std::size_t>(descriptor->field_count());
    // Allocated once at its final size: the lists and the name index below hold pointers into this
    // array.
    type->fields = std::make_unique<json_field[]>(type->field_count);
    for (std::size_t i = 0; i < type->field_count; ++i) {
        auto& entry = type->fields[i];
        auto const* field = descriptor->field(static_cast<int>(i));
        entry.field = field;
        std::string name;
        if (!append_json_string(name, field->json_name())) type->supported = false;
        entry.key_compact = name + ":";
        entry.key_spaced = name + ": ";
        // True also for proto3 optional fields that are not messages, as protobuf puts each of
        // them in a oneof of its own.
        entry.appended = field->containing_oneof() != nullptr && field->cpp_type() != FieldDescriptor::CPPTYPE_MESSAGE;
        entry.cpp_type = field->cpp_type();
        entry.repeated = field->is_repeated();
        entry.map = field->is_map();
        entry.bytes = field->type() == FieldDescriptor::TYPE_BYTES;
        if (auto const* values = field->enum_type()) describe_enum(*values, entry);
        if (field->type() == FieldDescriptor::TYPE_GROUP) type->supported = false;
        if (field->enum_type() && field->enum_type()->full_name() == null_value_type) type->supported = false;
        if (field->is_map()) {
            // A map field's own type is its entry message, so the enumeration of its values does
            // not show in the test above.
            auto const* value = field->message_type()->map_value();
            if (value->enum_type() && value->enum_type()->full_name() == null_value_type) type->supported = false;
        }
        (entry.appended ? type->appended : type->declared).push_back(&entry);
        type->by_number.push_back(&entry);
        type->by_json_name.emplace(field->json_name(), &entry);
    }
    auto const by_number = [](json_field const* a, json_field const* b) { return a->field->number() < b->field->number(); };
    std::sort(type->appended.begin(), type->appended.end(), by_number);
    std::sort(type->by_number.begin(), type->by_number.end(), by_number);
    return type;
}

}  // namespace

// Gives one description per descriptor for all threads, so its address can be kept and compared.
// The shared table holds pointers, so its growth does not move a description that some thread
// already remembers.
json_type const& json_type_of(Descriptor const* descriptor) {
    // Descriptions live as long as the process: each thread keeps the ones
    // it has asked for, without the lock.
    thread_local std::unordered_map<Descriptor const*, json_type const*> known;
    if (auto const found = known.find(descriptor); found != known.end()) return *found->second;
    static std::mutex mutex;
    static std::unordered_map<Descriptor const*, std::unique_ptr<json_type>> types;
    std::lock_guard guard(mutex);
    auto& slot = types[descriptor];
    // Built under the lock, so a second thread asking for the same type waits and then finds it
    // done.
    if (!slot) slot = describe(descriptor);
    known.emplace(descriptor, slot.get());
    return *slot;
}

// Looks the type up on first use and keeps it in the field. Threads may race here, but they all
// store the same pointer; release and acquire make the description visible along with it. Gives
// null when neither the field nor its map value is a message.
json_type const* message_type_of(json_field const& field) {
    if (auto const* known = field.message_type.load(std::memory_order_acquire)) return known;
    auto const* descriptor = field.field->message_type();
    if (field.field->is_map()) descriptor = descriptor->map_value()->message_type();
    if (!descriptor) return nullptr;
    auto const* type = &json_type_of(descriptor);
    field.message_type.store(type, std::memory_order_release);
    return type;
}

bool append_json_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t plain = 0;  // start of the run of bytes copied as they are
    std::size_t i = 0;
    auto const flush = [&] {
        out.append(text.data() + plain, i - plain);
    };
    while (i < text.size()) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if (ascii_escape.text[c][0] == 0) {
                ++i;
                continue;
            }
            flush();
            out.append(ascii_escape.text[c]);
            plain = ++i;
            continue;
        }
        char32_t cp = 0;
        auto const length = decode_utf8(text.substr(i), cp);
        if (length == 0) return false;
        if (!escaped(cp)) {
            i += length;
            continue;
        }
        flush();
        if (cp >= 0x10000) {
            auto const v = static_cast<unsigned>(cp - 0x10000);
            append_unit(out, 0xd800 + (v >> 10));
            append_unit(out, 0xdc00 + (v & 0x3ff));
        } else {
            append_unit(out, static_cast<unsigned>(cp));
        }
        // The next run starts behind the escaped character, so its raw bytes are not copied as
        // well.
        plain = (i += length);
    }
    flush();
    out.push_back('"');
    return true;
}

}  // namespace hvx::util::protobuf::detail

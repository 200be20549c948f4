// Settings dictionaries, colours and their accessors; see PFDictionary.h.
#include "macos/PFDictionary.h"

#include <cstring>

namespace hvx::util {
namespace {

constexpr std::size_t kColorArchiveSize = 1 + 4 * sizeof(float);

void put_float(std::vector<std::uint8_t>& out, double v) {
    float const f = static_cast<float>(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

double get_float(const std::uint8_t* p) {
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i) bits |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

const number* number_at(const dictionary& d, const std::string& key) {
    const value* v = d.find(key);
    return v != nullptr ? std::get_if<number>(v) : nullptr;
}

}  // namespace

std::vector<std::uint8_t> archive_color(const color& c) {
    std::vector<std::uint8_t> out;
    out.reserve(kColorArchiveSize);
    out.push_back(static_cast<std::uint8_t>(c.space));
    put_float(out, c.red);
    put_float(out, c.green);
    put_float(out, c.blue);
    put_float(out, c.alpha);
    return out;
}

std::optional<color> unarchive_color(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != kColorArchiveSize) return std::nullopt;
    auto const tag = static_cast<color::model>(bytes[0]);
    if (tag != color::model::rgb && tag != color::model::monochrome) return std::nullopt;
    return color{tag, get_float(&bytes[1]), get_float(&bytes[5]), get_float(&bytes[9]), get_float(&bytes[13])};
}

bool number::as_bool() const {
    return std::visit([](auto v) { return v != decltype(v){}; }, value);
}

double number::as_double() const {
    return std::visit([](auto v) { return static_cast<double>(v); }, value);
}

std::uint64_t number::as_unsigned() const {
    return std::visit(
        [](auto v) -> std::uint64_t {
            if constexpr (std::is_same_v<decltype(v), double>) {
                return v <= 0 ? 0 : static_cast<std::uint64_t>(v);
            } else {
                return static_cast<std::uint64_t>(v);
            }
        },
        value);
}

std::int64_t number::as_integer() const {
    return std::visit([](auto v) { return static_cast<std::int64_t>(v); }, value);
}

const value* dictionary::find(const std::string& key) const {
    auto at = entries_.find(key);
    return at == entries_.end() ? nullptr : &at->second;
}

bool dictionary::operator==(const dictionary& other) const {
    if (entries_.size() != other.entries_.size()) return false;
    for (auto const& [key, v] : entries_) {
        const value* w = other.find(key);
        if (w == nullptr || v.index() != w->index()) return false;
        if (auto const* d = std::get_if<std::shared_ptr<const dictionary>>(&v)) {
            auto const& e = std::get<std::shared_ptr<const dictionary>>(*w);
            if (!*d || !e ? *d != e : !(**d == *e)) return false;
        } else if (!(v == *w)) {
            return false;
        }
    }
    return true;
}

namespace ns_dictionary_pzadditions {

bool boolForKey(const dictionary& d, const std::string& key) {
    const number* n = number_at(d, key);
    return n != nullptr && n->as_bool();
}

float floatForKey(const dictionary& d, const std::string& key) {
    const number* n = number_at(d, key);
    return n != nullptr ? static_cast<float>(n->as_double()) : 0.0f;
}

std::uint64_t unsignedIntegerForKey(const dictionary& d, const std::string& key) {
    const number* n = number_at(d, key);
    return n != nullptr ? n->as_unsigned() : 0;
}

std::optional<std::string> stringForKey(const dictionary& d, const std::string& key) {
    const value* v = d.find(key);
    if (v == nullptr) return std::nullopt;
    if (auto const* s = std::get_if<std::string>(v)) return *s;
    return std::nullopt;
}

std::optional<bytes> dataForKey(const dictionary& d, const std::string& key) {
    const value* v = d.find(key);
    if (v == nullptr) return std::nullopt;
    if (auto const* b = std::get_if<bytes>(v)) return *b;
    return std::nullopt;
}

std::optional<color> colorForKey(const dictionary& d, const std::string& key) {
    auto data = dataForKey(d, key);
    if (!data) return std::nullopt;
    return unarchive_color(*data);
}

std::shared_ptr<const dictionary> dictionaryForKey(const dictionary& d, const std::string& key) {
    const value* v = d.find(key);
    if (v == nullptr) return nullptr;
    if (auto const* inner = std::get_if<std::shared_ptr<const dictionary>>(v)) return *inner;
    return nullptr;
}

}  // namespace ns_dictionary_pzadditions

namespace ns_mutable_dictionary_pzadditions {

void setBoolForKey(dictionary& d, bool v, const std::string& key) { d.set(key, number{v}); }

void setFloatForKey(dictionary& d, float v, const std::string& key) { d.set(key, number{static_cast<double>(v)}); }

void setUnsignedIntegerForKey(dictionary& d, std::uint64_t v, const std::string& key) { d.set(key, number{v}); }

void setColorForKey(dictionary& d, const color& c, const std::string& key) { d.set(key, archive_color(c)); }

}  // namespace ns_mutable_dictionary_pzadditions

}  // namespace hvx::util

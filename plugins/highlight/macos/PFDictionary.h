// The settings dictionaries of the highlight library: typed values under
// text keys (numbers that remember whether they hold a boolean, a signed or
// unsigned integer or a floating value, texts, byte buffers and nested
// dictionaries), the colour objects that the effects use, kept in a
// dictionary as archived bytes, and the typed accessors of both.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace hvx::util {

// A colour with components from 0 to 1. A grey colour (the monochrome
// model) has red = green = blue.
struct color {
    enum class model : std::uint8_t { rgb = 1, monochrome = 2 };
    model space = model::rgb;
    double red = 0;
    double green = 0;
    double blue = 0;
    double alpha = 1;

    static color rgb(double red, double green, double blue, double alpha) {
        return color{model::rgb, red, green, blue, alpha};
    }
    static color white(double white, double alpha) { return color{model::monochrome, white, white, white, alpha}; }
    bool operator==(const color&) const = default;
};

// The archive of a colour: its model tag, then red, green, blue and alpha
// as little-endian 32-bit floats.
std::vector<std::uint8_t> archive_color(const color& c);
// Nothing unless the bytes are exactly such an archive.
std::optional<color> unarchive_color(const std::vector<std::uint8_t>& bytes);

struct number {
    std::variant<bool, std::int64_t, std::uint64_t, double> value;

    bool as_bool() const;
    double as_double() const;
    std::uint64_t as_unsigned() const;
    std::int64_t as_integer() const;
    bool operator==(const number&) const = default;
};

class dictionary;
using bytes = std::vector<std::uint8_t>;
using value = std::variant<number, std::string, bytes, std::shared_ptr<const dictionary>>;

class dictionary {
public:
    const value* find(const std::string& key) const;
    void set(const std::string& key, value v) { entries_[key] = std::move(v); }
    void remove(const std::string& key) { entries_.erase(key); }
    std::size_t size() const { return entries_.size(); }
    const std::map<std::string, value>& entries() const { return entries_; }
    bool operator==(const dictionary& other) const;

private:
    std::map<std::string, value> entries_;
};

namespace ns_dictionary_pzadditions {

// The number's boolean; false for anything else or nothing.
bool boolForKey(const dictionary& d, const std::string& key);
float floatForKey(const dictionary& d, const std::string& key);
std::uint64_t unsignedIntegerForKey(const dictionary& d, const std::string& key);
std::optional<std::string> stringForKey(const dictionary& d, const std::string& key);
std::optional<bytes> dataForKey(const dictionary& d, const std::string& key);
// The colour archived in a byte buffer; nothing for any other value.
std::optional<color> colorForKey(const dictionary& d, const std::string& key);
std::shared_ptr<const dictionary> dictionaryForKey(const dictionary& d, const std::string& key);

}  // namespace ns_dictionary_pzadditions

namespace ns_mutable_dictionary_pzadditions {

void setBoolForKey(dictionary& d, bool v, const std::string& key);
void setFloatForKey(dictionary& d, float v, const std::string& key);
void setUnsignedIntegerForKey(dictionary& d, std::uint64_t v, const std::string& key);
void setColorForKey(dictionary& d, const color& c, const std::string& key);

}  // namespace ns_mutable_dictionary_pzadditions

}  // namespace hvx::util

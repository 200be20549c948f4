// The four name tables of synthetic input.
#include "agent/actions/input/key_names.h"

namespace hvx::util::input {
namespace {

using name_list = std::vector<std::pair<std::string, std::uint16_t>>;

template <class value>
std::unordered_map<std::string, value> index_of(std::vector<std::pair<std::string, value>> const& list) {
    std::unordered_map<std::string, value> map;
    for (auto const& [name, v] : list) map.try_emplace(name, v);
    return map;
}

std::unordered_map<std::string, std::uint16_t> const& keyboard_index() {
    static auto const index = index_of(keyboard_keys());
    return index;
}

std::unordered_map<std::string, std::uint16_t> const& media_index() {
    static auto const index = index_of(media_keys());
    return index;
}

}  // namespace

name_list const& keyboard_keys() {
    static name_list const table = {
        {"1", 18},           {"2", 19},           {"3", 20},            {"4", 21},          {"5", 23},
        {"6", 22},           {"7", 26},           {"8", 28},            {"9", 25},          {"0", 29},
        {"a", 0},            {"b", 11},           {"c", 8},             {"d", 2},           {"e", 14},
        {"f", 3},            {"g", 5},            {"h", 4},             {"i", 34},          {"j", 38},
        {"k", 40},           {"l", 37},           {"m", 46},            {"n", 45},          {"o", 31},
        {"p", 35},           {"q", 12},           {"r", 15},            {"s", 1},           {"t", 17},
        {"u", 32},           {"v", 9},            {"w", 13},            {"x", 7},           {"y", 16},
        {"z", 6},            {",", 43},           {".", 47},            {";", 41},          {"'", 39},
        {"[", 33},           {"]", 30},           {"/", 44},            {"\\", 42},         {"-", 27},
        {"=", 24},           {"AltLeft", 58},     {"AltRight", 61},     {"CapsLock", 57},   {"ControlLeft", 59},
        {"ControlRight", 62}, {"MetaLeft", 55},   {"MetaRight", 54},    {"ShiftLeft", 56},  {"ShiftRight", 60},
        {"Enter", 36},       {"Space", 49},       {"Tab", 48},          {"Delete", 51},     {"End", 119},
        {"Help", 114},       {"Home", 115},       {"PageDown", 121},    {"PageUp", 116},    {"ArrowDown", 125},
        {"ArrowLeft", 123},  {"ArrowRight", 124}, {"ArrowUp", 126},     {"Escape", 53},     {"F1", 122},
        {"F2", 120},         {"F3", 99},          {"F4", 118},          {"F5", 96},         {"F6", 97},
        {"F7", 98},          {"F8", 100},         {"F9", 101},          {"F10", 109},       {"F11", 103},
        {"F12", 111},        {"F13", 105},        {"F14", 107},         {"F15", 113},       {"F16", 106},
        {"F17", 64},         {"F18", 79},         {"F19", 80},          {"F20", 90},        {"Numpad0", 82},
        {"Numpad1", 83},     {"Numpad2", 84},     {"Numpad3", 85},      {"Numpad4", 86},    {"Numpad5", 87},
        {"Numpad6", 88},     {"Numpad7", 89},     {"Numpad8", 91},      {"Numpad9", 92},    {"NumpadAdd", 69},
        {"NumpadDecimal", 65}, {"NumpadDivide", 75}, {"NumpadEnter", 76}, {"NumpadEqual", 81},
        {"NumpadMultiply", 67}, {"NumpadSubtract", 78}, {"Dictation", 176}, {"DoNotDisturb", 178},
    };
    return table;
}

name_list const& media_keys() {
    static name_list const table = {
        {"AudioVolumeUp", 0},   {"AudioVolumeDown", 1}, {"BrightnessUp", 2},    {"BrightnessDown", 3},
        {"AudioVolumeMute", 7}, {"MediaPlayPause", 16}, {"MediaTrackNext", 17}, {"MediaTrackPrevious", 18},
    };
    return table;
}

std::unordered_map<std::string, mouse_button_entry> const& mouse_buttons() {
    static std::unordered_map<std::string, mouse_button_entry> const table = {
        {"MouseClickLeft", {0, 1, 2}},    {"MouseClickRight", {1, 3, 4}},    {"MouseClickMiddle", {2, 25, 26}},
        {"MouseClickBack", {3, 25, 26}},  {"MouseClickForward", {4, 25, 26}},
    };
    return table;
}

std::unordered_map<std::string, scroll_entry> const& scroll_steps() {
    static std::unordered_map<std::string, scroll_entry> const table = {
        {"MouseScrollForward", {1, 0}},
        {"MouseScrollBackward", {-1, 0}},
        {"MouseScrollRight", {0, -1}},
        {"MouseScrollLeft", {0, 1}},
    };
    return table;
}

std::uint16_t const* keyboard_code(std::string const& name) {
    auto const& index = keyboard_index();
    auto at = index.find(name);
    return at == index.end() ? nullptr : &at->second;
}

std::uint16_t const* media_key_type(std::string const& name) {
    auto const& index = media_index();
    auto at = index.find(name);
    return at == index.end() ? nullptr : &at->second;
}

bool is_modifier(std::uint16_t code) { return code >= 54 && code <= 63; }

bool key_name_for_code(std::uint16_t code, std::string& name) {
    for (auto const* table : {&keyboard_keys(), &media_keys()}) {
        for (auto const& [n, c] : *table) {
            if (c == code) {
                name = n;
                return true;
            }
        }
    }
    return false;
}

bool has_media_key(std::vector<std::string> const& names) {
    for (auto const& name : names) {
        if (media_key_type(name)) return true;
    }
    return false;
}

}  // namespace hvx::util::input

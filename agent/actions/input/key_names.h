// The names of synthetic input: keyboard keys (macOS virtual key codes of the
// ANSI layout), media keys (system-defined key types), mouse buttons (Quartz
// button with its press and release event types) and scroll steps (line
// counts of the two wheels). Built once, read-only afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hvx::util::input {

struct mouse_button_entry {
    int button;
    int press_type;
    int release_type;
};

struct scroll_entry {
    std::int32_t first;
    std::int32_t second;
};

// Each table in its own order, as (name, value).
std::vector<std::pair<std::string, std::uint16_t>> const& keyboard_keys();
std::vector<std::pair<std::string, std::uint16_t>> const& media_keys();
std::unordered_map<std::string, mouse_button_entry> const& mouse_buttons();
std::unordered_map<std::string, scroll_entry> const& scroll_steps();

// Lookups by exact name; null when absent.
std::uint16_t const* keyboard_code(std::string const& name);
std::uint16_t const* media_key_type(std::string const& name);

// The modifier keys are the codes 54 to 63.
bool is_modifier(std::uint16_t code);

// Searches the keyboard table, then the media keys.
bool key_name_for_code(std::uint16_t code, std::string& name);
// True as soon as one name is a media key.
bool has_media_key(std::vector<std::string> const& names);

}  // namespace hvx::util::input

// What the actions controller uses of a Vexo device's special-keys-and-buttons
// feature (0x1B04): the controls it lists, their reporting flags (divert the
// button, report raw pointer or wheel movement while it is held, remap it onto
// another control), and the events of diverted controls. The Vexo protocol
// library's codec of the feature implements this interface; tests give the
// controller a fake of it. Requests take a time-out in milliseconds and
// answer false, after the codec's own log line, when the device refuses them
// or answers too little.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace hvx::devices::special_keys {

inline constexpr std::uint16_t feature_id = 0x1B04;

// One control's record as getCidInfo gives it.
struct cid_info {
    std::uint16_t aux_word = 0;         // reply bytes 2-3
    std::array<bool, 8> flags{};        // byte 4, bit 0 first
    std::uint8_t remap_mask = 0;        // byte 7: the left and right buttons swap when equal and not 0
    std::array<bool, 4> extra_flags{};  // byte 8, bits 0 to 3
    std::uint8_t aux_byte5 = 0;
    std::uint8_t aux_byte6 = 0;

    bool reprogrammable() const { return flags[4]; }
    bool divertable() const { return flags[5]; }
    bool raw_xy() const { return extra_flags[0]; }
    bool raw_wheel() const { return extra_flags[3]; }
};

// The six reporting booleans, as values and as change marks.
struct reporting_flags {
    bool divert = false;
    bool flag1 = false;
    bool raw_xy = false;
    bool flag3 = false;
    bool flag4 = false;
    bool raw_wheel = false;
};

struct pressed_buttons {
    std::array<std::uint16_t, 4> cids{};  // 0 marks an empty place
};

struct raw_mouse_movement {
    std::int16_t x = 0;
    std::int16_t y = 0;
};

struct analytics_key_event {
    struct entry {
        std::uint16_t cid = 0;
        std::uint8_t value = 0;
    };
    std::array<entry, 5> entries{};
};

struct raw_wheel_movement {
    std::uint8_t high_resolution = 0;
    std::uint8_t count = 0;
    std::int16_t delta = 0;
};

struct event_callbacks {
    std::function<void(pressed_buttons const&)> pressed;
    std::function<void(raw_mouse_movement const&)> raw_xy;
    std::function<void(analytics_key_event const&)> analytics;
    std::function<void(raw_wheel_movement const&)> raw_wheel;
    // Another host program changed the reporting of a control.
    std::function<void()> external_change;
};

class feature {
public:
    virtual ~feature() = default;
    virtual bool getCount(std::uint8_t& count, std::uint32_t timeout_ms) = 0;
    virtual bool getCidInfo(std::uint8_t index, std::uint16_t& cid, cid_info& info, std::uint32_t timeout_ms) = 0;
    virtual bool getCidReporting(std::uint16_t cid, std::uint16_t& remap_target, reporting_flags& values,
                                 std::uint32_t timeout_ms) = 0;
    virtual bool setCidReporting(std::uint16_t cid, std::uint16_t remap_target, reporting_flags const& values,
                                 reporting_flags const& change_marks, std::uint32_t timeout_ms) = 0;
    virtual bool getCapabilities(bool& reset_supported, std::uint32_t timeout_ms) = 0;
    virtual bool resetAllCidReportSettings(std::uint32_t timeout_ms) = 0;
    // The callbacks run on the device's event thread, one at a time, under
    // the feature's lock: they must not subscribe or unsubscribe.
    virtual void subscribe(event_callbacks callbacks) = 0;
    virtual void unsubscribe() = 0;
};

// The device's feature object for 0x1B04, found or made and registered on the
// device within the time-out; null when the device has none.
using feature_finder = std::function<std::shared_ptr<feature>(std::uint32_t timeout_ms)>;

}  // namespace hvx::devices::special_keys

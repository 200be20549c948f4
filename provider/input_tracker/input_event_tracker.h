// The user's keyboard and mouse, watched system-wide through a listen-only
// event tap on a thread of its own and handed on as small records, so that
// the highlight endpoint can recenter the effect on arrow keys and end a
// frozen effect or the focus screen at the next input. Without the
// accessibility trust, when the desktop refuses the tap, or when the system
// refuses its thread, the tracker exists but does not run.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace hvx::platform::input {
class event_tap;
struct tap_event;
}  // namespace hvx::platform::input

namespace hvx::input_tracker {

struct keyboard_event {
    std::uint16_t key_code = 0;  // the macOS virtual key code
    bool pressed = false;
};

struct mouse_event {
    struct move_part {
        std::int32_t dx = 0;
        std::int32_t dy = 0;
    };
    struct scroll_part {
        float first = 0;   // vertical wheel, positive up
        float second = 0;  // horizontal wheel, positive to the right
    };
    struct button_part {
        std::int32_t number = 0;  // 1 left, 2 right, 3 middle, 4 and 5 the side buttons, 6 any other
        bool pressed = false;
    };
    std::optional<move_part> move;
    std::optional<scroll_part> scroll;
    std::optional<button_part> button;
};

// Which mouse events a tracker with a mouse callback watches.
inline constexpr std::uint32_t track_mouse_moved = 1;
inline constexpr std::uint32_t track_scroll_wheel = 2;
inline constexpr std::uint32_t track_mouse_buttons = 4;

class input_event_tracker {
public:
    using keyboard_callback = std::function<void(keyboard_event const&)>;
    using mouse_callback = std::function<void(mouse_event const&)>;

    virtual ~input_event_tracker() = default;
    virtual bool is_running() const = 0;

protected:
    keyboard_callback keyboard_;
    mouse_callback mouse_;
};

class input_event_tracker_osx : public input_event_tracker {
public:
    // Always an object; is_running tells whether it watches. Blocks until the
    // tap thread listens. Either callback may be empty.
    static std::unique_ptr<input_event_tracker_osx> create(keyboard_callback keyboard, mouse_callback mouse,
                                                           std::uint32_t mouse_selection);
    // Stops the tap thread and waits for it: no callback runs afterwards.
    ~input_event_tracker_osx() override;

    bool is_running() const override { return thread_.joinable(); }

    // The event mask of a tracker with these callbacks (Quartz event-type bits).
    static std::uint64_t event_mask(bool keyboard, bool mouse, std::uint32_t mouse_selection);

private:
    input_event_tracker_osx() = default;
    void start(std::uint32_t mouse_selection);
    void on_event(hvx::platform::input::tap_event const& event);

    std::unique_ptr<hvx::platform::input::event_tap> tap_;
    std::thread thread_;
};

}  // namespace hvx::input_tracker

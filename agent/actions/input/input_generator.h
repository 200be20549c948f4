// Synthetic keyboard, mouse-button, scroll, media-key and text input, named
// by text (key_names.h) and posted through the desktop's input layer
// (platform/input). A generator keeps the modifiers it considers held and the
// click sequence between calls: one generator per action or sequence, never
// shared between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace hvx::platform::input {
class event_sink;
}

namespace hvx::util::input {

class InputGenerator {
public:
    virtual ~InputGenerator() = default;
    // One named input. A modifier key only updates the held modifiers unless
    // its own event is asked for.
    virtual bool generate_key(std::string const& name, bool pressed, bool post_modifier_events) = 0;
    // A key combination: events for its non-modifier keys, each carrying the
    // combination's modifiers; released in reverse order.
    virtual bool generate_keys(std::vector<std::string> const& names, bool pressed) = 0;
    virtual bool generate_unicode(std::u16string const& text, bool pressed) = 0;
    // One pixel scroll: 40 pixels per unit, the second wheel negated.
    virtual bool generate_scroll(double first, double second) = 0;

    static std::unique_ptr<InputGenerator> create();
};

class InputGeneratorImpl : public InputGenerator {
public:
    InputGeneratorImpl();
    ~InputGeneratorImpl() override;

    bool generate_key(std::string const& name, bool pressed, bool post_modifier_events) override;
    bool generate_keys(std::vector<std::string> const& names, bool pressed) override;
    bool generate_unicode(std::u16string const& text, bool pressed) override;
    bool generate_scroll(double first, double second) override;

private:
    bool ensure_source();
    hvx::platform::input::event_sink* sink_without_log();
    std::uint64_t flags() const { return left_modifier_flags_ | right_modifier_flags_ | other_modifier_flags_; }
    void update_modifier(std::uint16_t code, bool pressed);
    bool mouse_button(int button, int press_type, bool pressed);

    std::unique_ptr<hvx::platform::input::event_sink> source_;
    std::uint64_t left_modifier_flags_ = 0;
    std::uint64_t right_modifier_flags_ = 0;
    std::uint64_t other_modifier_flags_ = 0;
    std::int64_t click_count_ = 0;
    std::int64_t last_press_ns_ = 0;
};

}  // namespace hvx::util::input

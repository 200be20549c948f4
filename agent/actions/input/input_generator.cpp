// The input generator over the desktop's input layer.
#include "agent/actions/input/input_generator.h"

#include "agent/actions/input/key_names.h"
#include "common/util/log.h"
#include "platform/input/input_events.hpp"

#include <chrono>

namespace hvx::util::input {
namespace {

namespace pi = hvx::platform::input;

// Turns key, button and scroll names, text and scroll amounts into events on the desktop's input
// sink, which is opened on first need and then kept. generate_key() tries a name as mouse button,
// scroll step, keyboard key and media key, in that order. generate_keys() drives it for
// combinations: it resets the modifier words, presses in the given order and releases in reverse.
// Modifiers are tracked in three words, for left, right and other keys, and the flags go out with
// the button, scroll-step and ordinary key events.
enum class word { left, right, other };

struct modifier_bit {
    word flag_word;
    std::uint64_t bit;
};

// Left and right keys share one desktop bit, so the word tells them apart: releasing code 56
// clears shift in the left word and leaves a shift set by code 60 in the right one. Any unlisted
// code maps to the fn flag, so callers check is_modifier() first.
modifier_bit modifier_of(std::uint16_t code) {
    switch (code) {
        case 54: return {word::right, pi::flag_command};
        case 55: return {word::left, pi::flag_command};
        case 56: return {word::left, pi::flag_shift};
        case 57: return {word::other, pi::flag_alpha_shift};
        case 58: return {word::left, pi::flag_option};
        case 59: return {word::left, pi::flag_control};
        case 60: return {word::right, pi::flag_shift};
        case 61: return {word::right, pi::flag_option};
        case 62: return {word::right, pi::flag_control};
        default: return {word::other, pi::flag_secondary_fn};
    }
}

// A steady clock keeps changes of the wall clock from stretching or shrinking the measured gap
// between two presses.
std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string joined(std::vector<std::string> const& names) {
    std::string text;
    for (auto const& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

}  // namespace

std::unique_ptr<InputGenerator> InputGenerator::create() { return std::make_unique<InputGeneratorImpl>(); }

InputGeneratorImpl::InputGeneratorImpl() = default;
InputGeneratorImpl::~InputGeneratorImpl() = default;

hvx::platform::input::event_sink* InputGeneratorImpl::sink_without_log() {
    // A failed open leaves the pointer null, so the next call tries again. The generator owns the
    // sink; callers only borrow it.
    if (!source_) source_ = pi::current().open();
    return source_.get();
}

// Must succeed before source_ is used directly. The scroll paths use sink_without_log() instead,
// because they log a failure of their own.
bool InputGeneratorImpl::ensure_source() {
    if (sink_without_log()) return true;
    hvx::util::log_error("[InputGeneratorImpl] failed to create source\n");
    return false;
}

void InputGeneratorImpl::update_modifier(std::uint16_t code, bool pressed) {
    auto const m = modifier_of(code);
    std::uint64_t& w = m.flag_word == word::left    ? left_modifier_flags_
                       : m.flag_word == word::right ? right_modifier_flags_
                                                    : other_modifier_flags_;
    if (pressed) {
        w |= m.bit;
    } else {
        w &= ~m.bit;
    }
}

bool InputGeneratorImpl::mouse_button(int button, int, bool pressed) {
    if (!ensure_source()) return false;
    auto location = source_->pointer();
    if (!location) {
        hvx::util::log_error("[InputGeneratorImpl] failed to create location event\n");
        return false;
    }
    // Only a press changes the click count. The release goes out with the count of its press, so
    // both halves of a double click carry 2.
    if (pressed) {
        auto const interval_ms = static_cast<std::int64_t>(pi::current().double_click_interval() * 1000.0);
        auto const now = steady_now_ns();
        // The interval is compared in nanoseconds: 0.5 gives 500 ms, or 500000000 ns. Four
        // presses, each within the interval of the one before, count 1, 2, 3, 3.
        if (now - last_press_ns_ <= interval_ms * 1000000) {
            if (click_count_ < 3) ++click_count_;
        } else {
            click_count_ = 1;
        }
        last_press_ns_ = now;
    }
    if (!source_->button(button, pressed, click_count_, flags(), *location)) {
        hvx::util::log_error("[InputGeneratorImpl] failed to create mouse event\n");
        return false;
    }
    return true;
}

bool InputGeneratorImpl::generate_key(std::string const& name, bool pressed, bool post_modifier_events) {
    if (auto const& buttons = mouse_buttons(); buttons.count(name)) {
        auto const& entry = buttons.at(name);
        return mouse_button(entry.button, entry.press_type, pressed);
    }
    if (auto const& steps = scroll_steps(); steps.count(name)) {
        // A scroll step happens entirely on the press. Its release reports success, so letting go
        // of a combination that contains one does not count as failed.
        if (!pressed) return true;
        auto const& entry = steps.at(name);
        auto* sink = sink_without_log();
        if (!sink || !sink->scroll_lines(entry.first, entry.second, flags())) {
            hvx::util::log_error("[InputGeneratorImpl] failed to create event for scroll input\n");
            return false;
        }
        return true;
    }
    if (auto const* code = keyboard_code(name)) {
        bool const modifier = is_modifier(*code);
        if (modifier) {
            // The flags are updated before the early return below, so without an event of its own
            // the modifier still affects the keys that follow it.
            update_modifier(*code, pressed);
            if (!post_modifier_events) return true;
        }
        if (!ensure_source()) return false;
        // A modifier's own event carries only what the desktop gives it.
        if (!source_->key(*code, pressed, modifier ? 0 : flags())) {
            hvx::util::log_error("[InputGeneratorImpl] failed to create keyboard event\n");
            return false;
        }
        return true;
    }
    if (auto const* type = media_key_type(name)) {
        if (!ensure_source()) return false;
        if (!source_->media_key(*type, pressed)) {
            hvx::util::log_error("[InputGeneratorImpl] failed to create NS event\n");
            return false;
        }
        return true;
    }
    hvx::util::log_error("[InputGeneratorImpl] failed to process name: %s\n", name.c_str());
    return false;
}

bool InputGeneratorImpl::generate_keys(std::vector<std::string> const& names, bool pressed) {
    if (names.empty()) {
        hvx::util::log_error("[InputGeneratorImpl] empty names\n");
        return false;
    }
    // Each call starts with no modifiers, so nothing carries over from the press call to the
    // matching release call.
    left_modifier_flags_ = right_modifier_flags_ = other_modifier_flags_ = 0;
    bool failed = false;
    if (pressed) {
        // If the third of three names fails, the second and then the first are released, but not
        // the third. The results of these releases are ignored, as the call already counts as
        // failed.
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (generate_key(names[i], true, false)) continue;
            // Nothing of a combination that did not go down may stay held.
            for (std::size_t j = i; j-- > 0;) generate_key(names[j], false, false);
            failed = true;
            break;
        }
    } else {
        // The reset above emptied the words, so the modifiers of the combination are first marked
        // as held again. For a modifier followed by a letter, the letter is then released with the
        // modifier still set, and the modifier is cleared last.
        for (auto const& name : names) {
            if (auto const* code = keyboard_code(name); code && is_modifier(*code)) update_modifier(*code, true);
        }
        // A key that cannot be let go does not keep the others down.
        for (auto it = names.rbegin(); it != names.rend(); ++it) {
            if (!generate_key(*it, false, false)) failed = true;
        }
    }
    if (failed) {
        hvx::util::log_error("[InputGeneratorImpl] failed to generate input for names: %s, pressed: %d\n",
                             joined(names).c_str(), pressed ? 1 : 0);
        return false;
    }
    return true;
}

// The text goes to the sink as it is, without name lookup and without the tracked modifier flags.
bool InputGeneratorImpl::generate_unicode(std::u16string const& text, bool pressed) {
    if (!ensure_source()) return false;
    if (!source_->text(text, pressed)) {
        hvx::util::log_error("[InputGeneratorImpl] failed to create keyboard event\n");
        return false;
    }
    return true;
}

bool InputGeneratorImpl::generate_scroll(double first, double second) {
    // The conversion cuts towards zero after scaling: 1.5 becomes 60, while 0.02 becomes 0. The
    // second axis has its sign flipped, so 0.5 becomes -20.
    auto const wheel1 = static_cast<std::int32_t>(first * 40);
    auto const wheel2 = -static_cast<std::int32_t>(second * 40);
    auto* sink = sink_without_log();
    if (!sink) {
        hvx::util::log_error("[InputGeneratorImpl] failed to create event for scroll input\n");
        return false;
    }
    // With shift held the desktop turns the scroll sideways.
    bool const shifted = (sink->modifier_flags() & pi::flag_shift) != 0;
    // With shift held, both amounts go into the second argument: 40 and -20 are sent as (0, 20).
    // The shift state comes from the sink, not from the modifier words kept here.
    if (!(shifted ? sink->scroll_pixels(0, wheel1 + wheel2) : sink->scroll_pixels(wheel1, wheel2))) {
        hvx::util::log_error("[InputGeneratorImpl] failed to create event for scroll input\n");
        return false;
    }
    return true;
}

}  // namespace hvx::util::input

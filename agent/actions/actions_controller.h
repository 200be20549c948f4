// The reprogrammable buttons of a Vexo mouse, keyboard or presenter as the
// agent's own actions: over the device's special-keys feature (0x1B04) it
// learns the controls that can be diverted, keeps one backend_action per
// control, decides which reporting flags each needs, feeds the diverted
// button, pointer and wheel events into their triggers, swaps the primary
// buttons, and restores the device's reporting when another host program
// changed it. The option classes create one per device and call it on the
// device's worker thread.
#pragma once

#include "agent/actions/backend_action.h"
#include "agent/actions/special_keys.h"
#include "agent/devices/framework/core/action_fifo.h"
#include "agent/devices/framework/core/action_repeater.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vexo {
class IHidDevice;
}

namespace hvx::devices {

class actions_controller {
public:
    static constexpr std::uint32_t find_timeout_ms = 5000;
    static constexpr std::uint32_t request_timeout_ms = 2000;
    static constexpr std::uint16_t left_button = 0x50;
    static constexpr std::uint16_t right_button = 0x51;
    static constexpr std::chrono::milliseconds flush_period{200};
    static constexpr int flush_attempts = 5;

    struct callbacks {
        std::function<void()> zodez_avovu_switch;
        std::function<void()> toggle_precision_mode;
        std::function<void(std::int16_t delta)> horizontal_scroll;
        std::function<void(std::uint16_t control, common_options::glarion_effect)> highlight_effect_change;
        haptic_player haptic_play;  // empty when the device has no haptics
    };

    // Null when the device has no special-keys feature.
    static std::unique_ptr<actions_controller> create(special_keys::feature_finder const& find, callbacks calls,
                                                      std::string name, action_fifo& fifo);
    // Over the device's own codec of the feature.
    static std::unique_ptr<actions_controller> create(std::shared_ptr<vexo::IHidDevice> device, callbacks calls,
                                                      std::string name, action_fifo& fifo);
    actions_controller(std::shared_ptr<special_keys::feature> feature, callbacks calls, std::string name,
                       action_fifo& fifo);
    ~actions_controller();
    actions_controller(actions_controller const&) = delete;
    actions_controller& operator=(actions_controller const&) = delete;

    std::vector<std::uint16_t> get_control_ids() const;
    bool get_action(std::uint16_t control, common_options::action_state& state);
    bool set_action(std::uint16_t control, common_options::action_state const& state);
    bool supports_gesture(std::uint16_t control);
    bool supports_horizontal_scrolling(std::uint16_t control);
    bool get_control_options(std::uint16_t control, bool& horizontal_scrolling);
    bool set_horizontal_scrolling(std::uint16_t control, bool enabled);
    bool swap_buttons_supported() const { return swap_buttons_supported_; }
    void set_swap_buttons_supported(bool supported) { swap_buttons_supported_ = supported; }
    bool model_quirk() const { return model_quirk_; }
    void set_model_quirk(bool quirk) { model_quirk_ = quirk; }
    bool get_swap_buttons(bool& swapped);
    bool set_swap_buttons(bool swap);
    bool detach_all();
    void apply_authorization(bool authorized);
    bool reset_cid_settings();
    void visit_controls() const {}

    // The feature's events (its event thread).
    void on_pressed_buttons(special_keys::pressed_buttons const& event);
    void on_raw_mouse_movement(special_keys::raw_mouse_movement const& event);
    void on_raw_wheel_movement(special_keys::raw_wheel_movement const& event);
    void cid_reporting_external_change_notification();
    // One attempt of the flush after an external change; attempt 1 only waits.
    bool flush_cid_reporting(int attempt);

private:
    void init_backend_actions_map();
    backend_action* find(std::uint16_t control);
    bool set_cid_reporting(std::uint16_t control, bool divert, bool raw_wheel, bool raw_xy);
    bool get_cid_reporting(std::uint16_t control, bool& divert, bool& raw_wheel, bool& raw_xy);

    bool swapped_ = false;
    bool swap_buttons_supported_ = false;
    bool model_quirk_ = false;
    action_fifo& fifo_;
    std::string name_;
    std::map<std::uint16_t, std::unique_ptr<backend_action>> backend_actions_;
    std::map<std::uint16_t, bool> pressed_;  // held controls, each with whether the wheel turned meanwhile
    callbacks callbacks_;
    std::unique_ptr<action_repeater> flush_repeater_;
    std::shared_ptr<special_keys::feature> feature_;
};

}  // namespace hvx::devices

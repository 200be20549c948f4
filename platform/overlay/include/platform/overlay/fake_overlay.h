// Overlay windows for tests: each records what was done to it and keeps the
// last content it committed.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "platform/overlay/overlay.h"

namespace hvx::platform::overlay {

struct fake_window_record {
    std::uint64_t id = 0;
    screens::pixel_rect frame;
    int level = 0;
    bool ignores_mouse = false;
    bool visible = false;
    int times_shown = 0;
    bool destroyed = false;
    std::vector<double> opacities;  // every value set, in order
    int commits = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // the last committed content, top row first

    double opacity() const { return opacities.empty() ? 1.0 : opacities.back(); }
    // The committed pixel (x, y from the top-left) as blue, green, red, alpha.
    std::array<std::uint8_t, 4> pixel(int x, int y) const;
};

class fake_factory : public factory {
public:
    // Each window's record, in order of creation.
    const std::vector<std::shared_ptr<fake_window_record>>& windows() const { return windows_; }
    // The records of the windows that exist and are shown.
    std::vector<std::shared_ptr<fake_window_record>> shown() const;
    // When set, create() answers null, as without a desktop.
    void set_unavailable(bool unavailable) { unavailable_ = unavailable; }

    std::unique_ptr<window> create() override;
    int event_fd() override { return -1; }
    void dispatch() override {}

private:
    std::vector<std::shared_ptr<fake_window_record>> windows_;
    bool unavailable_ = false;
    std::uint64_t next_id_ = 0x1000;
};

}  // namespace hvx::platform::overlay

// The controller side on fake layers: two 1920 x 1080 screens side by side
// (numbers 1 and 2), a main queue driven by hand on a clock of its own, a
// recording graphics device, overlay windows, capture service and pointer,
// and the log lines the library writes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macos/FeaturesMetal/PFFeatureMetal.h"
#include "macos/PFDesktop.h"
#include "macos/PFPresenterFeatureController.h"
#include "macos/presentation_helper.h"
#include "platform/gpu/fake_gpu.h"
#include "platform/overlay/fake_overlay.h"
#include "platform/screen_capture/fake_screen_capture.h"
#include "platform/screens/fake_screens.h"

namespace hvx::highlights::testing {

namespace screens = platform::screens;
namespace gpu = platform::gpu;
namespace overlay = platform::overlay;
namespace capture = platform::screen_capture;

// Every pointer move, in root pixels, and the location it answers.
class recording_pointer : public PFPointer {
public:
    std::optional<screens::point> location() override { return position; }
    void moveTo(screens::point root) override {
        moves.push_back(root);
        position = root;
        if (journal) journal->push_back("warp");
    }
    std::optional<screens::point> position = screens::point{0, 0};
    std::vector<screens::point> moves;
    std::vector<std::string>* journal = nullptr;
};

class highlight_fixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Runs what the main queue holds now.
    void run() { queue_.runUntilIdle(); }
    void advance(double seconds);
    PFPresenterFeatureController& controller() { return *PFPresenterFeatureController::instance(); }

    // The pointer at a desktop position (root row = primary's height - 1 - y).
    void set_mouse(double x, double y);
    // Settings as the bridge builds them from the library's defaults.
    static util::dictionary default_settings();
    // The draws of one graphics view, in order.
    std::vector<gpu::fake_draw> draws_of(const PFFeatureViewMetal* view) const;
    std::vector<std::string> logged() const { return *logged_; }

    PFMainQueue queue_;
    screens::fake_screens screens_;
    overlay::fake_factory windows_;
    gpu::fake_device_provider gpus_;
    std::shared_ptr<gpu::fake_device> device_ = std::make_shared<gpu::fake_device>();
    capture::fake_service capture_;
    recording_pointer pointer_;
    std::shared_ptr<std::vector<std::string>> logged_ = std::make_shared<std::vector<std::string>>();
};

}  // namespace hvx::highlights::testing

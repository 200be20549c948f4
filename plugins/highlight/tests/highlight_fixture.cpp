// The fake-layer fixture; see highlight_fixture.h.
#include "tests/highlight_fixture.h"

#include "macos/FeaturesMetal/PFFeatureMetal.h"
#include "macos/PFView.h"
#include "manager/presenter_feature_controller_osx.h"

namespace hvx::highlights::testing {

void highlight_fixture::SetUp() {
    queue_.setTestNow(PFMainQueue::clock::time_point(std::chrono::hours(1)));
    queue_.claim();
    screens_.set_screens(screens::fake_screens::side_by_side(2, 1920, 1080));
    screens::install(&screens_);
    gpus_.devices = {device_};
    PFDesktop desktop;
    desktop.queue = &queue_;
    desktop.windows = &windows_;
    desktop.gpus = &gpus_;
    desktop.capture = &capture_;
    desktop.pointer = &pointer_;
    PFInstallDesktop(desktop);
    auto lines = logged_;
    PFSetLogSink([lines](const std::string& line) { lines->push_back(line); });
    util::presentation_helper_data::instance().set_presentation_status(false);
    util::presentation_helper_data::instance().set_presentation_screen_number(-1);
}

void highlight_fixture::TearDown() {
    PFPresenterFeatureController::resetInstanceForTesting();
    PFDisplayPendingViews();
    PFSetLogSink(nullptr);
    PFInstallDesktop(PFDesktop{});
    screens::install(nullptr);
}

void highlight_fixture::advance(double seconds) {
    queue_.advance(std::chrono::duration_cast<PFMainQueue::clock::duration>(std::chrono::duration<double>(seconds)));
}

void highlight_fixture::set_mouse(double x, double y) {
    pointer_.position = screens::point{x, 1080 - 1 - y};
}

util::dictionary highlight_fixture::default_settings() {
    return presenter_feature_controller_osx::settings_dictionary(4, 40, 40, 0xFFFF0900, 0xB2000000, 0xFFFFFFFF,
                                                                 0xFF000000, false, false, false, false);
}

std::vector<gpu::fake_draw> highlight_fixture::draws_of(const PFFeatureViewMetal* view) const {
    std::vector<gpu::fake_draw> result;
    for (auto const& d : device_->draws) {
        if (view != nullptr && d.target == view->drawTarget()) result.push_back(d);
    }
    return result;
}

}  // namespace hvx::highlights::testing

// The display scaling tracker on a fake display source: what it reports at
// construction, on a screen change and on a flush, and that nothing reaches
// it once it is gone.
#include "plugins/integration/monitor_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Plays the display source for the tests below. The constructor installs the fake as the process's
// source, so it must stand before the tracker under test and outlive it; the destructor takes it
// out again for the next test. The tracker subscribes through watch(), and change_to() then drives
// its callback synchronously, so a test can check the collected reports on the next line.
// Destroying the subscription empties the callback slot, which is how the last test sees that the
// tracker has let go.
class fake_display : public hvx::display_source {
public:
    struct watch : subscription {
        explicit watch(fake_display& owner) : owner(owner) {}
        ~watch() override { owner.changed = nullptr; }
        fake_display& owner;
    };

    fake_display() { hvx::install_display_source(this); }
    ~fake_display() override { hvx::install_display_source(nullptr); }

    int main_display_height() override { return height; }
    std::unique_ptr<subscription> watch(std::function<void()> f) override {
        changed = std::move(f);
        ++watches;
        // The method watch hides the struct of the same name, so the type has to be written with
        // the keyword struct here.
        return std::make_unique<struct watch>(*this);
    }

    // A screen change as the source reports it.
    void change_to(int h) {
        // The height is stored first, since a callback that reads main_display_height() must see
        // the new one.
        height = h;
        if (changed) changed();
    }

    int height = 1080;
    int watches = 0;
    std::function<void()> changed;
};

struct reports {
    std::vector<double> values;
    std::function<void(double)> callback() {
        // The lambda holds this object's address, so a reports must outlive the tracker that calls
        // it.
        return [this](double v) { values.push_back(v); };
    }
};

TEST(monitor_tracker, reports_the_main_display_height_over_1080_at_once) {
    struct row {
        int height;
        double scaling;
    };
    for (row const& r : {row{2160, 2.0}, row{1080, 1.0}, row{1440, 1.3333}}) {
        fake_display display;
        display.height = r.height;
        reports seen;
        hvx::monitor_tracker_osx tracker(seen.callback());
        ASSERT_EQ(seen.values.size(), 1u) << r.height;
        EXPECT_NEAR(seen.values[0], r.scaling, 0.0001) << r.height;
    }
}

TEST(monitor_tracker, a_change_of_half_a_hundredth_or_less_waits_for_a_flush) {
    fake_display display;
    reports seen;
    hvx::monitor_tracker_osx tracker(seen.callback());
    display.change_to(1085);  // 1.00463
    EXPECT_EQ(seen.values.size(), 1u);
    EXPECT_TRUE(tracker.flush());
    ASSERT_EQ(seen.values.size(), 2u);
    EXPECT_NEAR(seen.values[1], 1085 / 1080.0, 1e-9);

    // The yardstick is the last reported value, not the last seen one. Measured from 1080, the
    // next step to 1086 would be a move of 0.00556 and would be reported.
    display.change_to(1080);
    display.change_to(1086);  // 1.00556 from 1.00463 is too little, from the flushed value too
    EXPECT_EQ(seen.values.size(), 2u);
    display.change_to(1092);  // 1.0111: more than 0.005 from 1.00463
    ASSERT_EQ(seen.values.size(), 3u);
    EXPECT_NEAR(seen.values[2], 1092 / 1080.0, 1e-9);
}

TEST(monitor_tracker, a_move_of_more_than_half_a_hundredth_is_reported) {
    fake_display display;
    reports seen;
    hvx::monitor_tracker_osx tracker(seen.callback());
    display.change_to(1086);  // 1.00556
    ASSERT_EQ(seen.values.size(), 2u);
    EXPECT_NEAR(seen.values[1], 1.00556, 0.00001);
}

TEST(monitor_tracker, a_flush_of_the_same_height_reports_again_and_no_display_fails) {
    fake_display display;
    reports seen;
    hvx::monitor_tracker_osx tracker(seen.callback());
    EXPECT_TRUE(tracker.flush());
    EXPECT_EQ(seen.values, (std::vector<double>{1.0, 1.0}));
    // Set without a callback, so only the flush meets this height.
    display.height = 1;
    EXPECT_FALSE(tracker.flush());
    display.change_to(0);
    EXPECT_EQ(seen.values.size(), 2u);
}

TEST(monitor_tracker, nothing_reaches_a_tracker_once_it_is_destroyed) {
    fake_display display;
    reports seen;
    {
        hvx::monitor_tracker_osx tracker(seen.callback());
    }
    EXPECT_EQ(display.changed, nullptr);
    display.change_to(2160);
    EXPECT_EQ(seen.values.size(), 1u);
}

}  // namespace

// The scaling of the main display (its pixel height over 1080), reported
// at once, on every flush and whenever a screen change moves it by more than
// 0.005. The X11 tracker watches RandR screen changes on a connection of its
// own, served on the main run loop; tests install a fake display source.
#pragma once

#include "common/util/non_copyable.h"

#include <functional>
#include <memory>
#include <mutex>

namespace hvx {

// Where the tracker reads the main display and hears of its changes.
class display_source {
public:
    class subscription {
    public:
        virtual ~subscription() = default;
    };

    virtual ~display_source() = default;
    // The main display's height in pixels; below 2 when there is none.
    virtual int main_display_height() = 0;
    // The function is called on the main run loop after each change of the
    // screens; destroying the subscription ends the calls.
    virtual std::unique_ptr<subscription> watch(std::function<void()> changed) = 0;
};

// The installed source, else the X11 one on DISPLAY's server.
display_source& current_display_source();
void install_display_source(display_source* replacement);
display_source& x11_display_source();

class monitor_tracker : private hvx::util::non_copyable {
public:
    explicit monitor_tracker(std::function<void(double)> callback) : callback(std::move(callback)) {}
    virtual ~monitor_tracker() = default;
    // Measures again and reports the value even when unchanged; false when
    // the display height is not usable.
    virtual bool flush() = 0;

protected:
    double scaling = 1.0;
    std::function<void(double)> callback;
};

class monitor_tracker_osx;

// What a screen notice reaches: the tracker while it lives, nothing once it
// is being destroyed.
class monitor_tracker_delegate : public std::enable_shared_from_this<monitor_tracker_delegate> {
public:
    void set_tracker(monitor_tracker_osx* t);
    void notify();

private:
    std::mutex mutex;
    monitor_tracker_osx* tracker = nullptr;
};

class monitor_tracker_osx : public monitor_tracker {
public:
    // Starts watching and reports the current scaling once.
    explicit monitor_tracker_osx(std::function<void(double)> callback);
    // Stops watching; the callback is never called afterwards.
    ~monitor_tracker_osx() override;

    bool flush() override;
    // Reports only a move of more than 0.005.
    void update();

private:
    std::mutex mutex;
    std::unique_ptr<display_source::subscription> observer;
    std::shared_ptr<monitor_tracker_delegate> delegate;
};

}  // namespace hvx

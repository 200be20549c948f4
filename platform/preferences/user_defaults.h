// The system's input settings under the names and in the units of the macOS
// user defaults that the device options read ("KeyRepeat",
// "InitialKeyRepeat", "com.apple.mouse.swapLeftRightButton", ...), and a
// notice when they change. The X11 backend derives them from the server's
// XKB controls and pointer settings; a key the desktop has no setting for is
// absent. Tests install fake_user_defaults.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace hvx::platform::preferences {

// Destroying it ends the notices; no call of its function runs afterwards
// (unless destroyed from inside that call).
class change_watch {
public:
    virtual ~change_watch() = default;
};

class user_defaults {
public:
    virtual ~user_defaults() = default;
    // Whether the settings can be read at all.
    virtual bool available() = 0;
    virtual std::optional<double> number(std::string const& key) = 0;
    // The function runs on the backend's thread after each change.
    virtual std::unique_ptr<change_watch> watch(std::function<void()> changed) = 0;
};

// The installed defaults, else the X11 ones.
user_defaults& current();
void install(user_defaults* replacement);

// From the X server on DISPLAY:
// - "KeyRepeat": the auto-repeat interval in units of 15 ms;
// - "InitialKeyRepeat": the auto-repeat delay in units of 15 ms, or 300000
//   when auto-repeat is off;
// - "com.apple.mouse.swapLeftRightButton": 1 when the pointer mapping swaps
//   buttons 1 and 3;
// - "com.apple.swipescrolldirection": 1 when it swaps buttons 4 and 5;
// - "com.apple.mouse.scaling": the pointer acceleration (numerator over
//   denominator) halved, so that the server's usual 2 gives 1.0.
// Changes: XKB controls notices and pointer mapping notices (a change of the
// acceleration alone sends no notice).
user_defaults& x11_defaults();

class fake_user_defaults : public user_defaults {
public:
    fake_user_defaults();
    ~fake_user_defaults() override;
    bool available() override { return is_available; }
    std::optional<double> number(std::string const& key) override;
    std::unique_ptr<change_watch> watch(std::function<void()> changed) override;

    void set(std::string const& key, double value);
    void remove(std::string const& key);
    // Calls every watch, as a change notice would.
    void notify();
    int watches();

    bool is_available = true;

    struct shared;

private:
    std::shared_ptr<shared> shared_;
};

}  // namespace hvx::platform::preferences

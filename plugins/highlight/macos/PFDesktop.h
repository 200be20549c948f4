// What the highlight library's controller side and effects use of the
// desktop, in one place: the main queue, overlay windows, graphics devices,
// screen capture and the system pointer; the screens come from the
// platform's installed screen source. The library's runtime installs the X11
// backends; tests install fakes.
#pragma once

#include <optional>
#include <string>

#include "macos/PFMainQueue.h"
#include "platform/screen_capture/screen_capture.h"
#include "platform/gpu/gpu.h"
#include "platform/overlay/overlay.h"
#include "platform/screens/screens.h"

namespace hvx::highlights {

// The system pointer in root-window pixels (y down from the top of the
// root window).
class PFPointer {
public:
    virtual ~PFPointer() = default;
    // None without a desktop.
    virtual std::optional<platform::screens::point> location() = 0;
    // Moves the pointer as the user would: applications see a movement, and
    // a drag while a button is held.
    virtual void moveTo(platform::screens::point root) = 0;
};

struct PFDesktop {
    PFMainQueue* queue = nullptr;
    platform::overlay::factory* windows = nullptr;
    platform::gpu::device_provider* gpus = nullptr;
    platform::screen_capture::service* capture = nullptr;
    PFPointer* pointer = nullptr;
};

// The installed desktop; every member is set.
PFDesktop& PFCurrentDesktop();
void PFInstallDesktop(const PFDesktop& desktop);
PFMainQueue& PFMainQueueGet();

// The system's screens now, the primary first.
std::vector<platform::screens::screen> PFScreens();

// One line on standard error, as the platform's log function writes it;
// tests may take the lines instead.
void PFLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PFSetLogSink(std::function<void(const std::string&)> sink);
// "<Class: 0x...>", the text an object gives of itself in a log line.
std::string PFDescribe(const char* class_name, const void* object);

}  // namespace hvx::highlights

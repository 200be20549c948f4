// The process's desktop backend.
#include "platform/queries/desktop_backend.h"

#include "platform/queries/linux_desktop.h"

#include <atomic>

namespace hvx::platform::desktop {

namespace {

std::atomic<backend*> installed{nullptr};

}  // namespace

backend& current() {
    if (auto* replacement = installed.load()) return *replacement;
    static linux_desktop native{linux_sources::system()};
    return native;
}

void install(backend* replacement) { installed.store(replacement); }

}  // namespace hvx::platform::desktop

// The installed desktop and the log function; see PFDesktop.h.
#include "macos/PFDesktop.h"

#include "macos/PFView.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace hvx::highlights {
namespace {

PFDesktop g_desktop;

std::mutex& sink_mutex() {
    static auto* m = new std::mutex();
    return *m;
}

std::function<void(const std::string&)>& sink() {
    static auto* s = new std::function<void(const std::string&)>();
    return *s;
}

}  // namespace

PFDesktop& PFCurrentDesktop() { return g_desktop; }

void PFInstallDesktop(const PFDesktop& desktop) {
    g_desktop = desktop;
    // The display cycle closes every turn of the queue.
    if (desktop.queue != nullptr && !desktop.queue->hasTurnEndHooks()) {
        desktop.queue->addTurnEndHook(&PFDisplayPendingViews);
    }
}

PFMainQueue& PFMainQueueGet() { return *g_desktop.queue; }

std::vector<platform::screens::screen> PFScreens() { return platform::screens::current().screens(); }

void PFSetLogSink(std::function<void(const std::string&)> s) {
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

void PFLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    {
        std::lock_guard lock(sink_mutex());
        if (sink()) {
            sink()(text);
            return;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(stderr, "%s.%03ld %s[%d:%ld] %s\n", stamp, now.tv_nsec / 1000000, program_invocation_short_name,
                 static_cast<int>(getpid()), static_cast<long>(syscall(SYS_gettid)), text);
}

std::string PFDescribe(const char* class_name, const void* object) {
    char text[128];
    std::snprintf(text, sizeof text, "<%s: %p>", class_name, object);
    return text;
}

}  // namespace hvx::highlights

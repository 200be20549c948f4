// Maps each desktop query of the master endpoints onto the platform layer.
#include "agent/core/master/system_platform_queries.h"

#include "platform/queries/platform_queries.h"

namespace hvx::master {
namespace {

class zone_watch final : public time_zone_watch {
public:
    explicit zone_watch(std::function<void(std::string)> on_change) { watcher_.create(std::move(on_change)); }

private:
    hvx::util::platform::time_zone_watcher watcher_;
};

}  // namespace

platform_queries system_platform_queries() {
    namespace platform = hvx::util::platform;
    platform_queries queries;
    queries.request_mic_access = [](std::function<void(bool)> answer) { platform::request_mic_access(std::move(answer)); };
    queries.open_mic_privacy_settings = [] { return platform::open_mic_privacy_settings(); };
    queries.has_screen_capture_access = [] { return platform::has_screen_capture_access(); };
    queries.request_screen_capture_access = [] { return platform::request_screen_capture_access(); };
    queries.current_time_zone = [] { return platform::current_time_zone(); };
    queries.watch_time_zone = [](std::function<void(std::string)> on_change) -> std::unique_ptr<time_zone_watch> {
        return std::make_unique<zone_watch>(std::move(on_change));
    };
    return queries;
}

}  // namespace hvx::master

// The integration manager; see integration_manager.h.
#include "plugins/integration/integration_manager.h"

#include "common/ipc/integration_paths.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "plugins/integration/app_keystroke.h"
#include "proto/hvx/protocol/settings.pb.h"

namespace hvx {
namespace {

namespace paths = hvx::integration_paths;
using hvx::protocol::Result;

constexpr char scaling_key[] = "monitor_scaling";

void broadcast_scaling(double scaling) {
    hvx::protocol::settings::KeyValue value;
    value.set_key(scaling_key);
    value.set_double_value(scaling);
    hvx::router::broadcast(paths::monitor_scaling, value);
}

}  // namespace

integration_manager::integration_manager() {
    add_set(paths::init, member_handler(&integration_manager::init), nullptr);
    add_set(paths::mic_toggle, member_handler(&integration_manager::mic_toggle), nullptr);
    add_set(paths::camera_toggle, member_handler(&integration_manager::camera_toggle), nullptr);
    add_set(paths::monitor_scaling, member_handler(&integration_manager::monitor_scaling), nullptr);
    add_broadcast(paths::monitor_scaling, std::make_shared<hvx::protocol::settings::KeyValue>());
}

integration_manager::~integration_manager() {
    // The manager's own routes first: their handlers use the members below.
    remove_routes();
}

integration_manager::status integration_manager::init(request_ptr r) {
    auto replacement = std::make_unique<monitor_tracker_osx>(broadcast_scaling);
    tracker = std::move(replacement);
    return r->complete_success();
}

integration_manager::status integration_manager::mic_toggle(request_ptr r) {
    bool const zoom_acted = zoom.client().micToggle() || zoom_mic_toggle();
    bool const teams_acted = teams_mic_toggle();
    if (zoom_acted || teams_acted) mic_unmute();
    return r->complete_success();
}

integration_manager::status integration_manager::camera_toggle(request_ptr r) {
    bool const zoom_acted = zoom.client().cameraToggle() || zoom_camera_toggle();
    bool const teams_acted = teams_camera_toggle();
    if (!zoom_acted && !teams_acted) hvx::util::log_info("Camera toggle not possible\n");
    return r->complete_success();
}

integration_manager::status integration_manager::monitor_scaling(request_ptr r) {
    if (!tracker) return r->complete(Result::FAULTED, "Monitor tracker not initialized");
    if (tracker->flush()) return r->complete_success();
    return r->complete(Result::FAULTED, "Error flushing monitor scaling");
}

}  // namespace hvx

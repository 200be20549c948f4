// The per-device provider keeper.
#include "agent/core/provider_keeper.h"

#include "agent/actions/action_engine.h"
#include "common/ipc/router.h"
#include "common/util/log.h"
#include "proto/hvx/protocol/util.pb.h"

namespace hvx::devices {

// Keeps two separate states for one device, the provider trigger in the action engine and the
// registration sent over the router, and acts only when a state would change. The destructor asks
// for both to be switched off.
provider_keeper::provider_keeper(std::string device_id) : device_id_(std::move(device_id)) {}

provider_keeper::~provider_keeper() {
    keep_provider(false);
    set_registration(false);
}

void provider_keeper::keep_provider(bool activate) {
    if (active_ == activate) return;
    namespace ae = hvx::action_engine;
    ae::provider_params params;
    params.operation = activate ? ae::provider_params::register_trigger : ae::provider_params::unregister_trigger;
    params.device_id = device_id_;
    auto* engine = ae::action_engine::instance();
    // active_ follows only a successful execute, so after a refusal, or with no engine, the same
    // call passes the check above and tries again.
    if (engine && engine->execute(ae::provider_action, params)) {
        active_ = activate;
        return;
    }
    hvx::util::log_error("[provider_keeper] Failed to %s provider keeper for the device: %s\n",
                         activate ? "activate" : "deactivate", device_id_.c_str());
}

void provider_keeper::set_registration(bool registered) {
    if (registered_ == registered) return;
    hvx::protocol::util::StringValue device;
    device.set_value(device_id_);
    hvx::router::set(registered ? registration_path : unregistration_path, device);
    registered_ = registered;
}

void provider_keeper::set_enabled(bool enabled) {
    // Neither step depends on the other: the registration is sent even when the engine refused the
    // provider.
    keep_provider(enabled);
    set_registration(enabled);
}

}  // namespace hvx::devices

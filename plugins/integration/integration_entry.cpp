// The plug-in's two entry points and its globals. The plug-in's copies of
// the shared utilities keep their process-wide objects in slots of their
// own; init points them at the host's objects, deinit lets go of them.
#include "common/ipc/router.h"
#include "common/util/features.h"
#include "common/util/log_manager.h"
#include "common/util/main_runloop.h"
#include "plugins/integration/integration_manager.h"

#include <memory>
#include <mutex>

namespace {

std::mutex init_mutex;
std::unique_ptr<hvx::integration_manager> manager;

}  // namespace

extern "C" __attribute__((visibility("default"))) void integration_init(hvx::util::log_manager* log,
                                                                         hvx::router::router* router,
                                                                         hvx::util::main_runloop* runloop,
                                                                         hvx::features* features) {
    std::lock_guard lock(init_mutex);
    if (log != nullptr) hvx::util::log_manager::adopt(log);
    if (router != nullptr) hvx::router::router::adopt(router);
    if (runloop != nullptr) hvx::util::main_runloop::adopt(runloop);
    if (features != nullptr) hvx::features::adopt(features);
    // The router takes one SET handler a path: the older manager's routes
    // must be gone before the new manager registers its own, or the new one
    // would be left without routes once the older one went.
    manager.reset();
    manager = std::make_unique<hvx::integration_manager>();
}

extern "C" __attribute__((visibility("default"))) void integration_deinit() {
    std::lock_guard lock(init_mutex);
    manager.reset();
    hvx::features::forget();
    hvx::util::main_runloop::forget();
    hvx::router::router::forget();
    hvx::util::log_manager::forget();
}

// See platform_detection.h.
#include "agent/core/master/platform_detection.h"

#include "common/util/log.h"
#include "detection/bluetooth_detector.hpp"
#include "detection/device_detection.hpp"
#include "detection/scheduler.hpp"
#include "platform/bluetooth/bluetooth_service.hpp"

namespace hvx::master {
namespace {

class bluetooth_service final : public hvx::core_service {
public:
    bluetooth_service() : scheduler_(device_detection::make_main_runloop_scheduler()) {
        if (!scheduler_) {
            hvx::util::log_error("[detection] no main run loop: no Bluetooth detector\n");
            return;
        }
        device_detection::bluetooth_detector::create(*scheduler_,
                                                     hvx::platform::bluetooth::shared_bluetooth_system()->classic());
    }
    ~bluetooth_service() override { device_detection::bluetooth_detector::release(); }

private:
    std::unique_ptr<device_detection::scheduler> scheduler_;
};

// The detection owner with the scheduler its detectors run on; the owner goes first.
class scheduled_detection final : public device_detection::device_detection_base {
public:
    std::unique_ptr<device_detection::scheduler> scheduler;
    std::unique_ptr<device_detection::device_detection_base> detection;
};

}  // namespace

hvx::service_factory bluetooth_detector_service() {
    return []() -> std::unique_ptr<hvx::core_service> { return std::make_unique<bluetooth_service>(); };
}

detection_factory platform_detection_factory() {
    return [](device_detection::detection_config const& config)
               -> std::unique_ptr<device_detection::device_detection_base> {
        auto owned = std::make_unique<scheduled_detection>();
        owned->scheduler = device_detection::make_main_runloop_scheduler();
        if (!owned->scheduler) {
            hvx::util::log_error("[detection] no main run loop: devices are not detected\n");
            return nullptr;
        }
        owned->detection = device_detection::make_device_detection(
            config, device_detection::platform_detection_services(*owned->scheduler,
                                                                  device_detection::bluetooth_detector::instance()));
        return owned;
    };
}

}  // namespace hvx::master

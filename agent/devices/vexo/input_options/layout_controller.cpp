// The layout controller.
#include "agent/devices/vexo/input_options/layout_controller.h"

#include "agent/devices/vexo/responders/vexo_responder.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::util::log_error;
using hvx::util::log_info;

namespace {
// Holds a keyboard on one platform index for one host by writing that index back when the device
// reports a different one. Choosing a layout looks up the index among the device's descriptors,
// subscribes to platform changes and then corrects the current state. After that, change events
// lead to a compare-and-write, while an external change notice restarts a flush that writes
// without comparing. These paths share the chosen index, and the value 0xFF in it means there is
// nothing to enforce.
constexpr std::uint8_t undefined_platform = 0xFF;
// A platform change made on the keyboard, which the user meant.
constexpr auto manual_source = static_cast<vexo::PlatformSource>(3);
constexpr auto windows_kind = static_cast<vexo::PlatformKind>(1);
constexpr auto mac_kind = static_cast<vexo::PlatformKind>(6);

const char* yes_no(bool on) { return on ? "TRUE" : "FALSE"; }
}  // namespace

std::unique_ptr<layout_controller> make_layout_controller(vexo::IHidDevice& device, const std::string& device_id,
                                                          action_fifo& worker) {
  auto feature = acquire_feature<vexo::Feature4531MultiPlatform>(device);
  if (!feature) return nullptr;
  log_info("[layout_controller] Reported Multi Platform feature [%s]\n", device_id.c_str());
  vexo::MultiPlatformInfo info;
  if (!feature->getFeatureInfos(info)) {
    log_error("[layout_controller] Failed to get Multi Platform feature info [%s]\n", device_id.c_str());
    return nullptr;
  }
  // Both abilities are required: one to notice the platform, the other to write it. Lacking either
  // gives no controller, the same result as a missing feature.
  if (!info.osDetection || !info.setHostPlatform) {
    log_info("[layout_controller] Multi Platform feature doesn't support osDetection: %s or setHostPlatform: %s [%s]\n",
             yes_no(info.osDetection), yes_no(info.setHostPlatform), device_id.c_str());
    return nullptr;
  }
  return std::make_unique<layout_controller>(std::move(feature), info.currentHost, device_id, worker);
}

layout_controller::layout_controller(std::shared_ptr<vexo::Feature4531MultiPlatform> feature, std::uint8_t host_index,
                                     std::string device_id, action_fifo& worker)
    : option_controller(std::move(feature), std::move(device_id), worker), host_index_(host_index) {}

// Stops while this class's fields and its flush override still exist; in the base destructor both
// would already be gone.
layout_controller::~layout_controller() { stop(); }

bool layout_controller::set_layout(std::uint32_t wanted) {
  if (!feature_) {
    log_error("[layout_controller] Component Multi Platform not supported [%s]\n", log_id());
    return false;
  }
  // Asking again for the layout in force costs no device traffic. A failed attempt leaves the
  // layout at disabled, so repeating that request goes through all the steps again.
  if (wanted == layout_) return true;
  // The old choice is dropped before anything can fail, and the new one is recorded only at the
  // very end, so get_layout reports disabled after a failure. The undefined index also makes an
  // apply_platform call that was already posted give up.
  layout_ = disabled;
  platform_index_ = undefined_platform;
  if (wanted > mac) {
    log_error("[layout_controller] Failed to convert the layout to the supported platform [%s]\n", log_id());
    return false;
  }
  if (wanted == disabled) {
    feature_->unsubscribe();
    return true;
  }
  // Windows (2) takes the windows kind; automatic (1) and mac (3) both take the mac kind.
  const auto kind = wanted == windows ? windows_kind : mac_kind;
  vexo::MultiPlatformInfo info;
  if (!feature_->getFeatureInfos(info)) {
    log_error("[layout_controller] Failed to get Keyboard Layout info [%s]\n", log_id());
    return false;
  }
  bool found = false;
  // Stops at the first descriptor of the wanted kind. One that cannot be read is skipped, since a
  // later one may still match.
  for (int index = 0; index < info.descriptorCount && !found; ++index) {
    vexo::PlatformDescriptor descriptor;
    if (!feature_->getPlatformDescriptor(static_cast<std::uint8_t>(index), descriptor)) {
      hvx::util::log_warn("[layout_controller] Failed to get Platform Descriptor with index: %d [%s]\n", index, log_id());
      continue;
    }
    if (descriptor.platform != kind) continue;
    // The device's own index is kept, not the position in the list: a match at position 2 whose
    // platformIndex is 5 stores 5.
    platform_index_ = descriptor.platformIndex;
    found = true;
  }
  // A descriptor that itself reports 0xFF is refused too, because the other methods read that
  // value as no platform chosen.
  if (!found || platform_index_ == undefined_platform) {
    log_error("[layout_controller] Failed to get current platform index [%s]\n", log_id());
    return false;
  }
  // Subscribing comes after the index is known, so the callbacks have a target, and before the
  // host's platform is read, so a change made between the read and the write is still reported.
  feature_->subscribe([this](vexo::PlatformStatus status) { platform_change_event(status); },
                      [this] {
                        log_info("[layout_controller] External change notification for Multi Platform state [%s]\n",
                                 log_id());
                        restart_flush();
                      });
  vexo::HostPlatform host;
  if (!feature_->getHostPlatform(host_index_, host)) {
    log_error("[layout_controller] Failed to get platform configuration for index: %d [%s]\n", host_index_, log_id());
    return false;
  }
  if (!apply_platform(host.platformIndex)) {
    log_error("[layout_controller] Failed to update the current platform [%s]\n", log_id());
    return false;
  }
  layout_ = wanted;
  return true;
}

bool layout_controller::get_layout(std::uint32_t& layout) {
  if (!feature_) {
    log_error("[layout_controller] Component Multi Platform not supported [%s]\n", log_id());
    return false;
  }
  layout = layout_;
  return true;
}

bool layout_controller::apply_platform(std::uint8_t current) {
  if (!feature_) {
    log_error("[layout_controller] Component Multi Platform not supported [%s]\n", log_id());
    return false;
  }
  if (platform_index_ == undefined_platform) {
    log_error("[layout_controller] The current platform index not defined [%s]\n", log_id());
    return false;
  }
  // Nothing is written when the host is already on the chosen index, so an event that merely
  // reports this controller's own write does not set off another.
  if (current == platform_index_) return true;
  log_info("[layout_controller] Forcing keyboard to the system layout [%s]\n", log_id());
  if (!feature_->setHostPlatform(host_index_, platform_index_)) {
    log_error("[layout_controller] Failed to set platform index: %d for host index: %d [%s]\n", platform_index_,
              host_index_, log_id());
    return false;
  }
  return true;
}

// Lets through only changes for this controller's host that were not made on the keyboard itself,
// so the user's manual switch stands.
void layout_controller::platform_change_event(const vexo::PlatformStatus& status) {
  if (status.hostIndex != host_index_) {
    log_info("[layout_controller] Ignore platform change event with external host index: %d for host index: %d [%s]\n",
             status.hostIndex, host_index_, log_id());
    return;
  }
  if (status.source == manual_source) {
    log_info("[layout_controller] Ignore platform change event for manual layout change [%s]\n", log_id());
    return;
  }
  // The index is copied because the status belongs to the caller. The chosen index is read only
  // when the task runs, so the comparison uses the layout in force by then.
  post([this, current = status.platformIndex] { apply_platform(current); });
}

bool layout_controller::flush(int attempt) {
  if (!feature_) {
    log_error("[layout_controller] Component Multi Platform not supported [%s]\n", log_id());
    return true;
  }
  // The first attempt writes nothing and returns false; attempt 2 is the earliest that reaches the
  // device.
  if (attempt <= 1) return false;
  if (platform_index_ == undefined_platform) {
    log_error("[layout_controller] The current platform index not defined [%s]\n", log_id());
    return false;
  }
  // Unlike apply_platform, this writes without asking for the current index, as the external
  // change notice carries none.
  if (!feature_->setHostPlatform(host_index_, platform_index_)) {
    log_error("[layout_controller] Failed to set the system layout [%s]\n", log_id());
    return false;
  }
  log_info("[layout_controller] Flush Multi Platform index: %d for host index: %d [%s]\n", platform_index_, host_index_,
           log_id());
  return true;
}

}  // namespace hvx::devices

// The updater's one endpoint under "/internal/elevated": the verified copy
// into the protected updates folder, the installer launch and the crash-event
// routes; it owns the updater's other endpoints.
#pragma once

#include <memory>

#include "common/ipc/endpoint_base.h"
#include "updater/firmware_mode.h"
#include "updater/platform_specific.h"
#include "updater/updater_main.h"

namespace hvx::elevated {

namespace paths {
inline constexpr char copy_file[] = "/internal/elevated/copy_file";
inline constexpr char launch_installer[] = "/internal/elevated/launch_installer";
inline constexpr char manage_events[] = "/internal/elevated/sentry/manage_events";
inline constexpr char get_events[] = "/internal/elevated/sentry/get_events";
inline constexpr char remove_event[] = "/internal/elevated/sentry/remove_event";
}  // namespace paths

namespace sentry_texts {
inline constexpr char get_events_wrong_format[] = "[sentry] get_events: wrong format";
inline constexpr char get_events_no_store[] = "[sentry] get_events: updater handler not initialized";
inline constexpr char remove_event_wrong_format[] = "[sentry] remove_event: wrong format";
inline constexpr char remove_event_no_store[] = "[sentry] remove_event: updater handler not initialized";
}  // namespace sentry_texts

class elevated_endpoint_impl : public hvx::router::endpoint_base {
 public:
  // Empties the updates folder: nothing copied by an earlier run survives.
  elevated_endpoint_impl();
  ~elevated_endpoint_impl() override;

 private:
  // Built first and destroyed last, in this order.
  platform_specific_mac platform_;
  hvx::updates::updates_external_fwu firmware_;

  using request_ptr = std::shared_ptr<hvx::router::request>;
  hvx::router::request::status on_copy_file(request_ptr r);
  hvx::router::request::status on_launch_installer(request_ptr r);
  hvx::router::request::status on_get_events(request_ptr r);
  hvx::router::request::status on_remove_event(request_ptr r);
};

// The factories of the updater program: the endpoint and the crash-event store.
std::unique_ptr<hvx::updater::service> make_elevated_endpoint();
std::unique_ptr<hvx::updater::service> make_crash_event_store();

}  // namespace hvx::elevated

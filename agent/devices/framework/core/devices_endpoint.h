// The agent's whole device side: owns the product catalog and the cloud-sync
// provider for its life, and starts and stops as one group the product
// packager, the notification distributor, the device manager and device
// detection. Serves the device list, the supported products, a refresh, the
// suspend and resume around sleep and the hand-over to cloud sync.
#pragma once

#include <memory>

#include "agent/devices/framework/core/catalog/product_catalog.h"
#include "agent/devices/framework/core/device_family.h"
#include "agent/devices/framework/core/device_manager.h"
#include "agent/devices/framework/core/notification_distributor.h"
#include "agent/devices/framework/core/packager/product_packager.h"
#include "common/ipc/endpoint_base.h"

namespace hvx::master {

namespace device_routes {
inline constexpr const char* devices = "/devices";
inline constexpr const char* supported = "/devices/supported";
inline constexpr const char* refresh = "/devices/refresh";
inline constexpr const char* detection_suspend = "/internal/device_detection_suspend";
inline constexpr const char* detection_resume = "/internal/device_detection_resume";
inline constexpr const char* send_to_sync = "/internal/devices/brakmor";
}  // namespace device_routes

class devices_endpoint : public hvx::router::endpoint_base {
 public:
  // Registers the routes on the process router and starts the devices. Build
  // and destroy it on the main run loop, where its routes run.
  explicit devices_endpoint(device_services services);
  ~devices_endpoint() override;

  const product_catalog& catalog() const { return catalog_; }
  bool devices_started() const { return packager_ != nullptr; }

 private:
  hvx::router::request::status get_devices(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status get_supported(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status refresh(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status suspend_detection(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status resume_detection(std::shared_ptr<hvx::router::request> request);
  hvx::router::request::status send_to_sync(std::shared_ptr<hvx::router::request> request);

  void start_devices();
  void stop_devices();
  device_detection::detection_config create_detection_config();

  static product_catalog::catalogs catalogs_of(const device_services& services);

  device_services services_;
  std::unique_ptr<notification_distributor> distributor_;
  std::unique_ptr<device_manager> device_manager_;
  std::unique_ptr<hvx::packager::product_packager> packager_;
  std::unique_ptr<device_detection::device_detection_base> detection_;
  std::unique_ptr<hvx::devices::provisioning_status_provider_interface> provisioning_;
  product_catalog catalog_;
};

}  // namespace hvx::master

// The devices endpoint: routes, device-object life and the detection configuration.
#include "agent/devices/framework/core/devices_endpoint.h"

#include "agent/updates/provisioning/provisioning_status_provider.h"
#include "common/util/log.h"

namespace hvx::master {

using hvx::router::request;

namespace {

device_detection::usb_filter to_filter(const std::vector<hvx::devices::usb_id>& ids) {
  device_detection::usb_filter filter;
  for (const auto& [vid, pid] : ids) filter.add(vid, pid);
  return filter;
}

template <class Record>
device_detection::detection_callbacks<Record> forward_to(notification_distributor* distributor,
                                                         void (notification_distributor::*arrival)(const Record&),
                                                         void (notification_distributor::*removal)(const Record&)) {
  return {[distributor, arrival](const Record& r) { (distributor->*arrival)(r); },
          [distributor, removal](const Record& r) { (distributor->*removal)(r); }};
}

}  // namespace

detection_factory make_detection_factory(device_detection::detection_services services) {
  return [services](const device_detection::detection_config& config) {
    return device_detection::make_device_detection(config, services);
  };
}

product_catalog::catalogs devices_endpoint::catalogs_of(const device_services& services) {
  product_catalog::catalogs members;
  for (const auto& family : services.families) {
    if (family.catalog) members.emplace(family.role, family.catalog);
  }
  return members;
}

devices_endpoint::devices_endpoint(device_services services)
    : services_(std::move(services)), catalog_(catalogs_of(services_)) {
  auto bind = [this](request::status (devices_endpoint::*handler)(std::shared_ptr<request>)) {
    return [this, handler](std::shared_ptr<request> r) { return (this->*handler)(std::move(r)); };
  };
  add_get(device_routes::devices, bind(&devices_endpoint::get_devices), nullptr);
  add_get(device_routes::supported, bind(&devices_endpoint::get_supported), nullptr);
  add_set(device_routes::refresh, bind(&devices_endpoint::refresh), nullptr);
  add_subscribe(device_routes::detection_suspend, bind(&devices_endpoint::suspend_detection));
  add_subscribe(device_routes::detection_resume, bind(&devices_endpoint::resume_detection));
  add_set(device_routes::send_to_sync, bind(&devices_endpoint::send_to_sync), nullptr);
  provisioning_ = services_.make_provider ? services_.make_provider()
                                          : hvx::provisioning::provisioning_status_provider::create();
  start_devices();
}

devices_endpoint::~devices_endpoint() { stop_devices(); }

void devices_endpoint::start_devices() {
  // A refresh while suspended starts the devices, and the resume that follows
  // must not build a second set beside them.
  if (packager_) return;
  if (!provisioning_) {
    hvx::util::log_error("devices not started: no provisioning status provider\n");
    return;
  }
  try {
    packager_ = std::make_unique<hvx::packager::product_packager>(*provisioning_);
    distributor_ = std::make_unique<notification_distributor>(catalog_);
    device_manager_ = std::make_unique<device_manager>(catalog_, *packager_, *provisioning_, *distributor_, services_);
    if (services_.make_detection) detection_ = services_.make_detection(create_detection_config());
  } catch (const std::exception& e) {
    hvx::util::log_error("devices not started: %s\n", e.what());
    stop_devices();
  } catch (...) {
    hvx::util::log_error("devices not started\n");
    stop_devices();
  }
}

void devices_endpoint::stop_devices() {
  detection_.reset();
  device_manager_.reset();
  distributor_.reset();
  packager_.reset();
}

device_detection::detection_config devices_endpoint::create_detection_config() {
  device_detection::detection_config config;
  auto* d = distributor_.get();
  config.bluetooth.filter = catalog_.bluetooth_filter();
  config.bluetooth.callbacks = forward_to<device_detection::bt_info>(
      d, &notification_distributor::os_reported_bt_arrival, &notification_distributor::os_reported_bt_removal);
  for (const auto& m : catalog_.collect_hid_usages()) {
    config.hid.filter.add(m.vendor_id, m.product_id, m.usage_page, m.usage);
  }
  config.hid.callbacks = forward_to<device_detection::hid_info>(
      d, &notification_distributor::os_reported_hid_arrival, &notification_distributor::os_reported_hid_removal);
  config.camera.filter = to_filter(catalog_.camera_usb_ids());
  config.camera.excluded = to_filter(catalog_.camera_vendor_ids());
  config.camera.callbacks = forward_to<device_detection::usb_info>(
      d, &notification_distributor::os_reported_camera_arrival, &notification_distributor::os_reported_camera_removal);
  config.usb.filter = to_filter(catalog_.auxiliary_usb_ids());
  config.usb.callbacks = forward_to<device_detection::usb_info>(
      d, &notification_distributor::os_reported_usb_arrival, &notification_distributor::os_reported_usb_removal);
  config.audio.callbacks = forward_to<device_detection::audio_info>(
      d, &notification_distributor::os_reported_audio_arrival, &notification_distributor::os_reported_audio_removal);
  return config;
}

request::status devices_endpoint::get_devices(std::shared_ptr<request> r) {
  if (!packager_) return r->complete_success(hvx::protocol::devices::Devices());
  return r->complete_success(packager_->list_devices());
}

request::status devices_endpoint::get_supported(std::shared_ptr<request> r) {
  return r->complete_success(catalog_.portfolio().to_protocol());
}

request::status devices_endpoint::refresh(std::shared_ptr<request> r) {
  hvx::util::log_info("Refreshing the list of devices\n");
  stop_devices();
  start_devices();
  return r->complete_success();
}

request::status devices_endpoint::suspend_detection(std::shared_ptr<request> r) {
  stop_devices();
  return r->complete_success();
}

request::status devices_endpoint::resume_detection(std::shared_ptr<request> r) {
  start_devices();
  return r->complete_success();
}

request::status devices_endpoint::send_to_sync(std::shared_ptr<request> r) {
  if (packager_) {
    packager_->send_devices_to_sync();
  } else {
    hvx::util::log_warn("can't send devices to sync, no packager\n");
  }
  return r->complete_success();
}

}  // namespace hvx::master

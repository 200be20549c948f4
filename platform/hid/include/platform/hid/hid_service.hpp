// The HID device layer: which HID devices are present, their hot-plug, and connections that
// send output and feature reports and deliver input reports. One backend per process, chosen
// at start-up: the kernel's hidraw devices (hidapi and libudev) or the device bus.
//
// A HID node's properties use the names the detection code reads: "VendorID", "ProductID",
// "SerialNumber", "Product", "Transport", "LocationID", "PhysicalDeviceUniqueID",
// "ReportDescriptor" (hex) and, derived from it, "DeviceUsagePairs", "PrimaryUsagePage",
// "PrimaryUsage" and "MaxInputReportSize"/"MaxOutputReportSize"/"MaxFeatureReportSize".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/devices/device_node.hpp"
#include "platform/devices/watch.hpp"

namespace hvx::platform::bus {
class client;
}

namespace hvx::platform::hid {

// Why an open, a write or a report fetch failed: the backend's text and its result code, the
// number the log lines of the HID transport carry (the bus answer's "code", -errno of the kernel call
// for hidraw, the general error when the backend gives none).
struct hid_failure {
  std::string text;
  int code = 0;
};
// The general error of the system the suite was written for, which the device bus also
// answers refused opens and writes with.
inline constexpr int general_error_code = -536870212;

class hid_connection {
 public:
  using input_callback = std::function<void(std::vector<std::uint8_t> report)>;
  virtual ~hid_connection() = default;

  // Input reports go to the callback on the backend's delivery thread, one at a time and in
  // arrival order, from now until stop(). `on_gone` runs once if the device goes away. False,
  // logged, when the backend's reader cannot be had (the system refused its thread): nothing
  // is delivered then, and the opening that called it fails.
  virtual bool start(input_callback on_input, std::function<void()> on_gone) = 0;
  // No callback runs once stop() has returned; it must not be called from a callback.
  virtual void stop() = 0;
  // From now on, input reports that come while one of this connection's writes waits for its
  // answer may be handed to the input callback on the writing thread itself (the device bus's
  // connection; the kernel's has no such wait). For a user that holds nothing its callback takes
  // while it writes, and whose callback never writes or waits for a write.
  virtual void deliver_on_writer(bool on) {}

  // An output report as the device's report id and the bytes that carry it: for id 0 the
  // report without id byte, for any other id the whole report with its id byte first.
  virtual bool set_output_report(std::uint8_t report_id, std::span<const std::uint8_t> data, std::string& error) = 0;
  // The same with the backend's result code; a backend without codes reports the general error.
  virtual bool set_output_report(std::uint8_t report_id, std::span<const std::uint8_t> data, hid_failure& failure) {
    failure.code = general_error_code;
    return set_output_report(report_id, data, failure.text);
  }
  // The same, ended as failed once `abandoned` holds while the report waits for the device's
  // answer (the device bus's connection asks it; the kernel's write ends by its own time-out).
  // An empty `abandoned` makes it the form above.
  virtual bool set_output_report(std::uint8_t report_id, std::span<const std::uint8_t> data, hid_failure& failure,
                                 const abandon_check& abandoned) {
    (void)abandoned;
    return set_output_report(report_id, data, failure);
  }
  virtual bool set_feature_report(std::uint8_t report_id, std::span<const std::uint8_t> data, std::string& error) = 0;
  // Reads at most `length` bytes of a feature report into `data`.
  virtual bool get_feature_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                                  std::string& error) = 0;
  // Fetches an input report by GET_REPORT on the control pipe (not from the interrupt stream
  // that start() delivers): at most `length` bytes into `data`, laid out as feature reports are
  // (for id 0 the report without id byte, for any other id the id byte first).
  virtual bool get_input_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                                std::string& error) = 0;
  // Both with the backend's result code; a backend without codes reports the general error.
  virtual bool get_feature_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                                  hid_failure& failure) {
    failure.code = general_error_code;
    return get_feature_report(report_id, length, data, failure.text);
  }
  virtual bool get_input_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                                hid_failure& failure) {
    failure.code = general_error_code;
    return get_input_report(report_id, length, data, failure.text);
  }
  // The same, ended as failed once `abandoned` holds while the fetch waits for the device.
  virtual bool get_input_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                                hid_failure& failure, const abandon_check& abandoned) {
    (void)abandoned;
    return get_input_report(report_id, length, data, failure);
  }

 protected:
  // For a backend that implements the coded form: the text form through it.
  bool set_output_report_by_code(std::uint8_t report_id, std::span<const std::uint8_t> data, std::string& error) {
    hid_failure failure;
    const bool sent = set_output_report(report_id, data, failure);
    if (!sent) error = failure.text;
    return sent;
  }
  bool get_report_by_code(bool feature, std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                          std::string& error) {
    hid_failure failure;
    const bool got = feature ? get_feature_report(report_id, length, data, failure)
                             : get_input_report(report_id, length, data, failure);
    if (!got) error = failure.text;
    return got;
  }
};

class hid_service {
 public:
  using node_callback = std::function<void(const device_node&)>;
  virtual ~hid_service() = default;

  virtual std::vector<device_node> devices() = 0;
  // Arrivals and removals from now on, on the backend's thread; a removal carries the node
  // as it arrived.
  virtual watch_ptr watch(node_callback arrival, node_callback removal) = 0;
  // Null with the reason in `error` when the device cannot be opened.
  virtual std::unique_ptr<hid_connection> open(const device_node& node, std::string& error) = 0;
  // The same with the backend's result code; a backend without codes reports the general error.
  virtual std::unique_ptr<hid_connection> open(const device_node& node, hid_failure& failure) {
    failure.code = general_error_code;
    return open(node, failure.text);
  }
  // Why no device can be listed now (no connection to the device bus: the emulator not reached
  // yet, or its reader thread refused), so that an empty listing tells nothing of the devices;
  // empty when the listing stands for them.
  virtual std::string unreachable() { return {}; }

 protected:
  // For a backend that implements the coded form: the text form through it.
  std::unique_ptr<hid_connection> open_by_code(const device_node& node, std::string& error) {
    hid_failure failure;
    auto connection = open(node, failure);
    if (!connection) error = failure.text;
    return connection;
  }
};

// The process's backend: the bus when CADRO_DEVICE_BUS is set, else the kernel.
std::shared_ptr<hid_service> shared_hid_service();
std::shared_ptr<hid_service> make_native_hid_service();
// Null client: the process's shared connection.
std::shared_ptr<hid_service> make_bus_hid_service(std::shared_ptr<bus::client> client);

}  // namespace hvx::platform::hid

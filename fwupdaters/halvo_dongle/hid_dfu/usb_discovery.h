// Which USB devices are attached and where: a live list of the devices that pass a set of
// filters, kept by the platform's arrivals and removals, with change notices on a run loop;
// and the access object for one USB device (binding, opening, standard descriptors, driver
// information).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fwupdaters/halvo_dongle/hid_dfu/run_loop.h"
#include "fwupdaters/halvo_dongle/logger.h"
#include "platform/devices/watch.hpp"
#include "platform/usb/usb_service.hpp"

namespace bk {

// Result codes of the USB device access.
namespace usb_return {
inline constexpr std::uint32_t success = 0;
inline constexpr std::uint32_t error = 0xE00002BC;
inline constexpr std::uint32_t no_resources = 0xE00002BE;
inline constexpr std::uint32_t not_open = 0xE00002D9;
inline constexpr std::uint32_t bad_argument = 0xE00002C2;
inline constexpr std::uint32_t underrun = 0xE00002E7;
inline constexpr std::uint32_t overrun = 0xE00002E8;
inline constexpr std::uint32_t not_found = 0xE00002F0;
}  // namespace usb_return

// The platform's USB layer the discovery uses: the process's own, or the one a test set; an
// empty one restores the process's.
std::shared_ptr<hvx::platform::usb::usb_service> usbService();
void setUsbService(std::shared_ptr<hvx::platform::usb::usb_service> service);

class UsbIdentifier {
 public:
  UsbIdentifier() { invalidate(); }
  UsbIdentifier(std::uint16_t vendor, std::uint16_t product, std::uint32_t location) { init(vendor, product, location); }
  void init(std::uint16_t vendor, std::uint16_t product, std::uint32_t location);
  void invalidate();
  bool isInvalid() const;
  // "%04x-%04x-%08x"
  std::string string() const;
  bool initFromString(const char* text);

  std::uint16_t vendor() const { return static_cast<std::uint16_t>(m_vendor); }
  std::uint16_t product() const { return static_cast<std::uint16_t>(m_product); }
  std::uint32_t location() const { return m_location; }
  bool operator==(const UsbIdentifier& other) const {
    return m_vendor == other.m_vendor && m_product == other.m_product && m_location == other.m_location;
  }

 private:
  std::uint32_t m_vendor = 0xFFFFFFFFu;  // all ones when invalid
  std::uint32_t m_product = 0xFFFFFFFFu;
  std::uint32_t m_location = 0xFFFFFFFFu;
};

class UsbFilter {
 public:
  struct Range {
    std::uint32_t minimum = 0;
    std::uint32_t maximum = 0xFFFFFFFFu;
    void set(std::uint32_t a, std::uint32_t b) {
      minimum = a < b ? a : b;
      maximum = a < b ? b : a;
    }
    bool contains(std::uint32_t v) const { return v >= minimum && v <= maximum; }
  };

  UsbFilter() = default;
  explicit UsbFilter(std::uint16_t vendor) { this->vendor.set(vendor, vendor); }
  UsbFilter(std::uint16_t vendor, std::uint16_t product) {
    this->vendor.set(vendor, vendor);
    this->product.set(product, product);
  }
  void clear() { *this = UsbFilter(); }
  bool matches(std::uint16_t vendor, std::uint16_t product, std::uint16_t release, std::uint32_t location) const;

  std::uint32_t unused = 0;
  Range vendor, product, release, location;
};

class UsbDiscoveryEngine;

class UsbDiscovery {
 public:
  struct DeviceInfo {
    DeviceInfo() { clear(); }
    void clear();
    std::uint32_t location = 0;
    std::uint16_t vendor = 0, product = 0, release = 0;
    std::uint8_t deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0;
    std::string manufacturer, productName, serialNumber, displayName;
  };
  using ChangeCallback = std::function<void(UsbDiscovery&)>;

  explicit UsbDiscovery(hvx::logger& log);
  ~UsbDiscovery();
  UsbDiscovery(const UsbDiscovery&) = delete;
  UsbDiscovery& operator=(const UsbDiscovery&) = delete;

  void clearFilter();
  void setFilter(std::uint16_t vendor);
  void setFilter(std::uint16_t vendor, std::uint16_t product);
  void setFilter(const UsbFilter& filter);
  void setFilter(const UsbIdentifier& identifier);
  void setLocationFilter(std::uint32_t location);
  void setFilter(const std::vector<UsbFilter>& filters);

  // Lists the devices attached now and follows arrivals and removals until stop(). Change
  // notices run the callback on the discovery's own run-loop thread, or on `queue`.
  bool start();
  bool start(ChangeCallback callback);
  bool start(RunLoopCall& queue, ChangeCallback callback);
  void stop();
  bool isActive() const;
  std::size_t deviceCount() const;

  void getDevices(std::vector<UsbIdentifier>& devices) const;
  bool getDeviceAtLocation(UsbIdentifier& identifier, std::uint32_t location) const;
  bool getDeviceInfo(DeviceInfo& info, const UsbIdentifier& identifier) const;
  bool isDevicePresent(const UsbIdentifier& identifier) const;
  bool getDriverInfo(std::string& name, std::vector<std::string>& drivers, const UsbIdentifier& identifier) const;

 private:
  std::unique_ptr<UsbDiscoveryEngine> m_engine;
};

class UsbDevice {
 public:
  UsbDevice() = default;
  ~UsbDevice() { close(); }
  UsbDevice(const UsbDevice&) = delete;
  UsbDevice& operator=(const UsbDevice&) = delete;

  std::uint32_t open(const UsbIdentifier& identifier);
  std::uint32_t open(std::uint16_t vendor, std::uint16_t product, std::uint32_t location);
  std::uint32_t openLocation(std::uint32_t location);
  std::uint32_t bind(const UsbIdentifier& identifier);
  std::uint32_t bind(std::uint16_t vendor, std::uint16_t product, std::uint32_t location);
  std::uint32_t bindLocation(std::uint32_t location);
  std::uint32_t bindService(const hvx::platform::usb::usb_device& service);
  void unbind();
  void close();
  bool isBound() const { return m_bound.has_value(); }
  bool isOpen() const { return m_open; }
  const hvx::platform::usb::usb_device* device() const { return m_bound ? &*m_bound : nullptr; }

  std::uint32_t getDescriptor(void* buffer, std::size_t length, std::uint8_t type, std::uint8_t index);
  std::uint16_t chooseStringDescriptorLanguageId();
  std::uint32_t getStringDescriptor(std::string& text, std::uint8_t index, std::uint16_t languageId);
  bool isConfigured();
  std::uint32_t getDriverInfo(std::string& name, std::vector<std::string>& drivers) const;
  static std::uint32_t getDriverInfo(std::string& name, std::vector<std::string>& drivers, std::uint16_t vendor,
                                     std::uint16_t product, std::uint32_t location);

  static const char* lookupVendorName(std::uint32_t vendorId);
  static const char* lookupClassName(std::uint32_t deviceClass);
  static const char* lookupSpeedName(std::uint32_t speed);

 private:
  // vendor or product -1: any
  std::uint32_t bindMatching(int vendor, int product, std::uint32_t location);
  std::uint32_t openBound();
  // A handle for requests: the open one, else one opened for the request.
  hvx::platform::usb::usb_device_handle* requestHandle();
  std::uint32_t deviceRequest(const hvx::platform::usb::control_request& setup, std::uint8_t* data,
                              std::size_t& transferred);

  std::optional<hvx::platform::usb::usb_device> m_bound;
  bool m_open = false;
  std::unique_ptr<hvx::platform::usb::usb_device_handle> m_handle;
};

}  // namespace bk

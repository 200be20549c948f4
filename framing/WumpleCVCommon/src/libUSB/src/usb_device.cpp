// USB devices of the platform's USB layer as the daemon uses them: enumeration by interface
// class, the claimed interface, control transfers and bulk reads with libusb's time-out rules.
#include "hvx/usb/usb_device.hpp"

#include <libusb-1.0/libusb.h>

#include <typeinfo>

#include "hvx/core/errors.hpp"
#include "hvx/core/logger.hpp"
#include "platform/devices/hex.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx::usb {
namespace {

using platform::usb::transfer_status;

// The limit is per matched interface setting: InitIfHas throws on the 33rd endpoint rather than
// cutting the list short.
constexpr std::size_t max_endpoints = 32;
// The largest length the 16-bit field of a control request can hold. ControlTransfer checks
// against it before its cast, which would turn 65536 into 0.
constexpr std::size_t max_control_data = 65535;
// Sets only how many transfers a bulk read may take. A request is not split by it: every transfer
// asks for all that is still missing.
constexpr std::size_t bulk_chunk = 1048576;
constexpr std::size_t max_bulk = 2147483647;  // INT_MAX: libusb counts lengths in int
constexpr auto control_timeout = std::chrono::milliseconds(2000);
// Applies to each transfer, not to the whole read: a read of 4096 bytes may take two transfers and
// so wait about two seconds before it fails.
constexpr auto bulk_timeout = std::chrono::milliseconds(1000);
// The descriptor type byte of an endpoint, as the USB standard defines it.
constexpr std::uint8_t endpoint_descriptor = 5;

// A property that is absent or not a string gives an empty text, so a device without a serial
// number is still listed.
std::string text_of(const nlohmann::json& properties, const char* key) {
  auto it = properties.find(key);
  return it != properties.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-integer property reads as 0, so a device that reports no ids gets the id 0:0
// instead of an exception.
UsbId id_of(const nlohmann::json& properties) {
  auto number = [&](const char* key) -> std::uint16_t {
    auto it = properties.find(key);
    return it != properties.end() && it->is_number_integer() ? it->get<std::uint16_t>() : 0;
  };
  return {number("idVendor"), number("idProduct")};
}

// The libusb code of a failed transfer; a backend that gave none counts as LIBUSB_ERROR_OTHER.
int code_of(const platform::usb::transfer_result& r) {
  // A stall counts as LIBUSB_ERROR_PIPE whatever code came with it. BulkRead relies on this to
  // know a halted endpoint on a layer that gives no libusb codes.
  if (r.status == transfer_status::stall) return LIBUSB_ERROR_PIPE;
  return r.libusb_code != 0 ? r.libusb_code : LIBUSB_ERROR_OTHER;
}

}  // namespace

std::string LibUsbErrorText(int code) {
  return std::string(libusb_error_name(code)) + " - " + libusb_strerror(static_cast<libusb_error>(code));
}

// The implementation part of every info the module hands out: the USB layer it came from, the
// device as that layer reports it and, for a wrapped device, its handle and system device.
struct DeviceInfo::Impl : DeviceInfo {
  // Shared ownership keeps the layer alive for a Device built from this info, even after the
  // enumerator has gone.
  std::shared_ptr<platform::usb::usb_service> service;
  platform::usb::usb_device device;
  // Stays -1 for enumerated devices; it is used only as the argument of on_close.
  long sys_device = -1;
  std::function<void(long)> on_close;
  // Set only on the way through WrapSysDevice. It is a shared pointer so that the info stays
  // copyable; Device::Impl takes the handle over and clears its copy's reference.
  std::shared_ptr<platform::usb::usb_device_handle> handle;

  // Finds the interface of the class (alternate settings from the last to the first within each
  // interface), opens the device to learn its strings, and lets the handle go again unless it
  // is a wrapped device's.
  bool InitIfHas(std::uint8_t interface_class, bool keep_handle) {
    // Comes first because the log lines and the exception below name the device by this id.
    usb_id_ = id_of(device.node.properties);
    const auto& interfaces = device.interface_descriptors;
    const platform::usb::interface_descriptor* match = nullptr;
    // Each round handles one run of neighbouring descriptors with the same interface number and
    // stops at the first run with a match, so of several interfaces of the class the one listed
    // first wins.
    for (std::size_t first = 0; first < interfaces.size() && !match;) {
      std::size_t last = first;
      while (last + 1 < interfaces.size() && interfaces[last + 1].number == interfaces[first].number) ++last;
      // Counts down without going below zero in an unsigned type: for a run at 2 and 3, i takes 3
      // and then 2. A match at 3 is stored as 3 - 2 = 1, its offset within the run.
      for (std::size_t i = last + 1; i-- > first;) {
        if (interfaces[i].interface_class == interface_class) {
          match = &interfaces[i];
          alternate_setting_ = static_cast<int>(i - first);
          break;
        }
      }
      first = last + 1;
    }
    // False makes the enumerator leave the device out, while WrapSysDevice turns it into an
    // exception.
    if (!match) {
      HVX_LOG_DEBUG() << "USB device" << ToVenDevString(usb_id_) << "does not have interface"
                      << static_cast<int>(interface_class) << "- skip";
      return false;
    }
    interface_number_ = match->number;
    endpoints_.clear();
    std::string walk_error;
    platform::usb::for_each_descriptor(match->extra, [&](std::span<const std::uint8_t> d) {
      // Byte 1 is the descriptor's type and byte 2 the endpoint address, hence the length test: 07
      // 05 81 02 00 02 00 yields 0x81.
      if (d[1] == endpoint_descriptor && d.size() >= 3) {
        if (endpoints_.size() == max_endpoints)
          throw RuntimeErrorWithStackTrace("USB interface has more than 32 endpoints: " + ToVenDevString(usb_id_));
        endpoints_.push_back(d[2]);
      }
      return true;
    }, walk_error);
    // A wrapped device arrives with its handle and skips this. For others the open is a test: a
    // device that cannot be opened is left out of the enumeration. Without keep_handle the handle
    // is dropped at the end of the block, so an enumerator holds no device open.
    if (!handle) {
      std::string error;
      auto opened = service->open(device.node, error);
      if (!opened) {
        HVX_LOG_DEBUG() << "Cannot open USB device" << ToVenDevString(usb_id_) << error;
        return false;
      }
      if (keep_handle) handle = std::move(opened);
    }
    InitStrings();
    return true;
  }

  // Reads the strings from the node's properties, not through the handle; those not reported stay
  // empty.
  void InitStrings() {
    const auto& p = device.node.properties;
    manufacturer_name_ = text_of(p, "kUSBVendorString");
    product_name_ = text_of(p, "kUSBProductString");
    serial_number_ = text_of(p, "kUSBSerialNumberString");
    if (serial_number_.empty())
      HVX_LOG_TRACE() << "Device" << product_name_ << "does not report a serial number:" << LibUsbErrorText(0);
  }
};

DeviceInfo::DeviceInfo() = default;
// Being virtual, it makes the class polymorphic, which the dynamic_cast in Device's constructor
// needs.
DeviceInfo::~DeviceInfo() = default;
// A copy made as a plain DeviceInfo keeps the names, id and endpoints but loses the Impl part. It
// can still be read, but building a Device from it throws std::bad_cast.
DeviceInfo::DeviceInfo(const DeviceInfo&) = default;
DeviceInfo& DeviceInfo::operator=(const DeviceInfo&) = default;

struct DeviceEnumerator::Impl {
  std::shared_ptr<platform::usb::usb_service> service;
  // Held by value as the derived type, so that the references handed out can be cast back to Impl.
  // They end with the enumerator, but survive its move, since only the pointer to this struct
  // changes hands.
  std::vector<DeviceInfo::Impl> entries;
  std::string unreachable;
};

DeviceEnumerator::DeviceEnumerator(std::uint8_t interface_class) : DeviceEnumerator(UsbId{}, interface_class) {}

DeviceEnumerator::DeviceEnumerator(UsbId id, std::uint8_t interface_class)
    : DeviceEnumerator(platform::usb::shared_usb_service(), id, interface_class) {}

DeviceEnumerator::DeviceEnumerator(std::shared_ptr<platform::usb::usb_service> service, UsbId id,
                                   std::uint8_t interface_class)
    : impl_(std::make_unique<Impl>()) {
  if (!service) throw RuntimeErrorWithStackTrace("Failed to initialize libusb: " + LibUsbErrorText(LIBUSB_ERROR_OTHER));
  impl_->service = service;
  auto devices = service->devices();
  // Asked only when the layer lists nothing. Devices that are listed but do not match leave the
  // text empty, which tells "not there" from "could not look".
  if (devices.empty()) impl_->unreachable = service->unreachable();
  // The 2 is only reserved space for a search by id; further matching devices are still stored.
  impl_->entries.reserve(id == UsbId{} ? devices.size() : 2);
  for (auto& device : devices) {
    DeviceInfo::Impl entry;
    // Must be set before InitIfHas, which opens the device through it.
    entry.service = service;
    entry.device = std::move(device);
    UsbId own = id_of(entry.device.node.properties);
    // Filtering by id comes before InitIfHas, so devices with another id are never opened.
    if (id != UsbId{} && own != id) continue;
    if (entry.InitIfHas(interface_class, false)) impl_->entries.push_back(std::move(entry));
  }
}

DeviceEnumerator::~DeviceEnumerator() = default;
// Leaves the source without an Impl: it may then only be destroyed or assigned to, as even size()
// reads through the pointer.
DeviceEnumerator::DeviceEnumerator(DeviceEnumerator&&) noexcept = default;
DeviceEnumerator& DeviceEnumerator::operator=(DeviceEnumerator&&) noexcept = default;

const std::string& DeviceEnumerator::Unreachable() const { return impl_->unreachable; }

std::size_t DeviceEnumerator::size() const { return impl_->entries.size(); }

const DeviceInfo& DeviceEnumerator::Get(std::size_t index) const {
  if (index >= size())
    throw RuntimeErrorWithStackTrace("Device info index is out of device list range: " + std::to_string(index) +
                                     " of " + std::to_string(size()));
  return impl_->entries[index];
}

// Unlike Get, makes no range check: the index must be below size().
const DeviceInfo& DeviceEnumerator::operator[](std::size_t index) const { return impl_->entries[index]; }


struct Device::Impl {
  DeviceInfo::Impl info;
  std::shared_ptr<platform::usb::usb_device_handle> handle;
  bool clear_halt = true;
  std::vector<std::uint8_t> buffer;

  // Works on its own copy of the info, so the Device does not depend on the enumerator. If a step
  // throws, the destructor below does not run: no interface is released and on_close is not called
  // from here, but the handle member still lets go of its reference.
  explicit Impl(const DeviceInfo::Impl& from) : info(from) {
    handle = info.handle;
    info.handle.reset();
    if (!handle) {
      std::string error;
      handle = info.service->open(info.device.node, error);
      if (!handle) throw RuntimeErrorWithStackTrace("Cannot open USB device " + ToVenDevString(info.usb_id()) + " " + error);
    }
    std::string error;
    if (!handle->claim_interface(info.interface_number(), error))
      throw RuntimeErrorWithStackTrace("Failed to claim USB interface № " + std::to_string(info.interface_number()) +
                                       " for device \"" + info.product_name() + "\" \"" + info.serial_number() +
                                       "\": " + error);
    // Follows the claim because libusb requires an interface to be claimed before its alternate
    // setting is selected.
    handle->set_alternate_setting(info.interface_number(), info.alternate_setting(), error);
  }

  // The order matters: releasing the interface needs the handle, and the handle is let go before
  // on_close, so the owner gets the system device back only when this object has finished with it.
  ~Impl() {
    handle->release_interface(info.interface_number());
    std::vector<std::uint8_t>().swap(buffer);
    handle.reset();
    if (info.on_close) info.on_close(info.sys_device);
  }

  // Common part of both bulk reads. A successful transfer ends the read even when it is short; a
  // time-out keeps its bytes and goes on while transfers are left; any other error ends the read
  // with an exception.
  std::span<std::uint8_t> BulkRead(std::uint8_t endpoint, std::size_t size) {
    buffer.resize(size);
    std::size_t received = 0;
    // One transfer per started mebibyte plus one spare: 4096 bytes allow 2, 1048577 bytes allow 3
    // and 0 bytes still 1.
    std::size_t transfers = (size + bulk_chunk - 1) / bulk_chunk + 1;
    // Bit 7 marks the IN direction, so callers may pass 1 or 0x81 for the same endpoint.
    const std::uint8_t address = endpoint | 0x80;
    for (std::size_t t = 0; t < transfers; ++t) {
      // Continues behind the bytes already received: after 1000 of 4096 the next transfer asks for
      // 3096.
      auto r = handle->bulk_transfer(address, std::span(buffer).subspan(received), bulk_timeout);
      if (r.ok()) {
        received += r.length;
        buffer.resize(received);
        return buffer;
      }
      int code = code_of(r);
      if (code == LIBUSB_ERROR_TIMEOUT) {
        received += r.length;
        if (received < size && t + 1 < transfers) continue;
        if (received >= size) {  // a time-out that still brought the rest
          buffer.resize(received);
          return buffer;
        }
      } else if (code == LIBUSB_ERROR_PIPE && clear_halt) {
        HVX_LOG_WARNING().SetAutoSpace(false)
            << "Clearing halted endpoint " << static_cast<int>(endpoint) << " for device \"" << info.product_name()
            << "\" \"" << info.serial_number() << "\": " << LibUsbErrorText(code);
        std::string ignored;
        handle->clear_halt(address, ignored);
      }
      throw RuntimeErrorWithStackTrace("Failed to receive BULK data, err: " + LibUsbErrorText(code));
    }
    throw RuntimeErrorWithStackTrace("Failed to receive BULK data, err: " + LibUsbErrorText(LIBUSB_ERROR_TIMEOUT));
  }
};

// The cast to a reference throws std::bad_cast before anything is opened.
Device::Device(const DeviceInfo& info) : impl_(std::make_unique<Impl>(dynamic_cast<const DeviceInfo::Impl&>(info))) {}
Device::Device(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Device::Device(Device&&) noexcept = default;
// Ends the device held so far first, so its interface is released and its close callback run
// before the other one is taken over.
Device& Device::operator=(Device&& other) noexcept {
  impl_.reset();
  impl_ = std::move(other.impl_);
  return *this;
}
Device::~Device() = default;

Device Device::WrapSysDevice(long sys_device, std::uint8_t interface_class) {
  return WrapSysDevice(sys_device, nullptr, interface_class);
}

Device Device::WrapSysDevice(long sys_device, std::function<void(long)> on_close, std::uint8_t interface_class) {
  // Captures by reference, so once on_close has been moved into the Device this no longer stands
  // for its callback.
  auto give_back = [&] {
    if (on_close) on_close(sys_device);
  };
  try {
    auto service = platform::usb::shared_usb_service();
    if (!service) throw RuntimeErrorWithStackTrace("Failed to initialize libusb: " + LibUsbErrorText(LIBUSB_ERROR_OTHER));
    // Declared inside the try block: on a failure its handle reference is gone before the handler
    // gives the system device back.
    DeviceInfo::Impl info;
    info.service = service;
    int code = 0;
    info.handle = service->wrap_system_device(sys_device, info.device, code);
    if (!info.handle)
      throw RuntimeErrorWithStackTrace("Failed to Wrap System USB Device, err: " +
                                       LibUsbErrorText(code != 0 ? code : LIBUSB_ERROR_OTHER));
    if (!info.InitIfHas(interface_class, true))
      throw RuntimeErrorWithStackTrace("System USB Device doesn't appear to contain an interface of class: " +
                                       std::to_string(interface_class));
    auto impl = std::make_unique<Impl>(info);
    // Filled in only after the claim has succeeded. Until then give_back is responsible for the
    // callback, from here on the destructor of Device::Impl is, so it runs once either way.
    impl->info.sys_device = sys_device;
    impl->info.on_close = std::move(on_close);
    return Device(std::move(impl));
  } catch (...) {
    give_back();
    throw;
  }
}

// With a null context, libusb takes the option into account when it is initialised, so this has to
// be called before the first use of the USB layer.
void Device::EnableWeakAuthority() { libusb_set_option(nullptr, LIBUSB_OPTION_NO_DEVICE_DISCOVERY); }

const DeviceInfo& Device::info() const { return impl_->info; }

void Device::ControlTransfer(std::uint8_t request_type, std::uint8_t request, std::uint16_t value, std::uint16_t index,
                             const std::optional<std::span<std::uint8_t>>& data) {
  // Without data the request goes out with a length of zero.
  std::span<std::uint8_t> bytes = data ? *data : std::span<std::uint8_t>();
  if (bytes.size() > max_control_data)
    throw RuntimeErrorWithStackTrace("Too much data, size of: " + std::to_string(bytes.size()));
  platform::usb::control_request setup{request_type, request, value, index, static_cast<std::uint16_t>(bytes.size())};
  auto r = impl_->handle->control_transfer(setup, bytes, control_timeout);
  if (!r.ok()) throw RuntimeErrorWithStackTrace("Failed to request BULK data: " + LibUsbErrorText(code_of(r)));
}

std::span<std::uint8_t> Device::BulkReadUpTo(std::uint8_t endpoint, std::size_t max_size) {
  if (max_size > max_bulk)
    throw RuntimeErrorWithStackTrace("FIXME: Requested BULK data is larger than supported by libusb (INT_MAX): " +
                                     std::to_string(max_size));
  return impl_->BulkRead(endpoint, max_size);
}

// BulkRead accepts a short packet as a full success, so the exact size is enforced here: 100 bytes
// for a request of 4096 throw.
std::span<std::uint8_t> Device::BulkReadFixedSize(std::uint8_t endpoint, std::size_t size) {
  if (size > max_bulk)
    throw RuntimeErrorWithStackTrace("FIXME: Requested BULK data is larger than supported by libusb (INT_MAX): " +
                                     std::to_string(size));
  auto read = impl_->BulkRead(endpoint, size);
  if (read.size() != size)
    throw RuntimeErrorWithStackTrace("BULK read failed. Expected " + std::to_string(size) + " bytes, got " +
                                     std::to_string(read.size()) + " bytes");
  return read;
}

void Device::SetClearHaltEndpointAfterFailure(bool clear) { impl_->clear_halt = clear; }
bool Device::GetClearHaltEndpointAfterFailure() const { return impl_->clear_halt; }

}  // namespace hvx::usb

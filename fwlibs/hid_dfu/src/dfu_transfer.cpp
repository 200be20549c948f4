// Finding the DFU interface and the DFU 1.1 download.
#include "dfu_transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "HidDfu.h"
#include "common/util/fwu_clock.h"

namespace hid_dfu {

namespace {

namespace usb = hvx::platform::usb;
namespace clock = hvx::fwu::clock;

// Finds a device's DFU interface from its descriptors and USB properties, then sends it a firmware
// payload through class control requests. find_device gives the starting record; download detaches
// a run-time device, finds it again by its location and brings it to dfuIDLE. From there each
// block goes out through a session, and settle polls the device before the next one. The
// zero-length block ends the transfer, and the session is closed before the wait for a device that
// resets. download reports failures as result codes.
constexpr int class_application_specific = 0xFE;
constexpr int subclass_dfu = 0x01;
constexpr std::uint8_t functional_descriptor_type = 0x21;
// Same number as the descriptor type above but another field: this is bmRequestType for a class
// request to an interface, and 0xA1 is the same with the device-to-host bit 0x80 set.
constexpr std::uint8_t class_interface_out = 0x21;
constexpr std::uint8_t class_interface_in = 0xA1;

enum dfu_request : std::uint8_t { detach = 0, dnload = 1, getstatus = 3, clrstatus = 4, abort_request = 6 };
// These are bState values as the device sends them, so the numbers are fixed by DFU 1.1.
enum dfu_state : std::uint8_t {
  dfu_idle = 2,
  dnbusy = 4,
  dnload_idle = 5,
  manifest_sync = 6,
  manifest = 7,
  upload_idle = 9,
  dfu_error = 10,
};
constexpr int protocol_run_time = 1;
constexpr int protocol_dfu_mode = 2;
constexpr std::uint8_t bit_will_detach = 0x08;
constexpr std::uint8_t bit_manifestation_tolerant = 0x04;

// How long a device may take to leave and come back in its other mode, and the look between.
constexpr auto reenumeration_limit = std::chrono::seconds(10);
constexpr auto reenumeration_look = std::chrono::milliseconds(20);
// A device busy longer than this with one block (or its manifestation) is taken as hung.
constexpr auto busy_limit = std::chrono::seconds(60);

// A missing or non-integer property gives the fallback. Callers looking for an id pass -1 as an
// int, which no 16-bit id equals, so a device without the property cannot match.
template <typename T>
T number(const nlohmann::json& properties, const char* key, T fallback) {
  auto it = properties.find(key);
  return it != properties.end() && it->is_number_integer() ? static_cast<T>(it->get<long long>()) : fallback;
}

std::string text(const nlohmann::json& properties, const char* key) {
  auto it = properties.find(key);
  return it != properties.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<dfu_interface> dfu_interface_of(const usb::usb_device& device) {
  for (const auto& i : device.interface_descriptors) {
    // Only alternate setting 0 is considered, as no session selects another one.
    if (i.alternate != 0 || i.interface_class != class_application_specific || i.interface_subclass != subclass_dfu) continue;
    dfu_interface out;
    out.number = i.number;
    out.protocol = i.interface_protocol;
    const auto& extra = i.extra;
    // Walks the class-specific descriptors, each starting with its length and type. A length below
    // 2 ends the walk, since a step of 0 would loop for ever.
    for (std::size_t at = 0; at + 2 <= extra.size() && extra[at] >= 2; at += extra[at]) {
      // The fields read below reach byte 6, so a descriptor shorter than 7 bytes, or one running
      // past the end of the data, is passed over.
      if (extra[at + 1] != functional_descriptor_type || extra[at] < 7 || at + extra[at] > extra.size()) continue;
      out.attributes = extra[at + 2];
      // Both fields are little-endian: the bytes 09 21 0D E8 03 00 10 give attributes 0x0D, a
      // timeout of 0x03E8 = 1000 ms and a transfer size of 0x1000 = 4096.
      out.detach_timeout_ms = static_cast<std::uint16_t>(extra[at + 3] | extra[at + 4] << 8);
      out.transfer_size = static_cast<std::uint16_t>(extra[at + 5] | extra[at + 6] << 8);
      return out;
    }
  }
  return std::nullopt;
}

std::optional<found_device> record_of(const usb::usb_device& device) {
  auto dfu = dfu_interface_of(device);
  if (!dfu) return std::nullopt;
  found_device out;
  out.device = device;
  out.dfu = *dfu;
  out.location = number<std::uint32_t>(device.node.properties, "locationID", 0);
  out.bcd_device = number<std::uint16_t>(device.node.properties, "bcdDevice", 0);
  return out;
}

// One open DFU interface.
class session {
 public:
  // The log is kept by reference and must outlive the session. Callers check open() before any
  // request, because out() and status() use the handle without testing it.
  session(usb::usb_service& service, const found_device& device, const log_line& log) : m_device(device), m_log(log) {
    std::string error;
    m_handle = service.open(device.device.node, error);
    // Dropping the handle when the claim fails makes open() false and keeps the destructor from
    // releasing an interface that was not claimed.
    if (m_handle && !m_handle->claim_interface(device.dfu.number, error)) m_handle.reset();
    if (!m_handle) m_log("cannot open the DFU interface: " + error);
  }
  ~session() {
    if (m_handle) m_handle->release_interface(m_device.dfu.number);
  }
  bool open() const { return m_handle != nullptr; }

  bool out(std::uint8_t request, std::uint16_t value, std::vector<std::uint8_t> data = {}) {
    // wLength is taken from the data, so a request without data, such as ABORT or the closing
    // DNLOAD, goes out with length 0.
    const usb::control_request setup{class_interface_out, request, value, static_cast<std::uint16_t>(m_device.dfu.number),
                                     static_cast<std::uint16_t>(data.size())};
    return check(m_handle->control_transfer(setup, data), request);
  }

  // GETSTATUS: bStatus, bwPollTimeout, bState.
  bool status(std::uint8_t& status, std::uint32_t& poll_ms, std::uint8_t& state) {
    std::vector<std::uint8_t> answer(6, 0);
    const usb::control_request setup{class_interface_in, getstatus, 0, static_cast<std::uint16_t>(m_device.dfu.number), 6};
    const usb::transfer_result r = m_handle->control_transfer(setup, answer);
    if (!check(r, getstatus)) return false;
    if (r.length < 6) {
      m_log("short GETSTATUS answer");
      return false;
    }
    status = answer[0];
    // The poll time is 24 bits, low byte first: 0x10 0x27 0x00 is 0x2710 = 10000 ms.
    poll_ms = static_cast<std::uint32_t>(answer[1] | answer[2] << 8 | answer[3] << 16);
    state = answer[4];
    return true;
  }

 private:
  bool check(const usb::transfer_result& r, std::uint8_t request) {
    if (r.ok()) return true;
    m_log("DFU request " + std::to_string(request) + " failed: " + (r.status == usb::transfer_status::stall ? "stall" : r.error));
    return false;
  }

  found_device m_device;
  const log_line& m_log;
  std::unique_ptr<usb::usb_device_handle> m_handle;
};

// Polls GETSTATUS until the device leaves dfuDNBUSY (or dfuMANIFEST), waiting the poll time it
// asks for; false with the code in `code` when a request fails, it reports an error or it stays
// busy past the limit.
bool settle(session& s, std::uint8_t& state, int& code, const log_line& log) {
  const auto deadline = clock::deadline_after(busy_limit);
  for (;;) {
    std::uint8_t status = 0;
    std::uint32_t poll_ms = 0;
    if (!s.status(status, poll_ms, state)) {
      code = SUPPLIER_RESULT_TRANSFER;
      return false;
    }
    if (status != 0 || state == dfu_error) {
      log("device status " + std::to_string(status) + " in state " + std::to_string(state));
      code = SUPPLIER_RESULT_STATUS;
      return false;
    }
    // dfuMANIFEST counts as settled here; download deals with it itself, because the device may
    // stop answering from then on.
    if (state != dnbusy && state != manifest_sync) return true;
    if (clock::expired(deadline)) {
      log("device still busy after 60 s in state " + std::to_string(state));
      code = SUPPLIER_RESULT_STATUS;
      return false;
    }
    // bwPollTimeout has 24 bits (up to 4.6 hours): never sleep past the limit itself.
    std::this_thread::sleep_until(std::min(clock::deadline_after(std::chrono::milliseconds(poll_ms)), deadline));
  }
}

std::optional<found_device> wait_at(usb::usb_service& service, std::uint32_t location, int protocol) {
  const auto deadline = clock::deadline_after(reenumeration_limit);
  for (;;) {
    // The look comes before the deadline test, so a device that returns during the last sleep is
    // still found. Asking for the protocol tells a device that has changed mode from one still
    // listed in its old mode.
    if (auto found = find_at(service, location, protocol)) return found;
    if (clock::expired(deadline)) return std::nullopt;
    clock::sleep_for(reenumeration_look);
  }
}

}  // namespace

std::optional<found_device> find_device(usb::usb_service& service, const target& t, bool also_in_dfu_mode) {
  const auto devices = service.devices();
  for (const auto& device : devices) {
    const auto& p = device.node.properties;
    // The first pass wants the exact ids, so a device under its own product id is preferred to one
    // found in DFU mode by the second pass.
    if (number<int>(p, "idVendor", -1) != t.vendor_id || number<int>(p, "idProduct", -1) != t.product_id) continue;
    if (!t.serial.empty() && text(p, "kUSBSerialNumberString") != t.serial) continue;
    if (auto found = record_of(device)) return found;
  }
  // A device left in DFU mode by an update that was cut short shows another product id there;
  // it is still the target's when its vendor and serial are the target's.
  if (!also_in_dfu_mode || t.serial.empty()) return std::nullopt;
  for (const auto& device : devices) {
    const auto& p = device.node.properties;
    if (number<int>(p, "idVendor", -1) != t.vendor_id || text(p, "kUSBSerialNumberString") != t.serial) continue;
    auto found = record_of(device);
    if (found && found->dfu.protocol == protocol_dfu_mode) return found;
  }
  return std::nullopt;
}

// The location stands in for the ids here, since the product id may change with the mode.
std::optional<found_device> find_at(usb::usb_service& service, std::uint32_t location, int protocol) {
  for (const auto& device : service.devices()) {
    if (number<std::uint32_t>(device.node.properties, "locationID", 0) != location) continue;
    auto found = record_of(device);
    if (found && found->dfu.protocol == protocol) return found;
  }
  return std::nullopt;
}

int download(usb::usb_service& service, const found_device& device, const std::vector<std::uint8_t>& payload,
             const std::function<void(int)>& progress, const log_line& log) {
  found_device dfu = device;
  if (device.dfu.protocol != protocol_dfu_mode) {
    {
      // The inner scope releases the interface and drops the handle before the wait, as the device
      // is about to leave the bus.
      session runtime(service, device, log);
      if (!runtime.open()) return SUPPLIER_RESULT_DEVICE;
      log("DETACH");
      // wValue carries the device's own detach timeout from its functional descriptor.
      if (!runtime.out(detach, device.dfu.detach_timeout_ms)) return SUPPLIER_RESULT_TRANSFER;
    }
    if ((device.dfu.attributes & bit_will_detach) == 0) log("the device does not detach by itself; waiting for it");
    auto back = wait_at(service, device.location, protocol_dfu_mode);
    if (!back) {
      log("the device did not come back in its DFU mode");
      return SUPPLIER_RESULT_DEVICE;
    }
    // From here the record read in DFU mode counts: its interface number, attributes and transfer
    // size may differ from the run-time ones.
    dfu = *back;
  }
  // The transfer size is the divisor of the block count below, so zero has to be refused.
  if (dfu.dfu.transfer_size == 0) {
    log("the DFU interface gives no transfer size");
    return SUPPLIER_RESULT_DEVICE;
  }
  int code = SUPPLIER_RESULT_SUCCESS;
  {
    session s(service, dfu, log);
    if (!s.open()) return SUPPLIER_RESULT_DEVICE;
    std::uint8_t state = 0;
    if (!settle(s, state, code, log)) {
      // A device left in dfuERROR is cleared once before the download.
      if (code != SUPPLIER_RESULT_STATUS || !s.out(clrstatus, 0) || !settle(s, state, code, log)) return code;
    }
    // A download (or upload) cut short earlier left the device in the middle of it: it is
    // aborted back to dfuIDLE, so that this download starts at block 0.
    if (state == dnload_idle || state == upload_idle) {
      log("ABORT of the transfer the device is in (state " + std::to_string(state) + ")");
      if (!s.out(abort_request, 0)) return SUPPLIER_RESULT_TRANSFER;
      if (!settle(s, state, code, log)) return code;
    }
    if (state != dfu_idle) {
      log("the device is not idle in its DFU mode: state " + std::to_string(state));
      return SUPPLIER_RESULT_STATUS;
    }
    const std::size_t block_size = dfu.dfu.transfer_size;
    // Rounds up so that a partial last block counts: 10000 bytes at 4096 give 14095 / 4096 = 3
    // blocks of 4096, 4096 and 1808 bytes.
    const std::size_t blocks = (payload.size() + block_size - 1) / block_size;
    if (progress) progress(0);
    for (std::size_t block = 0; block < blocks; ++block) {
      const std::size_t at = block * block_size;
      const std::size_t n = std::min(block_size, payload.size() - at);
      std::vector<std::uint8_t> data(payload.begin() + static_cast<std::ptrdiff_t>(at),
                                     payload.begin() + static_cast<std::ptrdiff_t>(at + n));
      // The block number is sent in 16 bits, so it starts again at 0 after 65535.
      if (!s.out(dnload, static_cast<std::uint16_t>(block), std::move(data))) return SUPPLIER_RESULT_TRANSFER;
      if (!settle(s, state, code, log)) return code;
      // After a good block the device must be waiting for the next one; in another state it would
      // not take it as part of this download.
      if (state != dnload_idle) {
        log("unexpected state " + std::to_string(state) + " after block " + std::to_string(block));
        return SUPPLIER_RESULT_STATUS;
      }
      // Dividing by blocks + 1 holds 100 back until the device has finished: three blocks report
      // 25, 50 and 75.
      if (progress) progress(static_cast<int>((block + 1) * 100 / (blocks + 1)));
    }
    log("zero-length DNLOAD after " + std::to_string(blocks) + " blocks");
    // The empty block tells the device that the data is complete and starts its manifestation; it
    // carries the number after the last block.
    if (!s.out(dnload, static_cast<std::uint16_t>(blocks))) return SUPPLIER_RESULT_TRANSFER;
    if (!settle(s, state, code, log)) return code;
    if (state == manifest) {
      std::uint8_t status = 0;
      std::uint32_t poll_ms = 0;
      // Manifestation: the device answers once more, or has already gone to reset itself.
      if (s.status(status, poll_ms, state) && status != 0) {
        log("device status " + std::to_string(status) + " while manifesting");
        return SUPPLIER_RESULT_STATUS;
      }
    }
  }
  // A device that is not manifestation tolerant resets itself and comes back in its run-time mode.
  if ((dfu.dfu.attributes & bit_manifestation_tolerant) == 0 && !wait_at(service, dfu.location, protocol_run_time)) {
    log("the device did not come back in its run-time mode");
    return SUPPLIER_RESULT_DEVICE;
  }
  // Reached only after any wait for run-time mode has succeeded, so 100 is not reported for a
  // device that failed to return.
  if (progress) progress(100);
  log("done");
  return SUPPLIER_RESULT_SUCCESS;
}

}  // namespace hid_dfu

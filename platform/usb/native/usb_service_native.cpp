// USB devices of the kernel through libusb-1.0: enumeration, hot-plug on a thread that handles
// libusb's events, control and bulk transfers. Strings and the raw configuration descriptor come from
// sysfs, which needs no open handle.
#include <libusb-1.0/libusb.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/util/log.h"
#include "common/util/thread_retry.h"
#include "common/util/thread_start.h"
#include "platform/files.h"
#include "platform/devices/location.hpp"
#include "platform/usb/usb_service.hpp"

namespace hvx::platform::usb {
namespace {

// Lists, watches and opens the USB devices that libusb sees. The service and its watches share a
// state with the libusb context, and without a context listings and opens give nothing. A watch
// registers with the context and runs a thread that handles its events, or is queued in the shared
// state until a retry makes the context. Listing and hot-plug describe a device through the same
// function, and the sysfs path ties a node to a later open. Opened devices become handles that own
// the libusb handle and translate its results.
constexpr int max_ports = 7;
// Upper bound on one wait for events in the watch's loop. It must stay below 1000, since it fills
// only the microseconds part of the timeval: 200 gives 200000.
constexpr int event_poll_ms = 200;
const std::string sysfs_root = "/sys/bus/usb/devices/";

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::string text;
  std::getline(in, text);
  return text;
}

// Empty both for a root hub, which has no port numbers, and for a failed query; describe() and
// open() skip the device in either case.
std::vector<int> ports_of(libusb_device* d) {
  std::uint8_t raw[max_ports];
  int n = libusb_get_port_numbers(d, raw, max_ports);
  if (n <= 0) return {};
  return std::vector<int>(raw, raw + n);
}

// Builds the kernel's folder name for a device: bus 1 with ports 4 and 2 gives "1-4.2". describe()
// and open() must both use it, as open() compares the resulting paths.
std::string sysfs_name(int bus, const std::vector<int>& ports) {
  std::string name = std::to_string(bus) + "-";
  for (std::size_t i = 0; i < ports.size(); ++i) name += (i ? "." : "") + std::to_string(ports[i]);
  return name;
}

usb_speed speed_of(libusb_device* d) {
  switch (libusb_get_device_speed(d)) {
    case LIBUSB_SPEED_LOW: return usb_speed::low;
    case LIBUSB_SPEED_FULL: return usb_speed::full;
    case LIBUSB_SPEED_HIGH: return usb_speed::high;
    case LIBUSB_SPEED_SUPER: return usb_speed::super;
    case LIBUSB_SPEED_SUPER_PLUS: return usb_speed::super_plus;
    default: return usb_speed::unknown;
  }
}

nlohmann::json basic_properties(libusb_device* d) {
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(d, &desc) != 0) return nullptr;
  auto ports = ports_of(d);
  nlohmann::json p{{"idVendor", desc.idVendor},
                   {"idProduct", desc.idProduct},
                   {"locationID", make_location_id(libusb_get_bus_number(d), ports)},
                   {"bcdDevice", desc.bcdDevice},
                   {"bDeviceClass", desc.bDeviceClass},
                   // The bus address, as the kernel's device tree names it ("devnum").
                   {"USB Address", libusb_get_device_address(d)}};
  return p;
}

// A device as the layer reports it; nullopt for root hubs.
std::optional<usb_device> describe(libusb_device* d) {
  auto ports = ports_of(d);
  if (ports.empty()) return std::nullopt;
  auto properties = basic_properties(d);
  if (properties.is_null()) return std::nullopt;
  int bus = libusb_get_bus_number(d);
  std::string folder = sysfs_root + sysfs_name(bus, ports);
  usb_device device;
  device.node.id = next_node_id();
  // open() compares this path with the ones it builds from a fresh list, so a node stays usable
  // after the libusb_device it was made from is released.
  device.node.path = folder;
  device.speed = speed_of(d);
  for (auto [file, key] : {std::pair{"/serial", "kUSBSerialNumberString"}, std::pair{"/product", "kUSBProductString"},
                           std::pair{"/manufacturer", "kUSBVendorString"}}) {
    std::string text = read_text(folder + file);
    if (!text.empty()) properties[key] = text;
  }
  device.node.properties = std::move(properties);
  for (libusb_device* a = libusb_get_parent(d); a && !ports_of(a).empty(); a = libusb_get_parent(a)) {
    auto p = basic_properties(a);
    if (!p.is_null()) device.node.ancestors.push_back(std::move(p));
  }
  std::ifstream raw(folder + "/descriptors", std::ios::binary);
  std::vector<std::uint8_t> all(std::istreambuf_iterator<char>(raw), {});
  // The sysfs file holds the 18-byte device descriptor followed by the configurations. A shorter
  // file leaves both vectors empty. Bytes of a further configuration may follow the first;
  // parse_configuration() stops at the first one's total.
  if (all.size() >= 18) {
    device.device_descriptor.assign(all.begin(), all.begin() + 18);
    device.configuration_descriptor.assign(all.begin() + 18, all.end());
  }
  add_interfaces(device);
  return device;
}

// The errno value that stands for a libusb error.
int errno_of(int r) {
  switch (r) {
    case LIBUSB_ERROR_INVALID_PARAM: return EINVAL;
    case LIBUSB_ERROR_ACCESS: return EACCES;
    case LIBUSB_ERROR_NO_DEVICE: return ENODEV;
    case LIBUSB_ERROR_NOT_FOUND: return ENOENT;
    case LIBUSB_ERROR_BUSY: return EBUSY;
    case LIBUSB_ERROR_TIMEOUT: return ETIMEDOUT;
    case LIBUSB_ERROR_OVERFLOW: return EOVERFLOW;
    case LIBUSB_ERROR_PIPE: return EPIPE;
    case LIBUSB_ERROR_INTERRUPTED: return EINTR;
    case LIBUSB_ERROR_NO_MEM: return ENOMEM;
    case LIBUSB_ERROR_NOT_SUPPORTED: return ENOTSUP;
    default: return EIO;
  }
}

// Owns the libusb handle from construction on and closes it in its destructor. m_claimed lists the
// interfaces claimed through this object, so that they are released before the close.
class native_usb_handle final : public usb_device_handle {
 public:
  native_usb_handle(libusb_device_handle* h, usb_speed speed) : m_handle(h), m_speed(speed) {}
  ~native_usb_handle() override {
    for (int i : m_claimed) libusb_release_interface(m_handle, i);
    libusb_close(m_handle);
  }

  transfer_result control_transfer(const control_request& setup, std::span<std::uint8_t> data,
                                   std::chrono::milliseconds timeout) override {
    if (data.size() < setup.length) return {transfer_status::error, 0, "buffer shorter than wLength", EINVAL};
    int r = libusb_control_transfer(m_handle, setup.request_type, setup.request, setup.value, setup.index, data.data(),
                                    setup.length, static_cast<unsigned>(timeout.count()));
    return result_of(r);
  }

  transfer_result bulk_transfer(std::uint8_t endpoint, std::span<std::uint8_t> data,
                                std::chrono::milliseconds timeout) override {
    int moved = 0;
    int r = libusb_bulk_transfer(m_handle, endpoint, data.data(), static_cast<int>(data.size()), &moved,
                                 static_cast<unsigned>(timeout.count()));
    if (r == 0) return {transfer_status::success, static_cast<std::size_t>(moved), {}};
    auto result = result_of(r);
    result.length = static_cast<std::size_t>(moved);  // a time-out may still have moved some
    return result;
  }

  bool clear_halt(std::uint8_t endpoint, std::string& error) override {
    int r = libusb_clear_halt(m_handle, endpoint);
    if (r != 0) error = libusb_error_name(r);
    return r == 0;
  }

  bool claim_interface(int number, std::string& error) override {
    // Lets libusb detach a kernel driver on claim and attach it again on release. The result is
    // ignored: where this is not supported, the claim below reports whether the interface can be
    // had.
    libusb_set_auto_detach_kernel_driver(m_handle, 1);
    int r = libusb_claim_interface(m_handle, number);
    if (r != 0) {
      error = libusb_error_name(r);
      return false;
    }
    m_claimed.push_back(number);
    return true;
  }

  void release_interface(int number) override {
    // Only an interface still in the list is released, so a second call for the same number does
    // nothing.
    if (std::erase(m_claimed, number)) libusb_release_interface(m_handle, number);
  }

  bool set_alternate_setting(int number, int alternate, std::string& error) override {
    int r = libusb_set_interface_alt_setting(m_handle, number, alternate);
    if (r != 0) error = libusb_error_name(r);
    return r == 0;
  }

  usb_speed speed() const override { return m_speed; }

 private:
  // Zero or more is a byte count, less than zero a libusb error code. A stall gets its own status
  // and no text; LIBUSB_ERROR_TIMEOUT, for one, becomes an error with ETIMEDOUT and keeps its
  // libusb code.
  static transfer_result result_of(int r) {
    if (r >= 0) return {transfer_status::success, static_cast<std::size_t>(r), {}};
    if (r == LIBUSB_ERROR_PIPE) return {transfer_status::stall, 0, {}, EPIPE, r};
    return {transfer_status::error, 0, libusb_error_name(r), errno_of(r), r};
  }

  libusb_device_handle* m_handle;
  usb_speed m_speed;
  std::vector<int> m_claimed;
};

// A standard descriptor read over a handle: the device's own answer, nothing from sysfs.
std::vector<std::uint8_t> descriptor_of(libusb_device_handle* h, std::uint8_t type) {
  std::vector<std::uint8_t> bytes(type == LIBUSB_DT_DEVICE ? 18 : 4096);
  int r = libusb_get_descriptor(h, type, 0, bytes.data(), static_cast<int>(bytes.size()));
  bytes.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
  return bytes;
}

// A wrapped device as the layer reports it, described from the device's own descriptors.
usb_device describe_wrapped(libusb_device_handle* h) {
  usb_device device;
  libusb_device* d = libusb_get_device(h);
  device.node.id = next_node_id();
  // Not under sysfs_root, so open() never matches it; a wrapped device is reached through the
  // handle made with it.
  device.node.path = "fd:" + std::to_string(reinterpret_cast<std::uintptr_t>(h));
  device.speed = speed_of(d);
  nlohmann::json properties = basic_properties(d);
  if (properties.is_null()) properties = nlohmann::json::object();
  libusb_device_descriptor desc{};
  if (libusb_get_device_descriptor(d, &desc) == 0) {
    for (auto [index, key] : {std::pair{desc.iSerialNumber, "kUSBSerialNumberString"},
                              std::pair{desc.iProduct, "kUSBProductString"},
                              std::pair{desc.iManufacturer, "kUSBVendorString"}}) {
      unsigned char text[1024];
      if (index == 0) continue;
      int n = libusb_get_string_descriptor_ascii(h, index, text, sizeof text);
      if (n > 0) properties[key] = std::string(reinterpret_cast<char*>(text), static_cast<std::size_t>(n));
    }
  }
  device.node.properties = std::move(properties);
  device.device_descriptor = descriptor_of(h, LIBUSB_DT_DEVICE);
  device.configuration_descriptor = descriptor_of(h, LIBUSB_DT_CONFIG);
  add_interfaces(device);
  return device;
}

// libusb's context of the process. libusb_init starts libusb's own event thread; while the
// system refuses it (a task limit reached) libusb_init fails, and it is tried again on the jobs'
// timer. The watches asked for meanwhile wait here and start once the context stands.
struct usb_context_state;

// One subscription to arrivals and removals, either queued in usb_context_state or started. libusb
// and the thread hold a bare `this`, so the object must stay at its address and its destructor
// must stop both.
class hotplug_watch final : public watch_token {
 public:
  hotplug_watch(std::shared_ptr<usb_context_state> state, usb_service::device_callback arrival,
                usb_service::device_callback removal)
      : m_state(std::move(state)), m_arrival(std::move(arrival)), m_removal(std::move(removal)) {}
  ~hotplug_watch() override;

  // Registers with libusb and starts the thread that handles its events. `present`: the thread
  // first reports the devices present as arrivals (a watch that waited for the context).
  void start(libusb_context* ctx, bool present) {
    // Both callers hold m_state->mutex here, so nothing in this function may lock it.
    m_ctx = ctx;
    // Registration comes before the thread and its listing: a device plugged in between the two is
    // then in the events, the list or both, and on_event() drops the second report. On failure no
    // thread starts and the watch stays silent.
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) ||
        libusb_hotplug_register_callback(ctx,
                                         static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                                                           LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
                                         LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                         LIBUSB_HOTPLUG_MATCH_ANY, &hotplug_watch::on_event, this,
                                         &m_registration) != 0) {
      util::log_info("[USB native] no hot-plug notifications on this machine\n");
      return;
    }
    m_registered = true;
    // A thread the system refuses is asked for again on the jobs' timer; libusb keeps what comes
    // meanwhile. Never throws.
    m_start = std::make_unique<util::thread_start_retry>(
        "the USB hot-plug watch", "its arrivals and removals",
        util::thread_start_retry::start_of(m_start_lock, m_stopping, m_thread, [this, present] {
          platform::set_current_thread_name("hvx.usb.watch");
          if (present) report_present();
          timeval tv{0, event_poll_ms * 1000};
          while (!m_stop) libusb_handle_events_timeout_completed(m_ctx, &tv, nullptr);
        }));
  }

 private:
  // On the watch's thread, as every event: a device that arrived since the registration is
  // reported once.
  void report_present() {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(m_ctx, &list);
    for (ssize_t i = 0; i < n && !m_stop; ++i) on_event(m_ctx, list[i], LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, this);
    if (list) libusb_free_device_list(list, 1);
  }

  // libusb calls this with the watch as `self`; report_present() calls it directly for devices
  // already there. A removal is passed on only for a device in m_known, whose stored description
  // is used because sysfs no longer has the device.
  static int on_event(libusb_context*, libusb_device* d, libusb_hotplug_event event, void* self) {
    auto* w = static_cast<hotplug_watch*>(self);
    if (w->m_stop) return 0;
    if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED) {
      if (w->m_known.count(d) != 0) return 0;
      if (auto device = describe(d)) {
        // The reference keeps the pointer from being freed and reused for another device while it
        // is a key here.
        w->m_known.emplace(libusb_ref_device(d), *device);
        if (w->m_arrival) w->m_arrival(*device);
      }
    } else {
      auto it = w->m_known.find(d);
      if (it != w->m_known.end()) {
        if (w->m_removal) w->m_removal(it->second);
        libusb_unref_device(it->first);
        w->m_known.erase(it);
      }
    }
    // Zero keeps the callback registered; libusb drops one that returns 1.
    return 0;
  }

  std::shared_ptr<usb_context_state> m_state;
  libusb_context* m_ctx = nullptr;
  usb_service::device_callback m_arrival;
  usb_service::device_callback m_removal;
  libusb_hotplug_callback_handle m_registration{};
  bool m_registered = false;
  std::atomic<bool> m_stop{false};
  std::mutex m_start_lock;
  bool m_stopping = false;
  std::thread m_thread;
  std::unique_ptr<util::thread_start_retry> m_start;
  std::map<libusb_device*, usb_device> m_known;
};

// Held by the service, its watches and the retry of libusb_init. ctx and refusal tell three cases
// apart: ctx set, ready; ctx null with a refusal, still retrying; ctx null and no refusal, libusb
// is unavailable and no watch will start. ctx is atomic because listings and opens read it without
// the mutex.
struct usb_context_state {
  std::mutex mutex;  // over the context's making, the waiting watches and the stop
  std::atomic<libusb_context*> ctx{nullptr};
  std::string refusal;                  // why libusb's thread was refused, while it waits for one
  std::vector<hotplug_watch*> waiting;  // the watches asked for before the context stood
  bool stopping = false;
};

hotplug_watch::~hotplug_watch() {
  {
    // Out of the queue first: the retry starts queued watches under this same mutex, so after this
    // block it cannot start one that is being destroyed.
    std::lock_guard guard(m_state->mutex);
    std::erase(m_state->waiting, this);
  }
  {
    std::lock_guard guard(m_start_lock);
    m_stopping = true;
  }
  // The pending start goes before m_thread is looked at. The callback is deregistered and the
  // thread joined while the members they use still exist, and the device references are dropped
  // last. A callback must not destroy its own watch, since a thread cannot join itself.
  m_start.reset();
  m_stop = true;
  if (m_registered) libusb_hotplug_deregister_callback(m_ctx, m_registration);
  if (m_thread.joinable()) m_thread.join();
  for (auto& [d, device] : m_known) libusb_unref_device(d);
}

// Whether the system refuses a thread now: libusb_init fails alike for that and for a machine
// where libusb cannot work, and only the first is worth trying again.
bool threads_refused(std::string& refusal) {
  // Probes with a thread that does nothing. On true, `refusal` holds the reason; on false, the
  // probe did start and has to be joined, as destroying a joinable std::thread ends the program.
  std::thread probe;
  if (!util::try_start_thread(probe, [] {}, &refusal)) return true;
  probe.join();
  return false;
}

class native_usb_service final : public usb_service {
 public:
  native_usb_service() : m_state(std::make_shared<usb_context_state>()) {
    libusb_context* ctx = nullptr;
    int r = libusb_init(&ctx);
    if (r == 0) {
      m_state->ctx = ctx;
      return;
    }
    std::string refusal;
    if (!threads_refused(refusal)) {
      util::log_info("[USB native] libusb unavailable on this machine: %s\n", libusb_error_name(r));
      return;
    }
    m_state->refusal = refusal;
    using outcome = util::thread_start_retry::outcome;
    m_init = std::make_unique<util::thread_start_retry>(
        "libusb's event thread", "the USB devices and their watches", refusal,
        [state = m_state](std::string& why) {
          // Each attempt runs wholly under the mutex, so the stop flag, the context and the queue
          // are seen and changed together.
          std::lock_guard guard(state->mutex);
          if (state->stopping) return outcome::unwanted;
          libusb_context* made = nullptr;
          const int tried = libusb_init(&made);
          if (tried != 0) {
            if (!threads_refused(why)) {
              util::log_error("[USB native] libusb unavailable: %s\n", libusb_error_name(tried));
              // Gives up for good: with the refusal cleared, unreachable() no longer reports a
              // wait, and the queued watches stay silent.
              state->refusal.clear();
              state->waiting.clear();
              return outcome::unwanted;
            }
            state->refusal = why;
            return outcome::refused;
          }
          state->ctx = made;
          state->refusal.clear();
          // These watches were asked for while no listing could work, so they first report what is
          // present.
          for (auto* w : state->waiting) w->start(made, true);
          state->waiting.clear();
          return outcome::started;
        });
  }
  ~native_usb_service() override {
    {
      std::lock_guard guard(m_state->mutex);
      // Once this is set under the mutex, no later attempt makes a context, so the load below sees
      // the final one.
      m_state->stopping = true;
    }
    m_init.reset();
    if (auto* ctx = m_state->ctx.load()) libusb_exit(ctx);
  }

  std::vector<usb_device> devices() override {
    std::vector<usb_device> result;
    libusb_context* ctx = m_state->ctx.load();
    if (!ctx) return result;
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i)
      if (auto device = describe(list[i])) result.push_back(std::move(*device));
    if (list) libusb_free_device_list(list, 1);
    return result;
  }

  watch_ptr watch(device_callback arrival, device_callback removal) override {
    // `made` has to be declared before the guard: if something below throws, the guard unlocks
    // first, and the watch's destructor can then take the same mutex.
    auto made = std::make_unique<hotplug_watch>(m_state, std::move(arrival), std::move(removal));
    std::lock_guard guard(m_state->mutex);
    // Checked and queued under one lock, or the retry could make the context in between and leave
    // this watch in the queue for good. With neither a context nor a refusal, the watch is
    // returned but never starts.
    if (auto* ctx = m_state->ctx.load()) {
      made->start(ctx, false);
    } else if (!m_state->refusal.empty()) {
      m_state->waiting.push_back(made.get());
    }
    return made;
  }

  std::string unreachable() override {
    std::lock_guard guard(m_state->mutex);
    if (m_state->refusal.empty()) return {};
    return "no thread for libusb's event thread (" + m_state->refusal + ")";
  }

  std::unique_ptr<usb_device_handle> open(const device_node& node, std::string& error) override {
    const std::string& path = node.owner_path.empty() ? node.path : node.owner_path;
    libusb_context* ctx = m_state->ctx.load();
    if (!ctx) {
      error = "libusb unavailable";
      return nullptr;
    }
    libusb_device** list = nullptr;
    ssize_t n = libusb_get_device_list(ctx, &list);
    std::unique_ptr<usb_device_handle> handle;
    // Preset for a loop that finds nothing, and left in place on success, so callers must judge by
    // the returned pointer.
    error = "no such device: " + path;
    for (ssize_t i = 0; i < n && !handle; ++i) {
      auto ports = ports_of(list[i]);
      if (ports.empty() || sysfs_root + sysfs_name(libusb_get_bus_number(list[i]), ports) != path) continue;
      libusb_device_handle* h = nullptr;
      int r = libusb_open(list[i], &h);
      if (r != 0) {
        error = libusb_error_name(r);
        break;
      }
      // libusb_open() took its own reference to the device, so the handle outlives the freeing of
      // the list.
      handle = std::make_unique<native_usb_handle>(h, speed_of(list[i]));
    }
    if (list) libusb_free_device_list(list, 1);
    return handle;
  }

  std::unique_ptr<usb_device_handle> wrap_system_device(long system_device, usb_device& device,
                                                        int& libusb_code) override {
    libusb_context* ctx = m_state->ctx.load();
    if (!ctx) {
      libusb_code = LIBUSB_ERROR_NOT_SUPPORTED;
      return nullptr;
    }
    libusb_device_handle* h = nullptr;
    libusb_code = libusb_wrap_sys_device(ctx, static_cast<intptr_t>(system_device), &h);
    if (libusb_code != 0) return nullptr;
    device = describe_wrapped(h);
    // The new object takes over h and will close it; the system's own descriptor stays the
    // caller's, to be kept open until the handle is gone.
    return std::make_unique<native_usb_handle>(h, device.speed);
  }

 private:
  std::shared_ptr<usb_context_state> m_state;
  std::unique_ptr<util::thread_start_retry> m_init;  // while libusb waits for its thread
};

}  // namespace

std::shared_ptr<usb_service> make_native_usb_service() { return std::make_shared<native_usb_service>(); }

}  // namespace hvx::platform::usb

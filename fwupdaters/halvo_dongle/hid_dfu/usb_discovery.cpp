/*
 * Finds USB devices, keeps a filtered list of them up to date and reads descriptors from a single
 * device. A discovery owns an engine that lists the devices attached at start and then follows
 * arrivals and removals, which the platform's watch passes to the engine's run-loop thread; the
 * list, filters and callback are shared under one mutex. UsbDevice works apart from that list: it
 * searches the service itself, binds to a match and opens a handle when a request first needs one.
 * Both get the service from usbService(), so a replacement has to be set before they are used.
 */
#include "fwupdaters/halvo_dongle/hid_dfu/usb_discovery.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "hardware_device/device_address.hpp"

namespace bk {
namespace {

// Guards g_service, which replaces the platform's shared service while it is set.
std::mutex g_service_mutex;
std::shared_ptr<hvx::platform::usb::usb_service> g_service;

// Leaves value untouched when the key is missing or not an integer, so a caller's default
// survives. A value of the wrong type is treated as missing and does not throw.
bool number(const nlohmann::json& properties, const char* key, std::int64_t& value) {
  auto it = properties.find(key);
  if (it == properties.end() || !it->is_number_integer()) return false;
  value = it->get<std::int64_t>();
  return true;
}

// A missing key and a value that is no string both give an empty text.
std::string text(const nlohmann::json& properties, const char* key) {
  auto it = properties.find(key);
  return it != properties.end() && it->is_string() ? it->get<std::string>() : std::string();
}

struct Numbers {
  std::uint32_t location = 0;
  std::uint16_t vendor = 0, product = 0, release = 0;
};

// The numbers a device must have to be listed.
std::optional<Numbers> numbersOf(const hvx::platform::usb::usb_device& device) {
  // Read as 64-bit numbers so that the ranges can be tested before anything is narrowed. A vendor
  // of 0x12B9A is refused this way and not cut to 0x2B9A.
  std::int64_t location = 0, vendor = 0, product = 0, release = 0;
  const auto& p = device.node.properties;
  if (!number(p, "locationID", location) || !number(p, "idVendor", vendor) || !number(p, "idProduct", product))
    return std::nullopt;
  // The release number from the device descriptor where the node has none.
  if (!number(p, "bcdDevice", release) && device.device_descriptor.size() >= 14)
    release = device.device_descriptor[12] | (device.device_descriptor[13] << 8);
  if (location < 0 || location > 0xFFFFFFFFll || vendor < 0 || vendor > 0xFFFF || product < 0 || product > 0xFFFF ||
      release < 0 || release > 0xFFFF)
    return std::nullopt;
  return Numbers{static_cast<std::uint32_t>(location), static_cast<std::uint16_t>(vendor),
                 static_cast<std::uint16_t>(product), static_cast<std::uint16_t>(release)};
}

}  // namespace

// Returns a shared pointer, so a caller's service stays alive even if setUsbService replaces it
// meanwhile. The lock is released before the platform's service is asked for.
std::shared_ptr<hvx::platform::usb::usb_service> usbService() {
  {
    std::lock_guard<std::mutex> lock(g_service_mutex);
    if (g_service) return g_service;
  }
  return hvx::platform::usb::shared_usb_service();
}

// A null service takes the replacement away, and usbService() goes back to the platform's shared
// one.
void setUsbService(std::shared_ptr<hvx::platform::usb::usb_service> service) {
  std::lock_guard<std::mutex> lock(g_service_mutex);
  g_service = std::move(service);
}

// ---- identifiers and filters

void UsbIdentifier::init(std::uint16_t vendor, std::uint16_t product, std::uint32_t location) {
  m_vendor = vendor;
  m_product = product;
  m_location = location;
}

// The mark is 0xFFFFFFFF in all three fields. init takes 16-bit ids, so a vendor or product set
// through it cannot reach that value, and a location of 0xFFFFFFFF alone does not make an
// identifier invalid.
void UsbIdentifier::invalidate() { m_vendor = m_product = m_location = 0xFFFFFFFFu; }

bool UsbIdentifier::isInvalid() const {
  return m_vendor == 0xFFFFFFFFu && m_product == 0xFFFFFFFFu && m_location == 0xFFFFFFFFu;
}

std::string UsbIdentifier::string() const {
  // An invalid identifier gives the longest text: three times eight digits, two hyphens and the
  // terminator, 27 bytes in all.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04x-%04x-%08x", m_vendor, m_product, m_location);
  return buffer;
}

// Reads the form that string() writes, such as 2b9a-a111-01300000. The identifier is invalidated
// first, so each failing path leaves it invalid and not with its old value.
bool UsbIdentifier::initFromString(const char* text) {
  invalidate();
  if (text == nullptr) return false;
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  unsigned long long vendor = 0, product = 0, location = 0;
  if (std::sscanf(text, "%4llx-%4llx-%8llx", &vendor, &product, &location) != 3) return false;
  // The widths in the format limit the digits, but sscanf also accepts a sign: -1 would be read as
  // a huge unsigned number and is turned away here.
  if (vendor >= 0x10000 || product >= 0x10000 || location > 0xFFFFFFFFull) return false;
  init(static_cast<std::uint16_t>(vendor), static_cast<std::uint16_t>(product), static_cast<std::uint32_t>(location));
  return true;
}

// A filter accepts a device only if all four of its ranges contain the device's numbers.
bool UsbFilter::matches(std::uint16_t v, std::uint16_t p, std::uint16_t r, std::uint32_t l) const {
  return vendor.contains(v) && product.contains(p) && release.contains(r) && location.contains(l);
}

void UsbDiscovery::DeviceInfo::clear() {
  location = 0;
  vendor = product = release = 0;
  deviceClass = deviceSubClass = deviceProtocol = 0;
  manufacturer.clear();
  productName.clear();
  serialNumber.clear();
  displayName.clear();
}

// ---- the engine

class UsbDiscoveryEngine {
 public:
  // The path identifies an entry: it keeps a device from being listed twice and finds it again on
  // removal.
  struct Entry {
    std::string path;  // the node's registry path, which a removal names
    UsbDiscovery::DeviceInfo info;
  };

  // Keeps a reference to the owner and hands it to the change callback, so the owner has to
  // outlive the engine and stay at its address.
  UsbDiscoveryEngine(hvx::logger& log, UsbDiscovery& owner) : m_log(log), m_owner(owner) {}
  ~UsbDiscoveryEngine() { stop(); }

  // Sets up the watch before it lists the attached devices, so a device plugged in between the two
  // steps is not missed. On an engine that is already active it keeps the watch and the list and
  // only takes over the given queue and callback. Returns false, and stays inactive, when there is
  // no service or no watch.
  bool start(RunLoopCall* queue, UsbDiscovery::ChangeCallback callback) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Without a queue from the caller, callbacks run on the engine's own thread.
      m_queue = queue ? queue : &m_thread;
      m_callback = std::move(callback);
      m_changed = false;
      if (m_active) return true;
    }
    m_service = usbService();
    if (!m_service) {
      m_log.error() << "UsbDiscoveryEngine::start: Can't create a USB matching dictionary" << std::endl;
      return false;
    }
    // Arrivals and removals come on the platform's thread and are taken on the run-loop thread.
    m_watch = m_service->watch(
        [this](const hvx::platform::usb::usb_device& d) { post([this, d] { addDevices({d}); }); },
        [this](const hvx::platform::usb::usb_device& d) { post([this, path = d.node.path] { removeDevice(path); }); });
    if (!m_watch) {
      m_log.error() << "UsbDiscoveryEngine::start: IOServiceAddMatchingNotification error: "
                    << hvx::format_kern_return_code(static_cast<int>(usb_return::error)) << "." << std::endl;
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      // Set before the first listing, because addDevices ignores devices while the engine is
      // inactive. An arrival dropped for that reason is already attached and so turns up in
      // devices(); a later one may come both ways and is sorted out by its path.
      m_active = true;
    }
    addDevices(m_service->devices());  // the devices attached now, on the caller's thread
    return true;
  }

  // Ends the watch, then waits for the run-loop thread. Calls already posted find m_active false
  // and change nothing. The owner's destructor and the engine's both come here, and the second
  // call returns at once.
  void stop() {
    // Moved out under the lock but ended outside it. Posted calls need m_mutex to finish, so
    // waiting for the thread with the mutex held would block for good.
    hvx::platform::watch_ptr watch;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_active) return;
      m_active = false;
      watch = std::move(m_watch);
      m_queue = nullptr;
      m_callback = nullptr;
      m_list.clear();
    }
    watch.reset();  // no watch callback runs after this
    m_thread.wait();
  }

  bool active() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_active;
  }

  // Runs f on the list with the mutex held. The result is returned by value, so no reference into
  // the list gets out, and f must not call the engine's locking methods, since the mutex is not
  // recursive.
  template <class F>
  auto locked(F f) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return f(m_list);
  }

  // Filters are applied when a device is added. Entries already in the list are not tested again,
  // so a filter belongs before start().
  void setFilters(std::vector<UsbFilter> filters) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_filters = std::move(filters);
  }

 private:
  // Wraps a function object as a call the run loop can queue. Whatever the function captured lives
  // until the call is deleted.
  class Call final : public BundleBase {
   public:
    explicit Call(std::function<void()> f) : m_f(std::move(f)) {}
    void invoke() override { m_f(); }

   private:
    std::function<void()> m_f;
  };

  // Called on the platform's thread. It only queues the work, so the platform is not held up by
  // m_mutex or by the list.
  void post(std::function<void()> f) { m_thread.sendAsynchronous(new Call(std::move(f))); }

  // Runs on the caller's thread for the first listing and on the run-loop thread for arrivals. The
  // lock is taken anew for each device, so a stop() in between ends the loop at the next one.
  void addDevices(const std::vector<hvx::platform::usb::usb_device>& devices) {
    for (const auto& device : devices) {
      const auto numbers = numbersOf(device);
      if (!numbers) continue;  // properties that cannot be read: left out
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_active) return;
      // No filter accepts every device; with several, one match is enough.
      bool accepted = m_filters.empty();
      for (const auto& f : m_filters)
        accepted = accepted || f.matches(numbers->vendor, numbers->product, numbers->release, numbers->location);
      if (!accepted) continue;
      bool known = false;
      // Searched under the same lock as the push_back below, so the two threads cannot both add
      // one path.
      for (const auto& e : m_list) known = known || e.path == device.node.path;
      if (known) continue;  // seen by both the first pass and the watch
      Entry entry;
      entry.path = device.node.path;
      auto& info = entry.info;
      info.location = numbers->location;
      info.vendor = numbers->vendor;
      info.product = numbers->product;
      info.release = numbers->release;
      const auto& p = device.node.properties;
      info.manufacturer = text(p, "kUSBVendorString");
      info.productName = text(p, "kUSBProductString");
      info.serialNumber = text(p, "kUSBSerialNumberString");
      // Bytes 4 to 6 of the device descriptor are class, subclass and protocol.
      if (device.device_descriptor.size() >= 7) {
        info.deviceClass = device.device_descriptor[4];
        info.deviceSubClass = device.device_descriptor[5];
        info.deviceProtocol = device.device_descriptor[6];
      }
      info.displayName = !info.productName.empty()
                             ? info.productName
                             : std::string("Unidentified device from ") + UsbDevice::lookupVendorName(info.vendor);
      m_list.push_back(std::move(entry));
      m_changed = true;
    }
    // Called with the mutex released, as notify() locks it again. A batch of new devices gives one
    // notification and not one for each.
    notify();
  }

  // The list is searched by path alone, as a removal brings nothing else here. Removing an
  // unlisted device leaves the list as it is and causes no callback.
  void removeDevice(const std::string& path) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_active) return;
      auto it = m_list.begin();
      while (it != m_list.end() && it->path != path) ++it;
      if (it == m_list.end()) {
        // a device that no filter took, or that arrived before the watch
        return;
      }
      m_list.erase(it);
      m_changed = true;
    }
    notify();
  }

  // Turns a pending change into one queued callback. The queue and the callback are copied under
  // the lock and used outside it, so the callback is free to ask the discovery for its devices,
  // which takes the same mutex.
  void notify() {
    RunLoopCall* queue;
    UsbDiscovery::ChangeCallback callback;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_changed || !m_queue || !m_callback) return;
      m_changed = false;
      queue = m_queue;
      callback = m_callback;
    }
    queue->sendAsynchronous(new Call([this, callback] {
      // An exception from the callback stops here and does not reach the run loop that made the
      // call.
      try {
        callback(m_owner);
      } catch (...) {
      }
    }));
  }

  hvx::logger& m_log;
  UsbDiscovery& m_owner;
  mutable std::mutex m_mutex;
  bool m_active = false;
  // Set with each change to the list and reset when a callback is queued, so a pass that changed
  // nothing does not notify.
  bool m_changed = false;
  std::vector<Entry> m_list;
  std::vector<UsbFilter> m_filters;
  // Not owned: it points to m_thread or to the caller's queue, and is null while stopped.
  RunLoopCall* m_queue = nullptr;
  UsbDiscovery::ChangeCallback m_callback;
  // Declared before m_watch, so the service outlives its watch when the engine is destroyed.
  std::shared_ptr<hvx::platform::usb::usb_service> m_service;
  hvx::platform::watch_ptr m_watch;
  RunLoopThread m_thread;  // last: ends first, before the state its calls use
};

UsbDiscovery::UsbDiscovery(hvx::logger& log) : m_engine(std::make_unique<UsbDiscoveryEngine>(log, *this)) {}

UsbDiscovery::~UsbDiscovery() { stop(); }

// Each of the filter setters replaces the whole set; filters add up only when they are passed
// together as a vector.
void UsbDiscovery::clearFilter() { m_engine->setFilters({}); }
void UsbDiscovery::setFilter(std::uint16_t vendor) { m_engine->setFilters({UsbFilter(vendor)}); }
void UsbDiscovery::setFilter(std::uint16_t vendor, std::uint16_t product) {
  m_engine->setFilters({UsbFilter(vendor, product)});
}
void UsbDiscovery::setFilter(const UsbFilter& filter) { m_engine->setFilters({filter}); }
// An exact match is written as ranges whose two ends are equal. The release is left at the
// filter's default.
void UsbDiscovery::setFilter(const UsbIdentifier& identifier) {
  UsbFilter f;
  f.vendor.set(identifier.vendor(), identifier.vendor());
  f.product.set(identifier.product(), identifier.product());
  f.location.set(identifier.location(), identifier.location());
  m_engine->setFilters({f});
}
void UsbDiscovery::setLocationFilter(std::uint32_t location) {
  UsbFilter f;
  f.location.set(location, location);
  m_engine->setFilters({f});
}
void UsbDiscovery::setFilter(const std::vector<UsbFilter>& filters) { m_engine->setFilters(filters); }

bool UsbDiscovery::start() { return m_engine->start(nullptr, nullptr); }
bool UsbDiscovery::start(ChangeCallback callback) { return m_engine->start(nullptr, std::move(callback)); }
// Only the address of the queue is kept, so it must stay alive while the discovery is active.
bool UsbDiscovery::start(RunLoopCall& queue, ChangeCallback callback) {
  return m_engine->start(&queue, std::move(callback));
}
void UsbDiscovery::stop() { m_engine->stop(); }
bool UsbDiscovery::isActive() const { return m_engine->active(); }

std::size_t UsbDiscovery::deviceCount() const {
  return m_engine->locked([](const auto& list) { return list.size(); });
}

// Gives a copy of the list as it is now; a device in it may be gone by the time the caller uses
// it.
void UsbDiscovery::getDevices(std::vector<UsbIdentifier>& devices) const {
  devices = m_engine->locked([](const auto& list) {
    std::vector<UsbIdentifier> ids;
    for (const auto& e : list) ids.emplace_back(e.info.vendor, e.info.product, e.info.location);
    return ids;
  });
}

// Asks the service directly, so it works without start() and pays no heed to the filters. Any
// failure leaves the identifier invalid.
bool UsbDiscovery::getDeviceAtLocation(UsbIdentifier& identifier, std::uint32_t location) const {
  UsbDevice device;
  if (device.bindLocation(location) != usb_return::success) {
    identifier.invalidate();
    return false;
  }
  const auto numbers = numbersOf(*device.device());
  if (!numbers) {
    identifier.invalidate();
    return false;
  }
  identifier.init(numbers->vendor, numbers->product, location);
  return true;
}

// Only devices in the list are found, so the result depends on the filters and on start(). The
// record is copied under the lock and handed over after it.
bool UsbDiscovery::getDeviceInfo(DeviceInfo& info, const UsbIdentifier& identifier) const {
  const auto found = m_engine->locked([&](const auto& list) -> std::optional<DeviceInfo> {
    for (const auto& e : list)
      if (UsbIdentifier(e.info.vendor, e.info.product, e.info.location) == identifier) return e.info;
    return std::nullopt;
  });
  if (!found) {
    info.clear();
    return false;
  }
  info = *found;
  return true;
}

bool UsbDiscovery::isDevicePresent(const UsbIdentifier& identifier) const {
  DeviceInfo info;
  return getDeviceInfo(info, identifier);
}

bool UsbDiscovery::getDriverInfo(std::string& name, std::vector<std::string>& drivers,
                                 const UsbIdentifier& identifier) const {
  return UsbDevice::getDriverInfo(name, drivers, identifier.vendor(), identifier.product(), identifier.location()) ==
         usb_return::success;
}

// ---- one device

std::uint32_t UsbDevice::bindMatching(int vendor, int product, std::uint32_t location) {
  // Done first, so a search that fails leaves the device unbound and not still bound to the
  // previous one.
  unbind();
  const auto service = usbService();
  if (!service) return usb_return::no_resources;
  for (auto& device : service->devices()) {
    std::int64_t v = 0, p = 0, l = 0;
    const auto& props = device.node.properties;
    if (!number(props, "idVendor", v) || !number(props, "idProduct", p) || !number(props, "locationID", l)) continue;
    // -1 accepts any vendor or product, a value that no 16-bit id can have. The location must
    // always match.
    if ((vendor != -1 && v != vendor) || (product != -1 && p != product) || l != location) continue;
    // devices() returns its own list by value, so the match can be moved out of it.
    m_bound = std::move(device);
    return usb_return::success;
  }
  return usb_return::not_found;
}

std::uint32_t UsbDevice::bind(const UsbIdentifier& id) { return bind(id.vendor(), id.product(), id.location()); }
std::uint32_t UsbDevice::bind(std::uint16_t vendor, std::uint16_t product, std::uint32_t location) {
  return bindMatching(vendor, product, location);
}
std::uint32_t UsbDevice::bindLocation(std::uint32_t location) { return bindMatching(-1, -1, location); }
// Takes over a device the caller already holds, without searching for it.
std::uint32_t UsbDevice::bindService(const hvx::platform::usb::usb_device& service) {
  unbind();
  m_bound = service;
  return usb_return::success;
}

// Needs a bound device. If opening fails the binding is dropped too, so the caller does not keep a
// device that is bound but not open.
std::uint32_t UsbDevice::openBound() {
  std::string error;
  m_handle = usbService()->open(m_bound->node, error);
  if (!m_handle) {
    unbind();
    return usb_return::error;
  }
  m_open = true;
  return usb_return::success;
}

std::uint32_t UsbDevice::open(const UsbIdentifier& id) { return open(id.vendor(), id.product(), id.location()); }
std::uint32_t UsbDevice::open(std::uint16_t vendor, std::uint16_t product, std::uint32_t location) {
  close();
  const std::uint32_t bound = bind(vendor, product, location);
  return bound != usb_return::success ? bound : openBound();
}
std::uint32_t UsbDevice::openLocation(std::uint32_t location) {
  close();
  const std::uint32_t bound = bindLocation(location);
  return bound != usb_return::success ? bound : openBound();
}

// The handle goes before the device it was opened for. Calling this on an unbound device changes
// nothing.
void UsbDevice::unbind() {
  m_handle.reset();
  m_open = false;
  m_bound.reset();
}

void UsbDevice::close() { unbind(); }

// Opens a handle on the first request, so a device that is only bound can be queried as well. The
// handle is kept for later requests, and m_open stays as it was. After a failure the device
// remains bound, and the next request tries again.
hvx::platform::usb::usb_device_handle* UsbDevice::requestHandle() {
  if (!m_bound) return nullptr;
  if (!m_handle) {
    std::string error;
    m_handle = usbService()->open(m_bound->node, error);
  }
  return m_handle.get();
}

// data must have room for setup.length bytes, because the span is built from that number.
// transferred is 0 whenever the result is not success, and can be smaller than the length asked
// for when it is.
std::uint32_t UsbDevice::deviceRequest(const hvx::platform::usb::control_request& setup, std::uint8_t* data,
                                       std::size_t& transferred) {
  transferred = 0;
  if (!m_bound) return usb_return::not_open;
  auto* handle = requestHandle();
  if (!handle) return usb_return::error;
  const auto result = handle->control_transfer(setup, std::span<std::uint8_t>(data, setup.length));
  if (!result.ok()) return usb_return::error;
  transferred = result.length;
  return usb_return::success;
}

std::uint32_t UsbDevice::getDescriptor(void* buffer, std::size_t length, std::uint8_t type, std::uint8_t index) {
  if (!m_bound) return usb_return::not_open;
  hvx::platform::usb::control_request setup;
  setup.request_type = 0x80;
  setup.request = 6;
  // The type goes in the high byte and the index in the low one: type 3 with index 0 gives 0x0300.
  setup.value = static_cast<std::uint16_t>(type * 256 + index);
  setup.index = 0;
  // The length field has 16 bits, so a larger buffer is filled up to 0xFFFF bytes at most.
  setup.length = static_cast<std::uint16_t>(length < 0xFFFF ? length : 0xFFFF);
  std::size_t transferred = 0;
  return deviceRequest(setup, static_cast<std::uint8_t*>(buffer), transferred);
}

// Reads the list of languages in two steps: two bytes for its length, then the whole list. It
// returns the first id, so 06 03 0C 04 09 04 gives 0x040C. Any failure, an unbound device
// included, gives English, so callers always have an id to use.
std::uint16_t UsbDevice::chooseStringDescriptorLanguageId() {
  constexpr std::uint16_t kEnglish = 1033;
  std::uint8_t header[2] = {};
  std::uint32_t r = getDescriptor(header, 2, 3, 0);
  if (r != usb_return::success && r != usb_return::overrun) return kEnglish;
  // Two bytes are just the header, so there is no id to read.
  if (header[0] <= 2) return kEnglish;
  std::vector<std::uint8_t> whole(header[0]);
  hvx::platform::usb::control_request setup;
  setup.request_type = 0x80;
  setup.request = 6;
  setup.value = 3 * 256;
  setup.length = header[0];
  std::size_t got = 0;
  r = deviceRequest(setup, whole.data(), got);
  if (r != usb_return::success && r != usb_return::overrun) return kEnglish;
  // The device's bytes must hold a whole language id after the header.
  if (got < 4 || whole.size() < 4) return kEnglish;
  return static_cast<std::uint16_t>(whole[2] | (whole[3] << 8));
}

// Asks for the two-byte header first and then for as many bytes as its length byte names. The
// result is ASCII of at most 255 characters, and it is empty when the function fails.
std::uint32_t UsbDevice::getStringDescriptor(std::string& result, std::uint8_t index, std::uint16_t languageId) {
  result.clear();
  if (!m_bound) return usb_return::not_open;
  hvx::platform::usb::control_request setup;
  setup.request_type = 0x80;
  setup.request = 6;
  setup.value = static_cast<std::uint16_t>(3 * 256 + index);
  setup.index = languageId;
  setup.length = 2;
  std::uint8_t header[2] = {};
  std::size_t got = 0;
  std::uint32_t r = deviceRequest(setup, header, got);
  if (r != usb_return::success && r != usb_return::overrun) return r;
  // A length of 0 or 2 means an empty text and counts as success. A length of 1 is shorter than
  // the header itself and is reported as underrun.
  if (header[0] == 0 || header[0] == 2) return usb_return::success;
  if (header[0] == 1) return usb_return::underrun;
  std::vector<std::uint8_t> whole(header[0]);
  setup.length = header[0];
  r = deviceRequest(setup, whole.data(), got);
  if (r != usb_return::success && r != usb_return::overrun) return r;
  // The device may send less than its length byte promised; only the bytes received are converted.
  const std::size_t end = std::min<std::size_t>(got, whole.size());
  // UTF-16LE to ASCII, other characters as escapes.
  for (std::size_t i = 2; i + 1 < end && result.size() < 255; i += 2) {
    const unsigned c = whole[i] | (whole[i + 1] << 8);
    // The backslash is escaped as well, so a backslash in the result always starts an escape. It
    // becomes \U005c, and the letter with code 0xE9 becomes \U00e9.
    if (c < 0x80 && c != '\\') {
      result.push_back(static_cast<char>(c));
    } else {
      // An escape has six characters, since c has at most 16 bits, and with the terminator it
      // takes 7 of the 8 bytes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\U%04x", c);
      result += escape;
    }
  }
  // The loop tests the length before it appends, so an escape added at 254 characters makes 260
  // and is cut here.
  if (result.size() > 255) result.resize(255);
  return usb_return::success;
}

// Configuration 0 means not configured. A request that fails or returns no byte also gives false.
bool UsbDevice::isConfigured() {
  hvx::platform::usb::control_request setup;
  setup.request_type = 0x80;
  setup.request = 8;  // GET_CONFIGURATION
  setup.length = 1;
  std::uint8_t value = 0;
  std::size_t got = 0;
  return deviceRequest(setup, &value, got) == usb_return::success && got == 1 && value != 0;
}

// Takes the numbers from the bound device and searches the service again, so a device that was
// unplugged since gives not_found.
std::uint32_t UsbDevice::getDriverInfo(std::string& name, std::vector<std::string>& drivers) const {
  name.clear();
  drivers.clear();
  if (!m_bound) return usb_return::not_open;
  std::int64_t v = 0, p = 0, l = 0;
  const auto& props = m_bound->node.properties;
  number(props, "idVendor", v);
  number(props, "idProduct", p);
  number(props, "locationID", l);
  return getDriverInfo(name, drivers, static_cast<std::uint16_t>(v), static_cast<std::uint16_t>(p),
                       static_cast<std::uint32_t>(l));
}

// Needs no binding or handle. Both results are emptied first, so a device that is not found leaves
// no old values behind.
std::uint32_t UsbDevice::getDriverInfo(std::string& name, std::vector<std::string>& drivers, std::uint16_t vendor,
                                       std::uint16_t product, std::uint32_t location) {
  name.clear();
  drivers.clear();
  const auto service = usbService();
  if (!service) return usb_return::no_resources;
  for (const auto& device : service->devices()) {
    std::int64_t v = 0, p = 0, l = 0;
    const auto& props = device.node.properties;
    if (!number(props, "idVendor", v) || !number(props, "idProduct", p) || !number(props, "locationID", l)) continue;
    if (v != vendor || p != product || l != location) continue;
    // The device's name in the registry: its sysfs name natively, its bus name on the bus.
    namespace fs = std::filesystem;
    const fs::path path(device.node.path);
    // The last part of the path: dongle for a path that ends in /dongle.
    name = path.filename().string();
    // The drivers bound to its interfaces, in interface order.
    std::error_code ec;
    for (const auto& interface : device.interfaces) {
      std::int64_t number_ = 0;
      // The number itself is not used; an entry without one is skipped.
      if (!number(interface.properties, "bInterfaceNumber", number_)) continue;
      const fs::path driver = fs::path(interface.path) / "driver";
      // In sysfs, driver is a link to the bound driver, whose last part is its name, such as
      // usbhid. An interface without a driver has no link; the error code keeps that from
      // throwing, and the interface is left out.
      const fs::path target = fs::read_symlink(driver, ec);
      if (!ec) drivers.push_back(target.filename().string());
      ec.clear();
    }
    return usb_return::success;
  }
  return usb_return::not_found;
}

// The codes are the USB base classes in decimal, so 239 is 0xEF and 255 is 0xFF. The texts are
// literals, which callers may keep but not free.
const char* UsbDevice::lookupClassName(std::uint32_t deviceClass) {
  switch (deviceClass) {
    case 0: return "n/a - defined at Interface level";
    case 1: return "Audio";
    case 2: return "Communications";
    case 3: return "Human Interface Device";
    case 5: return "Physical Interface Device";
    case 6: return "Imaging";
    case 7: return "Printer";
    case 8: return "Mass Storage";
    case 9: return "Hub";
    case 10: return "CDC Data";
    case 11: return "Chip/SmartCard";
    case 13: return "Content Security";
    case 14: return "Video";
    case 88: return "Xbox";
    case 220: return "Diagnostic";
    case 224: return "Wireless";
    case 239: return "Miscellaneous Device";
    case 254: return "Application Specific Interface";
    case 255: return "Vendor Specific Class";
    default: return "Unknown Class";
  }
}

// Numbers above 2 give the unknown text.
const char* UsbDevice::lookupSpeedName(std::uint32_t speed) {
  switch (speed) {
    case 0: return "Low";
    case 1: return "Full";
    case 2: return "High";
    default: return "Unknown Speed";
  }
}

}  // namespace bk

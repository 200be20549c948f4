// The Bluetooth detector and its SDP providers.
#include "detection/bluetooth_detector.hpp"

#include <algorithm>

#include "common/util/log.h"
#include "common/util/strings.h"

namespace device_detection {

using hvx::platform::bluetooth::classic_device_ptr;

// ---- SdpProvider ----

SdpProvider::SdpProvider(scheduler& sched, const classic_device_ptr& device, bt_info info, arrival_block arrival,
                         const bt_filter* filter, bluetooth_traits traits)
    : m_scheduler(sched), m_info(std::move(info)), m_filter(filter), m_arrival(std::move(arrival)), m_traits(traits) {
  // Must come before the read, which asks the first instance for its cached records.
  m_instances.push_back(device);
  read_pnp_info();
}

SdpProvider::~SdpProvider() { deinit(); }

// Zero stands for no timer, so a second call cancels nothing.
void SdpProvider::clear_timer() {
  if (m_timer) m_scheduler.cancel_timer(m_timer);
  m_timer = 0;
}

// The provider has one timer slot, shared by the retries and the query timeout. The weak pointer
// expires with the provider, so a timer that fires late does not touch a destroyed object.
void SdpProvider::retry_later(void (SdpProvider::*step)()) {
  std::weak_ptr<bool> alive = m_alive;
  m_timer = m_scheduler.start_timer(retry_period, [this, alive, step] {
    if (alive.expired()) return;
    // The timer has fired, so its id is dropped before the step runs; the step may store a new one
    // here.
    m_timer = 0;
    (this->*step)();
  });
}

void SdpProvider::report() {
  if (m_arrival) m_arrival(m_info);
}

// First step of the chain that ends in report(). The count goes up before the read: were pnp_reads
// 3, the first and second failures would each set a retry, and the third would stop with the count
// left at 3. That leftover value is what on_resume looks for. Giving up here reports nothing,
// since without the ids the filter cannot judge the device.
void SdpProvider::read_pnp_info() {
  ++m_retry_count;
  auto pnp = m_instances.empty() ? std::nullopt : m_instances.front()->cached_pnp_information();
  if (!pnp) {
    if (hvx::util::log_debug_enabled())
      hvx::util::log_debug("%s\n", "Service record for kBluetoothSDPUUID16ServiceClassPnPInformation not found.");
    if (m_retry_count <= pnp_reads - 1) {
      retry_later(&SdpProvider::read_pnp_info);
    } else {
      hvx::util::log_warn("Stop trying to obtain PNP info");
      m_timer = 0;
    }
    return;
  }
  m_info.vendor_id = pnp->vendor_id;
  m_info.product_id = pnp->product_id;
  m_timer = 0;
  // Starts the channel reads from zero, and keeps on_resume from reading the ids of this device
  // again.
  m_retry_count = 0;
  // An unsupported device is never reported, but its provider stays in the detector's map, so the
  // presence check does not take it for a new arrival at each tick.
  if (!m_filter || !m_filter->is_supported(m_info.vendor_id, m_info.product_id)) return;
  m_unreliable_enumeration = m_filter->has_unreliable_enumeration(m_info.vendor_id, m_info.product_id);
  if (m_filter->needs_rfcomm_channel(m_info.vendor_id, m_info.product_id)) {
    // Both ways end in read_rfcomm_channel unless the query times out; without the trait, an SDP
    // query runs before the cached channel is read.
    if (m_traits.monterey_onwards)
      read_rfcomm_channel();
    else
      sdp_query_start();
    return;
  }
  report();
}

// Retries like read_pnp_info, but running out of tries still reports the device, with bt_channel
// left as it was. The count is reset on both ways out, so on_resume does not start the chain
// again.
void SdpProvider::read_rfcomm_channel() {
  ++m_retry_count;
  auto channel = m_instances.empty() ? std::nullopt : m_instances.front()->cached_serial_port_channel();
  if (!channel) {
    if (hvx::util::log_debug_enabled())
      hvx::util::log_debug("%s\n", "Service record for kBluetoothSDPUUID16ServiceClassSerialPort not found.");
    if (m_retry_count <= channel_reads - 1) {
      retry_later(&SdpProvider::read_rfcomm_channel);
      return;
    }
    hvx::util::log_warn("Stop trying to obtain RFCOMM channel number");
  } else {
    m_info.bt_channel = *channel;
  }
  m_timer = 0;
  m_retry_count = 0;
  report();
}

// The timeout is set before the query starts. If the query cannot start or never ends, the timer
// still fires and the device is reported without a channel.
void SdpProvider::sdp_query_start() {
  hvx::util::log_info("Starting SDP query");
  std::weak_ptr<bool> alive = m_alive;
  m_timer = m_scheduler.start_timer(query_timeout, [this, alive] {
    if (!alive.expired()) sdp_query_timeout();
  });
  if (m_instances.empty()) return;
  // The query ends on the Bluetooth layer's thread; the provider handles it on the scheduler's.
  int result = m_instances.front()->perform_sdp_query([this, alive](int status) {
    m_scheduler.post([this, alive, status] {
      if (alive.expired()) {
        hvx::util::log_warn("SDP query finished after the SdpProvider object has already been deinited: %d", status);
        return;
      }
      sdp_query_complete(status);
    });
  });
  if (result != 0) hvx::util::log_error("Cannot start SDP query: %d", result);
}

// The status is only logged: a failed query also goes on to the cached channel. An empty instance
// list means that deinit ran in the meantime.
void SdpProvider::sdp_query_complete(int status) {
  if (m_instances.empty()) {
    hvx::util::log_warn("SDP query finished after the SdpProvider object has already been deinited: %d", status);
    return;
  }
  // The timeout has already reported this device, so going on would report it a second time.
  if (!m_responsive) {
    hvx::util::log_warn("SDP query finished after timeout: %d", status);
    return;
  }
  hvx::util::log_info("SDP query finished: %d", status);
  // Stops the timeout before the channel read, which may put its own retry timer in the same slot.
  clear_timer();
  read_rfcomm_channel();
}

void SdpProvider::sdp_query_timeout() {
  hvx::util::log_warn("SDP query timeout");
  m_responsive = false;
  m_timer = 0;
  report();
}

// Only a provider that ran out of PnP reads gets a new round; one that is still retrying keeps its
// timer.
void SdpProvider::on_resume() {
  if (m_retry_count != pnp_reads) return;
  hvx::util::log_info("Another attempt to read PNP info");
  m_retry_count = 0;
  read_pnp_info();
}

// Compares the device objects, not their addresses: two objects with one MAC address count as two
// instances.
bool SdpProvider::is_known_instance(const classic_device_ptr& device) const {
  return std::find(m_instances.begin(), m_instances.end(), device) != m_instances.end();
}

// Reads go on using the first instance; later ones are kept so that a repeated arrival is
// recognised.
void SdpProvider::add_instance(const classic_device_ptr& device) { m_instances.push_back(device); }

// Can run more than once. Clearing the callback and the instances turns a step that still runs
// into one that reports nothing, and m_filter is dropped because it points into the detector.
void SdpProvider::deinit() {
  m_instances.clear();
  m_arrival = nullptr;
  m_filter = nullptr;
  clear_timer();
}

// ---- BluetoothDetector ----

BluetoothDetector::BluetoothDetector(scheduler& sched, std::shared_ptr<hvx::platform::bluetooth::classic_service> service,
                                     bluetooth_traits traits)
    : m_scheduler(sched), m_service(std::move(service)), m_traits(traits) {}

BluetoothDetector::~BluetoothDetector() { deinit(); }

void BluetoothDetector::start_notifying(const bt_detection_config& config) {
  // The caller may pass the detector's own filter, which needs no copy. Assigning into the member
  // keeps the pointers held by the providers valid.
  if (&config.filter != &m_bt_filter) m_bt_filter = config.filter;
  m_notifier.set_callbacks(config.callbacks);
  // Comes after the filter and the callbacks are set, because a resumed read can succeed at once
  // and report through them.
  for (auto& [address, provider] : m_providers) provider->on_resume();
  if (!m_connect_notification && m_service) {
    // Devices that are already connected are announced inside register_connect, so the state has
    // to be 1 before the call.
    m_state = 1;
    m_connect_notification = m_service->register_connect([this](const classic_device_ptr& d) { on_connect(d); });
    m_state = 2;
  }
  if (!m_timer) {
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_scheduler.start_timer(presence_period, [this, alive] {
      if (!alive.expired()) on_timer();
    }, true);
  }
}

// Keeps the providers and the connect registration, so the next start_notifying resumes them
// instead of registering again.
void BluetoothDetector::stop_notifying() {
  m_notifier.set_callbacks(nullptr, nullptr);
  if (m_timer) m_scheduler.cancel_timer(m_timer);
  m_timer = 0;
}

void BluetoothDetector::deinit() {
  // State 0 makes the connection handlers and the presence check return early while the rest is
  // taken down.
  m_state = 0;
  m_connect_notification.reset();
  m_disconnect_notifications.clear();
  for (auto& [address, provider] : m_providers) provider->deinit();
  m_providers.clear();
  if (m_timer) m_scheduler.cancel_timer(m_timer);
  m_timer = 0;
  m_timer_devices.clear();
  m_notifier.reset();
  // Replacing the token expires the weak pointers held by work already posted, which then does
  // nothing, while the detector can be started again.
  m_alive = std::make_shared<bool>(true);
}

void BluetoothDetector::on_connect(const classic_device_ptr& device) {
  if (!device) {
    hvx::util::log_info("[BluetoothDetector] arrival of NULL IOBluetoothDevice");
    return;
  }
  // m_providers and m_state have no lock, so a notification from another thread is posted to the
  // scheduler's thread. The closure's copy of the device pointer keeps it usable until then.
  if (m_scheduler.on_scheduler_thread()) {
    handle_connection(device);
    return;
  }
  hvx::util::log_info("[BluetoothDetector] connect notification in a worker thread");
  std::weak_ptr<bool> alive = m_alive;
  m_scheduler.post([this, alive, device] {
    if (!alive.expired()) handle_connection(device);
  });
}

void BluetoothDetector::on_disconnect(const classic_device_ptr& device) {
  if (!device) return;
  if (m_scheduler.on_scheduler_thread()) {
    handle_disconnection(device);
    return;
  }
  hvx::util::log_info("[BluetoothDetector] disconnect notification in a worker thread");
  std::weak_ptr<bool> alive = m_alive;
  m_scheduler.post([this, alive, device] {
    if (!alive.expired()) handle_disconnection(device);
  });
}

// Needs m_service, which the callers have: devices reach them through its registrations. The
// handle is kept until deinit.
void BluetoothDetector::watch_disconnect(const classic_device_ptr& device) {
  m_disconnect_notifications.push_back(
      m_service->register_disconnect(device, [this](const classic_device_ptr& d) { on_disconnect(d); }));
}

void BluetoothDetector::handle_connection(const classic_device_ptr& device) {
  if (m_state == 0) return;
  auto it = m_providers.find(device->address_string());
  if (it != m_providers.end() && it->second->is_known_instance(device)) {
    hvx::util::log_info("[BluetoothDetector] repeated arrival of IOBluetoothDevice [%p]", static_cast<const void*>(device.get()));
  } else if (it != m_providers.end()) {
    hvx::util::log_info("[BluetoothDetector] arrival of IOBluetoothDevice [%p] with the same MAC as a known device",
                        static_cast<const void*>(device.get()));
    watch_disconnect(device);
    it->second->add_instance(device);
  } else {
    hvx::util::log_info("[BluetoothDetector] arrival of IOBluetoothDevice [%p]", static_cast<const void*>(device.get()));
    handle_arrival(device);
  }
  // Marks activity since the last tick, even for a repeated arrival; on_timer then skips one
  // check.
  m_state = 3;
}

// Goes by address, so the disconnect of one instance removes the provider with all of its
// instances.
void BluetoothDetector::handle_disconnection(const classic_device_ptr& device) {
  if (m_state == 0) return;
  std::string address = device->address_string();
  if (m_providers.count(address)) {
    hvx::util::log_info("[BluetoothDetector] removal of IOBluetoothDevice [%p]", static_cast<const void*>(device.get()));
    handle_removal(address);
  }
  m_state = 3;
}

void BluetoothDetector::handle_arrival(const classic_device_ptr& device) {
  std::string address = device->address_string();
  if (address.empty()) {
    hvx::util::log_warn("[BluetoothDetector] unknown MAC address");
    return;
  }
  bt_info info;
  info.MAC_address = address;
  info.initial_enumeration = m_state == 1;
  info.container_id = hvx::util::to_lower(address);
  // Placed before the provider is made, because its constructor makes the first PnP read and can
  // report the arrival at once, even before the provider is in m_providers.
  watch_disconnect(device);
  auto arrival = [this](const bt_info& finished) { m_notifier.add(finished.MAC_address, finished); };
  m_providers[address] = std::make_unique<SdpProvider>(m_scheduler, device, info, arrival, &m_bt_filter, m_traits);
}

void BluetoothDetector::handle_removal(const std::string& address) {
  m_notifier.remove(address);
  auto it = m_providers.find(address);
  if (it == m_providers.end()) return;
  it->second->deinit();
  m_providers.erase(it);
}

// Catches connects and disconnects whose notification did not come, by comparing the connected
// devices with m_providers.
void BluetoothDetector::on_timer() {
  if (m_state == 0 || !m_service) return;
  // After a connect or disconnect the check waits a full quiet period. An event between ticks 4
  // and 5 sets 3, tick 5 only puts it back to 2, and tick 6 compares, if nothing else happens.
  if (m_state == 3) {
    m_state = 2;
    return;
  }
  // Registering announces every connected device during the call; a late worker-thread
  // announcement is not part of this check (the lasting registration sees it).
  {
    auto check = m_service->register_connect([this](const classic_device_ptr& d) {
      if (d && m_scheduler.on_scheduler_thread()) m_timer_devices.push_back(d);
    });
  }
  for (const auto& device : m_timer_devices) {
    // Looked up anew for each device, so a second object with the same address is skipped once the
    // first has its provider.
    if (m_providers.count(device->address_string())) continue;
    hvx::util::log_info("[BluetoothDetector] timer discovered arrival of IOBluetoothDevice [%p]",
                        static_cast<const void*>(device.get()));
    handle_arrival(device);
  }
  // Collected first, because handle_removal erases from m_providers and would invalidate the
  // loop's iterator.
  std::vector<std::string> removals;
  for (const auto& [address, provider] : m_providers) {
    // Named apart: clang 14 (the fuzz build's) lets no lambda capture a structured binding.
    const std::string& wanted = address;
    bool present = std::any_of(m_timer_devices.begin(), m_timer_devices.end(),
                               [&](const classic_device_ptr& d) { return d->address_string() == wanted; });
    if (present) continue;
    // For these devices absence from the list does not count as a removal; they go only by a
    // disconnect notification or deinit.
    if (m_traits.ventura_onwards && provider->is_unreliable_enumeration()) continue;
    removals.push_back(address);
  }
  for (const auto& address : removals) {
    hvx::util::log_info("[BluetoothDetector] timer discovered removal of IOBluetoothDevice [%s]", address.c_str());
    handle_removal(address);
  }
  // Emptied for the next tick, whose registration appends to it; a leftover entry would make a
  // device that has gone look present.
  m_timer_devices.clear();
}

// ---- bluetooth_detector ----

bluetooth_detector::bluetooth_detector(scheduler& sched, std::shared_ptr<hvx::platform::bluetooth::classic_service> service,
                                       bluetooth_traits traits)
    : m_detector(std::make_unique<BluetoothDetector>(sched, std::move(service), traits)) {}

// ~BluetoothDetector calls deinit again, which then finds nothing left to release.
bluetooth_detector::~bluetooth_detector() { m_detector->deinit(); }

}  // namespace device_detection

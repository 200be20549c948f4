// The clients managers; see clients_manager.h.
#include "clients_manager.h"

#include <algorithm>

#include "config.h"

namespace hdm {

namespace {

constexpr char turn_on_fn[] = "-[AVClientsManager turnOnDevice:]";
constexpr char turn_off_fn[] = "-[AVClientsManager turnOffDevice:]";
constexpr char remove_fn[] = "-[AVClientsManager removeClientObjectWithPID:]";
constexpr char client_timer_fn[] = "-[AVClientsManager fireClientTimer:]";
constexpr char device_timer_fn[] = "-[AVClientsManager fireDeviceTimer:]";

bool is_state(const HDMDevicePtr& d, HDMDeviceState s) { return d->state() == s; }

}  // namespace

AVClientsManager::AVClientsManager(timer_queue& timers) : timers_(timers) {}

AVClientsManager::~AVClientsManager() { releaseDevices(); }

bool AVClientsManager::isTurnedOn(const HDMDevicePtr& device) const {
  return std::find(turned_on_.begin(), turned_on_.end(), device) != turned_on_.end();
}

void AVClientsManager::placeOn(const HDMDevicePtr& device, const HDMClient& client) { device->addClient(client); }

void AVClientsManager::initializeWithDevice(const HDMDevicePtr& device, bool running) {
  std::lock_guard lock(mutex_);
  if (!deviceWithUniqueID(device->uniqueID)) {
    own(device);
    devices_.push_back(device);
  }
  if (!running) return;
  device->setState(HDMDeviceStateFoundRunning);
  bool const listed = std::any_of(turned_on_.begin(), turned_on_.end(),
                                  [&](auto const& d) { return d->isEqualToDevice(*device); });
  if (!listed) {
    turned_on_.push_back(device);
    report(device);
  }
}

void AVClientsManager::addDevice(const HDMDevicePtr& device) {
  std::lock_guard lock(mutex_);
  if (deviceWithUniqueID(device->uniqueID)) return;
  own(device);
  devices_.push_back(device);
}

void AVClientsManager::removeDevice(const std::string& unique_id) {
  std::lock_guard lock(mutex_);
  auto device = deviceWithUniqueID(unique_id);
  if (!device) return;
  if (device->isRunning()) {
    device->setState(HDMDeviceStateOff);
    report(device);
  }
  turned_on_.erase(std::remove(turned_on_.begin(), turned_on_.end(), device), turned_on_.end());
  devices_.erase(std::remove(devices_.begin(), devices_.end(), device), devices_.end());
  if (auto t = pendingDeviceTimer(device)) invalidate(device_timers_, t);
}

AVClientsManager::timer_ptr AVClientsManager::pendingDeviceTimer(const HDMDevicePtr& device) const {
  for (auto const& t : device_timers_) {
    if (t->device == device) return t;
  }
  return nullptr;
}

void AVClientsManager::invalidate(std::vector<timer_ptr>& list, const timer_ptr& timer) {
  timers_.cancel(timer->queued);
  timer->device.reset();
  timer->client.reset();
  list.erase(std::remove(list.begin(), list.end(), timer), list.end());
}

void AVClientsManager::runDeviceTimer(const HDMDevicePtr& device) {
  auto record = std::make_shared<timer_record>();
  record->device = device;
  std::weak_ptr<timer_record> weak = record;
  record->queued = timers_.schedule(device_timer_seconds, [this, weak] {
    if (auto t = weak.lock()) fireDeviceTimer(t);
  });
  device_timers_.push_back(record);
}

void AVClientsManager::runClientTimer(const waiting_client& waiting) {
  auto record = std::make_shared<timer_record>();
  record->client = waiting.client;
  record->wanted = waiting.device;
  std::weak_ptr<timer_record> weak = record;
  record->queued = timers_.schedule(client_timer_seconds, [this, weak] {
    if (auto t = weak.lock()) fireClientTimer(t);
  });
  client_timers_.push_back(record);
}

void AVClientsManager::turnOnDevice(const HDMDevicePtr& device) {
  // The first waiting client that may go to this device.
  auto first_waiting = [&]() -> std::vector<waiting_client>::iterator {
    return std::find_if(waiting_.begin(), waiting_.end(),
                        [&](auto const& w) { return !w.device || *w.device == device->uniqueID; });
  };
  auto pending = pendingDeviceTimer(device);
  auto waiting = first_waiting();
  if (pending && device->clientCount() == 1 && waiting != waiting_.end() &&
      !device->firstClient().isEqualToClient(*waiting->client)) {
    info(turn_on_fn, device->description() + " OFF->ON blinking caused by " + waiting->client->description());
    // Its off decision is taken now: reported off, its clients gone.
    timers_.cancel(pending->queued);
    fireDeviceTimer(pending);
    pending.reset();
  }
  device->setState(HDMDeviceStateOn);
  turned_on_.push_back(device);
  waiting = first_waiting();
  if (waiting != waiting_.end()) {
    placeOn(device, *waiting->client);
    waiting_.erase(waiting);
  }
  if (pending) {
    info(turn_on_fn, device->description() + " OFF->ON blinking is IGNORED");
    invalidate(device_timers_, pending);
  } else {
    runDeviceTimer(device);
  }
}

void AVClientsManager::turnOffDevice(const HDMDevicePtr& device) {
  if (!devices_named_ && device->clientCount() == 1 && !turned_on_.empty()) {
    auto const& last = turned_on_.back();
    if (last != device && last->clientCount() == 0) {
      info(turn_off_fn, "Client is reassigned from " + device->description() + " to " + last->description());
      placeOn(last, device->firstClient());
      if (last->isRunning()) report(last);
    }
  }
  device->setState(HDMDeviceStateOff);
  turned_on_.erase(std::remove(turned_on_.begin(), turned_on_.end(), device), turned_on_.end());
  if (auto pending = pendingDeviceTimer(device)) {
    info(turn_off_fn, device->description() + " ON->OFF blinking is IGNORED");
    invalidate(device_timers_, pending);
    device->removeAllClients();
  } else {
    runDeviceTimer(device);
  }
}

bool AVClientsManager::take(std::vector<timer_ptr>& list, const timer_ptr& timer) {
  auto it = std::find(list.begin(), list.end(), timer);
  if (it == list.end()) return false;
  list.erase(it);
  return true;
}

void AVClientsManager::fireDeviceTimer(const timer_ptr& timer) {
  std::lock_guard lock(mutex_);
  if (!take(device_timers_, timer)) return;
  auto device = timer->device;
  if (!device) return;
  switch (device->state()) {
    case HDMDeviceStateOff:
      report(device);
      device->removeAllClients();
      break;
    case HDMDeviceStateOn:
      report(device);
      break;
    case HDMDeviceStateExpectedOff:
      info(device_timer_fn, "Next \"turned off\" event will be ignored for " + device->description());
      device->setState(HDMDeviceStateOff);
      turned_on_.erase(std::remove(turned_on_.begin(), turned_on_.end(), device), turned_on_.end());
      break;
    case HDMDeviceStateFoundRunning:
      warning(device_timer_fn, "Unexpected call for " + device->description());
      break;
  }
}

bool AVClientsManager::verifyBeforeAddingClientObject(const HDMClientPtr& client,
                                                      const std::optional<std::string>& device) {
  for (auto const& w : waiting_) {
    if (!w.client->isEqualToClient(*client)) continue;
    // Its decision is taken at once.
    for (auto const& t : client_timers_) {
      if (t->client == w.client) {
        timers_.cancel(t->queued);
        std::weak_ptr<timer_record> weak = t;
        t->queued = timers_.schedule(0, [this, weak] {
          if (auto p = weak.lock()) fireClientTimer(p);
        });
        break;
      }
    }
    return false;
  }
  if (device) {
    // Already on the device it was seen on: nothing to place.
    auto named = deviceWithUniqueID(*device);
    return !(named && isTurnedOn(named) && !is_state(named, HDMDeviceStateExpectedOff) &&
             named->listsClientWithPID(client->pid));
  }
  if (deviceContainingClientWithPID(client->pid)) removeClientObjectWithPID(client->pid);
  return true;
}

void AVClientsManager::addClientObject(const HDMClientPtr& client, const std::optional<std::string>& device) {
  if (device) {
    auto named = deviceWithUniqueID(*device);
    if (!named) return;
    if (isTurnedOn(named) && !is_state(named, HDMDeviceStateOff)) {
      if (is_state(named, HDMDeviceStateExpectedOff)) {
        named->setState(HDMDeviceStateOn);
        named->removeAllClients();
      }
      placeOn(named, *client);
      if (named->isRunning()) report(named);
      return;
    }
    waiting_.push_back({client, device});
    runClientTimer(waiting_.back());
    return;
  }
  for (auto const& d : turned_on_) {
    if (d->clientCount() == 0 && is_state(d, HDMDeviceStateOn)) {
      placeOn(d, *client);
      if (d->isRunning()) report(d);
      return;
    }
  }
  waiting_.push_back({client, std::nullopt});
  runClientTimer(waiting_.back());
}

void AVClientsManager::fireClientTimer(const timer_ptr& timer) {
  std::lock_guard lock(mutex_);
  if (!take(client_timers_, timer)) return;
  auto client = timer->client;
  if (!client) return;
  auto waiting = std::find_if(waiting_.begin(), waiting_.end(), [&](auto const& w) { return w.client == client; });
  if (waiting == waiting_.end()) return;
  std::vector<HDMDevicePtr> candidates;
  if (timer->wanted) {
    if (auto named = deviceWithUniqueID(*timer->wanted); named && isTurnedOn(named)) candidates.push_back(named);
  } else {
    candidates = turned_on_;
  }
  if (candidates.empty()) {
    info(client_timer_fn, client->description() + " is IGNORED, 0 running devices");
  } else if (candidates.size() == 1) {
    auto const& d = candidates.front();
    info(client_timer_fn, client->description() + " => " + d->description());
    if (is_state(d, HDMDeviceStateExpectedOff)) {
      d->setState(HDMDeviceStateOn);
      d->removeAllClients();
    }
    placeOn(d, *client);
    if (d->isRunning()) report(d);
  } else {
    info(client_timer_fn,
         client->description() + " is IGNORED, " + std::to_string(candidates.size()) + " running devices");
  }
  waiting = std::find_if(waiting_.begin(), waiting_.end(), [&](auto const& w) { return w.client == client; });
  if (waiting != waiting_.end()) waiting_.erase(waiting);
}

void AVClientsManager::removeWaitingClientWithPID(std::int32_t pid) {
  for (auto it = waiting_.end(); it != waiting_.begin();) {
    --it;
    if (it->client->pid == pid) it = waiting_.erase(it);
  }
}

void AVClientsManager::removeClientObjectWithPID(std::int32_t pid) {
  removeWaitingClientWithPID(pid);
  if (auto device = deviceContainingClientWithPID(pid)) releaseClient(device, pid);
}

void AVClientsManager::releaseClient(const HDMDevicePtr& device, std::int32_t pid) {
  if (device->clientCount() == 1) {
    if (is_state(device, HDMDeviceStateFoundRunning)) {
      device->removeAllClients();
      report(device);
    } else if (is_state(device, HDMDeviceStateOn)) {
      device->setState(HDMDeviceStateExpectedOff);
      info(remove_fn, device->description() + " is expected to be turned off");
    } else {
      warning(remove_fn, device->description() + " state not expected");
    }
    return;
  }
  device->removeClientWithPID(pid);
  if (device->isRunning()) report(device);
}

void AVClientsManager::removeClientWithPID(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  removeClientObjectWithPID(pid);
}

void AVClientsManager::removeClientWithPID(std::int32_t pid, const std::string& unique_id) {
  std::lock_guard lock(mutex_);
  for (auto it = waiting_.end(); it != waiting_.begin();) {
    --it;
    if (it->client->pid == pid && it->device == unique_id) it = waiting_.erase(it);
  }
  auto device = deviceWithUniqueID(unique_id);
  if (!device || !isTurnedOn(device) || is_state(device, HDMDeviceStateExpectedOff) ||
      !device->listsClientWithPID(pid)) {
    return;
  }
  releaseClient(device, pid);
}

void AVClientsManager::processClients(const std::vector<HDMClientPtr>& clients) {
  std::lock_guard lock(mutex_);
  auto const stored = storedClients();
  // A shortest edit script from the stored clients to the new list, by PID.
  std::size_t const n = stored.size(), m = clients.size();
  std::vector<std::vector<int>> lcs(n + 1, std::vector<int>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;) {
    for (std::size_t j = m; j-- > 0;) {
      lcs[i][j] = stored[i]->isEqualToClient(*clients[j]) ? lcs[i + 1][j + 1] + 1
                                                          : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    }
  }
  std::vector<HDMClientPtr> insertions, removals;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && stored[i]->isEqualToClient(*clients[j])) {
      ++i;
      ++j;
    } else if (j < m && (i == n || lcs[i][j + 1] >= lcs[i + 1][j])) {
      insertions.push_back(clients[j++]);
    } else {
      removals.push_back(stored[i++]);
    }
  }
  if (!insertions.empty()) {
    if (!turned_on_.empty() && is_state(turned_on_.front(), HDMDeviceStateFoundRunning)) {
      std::size_t const k = static_cast<std::size_t>(std::count_if(
          turned_on_.begin(), turned_on_.end(), [](auto const& d) { return is_state(d, HDMDeviceStateFoundRunning); }));
      bool const extra = k != turned_on_.size() && insertions.size() > k;
      if (k == 1) {
        auto const first = turned_on_.front();
        std::size_t const count = extra ? insertions.size() - 1 : insertions.size();
        for (std::size_t c = 0; c < count; ++c) placeOn(first, *insertions[c]);
        first->setState(HDMDeviceStateOn);
        report(first);
      }
      if (extra && verifyBeforeAddingClientObject(insertions.back(), std::nullopt)) {
        addClientObject(insertions.back(), std::nullopt);
      }
    } else {
      for (auto const& c : insertions) {
        if (verifyBeforeAddingClientObject(c, std::nullopt)) addClientObject(c, std::nullopt);
      }
    }
  }
  for (auto const& c : removals) removeClientObjectWithPID(c->pid);
}

HDMDevicePtr AVClientsManager::deviceWithUniqueID(const std::string& unique_id) const {
  for (auto const& d : devices_) {
    if (d->uniqueID == unique_id) return d;
  }
  return nullptr;
}

HDMDevicePtr AVClientsManager::builtinDevice() const {
  for (auto const& d : devices_) {
    if (d->builtin) return d;
  }
  return nullptr;
}

HDMDevicePtr AVClientsManager::deviceContainingClientWithPID(std::int32_t pid) const {
  for (auto const& d : turned_on_) {
    if (!is_state(d, HDMDeviceStateExpectedOff) && d->listsClientWithPID(pid)) return d;
  }
  return nullptr;
}

std::vector<HDMClientPtr> AVClientsManager::storedClients() const {
  std::vector<HDMClientPtr> out;
  for (auto const& d : turned_on_) {
    if (is_state(d, HDMDeviceStateExpectedOff)) continue;
    for (auto const& c : d->clients_) out.push_back(std::make_shared<HDMClient>(c));
  }
  for (auto const& w : waiting_) out.push_back(w.client);
  return out;
}

std::vector<HDMDevicePtr> AVClientsManager::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

void AVClientsManager::releaseDevices() {
  std::lock_guard lock(mutex_);
  devices_.clear();
  turned_on_.clear();
  waiting_.clear();
  while (!client_timers_.empty()) invalidate(client_timers_, client_timers_.front());
  while (!device_timers_.empty()) invalidate(device_timers_, device_timers_.front());
}

void AVClientsManager::addClient(const HDMClientPtr& client, const std::optional<std::string>& device) {
  std::lock_guard lock(mutex_);
  if (verifyBeforeAddingClientObject(client, device)) addClientObject(client, device);
}

void AVClientsManager::turnOn(const std::string& unique_id) {
  std::lock_guard lock(mutex_);
  auto d = deviceWithUniqueID(unique_id);
  if (d && is_state(d, HDMDeviceStateOff)) turnOnDevice(d);
}

void AVClientsManager::turnOff(const std::string& unique_id) {
  std::lock_guard lock(mutex_);
  auto d = deviceWithUniqueID(unique_id);
  if (d && !is_state(d, HDMDeviceStateOff)) turnOffDevice(d);
}

// --- cameras and microphones -------------------------------------------------------

bool CameraClientsManager::oldBuiltinRule(const capture_device& camera) const {
  return camera.facts.builtin && config_CPUAppleSilicon() && config_OSXMontereyAndOlder();
}

void CameraClientsManager::initializeWithCameras(const std::vector<capture_device>& cameras) {
  for (auto const& w : cameras) {
    auto device = std::make_shared<HDMDevice>(w.facts);
    bool running = w.running;
    if (running && oldBuiltinRule(w)) {
      info("-[CameraClientsManager initializeWithCameras:]",
           "[" + w.facts.uniqueID + "] " + w.facts.localizedName + " false running state ignored");
      running = false;
    }
    initializeWithDevice(device, running);
  }
}

void CameraClientsManager::turnOnCamera(const capture_device& camera) {
  if (oldBuiltinRule(camera)) {
    info("-[CameraClientsManager turnOnCamera:]",
         "[" + camera.facts.uniqueID + "] " + camera.facts.localizedName + " running state change ignored");
    return;
  }
  turnOn(camera.facts.uniqueID);
}

void CameraClientsManager::turnOffCamera(const capture_device& camera) {
  if (oldBuiltinRule(camera)) {
    info("-[CameraClientsManager turnOffCamera:]",
         "[" + camera.facts.uniqueID + "] " + camera.facts.localizedName + " running state change ignored");
    return;
  }
  turnOff(camera.facts.uniqueID);
}

void CameraClientsManager::turnOnBuiltinFaceTimeCamera() {
  std::lock_guard lock(mutex_);
  auto d = builtinDevice();
  if (d && is_state(d, HDMDeviceStateOff)) turnOnDevice(d);
}

void CameraClientsManager::turnOffBuiltinFaceTimeCamera() {
  std::lock_guard lock(mutex_);
  auto d = builtinDevice();
  if (d && !is_state(d, HDMDeviceStateOff)) turnOffDevice(d);
}

void MicrophoneClientsManager::initializeWithMicrophones(const std::vector<capture_device>& microphones) {
  for (auto const& w : microphones) initializeWithDevice(std::make_shared<HDMDevice>(w.facts), w.running);
}

void MicrophoneClientsManager::turnOffMicrophone(const capture_device& microphone) {
  std::lock_guard lock(mutex_);
  auto d = deviceWithUniqueID(microphone.facts.uniqueID);
  if (!d) return;
  if (microphone.bluetooth && config_OSXVenturaAndOlder() && is_state(d, HDMDeviceStateOff)) {
    info("-[MicrophoneClientsManager turnOffMicrophone:]",
         "Assuming [" + microphone.facts.uniqueID + "] " + microphone.facts.localizedName + " has been turned ON");
    turnOnDevice(d);
  } else if (!is_state(d, HDMDeviceStateOff)) {
    turnOffDevice(d);
  }
}

}  // namespace hdm

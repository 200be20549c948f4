// The records the monitor hands out.
#include <algorithm>

#include "config.h"
#include "hdm/device_monitor.h"
#include "hdm/system_info.h"

namespace {

// The owning manager's lock, when the record has an owner.
class maybe_locked {
 public:
  // A null mutex means a record without an owner, and then nothing is locked. The mutex is
  // recursive, so a thread that already holds it can still call the locked readers below.
  explicit maybe_locked(std::recursive_mutex* m) : m_(m) {
    if (m_) m_->lock();
  }
  ~maybe_locked() {
    if (m_) m_->unlock();
  }

 private:
  std::recursive_mutex* m_;
};

}  // namespace

// The path is looked up once for the name and once for itself. A process that is already gone
// gives hdm_unknown for both rather than an error.
HDMClient::HDMClient(std::int32_t pid)
    : pid(pid), name(GetProcessName(GetProcessPath(static_cast<std::uint32_t>(pid)))),
      path(GetProcessPath(static_cast<std::uint32_t>(pid))) {}

std::string HDMClient::description() const { return "PID=" + std::to_string(pid) + " " + name; }

HDMDevice::HDMDevice(HDMDeviceFacts facts)
    : builtin(facts.builtin), uniqueID(std::move(facts.uniqueID)), modelID(std::move(facts.modelID)),
      localizedName(std::move(facts.localizedName)), manufacturer(std::move(facts.manufacturer)), type(facts.type),
      connectionType(facts.connectionType), usbInfo(std::move(facts.usbInfo)) {}

std::vector<HDMClient> HDMDevice::clients() const {
  maybe_locked lock(lock_);
  return clients_;
}

// Both values are copied under one lock, so the running flag and the client list belong to the
// same moment. Separate calls could straddle a change.
HDMDevice::snapshot_t HDMDevice::snapshot() const {
  maybe_locked lock(lock_);
  return {running_, clients_};
}

std::string HDMDevice::description() const {
  maybe_locked lock(lock_);
  std::string text = "[" + uniqueID + "] " + localizedName + " {state: " + std::to_string(state_) +
                     ", running: " + (running_ ? "YES" : "NO") + ", clients: [";
  for (std::size_t i = 0; i < clients_.size(); ++i) text += (i ? ", " : "") + clients_[i].description();
  return text + "]}";
}

// A pid is listed once: adding it again keeps the first record. Unlike the readers above, the
// methods that change the list take no lock themselves.
void HDMDevice::addClient(const HDMClient& client) {
  if (listsClientWithPID(client.pid)) return;
  clients_.push_back(client);
}

void HDMDevice::removeClientWithPID(std::int32_t pid) {
  auto it = std::find_if(clients_.begin(), clients_.end(), [&](auto const& c) { return c.pid == pid; });
  if (it != clients_.end()) clients_.erase(it);
}

void HDMDevice::removeAllClients() { clients_.clear(); }

bool HDMDevice::listsClientWithPID(std::int32_t pid) const {
  return std::any_of(clients_.begin(), clients_.end(), [&](auto const& c) { return c.pid == pid; });
}

// The running flag is derived from the state here, before the description is built, so the logged
// text and the callback both see the new value. Handing out shared_from_this() requires the device
// to be owned by a shared_ptr.
void HDMDevice::report() {
  running_ = state_ != HDMDeviceStateOff;
  hdm::info("-[HDMDevice report]", description());
  auto callback = hdm::Config::instance().onDeviceStateChange();
  if (callback) callback(shared_from_this());
}

// The Veda-Revava resolver.
#include "agent/actions/registries/veda_revava_resolver.h"

namespace hvx::devices {

void veda_revava_resolver::register_device(std::string const& device_id, std::uint8_t host,
                                           set_host_function set_host, change_host_function change_host) {
    // Refusing empty operations here lets the calls below go unchecked; calling an empty
    // std::function throws.
    if (device_id.empty() || !set_host || !change_host) return;
    std::lock_guard lock(mutex_);
    auto& e = devices_[device_id];
    e.host = host;
    e.set_host = std::move(set_host);
    e.change_host = std::move(change_host);
}

void veda_revava_resolver::unregister_device(std::string const& device_id) {
    if (device_id.empty()) return;
    std::lock_guard lock(mutex_);
    devices_.erase(device_id);
}

// Returns a copy, so the caller can walk it without holding the lock.
std::map<std::string, std::uint8_t> veda_revava_resolver::hosts() {
    std::lock_guard lock(mutex_);
    std::map<std::string, std::uint8_t> result;
    for (auto const& [id, e] : devices_) result.emplace(id, e.host);
    return result;
}

bool veda_revava_resolver::set_device_host(std::string const& device_id, std::uint8_t host) {
    if (device_id.empty()) return false;
    std::lock_guard lock(mutex_);
    auto at = devices_.find(device_id);
    if (at == devices_.end()) return false;
    // Runs with the lock held, so unregister_device waits until the operation returns, and the
    // operation must not call the resolver. The host stored in the entry stays as registered.
    at->second.set_host(host);
    return true;
}

bool veda_revava_resolver::change_host_on(std::string const& host_name, std::uint8_t host) {
    if (host == 0 || host_name.empty()) return false;
    std::lock_guard lock(mutex_);
    for (auto const& [id, e] : devices_) {
        if (e.host == host) e.change_host(host_name, host);
    }
    // True even when no registered device is on the channel; only the arguments decide the answer.
    return true;
}

}  // namespace hvx::devices

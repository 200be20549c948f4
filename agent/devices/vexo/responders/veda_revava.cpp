// The Veda-Revava responder.
#include "agent/devices/vexo/responders/veda_revava.h"

#include <cstdio>

#include "common/util/log.h"
#include "proto/hvx/protocol/devices.pb.h"

namespace hvx::devices {

using hvx::protocol::Result;
using hvx::protocol::devices::HostsInfo;
using hvx::protocol::devices::VedaRevava;
using hvx::util::log_debug;
using hvx::util::log_debug_enabled;
using hvx::util::log_error;
using hvx::util::log_info;
using hvx::util::log_warn;

namespace {
// Limit for one feature call, not for a whole request. on_hosts_info on three paired hosts with
// names and OS data makes 1 + 3 * 3 = 10 calls, each with its own 2000 ms.
constexpr int request_timeout_ms = 2000;
// Positions in the capabilities that getFeatureInfo fills in, not bit masks.
constexpr std::size_t names_flag = 0;
constexpr std::size_t os_flag = 4;
constexpr std::uint8_t last_os_type = 7;
}  // namespace

// XORs each decimal digit's character into h and rotates h left by 3 bits, so the order of the
// digits counts. Unit id 12 from start 0: 0x31 rotates to 0x89, 0x89 ^ 0x32 = 0xBB rotates to
// 0xDD, the result. The longest 32-bit id has ten digits, so text holds it with its terminator.
std::uint8_t quorrel_hash(std::uint32_t unit_id, std::uint8_t start) {
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%u", unit_id);
  std::uint8_t h = start;
  for (int i = 0; i < length; ++i) {
    h = static_cast<std::uint8_t>(h ^ static_cast<std::uint8_t>(text[i]));
    // The shift runs in int, so the cast has to drop the bits above the eighth; h >> 5 brings them
    // back in at the bottom.
    h = static_cast<std::uint8_t>(h << 3 | h >> 5);
  }
  return h;
}

// Sets up as much as the device supports and returns early at the first missing part. The hosts
// list needs Hosts Info alone, so its route is added before Change Host is looked at; linking
// needs both features and readable host names, since hosts are matched by name.
vexo_veda_revava::vexo_veda_revava(vexo::IHidDevice& device, bool is_keyboard, veda_revava_resolver& resolver,
                                   const hvx::router::protobuf_responder& parent, action_fifo& worker)
    : vexo_responder(parent, worker), resolver_(resolver) {
  hosts_info_ = acquire_feature<vexo::Feature1815HostsInfo>(device);
  if (!hosts_info_) {
    if (log_debug_enabled()) log_debug("[vexo_veda_revava] Device doesn't support Hosts Info feature [%s]\n", log_id());
    return;
  }
  log_info("[vexo_veda_revava] Register Hosts Info handle [%s]\n", log_id());
  add_get(path(quorrel_paths::hosts_info), bind(&vexo_veda_revava::on_hosts_info), std::make_shared<HostsInfo>());
  change_host_ = acquire_feature<vexo::Feature1814ChangeHost>(device);
  if (!change_host_) {
    if (log_debug_enabled()) log_debug("[vexo_veda_revava] Device doesn't support Change Host feature [%s]\n", log_id());
    return;
  }
  std::uint8_t current = 0, count = 0;
  vexo::Feature1815HostsInfo::Capabilities capabilities{};
  const bool read = hosts_info_->getFeatureInfo(current, count, capabilities, request_timeout_ms);
  if (!read) log_error("[vexo_veda_revava] Failed to get Hosts Info capabilities [%s]\n", log_id());
  // A failed read counts as no names: linking stays off while the hosts route keeps working.
  if (!read || !capabilities[names_flag]) {
    if (log_debug_enabled()) log_debug("[vexo_veda_revava] Device doesn't support Hosts Info get name [%s]\n", log_id());
    return;
  }
  log_info("[vexo_veda_revava] Initializing Veda Revava manager [%s]\n", log_id());
  // The two kinds take different parts. A keyboard computes its hash, serves the link route and
  // listens for host changes; a mouse takes its hash from its cookies and registers with the
  // resolver, which the keyboard's handlers then go through.
  if (is_keyboard) {
    bool events = false;
    if (!change_host_->getCapabilities(events, request_timeout_ms)) {
      log_error("[vexo_veda_revava] Failed to get Change Host capabilities [%s]\n", log_id());
    } else if (!events) {
      log_info("[vexo_veda_revava] Change Host events are not supported by the device [%s]\n", log_id());
    } else if (populate_hash(device.getUnitId()) && populate_host_names()) {
      add_get_set(path(quorrel_paths::quorrel), bind(&vexo_veda_revava::on_quorrel), std::make_shared<VedaRevava>());
      // Comes after populate_hash and populate_host_names because an event uses both hash_ and
      // host_names_.
      change_host_->subscribe([this](std::uint8_t from, std::uint8_t to) { host_change_event(from, to); },
                              [this] {
                                log_warn("[vexo_veda_revava] Detected host external change notification [%s]\n", log_id());
                              });
    } else {
      log_error("[vexo_veda_revava] Failed to populate Veda Revava data [%s]\n", log_id());
    }
  } else if (read_stored_cookies()) {
    // Set for a mouse and not for a keyboard. The destructor, set_device_hash and reset use it to
    // tell whether there is a resolver entry to remove or renew. A mouse without a link, with hash
    // 0, registers too, so that a keyboard can list it and link it.
    registered_ = true;
    register_with_resolver();
  } else {
    log_error("[vexo_veda_revava] Failed to populate Veda Revava data [%s]\n", log_id());
  }
  log_info("[vexo_veda_revava] Init Veda Revava manager finished [%s]\n", log_id());
}

vexo_veda_revava::~vexo_veda_revava() {
  if (change_host_ && hosts_info_) {
    if (registered_) {
      resolver_.unregister_device(device_id());
      registered_ = false;
    }
    // The feature object is shared and can outlive this responder, so callbacks that captured this
    // must not stay in it.
    change_host_->subscribe(nullptr, nullptr);
  }
}

// Runs for keyboards, with hash_ still 0 as the start value, so the same unit id gives the same
// hash at every start and mice linked earlier still match.
bool vexo_veda_revava::populate_hash(std::uint32_t unit_id) {
  if (unit_id == 0) {
    log_error("[vexo_veda_revava] Device doesn't have unit id [%s]\n", log_id());
    return false;
  }
  hash_ = quorrel_hash(unit_id, hash_);
  // 0 is the value that unlinks a mouse, so a keyboard with that hash could not tell its own mice
  // from unlinked ones. It gets no link route instead.
  if (hash_ == 0) {
    log_error("[vexo_veda_revava] Zero hash for unit id: %d [%s]\n", static_cast<int>(unit_id), log_id());
    return false;
  }
  if (log_debug_enabled()) log_debug("[vexo_veda_revava] Populate lead id: %d [%s]\n", hash_, log_id());
  return true;
}

// Caches the slot names that host_change_event looks up later. One unreadable name fails the whole
// step, and with it the keyboard's linking; an empty name is kept here and turned down at the
// lookup.
bool vexo_veda_revava::populate_host_names() {
  if (!hosts_info_) {
    log_error("[vexo_veda_revava] Component Hosts Info not initialized [%s]\n", log_id());
    return false;
  }
  std::uint8_t current = 0, count = 0;
  vexo::Feature1815HostsInfo::Capabilities capabilities{};
  if (!hosts_info_->getFeatureInfo(current, count, capabilities, request_timeout_ms)) {
    log_error("[vexo_veda_revava] Failed to get Hosts Info capabilities [%s]\n", log_id());
    return false;
  }
  for (std::uint8_t host = 0; host < count; ++host) {
    std::string name;
    if (!hosts_info_->getHostFriendlyName(host, name, request_timeout_ms)) {
      log_error("[vexo_veda_revava] Failed to get friendly name for host: %d [%s]\n", host, log_id());
      return false;
    }
    host_names_[host] = name;
    if (log_debug_enabled()) {
      log_debug("[vexo_veda_revava] Populate friendly name: %s for host: %d [%s]\n", name.c_str(), host, log_id());
    }
  }
  return true;
}

// Takes the first non-zero cookie as the mouse's hash and brings all slots to it. Cookies {0,
// 0x5A, 0x33} give 0x5A, written to all three slots; {0, 0, 0} gives 0 with nothing written and
// still succeeds, as an unlinked mouse.
bool vexo_veda_revava::read_stored_cookies() {
  if (!change_host_) {
    log_error("[vexo_veda_revava] Component Change Host not initialized [%s]\n", log_id());
    return false;
  }
  std::vector<std::uint8_t> cookies;
  if (!change_host_->getCookies(cookies, request_timeout_ms)) {
    log_error("[vexo_veda_revava] Failed to get Change Host stored configuration [%s]\n", log_id());
    return false;
  }
  if (cookies.empty()) {
    log_error("[vexo_veda_revava] Empty Change Host stored configuration [%s]\n", log_id());
    return false;
  }
  hash_ = 0;
  for (auto cookie : cookies) {
    if (cookie != 0) {
      hash_ = cookie;
      break;
    }
  }
  // Equal cookies need no writes, which spares the device a round of them at each start.
  const bool all_equal = std::all_of(cookies.begin(), cookies.end(), [&](std::uint8_t c) { return c == cookies[0]; });
  if (!all_equal) {
    log_info("[vexo_veda_revava] Sync Change Host stored configuration [%s]\n", log_id());
    for (std::uint8_t host = 0; host < cookies.size(); ++host) {
      if (!change_host_->setCookie(host, hash_, request_timeout_ms)) {
        log_error("[vexo_veda_revava] Failed to sync Change Host stored configuration for host: %d [%s]\n", host,
                  log_id());
        return false;
      }
    }
  }
  return true;
}

// Hands over hash_ by value, so it has to run again after each change of hash_. Both callbacks
// capture this, which is why the destructor unregisters the device.
void vexo_veda_revava::register_with_resolver() {
  resolver_.register_device(
      device_id(), hash_, [this](std::uint8_t hash) { return set_device_hash(hash); },
      [this](const std::string& name, std::uint8_t hash) { perform_change_host(name, hash); });
}

// Answers all or nothing: one failed read of a paired slot's details fails the request instead of
// sending a partial list.
request_status vexo_veda_revava::on_hosts_info(request_ptr request) {
  if (!hosts_info_) {
    log_error("[vexo_veda_revava] Component Hosts Info not initialized [%s]\n", log_id());
    return request->complete(Result::NOT_READY, "Component Hosts Info not initialized");
  }
  std::uint8_t current = 0, count = 0;
  vexo::Feature1815HostsInfo::Capabilities capabilities{};
  if (!hosts_info_->getFeatureInfo(current, count, capabilities, request_timeout_ms)) {
    log_error("[vexo_veda_revava] Failed to get Hosts Info capabilities [%s]\n", log_id());
    return request->complete(Result::FAULTED, "Failed to get Hosts Info capabilities");
  }
  HostsInfo reply;
  reply.set_current_host(current);
  for (std::uint8_t index = 0; index < count; ++index) {
    bool paired = false;
    std::uint8_t byte2 = 0, byte3 = 0, length = 0, byte5 = 0;
    if (!hosts_info_->getHostInfo(index, paired, byte2, byte3, length, byte5, request_timeout_ms)) {
      log_error("[vexo_veda_revava] Failed to get Host Info for index: %d [%s]\n", index, log_id());
      return request->complete(Result::FAULTED, "Failed to get Host Info");
    }
    // Unpaired slots are added too, with nothing but the paired flag, so that a host's position in
    // the reply equals its slot number and current_host can index the list.
    auto* host = reply.add_hosts();
    host->set_paired(paired);
    if (!paired) continue;
    if (capabilities[os_flag]) {
      std::uint8_t type = 0, version = 0;
      std::uint16_t revision = 0, build = 0;
      if (!hosts_info_->getHostOsVersion(index, type, version, revision, build, request_timeout_ms)) {
        log_error("[vexo_veda_revava] Failed to get Host OS Version for index: %d [%s]\n", index, log_id());
        return request->complete(Result::FAULTED, "Failed to get Host OS Version");
      }
      // Values from 1 to 7 pass through unchanged; 0 or, say, 9 becomes UNKNOWN rather than an
      // enum value outside the known range.
      host->set_os_type(type >= 1 && type <= last_os_type ? static_cast<HostsInfo::Host::OsType>(type)
                                                           : HostsInfo::Host::UNKNOWN);
      host->set_os_version(version);
      host->set_os_revision(revision);
      host->set_os_build(build);
    }
    if (capabilities[names_flag]) {
      std::string name;
      if (!hosts_info_->getHostFriendlyName(index, name, request_timeout_ms)) {
        log_error("[vexo_veda_revava] Failed to get Host OS Name for index: %d [%s]\n", index, log_id());
        return request->complete(Result::FAULTED, "Failed to get Host OS Name");
      }
      host->set_host_name(name);
    }
  }
  return request->complete_success(reply);
}

// GET lists the devices the resolver knows, marking those that carry this keyboard's hash. SET
// changes the devices named in the payload and leaves others as they are.
request_status vexo_veda_revava::on_quorrel(request_ptr request) {
  if (!change_host_ || !hosts_info_) {
    log_error("[vexo_veda_revava] Components Veda Revava not initialized [%s]\n", log_id());
    return request->complete(Result::NOT_READY, "Component Change Host not initialized");
  }
  if (request->is_get()) {
    VedaRevava reply;
    for (const auto& [id, hash] : resolver_.hosts()) {
      auto* device = reply.add_devices();
      device->set_device_id(id);
      // With hash_ 0x5A, a mouse at 0x5A is enabled; one at 0x33 or at 0 is listed as not enabled.
      device->set_enabled(hash != 0 && hash == hash_);
    }
    return request->complete_success(reply);
  }
  VedaRevava wanted;
  if (!request->get_payload(wanted)) {
    log_error("[vexo_veda_revava] Wrong format for Veda Revava request [%s]\n", log_id());
    return request->complete(Result::INVALID_ARG, "Wrong format for Veda Revava request");
  }
  // A refused device does not stop the loop: the rest are still handled, so an INVALID_ARG answer
  // can follow changes that were accepted.
  bool failed = false;
  for (const auto& device : wanted.devices()) {
    if (!resolver_.set_device_host(device.device_id(), device.enabled() ? hash_ : 0)) {
      log_error("[vexo_veda_revava] Failed to set Veda Revava device: %s [%s]\n", device.device_id().c_str(), log_id());
      failed = true;
    }
  }
  if (failed) return request->complete(Result::INVALID_ARG, "Failed to set Veda Revava device");
  return request->complete_success();
}

void vexo_veda_revava::host_change_event(std::uint8_t from, std::uint8_t to) {
  log_info("[vexo_veda_revava] Changing Host from: %d to: %d [%s]\n", from, to, log_id());
  // The lookup and the resolver call run on the worker, clear of the thread that delivered the
  // event.
  post([this, to] {
    const auto it = host_names_.find(to);
    if (it == host_names_.end() || it->second.empty()) {
      log_warn("[vexo_veda_revava] No friendly name for host: %d [%s]\n", to, log_id());
      return;
    }
    // Passes the host's name and not its slot number, because the same computer may sit in slot 1
    // of the keyboard and slot 2 of the mouse.
    if (!resolver_.change_host_on(it->second, hash_)) {
      log_error("[vexo_veda_revava] Failed to perform Change Host for host: %d [%s]\n", to, log_id());
    }
  });
}

// True means the write was queued, not that the mouse has taken it; later failures are just
// logged. A hash of 0 unlinks the mouse.
bool vexo_veda_revava::set_device_hash(std::uint8_t hash) {
  log_info("[vexo_veda_revava] Set Veda Revava device: %d [%s]\n", hash, log_id());
  post([this, hash] {
    if (!change_host_) {
      log_error("[vexo_veda_revava] Component Change Host not initialized [%s]\n", log_id());
      return;
    }
    std::uint8_t count = 0, current = 0;
    bool flag = false;
    if (!change_host_->getHostInfo(count, current, flag, request_timeout_ms)) {
      log_error("[vexo_veda_revava] Failed to get Change Host info [%s]\n", log_id());
      return;
    }
    for (std::uint8_t host = 0; host < count; ++host) {
      if (!change_host_->setCookie(host, hash, request_timeout_ms)) {
        log_error("[vexo_veda_revava] Failed to set Change Host stored configuration for host: %d [%s]\n", host,
                  log_id());
        return;
      }
    }
    // Reached when every slot took the cookie. After a failed write, hash_ and the resolver entry
    // keep their former value.
    if (registered_) {
      hash_ = hash;
      register_with_resolver();
    }
  });
  return true;
}

void vexo_veda_revava::perform_change_host(const std::string& name, std::uint8_t hash) {
  if (name.empty()) {
    log_error("[vexo_veda_revava] Empty host name to perform host change request [%s]\n", log_id());
    return;
  }
  if (log_debug_enabled()) log_debug("[vexo_veda_revava] Perform Change Host to: %s [%s]\n", name.c_str(), log_id());
  // Captures the name by value, since the caller's string may be gone when the task runs.
  post([this, name, hash] {
    if (!change_host_ || !hosts_info_) {
      log_error("[vexo_veda_revava] Components Veda Revava not initialized [%s]\n", log_id());
      return;
    }
    // Compared inside the task, not before posting, so that a link change queued earlier counts:
    // if an unlink has set hash_ to 0 meanwhile, a switch sent with 0x5A is dropped.
    if (hash != hash_) {
      log_error("[vexo_veda_revava] Wrong hash to perform Change Host: %d [%s]\n", hash, log_id());
      return;
    }
    std::uint8_t current = 0, count = 0;
    vexo::Feature1815HostsInfo::Capabilities capabilities{};
    if (!hosts_info_->getFeatureInfo(current, count, capabilities, request_timeout_ms)) {
      log_error("[vexo_veda_revava] Failed to get Hosts Info [%s]\n", log_id());
      return;
    }
    for (std::uint8_t host = 0; host < count; ++host) {
      // The slot in use is passed over, so a mouse already on the named host stays there unless
      // another slot has the same name.
      if (host == current) continue;
      std::string host_name;
      if (!hosts_info_->getHostFriendlyName(host, host_name, request_timeout_ms)) {
        log_error("[vexo_veda_revava] Failed to get friendly name for host: %d [%s]\n", host, log_id());
        // Unlike in populate_host_names, an unreadable name costs just its own slot; a later one
        // may still match.
        continue;
      }
      if (host_name != name) continue;
      if (change_host_->setCurrentHost(host, request_timeout_ms)) {
        log_info("[vexo_veda_revava] Set current host: %d [%s]\n", host, log_id());
      } else {
        log_error("[vexo_veda_revava] Failed to set current host: %d [%s]\n", host, log_id());
      }
      // The first slot with the name decides, even if switching to it failed.
      return;
    }
  });
}

// Works directly on the caller's thread, without posting, so that the result can be returned. A
// device without Change Host has no cookies to clear and counts as done.
bool vexo_veda_revava::reset() {
  if (!change_host_) return true;
  std::uint8_t count = 0, current = 0;
  bool flag = false;
  if (!change_host_->getHostInfo(count, current, flag, request_timeout_ms)) {
    log_error("[vexo_veda_revava] Failed to get Change Host info [%s]\n", log_id());
    return false;
  }
  bool all = true;
  for (std::uint8_t host = 0; host < count; ++host) {
    if (!change_host_->setCookie(host, 0, request_timeout_ms)) {
      log_error("[vexo_veda_revava] Failed to reset Change Host stored configuration for host: %d [%s]\n", host,
                log_id());
      // Goes on after a failure so that as many slots as possible are cleared.
      all = false;
    }
  }
  // A keyboard stops here and keeps hash_, which comes from its unit id and not from the cookies.
  // A mouse drops its hash and registers again as unlinked, but not until all its slots are
  // cleared.
  if (!registered_) return all;
  if (!all) return false;
  hash_ = 0;
  register_with_resolver();
  return true;
}

}  // namespace hvx::devices

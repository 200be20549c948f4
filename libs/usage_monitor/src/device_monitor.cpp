// The capture-device monitor and the monitor class; see device_monitor.h.
#include "device_monitor.h"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "config.h"
#include "hdm/system_info.h"

namespace hdm {

namespace {

// Turns what a capture backend reports into calls on the camera and microphone managers.
// AVDeviceMonitor wraps the raw facts of each device, keeps one list per kind and the pids last
// seen on each device, and handles backend events under one recursive mutex. Starting seeds the
// managers before the backend may send events; stopping silences the sources before the lists are
// cleared. HDMHvxDeviceMonitor is the public face: it installs the caller's callbacks, logs a
// description of the machine and refuses to start without administrative rights.
std::mutex backend_mutex;
// A function-local static is built at first use, so a factory can be installed during static
// initialization elsewhere. Its users hold backend_mutex.
std::function<std::unique_ptr<capture_backend>()>& backend_factory() {
  static std::function<std::unique_ptr<capture_backend>()> f;
  return f;
}

std::string lower(std::string text) {
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which bytes
  // beyond ASCII can be.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string wrapper_text(const capture_device& d) { return "[" + d.facts.uniqueID + "] " + d.facts.localizedName; }

constexpr char observers_fn[] = "-[AVDeviceMonitor addObservers]_block_invoke";

}  // namespace

void set_capture_backend_factory(std::function<std::unique_ptr<capture_backend>()> factory) {
  std::lock_guard lock(backend_mutex);
  backend_factory() = std::move(factory);
}

std::unique_ptr<capture_backend> make_native_backend();

std::unique_ptr<capture_backend> make_capture_backend() {
  std::function<std::unique_ptr<capture_backend>()> make;
  {
    std::lock_guard lock(backend_mutex);
    // Copied out under the lock and called after it is released, so a slow factory, or one that
    // installs another, does not block on the mutex.
    make = backend_factory();
  }
  return make ? make() : make_native_backend();
}

capture_device wrap(const capture_facts& f) {
  capture_device d;
  d.running = f.running;
  d.bluetooth = f.transport == "blue";
  // Transport codes are four characters long, so the trailing space in "pci " and "usb " is part
  // of the comparison.
  bool const built_in_transport = f.transport == "bltn" || f.transport == "pci ";
  bool is_virtual = false;
  if (f.media == HDMDeviceTypeVideoInput) {
    // A camera counts as built in only when both its name prefix and its transport say so; a
    // microphone is judged by its identifier instead of its name.
    d.facts.builtin = f.localizedName.rfind("FaceTime", 0) == 0 && built_in_transport;
    auto const& name = f.localizedName;
    if (name == "Camo Camera" || name == "FineCam" || name == "FineCam IO") {
      is_virtual = d.never_running = true;
    } else if (name == "iGlasses" || f.transport == "virt" || lower(name).find("virtual") != std::string::npos) {
      is_virtual = true;
    }
  } else {
    auto const id = lower(f.uniqueID);
    d.facts.builtin =
        (id.find("builtin") != std::string::npos || id.find("built-in") != std::string::npos) && built_in_transport;
  }
  // Overrides the backend's running state for these cameras; running_changed applies the same rule
  // to later events.
  if (d.never_running) d.running = false;
  d.facts.uniqueID = f.uniqueID;
  d.facts.modelID = f.modelID;
  d.facts.localizedName = f.localizedName;
  d.facts.manufacturer = f.manufacturer;
  d.facts.type = f.media;
  // The virtual test goes first, so it wins over the transport: a "usb " camera named "My Virtual
  // Cam" gets the virtual connection type, yet still goes through the USB step below. The later
  // "virt" branch is reached only by microphones.
  if (is_virtual) {
    d.facts.connectionType = HDMConnectionTypeVirtual;
  } else if (built_in_transport) {
    d.facts.connectionType = HDMConnectionTypeBuiltIn;
  } else if (f.transport == "blue") {
    d.facts.connectionType = HDMConnectionTypeBluetooth;
  } else if (f.transport == "virt") {
    d.facts.connectionType = HDMConnectionTypeVirtual;
  } else if (f.transport == "usb ") {
    d.facts.connectionType = HDMConnectionTypeUSB;
  } else {
    d.facts.connectionType = HDMConnectionTypeOther;
  }
  if (f.transport == "usb ") {
    // Identity supplied by the backend wins. Otherwise only a camera's unique id can be parsed for
    // the vendor, product and location, and usbInfo stays unset when parsing fails.
    if (f.usb) {
      d.facts.usbInfo = f.usb;
    } else if (f.media == HDMDeviceTypeVideoInput) {
      std::uint32_t vendor = 0, product = 0, location = 0;
      if (ParseFromUSBCameraUniqueID(f.uniqueID, vendor, product, location)) {
        d.facts.usbInfo.emplace(vendor, product, location, ReadFromUSBCamera(location));
      }
    }
  }
  return d;
}

// The backend maker is only stored here, but the log monitor is built at once, so the configured
// release must be set before construction to affect which one is chosen.
AVDeviceMonitor::AVDeviceMonitor(std::function<std::unique_ptr<capture_backend>()> make_backend, timer_queue& timers)
    : make_backend_(std::move(make_backend)), log_monitor_(make_log_monitor(timers)) {}

AVDeviceMonitor::~AVDeviceMonitor() { stop(); }

// Reads the list without locking, so callers hold mutex_.
void AVDeviceMonitor::logDevices(HDMDeviceType media) {
  auto const& list = list_of(media);
  std::string text = media == HDMDeviceTypeVideoInput ? "Cameras: [" : "Microphones: [";
  for (std::size_t i = 0; i < list.size(); ++i) {
    text += (i ? ", " : "") + wrapper_text(list[i]) + " is " + (list[i].running ? "ON" : "OFF");
  }
  info("-[AVDeviceMonitor logDevices:]", text + "]");
}

// The pointer goes into the vector: it is valid only under mutex_ and until the list next grows or
// shrinks. Null means the device is not listed.
capture_device* AVDeviceMonitor::find(HDMDeviceType media, const std::string& unique_id) {
  auto& list = list_of(media);
  auto it = std::find_if(list.begin(), list.end(), [&](auto const& d) { return d.facts.uniqueID == unique_id; });
  return it == list.end() ? nullptr : &*it;
}

void AVDeviceMonitor::start() {
  // The backend is kept across a stop and reused by the next start; a maker that returned null is
  // tried again.
  if (!backend_ && make_backend_) backend_ = make_backend_();
  if (!backend_) return;
  bool const named = backend_->names_clients();
  // Set before the managers receive their first device, so that no client is handled under the
  // wrong mode.
  log_monitor_->cameras().set_devices_named(named);
  log_monitor_->microphones().set_devices_named(named);
  {
    std::lock_guard lock(mutex_);
    for (auto media : {HDMDeviceTypeVideoInput, HDMDeviceTypeAudioInput}) {
      auto& list = list_of(media);
      for (auto const& facts : backend_->list(media)) list.push_back(wrap(facts));
      logDevices(media);
      if (media == HDMDeviceTypeVideoInput) {
        log_monitor_->cameras().initializeWithCameras(list);
      } else {
        log_monitor_->microphones().initializeWithMicrophones(list);
      }
    }
    // Set before the backend starts, because the event handlers drop whatever arrives while this
    // is false.
    started_ = true;
  }
  // Called with mutex_ released: a backend that waits here for another thread to deliver an event
  // would otherwise deadlock.
  backend_->start(*this);
  log_monitor_->start();
}

void AVDeviceMonitor::stop() {
  // Both sources are stopped before mutex_ is taken, since a backend may wait for its event thread
  // while that thread waits for the lock. An event that still gets through later finds started_
  // false and is ignored.
  log_monitor_->stop();
  if (backend_) backend_->stop();
  std::lock_guard lock(mutex_);
  started_ = false;
  cameras_.clear();
  microphones_.clear();
  clients_.clear();
  log_monitor_->releaseDevices();
}

void AVDeviceMonitor::connected(const capture_facts& facts) {
  info(observers_fn, "[" + facts.uniqueID + "] " + facts.localizedName + " has been connected");
  std::lock_guard lock(mutex_);
  // A device already listed at start may be announced again; the second report is logged but not
  // added twice.
  if (!started_ || find(facts.media, facts.uniqueID)) return;
  auto& list = list_of(facts.media);
  list.push_back(wrap(facts));
  logDevices(facts.media);
  auto device = std::make_shared<HDMDevice>(list.back().facts);
  if (facts.media == HDMDeviceTypeVideoInput) {
    log_monitor_->cameras().addDevice(device);
  } else {
    log_monitor_->microphones().addDevice(device);
  }
}

void AVDeviceMonitor::disconnected(HDMDeviceType media, const std::string& unique_id) {
  std::lock_guard lock(mutex_);
  // Looked up first because the log line needs the name; the pointer is dead once the wrapper is
  // erased below.
  auto* d = find(media, unique_id);
  info(observers_fn, "[" + unique_id + "] " + (d ? d->facts.localizedName : std::string()) + " has been disconnected");
  if (!started_) return;
  if (d) {
    if (media == HDMDeviceTypeVideoInput) {
      log_monitor_->cameras().removeDevice(unique_id);
    } else {
      log_monitor_->microphones().removeDevice(unique_id);
    }
    auto& list = list_of(media);
    list.erase(std::remove_if(list.begin(), list.end(), [&](auto const& w) { return w.facts.uniqueID == unique_id; }),
               list.end());
    // Forgetting the pids lets a device that returns under the same id have its clients added
    // afresh, instead of being taken as already known.
    clients_.erase(unique_id);
  }
  logDevices(media);
}

void AVDeviceMonitor::running_changed(HDMDeviceType media, const std::string& unique_id, bool running) {
  std::lock_guard lock(mutex_);
  auto* d = started_ ? find(media, unique_id) : nullptr;
  if (!d) return;
  bool const camera = media == HDMDeviceTypeVideoInput;
  // For a camera that is never running, an "on" event becomes "off" here, and is logged and passed
  // on as such.
  d->running = running && !d->never_running;
  const char* fn = camera ? "-[AVDeviceMonitor addPropertyListenerToCamera:]_block_invoke"
                          : "-[AVDeviceMonitor addPropertyListenerToMicrophone:]_block_invoke";
  info(fn, wrapper_text(*d) + (d->running ? " has been turned ON" : " has been turned OFF"));
  if (camera) {
    if (d->running) {
      log_monitor_->cameras().turnOnCamera(*d);
    } else {
      log_monitor_->cameras().turnOffCamera(*d);
    }
  } else if (d->running) {
    log_monitor_->microphones().turn_on_microphone(*d);
  } else {
    log_monitor_->microphones().turnOffMicrophone(*d);
  }
}

// The backend sends the full set of pids, and only the differences reach the manager. With 10 and
// 20 known and 20 and 30 reported, 10 is removed, 30 is added and 20 is left alone.
void AVDeviceMonitor::clients_changed(HDMDeviceType media, const std::string& unique_id,
                                      const std::vector<std::int32_t>& pids) {
  std::lock_guard lock(mutex_);
  if (!started_ || !find(media, unique_id)) return;
  auto& manager = media == HDMDeviceTypeVideoInput ? static_cast<AVClientsManager&>(log_monitor_->cameras())
                                                   : static_cast<AVClientsManager&>(log_monitor_->microphones());
  auto& known = clients_[unique_id];
  for (auto pid : known) {
    // Naming the device limits the removal to it, so the process keeps its place on another device
    // it still uses.
    if (std::find(pids.begin(), pids.end(), pid) == pids.end()) manager.removeClientWithPID(pid, unique_id);
  }
  for (auto pid : pids) {
    if (std::find(known.begin(), known.end(), pid) == known.end()) {
      manager.addClient(std::make_shared<HDMClient>(pid), unique_id);
    }
  }
  known = pids;
}

}  // namespace hdm

// --- the public monitor ------------------------------------------------------------------

namespace {

// The full name of the user the process runs as: its passwd entry's comment
// up to the first comma, else its login name.
std::string user_full_name() {
  struct passwd entry {};
  struct passwd* found = nullptr;
  std::vector<char> buffer(16384);
  // A missing entry returns zero with found left null, so both results are checked.
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return hdm_unknown;
  }
  std::string full = found->pw_gecos ? found->pw_gecos : "";
  // Without a comma, find returns npos and substr keeps the whole text; "Full Name,Room 4" becomes
  // "Full Name".
  full = full.substr(0, full.find(','));
  if (!full.empty()) return full;
  return found->pw_name && *found->pw_name ? found->pw_name : hdm_unknown;
}

// The kernel's release, the system's version text here.
std::string os_version() {
  struct utsname names {};
  if (::uname(&names) != 0 || names.release[0] == '\0') return hdm_unknown;
  return names.release;
}

hdm::timer_queue& library_timers() {
  static hdm::thread_timer_queue timers;
  return timers;
}

std::function<hdm::timer_queue&()>& timers_source() {
  static std::function<hdm::timer_queue&()> source = [] () -> hdm::timer_queue& { return library_timers(); };
  return source;
}

}  // namespace

namespace hdm {
// Takes no lock and is read only when a monitor is constructed, so install the source beforehand.
// It must not be empty, and its queue must outlive the monitors, whose managers keep a reference.
void set_timer_queue_for_tests(std::function<timer_queue&()> source) { timers_source() = std::move(source); }
}  // namespace hdm

// The callbacks are process-wide, so a later monitor's replace those of an earlier one; null
// leaves the current ones. An empty log callback silences logging.
HDMHvxDeviceMonitor::HDMHvxDeviceMonitor(const HDMCallbacks* callbacks) {
  if (callbacks) {
    hdm::Config::instance().setOnDeviceStateChange(callbacks->onDeviceStateChange);
    hdm::Logger::instance().setOnLogCallback(callbacks->onLog);
  }
  monitor_ = std::make_unique<hdm::AVDeviceMonitor>([] { return hdm::make_capture_backend(); }, timers_source()());
}

HDMHvxDeviceMonitor::~HDMHvxDeviceMonitor() { stop(); }

bool HDMHvxDeviceMonitor::start() {
  constexpr char fn[] = "-[HDMHvxDeviceMonitor start]";
  std::string program = hdm_unknown;
  if (auto exe = GetProcessPath(static_cast<std::uint32_t>(::getpid())); !exe.empty()) program = exe;
  hdm::info(fn, "App: " + program + ", OS: " + os_version() + ", User: " + user_full_name() + ", Model: " + GetModelName() +
                    ", SN: " + GetSerialNumber() + ", RAM: " + GetPhysicalRamSize() + ", CPU: " + GetCPUBrand());
  if (!HasAdminPrivilege()) {
    hdm::warning(fn, "HvxDeviceMonitor can only run on account with administrative privileges");
    return false;
  }
  monitor_->start();
  // True means that the privilege check passed; the inner start returns nothing, even when there
  // is no backend.
  return true;
}

void HDMHvxDeviceMonitor::stop() {
  if (monitor_) monitor_->stop();
}

std::vector<HDMDevicePtr> HDMHvxDeviceMonitor::devices() const { return monitor_->devices(); }

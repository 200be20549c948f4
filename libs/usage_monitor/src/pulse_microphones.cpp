// The microphones of this machine: the sources of the console user's sound
// server (PulseAudio or PipeWire's pulse server, through libpulse) that are
// no monitor of a sink. A source runs while its state is RUNNING; its clients
// are the processes ("application.process.id") of its source outputs. The
// server is followed by subscription, never polled. PULSE_SERVER, when set,
// names the server; otherwise it is "pulse/native" in the console user's
// run-time folder.
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "platform/audio/pulse_loop.hpp"

#include "config.h"
#include "device_monitor.h"
#include "hdm/system_info.h"
#include "pulse_microphones.h"

namespace hdm {

namespace {

constexpr char fn[] = "-[AVDeviceMonitor addPropertyListenerToMicrophone:]";

struct source_state {
  capture_facts facts;
  std::uint32_t index = 0;
  bool running = false;
};

std::string prop(const pa_proplist* p, const char* key) {
  const char* v = p ? pa_proplist_gets(p, key) : nullptr;
  return v ? v : "";
}

// The identifier as the platform's audio devices carry it: USB ones in the
// engine form the device bus uses, others by the server's source name.
capture_facts facts_of(const pa_source_info& s) {
  capture_facts f;
  f.media = HDMDeviceTypeAudioInput;
  f.localizedName = s.description ? s.description : (s.name ? s.name : "");
  f.manufacturer = prop(s.proplist, "device.vendor.name");
  f.modelID = prop(s.proplist, "device.product.name");
  std::string const bus = prop(s.proplist, "device.bus");
  if (bus == "usb") {
    f.transport = "usb ";
    std::string const serial = prop(s.proplist, "device.serial");
    f.uniqueID = "AppleUSBAudioEngine:" + f.manufacturer + ":" + f.modelID + ":" + serial + ":1";
    auto const vendor = static_cast<std::uint32_t>(std::strtoul(prop(s.proplist, "device.vendor.id").c_str(), nullptr, 16));
    auto const product = static_cast<std::uint32_t>(std::strtoul(prop(s.proplist, "device.product.id").c_str(), nullptr, 16));
    std::string const sysfs = prop(s.proplist, "sysfs.path");
    (void)sysfs;
    f.usb.emplace(vendor, product, 0, serial);
  } else if (bus == "bluetooth") {
    f.transport = "blue";
    f.uniqueID = s.name ? s.name : "";
  } else {
    f.transport = bus == "pci" ? "pci " : "virt";
    f.uniqueID = s.name ? s.name : "";
  }
  f.running = s.state == PA_SOURCE_RUNNING;
  return f;
}

class pulse_microphones : public capture_backend {
 public:
  pulse_microphones() = default;
  ~pulse_microphones() override { stop(); }

  std::vector<capture_facts> list(HDMDeviceType media) override {
    if (media != HDMDeviceTypeAudioInput) return {};
    if (!connect()) return {};
    std::unique_lock held(loop_->lock());
    listing_ = true;
    pa_operation* o = pa_context_get_source_info_list(context_, &pulse_microphones::on_source, this);
    while (o && pa_operation_get_state(o) == PA_OPERATION_RUNNING) loop_->wait(held);
    if (o) pa_operation_unref(o);
    o = pa_context_get_source_output_info_list(context_, &pulse_microphones::on_output, this);
    while (o && pa_operation_get_state(o) == PA_OPERATION_RUNNING) loop_->wait(held);
    if (o) pa_operation_unref(o);
    listing_ = false;
    std::vector<capture_facts> out;
    for (auto const& [index, s] : sources_) out.push_back(s.facts);
    return out;
  }

  void start(observer& events) override {
    if (!loop_) return;
    std::lock_guard held(loop_->lock());
    events_ = &events;
    // A loop still waiting for its thread lists and subscribes once it runs.
    if (!loop_->running()) return;
    for (auto const& [index, s] : sources_) publish_clients(index);
    subscribe();
  }

  void stop() override {
    if (!loop_) return;
    {
      std::lock_guard held(loop_->lock());
      events_ = nullptr;
    }
    loop_->stop();
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    loop_.reset();
    context_ = nullptr;
  }

 private:
  std::string server() const {
    if (const char* s = std::getenv("PULSE_SERVER"); s && *s) return s;
    return "unix:/run/user/" + std::to_string(GetConsoleUserID()) + "/pulse/native";
  }

  // Under the loop's lock, on a running loop.
  void subscribe() {
    pa_context_set_subscribe_callback(context_, &pulse_microphones::on_event, this);
    pa_operation* o = pa_context_subscribe(
        context_, static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT),
        nullptr, nullptr);
    if (o) pa_operation_unref(o);
  }

  // False while the loop waits for its thread (told, and tried again until it comes: then the
  // microphones are listed as they arrive) or when the server cannot be had.
  bool connect() {
    if (loop_) return loop_->running();
    loop_ = std::make_unique<hvx::platform::audio::pulse_loop>();
    context_ = pa_context_new(loop_->api(), "HvxDeviceMonitor");
    pa_context_set_state_callback(context_, &pulse_microphones::on_state, this);
    std::string const address = server();
    if (pa_context_connect(context_, address.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error(fn, "the sound server cannot be reached: " + address);
      pa_context_unref(context_);
      loop_.reset();
      context_ = nullptr;
      return false;
    }
    // Started late, the loop lists the microphones itself once the server is ready.
    if (!loop_->start("the usage monitor's link to the sound server", "the microphones", [this] { catch_up_ = true; }))
      return false;
    std::unique_lock held(loop_->lock());
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state)) {
      loop_->wait(held);
    }
    held.unlock();
    if (state != PA_CONTEXT_READY) {
      error(fn, "the sound server refused the monitor: " + address);
      stop();
      return false;
    }
    return true;
  }

  static void on_state(pa_context* c, void* raw) {
    auto* self = static_cast<pulse_microphones*>(raw);
    self->loop_->signal();
    if (!self->catch_up_ || pa_context_get_state(c) != PA_CONTEXT_READY) return;
    // The loop that waited for its thread: what the monitor's start would have listed arrives now.
    self->catch_up_ = false;
    pa_operation* o = pa_context_get_source_info_list(c, &pulse_microphones::on_source, self);
    if (o) pa_operation_unref(o);
    o = pa_context_get_source_output_info_list(c, &pulse_microphones::on_output, self);
    if (o) pa_operation_unref(o);
    if (self->events_) self->subscribe();
  }

  static void on_source(pa_context*, const pa_source_info* info, int eol, void* raw) {
    auto* self = static_cast<pulse_microphones*>(raw);
    if (eol || !info) {
      self->loop_->signal();
      return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    auto facts = facts_of(*info);
    auto it = self->sources_.find(info->index);
    if (it == self->sources_.end()) {
      self->sources_[info->index] = {facts, info->index, facts.running};
      if (self->events_ && !self->listing_) {
        self->events_->connected(facts);
        if (facts.running) self->events_->running_changed(HDMDeviceTypeAudioInput, facts.uniqueID, true);
      }
      return;
    }
    bool const was = it->second.running;
    it->second.running = facts.running;
    if (self->events_ && was != facts.running) {
      self->events_->running_changed(HDMDeviceTypeAudioInput, it->second.facts.uniqueID, facts.running);
    }
  }

  static void on_output(pa_context*, const pa_source_output_info* info, int eol, void* raw) {
    auto* self = static_cast<pulse_microphones*>(raw);
    if (eol || !info) {
      self->loop_->signal();
      return;
    }
    std::string const pid = prop(info->proplist, "application.process.id");
    auto const number = std::strtol(pid.c_str(), nullptr, 10);
    if (number <= 0) return;
    self->outputs_[info->index] = {info->source, static_cast<std::int32_t>(number)};
    if (self->events_ && !self->listing_) self->publish_clients(info->source);
  }

  void publish_clients(std::uint32_t source) {
    auto it = sources_.find(source);
    if (it == sources_.end() || !events_) return;
    std::vector<std::int32_t> pids;
    for (auto const& [index, o] : outputs_) {
      if (o.first == source && std::find(pids.begin(), pids.end(), o.second) == pids.end()) pids.push_back(o.second);
    }
    // Clients before the running state, so that the source coming on finds them waiting.
    events_->clients_changed(HDMDeviceTypeAudioInput, it->second.facts.uniqueID, pids);
  }

  static void on_event(pa_context* c, pa_subscription_event_type_t type, std::uint32_t index, void* raw) {
    auto* self = static_cast<pulse_microphones*>(raw);
    auto const facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    auto const kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    pa_operation* o = nullptr;
    if (facility == PA_SUBSCRIPTION_EVENT_SOURCE) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = self->sources_.find(index);
        if (it != self->sources_.end()) {
          if (self->events_) self->events_->disconnected(HDMDeviceTypeAudioInput, it->second.facts.uniqueID);
          self->sources_.erase(it);
        }
        return;
      }
      o = pa_context_get_source_info_by_index(c, index, &pulse_microphones::on_source, self);
    } else if (facility == PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT) {
      if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
        auto it = self->outputs_.find(index);
        if (it != self->outputs_.end()) {
          auto const source = it->second.first;
          self->outputs_.erase(it);
          self->publish_clients(source);
        }
        return;
      }
      o = pa_context_get_source_output_info(c, index, &pulse_microphones::on_output, self);
    }
    if (o) pa_operation_unref(o);
  }

  std::unique_ptr<hvx::platform::audio::pulse_loop> loop_;
  pa_context* context_ = nullptr;
  observer* events_ = nullptr;
  bool listing_ = false;
  bool catch_up_ = false;  // under the loop's lock: list and subscribe once the server is ready
  std::map<std::uint32_t, source_state> sources_;
  std::map<std::uint32_t, std::pair<std::uint32_t, std::int32_t>> outputs_;  // output -> (source, pid)
};

}  // namespace

std::unique_ptr<capture_backend> make_pulse_microphones() { return std::make_unique<pulse_microphones>(); }

}  // namespace hdm

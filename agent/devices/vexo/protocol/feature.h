// The base of every Vexo feature codec: one feature (a 16-bit id fixed by the protocol) on one
// connection at the index the device gave it. It sends the feature's requests and waits for
// their replies, and receives the feature's events and the notice that another program used
// it. Root (0x0000) maps feature ids to indexes and answers the connection's ping.
//
// Every codec follows the same rules: request methods take their time-out in milliseconds
// last, return false on a failed request or a short reply (logged at error level, the
// out-arguments unchanged) and never throw; replies start with the first payload byte;
// numbers are big-endian unless a codec says otherwise; callbacks are installed by
// subscribe, cleared by unsubscribe and called under the codec's own mutex on the
// transport's read thread, so a callback must not call the setters of its own codec.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <vector>

#include "agent/devices/vexo/protocol/command.h"
#include "agent/devices/vexo/protocol/hid_device.h"

namespace vexo {

struct FeatureInfo {
  std::uint8_t index = 0;
  std::uint8_t type = 0;
  std::uint8_t version = 0;
};

class Feature {
 public:
  static constexpr int simple_action_timeout_ms = 5000;

  Feature(IHidDevice& device, int index) : m_device(device), m_index(index) {}
  virtual ~Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;

  // Called once right after the object is created on its index.
  virtual void init() {}
  // An event of the feature's index: the event number and the bytes from byte 2 on.
  virtual void onEvent(std::uint8_t function, const std::vector<std::uint8_t>& payload) {}
  // A reply of the feature's index that carried another program's software id.
  virtual void onExternalResponse(std::uint8_t function) {}

  int index() const { return m_index; }

  // Queues the request [index, function << 4 | software id, parameters...] without waiting;
  // the command's response is the reply without its two header bytes.
  std::shared_ptr<Command> sendCommand(std::uint8_t function, const std::vector<std::uint8_t>& parameters,
                                       int timeout_ms);
  // Sends and waits. On failure stores the command's error and leaves the response alone;
  // on success copies the response and leaves the error alone.
  bool sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& parameters,
                       std::vector<std::uint8_t>& response, CommandError& error, int timeout_ms);
  bool sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& parameters,
                       std::vector<std::uint8_t>& response, int timeout_ms);
  // A request without parameters, 5000 ms; the reply is dropped.
  bool actionSimple(std::uint8_t function);
  bool actionSimple(std::uint8_t function, CommandError& error);

 protected:
  // sendRequestSync with the error cleared first and a reply of at least min_size bytes; a
  // shorter reply fails with error 0 (what the codecs' "Request failed" lines print).
  bool request(std::uint8_t function, const std::vector<std::uint8_t>& parameters, std::vector<std::uint8_t>& response,
               std::size_t min_size, CommandError& error, int timeout_ms);

  IHidDevice& device() { return m_device; }
  // [index, function << 4 | software id, parameters...]
  std::vector<std::uint8_t> request_bytes(std::uint8_t function, const std::vector<std::uint8_t>& parameters);

 private:
  IHidDevice& m_device;
  const int m_index;
};

// The one callback of a codec whose only notice is that another program used one of its
// setters.
class ExternalChangeCallback {
 public:
  using Callback = std::function<void()>;
  void subscribe(Callback on_external_change);
  void unsubscribe();

 protected:
  // For a setter's function id calls the callback, when set, under the mutex; ids up to last
  // do nothing else. False for an id above last (the codec logs it with its own text).
  bool notifyExternalChange(std::uint8_t function, std::initializer_list<std::uint8_t> setters, std::uint8_t last);

 private:
  std::mutex m_external_mutex;
  Callback m_on_external_change;
};

class Feature0000Root : public Feature {
 public:
  static constexpr std::uint16_t featureId = 0x0000;
  using Feature::Feature;

  // A feature the device lacks answers index, type and version 0; that is still true here.
  bool getFeature(std::uint16_t feature_id, FeatureInfo& info, int timeout_ms);
  // The ping: echo is reply byte 2, whatever it is.
  bool getProtocolVersion(std::uint8_t ping, std::uint8_t& echo, int timeout_ms);
};

// The one codec object of a feature on a connection, created on first use and shared by every
// user; empty when the device lacks the feature or did not answer (asked again next time).
template <class Codec>
std::shared_ptr<Codec> getOrCreateFeature(IHidDevice& device, int timeout_ms) {
  if (auto existing = std::dynamic_pointer_cast<Codec>(device.fetchExistingFeature(Codec::featureId))) return existing;
  std::uint8_t index = 0;
  if (!device.getFeatureIndexById(Codec::featureId, index, timeout_ms)) return nullptr;
  auto created = std::make_shared<Codec>(device, index);
  created->init();
  device.markFeatureAsSupported(Codec::featureId, created);
  // Two users racing for a new feature both end up with the registered object, the one that
  // gets the events.
  if (auto registered = std::dynamic_pointer_cast<Codec>(device.fetchExistingFeature(Codec::featureId))) return registered;
  return created;
}

}  // namespace vexo

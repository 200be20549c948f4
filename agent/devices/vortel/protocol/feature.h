// The base of every feature class: it builds a feature's requests, cuts them into fragments that
// fit the transport, queues them on the protocol device and waits for the answers. Also the
// typed lookup that creates a feature object once the device has named its index, and the
// guarded callback that most features report their events through.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "agent/devices/vortel/protocol/command.h"
#include "agent/devices/vortel/protocol/ivpp_device.h"

namespace vortelpp {

// Time-outs of the protocol, in milliseconds.
inline constexpr int default_timeout = 5000;
inline constexpr int bridge_timeout = 2000;

class Feature {
 public:
  Feature(IVppDevice& device, int index) : m_device(device), m_index(index) {}
  virtual ~Feature() = default;
  Feature(const Feature&) = delete;
  Feature& operator=(const Feature&) = delete;

  virtual void init() {}
  // On the device's event thread.
  virtual void onEvent(std::uint8_t function, std::vector<std::uint8_t> data) = 0;

  int index() const { return m_index; }

  // One fragment, queued, not waited for.
  std::shared_ptr<Command> sendCommand(std::uint8_t function, const std::vector<std::uint8_t>& params, int timeout,
                                       std::uint8_t target, std::uint8_t control);
  // One fragment, returned once it has ended.
  std::shared_ptr<Command> sendCommandAndWait(std::uint8_t function, const std::vector<std::uint8_t>& params, int timeout,
                                              std::uint8_t target, std::uint8_t control);
  // The most fragments one request may take: the control byte counts them in seven bits.
  static constexpr std::size_t max_fragments = 128;
  // The whole request in as many fragments as the transport needs; waits for the answer to the
  // last. True: `response` holds the answer's data. False: `error` holds the reason and
  // `response` is untouched; a request of more than max_fragments fragments sends nothing and
  // fails as a failed write.
  bool sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& params, std::vector<std::uint8_t>& response,
                       CommandError& error, int timeout, std::uint8_t target);
  bool sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& params, std::vector<std::uint8_t>& response,
                       int timeout, std::uint8_t target);
  // The same, given up as cancelled once `abandoned` holds while the request is on its way; it is
  // asked no more once this returns.
  bool sendRequestSync(std::uint8_t function, const std::vector<std::uint8_t>& params, std::vector<std::uint8_t>& response,
                       CommandError& error, int timeout, std::uint8_t target, Command::AbandonCheck abandoned);
  // Without parameters, to the device itself, 5000 ms; the answer's data are dropped.
  bool actionSimple(std::uint8_t function);
  bool actionSimple(std::uint8_t function, CommandError& error);

  // One-byte and boolean requests to the device itself, 5000 ms. An answer without data fails
  // and leaves the value untouched.
  bool getByte(std::uint8_t function, std::uint8_t& value, CommandError& error);
  bool setByte(std::uint8_t function, std::uint8_t value, CommandError& error);
  bool getInt(std::uint8_t function, int& value, CommandError& error);
  bool getBool(std::uint8_t function, bool& value, CommandError& error);
  bool setBool(std::uint8_t function, bool value, CommandError& error);
  // The same, dropping the error.
  bool getByte(std::uint8_t function, std::uint8_t& value);
  bool setByte(std::uint8_t function, std::uint8_t value);
  bool getBool(std::uint8_t function, bool& value);
  bool setBool(std::uint8_t function, bool value);

 protected:
  IVppDevice& m_device;
  int m_index;

 private:
  bool sendFragments(std::uint8_t function, const std::vector<std::uint8_t>& params, std::vector<std::uint8_t>& response,
                     CommandError& error, int timeout, std::uint8_t target, const Command::AbandonCheck& abandoned);
  std::shared_ptr<Command> send(std::uint8_t function, const std::vector<std::uint8_t>& params, int timeout,
                                std::uint8_t target, std::uint8_t control, bool wait, Command::AbandonCheck abandoned);
};

// The feature with T's id: the registered one, or a new one at the index the device names
// (registered and initialised); empty when the device does not offer it or the registered
// object is not a T.
template <class T>
std::shared_ptr<T> obtainFeature(IVppDevice& device, int timeout) {
  if (auto existing = device.fetchExistingFeature(T::feature_id)) return std::dynamic_pointer_cast<T>(existing);
  std::uint8_t index = 0;
  if (!device.getFeatureIndexById(T::feature_id, index, timeout)) return nullptr;
  auto feature = std::make_shared<T>(device, index);
  device.markFeatureAsSupported(T::feature_id, feature);
  feature->init();
  return feature;
}

// One event callback with the mutex that guards it. subscribe swaps the new function in and
// destroys the old one under the mutex; an event handler calls it with the mutex held, so a
// callback must not subscribe or unsubscribe on the same feature.
template <class... Args>
class GuardedCallback {
 public:
  using Function = std::function<void(Args...)>;
  void subscribe(Function function) {
    std::lock_guard lock(m_mutex);
    std::swap(m_function, function);
    function = nullptr;
  }
  void unsubscribe() {
    std::lock_guard lock(m_mutex);
    m_function = nullptr;
  }
  std::mutex& mutex() { return m_mutex; }
  // With mutex() held.
  bool is_set() const { return static_cast<bool>(m_function); }
  void call(Args... args) const {
    if (m_function) m_function(args...);
  }

 private:
  std::mutex m_mutex;
  Function m_function;
};

// Several event callbacks of one feature with the mutex that guards them all: subscribe swaps
// every one in (an empty function clears one) and destroys the old ones under the mutex; event
// handlers read them with mutex() held.
template <class... Functions>
class GuardedCallbacks {
 public:
  void subscribe(Functions... functions) {
    std::tuple<Functions...> fresh(std::move(functions)...);
    std::lock_guard lock(m_mutex);
    std::swap(m_functions, fresh);
    fresh = {};
  }
  void unsubscribe() {
    std::lock_guard lock(m_mutex);
    m_functions = {};
  }
  std::mutex& mutex() { return m_mutex; }
  // With mutex() held.
  template <std::size_t I>
  const auto& get() const {
    return std::get<I>(m_functions);
  }

 private:
  std::mutex m_mutex;
  std::tuple<Functions...> m_functions;
};

// Numbers of two and four bytes in feature payloads, most significant byte first.
inline std::uint16_t be16(const std::vector<std::uint8_t>& data, std::size_t at) {
  return static_cast<std::uint16_t>((data[at] << 8) | data[at + 1]);
}
inline std::uint32_t be32(const std::vector<std::uint8_t>& data, std::size_t at) {
  return (static_cast<std::uint32_t>(data[at]) << 24) | (static_cast<std::uint32_t>(data[at + 1]) << 16) |
         (static_cast<std::uint32_t>(data[at + 2]) << 8) | data[at + 3];
}
inline void put_be16(std::vector<std::uint8_t>& data, std::uint16_t value) {
  data.push_back(static_cast<std::uint8_t>(value >> 8));
  data.push_back(static_cast<std::uint8_t>(value & 0xFF));
}
inline hardware_device::BluetoothAddress address_at(const std::vector<std::uint8_t>& data, std::size_t at) {
  return {data[at], data[at + 1], data[at + 2], data[at + 3], data[at + 4], data[at + 5]};
}

// A feature's event loop on a thread of its own, started under the owner's mutex unless it runs
// or the owner stops. A thread the system refuses is logged once ("[Vortel++][<feature>] No
// thread for the <loop> (<reason>): the <waiting> wait for one") and asked for again on the jobs'
// timer every hvx::util::thread_retry_period until it starts ("... The <loop> has its thread")
// or the owner stops: what the loop does first (a state it reads, an event queued meanwhile) is
// then taken up without waiting for another event.
class FeatureLoop {
 public:
  FeatureLoop(std::mutex& mutex, const bool& stopping, std::string feature, std::string loop, std::string waiting);
  ~FeatureLoop();
  FeatureLoop(const FeatureLoop&) = delete;
  FeatureLoop& operator=(const FeatureLoop&) = delete;

  // Under the mutex.
  void start(std::function<void()> body);
  // Without the mutex, once the owner's stop flag is set under it: no try is under way or comes
  // after, and the thread has ended.
  void join();

 private:
  bool try_start();  // under the mutex
  struct Retry;       // the timer's tries

  std::mutex& m_mutex;
  const bool& m_stopping;
  const std::string m_feature;
  const std::string m_loop;
  const std::string m_waiting;
  std::function<void()> m_body;
  bool m_refused = false;
  std::thread m_thread;
  std::unique_ptr<Retry> m_retry;
};

}  // namespace vortelpp

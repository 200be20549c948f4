// The scripted protocol device and transport.
#include "scripted_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "platform/devices/hex.hpp"

namespace vortelpp::testing {

namespace {
constexpr auto wait_limit = std::chrono::seconds(10);
}

bytes sent_fragment::params() const {
  const std::size_t header = (!request.empty() && request[0] <= 1) ? 3 : 1;
  return request.size() > header ? bytes(request.begin() + static_cast<std::ptrdiff_t>(header), request.end()) : bytes();
}

void scripted_device::expect(reply r) {
  std::lock_guard lock(m_mutex);
  m_replies.push_back(std::move(r));
}

std::vector<sent_fragment> scripted_device::sent() {
  std::lock_guard lock(m_mutex);
  return m_sent;
}

void scripted_device::clear_sent() {
  std::lock_guard lock(m_mutex);
  m_sent.clear();
}

std::vector<std::string> scripted_device::peripheral_calls() {
  std::lock_guard lock(m_mutex);
  return m_peripheral_calls;
}

bool scripted_device::wait_peripheral_calls(std::size_t n) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, wait_limit, [&] { return m_peripheral_calls.size() >= n; });
}

void scripted_device::record(const std::string& call) {
  {
    std::lock_guard lock(m_mutex);
    m_peripheral_calls.push_back(call);
  }
  m_changed.notify_all();
}

std::shared_ptr<Command> scripted_device::sendCommand(const bytes& request, std::uint16_t feature_header, int timeout,
                                                      Command::Parser parser, std::uint8_t target, Command::AbandonCheck) {
  auto command = std::make_shared<Command>(request, feature_header, timeout, parser, target);
  reply r;
  const sent_fragment fragment{request, feature_header, timeout, target};
  if (on_request && command->is_end_of_sequence()) on_request(fragment);
  {
    std::lock_guard lock(m_mutex);
    m_sent.push_back(fragment);
    if (!command->is_end_of_sequence()) {
      command->set_status(CommandStatus::Completed, CommandError::NoError);
      return command;
    }
    if (m_replies.empty()) {
      ADD_FAILURE() << "unscripted request " << hvx::platform::to_hex(request);
      command->set_status(CommandStatus::Failed, CommandError::Timeout);
      return command;
    }
    r = std::move(m_replies.front());
    m_replies.pop_front();
  }
  switch (r.what) {
    case reply::kind::answer: {
      bytes message;
      message.reserve(3 + r.data.size());
      message.push_back(request[0]);
      message.push_back(static_cast<std::uint8_t>(feature_header >> 8));
      message.push_back(static_cast<std::uint8_t>(feature_header & 0xFF));
      for (auto b : r.data) message.push_back(b);
      command->set_response(parser ? parser(message) : message);
      command->set_status(CommandStatus::Completed, CommandError::NoError);
      break;
    }
    case reply::kind::device_error:
    case reply::kind::host_error:
      command->set_status(CommandStatus::Failed, static_cast<CommandError>(r.code));
      break;
  }
  return command;
}

void scripted_device::addPeripheral(std::uint8_t index, PeripheralWrite write) {
  if (on_add_peripheral) on_add_peripheral(index, write);
  record("add " + std::to_string(index));
}

void scripted_device::addPeripheralInfo(std::uint8_t index, const BluetoothInfo& bt) {
  record("info " + std::to_string(index) + " " + bt.address.to_string() + " " + bt.name);
}

void scripted_device::removePeripheral(std::uint8_t index) { record("remove " + std::to_string(index)); }

void scripted_device::removePeripheralInfo(std::uint8_t index) { record("forget " + std::to_string(index)); }

void scripted_device::handlePeripheralMessage(std::uint8_t index, bytes message) {
  record("message " + std::to_string(index) + " " + hvx::platform::to_hex(message));
}

bool scripted_device::handleRoleSwitch(TwsInfo& tws) {
  if (during_role_switch) during_role_switch();
  std::pair<bool, TwsInfo> result{false, {}};
  {
    std::lock_guard lock(m_mutex);
    ++role_switch_calls;
    if (!role_switch_results.empty()) {
      result = role_switch_results.front();
      role_switch_results.pop_front();
    }
  }
  record("role switch");
  tws = result.second;
  return result.first;
}

std::shared_ptr<Feature> scripted_device::fetchExistingFeature(std::uint16_t feature_id) {
  std::lock_guard lock(m_mutex);
  auto it = m_features.find(feature_id);
  return it == m_features.end() ? nullptr : it->second;
}

bool scripted_device::getFeatureIndexById(std::uint16_t feature_id, std::uint8_t& index, int) {
  std::lock_guard lock(m_mutex);
  ++index_requests;
  auto it = indexes.find(feature_id);
  if (it == indexes.end()) return false;
  index = it->second;
  return true;
}

void scripted_device::markFeatureAsSupported(std::uint16_t feature_id, std::shared_ptr<Feature> feature) {
  std::lock_guard lock(m_mutex);
  m_features.emplace(feature_id, std::move(feature));
}

void probe_feature::onEvent(std::uint8_t function, std::vector<std::uint8_t> data) {
  std::lock_guard lock(m_mutex);
  m_events.emplace_back(function, std::move(data));
}

std::vector<std::pair<std::uint8_t, bytes>> probe_feature::events() {
  std::lock_guard lock(m_mutex);
  return m_events;
}

scripted_transport::scripted_transport(hardware_device::DeviceBus bus, std::uint16_t write_length)
    : m_bus(bus), m_write_length(write_length) {}

scripted_transport::~scripted_transport() { deinit(); }

void scripted_transport::deinit() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    ++m_deinits;
    if (m_writes_under_way > 0) ++m_deinits_during_a_write;
  }
  m_changed.notify_all();
  if (m_reader.joinable() && m_reader.get_id() != std::this_thread::get_id()) m_reader.join();
  std::lock_guard lock(m_mutex);
  m_data_callback = nullptr;
  m_stop_callback = nullptr;
  m_reading = false;
  m_stopping = false;
}

void scripted_transport::start_reading(data_callback data, stop_callback stop) {
  if (m_reader.joinable()) m_reader.join();
  {
    std::lock_guard lock(m_mutex);
    m_data_callback = std::move(data);
    m_stop_callback = std::move(stop);
    m_reading = true;
    m_failed = false;
  }
  m_reader = std::thread(&scripted_transport::read_loop, this);
}

bool scripted_transport::write(const bytes& packet) {
  responder r;
  {
    std::lock_guard lock(m_mutex);
    if (!m_reading) return false;
    m_written.push_back(packet);
    if (m_refusals > 0) {
      --m_refusals;
      m_changed.notify_all();
      return false;
    }
    r = m_responder;
    ++m_writes_under_way;
  }
  m_changed.notify_all();
  if (r) r(packet, *this);
  {
    std::lock_guard lock(m_mutex);
    --m_writes_under_way;
  }
  return true;
}

void scripted_transport::set_responder(responder r) {
  std::lock_guard lock(m_mutex);
  m_responder = std::move(r);
}

void scripted_transport::refuse_writes(int count) {
  std::lock_guard lock(m_mutex);
  m_refusals = count;
}

void scripted_transport::deliver(bytes chunk) {
  {
    std::lock_guard lock(m_mutex);
    m_incoming.push_back(std::move(chunk));
  }
  m_changed.notify_all();
}

void scripted_transport::fail_reading() {
  {
    std::lock_guard lock(m_mutex);
    m_failed = true;
  }
  m_changed.notify_all();
}

std::vector<bytes> scripted_transport::written() {
  std::lock_guard lock(m_mutex);
  return m_written;
}

bool scripted_transport::wait_written(std::size_t n) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, wait_limit, [&] { return m_written.size() >= n; });
}

bool scripted_transport::wait_deinits(std::size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return m_deinits >= n; });
}

std::size_t scripted_transport::deinits_during_a_write() {
  std::lock_guard lock(m_mutex);
  return m_deinits_during_a_write;
}

void scripted_transport::read_loop() {
  for (;;) {
    bytes chunk;
    data_callback data;
    stop_callback stop;
    {
      std::unique_lock lock(m_mutex);
      m_changed.wait(lock, [&] { return m_stopping || m_failed || !m_incoming.empty(); });
      if (m_stopping) return;
      if (m_failed) {
        stop = m_stop_callback;
        m_reading = false;
      } else {
        chunk = std::move(m_incoming.front());
        m_incoming.pop_front();
        data = m_data_callback;
      }
    }
    if (stop) {
      stop();
      return;
    }
    if (data) data(chunk);
  }
}

}  // namespace vortelpp::testing

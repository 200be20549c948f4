// The emulator's server: announces the scenario's devices on the device bus, answers the
// requests of every connected process through the devices' personalities, runs the scripted
// behaviour, and takes commands (plug, unplug, push, inject a fault, read the request log) on
// its control socket.
#pragma once

#include <fstream>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <nlohmann/json.hpp>

#include "personality.hpp"
#include "request_record.hpp"
#include "scenario.hpp"

namespace hvx::emulator {

struct options {
  std::string bus_path;
  std::string control_path;  // empty: no control socket
  std::string log_path;      // empty: the request log is kept in memory only
};

class emulator {
 public:
  emulator(boost::asio::io_context& io, const personality_registry& registry, options opts);
  ~emulator();

  // Checks the personalities, opens the request log, listens on the sockets and arms the
  // scripted behaviour; on failure returns false with the reason.
  bool start(const scenario& s, std::string& error);

  // The answer to one bus request line (exposed for the emulator's own tests).
  struct session;
  struct device;

 private:
  friend struct device;
  friend struct session;
  struct handle_state {
    std::string device_id;
    std::weak_ptr<session> client;
    std::vector<std::string> notifying;  // GATT characteristics with notifications on
  };

  void accept_bus();
  void accept_control();
  void on_bus_line(const std::shared_ptr<session>& s, const std::string& line);
  void on_control_line(const std::shared_ptr<session>& s, const std::string& line);
  nlohmann::json handle_request(const std::shared_ptr<session>& s, const nlohmann::json& request);
  nlohmann::json handle_command(const nlohmann::json& command);

  bool add_device(const device_entry& entry, std::string& error);
  void plug(device& d);
  // Plugs a device in again with changed entry members; see device_context::plug.
  bool plug_changed(device& d, const nlohmann::json& changes);
  void unplug(device& d);
  nlohmann::json describe(const device& d) const;
  std::vector<nlohmann::json> ancestors_of(const device& d) const;
  device* find_device(const std::string& id);
  device* device_of_handle(int handle, const std::string& kind);
  int open_handle(const std::shared_ptr<session>& s, device& d);
  void close_handles(const device& d);
  // Forgets a handle and tells its device's personality.
  void release_handle(int handle);
  void push_to_handle(const device& d, int handle, nlohmann::json event);
  std::string video_node_path(const device& d) const;
  void push_to_handles(const device& d, nlohmann::json event, const std::string& characteristic = {});
  void broadcast(const nlohmann::json& event);
  void advertise(const std::shared_ptr<session>& s, const device& d);
  void after(int ms, std::function<void()> action);
  void at(std::chrono::steady_clock::time_point when, std::function<void()> action);
  void record(int client, const nlohmann::json& request);
  // A transfer of a device whose answers are held waits instead of being handled now; true when
  // it was taken so.
  bool hold_back(const std::shared_ptr<session>& s, const nlohmann::json& request);
  // Handles a request and sends its answer, as for a request that has just come.
  void answer(const std::shared_ptr<session>& s, const nlohmann::json& request);
  // Handles every held request of the device, oldest first, and ends its hold.
  int release(device& d);

  boost::asio::io_context& m_io;
  const personality_registry& m_registry;
  options m_options;
  std::unique_ptr<boost::asio::local::stream_protocol::acceptor> m_bus_acceptor;
  std::unique_ptr<boost::asio::local::stream_protocol::acceptor> m_control_acceptor;
  std::vector<std::shared_ptr<device>> m_devices;  // scenario order
  std::vector<std::weak_ptr<session>> m_bus_sessions;
  std::map<int, handle_state> m_handles;
  int m_next_handle = 1;
  int m_next_client = 1;
  request_record m_requests;
  std::list<boost::asio::steady_timer> m_timers;  // armed ones; each goes when it has fired
  std::ofstream m_log;
  bool m_log_flush_posted = false;
  nlohmann::json m_bluetooth = nlohmann::json::object();
  std::map<std::string, std::string> m_audio_defaults;  // scope ("input", "output") to device id
};

}  // namespace hvx::emulator

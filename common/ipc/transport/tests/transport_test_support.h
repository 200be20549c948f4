// Test support for the transports: observers that record what a port reports.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/ipc/transport/client_port.h"
#include "common/ipc/transport/server_port.h"

namespace hvx::ipc::testing {

// Records a server port's reports; on_opened, when set, runs inside
// on_connection_opened (as the API server's greeting does).
class recording_server_observer : public server_port_observer {
 public:
  struct report {
    std::string kind;  // "opened", "data", "closed"
    std::shared_ptr<generic_connection> connection;
    std::uint32_t session_id = 0;
    std::string text;
    std::optional<std::uint32_t> sender_uid;  // data the port checked: its writer's user
  };

  void on_connection_opened(std::shared_ptr<generic_connection> connection, std::uint32_t session_id) override;
  void on_data(std::shared_ptr<generic_connection> connection, std::string const& text) override;
  void on_data_from(std::shared_ptr<generic_connection> connection, std::string const& text,
                    std::uint32_t sender_uid) override;
  void on_connection_closed(std::shared_ptr<generic_connection> connection) override;

  std::vector<report> reports();
  // The kinds in order, e.g. "opened data closed".
  std::string kinds();
  // Everything received on the connection, joined.
  std::string text_of(const std::shared_ptr<generic_connection>& connection);
  std::string all_text();
  std::size_t count(const std::string& kind);
  bool wait_for_count(const std::string& kind, std::size_t count);
  bool wait_for_text(const std::string& text);
  std::shared_ptr<generic_connection> last_opened();

  std::function<void(std::shared_ptr<generic_connection>)> on_opened;
  // When set, runs inside on_data and on_data_from (as the API server's replies may).
  std::function<void(std::shared_ptr<generic_connection>, std::string const&)> on_text;

 private:
  std::mutex mutex_;
  std::vector<report> reports_;
  std::optional<std::uint32_t> sender_uid_;  // of the data on_data_from is handing on
};

class recording_client_observer : public client_port_observer {
 public:
  void on_connected() override { add("connected", ""); }
  void on_data(std::string const& text) override { add("data", text); }
  void on_disconnected() override { add("disconnected", ""); }

  std::string kinds();
  std::string all_text();
  std::size_t count(const std::string& kind);
  bool wait_for_count(const std::string& kind, std::size_t count);
  bool wait_for_text(const std::string& text);

 private:
  void add(const std::string& kind, const std::string& text);
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> reports_;
};

// Whether the process still exists, as a zombie included.
bool process_exists(int pid);

}  // namespace hvx::ipc::testing

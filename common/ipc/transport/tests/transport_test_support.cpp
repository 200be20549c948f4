// See transport_test_support.h.
#include "common/ipc/transport/tests/transport_test_support.h"

#include <filesystem>
#include <utility>

#include "common/testing/test_process.h"

namespace hvx::ipc::testing {

using hvx::testing::eventually;

void recording_server_observer::on_connection_opened(std::shared_ptr<generic_connection> connection,
                                                     std::uint32_t session_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({"opened", connection, session_id, "", std::nullopt});
  }
  if (on_opened) on_opened(connection);
}

void recording_server_observer::on_data(std::shared_ptr<generic_connection> connection, std::string const& text) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back({"data", connection, 0, text, std::exchange(sender_uid_, std::nullopt)});
  }
  if (on_text) on_text(connection, text);
}

void recording_server_observer::on_data_from(std::shared_ptr<generic_connection> connection, std::string const& text,
                                             std::uint32_t sender_uid) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sender_uid_ = sender_uid;
  }
  on_data(connection, text);  // as observers that do not ask who wrote, and their overrides, take it
}

void recording_server_observer::on_connection_closed(std::shared_ptr<generic_connection> connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.push_back({"closed", connection, 0, "", std::nullopt});
}

std::vector<recording_server_observer::report> recording_server_observer::reports() {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

std::string recording_server_observer::kinds() {
  std::string result;
  std::string last;
  for (const report& r : reports()) {
    if (r.kind == "data" && last == "data") continue;  // a stream may arrive in any number of pieces
    result += (result.empty() ? "" : " ") + r.kind;
    last = r.kind;
  }
  return result;
}

std::string recording_server_observer::text_of(const std::shared_ptr<generic_connection>& connection) {
  std::string text;
  for (const report& r : reports()) {
    if (r.kind == "data" && r.connection == connection) text += r.text;
  }
  return text;
}

std::string recording_server_observer::all_text() {
  std::string text;
  for (const report& r : reports()) text += r.text;
  return text;
}

std::size_t recording_server_observer::count(const std::string& kind) {
  std::size_t n = 0;
  for (const report& r : reports()) n += r.kind == kind ? 1 : 0;
  return n;
}

bool recording_server_observer::wait_for_count(const std::string& kind, std::size_t n) {
  return eventually([&] { return count(kind) >= n; });
}

bool recording_server_observer::wait_for_text(const std::string& text) {
  return eventually([&] { return all_text().find(text) != std::string::npos; });
}

std::shared_ptr<generic_connection> recording_server_observer::last_opened() {
  std::shared_ptr<generic_connection> last;
  for (const report& r : reports()) {
    if (r.kind == "opened") last = r.connection;
  }
  return last;
}

void recording_client_observer::add(const std::string& kind, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  reports_.emplace_back(kind, text);
}

std::string recording_client_observer::kinds() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string result;
  std::string last;
  for (const auto& [kind, text] : reports_) {
    if (kind == "data" && last == "data") continue;
    result += (result.empty() ? "" : " ") + kind;
    last = kind;
  }
  return result;
}

std::string recording_client_observer::all_text() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string result;
  for (const auto& report : reports_) result += report.second;
  return result;
}

std::size_t recording_client_observer::count(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::size_t n = 0;
  for (const auto& report : reports_) n += report.first == kind ? 1 : 0;
  return n;
}

bool recording_client_observer::wait_for_count(const std::string& kind, std::size_t n) {
  return eventually([&] { return count(kind) >= n; });
}

bool recording_client_observer::wait_for_text(const std::string& text) {
  return eventually([&] { return all_text().find(text) != std::string::npos; });
}

bool process_exists(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

}  // namespace hvx::ipc::testing

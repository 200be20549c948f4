// See accessory_reporter.h.
#include "agent/updates/provisioning/accessory_reporter.h"

#include "common/util/log.h"
#include "common/util/strings.h"

namespace hvx::provisioning {

namespace {

using hvx::protocol::sync_brakmor::ClientMessage;
using hvx::protocol::sync_brakmor::Request;

constexpr const char* tarsk_type = "Tarsk";

// The serial numbers the service accepts for Tarsk headsets: letters,
// digits, braces, underscores and hyphens.
bool is_valid_tarsk_serial(const std::string& serial) {
  if (serial.empty()) return false;
  for (unsigned char c : serial) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '{' ||
                    c == '}' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

ClientMessage make_client_message(Request request) {
  request.set_request_id(hvx::util::random_uuid());
  ClientMessage message;
  *message.mutable_request() = std::move(request);
  return message;
}

accessory_reporter::accessory_reporter(send_function send) : send_(std::move(send)) { reported_.max_load_factor(1.0f); }

void accessory_reporter::on_accessory_arrival(const hvx::devices::accessory_report& report) {
  std::lock_guard lock(mutex_);
  std::vector<accessory> connected;
  process(report, false, connected);
  send_connect(connected);
}

void accessory_reporter::on_accessory_changed(const hvx::devices::accessory_report& report) {
  std::lock_guard lock(mutex_);
  std::vector<accessory> connected;
  process(report, true, connected);
  send_connect(connected);
}

void accessory_reporter::on_accessory_removal(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  remove(device_id);
}

void accessory_reporter::report_accessories(const std::vector<hvx::devices::accessory_report>& reports) {
  std::lock_guard lock(mutex_);
  std::vector<accessory> connected;
  for (const auto& report : reports) process(report, true, connected);
  Request request;
  auto* list = request.mutable_report_accessories();
  for (auto& a : connected) {
    hvx::util::log_info("[Brakmor] Device '%s' is connected\n", a.name().c_str());
    a.set_channel(accessory_channel);
    *list->add_accessories() = std::move(a);
  }
  send_(make_client_message(std::move(request)));
}

void accessory_reporter::process(const hvx::devices::accessory_report& report, bool report_known,
                                 std::vector<accessory>& out) {
  if (!report.is_market_b2b || report.is_drosk_child) return;
  if (report.removed) return remove(report.device_id);
  const auto& a = report.accessory;
  if (a.type() == tarsk_type && !a.serial().empty() && !is_valid_tarsk_serial(a.serial())) {
    hvx::util::log_info("[Brakmor] Skipping Tarsk (%s) device with invalid serial number '%s'\n", a.name().c_str(),
                        a.serial().c_str());
    return;
  }
  if (!report.connected) return remove(report.device_id);
  auto [it, inserted] = reported_.insert_or_assign(report.device_id, a);
  if (inserted) {
    hvx::util::log_info("[Brakmor] Device '%s' (%s) has been connected\n", a.name().c_str(), report.device_id.c_str());
    out.push_back(a);
  } else if (report_known) {
    out.push_back(a);
  }
}

void accessory_reporter::remove(const std::string& device_id) {
  auto it = reported_.find(device_id);
  if (it == reported_.end()) return;
  const accessory stored = std::move(it->second);
  reported_.erase(it);
  hvx::util::log_info("[Brakmor] Device '%s' (%s) has been disconnected\n", stored.name().c_str(), device_id.c_str());
  Request request;
  auto* gone = request.mutable_disconnect_accessory();
  gone->set_cxn(stored.cxn());
  gone->set_type(stored.type());
  gone->set_serial(stored.serial());
  gone->set_vid(stored.vid());
  gone->set_pid(stored.pid());
  send_(make_client_message(std::move(request)));
}

void accessory_reporter::send_connect(const std::vector<accessory>& accessories) {
  if (accessories.empty()) return;
  Request request;
  auto* connect = request.mutable_connect_accessory()->mutable_accessory();
  *connect = accessories.front();
  connect->set_channel(accessory_channel);
  send_(make_client_message(std::move(request)));
}

}  // namespace hvx::provisioning

// HID devices of the device bus.
#include <atomic>
#include <deque>
#include <mutex>

#include "common/util/log.h"
#include "platform/bus/client.hpp"
#include "platform/bus/reachable.hpp"
#include "platform/bus/watch.hpp"
#include "platform/devices/hex.hpp"
#include "platform/hid/hid_service.hpp"
#include "platform/hid/report_descriptor.hpp"

namespace hvx::platform::hid {
namespace {

constexpr std::string_view path_prefix = "bus:hid/";

device_node completed(device_node node) {
  complete_hid_properties(node);
  return node;
}

class bus_hid_connection final : public hid_connection {
 public:
  explicit bus_hid_connection(std::shared_ptr<bus::client> client) : m_client(std::move(client)) {}
  ~bus_hid_connection() override { stop(); }

  bool open(const std::string& device_id, hid_failure& failure) {
    auto a = m_client->open({{"op", "hid_open"}, {"device", device_id}}, "hid_close",
                            [this](const nlohmann::json& e) { on_event(e); }, m_handle);
    if (!a.ok()) set_failure(a, failure, "open refused");
    return a.ok();
  }

  // The bus client's one reader delivers for every connection: nothing to start here.
  bool start(input_callback on_input, std::function<void()> on_gone) override {
    std::lock_guard lock(m_mutex);
    m_on_input = std::move(on_input);
    m_on_gone = std::move(on_gone);
    while (!m_early.empty()) {
      m_on_input(std::move(m_early.front()));
      m_early.pop_front();
    }
    if (m_gone && m_on_gone) m_on_gone();
    return true;
  }

  void stop() override {
    if (!m_handle) return;
    m_handle.close();
    std::lock_guard lock(m_mutex);
    m_on_input = nullptr;
    m_on_gone = nullptr;
    m_early.clear();
  }

  bool set_output_report(std::uint8_t report_id, std::span<const std::uint8_t> data, std::string& error) override {
    return set_output_report_by_code(report_id, data, error);
  }

  void deliver_on_writer(bool on) override { m_deliver_on_writer = on; }

  bool set_output_report(std::uint8_t report_id, std::span<const std::uint8_t> data, hid_failure& failure) override {
    return set_output_report(report_id, data, failure, nullptr);
  }

  bool set_output_report(std::uint8_t report_id, std::span<const std::uint8_t> data, hid_failure& failure,
                         const abandon_check& abandoned) override {
    nlohmann::json request{{"op", "hid_output"}, {"handle", m_handle.number()}, {"report_id", report_id}, {"data", to_hex(data)}};
    // The device's reply, an input report, comes before the write's answer: taken on this
    // thread when the user allows it, else by the reader thread.
    auto a = m_deliver_on_writer ? m_client->request_and_read(std::move(request), bus::client::default_timeout,
                                                              m_handle.number(), abandoned)
                                 : m_client->request(std::move(request), bus::client::default_timeout, abandoned);
    if (!a.ok()) set_failure(a, failure, "output report refused");
    return a.ok();
  }

  bool set_feature_report(std::uint8_t report_id, std::span<const std::uint8_t> data, std::string& error) override {
    return simple({{"op", "hid_set_feature"}, {"handle", m_handle.number()}, {"report_id", report_id}, {"data", to_hex(data)}},
                  error);
  }

  bool get_feature_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                          std::string& error) override {
    return get_report_by_code(true, report_id, length, data, error);
  }

  bool get_input_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                        std::string& error) override {
    return get_report_by_code(false, report_id, length, data, error);
  }

  bool get_feature_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                          hid_failure& failure) override {
    return get_report("hid_get_feature", "feature", report_id, length, data, failure);
  }

  bool get_input_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                        hid_failure& failure) override {
    return get_report("hid_get_input", "input", report_id, length, data, failure);
  }

  bool get_input_report(std::uint8_t report_id, std::size_t length, std::vector<std::uint8_t>& data,
                        hid_failure& failure, const abandon_check& abandoned) override {
    return get_report("hid_get_input", "input", report_id, length, data, failure, abandoned);
  }

 private:
  bool get_report(const char* op, const char* kind, std::uint8_t report_id, std::size_t length,
                  std::vector<std::uint8_t>& data, hid_failure& failure, const abandon_check& abandoned = nullptr) {
    auto a = m_client->request_and_read(
        {{"op", op}, {"handle", m_handle.number()}, {"report_id", report_id}, {"length", length}},
        bus::client::default_timeout, -1, abandoned);
    if (!a.ok()) {
      failure.text = a.reason();
      failure.code = a.code != 0 ? a.code : general_error_code;
      return false;
    }
    auto bytes = bus::bytes_member(a.data, "data");
    if (!bytes || bytes->size() > length) {
      failure.text = std::string("bad ") + kind + " report from the bus";
      failure.code = general_error_code;
      return false;
    }
    data = std::move(*bytes);
    return true;
  }

  bool simple(const nlohmann::json& request, std::string& error) {
    auto a = m_client->request_and_read(request);
    if (!a.ok()) error = a.reason();
    return a.ok();
  }

  // A stall or an error without a code of its own is the general error.
  static void set_failure(const bus::answer& a, hid_failure& failure, std::string_view fallback) {
    failure.text = a.reason(fallback);
    failure.code = a.code != 0 ? a.code : general_error_code;
  }

  void on_event(const nlohmann::json& e) {
    std::lock_guard lock(m_mutex);
    const std::string name = bus::text_member(e, "event").value_or("");
    if (name == "input_report") {
      auto bytes = bus::bytes_member(e, "data");
      if (!bytes) {
        util::log_error("[HID bus] input report with bad data ignored\n");
        return;
      }
      if (m_on_input)
        m_on_input(std::move(*bytes));
      else
        m_early.push_back(std::move(*bytes));
    } else if (name == "closed") {
      m_gone = true;
      if (m_on_gone) m_on_gone();
    }
  }

  std::shared_ptr<bus::client> m_client;
  bus::open_handle m_handle;
  std::mutex m_mutex;
  input_callback m_on_input;
  std::function<void()> m_on_gone;
  std::deque<std::vector<std::uint8_t>> m_early;  // reports that came before start()
  bool m_gone = false;
  std::atomic<bool> m_deliver_on_writer{false};
};

class bus_hid_service final : public hid_service {
 public:
  explicit bus_hid_service(bus::client_source source) : m_source(std::move(source)) {}

  std::vector<device_node> devices() override {
    std::vector<device_node> nodes;
    auto client = m_source.get();
    if (!client) return nodes;
    for (auto& d : client->devices("hid")) nodes.push_back(completed(std::move(d.node)));
    return nodes;
  }

  // Never null: without a connection now, it waits for one (bus::client_source).
  watch_ptr watch(node_callback arrival, node_callback removal) override {
    return bus::as_watch(m_source.watch_devices(
        "hid", [arrival](const bus::bus_device& d) { if (arrival) arrival(completed(d.node)); },
        [removal](const bus::bus_device& d) { if (removal) removal(completed(d.node)); }));
  }

  std::unique_ptr<hid_connection> open(const device_node& node, std::string& error) override {
    return open_by_code(node, error);
  }

  std::unique_ptr<hid_connection> open(const device_node& node, hid_failure& failure) override {
    failure.code = general_error_code;
    auto client = m_source.get();
    if (!client) {
      failure.text = "no device bus";
      return nullptr;
    }
    if (node.path.rfind(path_prefix, 0) != 0) {
      failure.text = "not a device of the bus: " + node.path;
      return nullptr;
    }
    auto connection = std::make_unique<bus_hid_connection>(client);
    if (!connection->open(node.path.substr(path_prefix.size()), failure)) return nullptr;
    return connection;
  }

  std::string unreachable() override { return bus::unreachable_through(m_source); }

 private:
  bus::client_source m_source;
};

}  // namespace

std::shared_ptr<hid_service> make_bus_hid_service(std::shared_ptr<bus::client> client) {
  if (!client) bus::client::given_or_shared(nullptr, "HID");  // says so when there is no bus now
  return std::make_shared<bus_hid_service>(bus::client_source(std::move(client)));
}

}  // namespace hvx::platform::hid

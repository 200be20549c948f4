// See brakmor_client.h.
#include "agent/updates/provisioning/brakmor_client.h"

#include <algorithm>

#include "agent/updates/provisioning/brakmor_paths.h"
#include "common/ipc/router.h"
#include "common/ipc/transport/unix_socket_client.h"
#include "common/util/log.h"
#include "common/util/settings.h"

namespace hvx::provisioning {

namespace {

using hvx::protocol::sync_brakmor::ClientHello;
using hvx::protocol::sync_brakmor::Response;
using hvx::protocol::sync_brakmor::ServerHello;
using hvx::protocol::sync_brakmor::ServerMessage;
using hvx::protocol::sync_brakmor::StreamData;

constexpr const char* client_channel = "default";

brakmor_options resolved(brakmor_options options) {
  if (options.socket_path.empty()) options.socket_path = service_socket_path();
  if (options.marker_path.empty()) options.marker_path = service_marker_path();
  return options;
}

void log_dropped(const std::string& body, const char* expected) {
  hvx::util::log_warn("[Brakmor] Dropped a frame of %zu bytes that is not a %s\n", body.size(), expected);
}

ClientHello make_hello() {
  ClientHello hello;
  hello.set_client_type(ClientHello::CADRO);
  hello.set_client_sw_version(hvx::util::app_version());
  hello.set_client_channel(client_channel);
  hello.set_client_proto_version("");
  return hello;
}

}  // namespace

std::int64_t brakmor_client::report_minutes(std::int64_t configured) {
  return std::clamp(configured, min_report_minutes, max_report_minutes);
}

brakmor_client::brakmor_client(brakmor_options options)
    : options_(resolved(std::move(options))),
      port_(std::make_unique<hvx::ipc::unix_socket_client_osx>(options_.socket_path.string(),
                                                                options_.reconnect_period,
                                                                &is_trusted_service_user)),
      send_queue_([this](std::weak_ptr<hvx::ipc::generic_connection>, const std::string& text) {
        std::lock_guard lock(mutex_);
        port_->send(text);
      }),
      reconnect_job_(hvx::util::async_job::create([this] {
        std::lock_guard lock(mutex_);
        if (wanted_) port_->connect(*this);
      })),
      drop_job_(hvx::util::async_job::create([this] { restart_port(); })) {
  register_broadcast(brakmor_routes::dfu_policies);
  register_broadcast(brakmor_routes::provision_state_changed);
}

brakmor_client::~brakmor_client() {
  // The watcher disconnects the port and ends its thread; after that no one
  // starts the drop job, and a drop or reconnect that still runs finds the
  // service unwanted.
  watcher_.reset();
  drop_job_.reset();
  reconnect_job_.reset();
}

void brakmor_client::connect() {
  if (watcher_) return;
  watcher_ = std::make_unique<brakmor_service_watcher>(
      [this](bool installed) {
        std::lock_guard lock(mutex_);
        wanted_ = installed;
        if (installed) {
          port_->connect(*this);
        } else {
          port_->disconnect();
        }
      },
      options_.marker_path, options_.watcher_period);
}

void brakmor_client::send(const hvx::protocol::sync_brakmor::ClientMessage& message) {
  if (!connected_.load()) return;
  auto bytes = frame(message);
  if (!bytes.empty()) send_queue_.push({}, bytes);
}

void brakmor_client::on_connected() {
  hvx::util::log_info("Connection to brakmor established\n");
  connected_.exchange(true);
  confirmed_ = false;
  discarding_ = false;
  // Bytes left from an earlier session would be read as the start of this one's frames.
  reader_.clear();
  auto hello = frame(make_hello());
  if (!hello.empty()) send_queue_.push({}, hello);

  std::int64_t minutes = default_report_minutes;
  if (auto* shared = hvx::cleartext_settings::instance()) {
    minutes = shared->get_int(report_interval_key, default_report_minutes);
  }
  const auto period = static_cast<std::uint64_t>(report_minutes(minutes) * options_.minute.count());
  report_job_.reset();
  report_job_ = hvx::util::make_periodic_job([] { hvx::router::set(brakmor_routes::report_request); }, period);
}

void brakmor_client::on_data(const std::string& text) {
  if (discarding_) return;
  reader_.append(text);
  std::string body;
  std::uint32_t length = 0;
  for (;;) {
    const auto result = reader_.next(body, length);
    if (result == frame_reader::result::incomplete) return;
    if (result == frame_reader::result::oversized) {
      hvx::util::log_error("[Brakmor] Frame of %u bytes exceeds the limit of %u bytes, dropping the session\n",
                           length, max_frame_length);
      return drop_session();
    }
    handle_frame(body);
  }
}

void brakmor_client::on_disconnected() {
  hvx::util::log_info("Connection to brakmor dropped\n");
  if (report_job_) report_job_->cancel();
  connected_.exchange(false);
  confirmed_ = false;
}

void brakmor_client::handle_frame(const std::string& body) {
  if (!confirmed_) {
    ServerHello hello;
    if (!hello.ParseFromString(body)) return log_dropped(body, "ServerHello");
    hvx::util::log_info("Received session confirmation from brakmor\n");
    confirmed_ = true;
    hvx::router::set(brakmor_routes::report_request);
    return;
  }
  ServerMessage message;
  if (!message.ParseFromString(body)) return log_dropped(body, "ServerMessage");
  handle_server_message(message);
}

void brakmor_client::handle_server_message(const ServerMessage& message) {
  switch (message.payload_case()) {
    case ServerMessage::kResponse: {
      const auto& response = message.response();
      if (response.status() == Response::SUCCESS) {
        hvx::util::log_info("Received SUCCESS response from brakmor, id = %s\n", response.request_id().c_str());
      } else {
        hvx::util::log_error("Received ERROR response from brakmor, id = %s, status = %d\n",
                             response.request_id().c_str(), static_cast<int>(response.status()));
      }
      return;
    }
    case ServerMessage::kData:
      switch (message.data().payload_case()) {
        case StreamData::kPolicies:
          return hvx::router::broadcast(brakmor_routes::dfu_policies, message.data().policies());
        case StreamData::kProvisionStatus:
          return hvx::router::broadcast(brakmor_routes::provision_state_changed, message.data().provision_status());
        default:
          return;
      }
    default:
      return;
  }
}

void brakmor_client::drop_session() {
  // The port cannot be closed from its own thread: the rest of this session's
  // bytes are ignored until a job has closed it.
  discarding_ = true;
  reader_.clear();
  drop_job_->start_once(0);
}

void brakmor_client::restart_port() {
  std::lock_guard lock(mutex_);
  if (!wanted_) return;
  port_->disconnect();
  reconnect_job_->start_once(static_cast<std::uint64_t>(options_.reconnect_period.count()));
}

}  // namespace hvx::provisioning

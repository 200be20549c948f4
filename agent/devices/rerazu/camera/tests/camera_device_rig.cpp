// The surroundings of a camera device's parts in tests.
#include "camera_device_rig.h"

#include "agent/devices/rerazu/camera/uvc_device_impl.h"
#include "common/ipc/router.h"
#include "common/util/settings.h"
#include "detection/native_id.hpp"

namespace hvx::camera_testing {

using hvx::protocol::Message;

void manual_worker::post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                                 std::uint32_t) {
  post_task([request, handler] { handler(request); }, nullptr);
}

void manual_worker::post_task(std::function<void()> run, const void* owner) {
  std::lock_guard lock(mutex_);
  queue_.push_back({std::move(run), owner});
  added_.notify_all();
}

void manual_worker::drop_tasks(const void* owner) {
  std::lock_guard lock(mutex_);
  std::erase_if(queue_, [owner](const task& t) { return t.owner == owner; });
}

bool manual_worker::wait_for_tasks(std::size_t count) {
  std::unique_lock lock(mutex_);
  return added_.wait_for(lock, std::chrono::seconds(5), [&] { return queue_.size() >= count; });
}

std::size_t manual_worker::queued() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void manual_worker::run_all() {
  for (;;) {
    task next;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    next.run();
  }
}

router_linker::~router_linker() {
  auto* r = hvx::router::router::instance();
  for (const entry& e : entries_) {
    if (r && e.token != 0) r->remove_handler(e.token);
  }
}

void router_linker::register_link(const hvx::router::protobuf_link& link,
                                  std::shared_ptr<google::protobuf::Message> prototype) {
  std::uint32_t token = 0;
  if (link.handler) {
    token = hvx::router::router::instance()->add_handler(false, this, static_cast<Message::Verb>(link.verb), link.path,
                                                         link.handler, std::move(prototype));
  }
  entries_.push_back({link, token});
}

void router_linker::unregister_link(const hvx::router::protobuf_link& link) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!(it->link == link)) continue;
    if (it->token != 0) hvx::router::router::instance()->remove_handler(it->token);
    entries_.erase(it);
    return;
  }
}

std::vector<std::string> router_linker::routes() const {
  std::vector<std::string> out;
  for (const entry& e : entries_) out.push_back(Message::Verb_Name(static_cast<Message::Verb>(e.link.verb)) + " " + e.link.path);
  return out;
}

settings_listener::settings_listener(std::vector<std::string> paths) {
  auto* r = hvx::router::router::instance();
  for (const std::string& path : paths) {
    r->add_handler(false, this, Message::SUBSCRIBE, path,
                   [this, path](std::shared_ptr<hvx::router::request> request) {
                     entry e{path, {}};
                     request->get_payload(e.settings);
                     {
                       std::lock_guard lock(mutex_);
                       entries_.push_back(std::move(e));
                     }
                     return request->complete_success();
                   },
                   nullptr);
  }
}

settings_listener::~settings_listener() {
  if (auto* r = hvx::router::router::instance()) r->remove_handlers(this);
}

std::vector<settings_listener::entry> settings_listener::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

void settings_listener::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

class fake_hid_service::connection : public hvx::platform::hid::hid_connection {
 public:
  connection(fake_hid_service& service, std::string path) : service_(service), path_(std::move(path)) {}
  ~connection() override {
    std::lock_guard lock(service_.mutex_);
    service_.open_.erase(path_);
  }
  bool start(input_callback on_input, std::function<void()>) override {
    std::lock_guard lock(mutex_);
    on_input_ = std::move(on_input);
    return true;
  }
  void stop() override {
    std::lock_guard lock(mutex_);
    on_input_ = nullptr;
  }
  bool set_output_report(std::uint8_t, std::span<const std::uint8_t>, std::string&) override { return true; }
  bool set_feature_report(std::uint8_t, std::span<const std::uint8_t>, std::string&) override { return true; }
  bool get_feature_report(std::uint8_t, std::size_t, std::vector<std::uint8_t>&, std::string&) override { return false; }
  bool get_input_report(std::uint8_t, std::size_t, std::vector<std::uint8_t>&, std::string&) override { return false; }

  bool deliver(std::vector<std::uint8_t> report) {
    std::lock_guard lock(mutex_);
    if (!on_input_) return false;
    on_input_(std::move(report));
    return true;
  }

 private:
  fake_hid_service& service_;
  std::string path_;
  std::mutex mutex_;
  input_callback on_input_;
};

std::unique_ptr<hvx::platform::hid::hid_connection> fake_hid_service::open(const hvx::platform::device_node& node,
                                                                           std::string& error) {
  if (refuse_open) {
    error = "refused by the test";
    return nullptr;
  }
  auto made = std::make_unique<connection>(*this, node.path);
  std::lock_guard lock(mutex_);
  open_[node.path] = made.get();
  return made;
}

bool fake_hid_service::deliver(const std::string& path, std::vector<std::uint8_t> report) {
  std::lock_guard lock(mutex_);
  auto found = open_.find(path);
  return found != open_.end() && found->second->deliver(std::move(report));
}

bool fake_hid_service::is_connected(const std::string& path) {
  std::lock_guard lock(mutex_);
  return open_.count(path) != 0;
}

device_detection::hid_info side_channel_record(std::int32_t usage_page, std::int32_t usage, const std::string& path) {
  hvx::platform::device_node node;
  node.id = hvx::platform::next_node_id();
  node.path = path;
  node.properties = {{"VendorID", 0x2b9a}, {"ProductID", 0x0101}, {"LocationID", 0x01200000},
                     {"MaxInputReportSize", 64}};
  device_detection::hid_info record;
  record.vendor_id = 0x2b9a;
  record.product_id = 0x0101;
  record.path = path;
  record.usage_page = usage_page;
  record.usage = usage;
  // No serial number: the camera's worker is found by the native id without the usage, the
  // record itself keeps its own.
  record.native_id = device_detection::get_native_id(0x2b9a, 0x0101, 0x01200000, usage_page, usage);
  record.service = device_detection::io_service_handle(std::move(node));
  return record;
}

void camera_parts_test::SetUp() {
  router_test::SetUp();
  hvx::encrypted_settings::create();
  host.row = plain_row();
}

void camera_parts_test::TearDown() {
  host.impl.reset();
  hvx::encrypted_settings::release();
  router_test::TearDown();
}

void camera_parts_test::open_camera() {
  host.impl = std::make_unique<hvx::devices::uvc_device_impl>(rig.take(), host.row, "");
  platform->sent.clear();
  persistence.load_common_settings();
}

}  // namespace hvx::camera_testing

// The camera family's test stand-ins.
#include "thread_test_support.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "common/ipc/request_impl.h"
#include "detection/native_id.hpp"

namespace hvx::camera_testing {

using namespace std::chrono_literals;

void message_log::add(std::string entry) {
  std::lock_guard guard(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> message_log::entries() {
  std::lock_guard guard(mutex_);
  return entries_;
}

bool message_log::wait_for(std::size_t n) {
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (entries().size() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

recording_item::recording_item(std::shared_ptr<message_log> log) : log_(std::move(log)) { log_->add("created"); }
recording_item::~recording_item() { log_->add("destroyed"); }
void recording_item::operator()(const hvx::devices::camera_arrival_message& m) { log_->add("camera " + m.usb.native_id); }
void recording_item::operator()(const device_detection::hid_info& m) {
  log_->add("hid " + std::to_string(m.usage_page) + " " + std::to_string(m.usage));
}
void recording_item::operator()(const hvx::devices::removal_message&) { log_->add("removal"); }
void recording_item::operator()(const hvx::devices::camera_dfu_arrival_message& m) { log_->add("dfu " + m.usb.native_id); }
void recording_item::operator()(const hvx::devices::request_message& m) {
  log_->add("request " + m.request->path());
  m.handler(m.request);
}
void recording_item::operator()(const hvx::devices::primary_hub_message& m) { log_->add("hub " + m.hub_id); }
void recording_item::operator()(const hvx::devices::task_message& m) {
  log_->add("task");
  m.task();
}
void recording_item::operator()(const hvx::devices::enter_fwu_message& m) { log_->add("enter " + m.device_id); }
void recording_item::operator()(const hvx::devices::exit_fwu_message& m) {
  log_->add(std::string("exit ") + (m.result ? "1" : "0"));
}

fake_fw_setup::guard fake_fw_setup::lock() { return guard(mutex_); }

bool fake_fw_setup::block_arrival(const guard& held, int vendor_id, int product_id,
                                  hvx::devices::action_fifo* thread) {
  EXPECT_TRUE(held.owns_lock() && held.mutex() == &mutex_) << "block_arrival is asked with the setup's lock";
  if (while_blocking) while_blocking();
  if (held_ids_.count({vendor_id, product_id}) == 0) return true;
  held_.push_back(thread);
  std::lock_guard guard(events_mutex_);
  events_.push_back("block");
  return false;
}

void fake_fw_setup::prepare_for_fwu(const hvx::devices::enter_fwu_message& message,
                                    const std::vector<std::shared_ptr<const hvx::devices::usb_auxiliary_chip>>&) {
  std::lock_guard guard(events_mutex_);
  events_.push_back("prepare " + message.device_id);
  last_prepared_ = message;
}

std::optional<hvx::devices::enter_fwu_message> fake_fw_setup::last_prepared() {
  std::lock_guard guard(events_mutex_);
  return last_prepared_;
}

class fixture_fw_controllers::controller : public hvx::devices::fw_controller {
 public:
  controller(std::shared_ptr<record> r, std::shared_ptr<std::array<bool, 3>> flags)
      : record_(std::move(r)), flags_(std::move(flags)) {}
  ~controller() override { record_->alive = false; }
  void get_update_flags(bool& available, bool& critical, bool& in_progress) const override {
    available = (*flags_)[0];
    critical = (*flags_)[1];
    in_progress = (*flags_)[2];
  }

 private:
  std::shared_ptr<record> record_;
  std::shared_ptr<std::array<bool, 3>> flags_;
};

hvx::devices::fw_controller_factory fixture_fw_controllers::factory() {
  return [this](const hvx::devices::fw_controller::arguments& args) -> std::unique_ptr<hvx::devices::fw_controller> {
    auto r = std::make_shared<record>();
    r->configuration = args.configuration;
    r->on_flags_changed = args.on_flags_changed;
    {
      std::lock_guard guard(mutex_);
      made_.push_back(r);
    }
    return std::make_unique<controller>(r, flags_);
  };
}

std::vector<std::shared_ptr<fixture_fw_controllers::record>> fixture_fw_controllers::made() {
  std::lock_guard guard(mutex_);
  return made_;
}

void fixture_fw_controllers::set_flags(bool available, bool critical, bool in_progress) {
  *flags_ = {available, critical, in_progress};
}

void fake_fw_setup::end_task(const std::string& name, bool result, const std::string&, bool) {
  std::lock_guard guard(events_mutex_);
  events_.push_back("end " + name + " " + (result ? "1" : "0"));
}

void fake_fw_setup::forget_device(hvx::devices::action_fifo* thread) {
  guard held(mutex_);
  std::erase(held_, thread);
  std::lock_guard guard(events_mutex_);
  events_.push_back("forget");
}

void fake_fw_setup::hold(int vendor_id, int product_id) {
  guard held(mutex_);
  held_ids_.insert({vendor_id, product_id});
}

void fake_fw_setup::finish_task(bool result) {
  guard held(mutex_);
  for (auto* thread : held_) thread->exit_fwu(result, false);
  held_.clear();
  held_ids_.clear();
}

std::vector<std::string> fake_fw_setup::events() {
  std::lock_guard guard(events_mutex_);
  return events_;
}

std::size_t fake_fw_setup::held_threads() {
  guard held(mutex_);
  return held_.size();
}

std::vector<hvx::protocol::Message> routed_request::received() {
  std::lock_guard guard(*mutex);
  return *replies;
}

routed_request make_request(hvx::protocol::Message::Verb verb, const std::string& path,
                            const google::protobuf::Message* payload) {
  routed_request out;
  hvx::protocol::Message message;
  message.set_verb(verb);
  message.set_path(path);
  message.set_msg_id("1");
  if (payload) message.mutable_payload()->PackFrom(*payload);
  auto replies = out.replies;
  auto mutex = out.mutex;
  out.request = hvx::router::request_impl::create(
      nullptr, 0, message, [replies, mutex](std::shared_ptr<hvx::router::request> r) {
        std::lock_guard guard(*mutex);
        replies->push_back(r->message());
      });
  return out;
}

device_detection::usb_info camera_usb(int vendor_id, int product_id, const std::string& serial,
                                      const std::string& native_id) {
  device_detection::usb_info info;
  info.vendor_id = vendor_id;
  info.product_id = product_id;
  info.serial_number = serial;
  info.native_id = native_id;
  return info;
}

device_detection::hid_info camera_hid(int vendor_id, int product_id, const std::string& serial, int location,
                                      int usage_page, int usage) {
  device_detection::hid_info info;
  info.vendor_id = vendor_id;
  info.product_id = product_id;
  info.serial_number = serial;
  info.usage_page = usage_page;
  info.usage = usage;
  info.native_id = device_detection::get_native_id(vendor_id, product_id, location, usage_page, usage);
  return info;
}

}  // namespace hvx::camera_testing

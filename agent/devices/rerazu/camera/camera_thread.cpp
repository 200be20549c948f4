// The camera worker thread.
#include "agent/devices/rerazu/camera/camera_thread.h"

#include <exception>

#include "agent/updates/fw_update_setup.h"
#include "common/util/autorelease_pool.h"
#include "common/util/log.h"

namespace hvx::devices {

using hvx::protocol::Result;

camera_side_channel side_channel_of(const device_detection::hid_info& hid) {
  for (const auto& entry : camera_hid_usages) {
    if (entry.usage_page == hid.usage_page && entry.usage == hid.usage) return entry.channel;
  }
  return camera_side_channel::none;
}

camera_thread::camera_thread(std::string key, fw_update_setup* setup, item_factory make_item)
    : key_(std::move(key)), setup_(setup), worker_(&camera_thread::run, this, std::move(make_item)) {}

camera_thread::~camera_thread() {
  {
    lock guard(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_all();
  if (worker_.joinable()) worker_.join();
  if (setup_ != nullptr) setup_->forget_device(this);
  std::list<camera_message> left;
  {
    lock guard(mutex_);
    left.swap(queue_);
  }
  // A client waits for every request it sent; the ones the worker never reached are told.
  for (auto& message : left) {
    if (auto* request = boost::get<request_message>(&message)) {
      request->request->complete(Result::CANCELLED, worker_stopped_text);
    }
  }
}

void camera_thread::run(item_factory make_item) {
  std::unique_ptr<camera_item> item;
  try {
    item = make_item(*this);
  } catch (const std::exception& e) {
    hvx::util::log_error("failed to create the camera item [%s]: %s\n", key_.c_str(), e.what());
  }
  for (;;) {
    camera_message message;
    {
      lock guard(mutex_);
      busy_ = false;
      wakeup_.wait(guard, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_) break;
      message = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
    }
    [[maybe_unused]] const hvx::util::autorelease_pool pool;
    if (!item) {
      if (auto* request = boost::get<request_message>(&message)) {
        request->request->complete(Result::NO_SUCH_PATH, unregistered_path_text);
      }
      continue;
    }
    try {
      boost::apply_visitor(*item, message);
    } catch (const std::exception& e) {
      hvx::util::log_error("camera message [%d] failed [%s]: %s\n", message.which(), key_.c_str(), e.what());
    } catch (...) {
      hvx::util::log_error("camera message [%d] failed [%s]\n", message.which(), key_.c_str());
    }
  }
  try {
    item.reset();
  } catch (...) {
    hvx::util::log_error("destroying the camera item failed [%s]\n", key_.c_str());
  }
}

void camera_thread::push(camera_message message) { queue_.push_back(std::move(message)); }

void camera_thread::stop() {
  {
    lock guard(mutex_);
    stopping_ = true;
  }
  wakeup_.notify_all();
}

void camera_thread::post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                                 std::uint32_t token) {
  {
    lock guard(mutex_);
    if (!fwu_mode_) {
      push(request_message{request, handler, token});
      guard.unlock();
      wakeup_.notify_all();
      return;
    }
  }
  hvx::util::log_error("requests are not possible in FWU mode [%s]\n", key_.c_str());
  request->complete(Result::NOT_READY, fwu_mode_request_text);
}

std::list<camera_message> camera_thread::take_queued(const std::function<bool(const camera_message&)>& wanted) {
  std::list<camera_message> taken;
  lock guard(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    auto next = std::next(it);
    if (wanted(*it)) taken.splice(taken.end(), queue_, it);
    it = next;
  }
  return taken;
}

void camera_thread::cancel_requests(std::uint32_t token) {
  auto cancelled = take_queued([token](const camera_message& m) {
    const auto* request = boost::get<request_message>(&m);
    return request != nullptr && request->token == token;
  });
  for (auto& message : cancelled) {
    boost::get<request_message>(message).request->complete(Result::NO_SUCH_PATH, unregistered_path_text);
  }
}

void camera_thread::post_task(std::function<void()> task, const void* owner) {
  {
    lock guard(mutex_);
    push(task_message{std::move(task), owner});
  }
  wakeup_.notify_all();
}

// The dropped tasks are destroyed outside the lock.
void camera_thread::drop_tasks(const void* owner) {
  take_queued([owner](const camera_message& m) {
    const auto* task = boost::get<task_message>(&m);
    return task != nullptr && task->owner == owner;
  });
}

bool camera_thread::enter_fwu(const enter_fwu_message& message) {
  {
    lock guard(mutex_);
    if (fwu_mode_) {
      hvx::util::log_error("already in FWU mode [%s]\n", key_.c_str());
      return false;
    }
    for (const auto& queued : queue_) {
      if (queued.which() == camera_message_index::removal) {
        hvx::util::log_warn("pending message prevents entering FWU mode [%d]\n", camera_message_index::removal);
        return false;
      }
    }
    fwu_mode_ = true;
    push(message);
  }
  wakeup_.notify_all();
  return true;
}

void camera_thread::exit_fwu(bool result, bool notify_item) {
  {
    lock guard(mutex_);
    if (!fwu_mode_) {
      hvx::util::log_error("not in FWU mode [%s]\n", key_.c_str());
      return;
    }
    fwu_mode_ = false;
    if (notify_item) push(exit_fwu_message{result});
    if (camera_arrival_) push(*camera_arrival_);
    for (const auto* hid : {&app_settings_hid_, &dynamic_crop_hid_, &button_hid_}) {
      if (*hid) push(**hid);
    }
    if (dfu_arrival_) push(*dfu_arrival_);
  }
  wakeup_.notify_all();
}

void camera_thread::set_keep_alive(int) {}

template <class Message>
void camera_thread::store_arrival(std::unique_ptr<Message>& slot, const Message& message, const char* slot_name,
                                  int vendor_id, int product_id) {
  // The setup calls exit_fwu with its own lock held, so its lock comes first here too; the
  // decision to hold the arrival back is then made and recorded under both.
  std::optional<fw_update_setup::guard> setup_guard;
  if (setup_ != nullptr) setup_guard.emplace(setup_->lock());
  {
    lock guard(mutex_);
    if (slot) {
      hvx::util::log_error("arrival of existing %s [%s]\n", slot_name, key_.c_str());
      return;
    }
    slot = std::make_unique<Message>(message);
    ++arrival_count_;
    if (!fwu_mode_ && setup_ != nullptr && !setup_->block_arrival(*setup_guard, vendor_id, product_id, this)) {
      fwu_mode_ = true;
    }
    if (!fwu_mode_) push(message);
  }
  setup_guard.reset();
  wakeup_.notify_all();
}

void camera_thread::on_camera_arrival(const camera_arrival_message& message) {
  store_arrival(camera_arrival_, message, "device", message.usb.vendor_id, message.usb.product_id);
}

void camera_thread::on_dfu_arrival(const camera_dfu_arrival_message& message) {
  store_arrival(dfu_arrival_, message, "device", message.usb.vendor_id, message.usb.product_id);
}

std::unique_ptr<device_detection::hid_info>* camera_thread::hid_slot(camera_side_channel channel,
                                                                     const char*& slot_name) {
  switch (channel) {
    case camera_side_channel::app_settings: slot_name = "app settings device"; return &app_settings_hid_;
    case camera_side_channel::dynamic_crop: slot_name = "dynamic crop device"; return &dynamic_crop_hid_;
    case camera_side_channel::button: slot_name = "button device"; return &button_hid_;
    case camera_side_channel::none: break;
  }
  return nullptr;
}

void camera_thread::on_hid_arrival(const device_detection::hid_info& message) {
  const char* slot_name = nullptr;
  auto* slot = hid_slot(side_channel_of(message), slot_name);
  if (slot == nullptr) return;
  store_arrival(*slot, message, slot_name, message.vendor_id, message.product_id);
}

void camera_thread::on_removal() {
  {
    lock guard(mutex_);
    if (arrival_count_ == 0) {
      hvx::util::log_error("removal of non-existing device [%s]\n", key_.c_str());
      return;
    }
    --arrival_count_;
    camera_arrival_.reset();
    app_settings_hid_.reset();
    dynamic_crop_hid_.reset();
    button_hid_.reset();
    dfu_arrival_.reset();
    if (!fwu_mode_) push(removal_message{});
  }
  wakeup_.notify_all();
}

void camera_thread::on_primary_hub_changed(const std::string& hub_id, int hub_kind) {
  {
    lock guard(mutex_);
    if (camera_arrival_) camera_arrival_->topology.update_hub(hub_id, hub_kind);
    if (dfu_arrival_) dfu_arrival_->topology.update_hub(hub_id, hub_kind);
    if ((!camera_arrival_ && !dfu_arrival_) || fwu_mode_) return;
    push(primary_hub_message{hub_id, hub_kind});
  }
  wakeup_.notify_all();
}

bool camera_thread::is_idle() {
  lock guard(mutex_);
  return !camera_arrival_ && !app_settings_hid_ && !dynamic_crop_hid_ && !button_hid_ && !dfu_arrival_ &&
         !fwu_mode_ && queue_.empty() && !busy_;
}

}  // namespace hvx::devices

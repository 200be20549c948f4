// Stand-ins of the families' and services' interfaces for the framework's tests.
#include "agent/devices/framework/core/tests/framework_test_support.h"

#include <future>
#include <sstream>

#include "common/ipc/router.h"

namespace hvx::framework_testing {

using hvx::protocol::Message;

// The base comes first because the log capture writes below the root it sets up; TearDown ends the
// capture before the base goes.
void logged_test::SetUp() {
  cadro_root_test::SetUp();
  log_ = std::make_unique<hvx::testing::log_capture>(root() / "logs");
}

void logged_test::TearDown() {
  log_.reset();
  cadro_root_test::TearDown();
}

int logged_test::count_log(const std::string& text) {
  int n = 0;
  // Compares whole messages, so a part of a line counts as 0. Each match adds 1, as the comparison
  // yields a bool.
  for (const auto& m : log_->messages()) n += m == text;
  return n;
}

// --- test_worker -----------------------------------------------------------------

test_worker::test_worker() {
  std::promise<std::thread::id> started;
  auto id = started.get_future();
  thread_ = std::thread([this, &started] {
    started.set_value(std::this_thread::get_id());
    loop();
  });
  // Waits until the thread has told its id, so thread_id_ is set before anyone can call drain(),
  // which compares against it.
  thread_id_ = id.get();
}

// Work still queued is run before the join returns. The destructor must not run on the worker's
// own thread, as a thread cannot join itself.
test_worker::~test_worker() {
  stop();
  if (thread_.joinable()) thread_.join();
}

// Only asks for the end and does not wait. The flag is set under the lock, so the loop cannot miss
// it between testing its condition and going to sleep.
void test_worker::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

void test_worker::loop() {
  for (;;) {
    item next;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and everything queued has run
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the lock released, so a task or handler may post more work to this same worker
    // without blocking on itself.
    next.run();
  }
}

void test_worker::post_request(const std::shared_ptr<hvx::router::request>& request, const route_handler& handler,
                               std::uint32_t token) {
  std::lock_guard lock(mutex_);
  // The request is kept beside the closure so that cancel_requests can find it by token and still
  // answer it. Plain tasks carry a null request, which is how the two kinds are told apart.
  queue_.push_back({[request, handler] { handler(request); }, nullptr, token, request});
  wake_.notify_all();
}

// Takes waiting requests with this token off the queue and answers them, while a request already
// running is left to finish. With request 7, a task and request 8 queued, cancelling 7 leaves the
// task and request 8 in their order.
void test_worker::cancel_requests(std::uint32_t token) {
  if (on_cancel) on_cancel();
  std::vector<std::shared_ptr<hvx::router::request>> cancelled;
  {
    std::lock_guard lock(mutex_);
    // Noted even when nothing in the queue matches, so a test can see that the call was made.
    cancelled_tokens.push_back(token);
    for (auto it = queue_.begin(); it != queue_.end();) {
      if (it->request && it->token == token) {
        cancelled.push_back(it->request);
        it = queue_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Answered after the lock is released, so whatever a completion sets off may use this worker
  // again.
  for (auto& r : cancelled) r->complete(hvx::protocol::Result::NO_SUCH_PATH, hvx::devices::unregistered_path_text);
}

void test_worker::post_task(std::function<void()> task, const void* owner) {
  std::lock_guard lock(mutex_);
  queue_.push_back({std::move(task), owner, 0, nullptr});
  wake_.notify_all();
}

// Removes waiting tasks by owner and leaves requests alone. A null owner matches the tasks posted
// without one, including the marker of a waiting drain(), which would then never return.
void test_worker::drop_tasks(const void* owner) {
  std::lock_guard lock(mutex_);
  for (auto it = queue_.begin(); it != queue_.end();) {
    if (!it->request && it->owner == owner) {
      it = queue_.erase(it);
    } else {
      ++it;
    }
  }
}

void test_worker::drain() {
  // On the worker's own thread the marker below could not run until this call returned, so waiting
  // for it would never end.
  if (std::this_thread::get_id() == thread_id_) return;
  std::promise<void> done;
  // The queue runs in order, so once this marker runs, whatever was queued before it has finished.
  // The worker's thread must still be running, or nothing sets the promise.
  post_task([&] { done.set_value(); }, nullptr);
  done.get_future().wait();
}

// --- recording_provider ----------------------------------------------------------

void recording_provider::on_accessory_arrival(const hvx::devices::accessory_report& report) {
  std::lock_guard lock(mutex_);
  events_.push_back("arrival " + report.device_id);
  last_ = report;
}
void recording_provider::on_accessory_changed(const hvx::devices::accessory_report& report) {
  std::lock_guard lock(mutex_);
  events_.push_back("changed " + report.device_id);
  last_ = report;
}
void recording_provider::on_accessory_removal(const std::string& device_id) {
  std::lock_guard lock(mutex_);
  // The last record is left as it was, so last_record() still shows the latest arrival or change
  // after a removal.
  events_.push_back("removal " + device_id);
}
void recording_provider::report_accessories(const std::vector<hvx::devices::accessory_report>& reports) {
  std::lock_guard lock(mutex_);
  // Logs the length of the list, so an empty hand-over reads "report 0"; the list itself replaces
  // the previous one.
  events_.push_back("report " + std::to_string(reports.size()));
  reports_ = reports;
}
std::vector<std::string> recording_provider::events() {
  // The getters return copies made under the lock, so a test can read them while another thread is
  // still reporting.
  std::lock_guard lock(mutex_);
  return events_;
}
std::vector<hvx::devices::accessory_report> recording_provider::last_reports() {
  std::lock_guard lock(mutex_);
  return reports_;
}
hvx::devices::accessory_report recording_provider::last_record() {
  std::lock_guard lock(mutex_);
  return last_;
}

// --- broadcast_recorder ----------------------------------------------------------

broadcast_recorder::broadcast_recorder() {
  auto* r = hvx::router::router::instance();
  for (const char* path : {"/devices/arrival", "/devices/state_changed", "/devices/removal"}) {
    // The handlers are registered with this object as owner, the key by which the destructor
    // removes them. The lambda keeps only the path pointer, which stays valid because it points to
    // a string literal.
    tokens_.push_back(r->add_handler(false, this, Message::SUBSCRIBE, path,
                                     [this, path](std::shared_ptr<hvx::router::request> request) {
                                       entry e{path, {}};
                                       request->get_payload(e.device);
                                       {
                                         // The lock covers just the append and is released before
                                         // the request is completed.
                                         std::lock_guard lock(mutex_);
                                         entries_.push_back(std::move(e));
                                       }
                                       return request->complete_success();
                                     },
                                     nullptr));
  }
}

broadcast_recorder::~broadcast_recorder() {
  // Handlers must not outlive the object they write into; when the router is already gone there is
  // nothing to remove.
  if (auto* r = hvx::router::router::instance()) r->remove_handlers(this);
}

std::vector<broadcast_recorder::entry> broadcast_recorder::entries() {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> broadcast_recorder::paths() {
  std::vector<std::string> out;
  for (const auto& e : entries()) out.push_back(e.path);
  return out;
}

void broadcast_recorder::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

// Larger numbers wrap without notice: a major or minor of 256 becomes 0, and so does a build of
// 65536.
hardware_device::FirmwareVersion version(int major, int minor, int build, hardware_device::Component kind) {
  return hardware_device::FirmwareVersion(static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor),
                                          static_cast<std::uint16_t>(build), std::nullopt, kind);
}

// --- the dock family -------------------------------------------------------------

device_detection::hid_info dock_hid(const std::string& native_id) {
  device_detection::hid_info hid;
  hid.vendor_id = dock_vid;
  hid.product_id = dock_pid;
  hid.usage_page = dock_usage_page;
  hid.usage = dock_usage;
  // The native id is what tells docks apart, and the path and serial number follow from it: "d1"
  // gives "IOService:/dock/d1" and "DOCK-d1".
  hid.native_id = native_id;
  hid.path = "IOService:/dock/" + native_id;
  hid.serial_number = "DOCK-" + native_id;
  return hid;
}

dock_catalog::dock_catalog() {
  plate.vendor_id = dock_vid;
  plate.product_id = dock_pid;
  plate.kind = hvx::devices::kinds::drosk_dock;
  plate.codename = "drosk1";
  plate.display_name = "Drosk Dock";
  plate.model_name = "DroskDock";
  plate.visibility = hvx::devices::listed;
}

void dock_catalog::collect_hid_usages(std::vector<hvx::devices::hid_usage_match>& out) const {
  // These four values must stay the same as those tested in find_hid_interface, or detection would
  // let through interfaces that the catalog then does not recognise.
  out.push_back({dock_vid, dock_pid, dock_usage_page, dock_usage});
}

// Vendor, product, usage page and usage must all match; 0 stands for an interface that is not this
// family's.
int dock_catalog::find_hid_interface(const device_detection::hid_info& info) const {
  return info.vendor_id == dock_vid && info.product_id == dock_pid && info.usage_page == dock_usage_page &&
                 info.usage == dock_usage
             ? plate.kind
             : 0;
}

void dock_catalog::add_to_portfolio(hvx::devices::product_portfolio& portfolio) const {
  if (plate.is_listed()) portfolio.add(plate.kind, plate.display_name, false);
}

std::vector<dock_manager*>& dock_manager::instances() {
  // Lets a test reach managers that the endpoint has built and owns. The constructor adds each one
  // and the destructor removes it, so the pointers here belong to living managers.
  static std::vector<dock_manager*> all;
  return all;
}

dock_manager::dock_manager(const hvx::master::family_services& services) : services_(services) {
  instances().push_back(this);
}

dock_manager::~dock_manager() { std::erase(instances(), this); }

// Gives null for an unknown id and also for a slot without a worker.
hvx::devices::action_fifo* dock_manager::find_thread(const std::string& id) {
  auto it = devices_.find(id);
  return it == devices_.end() || !it->second.worker ? nullptr : it->second.worker.get();
}

test_worker* dock_manager::worker(const std::string& id) {
  auto it = devices_.find(id);
  return it == devices_.end() ? nullptr : it->second.worker.get();
}

// Hands over the workers of devices whose removal task has set gone. The worker is moved out
// before its slot is erased, so the thread is not joined here but when the caller drops it.
dock_manager::threads dock_manager::release_unused_threads() {
  threads out;
  for (auto it = devices_.begin(); it != devices_.end();) {
    if (it->second.gone) {
      out.push_back(std::move(it->second.worker));
      it = devices_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

dock_manager::threads dock_manager::release_all_threads() {
  threads out;
  for (auto& [id, device] : devices_) {
    // The item goes on its own thread, before the thread ends.
    auto* responder = device.responder.release();
    // The slot has given the responder up, so clearing the map below cannot delete it on the wrong
    // thread. The worker empties its queue before it ends, so this deletion still runs.
    device.worker->post_task([responder] { delete responder; }, nullptr);
    out.push_back(std::move(device.worker));
  }
  devices_.clear();
  return out;
}

void dock_manager::on_primary_hub_changed(const hvx::devices::device_topology::hub_info&) {}

std::vector<std::future<void>> dock_manager::stop() {
  std::vector<std::future<void>> out;
  for (std::size_t i = 0; i < devices_.size(); ++i) {
    // The promise stays in the member because destroying it unset would make its future ready with
    // an error, and a device meant to hang would look finished.
    detaching.emplace_back();
    out.push_back(detaching.back().get_future());
    // With hang_on_stop set the futures never become ready, so the caller has to run into its own
    // detach timeout.
    if (!hang_on_stop) detaching.back().set_value();
  }
  return out;
}

void dock_manager::on_hid_arrival(int kind, const device_detection::hid_info& info) {
  // Recorded before the filter, so a test also sees the kinds that this manager ignores.
  kinds_seen.push_back(kind);
  if (kind != hvx::devices::kinds::drosk_dock) return;
  const std::string id = info.native_id;
  auto& device = devices_[id];
  // If the id already has a worker, the assignment destroys it, which waits for its remaining
  // tasks.
  device.worker = std::make_unique<test_worker>();
  device.gone = false;
  // The tasks keep this pointer, so the slot must stay in the map until they have run. The removal
  // task therefore sets gone as its last step.
  auto* slot = &device;
  // The task gets its own copy and does not capture the manager itself.
  auto services = services_;
  // The family's catalog has to be a dock_catalog: the cast gives null for any other type, and the
  // plate is read without a test.
  const auto* catalog = dynamic_cast<const dock_catalog*>(services.catalog.drosk());
  hvx::packager::drosk_item_entry entry;
  entry.nameplate = catalog->plate;
  entry.hid = info;
  entry.system_serial = info.serial_number;
  entry.hub_version = "1.2.3";
  entry.main_version = "14.0";
  entry.service_provider = "Provider";
  // The arrival is announced last, so whoever reacts to it already finds the item and its route.
  // Doing this on the worker also creates the responder on the thread that later destroys it.
  device.worker->post_task([services, entry, id, slot] {
    services.packager.add_drosk_item(id, entry);
    slot->responder = std::make_unique<hvx::router::protobuf_responder>(id, services.linker);
    slot->responder->add_get(state_path(id), [](std::shared_ptr<hvx::router::request> r) {
      hvx::protocol::devices::Name name;
      std::ostringstream thread;
      // The answer is the id of the thread that ran the handler, so a test can check that the
      // route is served on the device's worker.
      thread << std::this_thread::get_id();
      name.set_name(thread.str());
      return r->complete_success(name);
    }, nullptr);
    services.packager.announce_arrival(id, hvx::devices::kinds::drosk_dock);
  }, nullptr);
}

void dock_manager::on_hid_removal(int kind, const device_detection::hid_info& info) {
  auto it = devices_.find(info.native_id);
  // A device that was never taken in, or whose slot has been released, is ignored.
  if (it == devices_.end()) return;
  auto* slot = &it->second;
  auto services = services_;
  const std::string id = info.native_id;
  // Queued on the worker that ran the arrival, so even a removal that follows at once waits until
  // the item and route exist.
  slot->worker->post_task([services, id, slot] {
    services.packager.remove_item(id, hvx::devices::kinds::drosk_dock);
    slot->responder.reset();
    // Set last, because from here on release_unused_threads may erase the slot that this task
    // still uses.
    slot->gone = true;
  }, nullptr);
}

// Counts equal messages from line index from onwards, either the Debug lines or the others. The
// line containing until ends the search but is still counted if its level fits; an empty until
// reads to the end.
std::map<std::string, int> messages_since(hvx::testing::log_capture& log, std::size_t from, bool debug,
                                          const std::string& until) {
  // A snapshot: lines logged while the loop runs are not seen.
  const auto lines = log.lines();
  std::map<std::string, int> found;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const auto message = hvx::testing::log_message_of(lines[i]);
    const bool last = !until.empty() && message.find(until) != std::string::npos;
    if (lines[i].starts_with("Debug") == debug) ++found[message];
    if (last) break;
  }
  return found;
}

// Returns one text line for each message told more than most times, ready to print. With most 1, a
// message told twice appears as "2x" and its text, while one told once is left out. An empty
// result means that none went over.
std::string more_often_than(const std::map<std::string, int>& messages, int most) {
  std::string text;
  for (const auto& [message, times] : messages)
    if (times > most) text += "\n  " + std::to_string(times) + "x " + message;
  return text;
}

// Matches parts of messages, unlike count_log, and adds up their counts: "dock on" told twice and
// "dock off" once give 3 for "dock".
int times_told(const std::map<std::string, int>& messages, const std::string& text) {
  int found = 0;
  for (const auto& [message, times] : messages)
    if (message.find(text) != std::string::npos) found += times;
  return found;
}

hvx::master::device_family dock_family() {
  hvx::master::device_family family;
  family.role = hvx::devices::family_role::drosk;
  // Each call makes a catalog of its own, held by shared pointer.
  family.catalog = std::make_shared<dock_catalog>();
  family.make_manager = [](const hvx::master::family_services& services) {
    return std::make_unique<dock_manager>(services);
  };
  family.register_observers = [](hvx::devices::base_manager& manager, hvx::master::notification_distributor& d) {
    // The cast to a reference throws if the manager is of another type, so a wrongly paired family
    // fails at registration.
    d.add_hid_observer(&dynamic_cast<dock_manager&>(manager));
  };
  return family;
}

}  // namespace hvx::framework_testing

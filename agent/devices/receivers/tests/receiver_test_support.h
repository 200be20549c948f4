// Stand-ins of the services a receiver item is built from: a packager and a router linker
// that record what the item hands them, and observers that take everything.
#pragma once

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "agent/devices/framework/core/observers.h"
#include "agent/devices/framework/core/packager/base_packager.h"
#include "common/ipc/protobuf_responder.h"

namespace hvx::devices {

// Turns calls on the packager into lines of text kept in call order, and calls on the linker into
// the set of paths registered at the moment. Each of the two classes guards its container with its
// own mutex, so a worker may call in while the test reads. The observers keep no more than a
// running number, in an atomic.
class recording_packager : public dongle_packager {
 public:
  // The kind is written in decimal: id "A" and kind 2 give "remove A 2".
  void remove_item(const std::string& id, int kind) override { add("remove " + id + " " + std::to_string(kind)); }
  void announce_arrival(const std::string& id, int kind) override { add("announce " + id + " " + std::to_string(kind)); }
  // Leaves no line, so events() cannot show that a removal was announced.
  void announce_removal(const std::string&, int) override {}
  bool describe(const std::string&, int, hvx::protocol::devices::Device&) override { return false; }
  // The entry's content is dropped; only the id can be checked.
  void add_dongle_item(const std::string& id, const hvx::packager::dongle_item_entry&) override { add("add " + id); }
  void update_dongle_item(const std::string& id, const hvx::packager::dongle_item_entry&) override { add("update " + id); }
  void add_vexo_dongle_item(const std::string& id, const hvx::packager::vexo_dongle_item_entry&) override {
    add("add vexo " + id);
  }
  void update_vexo_dongle_item(const std::string& id, const hvx::packager::vexo_dongle_item_entry&) override {
    add("update vexo " + id);
  }
  // Returns a copy made under the lock, so later calls do not disturb the caller's loop.
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }

 private:
  // Takes the lock itself; a caller already holding mutex_ would deadlock.
  void add(std::string e) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

class recording_linker : public hvx::router::protobuf_linker {
 public:
  void register_link(const hvx::router::protobuf_link& link, std::shared_ptr<google::protobuf::Message>) override {
    std::lock_guard<std::mutex> guard(mutex_);
    // Links that share a path count once, and the first unregister removes it.
    paths_.insert(link.path);
  }
  void unregister_link(const hvx::router::protobuf_link& link) override {
    std::lock_guard<std::mutex> guard(mutex_);
    paths_.erase(link.path);
  }
  // Counts distinct paths: registering "/a", "/a" and "/b" gives 2.
  std::size_t count() {
    std::lock_guard<std::mutex> guard(mutex_);
    return paths_.size();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// Takes every report; counts the auxiliary chips reported.
struct quiet_observers : audio_dongle_observer, vexo_dongle_observer, auxiliary_dongle_observer {
  std::atomic<int> chips{0};  // counted on the receiver's worker, read by the test
  void linked_audio_device_arrival(const audio_dongle_observer::linked_device_info&) override {}
  void linked_audio_device_removal(const std::string&) override {}
  void linked_vexo_device_arrival(const vexo_dongle_observer::linked_device_info&) override {}
  void linked_vexo_device_removal(const std::string&) override {}
  void dongle_as_auxiliary_device_arrival(const usb_auxiliary_chip&) override { ++chips; }
  // The id is not matched against an arrival, so a removal alone gives -1.
  void dongle_as_auxiliary_device_removal(const std::string&) override { --chips; }
};


}  // namespace hvx::devices

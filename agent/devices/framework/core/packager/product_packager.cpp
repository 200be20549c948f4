// The product packager's box registry.
#include "agent/devices/framework/core/packager/product_packager.h"

#include <condition_variable>
#include <map>
#include <mutex>

#include "agent/devices/framework/core/packager/box_rendering.h"
#include "agent/devices/framework/core/packager/single_item_boxes.h"
#include "agent/devices/framework/core/packager/vortelpp_box.h"
#include "agent/devices/framework/core/packager/wireless_audio_box.h"
#include "common/ipc/endpoint_base.h"
#include "common/util/asking_wait.h"
#include "common/util/log.h"
#include "common/util/memory.h"

namespace hvx::packager {

namespace {

// Keeps one map of boxes per product family and uses an item's numeric kind to pick the map a call
// works on. An item is added first and stays silent; announcing its arrival makes it visible to
// clients, updates then re-render it, and removing it destroys its box. A wireless audio box can
// hold several items, so its calls also carry the kind, while every other family has one item per
// box. The public product_packager methods only forward to the implementation object, which does
// its map work under a single mutex, box calls included.
enum class box_family { none, wireless_audio, vortelpp, camera, vexo, vexo_dongle, drosk };

// A kind that has no case of its own but lies within 1 to 22 counts as vexo: 17 gives vexo, while
// 21, 0 and 23 give none. A new kind inside that range therefore lands in vexo until it gets a
// case.
box_family family_of(int kind) {
  switch (kind) {
    case 1: case 2: return box_family::camera;
    case 3: case 4: case 9: case 10: case 11: return box_family::wireless_audio;
    case 5: case 6: return box_family::vexo_dongle;
    case 7: case 8: case 12: return box_family::vortelpp;
    case 18: return box_family::drosk;
    case 21: return box_family::none;
    default: return kind >= 1 && kind <= 22 ? box_family::vexo : box_family::none;
  }
}

void warn_box_not_found(const std::string& id) { hvx::util::log_warn("box not found [%s]", id.c_str()); }

// Returns a borrowed pointer that stays good only while mutex_ is held, since another thread could
// erase the box afterwards. The return type comes from the map's unique_ptr, so the same helper
// serves all six maps.
template <class Map>
typename Map::mapped_type::element_type* find_box(Map& boxes, const std::string& id) {
  auto it = boxes.find(id);
  return it == boxes.end() ? nullptr : it->second.get();
}

}  // namespace

// The members are public because product_packager hands individual maps to add_box and update_box.
// Outside this class the maps should only be reached that way, as those helpers take the lock.
class product_packager_impl : private hvx::router::broadcaster {
 public:
  explicit product_packager_impl(hvx::devices::provisioning_status_provider_interface& provider)
      : provider_(&provider) {
    // The three paths are registered while the maps are still empty, so no box can broadcast on a
    // path before it is registered.
    register_broadcast(paths::arrival);
    register_broadcast(paths::state_changed);
    register_broadcast(paths::removal);
  }

  ~product_packager_impl() override {
    // Clearing destroys the boxes, and an announced one-item box broadcasts its removal and calls
    // the provider from its destructor. Doing it here keeps those calls under the lock and ahead
    // of the end of the broadcaster base.
    std::lock_guard lock(mutex_);
    drosk_.clear();
    vexo_dongle_.clear();
    vexo_.clear();
    camera_.clear();
    vortelpp_.clear();
    wireless_audio_.clear();
  }

  // The box is built through a callable so that a duplicate id costs no rendering: make runs only
  // once the id is known to be new, and it runs under the lock. The log line comes before that
  // check, so it also appears for an add that changes nothing.
  template <class Map, class Make>
  void add_box(Map& boxes, const char* log_format, const std::string& id, Make make) {
    hvx::util::log_info(log_format, id.c_str());
    std::lock_guard lock(mutex_);
    if (boxes.count(id) != 0) return;  // the first box stays; nothing is announced
    boxes.emplace(id, make());
  }

  // An update never creates a box; an unknown id only leaves a warning. The box renders and
  // broadcasts inside update, so both happen with mutex_ held.
  template <class Map, class Entry>
  void update_box(Map& boxes, const char* log_format, const std::string& id, const Entry& entry) {
    hvx::util::log_info(log_format, id.c_str());
    std::lock_guard lock(mutex_);
    if (auto* box = find_box(boxes, id)) {
      box->update(entry);
    } else {
      warn_box_not_found(id);
    }
  }

  // For a one-item family the erase is enough, because the box's destructor tells clients if it
  // had been announced. A wireless audio box loses just the item of this kind and lives on until
  // nothing is left in it. A missing wireless audio box is passed over silently, a missing box of
  // another family is logged.
  void remove_item(const std::string& id, int kind) {
    const auto family = family_of(kind);
    if (family == box_family::none) return;
    hvx::util::log_info("removing item from box id [%s]", id.c_str());
    std::lock_guard lock(mutex_);
    if (family == box_family::wireless_audio) {
      auto it = wireless_audio_.find(id);
      if (it == wireless_audio_.end()) return;
      it->second->remove_item(kind);
      // The box is asked only after the item is gone; erasing it earlier would take the other
      // items of the product with it.
      if (it->second->is_empty()) wireless_audio_.erase(it);
      return;
    }
    if (!erase_box(family, id)) warn_box_not_found(id);
  }

  // The box must have been added before, since an unknown id only logs a warning. A wireless audio
  // box is told which of its items arrived, while a one-item box needs no kind.
  void announce_arrival(const std::string& id, int kind) {
    const auto family = family_of(kind);
    if (family == box_family::none) return;
    hvx::util::log_info("announcing arrival for box [%s]", id.c_str());
    std::lock_guard lock(mutex_);
    if (family == box_family::wireless_audio) {
      if (auto* box = find_box(wireless_audio_, id)) {
        box->announce_arrival(kind);
      } else {
        warn_box_not_found(id);
      }
      return;
    }
    if (auto* box = single_box(family, id)) {
      box->announce_arrival();
    } else {
      warn_box_not_found(id);
    }
  }

  // Withdraws a product but leaves its box in the map, so a later announce_arrival with the same
  // id still finds it. remove_item is the call that drops the box.
  void announce_removal(const std::string& id, int kind) {
    hvx::util::log_info("announcing removal for box [%s]", id.c_str());
    std::lock_guard lock(mutex_);
    // Only kinds 7 to 12 may be withdrawn this way. Kind 12 maps to vortelpp and kind 9 to
    // wireless audio, but kind 3, although wireless audio too, is turned into none here and ends
    // in the error branch.
    const auto family = kind >= 7 && kind <= 12 ? family_of(kind) : box_family::none;
    if (family == box_family::wireless_audio) {
      if (auto* box = find_box(wireless_audio_, id)) {
        box->announce_removal(kind);
      } else {
        warn_box_not_found(id);
      }
    } else if (family == box_family::vortelpp) {
      if (auto* box = find_box(vortelpp_, id)) {
        box->announce_removal();
      } else {
        warn_box_not_found(id);
      }
    } else {
      hvx::util::log_error("explicit removal not supported");
    }
  }

  // Leaves out untouched and returns false when the kind has no family, the id has no box, or the
  // box offers no description, as a one-item box does before its arrival is announced.
  bool describe(const std::string& id, int kind, hvx::protocol::devices::Device& out) {
    const auto family = family_of(kind);
    if (family == box_family::none) return false;
    std::lock_guard lock(mutex_);
    std::optional<hvx::protocol::devices::Device> description;
    if (family == box_family::wireless_audio) {
      if (auto* box = find_box(wireless_audio_, id)) description = box->describe();
    } else if (auto* box = single_box(family, id)) {
      description = box->describe();
    }
    if (!description) return false;
    out = std::move(*description);
    return true;
  }

  // Returns the id of the box the item ended up in, which can differ from the item's own id, or an
  // empty string when there is no box for it. The caller needs that id for update_vortelpp_item.
  // Searching, creating and filling happen under one lock, so a box that was found cannot vanish
  // before it is used.
  std::string add_vortelpp_item(const std::string& item_id, const vortelpp_item_entry& entry) {
    hvx::util::log_info("adding vpp item [%s] to a box", item_id.c_str());
    std::lock_guard lock(mutex_);
    const int kind = entry.nameplate.kind;
    // These are exactly the kinds that family_of maps to vortelpp. A repeated add keeps the
    // existing box and its old entry, yet still returns the id.
    if (kind == 7 || kind == 8 || kind == 12) {
      if (vortelpp_.count(item_id) == 0) {
        vortelpp_.emplace(item_id, std::make_unique<vortelpp_box>(item_id, entry, *provider_));
      }
      return item_id;
    }
    std::string box_id;
    if (kind == hvx::devices::kinds::secondary_earbud) {
      hvx::util::log_info("box ID search for a secondary earbud [%s]", item_id.c_str());
      // The parent id names the primary earbud, not the box. If primary P is linked through dongle
      // D, it sits in box D, so a secondary whose parent is P gets D as its box id.
      box_id = box_of_primary(entry.parent_id);
      if (box_id.empty()) {
        // Not yet, maybe: the earbud waits for its primary's box (wait_for_primary_box) and says
        // when there is none after all.
        hvx::util::log_info("box not found for [%s]", item_id.c_str());
        return {};
      }
    } else if (kind == 9 || kind == 10) {
      // An entry without a device is treated as USB and so takes the dongle path below. Any other
      // bus means the earbud has no dongle box to join and gets a box under its own id.
      const auto bus = entry.device ? entry.device->bus() : hardware_device::DeviceBus::USB;
      if (bus != hardware_device::DeviceBus::USB) {
        hvx::util::log_info("creating a box for [%s]", item_id.c_str());
        if (wireless_audio_.count(item_id) == 0) {
          wireless_audio_.emplace(item_id, std::make_unique<wireless_audio_box>(item_id, *provider_));
        }
        box_id = item_id;
      } else {
        hvx::util::log_info("box ID search for a dongle linked device [%s]", item_id.c_str());
        box_id = entry.parent_id;
        // The dongle's box has to exist already, made by add_dongle_item. No box is created here,
        // and the empty result tells the caller that the item was not stored.
        if (wireless_audio_.count(box_id) == 0) {
          warn_box_not_found(box_id);
          return {};
        }
      }
    } else {
      return {};
    }
    hvx::util::log_info("box ID found: [%s]", box_id.c_str());
    // at() cannot throw here: each branch that gets this far has just found or created the box,
    // and the lock has been held since.
    wireless_audio_.at(box_id)->set_audio_item(item_id, entry);
    // A secondary joining changes nothing that box_of_primary looks at, so it wakes nobody. Woken
    // threads can recheck only once this method has released the mutex.
    if (kind != hvx::devices::kinds::secondary_earbud) primary_boxed_.notify_all();
    return box_id;
  }

  // True means the primary was in a box at the moment of the check. The lock is gone on return, so
  // a following add_vortelpp_item searches again and can still come back empty. An empty primary
  // id never matches, and a null give_up means the wait is not cut short by the caller.
  bool wait_for_primary_box(const std::string& primary_id, std::chrono::milliseconds limit,
                            const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    // The deadline is fixed once on the steady clock, so repeated wake-ups do not stretch the
    // limit and changes to the system time do not move it.
    const auto end = hvx::util::wait_asking(
        primary_boxed_, lock, std::chrono::steady_clock::now() + limit, hvx::util::asking_period,
        [&] { return !box_of_primary(primary_id).empty(); }, [&] { return give_up && give_up(); });
    return end == hvx::util::asking_wait_end::ready;
  }

  // Kinds 9, 10 and 11 go to a wireless audio box and kinds 7, 8 and 12 to a vortelpp box; any
  // other kind, including 3 and 4, is dropped without a log line. The id must be the one
  // add_vortelpp_item returned, not the earbud's own.
  void update_vortelpp_item(const std::string& box_id, const vortelpp_item_entry& entry) {
    const int kind = entry.nameplate.kind;
    if (family_of(kind) == box_family::wireless_audio && kind != 3 && kind != 4) {
      hvx::util::log_info("updating vpp item in box [%s]", box_id.c_str());
      std::lock_guard lock(mutex_);
      if (auto* box = find_box(wireless_audio_, box_id)) {
        box->update_audio_item(entry);
      } else {
        warn_box_not_found(box_id);
      }
    } else if (family_of(kind) == box_family::vortelpp) {
      // update_box takes mutex_ itself. The mutex is not recursive, so this branch must not hold
      // it already.
      update_box(vortelpp_, "updating vpp item in box [%s]", box_id, entry);
    }
  }

  void update_true_wireless_items(const std::string& box_id, const true_wireless_update& update) {
    hvx::util::log_info("updating true wireless items in box [%s]", box_id.c_str());
    // The whole update is applied under one lock, so describe and list_devices see the box either
    // before or after it.
    std::lock_guard lock(mutex_);
    if (auto* box = find_box(wireless_audio_, box_id)) {
      box->update_earbuds(update);
    } else {
      warn_box_not_found(box_id);
    }
  }

  // In contrast to add_box, an existing box is kept and its receiver is set again from the new
  // entry. Earbuds linked through the dongle can join only after this call.
  void add_dongle_item(const std::string& id, const dongle_item_entry& entry) {
    std::lock_guard lock(mutex_);
    auto it = wireless_audio_.find(id);
    if (it == wireless_audio_.end()) {
      hvx::util::log_info("creating a box for dongle [%s]", id.c_str());
      it = wireless_audio_.emplace(id, std::make_unique<wireless_audio_box>(id, *provider_)).first;
    } else {
      hvx::util::log_warn("using existing box for dongle [%s]", id.c_str());
    }
    it->second->set_receiver(id, entry);
  }

  void update_dongle_item(const std::string& id, const dongle_item_entry& entry) {
    hvx::util::log_info("updating dongle item in box [%s]", id.c_str());
    std::lock_guard lock(mutex_);
    if (auto* box = find_box(wireless_audio_, id)) {
      box->update_receiver(entry);
    } else {
      warn_box_not_found(id);
    }
  }

  // Holds one lock across all families, so the list is a single consistent snapshot. Entries come
  // family by family in the order below, sorted by id within each, and boxes without a description
  // are left out.
  hvx::protocol::devices::Devices list_devices() {
    hvx::protocol::devices::Devices out;
    std::lock_guard lock(mutex_);
    auto append = [&](auto& boxes) {
      for (const auto& [id, box] : boxes) {
        if (auto description = box->describe()) *out.add_devices() = std::move(*description);
      }
    };
    append(wireless_audio_);
    append(vortelpp_);
    append(camera_);
    append(vexo_);
    append(vexo_dongle_);
    append(drosk_);
    return out;
  }

  // One-item boxes are included even before their arrival is announced; their records then say not
  // connected. The provider is called with mutex_ held, so its handler must not call back into the
  // packager on the same thread. An empty list is reported too.
  void send_devices_to_sync() {
    std::vector<accessory_record> records;
    std::lock_guard lock(mutex_);
    auto collect = [&](auto& boxes) {
      for (const auto& [id, box] : boxes) {
        if (auto record = box->make_accessory_record()) records.push_back(std::move(*record));
      }
    };
    collect(wireless_audio_);
    collect(vortelpp_);
    collect(camera_);
    // The vexo dongle and drosk maps are not collected: their boxes are built without a provider
    // and so never produce a record.
    collect(vexo_);
    provider_->report_accessories(records);
  }

  // Guards the six maps and the state of the boxes in them, which do no locking of their own in
  // the one-item case. It is not recursive, so the private helpers expect it to be held and do not
  // take it.
  std::mutex mutex_;
  // Told whenever a primary earbud joins a box, for the secondaries that wait for it.
  std::condition_variable primary_boxed_;
  // Keyed by the dongle's id, or by the primary earbud's own id when it is not linked over USB.
  std::map<std::string, std::unique_ptr<wireless_audio_box>> wireless_audio_;
  std::map<std::string, std::unique_ptr<vortelpp_box>> vortelpp_;
  std::map<std::string, std::unique_ptr<camera_box>> camera_;
  std::map<std::string, std::unique_ptr<vexo_box>> vexo_;
  std::map<std::string, std::unique_ptr<vexo_dongle_box>> vexo_dongle_;
  std::map<std::string, std::unique_ptr<drosk_box>> drosk_;
  // Borrowed, and set from a reference, so never null. It must outlive this object, because boxes
  // still call it while they are being destroyed.
  hvx::devices::provisioning_status_provider_interface* provider_;

 private:
  // The id of the wireless audio box whose primary earbud is that item; empty when none is.
  std::string box_of_primary(const std::string& primary_id) const {
    // Without this check, an empty id would match any box that reports an empty primary id. The
    // caller must hold mutex_.
    if (primary_id.empty()) return {};
    for (const auto& [id, box] : wireless_audio_) {
      if (box->primary_id() == primary_id) return id;
    }
    return {};
  }

  // Gives the one-item families a common base pointer so callers need no switch of their own.
  // Wireless audio falls to the default and yields null, which is why callers handle that family
  // first. The caller must hold mutex_.
  single_item_box* single_box(box_family family, const std::string& id) {
    switch (family) {
      case box_family::vortelpp: return find_box(vortelpp_, id);
      case box_family::camera: return find_box(camera_, id);
      case box_family::vexo: return find_box(vexo_, id);
      case box_family::vexo_dongle: return find_box(vexo_dongle_, id);
      case box_family::drosk: return find_box(drosk_, id);
      default: return nullptr;
    }
  }

  // Erasing runs the box's destructor, so an announced box broadcasts its removal before this
  // returns. False means there was no such box. The caller must hold mutex_.
  bool erase_box(box_family family, const std::string& id) {
    switch (family) {
      case box_family::vortelpp: return vortelpp_.erase(id) != 0;
      case box_family::camera: return camera_.erase(id) != 0;
      case box_family::vexo: return vexo_.erase(id) != 0;
      case box_family::vexo_dongle: return vexo_dongle_.erase(id) != 0;
      case box_family::drosk: return drosk_.erase(id) != 0;
      default: return false;
    }
  }
};

product_packager::product_packager(hvx::devices::provisioning_status_provider_interface& provider)
    : impl_(std::make_unique<product_packager_impl>(provider)) {}

// Defined here rather than in the header because unique_ptr needs the complete
// product_packager_impl to delete it.
product_packager::~product_packager() = default;

// A device's arrival or removal leaves the heap with much freed that glibc would keep: once the
// devices have held still for a while, it goes back to the system.
void product_packager::remove_item(const std::string& id, int kind) {
  impl_->remove_item(id, kind);
  hvx::util::release_free_memory_after_quiet();
}
void product_packager::announce_arrival(const std::string& id, int kind) {
  impl_->announce_arrival(id, kind);
  hvx::util::release_free_memory_after_quiet();
}
void product_packager::announce_removal(const std::string& id, int kind) {
  impl_->announce_removal(id, kind);
  hvx::util::release_free_memory_after_quiet();
}
bool product_packager::describe(const std::string& id, int kind, hvx::protocol::devices::Device& out) {
  return impl_->describe(id, kind, out);
}

// The lambda may capture by reference because add_box runs it, if at all, before it returns. The
// new camera stays out of describe and list_devices until announce_arrival.
void product_packager::add_camera_item(const std::string& id, const camera_item_entry& entry) {
  impl_->add_box(impl_->camera_, "adding camera item [%s] to a box", id,
                 [&] { return std::make_unique<camera_box>(id, entry, *impl_->provider_); });
}
void product_packager::update_camera_item(const std::string& id, const camera_item_entry& entry) {
  impl_->update_box(impl_->camera_, "updating camera item in box [%s]", id, entry);
}
std::string product_packager::add_vortelpp_item(const std::string& item_id, const vortelpp_item_entry& entry) {
  return impl_->add_vortelpp_item(item_id, entry);
}
bool product_packager::wait_for_primary_box(const std::string& primary_id, std::chrono::milliseconds limit,
                                            const std::function<bool()>& give_up) {
  return impl_->wait_for_primary_box(primary_id, limit, give_up);
}
void product_packager::update_vortelpp_item(const std::string& box_id, const vortelpp_item_entry& entry) {
  impl_->update_vortelpp_item(box_id, entry);
}
void product_packager::update_true_wireless_items(const std::string& box_id, const true_wireless_update& update) {
  impl_->update_true_wireless_items(box_id, update);
}
// No provider is passed, so a dock is broadcast to clients but never reported as an accessory. The
// same holds for vexo dongles.
void product_packager::add_drosk_item(const std::string& id, const drosk_item_entry& entry) {
  impl_->add_box(impl_->drosk_, "adding drosk item [%s] to a box", id,
                 [&] { return std::make_unique<drosk_box>(id, entry); });
}
void product_packager::update_drosk_item(const std::string& id, const drosk_item_entry& entry) {
  impl_->update_box(impl_->drosk_, "updating drosk item in box [%s]", id, entry);
}
void product_packager::add_dongle_item(const std::string& id, const dongle_item_entry& entry) {
  impl_->add_dongle_item(id, entry);
}
void product_packager::update_dongle_item(const std::string& id, const dongle_item_entry& entry) {
  impl_->update_dongle_item(id, entry);
}
void product_packager::add_vexo_dongle_item(const std::string& id, const vexo_dongle_item_entry& entry) {
  impl_->add_box(impl_->vexo_dongle_, "adding vexo dongle item [%s] to a box", id,
                 [&] { return std::make_unique<vexo_dongle_box>(id, entry); });
}
void product_packager::update_vexo_dongle_item(const std::string& id, const vexo_dongle_item_entry& entry) {
  impl_->update_box(impl_->vexo_dongle_, "updating vexo dongle item in box [%s]", id, entry);
}
void product_packager::add_vexo_item(const std::string& id, const vexo_item_entry& entry) {
  impl_->add_box(impl_->vexo_, "adding vexo item [%s] to a box", id,
                 [&] { return std::make_unique<vexo_box>(id, entry, *impl_->provider_); });
}
void product_packager::update_vexo_item(const std::string& id, const vexo_item_entry& entry) {
  impl_->update_box(impl_->vexo_, "updating vexo item in box [%s]", id, entry);
}

hvx::protocol::devices::Devices product_packager::list_devices() { return impl_->list_devices(); }
void product_packager::send_devices_to_sync() { impl_->send_devices_to_sync(); }

}  // namespace hvx::packager

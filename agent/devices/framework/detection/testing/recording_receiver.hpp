// For tests: a stand-in for the notification distributor that records every report the
// detection configuration's callbacks hand it, with the thread it came on.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "detection/detection_config.hpp"

namespace device_detection::testing {

// Collects what the detection callbacks report so that tests can check order, content and thread.
// The configuration it hands out routes each callback to an add overload, chosen by record type,
// which stores a report line and a full copy of the record under one lock. Readers return copies
// taken under the same lock, so a test may poll while a detector reports from another thread.
class recording_receiver {
 public:
  struct report {
    std::string what;  // "+hid", "-usb", ...
    std::string key;   // native id, address or audio id
    std::thread::id thread;
  };

  // The callbacks capture this, so the receiver must stay in place and outlive every detector that
  // uses the configuration. Only callbacks are set; tests add the filters.
  detection_config config() {
    detection_config c;
    c.bluetooth.callbacks = {[this](const bt_info& r) { add("+bt", r.MAC_address, r); }, [this](const bt_info& r) { add("-bt", r.MAC_address, r); }};
    c.hid.callbacks = {[this](const hid_info& r) { add("+hid", r.native_id, r); }, [this](const hid_info& r) { add("-hid", r.native_id, r); }};
    // Camera records share the USB list, so usb() returns both kinds in order of arrival, and only
    // the report text tells them apart.
    c.camera.callbacks = {[this](const usb_info& r) { add("+camera", r.native_id, r); },
                          [this](const usb_info& r) { add("-camera", r.native_id, r); }};
    c.usb.callbacks = {[this](const usb_info& r) { add("+usb", r.native_id, r); }, [this](const usb_info& r) { add("-usb", r.native_id, r); }};
    c.audio.callbacks = {[this](const audio_info& r) { add("+audio", r.id, r); }, [this](const audio_info& r) { add("-audio", r.id, r); }};
    return c;
  }

  std::vector<report> reports() const {
    std::lock_guard lock(m_mutex);
    return m_reports;
  }
  // Gives sign, kind and key in one text, such as "+usb 01200000046d0a66", so that a test can
  // compare a whole sequence at once.
  std::vector<std::string> whats() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& r : m_reports) result.push_back(r.what + " " + r.key);
    return result;
  }
  std::size_t size() const {
    std::lock_guard lock(m_mutex);
    return m_reports.size();
  }
  // Removals are stored as well as arrivals, so after "+usb" and "-usb" for one device this holds
  // two records.
  std::vector<usb_info> usb() const { return take(m_usb); }
  std::vector<hid_info> hid() const { return take(m_hid); }
  std::vector<bt_info> bt() const { return take(m_bt); }
  std::vector<audio_info> audio() const { return take(m_audio); }
  void clear() {
    std::lock_guard lock(m_mutex);
    m_reports.clear();
    m_usb.clear();
    m_hid.clear();
    m_bt.clear();
    m_audio.clear();
  }

 private:
  template <typename T>
  std::vector<T> take(const std::vector<T>& v) const {
    std::lock_guard lock(m_mutex);
    return v;
  }
  void add(const char* what, const std::string& key, const usb_info& r) { add_report(what, key, m_usb, r); }
  void add(const char* what, const std::string& key, const hid_info& r) { add_report(what, key, m_hid, r); }
  void add(const char* what, const std::string& key, const bt_info& r) { add_report(what, key, m_bt, r); }
  void add(const char* what, const std::string& key, const audio_info& r) { add_report(what, key, m_audio, r); }
  template <typename T>
  void add_report(const char* what, const std::string& key, std::vector<T>& list, const T& record) {
    // Both lists grow under one lock, so a test that has seen size() reach 2 also finds the second
    // record.
    std::lock_guard lock(m_mutex);
    // Taken here, inside the callback, the id is that of the reporting thread.
    m_reports.push_back({what, key, std::this_thread::get_id()});
    list.push_back(record);
  }

  // Mutable so that the const readers can lock it.
  mutable std::mutex m_mutex;
  std::vector<report> m_reports;
  std::vector<usb_info> m_usb;
  std::vector<hid_info> m_hid;
  std::vector<bt_info> m_bt;
  std::vector<audio_info> m_audio;
};

}  // namespace device_detection::testing

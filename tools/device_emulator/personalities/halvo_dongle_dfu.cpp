// The emulated Halvo dongle's HID DFU mode (see halvo_dongle_dfu.hpp).
#include "personalities/halvo_dongle_dfu.hpp"

#include <map>
#include <stdexcept>
#include <string>

#include "personalities/entry_values.hpp"
#include "personalities/usb_generic.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using namespace entry_values;

// The DFU collection: usage page 0xFF00, usage 1; feature reports 1 of 1022, 2 of 6 and 3 of
// 1 data bytes after their ids.
constexpr const char* kDfuDescriptor =
    "0600ff0901a101150026ff007508"
    "850196fe030901b102"
    "850295060901b102"
    "850395010901b102"
    "c0";

constexpr std::uint8_t kIdle = 2, kBusy = 4, kDownloadIdle = 5, kError = 10;

std::string place_of(const json& entry) {
  std::string key = std::to_string(int_of(entry, "bus", 1)) + ":";
  if (auto it = entry.find("ports"); it != entry.end() && it->is_array())
    for (const auto& p : *it) key += std::to_string(p.is_number_integer() ? p.get<int>() : 0) + ".";
  return key;
}

// The USB devices of the dongles, by bus and ports; a device leaves the table with its emulator.
std::map<std::string, device_context*>& usb_twins() {
  static std::map<std::string, device_context*> twins;
  return twins;
}

class halvo_usb_device : public usb_generic {
 public:
  using usb_generic::usb_generic;
  ~halvo_usb_device() override {
    auto it = usb_twins().find(m_place);
    if (m_context && it != usb_twins().end() && it->second == m_context) usb_twins().erase(it);
  }
  void on_added(device_context& ctx) override {
    m_place = place_of(ctx.entry());
    m_context = &ctx;
    usb_twins()[m_place] = &ctx;
  }

 private:
  std::string m_place;
  device_context* m_context = nullptr;
};

class halvo_dongle : public personality {
 public:
  explicit halvo_dongle(const json& entry) : m_entry(entry), m_app(make_halvo_application_responder(entry)) {
    const json& spec = object_of(entry, "headset_receiver");
    m_app_product = int_of(entry, "product_id", 0);
    m_dfu_product = int_of(spec, "dfu_product_id", m_app_product + 0x10);
    m_leave_ms = int_of(spec, "leave_ms", 20);
    m_poll_ms = int_of(spec, "poll_ms", 0);
    m_fault = spec.value("dfu_fault", std::string());
    if (spec.contains("version_after_update")) {
      m_version_after = spec["version_after_update"];
      if (!m_version_after.is_array() || m_version_after.size() != 3)
        throw std::runtime_error("\"version_after_update\" must be [major, minor, third]");
    }
    m_app_usages = entry.contains("usages") ? entry["usages"] : json();
    m_app_descriptor = entry.contains("report_descriptor") ? entry["report_descriptor"] : json();
  }

  void on_output_report(device_context& ctx, std::uint8_t id, const bytes& data) override {
    if (m_dfu) return;  // the DFU collection has no output reports
    if (data.size() >= 3 && data[0] == 0x02 && data[1] == 0x02 && data[2] == 0x00) {
      if (m_fault == "stay_on_bus") return;
      ctx.after(m_leave_ms, [this, &ctx] { switch_mode(ctx, true); });
      return;
    }
    m_app->on_output_report(ctx, id, data);
  }

  transfer_reply on_get_feature(device_context&, std::uint8_t id, std::uint16_t) override {
    if (!m_dfu || id != 2) return transfer_reply::failure("feature report not supported");
    bytes status{0x02, 0x00, static_cast<std::uint8_t>(m_poll_ms), static_cast<std::uint8_t>(m_poll_ms >> 8),
                 static_cast<std::uint8_t>(m_poll_ms >> 16), m_state, 0x00};
    if (m_fault == "long_status") status.push_back(0x00);
    return transfer_reply::ok(status);
  }

  transfer_reply on_set_feature(device_context& ctx, std::uint8_t id, const bytes& data) override {
    if (!m_dfu) return transfer_reply::failure("feature report not supported");
    if (id == 1 && data.size() == 1023 && data[0] == 0x01 && data[1] == 0x01) return record(data);
    if (id == 3 && data.size() == 2 && data[0] == 0x03 && data[1] == 0x04) {
      if (m_state == kError) m_state = kIdle;
      return transfer_reply::ok();
    }
    if (id == 3 && data.size() == 2 && data[0] == 0x03 && data[1] == 0xFF) {
      const bool to_application = m_closed;
      ctx.after(0, [this, &ctx, to_application] {
        if (m_fault == "never_return") {
          leave(ctx);
          return;
        }
        switch_mode(ctx, !to_application);
      });
      return transfer_reply::ok();
    }
    return transfer_reply::failure("unexpected feature report");
  }

  std::optional<bytes> firmware_image(device_context&) override { return m_image; }

  json on_command(device_context& ctx, const json& command) override { return m_app->on_command(ctx, command); }

 private:
  transfer_reply record(const bytes& r) {
    const int block = r[2] | (r[3] << 8), length = r[4] | (r[5] << 8);
    if (length > 1017) {
      m_state = kError;
      return transfer_reply::ok();
    }
    if (block == 0 && (m_state == kIdle || m_state == kDownloadIdle) && length > 0) {
      m_download.clear();
      m_next_block = 0;
      m_closed = false;
    }
    if (block != m_next_block || m_state == kError || m_state == kBusy) {
      m_state = kError;
      return transfer_reply::ok();
    }
    if (length == 0) {
      if (m_fault == "refuse_final") return transfer_reply::failure("final record refused");
      m_closed = true;
      m_image = m_download;
      m_state = kIdle;
      return transfer_reply::ok();
    }
    m_download.insert(m_download.end(), r.begin() + 6, r.begin() + 6 + length);
    ++m_next_block;
    m_state = m_fault == "busy" ? kBusy : kDownloadIdle;
    return transfer_reply::ok();
  }

  device_context* twin(device_context& ctx) {
    auto it = usb_twins().find(place_of(ctx.entry()));
    return it == usb_twins().end() ? nullptr : it->second;
  }

  void leave(device_context& ctx) {
    if (device_context* usb = twin(ctx)) usb->unplug();
    ctx.unplug();
  }

  // Leaves the bus now and comes back after reboot_ms in DFU or application mode.
  void switch_mode(device_context& ctx, bool dfu) {
    leave(ctx);
    ctx.after(ctx.reboot_ms(), [this, &ctx, dfu] {
      m_dfu = dfu;
      m_state = dfu && m_fault == "error_at_start" ? kError : kIdle;
      m_next_block = 0;
      const int product = dfu ? m_dfu_product : m_app_product;
      json changes = {{"product_id", product}};
      if (dfu) {
        changes["usages"] = nullptr;
        changes["report_descriptor"] = kDfuDescriptor;
      } else {
        changes["usages"] = m_app_usages;
        changes["report_descriptor"] = m_app_descriptor;
        if (m_closed && !m_version_after.is_null()) {
          json entry = m_entry;
          entry["headset_receiver"]["version"] = m_version_after;
          m_app = make_halvo_application_responder(entry);
        }
        m_closed = false;
      }
      if (device_context* usb = twin(ctx)) usb->plug({{"product_id", product}});
      ctx.plug(changes);
    });
  }

  json m_entry;
  std::unique_ptr<personality> m_app;
  int m_app_product = 0, m_dfu_product = 0, m_leave_ms = 20, m_poll_ms = 0;
  std::string m_fault;
  json m_version_after;
  json m_app_usages, m_app_descriptor;
  bool m_dfu = false;
  std::uint8_t m_state = kIdle;
  int m_next_block = 0;
  bool m_closed = false;
  bytes m_download;
  std::optional<bytes> m_image;
};

}  // namespace

void register_halvo_dongle(personality_registry& registry) {
  registry.add("hid", "halvo_receiver", [](const json& entry) { return std::make_unique<halvo_dongle>(entry); });
  registry.add("usb", "halvo_receiver", [](const json& entry) { return std::make_unique<halvo_usb_device>(entry); });
}

}  // namespace hvx::emulator

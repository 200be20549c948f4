// The emulated Quenzal headset and its dongle: GAIA frames, the upgrade service and the
// dongle's reports, from the headset's wire tables.
#include "quenzal_headset.hpp"

#include <algorithm>

namespace hvx::emulator {
namespace {

constexpr std::uint8_t sof = 0xFF;
constexpr std::uint16_t upgrade_vendor = 0x001D;

// The maker's GAIA vendor id (its Bluetooth company identifier).
constexpr std::uint16_t gaia_vendor_id = 0x0E3A;

struct frame {
  std::uint8_t version = 4;
  std::uint16_t vendor = 0;
  std::uint16_t command = 0;
  bytes payload;
};

bytes encode(std::uint8_t version, std::uint16_t vendor, std::uint16_t command, const bytes& payload) {
  bytes out{sof, version, 0x00, static_cast<std::uint8_t>(payload.size()), static_cast<std::uint8_t>(vendor >> 8),
            static_cast<std::uint8_t>(vendor), static_cast<std::uint8_t>(command >> 8), static_cast<std::uint8_t>(command)};
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

bytes upgrade_message(std::uint8_t opcode, const bytes& data) {
  bytes m{opcode, static_cast<std::uint8_t>(data.size() >> 8), static_cast<std::uint8_t>(data.size())};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

bytes be32(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

class quenzal_headset : public personality {
 public:
  explicit quenzal_headset(const nlohmann::json& entry) {
    const auto q = entry.contains("quenzal") && entry["quenzal"].is_object() ? entry["quenzal"] : nlohmann::json::object();
    m_dongle = entry.value("kind", "") == "hid";
    if (q.contains("version") && q["version"].is_array())
      for (std::size_t i = 0; i < 4 && i < q["version"].size(); ++i) m_version[i] = q["version"][i].get<int>();
    m_battery = q.value("battery", 100);
    m_resume_point = q.value("resume_point", 0);
    m_request_bytes = q.value("request_bytes", 1000u);
    m_first_skip = q.value("first_skip", 0u);
    m_warn = q.value("warning_0081", false);
    m_error_6 = q.value("error_6", false);
    m_silent = q.value("silent", false);
    m_prefix = q.value("vortel_prefix", false);
    m_maker_notifications = q.value("maker_notifications", false);
    m_split = q.value("split_reads", false);
  }

  void on_rfcomm_write(device_context& ctx, const bytes& data) override {
    m_rx.insert(m_rx.end(), data.begin(), data.end());
    take_frames(ctx);
  }

  void on_output_report(device_context& ctx, std::uint8_t report_id, const bytes& data) override {
    if (report_id == 0x02) {
      if (data.size() == 3 && data[1] == 0x01) push_block(ctx, {0x02, 0x01, static_cast<std::uint8_t>(away() ? 0x00 : 0x40), 0, 0, 0, 0});
      return;
    }
    if (report_id != 0x27 || data.size() < 3) return;
    const std::size_t n = std::min<std::size_t>(data[1] ? data[1] - 1u : 0u, data.size() - 3);
    m_rx.insert(m_rx.end(), data.begin() + 3, data.begin() + 3 + static_cast<long>(n));
    if ((data[2] & 1) == 0) {
      take_frames(ctx);
      m_rx.clear();  // a frame ends with its last report
    }
  }

  std::optional<bytes> firmware_image(device_context&) override { return m_image; }

  nlohmann::json on_command(device_context& ctx, const nlohmann::json& command) override {
    const std::string action = command.value("action", "");
    if (action == "send") {
      const std::string hex = command.value("data", "");
      bytes data;
      for (std::size_t i = 0; i + 1 < hex.size(); i += 2) data.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
      if (m_dongle) ctx.push_input_report(data);
      else ctx.push_rfcomm_data(data);
      return nullptr;
    }
    if (action == "earbuds_gone") {
      ctx.push_input_report({0x02, 0x01, 0x00, 0, 0, 0, 0});
      return nullptr;
    }
    if (action == "state") return {{"received", m_image.size()}, {"rebooted", m_rebooted}, {"committed", m_committed}};
    throw std::runtime_error("unknown action \"" + action + "\"");
  }

 private:
  bool away() const { return std::chrono::steady_clock::now() < m_away_until; }

  void take_frames(device_context& ctx) {
    for (;;) {
      while (!m_rx.empty() && m_rx[0] != sof) m_rx.erase(m_rx.begin());
      if (m_rx.size() < 8) return;
      const bool long_length = m_rx[2] & 0x02;
      const std::size_t header = long_length ? 9 : 8;
      if (m_rx.size() < header) return;
      const std::size_t length = long_length ? (static_cast<std::size_t>(m_rx[3]) << 8 | m_rx[4]) : m_rx[3];
      if (m_rx.size() < header + length) return;
      const std::size_t at = long_length ? 5 : 4;
      frame f;
      f.version = m_rx[1];
      f.vendor = static_cast<std::uint16_t>(m_rx[at] << 8 | m_rx[at + 1]);
      f.command = static_cast<std::uint16_t>(m_rx[at + 2] << 8 | m_rx[at + 3]);
      f.payload.assign(m_rx.begin() + static_cast<long>(header), m_rx.begin() + static_cast<long>(header + length));
      m_rx.erase(m_rx.begin(), m_rx.begin() + static_cast<long>(header + length));
      if (!m_silent && !away()) answer(ctx, f);
    }
  }

  // One block on the link: an RFCOMM block, or one input report of the dongle.
  void push_block(device_context& ctx, const bytes& block) {
    if (m_dongle) ctx.push_input_report(block);
    else ctx.push_rfcomm_data(block);
  }

  // A frame as it goes out: behind the prefix when asked, in a report on the dongle.
  bytes wrap(const bytes& gaia) const {
    bytes out;
    if (m_prefix) out = {0x13, 0xA0, 0x02, 0x00, 0xAA, 0xBB, 0x5A};
    out.insert(out.end(), gaia.begin(), gaia.end());
    if (!m_dongle) return out;
    bytes report{0x27, static_cast<std::uint8_t>(out.size() + 1), 0x00};
    report.insert(report.end(), out.begin(), out.end());
    report.resize(41, 0);
    return report;
  }

  void send(device_context& ctx, const bytes& response, const bytes& notification = {}) {
    if (m_split && !m_dongle && !response.empty() && !notification.empty()) {
      bytes both = wrap(response);
      bytes second = wrap(notification);
      both.insert(both.end(), second.begin(), second.end());
      push_block(ctx, both);
      return;
    }
    if (!response.empty()) push_block(ctx, wrap(response));
    if (m_maker_notifications && !response.empty() && notification.empty())
      push_block(ctx, wrap(encode(4, gaia_vendor_id, 0x4080, {0x01})));
    if (!notification.empty()) push_block(ctx, wrap(notification));
  }

  static bytes response_to(const frame& f, std::uint8_t status = 0x00) {
    return encode(f.version, f.vendor, static_cast<std::uint16_t>(f.command | 0x0100), {status});
  }
  static bytes notification(std::uint8_t opcode, const bytes& data) {
    return encode(4, upgrade_vendor, 0x0C80, upgrade_message(opcode, data));
  }

  void answer(device_context& ctx, const frame& f) {
    if (f.command == 0x2005) {
      bytes payload{0x00, 0x00, 0x02, 0x14, 0x00, 0x01, 0x00};
      for (int v : m_version) payload.push_back(static_cast<std::uint8_t>(v));
      send(ctx, encode(f.version, f.vendor, 0x2105, payload));
      return;
    }
    if (f.command == 0x0300) {
      send(ctx, encode(f.version, f.vendor, 0x0300, {0x00}));
      return;
    }
    if (f.command == 0x0C00 && m_error_6) {
      m_error_6 = false;
      send(ctx, encode(f.version, f.vendor, 0x0D80, {0x06}));
      return;
    }
    if (f.command != 0x0C02 || f.payload.empty()) {
      send(ctx, response_to(f));
      return;
    }
    const std::uint8_t opcode = f.payload[0];
    const bytes data(f.payload.begin() + std::min<std::size_t>(3, f.payload.size()), f.payload.end());
    switch (opcode) {
      case 0x13:  // sync
        if (m_warn) {
          m_warn = false;
          send(ctx, {}, notification(0x11, {0x00, 0x81}));
          return;
        }
        {
          bytes cfm{static_cast<std::uint8_t>(m_rebooted ? 0x04 : m_resume_point)};
          cfm.insert(cfm.end(), data.begin(), data.end());
          cfm.push_back(0x03);
          if (m_resume_point == 2) m_transferred = true;
          send(ctx, response_to(f), notification(0x14, cfm));
        }
        return;
      case 0x01:  // start
        send(ctx, response_to(f),
             notification(0x02, {0x00, static_cast<std::uint8_t>(m_battery >> 8), static_cast<std::uint8_t>(m_battery)}));
        return;
      case 0x07:  // abort
        send(ctx, response_to(f), notification(0x08, {}));
        return;
      case 0x15:  // start data
        m_offset = 0;
        m_asked = 0;
        ask(ctx, response_to(f), m_first_skip);
        return;
      case 0x04:  // data chunk
        take_chunk(ctx, f, data);
        return;
      case 0x16:  // validation
        send(ctx, response_to(f), notification(0x0B, {}));
        return;
      case 0x20:  // silent commit
        send(ctx, response_to(f), notification(0x21, {}));
        return;
      case 0x0C:  // transfer complete answer
        send(ctx, response_to(f));
        if (!data.empty() && data[0] == 0x00 && m_transferred) reboot(ctx);
        return;
      case 0x0E:  // in progress answer
        send(ctx, response_to(f), notification(0x0F, {}));
        return;
      case 0x10:  // commit confirmation
        m_committed = true;
        send(ctx, response_to(f), notification(0x12, {}));
        return;
      default:
        send(ctx, response_to(f));
        return;
    }
  }

  void ask(device_context& ctx, const bytes& response, std::uint32_t skip) {
    m_offset += skip;
    m_asked = m_request_bytes;
    bytes request = be32(m_request_bytes);
    const bytes s = be32(skip);
    request.insert(request.end(), s.begin(), s.end());
    send(ctx, response, notification(0x03, request));
  }

  void take_chunk(device_context& ctx, const frame& f, const bytes& data) {
    if (data.empty()) {
      send(ctx, response_to(f));
      return;
    }
    const bool last = data[0] == 0x01;
    const bytes chunk(data.begin() + 1, data.end());
    if (m_image.size() < m_offset + chunk.size()) m_image.resize(m_offset + chunk.size(), 0);
    std::copy(chunk.begin(), chunk.end(), m_image.begin() + static_cast<long>(m_offset));
    m_offset += chunk.size();
    m_asked = chunk.size() >= m_asked ? 0 : m_asked - static_cast<std::uint32_t>(chunk.size());
    if (last) {
      m_transferred = true;
      send(ctx, response_to(f));
    } else if (m_asked == 0) {
      ask(ctx, response_to(f), 0);
    } else {
      send(ctx, response_to(f));
    }
  }

  void reboot(device_context& ctx) {
    m_rebooted = true;
    const int ms = ctx.reboot_ms();
    m_away_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    if (m_dongle) {
      ctx.after(10, [&ctx] { ctx.push_input_report({0x02, 0x01, 0x00, 0, 0, 0, 0}); });
    } else {
      ctx.after(10, [&ctx] { ctx.reboot(); });
    }
  }

  bool m_dongle = false;
  int m_version[4] = {1, 2, 3, 4};
  int m_battery = 100;
  int m_resume_point = 0;
  std::uint32_t m_request_bytes = 1000;
  std::uint32_t m_first_skip = 0;
  bool m_warn = false, m_error_6 = false, m_silent = false, m_prefix = false, m_maker_notifications = false,
       m_split = false;
  bytes m_rx;
  bytes m_image;
  std::size_t m_offset = 0;
  std::uint32_t m_asked = 0;
  bool m_transferred = false;
  bool m_rebooted = false;
  bool m_committed = false;
  std::chrono::steady_clock::time_point m_away_until{};
};

}  // namespace

void register_quenzal_headset(personality_registry& registry) {
  for (const char* kind : {"bluetooth", "hid"})
    registry.add(kind, "quenzal_headset",
                 [](const nlohmann::json& entry) { return std::make_unique<quenzal_headset>(entry); });
}

}  // namespace hvx::emulator

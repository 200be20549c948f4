// The emulated auto-framing camera's two devices and the one camera state they share.
#include "personalities/keenframe_camera.hpp"

#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

constexpr std::size_t header_length = 72;
constexpr std::uint8_t event_id = 0x40;
constexpr std::uint8_t command_id = 0x41;
constexpr std::uint8_t status_id = 0x42;
constexpr std::uint8_t notice_id = 0x0a;
constexpr int snapshots_a_second = 30;
constexpr int app_settings_selector = 1;
constexpr int app_settings_length = 30;

void put16(bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}
void put32(bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
std::uint32_t le(const bytes* b, std::size_t at, std::size_t width) {
  std::uint32_t v = 0;
  if (!b || b->size() < at + width) return 0;
  for (std::size_t i = 0; i < width; ++i) v |= static_cast<std::uint32_t>((*b)[at + i]) << (8 * i);
  return v;
}

bytes hex_or_throw(const nlohmann::json& value, const char* what) {
  if (!value.is_string()) throw std::runtime_error(std::string("\"") + what + "\" must be hexadecimal text");
  auto b = platform::from_hex(value.get<std::string>());
  if (!b) throw std::runtime_error(std::string("\"") + what + "\" must be hexadecimal text");
  return *b;
}

bytes aes256_ecb(const bytes& key, const bytes& data) {
  bytes out(data.size() + 16);
  int n = 0, tail = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, key.data(), nullptr);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
  EVP_EncryptFinal_ex(ctx, out.data() + n, &tail);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<std::size_t>(n + tail));
  return out;
}

struct snapshot_source {
  int color_code = 1;
  int width = 320;
  int height = 180;
  std::vector<bytes> files;

  static snapshot_source from(const nlohmann::json& j) {
    snapshot_source s;
    if (!j.is_object()) throw std::runtime_error("\"snapshots\" must be an object");
    s.color_code = j.value("color_code", 1);
    s.width = j.value("width", 320);
    s.height = j.value("height", 180);
    for (const auto& f : j.value("files", nlohmann::json::array())) {
      std::ifstream in(f.get<std::string>(), std::ios::binary);
      if (!in) throw std::runtime_error("cannot read snapshot file " + f.get<std::string>());
      s.files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return s;
  }
  // The picture shown at this moment; mid-grey for a raw format without files.
  bytes picture(std::chrono::steady_clock::duration since_start) const {
    if (!files.empty()) {
      auto k = std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count() * snapshots_a_second / 1000;
      return files[static_cast<std::size_t>(k) % files.size()];
    }
    std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    switch (color_code) {
      case 1:
      case 2: return bytes(pixels * 2, 0x80);
      case 3: return bytes(pixels * 3 / 2, 0x80);
      default: return {};
    }
  }
};

struct camera_state {
  device_context* hid = nullptr;
  device_context* usb = nullptr;
  std::function<const bytes*(int, int)> control_value;  // the USB device's control table
  bytes key;
  int camera_terminal = 1, peripheral = 12, videopipe = 11, app_settings = 13;
  int move_ms = 300;
  std::uint32_t zoom_min = 100;
  snapshot_source source;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool stream = false;
  bool snapshots_on = true;
  bool saca = false;
  bool muted = false;
  int orientation = 0;
  std::uint32_t main_width = 1920, main_height = 1080;  // the main stream's size every header carries
  nlohmann::json overrides = nlohmann::json::object();
  int fail_payloads = 0;
  std::optional<bytes> status_report;
  enum class phase { idle, header_ready, header_sent } step = phase::idle;
  bytes header, expected, payload;
  bool answered = false, answer_ok = false;
  int frames = 0, answers_ok = 0, answers_wrong = 0;
  std::mt19937 random{std::random_device{}()};

  void push(const bytes& report) {
    if (hid) hid->push_input_report(report);
  }
  std::uint8_t status() const { return !snapshots_on ? 0 : !stream ? 3 : 1; }
  std::int32_t pan() const { return static_cast<std::int32_t>(le(control_value ? control_value(peripheral, 12) : nullptr, 0, 4)); }
  std::int32_t tilt() const { return static_cast<std::int32_t>(le(control_value ? control_value(peripheral, 12) : nullptr, 4, 4)); }
  std::uint32_t zoom() const {
    std::uint32_t z = le(control_value ? control_value(videopipe, 6) : nullptr, 0, 2);
    return z < zoom_min ? zoom_min : z;
  }

  void ready_header() {
    nlohmann::json o = overrides;
    overrides = nlohmann::json::object();
    payload = source.picture(std::chrono::steady_clock::now() - started);
    header.assign(header_length, 0);
    header[0] = static_cast<std::uint8_t>(o.value("version_major", 1));
    header[1] = static_cast<std::uint8_t>(o.value("version_minor", 0));
    header[2] = static_cast<std::uint8_t>(o.value("header_size", static_cast<int>(header_length)));
    put32(header, 3, o.value("payload_size", static_cast<std::uint32_t>(payload.size())));
    header[7] = static_cast<std::uint8_t>(o.value("color_code", source.color_code));
    put16(header, 8, static_cast<std::uint32_t>(o.value("width", source.width)));
    put16(header, 10, static_cast<std::uint32_t>(o.value("height", source.height)));
    put16(header, 12, main_width);
    put16(header, 14, main_height);
    for (std::size_t at : {16u, 28u}) {
      put32(header, at, static_cast<std::uint32_t>(pan()));
      put32(header, at + 4, static_cast<std::uint32_t>(tilt()));
      put32(header, at + 8, zoom());
    }
    bytes challenge(32);
    if (o.contains("challenge")) {
      challenge = hex_or_throw(o["challenge"], "challenge");
      challenge.resize(32, 0);
    } else {
      for (auto& b : challenge) b = static_cast<std::uint8_t>(random());
    }
    std::copy(challenge.begin(), challenge.end(), header.begin() + 40);
    expected = aes256_ecb(key, challenge);
    step = phase::header_ready;
    answered = answer_ok = false;
  }

  transfer_reply bulk_in() {
    switch (step) {
      case phase::header_ready:
        step = phase::header_sent;
        return transfer_reply::ok(header);
      case phase::header_sent: {
        step = phase::idle;
        const bool fail = fail_payloads > 0;
        if (fail) --fail_payloads;
        if (!answered || !answer_ok || fail) return transfer_reply::stall();
        ++frames;
        return transfer_reply::ok(payload);
      }
      case phase::idle: break;
    }
    return transfer_reply::failure("timeout");
  }

  nlohmann::json command(device_context& ctx, const nlohmann::json& c) {
    auto flag = [&](const char* key) { return c.contains(key) && c[key].is_boolean() && c[key].get<bool>(); };
    if (flag("stream_start")) {
      stream = true;
      push({event_id, 0x10});
    } else if (flag("stream_stop")) {
      stream = false;
      push({event_id, 0x14});
    } else if (flag("mute")) {
      muted = true;
      push({event_id, 0x16});
    } else if (flag("unmute")) {
      muted = false;
      push({event_id, 0x17});
    } else if (c.contains("orientation")) {
      if (!c["orientation"].is_number_integer() || c["orientation"].get<int>() < 0 || c["orientation"].get<int>() > 1)
        throw std::runtime_error("\"orientation\" must be 0 or 1");
      orientation = c["orientation"].get<int>();
      push({event_id, static_cast<std::uint8_t>(orientation ? 0x22 : 0x21)});
      push({notice_id, 0x03, 0x03, 0x01, static_cast<std::uint8_t>(orientation)});
    } else if (c.contains("header")) {
      if (!c["header"].is_object()) throw std::runtime_error("\"header\" must be an object");
      if (c["header"].contains("challenge")) hex_or_throw(c["header"]["challenge"], "challenge");
      overrides = c["header"];
    } else if (c.contains("main_stream")) {
      const auto& size = c["main_stream"];
      auto side = [&](std::size_t k) {
        if (!size.is_array() || size.size() != 2 || !size[k].is_number_unsigned() || size[k].get<std::uint64_t>() > 0xFFFF)
          throw std::runtime_error("\"main_stream\" must be [width, height] of 16 bits each");
        return size[k].get<std::uint32_t>();
      };
      main_width = side(0);
      main_height = side(1);
    } else if (c.contains("fail_payloads")) {
      if (!c["fail_payloads"].is_number_integer() || c["fail_payloads"].get<int>() < 0)
        throw std::runtime_error("\"fail_payloads\" must be a count");
      fail_payloads = c["fail_payloads"].get<int>();
    } else if (c.contains("status_report")) {
      if (c["status_report"].is_null())
        status_report.reset();
      else
        status_report = hex_or_throw(c["status_report"], "status_report");
    } else if (c.contains("snapshots")) {
      source = snapshot_source::from(c["snapshots"]);
    } else if (flag("frames")) {
      return {{"frames", frames}, {"answers_ok", answers_ok}, {"answers_wrong", answers_wrong}, {"stream", stream},
              {"snapshots_on", snapshots_on}, {"saca", saca}, {"pan", pan()}, {"tilt", tilt()}, {"zoom", zoom()}};
    } else {
      throw std::runtime_error("unknown keenframe camera command");
    }
    return nullptr;
  }
};

std::map<std::string, std::shared_ptr<camera_state>>& cameras() {
  static std::map<std::string, std::shared_ptr<camera_state>> all;
  return all;
}

std::shared_ptr<camera_state> camera_of(const nlohmann::json& entry) {
  const auto k = entry.value("keenframe", nlohmann::json::object());
  auto& slot = cameras()[k.value("camera", std::string("camera"))];
  if (!slot) slot = std::make_shared<camera_state>();
  return slot;
}

class keenframe_camera final : public uvc_camera {
 public:
  explicit keenframe_camera(const nlohmann::json& entry) : uvc_camera(entry), m_camera(camera_of(entry)) {
    const auto k = entry.value("keenframe", nlohmann::json::object());
    auto& c = *m_camera;
    c.key = hex_or_throw(k.value("key", nlohmann::json("")), "key");
    if (c.key.size() != 32) throw std::runtime_error("\"key\" must hold 32 bytes");
    const auto u = k.value("units", nlohmann::json::object());
    c.camera_terminal = u.value("camera_terminal", 1);
    c.peripheral = u.value("peripheral", 12);
    c.videopipe = u.value("videopipe", 11);
    c.app_settings = u.value("app_settings", 13);
    c.move_ms = k.value("move_ms", 300);
    c.zoom_min = k.value("zoom_min", 100u);
    c.stream = k.value("stream", false);
    if (k.contains("snapshots")) c.source = snapshot_source::from(k["snapshots"]);
    c.control_value = [this](int unit, int selector) { return current_value(unit, selector); };
  }
  ~keenframe_camera() override { m_camera->control_value = nullptr; }

  void on_added(device_context& ctx) override { m_camera->usb = &ctx; }
  nlohmann::json on_command(device_context& ctx, const nlohmann::json& c) override { return m_camera->command(ctx, c); }

  transfer_reply on_bulk(device_context& ctx, std::uint8_t endpoint, const bytes& out, std::uint32_t length) override {
    if (endpoint == 0x81) return m_camera->bulk_in();
    return uvc_camera::on_bulk(ctx, endpoint, out, length);
  }

 protected:
  std::optional<transfer_reply> class_request(device_context& ctx, const control_setup& s, const bytes& out) override {
    auto& c = *m_camera;
    if (s.request_type == 0x40 && s.request == 0x81 && s.value == 0) {
      if (s.index == 1) {
        c.ready_header();
        return transfer_reply::ok();
      }
      if (s.index == 2) {
        if (c.step == camera_state::phase::header_sent) {
          c.answered = true;
          c.answer_ok = out == c.expected;
          ++(c.answer_ok ? c.answers_ok : c.answers_wrong);
        }
        return transfer_reply::ok();
      }
    }
    if (s.request_type == 0xA1 && s.request == 0x81 && s.value == 0x0100 && (s.index & 0xff) == 1) {
      bytes probe(34, 0);
      probe[2] = c.stream ? 1 : 0;
      return transfer_reply::ok(probe);
    }
    auto reply = uvc_camera::class_request(ctx, s, out);
    if (reply && reply->status == transfer_reply::kind::data && s.request_type == 0x21 && s.request == 0x01) {
      const int unit = s.index >> 8, selector = s.value >> 8;
      if (unit == c.peripheral && selector == 12) {
        c.push({event_id, 0x1f});
        auto camera = m_camera;
        ctx.after(c.move_ms, [camera] { camera->push({event_id, 0x20}); });
      } else if (unit == c.camera_terminal && (selector == 11 || selector == 13)) {
        c.push({event_id, 0x11});
      } else if (unit == c.app_settings && selector == app_settings_selector) {
        bytes notice{notice_id, 0x01};
        bytes data = out;
        data.resize(app_settings_length, 0);
        notice.insert(notice.end(), data.begin(), data.end());
        c.push(notice);
      }
    }
    return reply;
  }

 private:
  std::shared_ptr<camera_state> m_camera;
};

class keenframe_camera_hid final : public personality {
 public:
  explicit keenframe_camera_hid(const nlohmann::json& entry)
      : m_camera(camera_of(entry)), m_features(reports(entry, "feature_reports")), m_inputs(reports(entry, "input_reports")) {}

  void on_added(device_context& ctx) override { m_camera->hid = &ctx; }
  nlohmann::json on_command(device_context& ctx, const nlohmann::json& c) override { return m_camera->command(ctx, c); }

  void on_output_report(device_context&, std::uint8_t report_id, const bytes& data) override {
    if (report_id != command_id || data.size() < 2) return;
    auto& c = *m_camera;
    const std::uint8_t flag = data.size() > 2 ? data[2] : 0;
    switch (data[1]) {
      case 0x01:
        if (c.status() == 1) c.push({event_id, 0x01});
        break;
      case 0x02: c.snapshots_on = flag != 0; break;
      case 0x03: c.saca = flag != 0; break;
    }
  }
  transfer_reply on_get_input(device_context&, std::uint8_t report_id, std::uint16_t) override {
    if (report_id == status_id)
      return transfer_reply::ok(m_camera->status_report ? *m_camera->status_report : bytes{status_id, 0x02, m_camera->status()});
    auto it = m_inputs.find(report_id);
    if (it == m_inputs.end()) return transfer_reply::failure("no such input report");
    return transfer_reply::ok(it->second);
  }
  transfer_reply on_get_feature(device_context&, std::uint8_t report_id, std::uint16_t) override {
    auto it = m_features.find(report_id);
    if (it == m_features.end()) return transfer_reply::failure("no such feature report");
    return transfer_reply::ok(it->second);
  }
  transfer_reply on_set_feature(device_context&, std::uint8_t report_id, const bytes& data) override {
    m_features[report_id] = data;
    return transfer_reply::ok();
  }

 private:
  static std::map<std::uint8_t, bytes> reports(const nlohmann::json& entry, const char* member) {
    std::map<std::uint8_t, bytes> out;
    if (auto it = entry.find(member); it != entry.end() && it->is_object())
      for (const auto& [id, value] : it->items())
        if (value.is_string()) out[static_cast<std::uint8_t>(std::stoi(id))] = platform::from_hex(value.get<std::string>()).value_or(bytes{});
    return out;
  }

  std::shared_ptr<camera_state> m_camera;
  std::map<std::uint8_t, bytes> m_features;
  std::map<std::uint8_t, bytes> m_inputs;
};

}  // namespace

void register_keenframe_camera(personality_registry& registry) {
  registry.add("usb", "keenframe_camera", [](const nlohmann::json& e) { return std::make_unique<keenframe_camera>(e); });
  registry.add("hid", "keenframe_camera_hid",
               [](const nlohmann::json& e) { return std::make_unique<keenframe_camera_hid>(e); });
}

}  // namespace hvx::emulator

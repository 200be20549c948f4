// Audio devices of the device bus, and the native backend that has none yet.
#include "platform/audio/audio_system.hpp"

#include <algorithm>
#include <mutex>

#include "common/util/log.h"
#include "platform/bus/client.hpp"
#include "platform/bus/watch.hpp"

namespace hvx::platform::audio {
namespace {

class bus_audio_system final : public audio_system {
 public:
  explicit bus_audio_system(std::shared_ptr<bus::client> client) : m_client(std::move(client)) {}

  bool has_device_list() const override { return m_client != nullptr; }

  std::optional<std::vector<std::uint32_t>> device_list() override {
    if (!m_client || !m_client->connected()) return std::vector<std::uint32_t>{};
    std::vector<std::uint32_t> ids;
    for (const auto& d : m_client->devices("audio")) ids.push_back(object_id(d));
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  std::optional<std::string> device_uid(std::uint32_t id) override {
    auto p = properties(id);
    if (!p) return std::nullopt;
    return bus::text_member(*p, "uid");
  }

  std::optional<std::uint32_t> transport_type(std::uint32_t id) override {
    auto p = properties(id);
    auto text = p ? bus::text_member(*p, "transport") : std::nullopt;
    if (!text) return std::nullopt;
    return transport_code(*text);
  }

  std::optional<int> stream_count(std::uint32_t id, bool input) override {
    auto p = properties(id);
    if (!p) return std::nullopt;
    return static_cast<int>(bus::int_member(*p, input ? "input_streams" : "output_streams").value_or(0));
  }

  int add_device_list_listener(std::function<void()> changed, watch_ptr& listener) override {
    if (!m_client) return -1;
    listener = bus::as_watch(m_client->watch_devices("audio", [changed](const bus::bus_device&) { changed(); },
                                                     [changed](const bus::bus_device&) { changed(); }));
    return 0;
  }

 private:
  static std::uint32_t object_id(const bus::bus_device& d) {
    return static_cast<std::uint32_t>(bus::int_member(d.node.properties, "object_id").value_or(0));
  }

  std::optional<nlohmann::json> properties(std::uint32_t id) {
    for (const auto& d : m_client->devices("audio"))
      if (object_id(d) == id) return d.node.properties;
    return std::nullopt;
  }

  std::shared_ptr<bus::client> m_client;
};

class absent_audio_system final : public audio_system {
 public:
  absent_audio_system() { util::log_info("[Audio] no native backend on this platform yet; the device bus serves audio devices\n"); }
  bool has_device_list() const override { return true; }
  std::optional<std::vector<std::uint32_t>> device_list() override { return std::vector<std::uint32_t>{}; }
  std::optional<std::string> device_uid(std::uint32_t) override { return std::nullopt; }
  std::optional<std::uint32_t> transport_type(std::uint32_t) override { return std::nullopt; }
  std::optional<int> stream_count(std::uint32_t, bool) override { return std::nullopt; }
  int add_device_list_listener(std::function<void()>, watch_ptr& listener) override {
    listener = std::make_unique<watch_token>();
    return 0;
  }
};

}  // namespace

std::uint32_t transport_code(const std::string& text) {
  if (text.size() != 4) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3]));
}

std::shared_ptr<audio_system> make_bus_audio_system(std::shared_ptr<bus::client> client) {
  return std::make_shared<bus_audio_system>(bus::client::given_or_shared(std::move(client), "Audio"));
}

std::shared_ptr<audio_system> make_native_audio_system() { return std::make_shared<absent_audio_system>(); }

std::shared_ptr<audio_system> shared_audio_system() {
  static std::once_flag once;
  static std::shared_ptr<audio_system> system;
  std::call_once(once, [] {
    system = chosen_device_backend() == device_backend::bus ? make_bus_audio_system(nullptr) : make_native_audio_system();
  });
  return system;
}

}  // namespace hvx::platform::audio

// The emulated Plenko and Halvo receivers (see headset_receiver.hpp).
#include "personalities/headset_receiver.hpp"

#include <stdexcept>

#include "personalities/entry_values.hpp"
#include "personalities/halvo_dongle_dfu.hpp"

namespace hvx::emulator {
namespace {

using json = nlohmann::json;
using namespace entry_values;

std::uint8_t bcd(int value) { return static_cast<std::uint8_t>((value / 10) << 4 | (value % 10)); }

class headset_receiver : public personality {
 public:
  headset_receiver(const json& entry, bool plenko) : plenko_(plenko) {
    const json& spec = object_of(entry, "headset_receiver");
    const json version = spec.value("version", json::array({1, 19, 5}));
    if (!version.is_array() || version.size() != 3) throw std::runtime_error("\"version\" must be [major, minor, third]");
    for (int i = 0; i < 3; ++i) version_[i] = version[i].get<int>();
    model_ = int_of(spec, "model", 7);
    color_ = int_of(spec, "color", 513);
    address_ = hex_of(spec.value("address", json("a1b2c3d4e5f6")), "address");
    if (address_.size() != 6) throw std::runtime_error("\"address\" must be six bytes");
    status_ = int_of(spec, "status", 0xC0);
    version_misses_ = int_of(spec, "version_misses", 0);
  }

  void on_output_report(device_context& ctx, std::uint8_t, const bytes& data) override {
    if (data.size() < 3) return;
    if (data[0] == 0x02 && data[1] == 0x00 && data[2] == 0x80) {
      if (version_misses_ > 0) {
        --version_misses_;
        return;
      }
      push(ctx, {0x06, bcd(version_[0]), bcd(version_[1]), bcd(version_[2]), static_cast<std::uint8_t>(model_)});
    } else if (plenko_ && data.size() >= 4 && data[0] == 0x03 && data[1] == 0xDD && data[2] == 0x02 && data[3] == 0x01) {
      push(ctx, {0x03, 0xDE, 0x03, 0x01, static_cast<std::uint8_t>(color_), static_cast<std::uint8_t>(color_ >> 8)});
    } else if (data[0] == 0x02 && data[1] == 0x00 && data[2] == 0x01) {
      bytes r{0x04};
      r.insert(r.end(), address_.begin(), address_.end());
      push(ctx, r);
    } else if (data[0] == 0x02 && data[1] == 0x80 && data[2] == 0x00) {
      push(ctx, {0x02, 0x00, static_cast<std::uint8_t>(status_)});
    }
  }

  json on_command(device_context& ctx, const json& command) override {
    const std::string action = command.value("action", std::string());
    if (action == "status") {
      status_ = int_of(command, "flags", status_);
      push(ctx, {0x02, 0x00, static_cast<std::uint8_t>(status_)});
    } else if (action == "switch" && plenko_) {
      const int product = int_of(command, "product_id", 0);
      push(ctx, {0x02, 0x70, 0x01, static_cast<std::uint8_t>(int_of(command, "reason", 2)),
                 static_cast<std::uint8_t>(product >> 8), static_cast<std::uint8_t>(product)});
    } else {
      throw std::runtime_error("unknown action \"" + action + "\"");
    }
    return nullptr;
  }

 private:
  // Input reports are 7 bytes.
  static void push(device_context& ctx, bytes report) {
    report.resize(7, 0);
    ctx.push_input_report(report);
  }

  const bool plenko_;
  int version_[3] = {1, 19, 5};
  int model_ = 7;
  int color_ = 513;
  bytes address_;
  int status_ = 0xC0;
  int version_misses_ = 0;
};

}  // namespace

std::unique_ptr<personality> make_halvo_application_responder(const json& entry) {
  return std::make_unique<headset_receiver>(entry, false);
}

void register_headset_receivers(personality_registry& registry) {
  registry.add("hid", "plenko_receiver", [](const json& entry) { return std::make_unique<headset_receiver>(entry, true); });
  register_halvo_dongle(registry);
}

}  // namespace hvx::emulator

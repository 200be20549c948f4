// The emulated USB DFU 1.1 device.
#include "personalities/dfu_device.hpp"

#include <stdexcept>

#include "personalities/usb_generic.hpp"
#include "platform/devices/hex.hpp"

namespace hvx::emulator {
namespace {

// Emulates a device that a host switches from run-time mode to DFU mode, fills with firmware and
// sees come back updated. class_request() passes each class request for the DFU interface to
// runtime_request() or dfu_mode_request(), as m_dfu_mode says. Accepted DNLOAD blocks grow m_image
// and leave m_state in dnload_sync, and dfu_status(), run by GETSTATUS, moves the state on from
// there. A host must therefore poll between blocks and through manifestation. Both mode changes
// run in delayed callbacks that end in ctx.reboot().
enum request : std::uint8_t { detach = 0, dnload = 1, upload = 2, getstatus = 3, clrstatus = 4, getstate = 5, abort_ = 6 };
enum state : std::uint8_t {
  app_idle = 0,
  app_detach = 1,
  dfu_idle = 2,
  dnload_sync = 3,
  dnbusy = 4,
  dnload_idle = 5,
  manifest_sync = 6,
  manifest = 7,
  manifest_wait_reset = 8,
  dfu_error = 10,
};
constexpr std::uint8_t status_ok = 0x00;
constexpr std::uint8_t err_write = 0x03;
constexpr std::uint8_t err_unknown = 0x0E;
constexpr std::uint8_t class_out = 0x21;
constexpr std::uint8_t class_in = 0xA1;

class dfu_device final : public usb_generic {
 public:
  explicit dfu_device(const nlohmann::json& entry) : usb_generic(entry) {
    const nlohmann::json dfu = entry.value("dfu", nlohmann::json::object());
    m_product_id = entry.value("product_id", 0);
    // The fallback is m_product_id, so that member has to be read first.
    m_dfu_product_id = dfu.value("dfu_product_id", m_product_id);
    m_version_after = dfu.value("version_after_update", entry.value("bcd_device", 0x0100));
    m_busy_polls = dfu.value("busy_polls", 0);
    m_poll_timeout = dfu.value("poll_timeout_ms", 0);
    m_error_block = dfu.value("status_error_at_block", -1);
    m_runtime_interfaces = entry.value("interfaces", nlohmann::json::array());
    for (const auto& i : m_runtime_interfaces) {
      if (i.value("class", 0) != 0xFE || i.value("subclass", 0) != 1) continue;
      m_interface = i.value("number", 0);
      m_dfu_interface = i;
      // Only the copy gets protocol 2; m_runtime_interfaces keeps the original for the reboot back
      // into run-time mode.
      m_dfu_interface["protocol"] = 2;
      // wTransferSize (bytes 5-6) of the DFU functional descriptor (9 bytes, type 0x21), found by
      // walking the interface's extra descriptors by their lengths.
      const bytes extra = platform::from_hex(i.value("extra", std::string())).value_or(bytes{});
      // A length byte below 2 ends the walk: a zero length would leave the index where it is and
      // loop forever.
      for (std::size_t at = 0; at + 2 <= extra.size() && extra[at] >= 2; at += extra[at]) {
        if (extra[at] == 9 && extra[at + 1] == 0x21 && at + 9 <= extra.size()) {
          // The low byte comes first, so bytes 00 08 give 2048. With no such descriptor the
          // default of 64 stays.
          m_transfer_size = extra[at + 5] | extra[at + 6] << 8;
          break;
        }
      }
    }
  }

  std::optional<bytes> firmware_image(device_context&) override { return m_image; }

  nlohmann::json on_command(device_context&, const nlohmann::json& command) override {
    if (command.value("action", std::string()) != "state") throw std::runtime_error("unknown dfu_device action");
    return {{"mode", m_dfu_mode ? "dfu" : "runtime"}, {"state", m_state}, {"blocks", m_blocks},
            {"zero_length", m_zero_length}, {"detaches", m_detaches}, {"manifested", m_manifested}};
  }

 protected:
  std::optional<transfer_reply> class_request(device_context& ctx, const control_setup& setup,
                                              const bytes& out_data) override {
    if (setup.request_type != class_out && setup.request_type != class_in) return std::nullopt;
    // The low byte of the index names the interface. A class request for another one is stalled
    // here in either mode and changes no state.
    if ((setup.index & 0xFF) != m_interface) return transfer_reply::stall();
    return m_dfu_mode ? dfu_mode_request(ctx, setup, out_data) : runtime_request(ctx, setup);
  }

 private:
  transfer_reply status_answer(std::uint8_t status, int poll_ms) const {
    // The poll time goes out as three bytes, low byte first: 300 ms is 2C 01 00. The state byte is
    // read from m_state here, so a caller sets the new state before it calls.
    return transfer_reply::ok({status, static_cast<std::uint8_t>(poll_ms & 0xFF),
                               static_cast<std::uint8_t>((poll_ms >> 8) & 0xFF),
                               static_cast<std::uint8_t>((poll_ms >> 16) & 0xFF), m_state, 0});
  }

  transfer_reply runtime_request(device_context& ctx, const control_setup& setup) {
    switch (setup.request) {
      case detach:
        if (setup.request_type != class_out) return transfer_reply::stall();
        ++m_detaches;
        m_state = app_detach;
        // m_dfu_mode changes only when the callback runs; until then requests still reach
        // runtime_request(), and GETSTATUS reports app_detach. The callback uses this and ctx, so
        // both must still exist at that time.
        ctx.after(5, [this, &ctx] {
          m_dfu_mode = true;
          m_state = dfu_idle;
          m_next_block = 0;
          m_image.clear();
          ctx.reboot({{"product_id", m_dfu_product_id}, {"interfaces", nlohmann::json::array({m_dfu_interface})}});
        });
        return transfer_reply::ok();
      case getstatus:
        if (setup.request_type != class_in) return transfer_reply::stall();
        return status_answer(status_ok, 0);
      case getstate:
        return transfer_reply::ok({m_state});
      default:
        return transfer_reply::stall();
    }
  }

  // The stall itself carries no reason. The status stays in m_status for the next GETSTATUS, until
  // CLRSTATUS or ABORT resets it.
  transfer_reply fail(std::uint8_t status) {
    m_status = status;
    m_state = dfu_error;
    return transfer_reply::stall();
  }

  transfer_reply dfu_mode_request(device_context& ctx, const control_setup& setup, const bytes& out_data) {
    switch (setup.request) {
      case dnload:
        if (setup.request_type != class_out) return transfer_reply::stall();
        // A host that sends the next block without a GETSTATUS finds the state still at
        // dnload_sync and ends in dfu_error.
        if (m_state != dfu_idle && m_state != dnload_idle) return fail(err_unknown);
        if (setup.length == 0) {
          // The end of a download needs at least one accepted block before it; in dfu_idle a
          // zero-length DNLOAD is an error.
          if (m_state != dnload_idle) return fail(err_unknown);
          ++m_zero_length;
          m_state = manifest_sync;
          return transfer_reply::ok();
        }
        // In dfuIDLE a block begins a new download (an earlier one aborted or never ended).
        if (m_state == dfu_idle) {
          m_next_block = 0;
          m_image.clear();
        }
        if (setup.length > m_transfer_size || setup.value != m_next_block) return fail(err_unknown);
        m_image.insert(m_image.end(), out_data.begin(), out_data.end());
        // Unlike m_image, this list is not cleared when a download begins, so it holds the block
        // numbers of all downloads in turn.
        m_blocks.push_back(setup.value);
        ++m_next_block;
        m_state = dnload_sync;
        m_busy_left = m_busy_polls;
        return transfer_reply::ok();
      case getstatus:
        if (setup.request_type != class_in) return transfer_reply::stall();
        return dfu_status(ctx);
      case getstate:
        return transfer_reply::ok({m_state});
      case clrstatus:
      case abort_:
        // The image is left alone here, so firmware_image() still gives the partial data until the
        // next block starts a new download.
        m_state = dfu_idle;
        m_status = status_ok;
        return transfer_reply::ok();
      default:
        // UPLOAD and DETACH have no case in this mode and so end in dfu_error too.
        return fail(err_unknown);
    }
  }

  transfer_reply dfu_status(device_context& ctx) {
    if (m_state == dnload_sync || m_state == dnbusy) {
      // This is tested before the busy count, so the error shows on the first poll after the
      // block, whose bytes are already in m_image. A negative m_error_block turns it off.
      if (m_error_block >= 0 && !m_blocks.empty() && m_blocks.back() == m_error_block) {
        m_status = err_write;
        m_state = dfu_error;
      } else if (m_busy_left > 0) {
        // With busy_polls at 2, the first two polls after a block answer dnbusy and the third
        // answers dnload_idle. DNLOAD refills the count for each block.
        --m_busy_left;
        m_state = dnbusy;
        return status_answer(status_ok, m_poll_timeout);
      } else {
        m_state = dnload_idle;
      }
    } else if (m_state == manifest_sync) {
      m_state = manifest;
      return status_answer(status_ok, m_poll_timeout);
    } else if (m_state == manifest) {
      // Leaving the manifest state at once means that further polls schedule no second reboot.
      m_state = manifest_wait_reset;
      ++m_manifested;
      ctx.after(5, [this, &ctx] {
        m_dfu_mode = false;
        m_state = app_idle;
        ctx.reboot({{"product_id", m_product_id}, {"bcd_device", m_version_after}, {"interfaces", m_runtime_interfaces}});
      });
    }
    // The error, dnload_idle and manifest_wait_reset branches also end here, so their answer
    // already carries the new state.
    return status_answer(m_status, 0);
  }

  int m_interface = 0;
  int m_transfer_size = 64;
  nlohmann::json m_dfu_interface;
  int m_product_id = 0;
  int m_dfu_product_id = 0;
  int m_version_after = 0;
  int m_busy_polls = 0;
  int m_poll_timeout = 0;
  int m_error_block = -1;
  nlohmann::json m_runtime_interfaces;
  bool m_dfu_mode = false;
  std::uint8_t m_state = app_idle;
  std::uint8_t m_status = status_ok;
  int m_next_block = 0;
  int m_busy_left = 0;
  bytes m_image;
  std::vector<int> m_blocks;
  int m_zero_length = 0;
  int m_detaches = 0;
  int m_manifested = 0;
};

}  // namespace

void register_dfu_device(personality_registry& registry) {
  registry.add("usb", "dfu_device", [](const nlohmann::json& entry) { return std::make_unique<dfu_device>(entry); });
}

}  // namespace hvx::emulator

// The generic USB responder, the base of device families that answer class requests.
#pragma once

#include <deque>
#include <map>
#include <optional>

#include "personality.hpp"

namespace hvx::emulator {

class usb_generic : public personality {
 public:
  explicit usb_generic(const nlohmann::json& entry);
  transfer_reply on_control(device_context& ctx, const control_setup& setup, const bytes& out_data) override;
  transfer_reply on_bulk(device_context& ctx, std::uint8_t endpoint, const bytes& out_data, std::uint32_t in_length) override;

 protected:
  // The hook for class- and vendor-specific requests, asked after the standard descriptors and
  // before the scenario's table; nullopt passes the request on.
  virtual std::optional<transfer_reply> class_request(device_context& ctx, const control_setup& setup, const bytes& out_data);
  const nlohmann::json& entry() const { return m_spec; }

 private:
  nlohmann::json m_spec;
  std::map<int, std::deque<bytes>> m_bulk;
};

}  // namespace hvx::emulator
